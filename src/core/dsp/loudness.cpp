#include "dsp/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "store/parallel.h"

namespace sq {

namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();

struct TStateFree {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};
using TState = std::unique_ptr<ebur128_state, TStateFree>;

/** The usual speaker layout for a channel count when the file named none:
 *  the order WAV files use. */
uint32_t UsualMask(uint16_t channels) {
    switch (channels) {
        case 1:
            return 0x4;  // centre
        case 2:
            return 0x3;  // left, right
        case 3:
            return 0x7;  // left, right, centre
        case 4:
            return 0x33;  // left, right, back left, back right
        case 5:
            return 0x37;  // … and centre
        case 6:
            return 0x3F;  // 5.1
        case 7:
            return 0x13F;  // 6.1
        case 8:
            return 0x63F;  // 7.1
        default:
            return 0;
    }
}

/** libebur128's position for a WAV speaker bit: surrounds at ±110° weigh
 *  1.41 in the sum, the LFE takes no part. */
int ChannelOf(int bit) {
    switch (bit) {
        case 0:
            return EBUR128_LEFT;
        case 1:
            return EBUR128_RIGHT;
        case 2:
            return EBUR128_CENTER;
        case 3:
            return EBUR128_UNUSED;  // low frequencies
        case 4:
            return EBUR128_LEFT_SURROUND;  // back left
        case 5:
            return EBUR128_RIGHT_SURROUND;  // back right
        case 6:
            return EBUR128_Mp030;  // front left of centre
        case 7:
            return EBUR128_Mm030;  // front right of centre
        case 8:
            return EBUR128_Mp180;  // back centre
        case 9:
            return EBUR128_Mp090;  // side left
        case 10:
            return EBUR128_Mm090;  // side right
        default:
            return EBUR128_Mp000;  // overhead and the rest: weight 1
    }
}

std::vector<int> ChannelMap(const TAudioStream& s, uint16_t first, uint16_t last) {
    if (first == last) return {EBUR128_CENTER};
    uint32_t mask = s.ChannelMask ? s.ChannelMask : UsualMask(s.ChannelCount);
    std::vector<int> all;
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        if (mask) {
            const int bit = std::countr_zero(mask);
            mask &= mask - 1;
            all.push_back(ChannelOf(bit));
        } else {
            all.push_back(EBUR128_Mp000);
        }
    }
    return {all.begin() + first, all.begin() + last + 1};
}

/** Short-term loudness values −70 … +10 LUFS in steps of 0.01 LU: constant
 *  memory for the loudness range, however long the range. */
constexpr int kBins = 8000;
int BinOf(double lufs) {
    return std::clamp(static_cast<int>(std::lround((lufs + 70) * 100)), 0, kBins - 1);
}
double LufsOf(int bin) {
    return bin / 100.0 - 70;
}

/** One meter over [From, To) of the range, fed in 100 ms steps; the values
 *  after a step ending at T are kept when T lies after PollM / PollS. Full
 *  400 ms windows (T after FullM) are the gating blocks of the integrated
 *  loudness, kept by level with their exact power; full 3 s windows (T after
 *  FullS) count towards the loudness range. */
struct TJob {
    uint64_t From = 0, To = 0;
    int Mode = 0;
    uint64_t PollM = UINT64_MAX, PollS = UINT64_MAX, FullM = UINT64_MAX, FullS = UINT64_MAX;
    bool Peak = false;  // also the true peak of each channel over [From, To)
    float PeakValue = 0;
    TState State;
    double MaxM = kNone, MaxS = kNone;
    std::vector<uint32_t> Blocks, ShortTerm;
    std::vector<double> BlockPower;
    double Steps[30] = {};  // the power of the last 30 steps of 100 ms, newest at Step % 30
    uint64_t Step = 0;
};

/** The integrated loudness of gating blocks kept by level: gated at −70 LUFS
 *  and 10 LU below the mean power of those above it. */
