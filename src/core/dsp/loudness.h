#pragma once

// Loudness of a range as EBU R128 and ITU-R BS.1770 state it: integrated
// loudness, loudness range and the largest momentary (400 ms) and short-term
// (3 s) loudness measured by libebur128, polled every 100 ms; the true peak
// by our own polyphase interpolator, oversampled to at least 192 kHz.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/audio_stream.h"

namespace sq {

/** The figures in LUFS, LU and dBTP; −infinity where there is nothing to
 *  measure (silence, or a range shorter than one 400 ms block). */
struct TLoudness {
    double Integrated = 0;
    double Range = 0;
    double TruePeak = 0;
    double MaxMomentary = 0;
    double MaxShortTerm = 0;
    bool Measured = false;  // false: not measured (a report made without it)
};

/**
 * Measures the range of the selected channels (−1: all, weighted by speaker
 * position as the document's channel mask or the usual order names them, the
 * LFE left out; one channel alone counts as a mono programme). Reads the range
 * once in blocks; long ranges are cut into pieces measured in parallel with one
 * meter each, joined so that every 400 ms block and 100 ms short-term value of
 * a single meter is counted once; the true peak of each piece takes the
 * samples around it (beyond the range too, where the channel has them), so it
 * is that of one pass over the whole. The loudness range is taken from the
 * short-term values every 100 ms, as ffmpeg's meter takes it. Memory stays bounded; cancellable through the context's
 * progress. Worker thread only.
 */
TLoudness MeasureLoudness(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count);

/** The true peak of each channel First … Last over the range, as a magnitude
 *  (1: full scale), by the same interpolator as MeasureLoudness (samples
 *  around the range taken where the channel has them); entries below First
 *  are 0. Channels and pieces of them in parallel; cancellable. */
std::vector<double> MeasureTruePeaks(TAudioStream& Stream, uint16_t First, uint16_t Last, uint32_t Start,
                                     uint32_t Count);

/** The true peak of one channel fed in blocks of any length, by the same
 *  interpolator as MeasureLoudness (silence before the first sample; Peak
 *  counts what has been fed, the last kAfter samples' positions only once
 *  Finish has added the silence after them). */
class TTruePeakMeter {
public:
    explicit TTruePeakMeter(uint32_t SampleRate);
    ~TTruePeakMeter();
    TTruePeakMeter(TTruePeakMeter&&) noexcept;
    void Add(const double* X, size_t N);
    void Finish();
    /** As a magnitude, 1: full scale. */
    double Peak() const { return Value; }

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
    double Value = 0;
};

/** libebur128's channel positions for channels First … Last, as
 *  MeasureLoudness weighs them. */
std::vector<int> LoudnessChannelMap(const TAudioStream& Stream, uint16_t First, uint16_t Last);

}  // namespace sq
