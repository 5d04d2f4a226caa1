#include "dsp/spectral_frames.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <numbers>
#include <optional>
#include <type_traits>

#include "dsp/sample_blocks.h"
#include "store/mapped_memory.h"

namespace sq {

namespace detail {
std::atomic<bool> QuickTransformsAllowed{true};
std::atomic<double> QuickGuardWidening{1.0};
std::atomic<uint64_t> QuickRedoCount{0};
std::atomic<uint64_t> ParkedFrameCount{0};
}  // namespace detail

uint32_t FrameLengthBase(uint32_t SampleRate) {
    uint64_t p = 2;
    while (p < SampleRate) p <<= 1;
    return static_cast<uint32_t>(std::min<uint64_t>(p, uint64_t(1) << 31));
}

uint32_t FrameCount(uint32_t Count, uint32_t L) {
    if (L == 0) return 1;
    const uint64_t f = (uint64_t(Count) + L - 1) / L;
    return static_cast<uint32_t>(std::max<uint64_t>(f, 1));
}

std::vector<SpectralChannel> SpectralChannelsOf(const TAudioStream& Stream, int Channel) {
    std::vector<SpectralChannel> out;
    if (Channel < 0) {
        for (uint16_t c = 0; c < Stream.ChannelCount; ++c) out.push_back({c, c});
    } else {
        out.push_back({static_cast<uint16_t>(Channel), static_cast<uint16_t>(Channel)});
    }
    return out;
}

int32_t RoundSaturate(long double y) {
    if (y > 2147483647.0L) return 2147483647;
    if (y < -2147483647.0L) return -2147483647;
    // The default rounding mode is to nearest, ties to even; llrint rounds that
    // way without saving the floating-point environment as nearbyint does.
    return static_cast<int32_t>(std::llrint(y));
}

namespace {

constexpr double kEps = 1.1102230246251565e-16;     // 2^-53, double
constexpr double kEpsExt = 5.4210108624275222e-20;  // 2^-64, the x87 extended format

int32_t RoundSaturateD(double y) {
    if (y > 2147483647.0) return 2147483647;
    if (y < -2147483647.0) return -2147483647;
    constexpr double magic = 6755399441055744.0;  // 1.5 × 2^52: round half to even
    return static_cast<int32_t>(y >= 0 ? (y + magic) - magic : -((-y + magic) - magic));
}

// Four doubles at a time in plain vector arithmetic (two SSE2 registers on
// the baseline target, one where AVX2 is chosen): the same roundings as one
// double after another, written out because the compiler does not vectorise
// these loops by itself.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SQ_AVX2_VERSION __attribute__((target_clones("avx2", "default")))
#else
#define SQ_AVX2_VERSION
#endif
using V4 = double __attribute__((vector_size(32)));
using M4 = int64_t __attribute__((vector_size(32)));
using I4 = int32_t __attribute__((vector_size(16)));

inline V4 Load4(const double* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline V4 Abs4(V4 v) { return (V4)((M4)v & INT64_MAX); }

/** Rounded to the nearest integer, ties to even, saturated at ±2147483647:
 *  rounding half to even is odd-symmetric, so one sum with 1.5 × 2^52 rounds
 *  either sign, and clamping first saturates alike. Not for NaN. */
inline I4 RoundSaturate4(V4 v) {
    constexpr double magic = 6755399441055744.0;
    const V4 hi = v > 2147483647.0 ? 2147483647.0 : v;
    const V4 s = hi < -2147483647.0 ? -2147483647.0 : hi;
    return __builtin_convertvector((s + magic) - magic, I4);
}

/** Four window values read backwards from w: w[0], w[−1], w[−2], w[−3]. */
inline V4 LoadBack4(const double* w) { return __builtin_shuffle(Load4(w - 3), M4{3, 2, 1, 0}); }

/**
 * The samples the loop hands to and takes from the stream: int32_t on the
 * full scale, or the stored value itself for 8- and 16-bit audio (int8_t,
 * int16_t), which then moves as the channel file holds it, with no pass of
 * its own to unpack or pack it. The conversions are exactly ScaleFromStored
 * and ScaleToStored (see UnpackSamples and PackSamples for the derivation),
 * four lanes at a time.
 */
template <class T>
constexpr int kStoredBytes = sizeof(T) < 4 ? int(sizeof(T)) : 0;
using B4 = int8_t __attribute__((vector_size(4)));
using H4 = int16_t __attribute__((vector_size(8)));
using U4 = uint32_t __attribute__((vector_size(16)));
/** Four samples of type T side by side. */
template <class T>
struct Lanes;
template <>
struct Lanes<int8_t> {
    using Type = B4;
};
template <>
struct Lanes<int16_t> {
    using Type = H4;
};
template <>
struct Lanes<int32_t> {
    using Type = I4;
};

template <class T>
inline int32_t FullOf(T s) {
    if constexpr (kStoredBytes<T> == 0) {
        return s;
    } else {
        constexpr int k = 8 * kStoredBytes<T> - 1;
        constexpr int32_t half = int32_t(1) << (k - 1);
        return static_cast<int32_t>(static_cast<uint32_t>(s) << (31 - k)) - (s > half ? 1 : 0) + (s < -half ? 1 : 0);
    }
}

template <class T>
inline I4 FullOf4(const T* p) {
    typename Lanes<T>::Type s;
    std::memcpy(&s, p, sizeof s);
    const I4 v = __builtin_convertvector(s, I4);
    if constexpr (kStoredBytes<T> == 0) {
        return v;
    } else {
        constexpr int k = 8 * kStoredBytes<T> - 1;
        constexpr int32_t half = int32_t(1) << (k - 1);
        // A true comparison is −1 in every lane.
        return (I4)((U4)v << (31 - k)) + (v > half) - (v < -half);
    }
}

template <class T>
inline T StoredOf(int32_t v) {
    if constexpr (kStoredBytes<T> == 0) {
        return v;
    } else {
        constexpr int shift = 32 - 8 * kStoredBytes<T>;
        constexpr int32_t low = (int32_t(1) << shift) - 1, half = int32_t(1) << (shift - 1);
        constexpr int32_t top = (int32_t(1) << (8 * kStoredBytes<T> - 1)) - 1;
        const int32_t q = (v >> shift) + (((v & low) + half - (v < 0 ? 1 : 0)) >> shift);
        return static_cast<T>(q > top ? top : q);
    }
}

template <class T>
inline void Store4(T* dst, I4 v) {
    if constexpr (kStoredBytes<T> == 0) {
        std::memcpy(dst, &v, sizeof v);
    } else {
        constexpr int shift = 32 - 8 * kStoredBytes<T>;
        constexpr int32_t low = (int32_t(1) << shift) - 1, half = int32_t(1) << (shift - 1);
        constexpr int32_t top = (int32_t(1) << (8 * kStoredBytes<T> - 1)) - 1;
        const I4 q = (v >> shift) + (((v & low) + half + (v < 0)) >> shift);
        const auto s = __builtin_convertvector(q > top ? top : q, typename Lanes<T>::Type);
        std::memcpy(dst, &s, sizeof s);
    }
}

/** fn(p as the samples of kind: 1 int8_t, 2 int16_t, else int32_t), p
 *  const or not as given. */
template <class V, class F>
decltype(auto) AsSamples(int kind, V* p, F&& fn) {
    constexpr bool in = std::is_const_v<V>;
    using S8 = std::conditional_t<in, const int8_t, int8_t>;
    using S16 = std::conditional_t<in, const int16_t, int16_t>;
    using S32 = std::conditional_t<in, const int32_t, int32_t>;
    if (kind == 1) return fn(static_cast<S8*>(p));
    if (kind == 2) return fn(static_cast<S16*>(p));
    return fn(static_cast<S32*>(p));
}

/**
 * The tails of a frame and its successor meet here: t[j] = p[j]·wt[−j]
 * (Backwards, a mirrored window) or p[j]·wt[j] is the product the previous
 * frame's second half p leaves, rounded to double as a stored tail would be,
 * and out[j] = RoundSaturateD(t[j] + y[j]·w[j]) for j < n. The tail is
 * formed where it is used instead of in a pass of its own. Out: int32_t,
 * or the stored value (int8_t, int16_t) of out[j] taken straight on.
 */
template <class Out>
SQ_AVX2_VERSION void RoundSaturateSumWindowed(const double* __restrict p, const double* __restrict wt, bool Backwards,
                                              const double* __restrict y, const double* __restrict w, uint32_t n,
                                              Out* __restrict out) {
    uint32_t j = 0;
    if (Backwards) {
        for (; j + 4 <= n; j += 4) {
            Store4(out + j, RoundSaturate4(Load4(p + j) * LoadBack4(wt - j) + Load4(y + j) * Load4(w + j)));
        }
    } else {
        for (; j + 4 <= n; j += 4) {
            Store4(out + j, RoundSaturate4(Load4(p + j) * Load4(wt + j) + Load4(y + j) * Load4(w + j)));
        }
    }
    for (; j < n; ++j) {
        const double t = p[j] * (Backwards ? wt[-static_cast<ptrdiff_t>(j)] : wt[j]);
        out[j] = StoredOf<Out>(RoundSaturateD(t + y[j] * w[j]));
    }
}

/** Samples of a run that RoundSaturateSumGuarded counts together. */
constexpr uint32_t kGuardRun = 64;

/**
 * RoundSaturateSumWindowed that also counts the sums a quick transform may
 * have stored differently: v = t + y·w is decided unless a boundary between
 * two stored values (ScaleToStored, step 1/scale in full-scale units) lies
 * within err + 2^-49·(|t| + |y·w|) of it, widened by 1.5 units for the
 * rounding to an integer and of v·scale. Open[r] receives the count of run r
 * (kGuardRun sums), to be checked one by one; returns the total.
 */
template <class Out>
SQ_AVX2_VERSION uint32_t RoundSaturateSumGuarded(const double* __restrict p, const double* __restrict wt,
                                                 bool Backwards, const double* __restrict y,
                                                 const double* __restrict w, uint32_t n, Out* __restrict out,
                                                 double err, double scale, uint32_t* __restrict open) {
    constexpr double magic = 6755399441055744.0;
    auto near = [&](double tj, double yw, double v) {
        const double width = (err + 0x1p-49 * (std::fabs(tj) + std::fabs(yw)) + 1.5) * scale;
        // The distance of v·scale to the nearest half-integer (|v·scale| < 2^50).
        const double q = v * scale - 0.5;
        return std::fabs(q - ((q + magic) - magic)) <= width;
    };
    uint32_t total = 0;
    for (uint32_t r0 = 0; r0 < n; r0 += kGuardRun) {
        const uint32_t r1 = std::min(n, r0 + kGuardRun);
        M4 count4 = {0, 0, 0, 0};
        uint32_t j = r0;
        if (Backwards) {
            for (; j + 4 <= r1; j += 4) {
                const V4 tj = Load4(p + j) * LoadBack4(wt - j), yw = Load4(y + j) * Load4(w + j);
                const V4 v = tj + yw;
                Store4(out + j, RoundSaturate4(v));
                const V4 width = (err + 0x1p-49 * (Abs4(tj) + Abs4(yw)) + 1.5) * scale;
                const V4 q = v * scale - 0.5;
                count4 -= (M4)(Abs4(q - ((q + magic) - magic)) <= width);  // a true lane is −1
            }
        } else {
            for (; j + 4 <= r1; j += 4) {
                const V4 tj = Load4(p + j) * Load4(wt + j), yw = Load4(y + j) * Load4(w + j);
                const V4 v = tj + yw;
                Store4(out + j, RoundSaturate4(v));
                const V4 width = (err + 0x1p-49 * (Abs4(tj) + Abs4(yw)) + 1.5) * scale;
                const V4 q = v * scale - 0.5;
                count4 -= (M4)(Abs4(q - ((q + magic) - magic)) <= width);
            }
        }
        uint32_t count = static_cast<uint32_t>(count4[0] + count4[1] + count4[2] + count4[3]);
        for (; j < r1; ++j) {
            const double tj = p[j] * (Backwards ? wt[-static_cast<ptrdiff_t>(j)] : wt[j]);
            const double yw = y[j] * w[j], v = tj + yw;
            out[j] = StoredOf<Out>(RoundSaturateD(v));
            count += near(tj, yw, v);
        }
        open[r0 / kGuardRun] = count;
        total += count;
    }
    return total;
}

/**
 * dst[j] = raw[j]·w[j] for j < n, the window read backwards (w[−j]) when
 * Backwards; returns Σ dst[j]², summed in four lanes apart (the order only
 * moves the sum within far less than 2^-30 of itself). In: int32_t, or
 * the stored values (int8_t, int16_t), each read as ScaleFromStored of it.
 */
template <class In>
SQ_AVX2_VERSION double WindowSquares(const In* __restrict raw, const double* __restrict w, bool Backwards,
                                     uint32_t n, double* __restrict dst) {
    V4 s = {0, 0, 0, 0};
    uint32_t j = 0;
    if (Backwards) {
        for (; j + 4 <= n; j += 4) {
            const V4 p = __builtin_convertvector(FullOf4(raw + j), V4) * LoadBack4(w - j);
            std::memcpy(dst + j, &p, sizeof p);
            s += p * p;
        }
    } else {
        for (; j + 4 <= n; j += 4) {
            const V4 p = __builtin_convertvector(FullOf4(raw + j), V4) * Load4(w + j);
            std::memcpy(dst + j, &p, sizeof p);
            s += p * p;
        }
    }
    double sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; j < n; ++j) {
        const double p = static_cast<double>(FullOf(raw[j])) * (Backwards ? w[-static_cast<ptrdiff_t>(j)] : w[j]);
        dst[j] = p;
        sum += p * p;
    }
    return sum;
}

double Log2(uint32_t L) {
    double r = 0;
    while ((uint64_t(1) << static_cast<uint32_t>(r)) < L) r += 1;
    return r;
}

size_t Align64(size_t bytes) { return (bytes + 63) & ~size_t(63); }

// The loops' buffers come from MakeMapped: left uninitialised (every value is
// written before it is read), aligned for the transforms, and with their pages
// in place at once, as thousands of page faults would cost more than filling
// them. (Huge pages were tried: where memory is fragmented, each cost
// milliseconds to get.)

/**
 * One worker's memory for one frame at a time, given back when the loop ends.
 * The double road keeps the samples (8·L bytes) and, from an offset of at
 * least 8·L + 16, the bins as FFTW writes them (L + 2 doubles). The bins
 * widened to Complex for the bin step (32 bytes each) lie over both from the
 * start: widening bin k upwards only covers bins above k that are already
 * read, and narrowing downwards writes bin k at or above where Complex k
 * began. The extended road works in the same bytes.
 */
struct Block {
    uint32_t L = 0;
    TMapped<double> Mem;
    std::unique_ptr<detail::TExtendedFrame> Extended;  // made on first use