double Integrated(const std::vector<uint32_t>& count, const std::vector<double>& power) {
    auto mean = [&](int from) {
        double p = 0;
        uint64_t n = 0;
        for (int b = from; b < kBins; ++b) p += power[b], n += count[b];
        return n ? 10 * std::log10(p / double(n)) : kNone;
    };
    const int absolute = BinOf(-70) + 1;
    const double ungated = mean(absolute);
    if (!std::isfinite(ungated)) return kNone;
    return mean(std::max(absolute, BinOf(ungated - 10)));
}

/** The loudness range of short-term values taken every 100 ms: gated at
 *  −70 LUFS and 20 LU below their mean power, the spread between the 10th and
 *  95th percentiles. */
double LoudnessRange(const std::vector<uint32_t>& h) {
    const int absolute = BinOf(-70) + 1;
    double power = 0;
    uint64_t n = 0;
    for (int b = absolute; b < kBins; ++b) power += h[b] * std::pow(10.0, LufsOf(b) / 10), n += h[b];
    if (n == 0) return 0;
    const int relative = std::max(absolute, BinOf(10 * std::log10(power / n) - 20));
    uint64_t kept = 0;
    for (int b = relative; b < kBins; ++b) kept += h[b];
    if (kept == 0) return 0;
    auto percentile = [&](double p) {
        const uint64_t rank = static_cast<uint64_t>(std::floor(p * double(kept - 1)));
        uint64_t seen = 0;
        for (int b = relative; b < kBins; ++b)
            if ((seen += h[b]) > rank) return LufsOf(b);
        return LufsOf(kBins - 1);
    };
    return percentile(0.95) - percentile(0.10);
}

/** The true peak: the largest magnitude of the signal rebuilt between the
 *  samples, oversampled by the least power of two that reaches 192 kHz (4× at
 *  48 kHz, 8× at 44.1 kHz, none from 192 kHz on: the midpoint between two
 *  samples is always among the positions), by a polyphase interpolator: a
 *  sinc in a Kaiser window over kTaps input samples per output value. The
 *  sinc's zeros fall on the input samples, so phase 0 is the samples
 *  themselves. */
constexpr int kTaps = 24;
constexpr int kBefore = kTaps / 2 - 1;  // input samples before an output position
constexpr int kAfter = kTaps / 2;       // … and after it
constexpr double kKaiserBeta = 8;

/** Samples of each channel a piece reads at a time: long runs, so that the
 *  channels of a file opened in place come from one read of its frames. */
constexpr uint64_t kRead = 1 << 15;

using TVec = float __attribute__((vector_size(32)));
constexpr int kLanes = 8;

struct TInterpolator {
    int Factor = 1;
    /** Phases 1 … Factor − 1, kTaps coefficients each, every one kLanes
     *  times over (a vector's worth, read as such). */
    std::vector<float> Coeff;
    std::vector<float> Scalar;
};

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60 && term > 1e-17 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

TInterpolator MakeInterpolator(uint64_t rate) {
    TInterpolator ip;
    while (ip.Factor < 64 && rate * ip.Factor < 192000) ip.Factor *= 2;
    const double norm = BesselI0(kKaiserBeta);
    for (int p = 1; p < ip.Factor; ++p) {
        double h[kTaps], sum = 0;
        for (int j = 0; j < kTaps; ++j) {
            const double t = double(p) / ip.Factor - (j - kBefore);  // from the output to input sample j
            const double u = t / (kTaps / 2.0);
            const double w = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - u * u))) / norm;
            h[j] = std::sin(M_PI * t) / (M_PI * t) * w;
            sum += h[j];
        }
        for (int j = 0; j < kTaps; ++j) {
            const float c = static_cast<float>(h[j] / sum);  // a constant passes unchanged
            ip.Scalar.push_back(c);
            ip.Coeff.insert(ip.Coeff.end(), kLanes, c);
        }
    }
    return ip;
}

/** The largest magnitude at output positions 0 … m − 1 and their phases;
 *  x holds kBefore samples before position 0 and kAfter after m − 1. Eight
 *  lanes: AVX2 registers in the version chosen at run time, two SSE ones in
 *  the other. */
