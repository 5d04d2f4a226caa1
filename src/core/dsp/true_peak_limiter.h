#pragma once

// A look-ahead limiter that holds the true peak (the peak of the signal
// rebuilt between its samples) of several channels at a ceiling with one gain.
//
// Every sample's need is found from the sample and the oversampled values on
// either side of it (a polyphase interpolator, at least 4× and up to the
// least power of two that reaches 192 kHz); the gain that meets the need is
// held over the look-ahead, let back up along an exponential release, and
// then averaged over the look-ahead again, so it falls smoothly and is
// already down when the peak arrives. The output is the input delayed by
// Latency() samples; a run is fed in blocks of any length and gives the same
// samples as one long call.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sq {

class TTruePeakLimiter {
public:
    /** Ceiling as a magnitude (1 = full scale); Gain multiplies the input
     *  first. */
    TTruePeakLimiter(uint32_t SampleRate, unsigned Channels, double Ceiling, double Gain, double LookAheadMs = 5,
                     double ReleaseMs = 80);

    /** Samples the output lags the input. */
    size_t Latency() const { return Lag; }
    /** Feeds N frames, In[c][i] for channel c; writes the N outputs due in
     *  that time to Out[c][i] (the first Latency() outputs of a run are those
     *  of the silence before it). In and Out may be the same arrays. */
    void Process(const double* const* In, double* const* Out, size_t N);
    /** Sum of the gain reductions applied so far, for tests: the number of
     *  output samples whose gain was below 1. */
    uint64_t Limited() const { return LimitedCount; }

    /** The factor of oversampling the detector uses at a rate. */
    static int Oversampling(uint32_t SampleRate);

private:
    unsigned Channels;
    double Ceiling, Gain;
    size_t L;    // look-ahead in samples
    size_t Lag;  // total delay
    double Release;
    int Factor;
    std::vector<float> Coeff;  // phases 1 … Factor − 1, kTaps each
    double CoeffSum = 0;       // the largest sum of magnitudes of a phase
    // Per channel: input after the gain, from X0 on.
    std::vector<std::vector<double>> X;
    uint64_t X0 = 0, In = 0;
    // The largest oversampled magnitude in (t, t + 1), from IV0 on.
    std::vector<double> IV;
    uint64_t IV0 = 0, NextIV = 0;
    // The gain track: minima held over L (a monotonic queue of index, need),
    // the released gain and the last L of them for the average.
    std::deque<std::pair<uint64_t, double>> Hold;
    double Released = 1;
    std::vector<double> Ring;
    double RingSum = 0;
    uint64_t NextNeed = 0, Out = 0;
    uint64_t LimitedCount = 0;

    void Detect(uint64_t upTo);
};

}  // namespace sq