    static size_t BinsOffset(uint32_t L) { return Align64(8 * size_t(L) + 16); }
    static size_t Bytes(uint32_t L, bool extended) {
        const size_t d = BinsOffset(L) + 8 * (size_t(L) + 2);
        return extended ? std::max(d, detail::TExtendedFrame::WorkBytes(L)) : d;
    }
    double* Data() const { return Mem.get(); }
    double* Bins() const { return reinterpret_cast<double*>(reinterpret_cast<char*>(Mem.get()) + BinsOffset(L)); }
    Complex* Spectrum() const { return reinterpret_cast<Complex*>(Mem.get()); }
    detail::TExtendedFrame& Ext() {
        if (!Extended) Extended = std::make_unique<detail::TExtendedFrame>(L, Mem.get());
        return *Extended;
    }
};

/** The blocks of one loop: as many as items ever ran at once. */
class Blocks {
public:
    Blocks(uint32_t L, bool extended) : L(L), Size(Block::Bytes(L, extended)), Mapped(Block::Bytes(L, false)) {}
    std::unique_ptr<Block> Take() {
        {
            std::lock_guard<std::mutex> g(Lock);
            if (!Free.empty()) {
                auto b = std::move(Free.back());
                Free.pop_back();
                return b;
            }
        }
        auto b = std::make_unique<Block>();
        b->L = L;
        // The extended road's room beyond the double road's is seldom used.
        b->Mem = MakeMapped<double>(Size / sizeof(double) + 1, Mapped / sizeof(double) + 1);
        return b;
    }
    void Give(std::unique_ptr<Block> b) {
        std::lock_guard<std::mutex> g(Lock);
        Free.push_back(std::move(b));
    }

private:
    uint32_t L;
    size_t Size, Mapped;
    std::mutex Lock;
    std::vector<std::unique_ptr<Block>> Free;
};

/** A block taken for the length of one item. */
struct Lease {
    Blocks& From;
    std::unique_ptr<Block> B;
    explicit Lease(Blocks& from) : From(from), B(from.Take()) {}
    ~Lease() { From.Give(std::move(B)); }
};

/** Forward transform of the block's samples into its bins (scaled by 1/L),
 *  the bin step, and the inverse back into the samples. Returns the squared
 *  2-norm of the changed spectrum over all L bins (the mirrored half counted
 *  twice), or −1 when a bin is not finite. */
double DoubleRoad(Block& b, uint32_t L, uint32_t frame, uint16_t channel, const SpectralBinStep& step) {
    const uint32_t half = L / 2;
    double* bins = b.Bins();
    detail::RealForward(L, b.Data(), bins);
    Complex* spectrum = b.Spectrum();
    for (uint32_t k = 0; k <= half; ++k) {
        const double re = bins[2 * k], im = bins[2 * k + 1];
        spectrum[k] = {re, im};
    }
    step(frame, channel, std::span<Complex>(spectrum, size_t(half) + 1));
    for (uint32_t k = half + 1; k-- > 0;) {
        const double re = static_cast<double>(spectrum[k].Re), im = static_cast<double>(spectrum[k].Im);
        bins[2 * k] = re;
        bins[2 * k + 1] = im;
    }
    double norm2 = 0;
    for (uint32_t k = 0; k <= half; ++k) {
        const double re = bins[2 * k], im = bins[2 * k + 1];
        if (!std::isfinite(re) || !std::isfinite(im)) return -1;
        norm2 += (k == 0 || k == half ? 1.0 : 2.0) * (re * re + im * im);
    }
    detail::RealInverse(L, bins, b.Data());
    return norm2;
}

/** The impulse response of a fixed filter, in extended precision: the
 *  extended road applied to a unit impulse, so that any frame's exact result
 *  is Σ_n x[n]·h[(j − n) mod L]. HErr bounds ‖computed h − exact h‖₂. */
struct ImpulseResponse {
    std::vector<long double> H;
    double HErr = 0;
};

/** Frames up to this length settle single samples through the impulse
 *  response (16 bytes a point); longer ones redo the frame instead, which
 *  keeps a 768 kHz frame loop within its memory. */
constexpr uint32_t kSettleMaxL = uint32_t(1) << 18;

ImpulseResponse MakeImpulseResponse(uint32_t L, const SpectralBinStep& step, Block& b) {
    ImpulseResponse r;
    std::vector<int32_t> impulse(L, 0);
    impulse[0] = 1;
    detail::TExtendedFrame& f = b.Ext();
    f.Load(impulse.data());
    const std::span<Complex> bins = f.Forward();  // an impulse transforms exactly: every bin is 1/L
    step(0, 0, bins);
    long double norm2 = 0;
    for (size_t k = 0; k < bins.size(); ++k)
        norm2 += (k == 0 || k + 1 == bins.size() ? 1.0L : 2.0L) * (bins[k].Re * bins[k].Re + bins[k].Im * bins[k].Im);
    f.Inverse();
    r.H.resize(L);
    for (uint32_t j = 0; j < L; ++j) r.H[j] = f.Output(j);
    const double tExt = 8 * Log2(L) * kEpsExt;
    r.HErr = 2 * (tExt + 2 * kEpsExt) * std::sqrt(double(L) * static_cast<double>(norm2));
    return r;
}

/** Everything a call of the exact-frame loop shares between its frames. */
struct ExactRoad {
    uint32_t L = 0;
    uint16_t Bytes = 0;
    bool Fast = false;
    double MaxGain = 0;
    const SpectralBinStep* Step = nullptr;
    const ImpulseResponse* Response = nullptr;  // fixed filters only
};

/**
 * The stored samples of one channel's exact frame: io holds its L samples in
 * and receives the first `writable` results.
 *
 * The double road keeps a sample when it is proven to store what the
 * extended-precision road stores. Both approximate the exact value y of the
 * frame (exact transforms, the bin step's factors taken as exact); a sample
 * is decided when every value within δ = δd + δe of the double result lands
 * on one stored value, δd bounding the double road's error and δe the
 * extended road's.
 *
 *  δd: the forward transform errs by at most t·‖X‖ = t·‖x‖/√L over its bins
 *      (t = RealTransformErrorBound, X scaled by 1/L so ‖X‖ = ‖x‖/√L over
 *      all L bins); the bin step carries that on with at most MaxGain, the
 *      mirrored half adds √2 (taken as 1.5), and the unscaled inverse
 *      multiplies 2-norms by √L: 1.5·MaxGain·t·‖x‖. The inverse itself errs
 *      by t·√L·‖Y‖ and the bins' rounding to double by 2ε·√L·‖Y‖ (Y the
 *      changed spectrum over all L bins). A 2-norm over the frame bounds each
 *      of its samples.
 *  δe: the same terms for the radix-2 transform in extended precision
 *      (8·log2 L·ε_ext, the classic bound for that transform with accurate
 *      twiddles), about 2000 times smaller.
 *
 * The sums of squares, the square roots and data ± δ are themselves rounded:
 * δ is widened by a factor (1 + 2^-20) and by 2^-20, more than half a unit in
 * the last place of any |y| < 2^31 (a larger |y| saturates either way).
 *
 * A fixed filter settles a sample the double road leaves open by the circular
 * convolution of the frame with the filter's impulse response in extended
 * precision; only when that too is undecided is the frame redone.
 */
void ExactFrame(const ExactRoad& road, Block& b, int32_t* io, uint32_t writable, uint32_t frame, uint16_t channel) {
    const uint32_t L = road.L;
    const SpectralBinStep& step = *road.Step;
    if (road.Fast) {
        double* data = b.Data();
        double x2 = 0;
        for (uint32_t j = 0; j < L; ++j) {
            data[j] = io[j];
            x2 += data[j] * data[j];
        }
        const double y2 = DoubleRoad(b, L, frame, channel, step);
        if (y2 >= 0) {
            const double t = detail::RealTransformErrorBound(L), tExt = 8 * Log2(L) * kEpsExt;
            const double rootL = std::sqrt(static_cast<double>(L));
            const double xn = std::sqrt(x2), yn = std::sqrt(y2);
            const double dd = 1.5 * road.MaxGain * t * xn + (t + 2 * kEps) * rootL * yn;
            const double de = 1.5 * road.MaxGain * tExt * xn + (tExt + 2 * kEpsExt) * rootL * yn * 1.01;
            const double delta = (dd + de) * (1 + 0x1p-20) + 0x1p-20;
            // The decided samples go back into data as whole numbers: io
            // still holds the frame's input for a settling or a redo.
            uint32_t undecided[17];
            uint32_t open = 0;
            for (uint32_t j = 0; j < writable; ++j) {
                const int32_t lo = RoundSaturateD(data[j] - delta), hi = RoundSaturateD(data[j] + delta);
                if (lo != hi && ScaleToStored(lo, road.Bytes) != ScaleToStored(hi, road.Bytes)) {
                    undecided[open++] = j;
                    if (open > 16) break;  // settling one by one would cost more than a redo
                }
                data[j] = lo;
            }
            bool settled = open == 0;
            if (!settled && road.Response && open <= 16) {
                const long double* h = road.Response->H.data();
                const uint32_t mask = L - 1;
                // Recursive summation of L products errs by at most γ_L·Σ|x·h|.
                const double gammaL = L * kEpsExt / (1 - L * kEpsExt);
                settled = true;
                for (uint32_t u = 0; u < open; ++u) {
                    const uint32_t j = undecided[u];
                    long double sum = 0, abs = 0;
                    for (uint32_t n = 0; n < L; ++n) {
                        const long double p = static_cast<long double>(io[n]) * h[(j - n) & mask];
                        sum += p;
                        abs += std::fabs(p);
                    }
                    const double err = (gammaL * static_cast<double>(abs) + xn * road.Response->HErr + de) *
                                           (1 + 0x1p-20) +
                                       0x1p-20;
                    const double y = static_cast<double>(sum);  // rounding to double: inside the 2^-20
                    const int32_t lo = RoundSaturateD(y - err), hi = RoundSaturateD(y + err);
                    if (lo != hi && ScaleToStored(lo, road.Bytes) != ScaleToStored(hi, road.Bytes)) {
                        settled = false;
                        break;
                    }
                    data[j] = lo;
                }
            }
            if (settled) {
                for (uint32_t j = 0; j < writable; ++j) io[j] = static_cast<int32_t>(data[j]);
                return;
            }
        }
    }
    detail::TExtendedFrame& f = b.Ext();
    f.Load(io);
    step(frame, channel, f.Forward());
    f.Inverse();
    for (uint32_t j = 0; j < writable; ++j) io[j] = RoundSaturate(f.Output(j));
}

/** Reads Count input samples of a pair from Position: those the options'
 *  source holds from it, the others from the pair's read channel. */
void ReadInput(TAudioStream& stream, const SpectralOptions& options, size_t pair, uint16_t channel,
               uint32_t Position, uint32_t Count, int32_t* dst) {
    if (!options.Source || options.SourceCount == 0) {
        ReadSamples(stream, channel, Position, Count, dst);
        return;
    }
    const uint64_t a = Position, b = a + Count;
    const uint64_t lo = std::clamp<uint64_t>(options.SourceFrom, a, b);
    const uint64_t hi = std::clamp<uint64_t>(uint64_t(options.SourceFrom) + options.SourceCount, lo, b);
    if (lo > a) ReadSamples(stream, channel, Position, static_cast<uint32_t>(lo - a), dst);
    if (hi > lo)
        options.Source(pair, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo), dst + (lo - a));
    if (b > hi) ReadSamples(stream, channel, static_cast<uint32_t>(hi), static_cast<uint32_t>(b - hi), dst + (hi - a));
}

/** Reads L input samples of a pair from a position that may lie before 0 or
 *  past the 32-bit index space; those parts read as silence. */
void ReadFrame(TAudioStream& stream, const SpectralOptions& options, size_t pair, uint16_t channel, int64_t first,
               uint32_t L, int32_t* dst) {
    const int64_t from = std::min<int64_t>(std::max<int64_t>(first, 0), first + L);
    const int64_t to = std::max<int64_t>(std::min<int64_t>(first + L, int64_t(0x100000000ll)), from);
    // Only the parts outside the index space are zeroed: the read fills the rest.
    std::fill(dst, dst + (from - first), 0);
    std::fill(dst + (to - first), dst + L, 0);
    if (to > from)
        ReadInput(stream, options, pair, channel, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                  dst + (from - first));
}

/** Frames handled together at most: read in order, computed side by side, written in order. */
constexpr uint32_t kBatch = 4;

/**
 * What the buffers of one loop may take. A 768 kHz frame is 2^20 samples, and
 * buffers sized for speed at 44.1 kHz (four frames of every channel and a
 * block for each core) would take hundreds of MiB there: longer frames are
 * run fewer at a time, then one channel after another, then on one core.
 */
constexpr size_t kFrameBudget = size_t(24) << 20;

/** How one loop runs: frames read and computed together, items computed at
 *  once, and whether each channel pair runs through all frames alone. */
struct Plan {
    uint32_t Batch = 1;
    unsigned Workers = 1;
    bool PerPair = false;
};

/**
 * The fastest plan whose buffers stay within the budget, or the leanest.
 * ItemBytes: one item's buffers while several compute at once; LeanItemBytes:
 * the same on one core (results are then taken straight from the block);
 * PairBytes: what each pair keeps through the loop; SharedBytes: the rest.
 */
Plan ChoosePlan(size_t budget, TThreadPool* pool, size_t pairs, bool frameHook, bool pairsIndependent, size_t blockBytes,
                size_t itemBytes, size_t leanItemBytes, size_t pairBytes, size_t sharedBytes) {
    const unsigned threads = pool ? std::max(1u, pool->Size()) : 1;
    const uint32_t maxBatch = frameHook ? 1 : kBatch;
    // A frame hook keeps state from frame to frame: every frame runs once, all pairs together.
    pairsIndependent = pairsIndependent && !frameHook;
    Plan best{1, 1, pairsIndependent && pairs > 1};
    size_t bestCost = SIZE_MAX;
    auto consider = [&](uint32_t batch, unsigned workers, bool perPair) {
        const size_t group = perPair ? 1 : pairs, items = size_t(batch) * group;
        workers = static_cast<unsigned>(std::min<size_t>(workers, items));
        const size_t cost = items * (workers > 1 ? itemBytes : leanItemBytes) + workers * blockBytes +
                            group * pairBytes + sharedBytes;
        if (cost <= budget) return true;
        if (cost < bestCost) bestCost = cost, best = {batch, std::max(workers, 1u), perPair};
        return false;
    };
    for (bool perPair : {false, true}) {
        if (perPair && (!pairsIndependent || pairs == 1)) continue;
        for (unsigned workers : {threads, 1u})
            for (uint32_t batch = maxBatch; batch >= 1; batch /= 2)
                if (consider(batch, workers, perPair))
                    return {batch, std::max(1u, static_cast<unsigned>(std::min<size_t>(
                                                    workers, size_t(batch) * (perPair ? 1 : pairs)))),
                            perPair};
    }
    return best;
}

/** Whether every pair can run through all frames before the next: no pair
 *  reads what another writes. */
bool PairsIndependent(std::span<const SpectralChannel> Channels) {
    for (size_t i = 0; i < Channels.size(); ++i)
        for (size_t j = 0; j < Channels.size(); ++j)
            if (i != j && Channels[i].Read == Channels[j].Write) return false;
    return true;
}

void ForItems(TThreadPool* pool, unsigned workers, size_t count, const std::function<void(size_t)>& fn) {
    if (pool && workers > 1 && count > 1 && pool->Size() > 1) {
        pool->ParallelFor(count, fn);
        return;
    }
    for (size_t i = 0; i < count; ++i) fn(i);
}

void ExactFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start, uint32_t Count,
                 uint32_t L, const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                 const SpectralOptions& Options) {
    // The double road decides almost every sample at 8 to 24 bits; at 32 bits
    // every rounding matters, so those frames go straight to extended precision.
    ExactRoad road;
    road.L = L;
    road.Bytes = Stream.BytesPerSample;
    road.Fast = Options.MaxGain > 0 && std::isfinite(Options.MaxGain) && road.Bytes >= 1 && road.Bytes <= 3;
    road.MaxGain = Options.MaxGain;
    road.Step = &BinStep;
    const bool settle = road.Fast && Options.FixedGains && L <= kSettleMaxL;
    const uint32_t frames = FrameCount(Count, L);
    const uint64_t end = uint64_t(Start) + Count;
    const size_t pairs = Channels.size();

    const size_t blockBytes = Block::Bytes(L, true);
    const size_t twiddles = (detail::PackedExtended(L) ? 10 : 16) * size_t(L);
    const Plan plan = ChoosePlan(Options.MemoryBudget ? Options.MemoryBudget : kFrameBudget, Options.Pool, pairs, bool(OnFrame), PairsIndependent(Channels), blockBytes,
                                 4 * size_t(L), 4 * size_t(L), 0, twiddles + (settle ? 16 * size_t(L) : 0));
    Blocks blocks(L, true);
    ImpulseResponse response;
    if (settle) {
        Lease lease(blocks);
        response = MakeImpulseResponse(L, BinStep, *lease.B);
        road.Response = &response;
    }
    const size_t group = plan.PerPair ? 1 : pairs;
    std::vector<int32_t> io(size_t(plan.Batch) * group * L);

    TProgressScope progress(Stream.Context().Progress, uint64_t(frames) * (pairs / group));
    for (size_t g0 = 0; g0 < pairs; g0 += group) {
        const std::span<const SpectralChannel> part = Channels.subspan(g0, group);
        const uint64_t shown = uint64_t(g0 / group) * frames;
        for (uint32_t k0 = 0; k0 < frames; k0 += plan.Batch) {
            const uint32_t nb = std::min(plan.Batch, frames - k0);
            for (uint32_t b = 0; b < nb; ++b) {
                const uint32_t k = k0 + b;
                progress.Step(shown + k);
                if (OnFrame) OnFrame(k, frames);
                const int64_t first = int64_t(Start) + int64_t(k) * L;
                for (size_t c = 0; c < group; ++c)
                    ReadFrame(Stream, Options, g0 + c, part[c].Read, first, L, io.data() + (size_t(b) * group + c) * L);
            }
            const size_t items = size_t(nb) * group;
            auto writableOf = [&](size_t item) {
                const uint64_t first = uint64_t(Start) + uint64_t(k0 + item / group) * L;
                return first >= end ? 0u : static_cast<uint32_t>(std::min<uint64_t>(L, end - first));
            };
            ForItems(Options.Pool, plan.Workers, items, [&](size_t item) {
                Lease lease(blocks);
                ExactFrame(road, *lease.B, io.data() + item * L, writableOf(item),
                           k0 + static_cast<uint32_t>(item / group), part[item % group].Write);
            });
            for (size_t item = 0; item < items; ++item) {
                const uint32_t writable = writableOf(item);
                const uint64_t first = uint64_t(Start) + uint64_t(k0 + item / group) * L;
                if (writable > 0) {
                    WriteSamples(Stream, part[item % group].Write, static_cast<uint32_t>(first), writable,
                                 io.data() + item * L);
                    Stream.Context().Follow.Done(Stream, part[item % group].Write, static_cast<uint32_t>(first),
                                                 static_cast<uint32_t>(first + writable));
                }
            }
        }
    }
}