__attribute__((target_clones("avx2", "default"))) float PeakOf(const TInterpolator& ip, const float* x, size_t m) {
#define SQ_LOAD(v, at) std::memcpy(&(v), (at), sizeof(TVec))
    TVec hi = {}, lo = {};
    const size_t whole = m / (4 * kLanes) * (4 * kLanes);
    const float* s = x + kBefore;
    for (size_t i = 0; i < whole; i += kLanes) {
        TVec v;
        SQ_LOAD(v, s + i);
        hi = v > hi ? v : hi, lo = v < lo ? v : lo;
    }
    // Four runs of lanes at a time, so that the sums go side by side.
    for (int p = 1; p < ip.Factor; ++p) {
        const float* coeff = ip.Coeff.data() + (p - 1) * kTaps * kLanes;
        for (size_t i = 0; i < whole; i += 4 * kLanes) {
            TVec a0 = {}, a1 = {}, a2 = {}, a3 = {};
#pragma GCC unroll 4
            for (int j = 0; j < kTaps; ++j) {
                TVec c, v0, v1, v2, v3;
                SQ_LOAD(c, coeff + j * kLanes);
                SQ_LOAD(v0, x + i + j);
                SQ_LOAD(v1, x + i + j + kLanes);
                SQ_LOAD(v2, x + i + j + 2 * kLanes);
                SQ_LOAD(v3, x + i + j + 3 * kLanes);
                a0 += c * v0, a1 += c * v1, a2 += c * v2, a3 += c * v3;
            }
            hi = a0 > hi ? a0 : hi, lo = a0 < lo ? a0 : lo;
            hi = a1 > hi ? a1 : hi, lo = a1 < lo ? a1 : lo;
            hi = a2 > hi ? a2 : hi, lo = a2 < lo ? a2 : lo;
            hi = a3 > hi ? a3 : hi, lo = a3 < lo ? a3 : lo;
        }
    }
#undef SQ_LOAD
    float peak = 0;
    for (int l = 0; l < kLanes; ++l) peak = std::max({peak, hi[l], -lo[l]});
    for (size_t i = whole; i < m; ++i) {
        peak = std::max(peak, std::fabs(s[i]));
        for (int p = 1; p < ip.Factor; ++p) {
            const float* c = ip.Scalar.data() + (p - 1) * kTaps;
            float a = 0;
            for (int j = 0; j < kTaps; ++j) a += c[j] * x[i + j];
            peak = std::max(peak, std::fabs(a));
        }
    }
    return peak;
}

}  // namespace

