#pragma once

namespace sq {

/** What a reader met that the user should hear about, though the file opened.
 *  The readers only record it; the shell words it in the interface language. */
struct TLoadNotes {
    /** The file holds no audio at all: the document is empty. */
    bool NoAudio = false;
    /** Floating-point values beyond ±1.0 were clipped to full scale. */
    bool Clipped = false;
    /** A later part of the stream had another rate or channel count and was
     *  converted to the first part's. */
    bool FormatChanged = false;
    /** The file ends before the sample frames its header promises: Present
     *  of Expected were there (Expected is 0 when the file is whole). */
    uint64_t Present = 0, Expected = 0;
    bool EndsEarly() const { return Expected > Present; }
};

/** Sample rates a document may have; a header outside them is refused, so no
 *  buffer sized from a rate can grow past what 768 kHz needs. */
inline constexpr unsigned MinSampleRate = 1000;
inline constexpr unsigned MaxSampleRate = 768000;

}  // namespace sq