/**
 * Linear prediction coefficients a[1 … p] by Burg's method (x[n] is
 * predicted as −Σ a[i]·x[n − i]); a stable predictor, so extending a signal
 * with it never grows without bound.
 *
 * Each order's reflection coefficient μ = −2·Σ f·b / Σ (f² + b²) is formed
 * from both sums over the present errors, which keeps |μ| ≤ 1 (Cauchy–Schwarz)
 * whatever the rounding. Carrying the denominator from order to order instead
 * (d ← (1 − μ²)·d − f₀² − b₀²) cancels catastrophically once the errors are
 * far below the signal, as for a clean tone at 24 or 32 bits: the carried d
 * came out far too small, |μ| above 1, and the prediction grew by hundreds of
 * orders of magnitude over a frame, which the transforms' rounding then
 * spread over every sample of the frames at the audio's edges. An order whose
 * μ would not be below 1 in magnitude (errors that vanished) ends the
 * recursion: the orders before it already predict the signal.
 */
std::vector<double> BurgPredictor(const std::vector<double>& x, size_t p) {
    const size_t n = x.size();
    std::vector<double> a(p + 1, 0.0), f(x), b(x);
    a[0] = 1;
    for (size_t k = 0; k < p && k + 1 < n; ++k) {
        double num = 0, den = 0;
        for (size_t i = 0; i + k + 1 < n; ++i) {
            num += f[i + k + 1] * b[i];
            den += f[i + k + 1] * f[i + k + 1] + b[i] * b[i];
        }
        if (!(den > 0)) break;
        const double mu = -2 * num / den;
        if (!(std::fabs(mu) < 1)) break;
        for (size_t i = 0; i <= (k + 1) / 2; ++i) {
            const double t1 = a[i] + mu * a[k + 1 - i], t2 = a[k + 1 - i] + mu * a[i];
            a[i] = t1;
            a[k + 1 - i] = t2;
        }
        for (size_t i = 0; i + k + 1 < n; ++i) {
            const double t1 = f[i + k + 1] + mu * b[i], t2 = b[i] + mu * f[i + k + 1];
            f[i + k + 1] = t1;
            b[i] = t2;
        }
    }
    return a;
}

