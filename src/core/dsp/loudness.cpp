#include "dsp/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <bit>
#include <cmath>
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
        case 1: return 0x4;    // centre
        case 2: return 0x3;    // left, right
        case 3: return 0x7;    // left, right, centre
        case 4: return 0x33;   // left, right, back left, back right
        case 5: return 0x37;   // … and centre
        case 6: return 0x3F;   // 5.1
        case 7: return 0x13F;  // 6.1
        case 8: return 0x63F;  // 7.1
        default: return 0;
    }
}

/** libebur128's position for a WAV speaker bit: surrounds at ±110° weigh
 *  1.41 in the sum, the LFE takes no part. */
int ChannelOf(int bit) {
    switch (bit) {
        case 0: return EBUR128_LEFT;
        case 1: return EBUR128_RIGHT;
        case 2: return EBUR128_CENTER;
        case 3: return EBUR128_UNUSED;            // low frequencies
        case 4: return EBUR128_LEFT_SURROUND;     // back left
        case 5: return EBUR128_RIGHT_SURROUND;    // back right
        case 6: return EBUR128_Mp030;             // front left of centre
        case 7: return EBUR128_Mm030;             // front right of centre
        case 8: return EBUR128_Mp180;             // back centre
        case 9: return EBUR128_Mp090;             // side left
        case 10: return EBUR128_Mm090;            // side right
        default: return EBUR128_Mp000;            // overhead and the rest: weight 1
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
int BinOf(double lufs) { return std::clamp(static_cast<int>(std::lround((lufs + 70) * 100)), 0, kBins - 1); }
double LufsOf(int bin) { return bin / 100.0 - 70; }

/** One meter over [From, To) of the range, fed in 100 ms steps; the values
 *  after a step ending at T are kept when T lies after PollM / PollS. Full
 *  400 ms windows (T after FullM) are the gating blocks of the integrated
 *  loudness, kept by level with their exact power; full 3 s windows (T after
 *  FullS) count towards the loudness range. */
struct TJob {
    uint64_t From = 0, To = 0;
    int Mode = 0;
    uint64_t PollM = UINT64_MAX, PollS = UINT64_MAX, FullM = UINT64_MAX, FullS = UINT64_MAX;
    TState State;
    double MaxM = kNone, MaxS = kNone;
    std::vector<uint32_t> Blocks, ShortTerm;
    std::vector<double> BlockPower;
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

    // Pieces of at least a minute, whole seconds long, no more than the
    // threads and than the meters allow in 20 MiB (each keeps 3 s of
    // filtered samples as doubles, and its true-peak interpolator and our
    // read buffers about half as much again).
    const uint64_t meterBytes = 45 * H * channels * sizeof(double);
    const uint64_t byMemory = std::max<uint64_t>(1, (20ull << 20) / std::max<uint64_t>(1, meterBytes));
    const uint64_t byLength = std::max<uint64_t>(1, n / (600 * H));
    const uint64_t pieces = std::min<uint64_t>({Stream.Context().Pool->Size(), byMemory, byLength});
    const uint64_t L = pieces > 1 ? n / pieces / (10 * H) * (10 * H) : n;

    // Piece k > 0 starts its meter 300 ms early, so its first 400 ms block is
    // the one after the last block of piece k − 1; the short-term values whose
    // 3 s windows span the join come from one more meter over the join.
    std::vector<TJob> jobs;
    for (uint64_t k = 0; k < pieces; ++k) {
        TJob main;
        main.From = k * L;
        main.To = k + 1 < pieces ? (k + 1) * L + 3 * H : n;
        main.Mode = EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK;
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
        shortTerm.Mode = EBUR128_MODE_S;
        shortTerm.PollS = shortTerm.FullS = k * L + 3 * H;
        jobs.push_back(std::move(shortTerm));
    }
    for (TJob& j : jobs) {
        j.State.reset(ebur128_init(channels, static_cast<unsigned long>(rate), j.Mode));
        if (!j.State) {
            // Rates the meter's filters cannot be made for have no loudness.
            if (rate < 16) return r;
            throw std::bad_alloc();
        }
        for (unsigned c = 0; c < channels; ++c) ebur128_set_channel(j.State.get(), c, map[c]);
        j.Blocks.assign(kBins, 0);
        j.ShortTerm.assign(kBins, 0);
        j.BlockPower.assign(kBins, 0);
    }

    uint64_t total = 0;
    for (const TJob& j : jobs) total += j.To - j.From;
    TProgressScope progress(Stream.Context().Progress, total);
    TSharedProgress shared(Stream.Context().Progress);
    RunShared(Stream.Context(), shared, jobs.size(), [&](size_t i) {
        TJob& j = jobs[i];
        const uint64_t read = 4 * H;  // 400 ms per channel at a time
        std::vector<int32_t> v(read);
        std::vector<int> frames(read * channels);
        for (uint64_t at = j.From; at < j.To;) {
            shared.Check();
            const uint64_t m = std::min(read, j.To - at);
            for (unsigned c = 0; c < channels; ++c) {
                Stream.ReadBlock(static_cast<uint16_t>(first + c), static_cast<uint32_t>(Start + at),
                                 static_cast<uint32_t>(m), v.data());
                for (uint64_t f = 0; f < m; ++f) frames[f * channels + c] = v[f];
            }
            for (uint64_t f = 0; f < m;) {
                const uint64_t step = std::min(H - (at + f - j.From) % H, m - f);
                ebur128_add_frames_int(j.State.get(), frames.data() + f * channels, step);
                f += step;
                const uint64_t end = at + f;
                double x;
                if (end > j.PollM && ebur128_loudness_momentary(j.State.get(), &x) == EBUR128_SUCCESS) {
                    j.MaxM = std::max(j.MaxM, x);
                    if (end > j.FullM && x > -70) {
                        const int b = BinOf(x);
                        ++j.Blocks[b];
                        j.BlockPower[b] += std::pow(10.0, x / 10);
                    }
                }
                if (end > j.PollS && ebur128_loudness_shortterm(j.State.get(), &x) == EBUR128_SUCCESS) {
                    j.MaxS = std::max(j.MaxS, x);
                    if (end > j.FullS && x > -70) ++j.ShortTerm[BinOf(x)];
                }
            }
            at += m;
            shared.Add(m);
        }
    });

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
    double x;
    double peak = 0;
    for (size_t i = 0; i < mains; ++i)
        for (unsigned c = 0; c < channels; ++c)
            if (ebur128_true_peak(jobs[i].State.get(), c, &x) == EBUR128_SUCCESS) peak = std::max(peak, x);
    r.TruePeak = peak > 0 ? 20 * std::log10(peak) : kNone;
    // A meter below −70 LUFS (the absolute gate) reads nothing.
    if (!std::isfinite(r.Integrated) || r.Integrated < -70) r.Integrated = kNone;
    for (double* m : {&r.MaxMomentary, &r.MaxShortTerm})
        if (!std::isfinite(*m) || *m < -200) *m = kNone;
    return r;
}

}  // namespace sq