TLoudness MeasureLoudness(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    TLoudness r;
    r.Integrated = r.TruePeak = r.MaxMomentary = r.MaxShortTerm = kNone;
    r.Range = 0;
    r.Measured = true;
    if (Count == 0 || Stream.ChannelCount == 0 || Stream.SampleRate == 0) return r;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    const std::vector<int> map = ChannelMap(Stream, first, last);
    const unsigned channels = static_cast<unsigned>(map.size());
    const uint64_t rate = Stream.SampleRate;
    const uint64_t H = (rate + 5) / 10;  // libebur128's 100 ms step
    const uint64_t n = Count;
    // Where 100 ms are whole samples, the meter keeps only 400 ms and gives
    // the power of each 100 ms step; the 3 s short-term loudness is summed
    // from the last 30 here, instead of the meter summing 3 s of samples
    // again at every step.
    const bool steps = rate % 10 == 0;
    const int mode = steps ? EBUR128_MODE_M : EBUR128_MODE_S;

    // Pieces of at least a minute, whole seconds long, no more than the
    // threads and than the meters at work at once allow in 24 MiB: each
    // keeps 400 ms or 3 s of filtered samples as doubles while its piece
    // runs, beside our read buffers. A piece's meter is made when the piece starts and
    // freed when it ends; the short meters over the joins run after the
    // pieces, so no more meters live at once than there are pieces.
    const uint64_t meterBytes = ((steps ? 4 : 30) * channels * sizeof(double) + channels * sizeof(int)) * H +
                                kRead * (channels * sizeof(int32_t) + sizeof(float) + Stream.BytesPerSample);
    const uint64_t meters = std::max<uint64_t>(1, (24ull << 20) / std::max<uint64_t>(1, meterBytes));
    const uint64_t threads = Stream.Context().Pool->Size();
    const uint64_t byLength = std::max<uint64_t>(1, n / (600 * H));
    const uint64_t pieces = std::min<uint64_t>({threads, meters, byLength});
    const uint64_t L = pieces > 1 ? n / pieces / (10 * H) * (10 * H) : n;

    // Piece k > 0 starts its meter 300 ms early, so its first 400 ms block is
    // the one after the last block of piece k − 1; the short-term values whose
    // 3 s windows span the join come from one more meter over the join.
    std::vector<TJob> jobs;
    for (uint64_t k = 0; k < pieces; ++k) {
        TJob main;
        main.From = k * L;
        main.To = k + 1 < pieces ? (k + 1) * L + 3 * H : n;
        main.Mode = mode;
        main.Peak = true;
        main.PollM = k == 0 ? 0 : k * L + 3 * H;
        main.PollS = k == 0 ? 0 : k * L + 29 * H;
        main.FullM = k * L + 3 * H;
        main.FullS = k * L + 29 * H;
        jobs.push_back(std::move(main));
    }
    const size_t mains = jobs.size();
    for (uint64_t k = 1; k < pieces; ++k) {
        TJob shortTerm;
        shortTerm.From = k * L - 26 * H, shortTerm.To = k * L + 29 * H;
        shortTerm.Mode = mode;
        shortTerm.PollS = shortTerm.FullS = k * L + 3 * H;
        jobs.push_back(std::move(shortTerm));
    }
    // Rates the meter's filters cannot be made for have no loudness.
    if (!TState(ebur128_init(channels, static_cast<unsigned long>(rate), mode))) {
        if (rate < 16) return r;
        throw std::bad_alloc();
    }

    uint64_t total = 0;
    for (const TJob& j : jobs) total += j.To - j.From;
    TProgressScope progress(Stream.Context().Progress, total);
    TSharedProgress shared(Stream.Context().Progress);
    const TInterpolator interpolator = MakeInterpolator(rate);
    const uint16_t bps = Stream.BytesPerSample;
    std::vector<uint64_t> lengths;
    for (unsigned c = 0; c < channels; ++c) lengths.push_back(Stream.ChannelLength(static_cast<uint16_t>(first + c)));
    // Whole 100 ms steps per read, so every value is polled where a step ends.
    const uint64_t read = std::max<uint64_t>(1, kRead / H) * H;
    auto measure = [&](size_t i) {
        TJob& j = jobs[i];
        j.State.reset(ebur128_init(channels, static_cast<unsigned long>(rate), j.Mode));
        if (!j.State) throw std::bad_alloc();
        for (unsigned c = 0; c < channels; ++c) ebur128_set_channel(j.State.get(), c, map[c]);
        j.Blocks.assign(kBins, 0);
        j.ShortTerm.assign(kBins, 0);
        j.BlockPower.assign(kBins, 0);
        // The true peak's interpolator also takes the samples around the
        // block, from the stream beyond the range where it has them: the
        // pieces then give the peak of one pass over the whole.
        const uint64_t before = j.Peak ? kBefore : 0, around = j.Peak ? kTaps - 1 : 0;
        std::vector<uint8_t> raw((read + around) * bps);
        std::vector<int32_t> v(channels * (read + around));
        std::vector<float> x(j.Peak ? read + around : 0);
        std::vector<int> frames(H * channels);
        for (uint64_t at = j.From; at < j.To;) {
            shared.Check();
            const uint64_t m = std::min(read, j.To - at);
            const uint64_t want = Start + at - std::min<uint64_t>(before, Start + at);  // first sample read
            const uint64_t skip = before - (Start + at - want);  // zeros before the stream's start
            for (unsigned c = 0; c < channels; ++c) {
                int32_t* w = v.data() + c * (read + around);
                std::fill(w, w + skip, 0);
                const uint64_t end = std::max(want, std::min<uint64_t>(want + m + around - skip, lengths[c]));
                const uint32_t got = static_cast<uint32_t>(end - want);
                Stream.ReadRawOnce(static_cast<uint16_t>(first + c), static_cast<uint32_t>(want), got, raw.data());
                UnpackSamples(raw.data(), got, bps, w + skip);
                std::fill(w + skip + got, w + m + around, 0);
                if (j.Peak) {
                    for (uint64_t f = 0; f < m + around; ++f) x[f] = static_cast<float>(w[f]) * 0x1p-31f;
                    j.PeakValue = std::max(j.PeakValue, PeakOf(interpolator, x.data(), m));
                }
            }
            for (uint64_t f = 0; f < m;) {
                const uint64_t step = std::min(H - (at + f - j.From) % H, m - f);
                for (unsigned c = 0; c < channels; ++c) {
                    const int32_t* w = v.data() + c * (read + around) + before + f;
                    for (uint64_t k = 0; k < step; ++k) frames[k * channels + c] = w[k];
                }
                ebur128_add_frames_int(j.State.get(), frames.data(), step);
                f += step;
                const uint64_t end = at + f;
                double x, s = 0;
                bool haveS = false;
                if (steps && step == H) {
                    // The power of the 100 ms just added; the momentary and
                    // short-term loudness are those of the last 4 and 30 (zeros
                    // before the first, as the meter's own windows start).
                    if (ebur128_loudness_window(j.State.get(), 100, &x) == EBUR128_SUCCESS && std::isfinite(x))
                        j.Steps[j.Step % 30] = std::pow(10.0, (x + 0.691) / 10);
                    else
                        j.Steps[j.Step % 30] = 0;
                    double p4 = 0, p30 = 0;
                    for (int k = 0; k < 30; ++k) (k < 4 ? p4 : p30) += j.Steps[(j.Step + 30 - k) % 30];
                    p30 += p4;
                    ++j.Step;
                    s = p30 > 0 ? 10 * std::log10(p30 / 30) - 0.691 : kNone;
                    haveS = true;
                    x = p4 > 0 ? 10 * std::log10(p4 / 4) - 0.691 : kNone;
                }
                if (end > j.PollM && (haveS || ebur128_loudness_momentary(j.State.get(), &x) == EBUR128_SUCCESS)) {
                    j.MaxM = std::max(j.MaxM, x);
                    if (end > j.FullM && x > -70) {
                        const int b = BinOf(x);
                        ++j.Blocks[b];
                        j.BlockPower[b] += std::pow(10.0, x / 10);
                    }
                }
                if (end > j.PollS &&
                    (haveS || (!steps && ebur128_loudness_shortterm(j.State.get(), &s) == EBUR128_SUCCESS))) {
                    j.MaxS = std::max(j.MaxS, s);
                    if (end > j.FullS && s > -70) ++j.ShortTerm[BinOf(s)];
                }
            }
            at += m;
            shared.Add(m);
        }
        j.State.reset();
    };
    RunShared(Stream.Context(), shared, mains, measure);
    RunShared(Stream.Context(), shared, jobs.size() - mains, [&](size_t i) { measure(mains + i); });

    std::vector<uint32_t> blocks(kBins, 0), shortTerm(kBins, 0);
    std::vector<double> power(kBins, 0);
    for (size_t i = 0; i < jobs.size(); ++i) {
        for (int b = 0; b < kBins; ++b)
            blocks[b] += jobs[i].Blocks[b], shortTerm[b] += jobs[i].ShortTerm[b], power[b] += jobs[i].BlockPower[b];
        r.MaxMomentary = std::max(r.MaxMomentary, jobs[i].MaxM);
        r.MaxShortTerm = std::max(r.MaxShortTerm, jobs[i].MaxS);
    }
    r.Integrated = Integrated(blocks, power);
    r.Range = LoudnessRange(shortTerm);
    double peak = 0;
    for (size_t i = 0; i < mains; ++i) peak = std::max<double>(peak, jobs[i].PeakValue);
    r.TruePeak = peak > 0 ? 20 * std::log10(peak) : kNone;
    // A meter below −70 LUFS (the absolute gate) reads nothing.
    if (!std::isfinite(r.Integrated) || r.Integrated < -70) r.Integrated = kNone;
    for (double* m : {&r.MaxMomentary, &r.MaxShortTerm})
        if (!std::isfinite(*m) || *m < -200) *m = kNone;
    return r;
}