/**
 * The m = 0 … Count − 1 samples that would follow x, predicted from its last
 * samples (0 from m = Count on), made on demand: the edge frames of a loop
 * need them, and keeping a frame's length of them per channel would cost
 * 16 MiB a channel at 768 kHz. Emit runs the same recurrence from its start
 * each time, so every call gives the same values.
 */
struct Prediction {
    uint32_t Count = 0;
    bool Flat = true;
    double Level = 0;               // Flat: every sample
    std::vector<double> A, Seed;    // a[0 … p]; the last p samples, oldest first

    void Make(const std::vector<double>& x, uint32_t count) {
        Count = count;
        if (x.size() < 8) {
            Flat = true;
            Level = x.empty() ? 0.0 : x.back();
            return;
        }
        Flat = false;
        const size_t p = std::min<size_t>(32, x.size() / 4);
        A = BurgPredictor(x, p);
        Seed.assign(x.end() - static_cast<std::ptrdiff_t>(p), x.end());
    }
    /** fn(m, y) for m0 ≤ m < m1. */
    template <class Fn>
    void Emit(uint32_t m0, uint32_t m1, Fn&& fn) const {
        const uint32_t made = std::min(m1, Count);
        if (Flat) {
            for (uint32_t m = m0; m < made; ++m) fn(m, Level);
        } else if (made > m0) {
            const size_t p = Seed.size();
            // Each value is kept twice, at head and head + p, so that the i-th
            // newest is ring[head + p − i] without a remainder per tap.
            std::vector<double> ring(2 * p);
            std::copy(Seed.begin(), Seed.end(), ring.begin());
            std::copy(Seed.begin(), Seed.end(), ring.begin() + static_cast<std::ptrdiff_t>(p));
            size_t head = 0;
            for (uint32_t m = 0; m < made; ++m) {
                const double* newest = ring.data() + head + p;  // newest[−i]: the i-th newest
                double y = 0;
                for (size_t i = 1; i <= p; ++i) y -= A[i] * newest[-static_cast<std::ptrdiff_t>(i)];
                ring[head] = y;
                ring[head + p] = y;
                head = head + 1 == p ? 0 : head + 1;
                if (m >= m0) fn(m, y);
            }
        }
        for (uint32_t m = std::max(m0, made); m < m1; ++m) fn(m, 0.0);
    }
};

