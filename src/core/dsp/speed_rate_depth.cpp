#include "dsp/speed_rate_depth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/dither.h"
#include "dsp/resample.h"
#include "dsp/sample_blocks.h"
#include "dsp/spectral_frames.h"

namespace sq {

namespace {

constexpr uint32_t kBlock = 65536;

/** n / d rounded to the nearest integer, a tie to the even neighbour (d > 0). */
int64_t RoundDiv(int64_t n, int64_t d) {
    int64_t q = n / d, r = n % d;
    if (r < 0) --q, r += d;
    if (2 * r > d || (2 * r == d && (q & 1))) ++q;
    return q;
}

/** The step state of a speed change, shared by every channel. */
struct Stepper {
    bool Shorten = false, Glide = false;
    double R0 = 1, R = 1, A = 1;
    uint32_t Count = 0;

    /** R for input index g (with Glide), then the current step's whole part. */
    uint64_t Begin(uint32_t g) {
        if (Glide)
            R = static_cast<double>(1.0L + (static_cast<long double>(R0) - 1.0L) * static_cast<long double>(g) /
                                               static_cast<long double>(Count));
        return static_cast<uint64_t>(std::trunc(A));
    }
    void Advance() {
        const long double a = A;
        A = static_cast<double>((a - std::trunc(a)) + static_cast<long double>(R));
    }
    /**
     * Advance in double, where it gives the same A. A ≥ 1 always (it starts at
     * R ≥ 1 and only ever becomes frac + R), so A, its fraction and R are all
     * multiples of 2^-52; and A − trunc(A) is exact. The exact sum is below
     * R + 1, so while R + 1 ≤ 2^11 it has at most 63 significant bits: the
     * extended sum holds it exactly and the one rounding to double is the one
     * the double sum makes. DoubleExact tells whether the bound holds for
     * every R of the run (R lies between 1 and R0).
     */
    bool DoubleExact() const { return R0 >= 1.0 && R0 + 1.0 <= 2048.0; }
};

/** The step state of a speed change set up as ChangeSpeed sets it. */
Stepper MakeStepper(uint32_t Count, double Ratio, bool Glide) {
    Stepper st;
    st.Shorten = Ratio > 1.0;
    st.Glide = Glide;
    st.Count = Count;
    st.R0 = st.Shorten ? Ratio : static_cast<double>(1.0L / static_cast<long double>(Ratio));
    st.R = Glide ? 1.0 : st.R0;
    st.A = st.R;
    return st;
}

/**
 * How many samples the design's stepping makes of Count (the same steps as
 * the sample picking below, without the samples): the filtered conversion
 * keeps exactly that length.
 */
uint32_t SteppedLength(uint32_t Count, double Ratio, bool Glide) {
    Stepper st = MakeStepper(Count, Ratio, Glide);
    const bool fast = !Glide && st.DoubleExact();
    uint64_t n = 0;
    if (st.Shorten) {
        uint64_t g = 0;
        if (fast) {
            double A = st.A;
            const double R = st.R;
            while (g < Count) {
                const auto whole = static_cast<uint64_t>(A);
                ++n;
                g += whole;
                A = (A - static_cast<double>(whole)) + R;
            }
        } else {
            while (g < Count) {
                g += st.Begin(static_cast<uint32_t>(g));
                ++n;
                st.Advance();
            }
        }
    } else if (fast) {
        double A = st.A;
        const double R = st.R;
        for (uint32_t g = 0; g < Count; ++g) {
            const auto s = static_cast<uint64_t>(A);
            n += s;
            A = (A - static_cast<double>(s)) + R;
        }
    } else {
        for (uint32_t g = 0; g < Count; ++g) {
            n += st.Begin(g);
            st.Advance();
        }
    }
    return static_cast<uint32_t>(std::min<uint64_t>(n, 4294967295u));
}

/**
 * The filtered speed change, in place: lengthening opens the room first and
 * reads the range behind it, shortening closes what is left at the end; the
 * output never overtakes input not read yet. The result has the stepping's
 * length.
 */
uint32_t ResampleInPlace(TAudioStream& Stream, uint16_t first, uint16_t last, uint32_t Start, uint32_t Count,
                         double Ratio, bool Glide) {
    const uint16_t bps = Stream.BytesPerSample;
    const uint32_t out = SteppedLength(Count, Ratio, Glide);
    const uint64_t shift = out > Count ? out - Count : 0;
    for (uint32_t ch = first; ch <= last && shift > 0; ++ch)
        Stream.ChannelFiles[ch]->InsertBytes(uint64_t(Start) * bps, shift * bps);
    TResamplePlan plan;
    plan.Count = Count;
    plan.OutCount = out;
    plan.IoRatio = Ratio;
    plan.Glide = Glide;
    ChooseDither(plan, Stream.Context(), bps);
    TProgressScope progress(Stream.Context().Progress, Count);
    ResampleChannels(Stream.Context(), plan, size_t(last) - first + 1, [&](size_t k) {
        const auto ch = static_cast<uint16_t>(first + k);
        TResampleIo io;
        io.Read = [&Stream, ch, at = uint64_t(Start) + shift](uint32_t p, uint32_t n, int32_t* d) {
            ReadSamples(Stream, ch, static_cast<uint32_t>(at + p), n, d);
        };
        io.Write = [&Stream, ch, Start](uint32_t p, uint32_t n, const int32_t* s) {
            WriteSamples(Stream, ch, Start + p, n, s);
        };
        io.WriteLimit = [shift](uint64_t read) { return shift + read; };
        return io;
    });
    if (out < Count)
        for (uint32_t ch = first; ch <= last; ++ch)
            Stream.ChannelFiles[ch]->RemoveBytes((uint64_t(Start) + out) * bps, uint64_t(Count - out) * bps);
    return Start + out;
}

}  // namespace

uint32_t ChangeSpeed(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, double Ratio, bool Glide) {
    if (Ratio == 1.0 || Count == 0) return Start + Count;
    const uint16_t bps = Stream.BytesPerSample;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);

