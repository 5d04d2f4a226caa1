#pragma once

// Loudness normalize: one gain over the selected channels brings the range's
// integrated loudness (EBU R128 / ITU-R BS.1770, as MeasureLoudness reads it)
// to a target; where that gain would lift the true peak over a ceiling, the
// true-peak limiter holds it there, and the gain is raised again until the
// limited result still lands on the target. Worker thread only; cancellable.

#include <cstdint>

#include "store/audio_stream.h"

namespace sq {

struct TLoudnessNormalizeResult {
    /** false: the range has no integrated loudness (silence, or shorter than
     *  one 400 ms block); nothing was changed. */
    bool Measured = false;
    double Before = 0;     // integrated loudness before, LUFS
    double Gain = 0;       // the gain applied, dB
    bool Limited = false;  // the limiter was at work
    double After = 0;      // the integrated loudness of the result as measured in the last pass, LUFS
    int Passes = 0;        // passes over the range after the first measurement
};

/** The presets offered with the free value (−70 … 0 LUFS). */
inline constexpr double kLoudnessEbu = -23, kLoudnessPodcast = -16, kLoudnessStreaming = -14;

TLoudnessNormalizeResult NormalizeLoudness(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count,
                                           double TargetLufs, double CeilingDbtp = -1);

}  // namespace sq