struct TTruePeakMeter::TImpl {
    TInterpolator Ip;
    // kBefore samples before the next position, then those fed since.
    std::vector<float> X = std::vector<float>(kBefore, 0.0f);
};

TTruePeakMeter::TTruePeakMeter(uint32_t SampleRate) : Impl(std::make_unique<TImpl>()) {
    Impl->Ip = MakeInterpolator(std::max<uint32_t>(SampleRate, 1));
}
TTruePeakMeter::~TTruePeakMeter() = default;
TTruePeakMeter::TTruePeakMeter(TTruePeakMeter&&) noexcept = default;

void TTruePeakMeter::Add(const double* X, size_t N) {
    std::vector<float>& x = Impl->X;
    for (size_t i = 0; i < N; ++i) x.push_back(static_cast<float>(X[i]));
    // Positions with every tap: those with kAfter samples after them.
    if (x.size() < size_t(kTaps)) return;
    const size_t m = x.size() - (kTaps - 1);
    Value = std::max<double>(Value, PeakOf(Impl->Ip, x.data(), m));
    x.erase(x.begin(), x.begin() + m);
}

void TTruePeakMeter::Finish() {
    const std::vector<double> zeros(kAfter, 0.0);
    Add(zeros.data(), zeros.size());
}

std::vector<int> LoudnessChannelMap(const TAudioStream& Stream, uint16_t First, uint16_t Last) {
    return ChannelMap(Stream, First, Last);
}