    const long double nl = std::nearbyint(static_cast<long double>(Count) / static_cast<long double>(Ratio));
    // A ratio no dialog can give (not positive, or a result past the last
    // sample index) would corrupt positions: nothing is changed then.
    if (!(Ratio > 0) || !(nl <= 4294967295.0L - Start) || bps == 0 || bps > 4) return Start + Count;
    if (!Stream.Context().ExactAlgorithms.load())
        return ResampleInPlace(Stream, first, last, Start, Count, Ratio, Glide);
    const uint32_t N = static_cast<uint32_t>(nl);
    Stepper st = MakeStepper(Count, Ratio, Glide);

    uint64_t W = Start;
    if (st.Shorten) {
        // Every output sample is an input sample moved down: move the stored bytes.
        // The picks (input indices of a block's outputs, relative to the block)
        // are made once per block, the next block's while the channels move
        // this block's bytes in parallel, each lane with its own buffers.
        std::vector<uint32_t> picks[2];
        const uint32_t channels = uint32_t(last) - first + 1;
        const uint32_t lanes = std::min<uint32_t>(channels, Stream.Context().Pool->Size());
        std::vector<std::vector<uint8_t>> in(lanes, std::vector<uint8_t>(size_t(kBlock) * bps)),
            out(lanes, std::vector<uint8_t>(size_t(kBlock) * bps));
        TProgressScope progress(Stream.Context().Progress, Count);
        uint64_t g = 0;
        const bool fast = !Glide && st.DoubleExact();
        // When R is a multiple of 2^-f with f ≤ 20 (1.5, 2, 1.25, …), every A
        // is a multiple of 2^-f below 2^11 and no step rounds. Then g + A grows
        // by exactly R per output, A stays in [R, R + 1), and output k picks
        // input ⌊k·R⌋: each pick on its own, k·R·2^f < 2^32 · 2^31 in 64 bits.
        int dyadicBits = -1;
        if (fast)
            for (int f = 0; f <= 20 && dyadicBits < 0; ++f)
                if (const double x = std::ldexp(st.R, f); x == std::floor(x) && x < 2147483648.0) dyadicBits = f;
        const uint64_t dyadicR = dyadicBits >= 0 ? static_cast<uint64_t>(std::ldexp(st.R, dyadicBits)) : 0;
        uint64_t k = 0;  // outputs picked so far, with dyadicBits ≥ 0
        auto makePicks = [&](std::vector<uint32_t>& pick) {
            const uint32_t g0 = static_cast<uint32_t>(g);
            const uint32_t n = std::min<uint32_t>(Count - g0, kBlock);
            pick.clear();
            if (dyadicBits >= 0) {
                const uint64_t end = uint64_t(g0) + n;
                // Outputs k … k1 − 1 pick inside the block: ⌊k1·R⌋ ≥ end first.
                const uint64_t k1 = ((end << dyadicBits) + dyadicR - 1) / dyadicR;
                pick.resize(k1 - k);
                for (uint64_t j = k; j < k1; ++j)
                    pick[j - k] = static_cast<uint32_t>(((j * dyadicR) >> dyadicBits) - g0);
                k = k1;
                g = (k * dyadicR) >> dyadicBits;
                return;
            }
            if (fast) {
                // The steps of Begin and Advance, in double (see DoubleExact);
                // A < 2049, so the integer casts are trunc.
                const double R = st.R;
                double A = st.A;
                pick.resize(n);
                size_t k = 0;
                const uint64_t end = uint64_t(g0) + n;
                while (g < end) {
                    const auto whole = static_cast<uint64_t>(A);
                    pick[k++] = static_cast<uint32_t>(g - g0);
                    g += whole;
                    A = (A - static_cast<double>(whole)) + R;
                }
                pick.resize(k);
                st.A = A;
                return;
            }
            while (g < uint64_t(g0) + n) {
                const uint64_t whole = st.Begin(static_cast<uint32_t>(g));
                pick.push_back(static_cast<uint32_t>(g - g0));
                g += whole;
                st.Advance();
            }
        };
        int cur = 0;
        makePicks(picks[cur]);
        for (uint32_t g0 = 0; g0 < Count;) {
            const uint32_t n = std::min<uint32_t>(Count - g0, kBlock);
            const uint64_t next = g;  // where the next block starts
            progress.Step(g0);
            const std::vector<uint32_t>& pick = picks[cur];
            Stream.Context().Pool->ParallelFor(size_t(lanes) + 1, [&](size_t item) {
                if (item == 0) {
                    if (next < Count) makePicks(picks[1 - cur]);
                    return;
                }
                const size_t lane = item - 1;
                uint8_t* src = in[lane].data();
                uint8_t* dst = out[lane].data();
                for (uint32_t ch = first + static_cast<uint32_t>(lane); ch <= last; ch += lanes) {
                    const auto c = static_cast<uint16_t>(ch);
                    Stream.ReadRaw(c, Start + g0, n, src);
                    if (bps == 2) {
                        for (size_t j = 0; j < pick.size(); ++j) std::memcpy(dst + 2 * j, src + 2 * size_t(pick[j]), 2);
                    } else {
                        for (size_t j = 0; j < pick.size(); ++j)
                            std::copy_n(src + size_t(pick[j]) * bps, bps, dst + j * bps);
                    }
                    Stream.WriteRaw(c, static_cast<uint32_t>(W), static_cast<uint32_t>(pick.size()), dst);
                }
            });
            W += pick.size();
            g0 = static_cast<uint32_t>(std::min<uint64_t>(next, Count));
            cur = 1 - cur;
        }
        for (uint32_t ch = first; ch <= last; ++ch)
            Stream.ChannelFiles[ch]->RemoveBytes(W * bps, (uint64_t(Start) + Count - W) * bps);
        return static_cast<uint32_t>(W);
    }