/**
 * One channel's samples for smooth frames. Before the channel's start and past
 * its end the audio is continued by linear prediction from its first and last
 * few thousand samples: silence there would make the start or end of the audio
 * a step, which the effect would turn into a click, and a prediction carries a
 * tone on with its level, slope and curvature.
 */
struct SmoothSource {
    uint32_t Length = 0;
    Prediction Before;  // m stands for position −m − 1
    Prediction After;   // m stands for position Length + m
    const SpectralOptions* Options = nullptr;
    size_t Pair = 0;

    void Load(TAudioStream& stream, const SpectralOptions& options, size_t pair, uint16_t channel, uint32_t L) {
        Options = &options;
        Pair = pair;
        Length = stream.ChannelLength(channel);
        // A source's samples belong to the channel even before they are written.
        if (options.Source && options.SourceCount > 0)
            Length = std::max(Length, options.SourceFrom + options.SourceCount);
        const uint32_t train = std::min<uint32_t>(Length, 8192);
        std::vector<int32_t> raw(train);
        std::vector<double> x(train);
        if (train > 0) ReadInput(stream, options, pair, channel, 0, train, raw.data());
        for (uint32_t i = 0; i < train; ++i) x[i] = raw[train - 1 - i];  // reversed: predict backwards
        Before.Make(x, L);
        if (train > 0) ReadInput(stream, options, pair, channel, Length - train, train, raw.data());
        for (uint32_t i = 0; i < train; ++i) x[i] = raw[i];
        After.Make(x, L);
    }
    /** The stored samples of first … first + L − 1 that lie inside the channel, at their place in raw. */
    void Read(TAudioStream& stream, uint16_t channel, int64_t first, uint32_t L, int32_t* raw) const {
        const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + L, Length);
        if (to > from)
            ReadInput(stream, *Options, Pair, channel, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                      raw + (from - first));
    }
    /** The same as the channel file stores them (BytesPerSample each), where
     *  no Source replaces them. */
    void ReadStored(TAudioStream& stream, uint16_t channel, int64_t first, uint32_t L, uint8_t* raw) const {
        const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + L, Length);
        if (to > from)
            stream.ReadRawOnce(channel, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                               raw + size_t(from - first) * stream.BytesPerSample);
    }
    /** Those L samples (In: see WindowSquares), the outside predicted, each
     *  times its window value, into dst; returns the sum of their squares. */
    template <class In>
    double Windowed(int64_t first, uint32_t L, const In* raw, const double* window, bool mirrored,
                    double* dst) const {
        const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + L, Length);
        const uint32_t H = L / 2;
        auto w = [&](int64_t j) { return mirrored && j >= H ? window[L - 1 - j] : window[j]; };
        const int64_t in0 = std::clamp<int64_t>(from - first, 0, L), in1 = std::clamp<int64_t>(to - first, in0, L);
        double squares = 0;
        if (mirrored) {
            const int64_t mid = std::clamp<int64_t>(H, in0, in1);
            squares += WindowSquares(raw + in0, window + in0, false, static_cast<uint32_t>(mid - in0), dst + in0);
            if (in1 > mid)
                squares += WindowSquares(raw + mid, window + (L - 1 - mid), true, static_cast<uint32_t>(in1 - mid),
                                         dst + mid);
        } else {
            squares += WindowSquares(raw + in0, window + in0, false, static_cast<uint32_t>(in1 - in0), dst + in0);
        }
        if (in0 > 0) {  // positions first … −1: Before's m = −p − 1 runs 0 … −first − 1
            const uint32_t n = static_cast<uint32_t>(in0);
            Before.Emit(0, n, [&](uint32_t m, double y) {
                const int64_t j = -int64_t(m) - 1 - first;
                dst[j] = y * w(j);
                squares += dst[j] * dst[j];
            });
        }
        if (in1 < L) {  // positions from max(first, Length) on
            const int64_t p0 = first + in1;
            const uint32_t m0 = static_cast<uint32_t>(p0 - Length), m1 = static_cast<uint32_t>(first + L - Length);
            After.Emit(m0, m1, [&](uint32_t m, double y) {
                const int64_t j = int64_t(Length) + m - first;
                dst[j] = y * w(j);
                squares += dst[j] * dst[j];
            });
        }
        return squares;
    }
};

/** The sine window of smooth frames; its second half is kept only where it
 *  is not the first half mirrored bit for bit. */
struct SineWindow {
    std::vector<double> W;
    bool Mirrored = true;

    explicit SineWindow(uint32_t L) {
        auto at = [L](uint32_t j) {
            return std::sin(std::numbers::pi * (static_cast<double>(j) + 0.5) / static_cast<double>(L));
        };
        const uint32_t H = L / 2;
        W.resize(H);
        for (uint32_t j = 0; j < H; ++j) {
            W[j] = at(j);
            if (Mirrored && at(L - 1 - j) != W[j]) Mirrored = false;
        }
        if (!Mirrored) {
            W.resize(L);
            for (uint32_t j = H; j < L; ++j) W[j] = at(j);
        }
    }
    /** The window over a frame's second half as the tail kernels read it
     *  (RoundSaturateSumWindowed): w[H + j] is Tail(L)[−j] when Backwards(),
     *  else Tail(L)[j]. */
    const double* Tail(uint32_t L) const { return W.data() + (Mirrored ? L / 2 - 1 : L / 2); }
    bool Backwards() const { return Mirrored; }
    /** w[H + j]. */
    double TailAt(uint32_t L, uint32_t j) const { return Mirrored ? W[L / 2 - 1 - j] : W[L / 2 + j]; }
    /** y[j] ·= w[j] over the frame. */
    void Apply(double* y, uint32_t L) const {
        const uint32_t H = L / 2;
        for (uint32_t j = 0; j < H; ++j) y[j] *= W[j];
        if (Mirrored)
            for (uint32_t j = H; j < L; ++j) y[j] *= W[L - 1 - j];
        else
            for (uint32_t j = H; j < L; ++j) y[j] *= W[j];
    }
};

/** A fixed filter's factors as runs of one value. */
struct GainRun {
    uint32_t From = 0;
    double Gain = 0;
};