std::vector<double> MeasureTruePeaks(TAudioStream& Stream, uint16_t First, uint16_t Last, uint32_t Start,
                                     uint32_t Count) {
    std::vector<double> peaks(size_t(Last) + 1, 0.0);
    if (Count == 0 || Stream.SampleRate == 0) return peaks;
    const TInterpolator interpolator = MakeInterpolator(Stream.SampleRate);
    const std::vector<TRangePart> parts =
        SplitRange(*Stream.Context().Pool, First, Last, Count, uint32_t(kRead), uint32_t(kRead));
    std::vector<float> partPeak(parts.size(), 0.0f);
    TProgressScope progress(Stream.Context().Progress, Count);
    TSharedProgress shared(Stream.Context().Progress, uint32_t(Last) - First + 1);
    RunShared(Stream.Context(), shared, parts.size(), [&](size_t k) {
        const TRangePart& p = parts[k];
        const uint64_t length = Stream.ChannelLength(p.Channel);
        std::vector<int32_t> v(kRead + kTaps - 1);
        std::vector<float> x(v.size());
        float peak = 0;
        for (uint32_t at = 0; at < p.Count;) {
            shared.Check();
            const uint32_t m = std::min<uint32_t>(uint32_t(kRead), p.Count - at);
            // Positions from − kBefore to m − 1 + kAfter around the block,
            // zeros beyond the channel.
            const int64_t from = int64_t(Start) + p.Offset + at - kBefore;
            const int64_t to = std::min<int64_t>(int64_t(Start) + p.Offset + at + m + kAfter, int64_t(length));
            const int64_t a = std::max<int64_t>(from, 0);
            std::fill(v.begin(), v.end(), 0);
            if (to > a)
                Stream.ReadBlock(p.Channel, static_cast<uint32_t>(a), static_cast<uint32_t>(to - a),
                                 v.data() + (a - from));
            for (size_t f = 0; f < size_t(m) + kTaps - 1; ++f) x[f] = static_cast<float>(v[f]) * 0x1p-31f;
            peak = std::max(peak, PeakOf(interpolator, x.data(), m));
            at += m;
            shared.Add(m);
        }
        partPeak[k] = peak;
    });
    for (size_t k = 0; k < parts.size(); ++k)
        peaks[parts[k].Channel] = std::max<double>(peaks[parts[k].Channel], partPeak[k]);
    return peaks;
}

}  // namespace sq