    // Lengthening: open the gap, so the range lies at Start + N − Count … and
    // the output grows from Start towards it.
    const uint64_t shift = uint64_t(N) - Count;
    for (uint32_t ch = first; ch <= last; ++ch)
        Stream.ChannelFiles[ch]->InsertBytes(uint64_t(Start) * bps, shift * bps);

    const uint32_t chunk =
        static_cast<uint32_t>(std::clamp<double>(std::floor(262144.0 / (std::ceil(st.R0) + 1.0)), 1.0, double(kBlock)));
    std::vector<uint32_t> reps;      // output samples per input sample of this chunk
    constexpr size_t kOut = 262144;  // output written in pieces of at most this many samples
    const uint32_t channels = uint32_t(last) - first + 1;
    const uint32_t lanes = std::min<uint32_t>(channels, Stream.Context().Pool->Size());
    std::vector<std::vector<int32_t>> ins(lanes, std::vector<int32_t>(size_t(chunk) + 1)),
        outs(lanes, std::vector<int32_t>(kOut));
    TProgressScope progress(Stream.Context().Progress, Count);
    for (uint32_t g0 = 0; g0 < Count; g0 += std::min(Count - g0, chunk)) {
        const uint32_t n = std::min(Count - g0, chunk);
        progress.Step(g0);
        reps.clear();
        uint64_t produced = 0;
        if (!Glide && st.DoubleExact()) {
            double A = st.A;
            const double R = st.R;
            for (uint32_t g = g0; g < g0 + n; ++g) {
                const auto s = static_cast<uint64_t>(A);  // A < 2049: trunc
                reps.push_back(static_cast<uint32_t>(s));
                produced += s;
                A = (A - static_cast<double>(s)) + R;
            }
            st.A = A;
        } else {
            for (uint32_t g = g0; g < g0 + n; ++g) {
                const uint64_t s = st.Begin(g);
                reps.push_back(static_cast<uint32_t>(s));
                produced += s;
                st.Advance();
            }
        }
        const uint64_t inBase = uint64_t(Start) + shift + g0;  // position of in[0]
        // The steps are made once per chunk; the channels then run in parallel.
        Stream.Context().Pool->ParallelFor(lanes, [&](size_t lane) {
            std::vector<int32_t>& in = ins[lane];
            std::vector<int32_t>& out = outs[lane];
            for (uint32_t ch = first + static_cast<uint32_t>(lane); ch <= last; ch += lanes) {
                const auto c = static_cast<uint16_t>(ch);
                ReadSamples(Stream, c, static_cast<uint32_t>(inBase), n + 1, in.data());
                uint64_t w = W, flushed = W;
                size_t o = 0;
                for (uint32_t j = 0; j < n; ++j) {
                    const int64_t a = in[j], b = in[j + 1];
                    const int64_t s = reps[j];
                    for (int64_t k = 1; k <= s; ++k) {
                        // The last of a step's outputs is b itself: no division.
                        const int32_t v =
                            k == s ? static_cast<int32_t>(b) : static_cast<int32_t>(RoundDiv(a * s + (b - a) * k, s));
                        if (o == kOut) {
                            WriteSamples(Stream, c, static_cast<uint32_t>(flushed), static_cast<uint32_t>(o),
                                         out.data());
                            flushed += o;
                            o = 0;
                        }
                        out[o++] = v;
                        // An output landing on input still to be read replaces it,
                        // as it would in the file.
                        if (w >= inBase + j + 1 && w <= inBase + n)
                            in[w - inBase] = ScaleFromStored(ScaleToStored(v, bps), bps);
                        ++w;
                    }
                }
                WriteSamples(Stream, c, static_cast<uint32_t>(flushed), static_cast<uint32_t>(o), out.data());
            }
        });
        W += produced;
    }
    // Whatever is left between the output and the moved-up rest is stale: the
    // unused gap with Glide, or the range's old last sample when the stepping
    // ends one short of N.
    const uint64_t end = uint64_t(Start) + N;
    if (W < end)
        for (uint32_t ch = first; ch <= last; ++ch) Stream.ChannelFiles[ch]->RemoveBytes(W * bps, (end - W) * bps);
    return static_cast<uint32_t>(W);
}