void SmoothFramesLoop(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                      uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                      const SpectralOptions& Options) {
    const bool fixedGains = Options.FixedGains;
    TThreadPool* pool = Options.Pool;
    if (Count == 0) return;
    const uint32_t H = L / 2;
    // Frame k covers Start − H + k·H … + L − 1; the last one starts at or
    // before the range's last sample.
    const uint32_t frames = (Count - 1) / H + 2;
    const size_t pairs = Channels.size();
    const uint64_t end = uint64_t(Start) + Count;

    // Items computed side by side keep their results (8·L) and their input
    // (4·L); one at a time, the result is taken straight from the block.
    // Without a frame hook, the reading and writing of frames overlaps the
    // computing of others: two batches of input and results are kept. The
    // window takes at most L values.
    const size_t itemBytes = (OnFrame ? 1 : 2) * 12 * size_t(L);
    const Plan plan = ChoosePlan(Options.MemoryBudget ? Options.MemoryBudget : kFrameBudget, pool, pairs, bool(OnFrame), PairsIndependent(Channels), Block::Bytes(L, false),
                                 itemBytes, 4 * size_t(L), 8 * size_t(H), 8 * size_t(L));
    Blocks blocks(L, false);
    const size_t group = plan.PerPair ? 1 : pairs;
    const bool lean = plan.Workers == 1;
    const bool pipelined = !lean && !OnFrame;
    const uint16_t bytes = Stream.BytesPerSample;
    // The pipelined loop keeps 8- and 16-bit samples as stored on their way
    // in and out (see FullOf4): its ring of input holds the stored values,
    // unpacked only where the window is applied, and it rounds the sums
    // straight to stored values, which go to the stream as they are. Samples
    // from a Source come on the full scale and keep it.
    const bool narrow = pipelined && bytes >= 1 && bytes <= 2;
    const int inKind = narrow && !(Options.Source && Options.SourceCount > 0) ? bytes : 4;
    const int outKind = narrow ? bytes : 4;
    // A fixed filter's factors, taken once from the bin step, are applied in
    // double precision without a round trip through the step's bins.
    std::vector<GainRun> gains;
    bool scaledGains = false;
    double largestGain = 0;
    bool mayQuick = false, quickPlans = false;
    auto takeGains = [&] {
        Lease lease(blocks);
        const std::span<Complex> unit(lease.B->Spectrum(), size_t(H) + 1);
        std::fill(unit.begin(), unit.end(), Complex{1, 0});
        BinStep(0, Channels[0].Write, unit);
        for (uint32_t u = 0; u <= H; ++u) {
            const double g = static_cast<double>(unit[u].Re);
            if (gains.empty() || !(g == gains.back().Gain && std::signbit(g) == std::signbit(gains.back().Gain)))
                gains.push_back({u, g});
        }
        // (b / L)·g and b·(g / L) are the same double when g / L is exact and
        // normal (L is a power of two): the forward transform's scaling then
        // rides on the factors instead of a pass of its own.
        const double inv = 1.0 / L;
        scaledGains = true;
        for (const GainRun& r : gains) {
            const double gs = r.Gain * inv;
            if (!(gs == 0 ? r.Gain == 0 : std::isnormal(gs) && gs * L == r.Gain)) scaledGains = false;
        }
        if (scaledGains)
            for (GainRun& r : gains) r.Gain *= inv;
        for (const GainRun& r : gains) largestGain = std::max(largestGain, std::fabs(r.Gain) * (scaledGains ? L : 1.0));
    };
    // Nothing before the first frame waits on one core: the factors and then
    // the quick plans (the longest part) start first, beside the window and
    // the sources, which are read before anything is written so that the
    // predictions use the original audio, each channel's on a core of its own.
    std::vector<SmoothSource> sources(pairs);
    std::optional<SineWindow> windowMade;
    // The pipelined loop's ring of frames in flight (see there), made beside them too.
    // Per pair: S results (8·L each), S + 2 half frames of input (2·L each)
    // and D finished half frames (2·L each). Finished frames wait to be
    // written in those few buffers; a write takes every one that waits, so
    // that each pair's run is one write and one report to a follower, which
    // then does not wake for every frame. Four slots at most keep both
    // cores busy: a deeper ring only spreads the results over more memory
    // than the caches hold, and each result's first write then waits for it.
    size_t S = std::min<size_t>(2 * size_t(plan.Batch), 3);
    uint32_t D = 4;
    {
        const size_t budget = Options.MemoryBudget ? Options.MemoryBudget : kFrameBudget;
        auto cost = [&](size_t slots, uint32_t d) {
            return group * size_t(L) * (8 * slots + 2 * (slots + 2) + 2 * d) + plan.Workers * Block::Bytes(L, false) +
                   8 * size_t(L);
        };
        // One slot more when the budget has room (with two, a frame is only
        // read once the one before the last has been finished); fewer
        // finished buffers when it has too little.
        if (cost(S + 1, D) <= budget)
            ++S;
        else if (cost(S, D) > budget)
            D = 2;
    }
    TMapped<int32_t> ins, dones;
    TMapped<double> outs;
    ForItems(pool, plan.Workers, pairs + 2, [&](size_t i) {
        if (i == 0) {
            if (!fixedGains) return;
            takeGains();
            mayQuick = pipelined && bytes >= 1 && bytes <= 2 && largestGain <= 4 && std::isfinite(largestGain) &&
                       detail::QuickTransformsAllowed.load();
            if (mayQuick) quickPlans = detail::HasQuickPlans(L);
        } else if (i == 1) {
            windowMade.emplace(L);
            if (pipelined) {
                ins = MakeMapped<int32_t>((S + 2) * group * H);
                outs = MakeMapped<double>(S * group * L);
                dones = MakeMapped<int32_t>(group * D * H);
            }
        } else {
            sources[i - 2].Load(Stream, Options, i - 2, Channels[i - 2].Read, L);
        }
    });
    const SineWindow& window = *windowMade;

    // One item at a time on one core: its samples wait in the block's bins,
    // which the transform only fills once they have been read.
    const bool inBlock = lean && plan.Batch * group == 1;
    std::optional<Lease> held;
    if (lean) held.emplace(blocks);
    std::vector<int32_t> raw(inBlock || pipelined ? 0 : size_t(plan.Batch) * group * L);
    auto rawAt = [&](size_t item) {
        return inBlock ? reinterpret_cast<int32_t*>(held->B->Bins()) : raw.data() + item * L;
    };
    std::vector<int64_t> firsts(size_t(plan.Batch));
    std::vector<double> result(lean || pipelined ? 0 : size_t(plan.Batch) * group * L);
    // The second half of each pair's previous frame (the pipelined loop keeps it in its ring).
    std::vector<double> tail(pipelined ? 0 : group * H);

    // A fixed filter of 8- or 16-bit audio may run the quick transforms: a
    // frame's result then differs from the usual plans' by at most D (below),
    // far less than the step between two stored values, so nearly every
    // stored sample is decided either way. A sample a difference could still
    // change has its two frames computed again with the usual plans.
    const bool quick = mayQuick && quickPlans;
    // D = quickPerNorm·‖x‖ bounds |quick − usual| at every sample of a
    // frame's result y (before the synthesis window), x the windowed input:
    // each road is within G·‖x‖·(3t + 1.5ε) of the exact value in the 2-norm
    // (G the largest factor: the forward transform errs by t·‖X‖ over all L
    // bins, taken 1.5 times for the mirrored half, the factors carry that on
    // with at most G and round by ε, the inverse errs by t·√L·‖Y‖, and
    // √L·‖X‖ = ‖x‖), t taken twice over for codelets that form some twiddles
    // as products of others, and the two roads' bounds added.
    const double quickPerNorm = 2 * largestGain * (6 * detail::RealTransformErrorBound(L) + 2 * kEps) * (1 + 0x1p-20) *
                                detail::QuickGuardWidening.load();
    const double storedScale = bytes >= 1 && bytes <= 3 ? double(int64_t(1) << (8 * bytes - 1)) / 2147483647.0 : 1.0;
    std::vector<double> tailErr(group, 0.0);  // D of the frame whose second half is in tail

    // Frame k of pair c from its samples in raw to its result in y, windowed
    // unless the caller folds the synthesis window into its own pass.
    auto computeInto = [&](Block& b, uint32_t k, size_t c, int64_t first, const void* in, double* data,
                           bool synthesis = true, double* quickErr = nullptr) {
        // A fixed filter's windowed samples go where the result will be:
        // the inverse then writes lines the forward transform has just read,
        // and a frame touches two arrays of L doubles, not three. The bins
        // stay in the worker's block. A plan computes the same wherever its
        // arrays lie.
        double* const x = gains.empty() ? b.Data() : data;
        const SmoothSource& source = sources[c];
        const double* const w = window.W.data();
        const double squares =
            AsSamples(inKind, in, [&](auto* raw) { return source.Windowed(first, L, raw, w, window.Mirrored, x); });
        if (!gains.empty()) {
            double* bins = b.Bins();
            if (quickErr) {
                // The sum of squares errs by far less than 2^-30 of itself.
                *quickErr = quickPerNorm * std::sqrt(squares * (1 + 0x1p-30));
                if (scaledGains)
                    detail::QuickForwardUnscaled(L, x, bins);
                else
                    detail::QuickForward(L, x, bins);
            } else if (scaledGains) {
                detail::RealForwardUnscaled(L, x, bins);
            } else {
                detail::RealForward(L, x, bins);
            }
            for (size_t r = 0; r < gains.size(); ++r) {
                const uint32_t to = r + 1 < gains.size() ? gains[r + 1].From : H + 1;
                const double g = gains[r].Gain;
                double* run = bins + 2 * size_t(gains[r].From);
                const size_t n = 2 * size_t(to - gains[r].From);
                // A finite bin times +0 is ±0, and a zero's sign never reaches
                // a stored sample (it only decides the sign of an exact zero).
                if (g == 0)
                    std::fill(run, run + n, 0.0);
                else
                    for (size_t u = 0; u < n; ++u) run[u] *= g;
            }
            if (quickErr)
                detail::QuickInverse(L, bins, data);
            else
                detail::RealInverse(L, bins, data);
        } else {
            const double norm2 = DoubleRoad(b, L, k, Channels[c].Write, BinStep);
            if (data != b.Data()) std::copy_n(b.Data(), L, data);
            if (norm2 < 0) {
                std::fill(data, data + L, 0.0);  // a step that made a bin infinite: the frame adds nothing
                return;
            }
        }
        if (synthesis) window.Apply(data, L);
    };
    auto compute = [&](Block& b, uint32_t k, size_t c, size_t item) {
        computeInto(b, k, c, firsts[item / group], rawAt(item), b.Data());
    };
    // Adds y's first half to the pair's tail, stores it, keeps y's second half.
    auto finish = [&](const double* y, uint32_t k, size_t c, size_t item) {
        int32_t* done = rawAt(item);
        double* t = tail.data() + (c % group) * H;
        // Positions first … first + H − 1 now have both their frames.
        const int64_t first = int64_t(Start) - H + int64_t(k) * H;
        for (uint32_t j = 0; j < H; ++j) done[j] = RoundSaturateD(t[j] + y[j]);
        std::copy(y + H, y + L, t);
        const int64_t from = std::max<int64_t>(first, Start);
        const int64_t to = std::min<int64_t>(first + H, int64_t(end));
        if (to > from) {
            WriteSamples(Stream, Channels[c].Write, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from),
                         done + (from - first));
            Stream.Context().Follow.Done(Stream, Channels[c].Write, static_cast<uint32_t>(from),
                                         static_cast<uint32_t>(to));
        }
    };

    TProgressScope progress(Stream.Context().Progress, uint64_t(frames) * (pairs / group));
    if (pipelined) {
        // A ring of frames in flight, worked by every thread of the pool
        // without a barrier: each thread takes the most urgent task there is
        // (read the next frame into a free slot, write the oldest finished
        // samples in order, finish the oldest computed frame, compute the
        // oldest frame read), so no core waits for another's last frame. The
        // stream is used by one thread at a time (reads and writes hold it),
        // and never where a frame yet to be read lies: frame k reads from
        // Start − H + k·H on, and the frames before it write only below that.
        //
        // A frame is computed in the block of the thread that computes it,
        // and that thread finishes it there at once when the frame before it
        // (of the same pair) is finished: only its second half then goes to
        // slot k mod S, where frame k + 1 takes it as its tail. A frame that
        // comes too early is parked whole in its slot (first half, then
        // second) and finished from there by whichever thread comes first.
        // The pairs are finished apart, each in order; the second half stays
        // until frame k + 1 is finished, which may compute frame k again.
        // The input lies as a ring of R = S + 1 half frames per pair, half h
        // (Start − H + h·H on) at place h mod R, so that frame k's samples are
        // places k mod R and the next in a row: place R repeats place 0 for
        // the frame that ends there. Half h stays until frame h + 1 is
        // finished. 8- and 16-bit halves are kept as the channel stores them,
        // read straight from the file a channel is still served from where it
        // is (TAudioStream::ReadRawOnce). Finishing (adding a frame's first
        // half to the tail before it and rounding to stored values) runs in
        // order within each pair, one frame of a pair at a time, and apart
        // from the writing:
        // into held output where a follower takes the pass's output
        // (TFollow::Room; the write then only records it), else into one of a
        // few buffers of stored samples that the write hands to the stream.
        const size_t R = S + 1;
        auto slotOf = [&](uint32_t k, size_t c) { return size_t(k % S) * group + c; };
        const size_t inSize = inKind, outSize = outKind;
        auto halfAt = [&](size_t place, size_t c) {
            return reinterpret_cast<uint8_t*>(ins.get()) + (c * (R + 1) + place) * H * inSize;
        };
        auto inOf = [&](uint32_t k, size_t c) { return halfAt(k % R, c); };
        auto outOf = [&](uint32_t k, size_t c) { return outs.get() + slotOf(k, c) * L; };
        auto doneOf = [&](uint32_t k, size_t c) {
            return reinterpret_cast<uint8_t*>(dones.get()) + (c * D + k % D) * H * outSize;
        };
        // With quick transforms: each result's bound and, per pair, the sums
        // to check by run (a frame and the one before it are redone in
        // blocks of their own).
        std::vector<double> errs(quick ? S * group : 0);
        const size_t openRuns = H / kGuardRun + 1;
        std::vector<uint32_t> open(quick ? group * openRuns : 0);
        std::vector<uint16_t> writeChannels(pairs);
        TFollow& follow = Stream.Context().Follow;
        // Per pair and finished buffer: where the frame was rounded into
        // held output instead (null: into the buffer), and its ticket.
        std::vector<uint8_t*> rooms(group * D, nullptr);
        std::vector<uint64_t> tickets(group * D, 0);
        for (size_t c = 0; c < pairs; ++c) writeChannels[c] = Channels[c].Write;
        for (size_t g0 = 0; g0 < pairs; g0 += group) {
            std::fill(tailErr.begin(), tailErr.end(), 0.0);
            const uint64_t shown = uint64_t(g0 / group) * frames;
            // Frame k of pair c, or k − 1, again with the usual plans, into b's samples.
            auto redo = [&](Block& b, uint32_t k, size_t c, const void* in, int64_t first) {
                computeInto(b, k, c, first, in, b.Data(), false);
            };
            // Rounds t + y·w into done (t from p, the previous frame's second
            // half) where every stored sample inside the range is decided
            // within err of what the usual plans give; false when one is not.
            auto guarded = [&](size_t cg, const double* p, const double* y, double err, void* done,
                               int64_t first, int64_t from, int64_t to) {
                uint32_t* const runs = open.data() + cg * openRuns;
                const double* wt = window.Tail(L);
                const bool back = window.Backwards();
                const double* w = window.W.data();
                bool decided = true;
                const uint32_t opened = AsSamples(outKind, done, [&](auto* out) {
                    return RoundSaturateSumGuarded(p, wt, back, y, w, H, out, err, storedScale, runs);
                });
                if (opened > 0) {
                    for (int64_t j = from - first; j < to - first && decided; ++j) {
                        if (runs[j / kGuardRun] == 0) {
                            j = (j / kGuardRun + 1) * kGuardRun - 1;
                            continue;
                        }
                        const double tj = p[j] * window.TailAt(L, static_cast<uint32_t>(j));
                        const double yw = y[j] * window.W[j];
                        const double v = tj + yw;
                        const double d = err + 0x1p-49 * (std::fabs(tj) + std::fabs(yw)) + 0x1p-30;
                        decided = ScaleToStored(RoundSaturateD(v - d), bytes) ==
                                  ScaleToStored(RoundSaturateD(v + d), bytes);
                    }
                }
                return decided;
            };
            // Frame k's samples: its second half from the stream (frame 0
            // reads its first half too; the others have it from the frame
            // before, which nothing has written since: frames before k write
            // only below k's start).
            auto read = [&](uint32_t k) {
                progress.Step(shown + k);
                const int64_t first = int64_t(Start) - H + int64_t(k) * H;
                const size_t place = (size_t(k) + 1) % R;
                for (size_t c = 0; c < group; ++c) {
                    auto half = [&](int64_t at, uint8_t* dst) {
                        if (inKind < 4)
                            sources[g0 + c].ReadStored(Stream, Channels[g0 + c].Read, at, H, dst);
                        else
                            sources[g0 + c].Read(Stream, Channels[g0 + c].Read, at, H, reinterpret_cast<int32_t*>(dst));
                    };
                    if (k == 0) half(first, halfAt(0, c));
                    half(first + H, halfAt(place, c));
                    if (place == 0) std::memcpy(halfAt(R, c), halfAt(0, c), H * inSize);
                }
            };
            // Frame k of pair c into b's samples: the block stays with this
            // thread, so the transforms work in memory its cache still holds.
            auto compute = [&](Block& b, uint32_t k, size_t c) {
                computeInto(b, k, g0 + c, int64_t(Start) - H + int64_t(k) * H, inOf(k, c), b.Data(), false,
                            quick ? &errs[slotOf(k, c)] : nullptr);
            };
            // t + y·w rounded into done, t from p (as RoundSaturateSumWindowed).
            auto sum = [&](const double* p, const double* y, void* done) {
                const double *wt = window.Tail(L), *w = window.W.data();
                const bool back = window.Backwards();
                AsSamples(outKind, done, [&](auto* out) { RoundSaturateSumWindowed(p, wt, back, y, w, H, out); });
            };
            // Adds frame k's first half to frame k − 1's second and rounds it
            // into its finished buffer. y: frame k's result, in the block that
            // computed it (its second half then goes to the slot) or parked
            // in the slot.
            auto finish = [&](uint32_t k, size_t cg, const double* y) {
                const size_t c = g0 + cg;
                void* done = doneOf(k, cg);
                double* const mine = outOf(k, cg);
                const bool fresh = y != mine;
                const uint8_t* in = inOf(k, cg);
                const int64_t first = int64_t(Start) - H + int64_t(k) * H;
                const int64_t from = std::max<int64_t>(first, Start);
                const int64_t to = std::min<int64_t>(first + H, int64_t(end));
                // A frame whose samples all belong to the range is rounded
                // straight into held output where a follower takes it, and
                // its place recorded for the write.
                uint8_t*& room = rooms[cg * D + k % D];
                room = nullptr;
                if (outKind < 4 && k > 0 && from == first && to == first + H && follow.Takes(Stream))
                    room = follow.Room(Stream, Channels[c].Write, static_cast<uint32_t>(first), H,
                                       tickets[cg * D + k % D]);
                if (room) done = room;
                if (k == 0) {
                    // Its first half lies before the range: only its second
                    // half and bound go on to the next frame.
                    if (quick) tailErr[cg] = errs[slotOf(k, cg)];
                    if (fresh) std::copy_n(y + H, H, mine + H);
                    return;
                }
                const double* p = outOf(k - 1, cg) + H;
                if (!quick) {
                    sum(p, y, done);
                    if (fresh) std::copy_n(y + H, H, mine + H);
                    return;
                }
                const double ek = errs[slotOf(k, cg)], prior = tailErr[cg];
                tailErr[cg] = ek;
                if (!guarded(cg, p, y, (prior + ek) * (1 + 0x1p-20), done, first, from, to)) {
                    detail::QuickRedoCount.fetch_add(1, std::memory_order_relaxed);
                    // Frame k with the usual plans first: only the tail's own
                    // bound is left, which often decides every sample, and
                    // nothing when the tail is a usual result already.
                    Lease usual(blocks);
                    redo(*usual.B, k, c, in, first);
                    y = usual.B->Data();
                    if (prior > 0 && !guarded(cg, p, y, prior * (1 + 0x1p-20), done, first, from, to)) {
                        // Then frame k − 1 too, for the usual tail.
                        Lease usualPrior(blocks);
                        redo(*usualPrior.B, k - 1, c, inOf(k - 1, cg), first - H);
                        p = usualPrior.B->Data() + H;
                        sum(p, y, done);
                    } else if (prior == 0) {
                        sum(p, y, done);
                    }
                    // The next frame's tail is the usual one too.
                    std::copy_n(y + H, H, mine + H);
                    tailErr[cg] = 0;
                    return;
                }
                if (fresh) std::copy_n(y + H, H, mine + H);
            };
            // Frames k … k + n − 1 of every pair, in one run each (their
            // buffers lie in a row).
            auto write = [&](uint32_t k, uint32_t n) {
                const int64_t first = int64_t(Start) - H + int64_t(k) * H;
                const int64_t from = std::max<int64_t>(first, Start);
                const int64_t to = std::min<int64_t>(first + int64_t(n) * H, int64_t(end));
                if (to <= from) return;
                for (size_t cg = 0; cg < group; ++cg) {
                    const uint16_t channel = Channels[g0 + cg].Write;
                    // The frames waiting in the finished buffers go in runs
                    // (those buffers lie in a row); those made in held
                    // output are recorded there.
                    int64_t runFrom = from, runTo = from;
                    auto flush = [&] {
                        if (runTo <= runFrom) return;
                        const uint32_t j = static_cast<uint32_t>((runFrom - first) / H) + k;
                        const int64_t jFirst = first + int64_t(j - k) * H;
                        const uint8_t* done = doneOf(j, cg) + size_t(runFrom - jFirst) * outSize;
                        const auto at = static_cast<uint32_t>(runFrom), count = static_cast<uint32_t>(runTo - runFrom);
                        if (outKind < 4)
                            Stream.WriteRaw(channel, at, count, done);
                        else
                            WriteSamples(Stream, channel, at, count, reinterpret_cast<const int32_t*>(done));
                    };
                    for (uint32_t j = k; j < k + n; ++j) {
                        const int64_t jFirst = first + int64_t(j - k) * H;
                        const int64_t a = std::max(jFirst, from), b = std::min(jFirst + H, to);
                        if (b <= a) continue;
                        if (const uint8_t* room = rooms[cg * D + j % D]) {
                            flush();
                            follow.Placed(Stream, channel, static_cast<uint32_t>(a), static_cast<uint32_t>(b - a),
                                          tickets[cg * D + j % D], room);
                            runFrom = runTo = b;
                        } else {
                            runTo = b;
                        }
                    }
                    flush();
                }
                // Every pair's run at once: a follower that reads the
                // channels one after another then wakes once for all.
                follow.Done(Stream, std::span<const uint16_t>(writeChannels.data() + g0, group),
                                             static_cast<uint32_t>(from), static_cast<uint32_t>(to));
            };

            // What the threads share, under lock: frames read and written,
            // items (frame k, pair c at k·group + c) handed out to compute,
            // each pair's frames finished and whether one of them is being
            // finished, which computed items are parked in their slots, and
            // whether the stream is in use.
            std::mutex lock;
            std::condition_variable changed;
            uint32_t read0 = 0, written = 0;  // frames
            size_t computeNext = 0;
            std::vector<uint32_t> finishedOf(group, 0);
            std::vector<char> finishing(group, 0), computed(S * group, 0);
            bool streamBusy = false, failed = false;
            std::exception_ptr error;
            enum class Task { Read, Write, Finish, Compute };
            // Frames finished in every pair.
            auto finishedAll = [&] { return *std::min_element(finishedOf.begin(), finishedOf.end()); };
            // The next read while the ring has a free slot (a slot is free
            // once the frame after its last one is finished).
            auto readable = [&] { return read0 < frames && (read0 < S || finishedAll() >= read0 + 2 - S); };
            // Whether frame k of pair cg may be finished now: the pair's
            // frames before it are, and its finished buffer has been written.
            auto finishable = [&](uint32_t k, size_t cg) {
                return !finishing[cg] && finishedOf[cg] == k && k < written + D;
            };
            auto work = [&](size_t) {
                // Each thread computes in a block of its own, which its cache
                // still holds from the frame before.
                std::optional<Lease> own;
                std::unique_lock<std::mutex> g(lock);
                // A task this thread ended may give the others one: they are
                // woken once it has taken its next task and let go of the
                // lock, so that none wakes only to wait for the lock.
                bool wake = false;
                for (;;) {
                    if (failed || written == frames) {
                        if (wake) changed.notify_all();
                        return;
                    }
                    // A cancel stops every thread at its next task, not only
                    // the one that reads the next frame.
                    if (Stream.Context().Progress.CancelRequested()) {
                        if (!error) error = std::make_exception_ptr(TCancelled());
                        failed = true;
                        changed.notify_all();
                        return;
                    }
                    Task task;
                    size_t item = 0;
                    // The stream first, as it serves one thread at a time;
                    // a read first while few frames wait to be computed. A
                    // write waits for a second finished frame unless it is the last.
                    const uint32_t finished = finishedAll();
                    const uint32_t run = std::min(finished - written, D - written % D);
                    const bool starving = computeNext + group >= size_t(read0) * group;
                    const bool canWrite = !streamBusy && run > 0 && (run >= 2 || finished == frames ||
                                                                    written % D + 1 == D);
                    const bool canRead = !streamBusy && readable();
                    // The parked frame that is next in its pair, the oldest first.
                    size_t parked = group;
                    for (size_t c = 0; c < group; ++c) {
                        const uint32_t k = finishedOf[c];
                        if (size_t(k) * group + c < computeNext && computed[slotOf(k, c)] && finishable(k, c) &&
                            (parked == group || k < finishedOf[parked]))
                            parked = c;
                    }
                    if (canRead && (starving || !canWrite)) {
                        task = Task::Read;
                    } else if (canWrite) {
                        task = Task::Write;
                        item = run;
                    } else if (parked < group) {
                        task = Task::Finish;
                        item = size_t(finishedOf[parked]) * group + parked;
                        computed[slotOf(finishedOf[parked], parked)] = 0;
                    } else if (computeNext < size_t(read0) * group) {
                        task = Task::Compute;
                        item = computeNext++;
                    } else {
                        if (wake) changed.notify_all(), wake = false;
                        changed.wait(g);
                        continue;
                    }
                    if (task == Task::Read || task == Task::Write) streamBusy = true;
                    if (task == Task::Finish) finishing[item % group] = 1;
                    g.unlock();
                    if (wake) changed.notify_all(), wake = false;
                    // A computed frame is finished at once when it may be, else parked.
                    bool finishedNow = false;
                    try {
                        const uint32_t k = static_cast<uint32_t>(item / group);
                        const size_t cg = item % group;
                        switch (task) {
                            case Task::Read: read(read0); break;  // read0 changes only here, under the stream
                            case Task::Write: write(written, static_cast<uint32_t>(item)); break;  // likewise
                            case Task::Finish: finish(k, cg, outOf(k, cg)); break;
                            case Task::Compute: {
                                if (!own) own.emplace(blocks);
                                Block& b = *own->B;
                                compute(b, k, cg);
                                g.lock();
                                finishedNow = finishable(k, cg);
                                if (finishedNow) finishing[cg] = 1;
                                g.unlock();
                                if (finishedNow) {
                                    finish(k, cg, b.Data());
                                } else {
                                    std::copy_n(b.Data(), L, outOf(k, cg));
                                    detail::ParkedFrameCount.fetch_add(1, std::memory_order_relaxed);
                                }
                                break;
                            }
                        }
                    } catch (...) {
                        g.lock();
                        if (!error) error = std::current_exception();
                        failed = true;
                        changed.notify_all();
                        return;
                    }
                    g.lock();
                    switch (task) {
                        case Task::Read: ++read0, streamBusy = false; break;
                        case Task::Write: written += static_cast<uint32_t>(item), streamBusy = false; break;
                        case Task::Finish: ++finishedOf[item % group], finishing[item % group] = 0; break;
                        case Task::Compute:
                            if (finishedNow)
                                ++finishedOf[item % group], finishing[item % group] = 0;
                            else
                                computed[item % (S * group)] = 1;
                            break;
                    }
                    wake = true;
                }
            };
            pool->ParallelFor(plan.Workers, work);
            if (error) std::rethrow_exception(error);
        }
        return;
    }
    for (size_t g0 = 0; g0 < pairs; g0 += group) {
        std::fill(tail.begin(), tail.end(), 0.0);
        const uint64_t shown = uint64_t(g0 / group) * frames;
        for (uint32_t k0 = 0; k0 < frames; k0 += plan.Batch) {
            const uint32_t nb = std::min(plan.Batch, frames - k0);
            for (uint32_t b = 0; b < nb; ++b) {
                const uint32_t k = k0 + b;
                progress.Step(shown + k);
                if (OnFrame) OnFrame(k, frames);
                firsts[b] = int64_t(Start) - H + int64_t(k) * H;
                for (size_t c = 0; c < group; ++c)
                    sources[g0 + c].Read(Stream, Channels[g0 + c].Read, firsts[b], L,
                                         rawAt(size_t(b) * group + c));
            }
            const size_t items = size_t(nb) * group;
            if (lean) {
                for (size_t item = 0; item < items; ++item) {
                    const uint32_t k = k0 + static_cast<uint32_t>(item / group);
                    compute(*held->B, k, g0 + item % group, item);
                    finish(held->B->Data(), k, g0 + item % group, item);
                }
                continue;
            }
            ForItems(pool, plan.Workers, items, [&](size_t item) {
                Lease lease(blocks);
                compute(*lease.B, k0 + static_cast<uint32_t>(item / group), g0 + item % group, item);
                std::copy_n(lease.B->Data(), L, result.data() + item * L);
            });
            for (size_t item = 0; item < items; ++item)
                finish(result.data() + item * L, k0 + static_cast<uint32_t>(item / group), g0 + item % group, item);
        }
    }
}

}  // namespace

