#include "dsp/delay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/amplitude.h"

namespace sq {

namespace {

constexpr uint32_t kBlock = 65536;

struct DelayTerms {
    uint32_t Taps = 0;
    std::vector<uint32_t> Delay;  // d(m) in samples
    std::vector<double> Weight;   // Ratio^m as the running double power
    long double K = 0;            // 1 / S
};

DelayTerms MakeTerms(uint32_t taps, uint32_t delayMs, double ratio, uint32_t rate) {
    DelayTerms t;
    t.Taps = taps;
    const long double parts = static_cast<long double>(taps) + 1;
    long double s = 0;
    double w = 1.0;
    for (uint32_t m = 0; m <= taps; ++m) {
        s += static_cast<long double>(w) / parts;
        t.Weight.push_back(w);
        w = static_cast<double>(static_cast<long double>(w) * ratio);
        const uint64_t product = uint64_t(m) * delayMs * rate;
        const long double d = std::nearbyint(static_cast<long double>(product) / 1000.0L);
        t.Delay.push_back(static_cast<uint32_t>(std::min<long double>(d, 4294967295.0L)));
    }
    t.K = 1.0L / s;
    return t;
}

/** One output sample: hist points at the sample's own position in a buffer
 *  that holds at least Delay.back() samples before it. */
inline int32_t Output(const DelayTerms& t, const int32_t* hist, long double parts) {
    int64_t acc = 0;
    for (uint32_t m = 0; m <= t.Taps; ++m) {
        const long double v = static_cast<long double>(hist[-static_cast<int64_t>(t.Delay[m])]);
        acc += static_cast<int64_t>(std::nearbyint(v / parts * static_cast<long double>(t.Weight[m])));
    }
    return TruncSample(static_cast<long double>(acc) * t.K);
}

/** The delayed sum over the range. Each block of outputs is computed from one
 *  read of the block and the longest delay in front of it; walking forwards,
 *  outputs are put back into that buffer as they will read back from the
 *  stream, so later terms in the block see them as the stream would. */
void Run(TAudioStream& s, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps, uint32_t DelayMs, double Ratio,
         bool forwards) {
    if (Count == 0) return;
    const DelayTerms t = MakeTerms(Taps, DelayMs, Ratio, s.SampleRate);
    const uint32_t reach = t.Delay.back();
    const long double parts = static_cast<long double>(Taps) + 1;
    const uint16_t bps = s.BytesPerSample;
    uint16_t first, last;
    s.SelectedChannels(Channel, first, last);

    const uint32_t block = std::min(Count, kBlock);
    std::vector<int32_t> span(size_t(reach) + block), out(block);
    ProgressBegin(Count);
    const uint32_t blocks = (Count + block - 1) / block;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t i0 = forwards ? b * block : (blocks - 1 - b) * block;
        const uint32_t n = std::min(Count - i0, block);
        ProgressStep(forwards ? i0 : Count - i0 - n);
        const uint64_t p0 = uint64_t(Start) + i0;                        // first output position
        const uint64_t from = p0 > reach ? p0 - reach : 0;                // first position read
        const size_t lead = static_cast<size_t>(reach - (p0 - from));     // zeros before the document
        std::fill(span.begin(), span.begin() + static_cast<long>(lead), 0);
        int32_t* own = span.data() + reach;  // own[j] is position p0 + j
        for (uint32_t ch = first; ch <= last; ++ch) {
            const auto c = static_cast<uint16_t>(ch);
            s.ReadBlock(c, static_cast<uint32_t>(from), static_cast<uint32_t>(p0 - from) + n, span.data() + lead);
            if (forwards) {
                for (uint32_t j = 0; j < n; ++j) {
                    out[j] = Output(t, own + j, parts);
                    own[j] = ScaleFromStored(ScaleToStored(out[j], bps), bps);
                }
            } else {
                for (uint32_t j = n; j-- > 0;) out[j] = Output(t, own + j, parts);
            }
            s.WriteBlock(c, static_cast<uint32_t>(p0), n, out.data());
        }
    }
    ProgressEnd();
    Normalize(s, Channel, Start, Count);
}

}  // namespace

void AddEcho(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps, uint32_t DelayMs,
             double Ratio) {
    Run(Stream, Channel, Start, Count, Taps, DelayMs, Ratio, false);
}

void AddReverberation(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps,
                      uint32_t DelayMs, double Ratio) {
    Run(Stream, Channel, Start, Count, Taps, DelayMs, Ratio, true);
}

}  // namespace sq