void StretchSpectrum(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint16_t Percent, bool Glide) {
    if (Percent == 100) return;
    const uint32_t L = std::max<uint32_t>(2, FrameLengthBase(Stream.SampleRate) / 16);
    const uint32_t half = L / 2;
    uint16_t c = Glide ? 100 : Percent;
    uint16_t mappedFor = 0;
    std::vector<int64_t> source(half + 1);  // v(u), or −1 for a bin that becomes silent
    // The map is made before the frames it serves, so the bin step only reads it.
    auto map = [&] {
        if (mappedFor == c && mappedFor != 0) return;
        const long double factor = static_cast<long double>(c) / 100.0L;
        for (uint32_t u = 0; u <= half; ++u) {
            const long double v = std::nearbyint(static_cast<long double>(u) / factor);
            source[u] = std::isfinite(v) && v >= 0 && v <= half ? static_cast<int64_t>(v) : -1;
        }
        mappedFor = c;
    };
    map();

    SpectralFrameStart onFrame;
    if (Glide)
        onFrame = [&](uint32_t k, uint32_t frames) {
            const int64_t step = (int64_t(k) + 1) * (int64_t(Percent) - 100);
            const long double x = (static_cast<long double>(step) / frames + 100 + c) / 2;
            c = static_cast<uint16_t>(static_cast<int64_t>(std::trunc(x)));
            map();
        };
    SpectralOptions options;
    // new[u] = old[v(u)]: a copy of bins, each source bin reaching at most
    // ⌊c/100⌋ + 1 places, so an error in the bins grows by at most √ of that.
    options.MaxGain = std::sqrt(std::floor(std::max<double>(Percent, 100) / 100) + 1);
    options.Smooth = Stream.Context().SmoothSpectralFrames.load();
    options.Pool = Stream.Context().Pool.get();
    auto binStep = [&](uint32_t k, uint16_t, std::span<Complex> bins) {
        if (c <= 100) {
            for (uint32_t u = 0; u <= half; ++u) bins[u] = source[u] < 0 ? Complex{} : bins[source[u]];
        } else {
            for (uint32_t u = half + 1; u-- > 0;) bins[u] = bins[source[u]];
        }
        if (options.Smooth && (k & 1u))
            for (uint32_t u = 0; u <= half; ++u)
                if (source[u] >= 0 && SmoothPhaseFlip(k, int64_t(u) - source[u])) bins[u] = {-bins[u].Re, -bins[u].Im};
    };
    ProcessSpectralFrames(Stream, Channel, Start, Count, L, onFrame, binStep, options);
}