void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep, const SpectralOptions& Options) {
    if (Channels.empty() || L < 2) return;
    // Frames longer than a stretch of held output (high sample rates) write
    // more at once than it takes, so a save behind them gains nothing from
    // it, and its memory is better left to the frames.
    if (L > TFollow::kHeldSamples) Stream.Context().Follow.KeepInFiles(Stream);
    if (Options.Smooth)
        SmoothFramesLoop(Stream, Channels, Start, Count, L, OnFrame, BinStep, Options);
    else
        ExactFrames(Stream, Channels, Start, Count, L, OnFrame, BinStep, Options);
}

void ProcessSpectralFrames(TAudioStream& Stream, std::span<const SpectralChannel> Channels, uint32_t Start,
                           uint32_t Count, uint32_t L, const SpectralFrameStart& OnFrame,
                           const SpectralBinStep& BinStep, double MaxGain) {
    SpectralOptions o;
    o.MaxGain = MaxGain;
    ProcessSpectralFrames(Stream, Channels, Start, Count, L, OnFrame, BinStep, o);
}

void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep, double MaxGain) {
    auto channels = SpectralChannelsOf(Stream, Channel);
    ProcessSpectralFrames(Stream, channels, Start, Count, L, OnFrame, BinStep, MaxGain);
}

void ProcessSpectralFrames(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t L,
                           const SpectralFrameStart& OnFrame, const SpectralBinStep& BinStep,
                           const SpectralOptions& Options) {
    auto channels = SpectralChannelsOf(Stream, Channel);
    ProcessSpectralFrames(Stream, channels, Start, Count, L, OnFrame, BinStep, Options);
}

}  // namespace sq