void ChangeSampleRate(TAudioStream& Stream, uint32_t NewRate) {
    if (NewRate == 0) return;
    const uint32_t length = Stream.GetLength();
    const double ratio = static_cast<double>(static_cast<long double>(Stream.SampleRate) / NewRate);
    if (length > 0 && ratio != 1.0 && ratio > 0 && Stream.BytesPerSample > 0 && Stream.BytesPerSample <= 4 &&
        !Stream.Context().ExactAlgorithms.load()) {
        // The whole of every channel changes: the result goes to new files
        // that then take the old ones' place, so no byte of the old moves.
        TAudioStream converted(Stream.Context());
        ResampleStream(Stream, converted, NewRate, SteppedLength(length, ratio, false));
        Stream.TakeChannelsOf(converted);
        Stream.SampleRate = NewRate;
        return;
    }
    if (length > 0)
        ChangeSpeed(Stream, -1, 0, length, static_cast<double>(static_cast<long double>(Stream.SampleRate) / NewRate),
                    false);
    Stream.SampleRate = NewRate;
}

namespace {

/**
 * V[0 … M) (full scale) → stored samples of Bytes bytes at Raw, with TPDF
 * dither of one step peak (two uniform values per sample, from Key and the
 * samples' index Index + j), and with Shape, its error fed back through
 * kNoiseShape. Without dither this is PackSamples' rounding.
 */
void DitherPack(const int32_t* V, uint32_t M, uint16_t Bytes, uint8_t* Raw, uint64_t Key, uint64_t Index,
                TShapeState* Shape) {
    const double h = std::ldexp(1.0, 8 * Bytes - 1);
    const double toStored = h / 2147483647.0;
    // The filter's state in a local, which the byte stores cannot alias.
    TShapeState state = Shape ? *Shape : TShapeState{};
    TShapeState* shape = Shape ? &state : nullptr;
    for (uint32_t j = 0; j < M; ++j) {
        const auto s = DitheredStep(V[j] * toStored, h, Key, Index + j, shape);
        for (uint16_t b = 0; b < Bytes; ++b) Raw[size_t(j) * Bytes + b] = static_cast<uint8_t>(uint32_t(s) >> (8 * b));
    }
    if (Shape) *Shape = state;
}

}  // namespace

void ChangeBitDepth(TAudioStream& Stream, uint8_t NewBits) {
    ChangeBitDepth(Stream, NewBits, static_cast<TDither>(Stream.Context().Dither.load()));
}

void ChangeBitDepth(TAudioStream& Stream, uint8_t NewBits, TDither Dither) {
    if (Stream.Context().ExactAlgorithms.load()) Dither = TDither::None;
    const uint16_t oldBits = Stream.BitsPerSample;
    const uint16_t oldBytes = Stream.BytesPerSample;
    const uint32_t A = Stream.GetLength();  // under the old width
    Stream.BitsPerSample = NewBits;
    Stream.UpdateSampleWidth();
    if (A == 0 || Stream.BytesPerSample == oldBytes) return;
    const uint16_t newBits = Stream.BitsPerSample;
    const bool narrowing = Stream.BytesPerSample < oldBytes;

    if (oldBytes > 4 || Stream.BytesPerSample > 4 || Stream.BytesPerSample == 0) {
        auto useWidth = [&](uint16_t bits) {
            Stream.BitsPerSample = bits;
            Stream.UpdateSampleWidth();
        };
        std::vector<int32_t> buf(std::min(A, kBlock));
        const uint32_t blocks = (A + kBlock - 1) / kBlock;
        TProgressScope progress(Stream.Context().Progress, A);
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint32_t i0 = narrowing ? b * kBlock : (blocks - 1 - b) * kBlock;
            const uint32_t n = std::min(A - i0, kBlock);
            progress.Step(narrowing ? i0 : A - i0 - n);
            for (uint16_t ch = 0; ch < Stream.ChannelCount; ++ch) {
                useWidth(oldBits);
                ReadSamples(Stream, ch, i0, n, buf.data());
                useWidth(newBits);
                WriteSamples(Stream, ch, i0, n, buf.data());
            }
        }
    } else {
        // Narrowing walks forwards and widening backwards, so a write never
        // overtakes unread samples of the same file. A wave of blocks (every
        // channel's, and several of each when there are fewer channels than
        // threads) is read and converted in parallel and written once the
        // whole wave has been read: a block's new bytes may cover the old
        // bytes of its neighbour in the wave, never those of a later wave.
        const uint16_t newBytes = Stream.BytesPerSample;
        const uint32_t channels = Stream.ChannelCount;
        const uint32_t blocks = (A + kBlock - 1) / kBlock;
        const uint32_t threads = Stream.Context().Pool->Size();
        const bool dither = narrowing && Dither != TDither::None;
        // The shaped dither carries its error from sample to sample: one block
        // of each channel at a time, in order.
        const uint32_t perWave = Dither == TDither::Shaped && dither
                                     ? 1
                                     : std::min(blocks, std::max<uint32_t>(1, (threads + channels - 1) / channels));
        std::vector<TShapeState> shapes(channels);
        // One draw of the context's generator per conversion: a seeded run
        // gives the same noise every time.
        const uint64_t key = dither ? DitherKey(Stream.Context()) : 0;
        struct Lane {
            std::vector<uint8_t> in, out;
            std::vector<int32_t> v;
        };
        std::vector<Lane> lanes(size_t(channels) * perWave);
        for (Lane& l : lanes) {
            l.in.resize(size_t(kBlock) * oldBytes);
            l.out.resize(size_t(kBlock) * newBytes);
            l.v.resize(4096);
        }
        TProgressScope progress(Stream.Context().Progress, A);
        for (uint32_t done = 0; done < blocks;) {
            const uint32_t inWave = std::min(perWave, blocks - done);
            const uint32_t lo = narrowing ? done : blocks - done - inWave;  // the wave's blocks lo … lo + inWave − 1
            progress.Step(narrowing ? lo * kBlock : A - std::min(A, (lo + inWave) * kBlock));
            const size_t items = size_t(channels) * inWave;
            auto blockOf = [&](size_t k, uint32_t& i0, uint32_t& n) {
                i0 = (lo + static_cast<uint32_t>(k % inWave)) * kBlock;
                n = std::min(A - i0, kBlock);
            };
            Stream.Context().Pool->ParallelFor(items, [&](size_t k) {
                Lane& l = lanes[k];
                uint32_t i0, n;
                blockOf(k, i0, n);
                const auto ch = static_cast<uint16_t>(k / inWave);
                Stream.ChannelFiles[ch]->ReadBytes(l.in.data(), uint64_t(i0) * oldBytes, uint64_t(n) * oldBytes);
                for (uint32_t c0 = 0; c0 < n; c0 += 4096) {
                    const uint32_t m = std::min<uint32_t>(n - c0, 4096);
                    UnpackSamples(l.in.data() + size_t(c0) * oldBytes, m, oldBytes, l.v.data());
                    if (dither)
                        DitherPack(l.v.data(), m, newBytes, l.out.data() + size_t(c0) * newBytes, ChannelKey(key, ch),
                                   uint64_t(i0) + c0, Dither == TDither::Shaped ? &shapes[ch] : nullptr);
                    else
                        PackSamples(l.v.data(), m, newBytes, l.out.data() + size_t(c0) * newBytes);
                }
            });
            for (size_t k = 0; k < items; ++k) {
                uint32_t i0, n;
                blockOf(k, i0, n);
                Stream.ChannelFiles[k / inWave]->WriteBytes(lanes[k].out.data(), uint64_t(i0) * newBytes,
                                                            uint64_t(n) * newBytes);
            }
            done += inWave;
        }
    }
    if (narrowing) {
        const uint64_t size = uint64_t(A) * Stream.BytesPerSample;
        for (uint16_t ch = 0; ch < Stream.ChannelCount; ++ch) {
            TFile& f = *Stream.ChannelFiles[ch];
            if (f.GetSize() > size) f.RemoveBytes(size, f.GetSize() - size);
        }
    }
}

}  // namespace sq
