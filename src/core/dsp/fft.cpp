#include "dsp/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace sq {

uint32_t BitReverse(uint32_t Index, uint32_t Bits) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < Bits; ++b) {
        r = (r << 1) | (Index & 1u);
        Index >>= 1;
    }
    return r;
}

namespace {

/** From this size on a transform keeps its values in the 10 bytes of an x87
 *  long double: 768 kHz frames (2^20 points) would otherwise need 32 MiB of
 *  work and 24 MiB of twiddles. Below it the plain layout is a little faster. */
constexpr uint32_t kPackFrom = uint32_t(1) << 18;
constexpr bool kX87 = std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10;

/** A long double in the bytes that hold its value (sign, exponent, 64-bit
 *  significand); copying those 10 bytes keeps the value bit for bit. */
struct Ext10 {
    unsigned char B[10];
};
inline long double Get(const Ext10& e) {
    long double v = 0;
    std::memcpy(&v, e.B, 10);
    return v;
}
inline void Set(Ext10& e, long double v) {
    std::memcpy(e.B, &v, 10);
}

struct Packed {
    Ext10 Re, Im;
};
inline long double LdRe(const Complex& c) {
    return c.Re;
}
inline long double LdIm(const Complex& c) {
    return c.Im;
}
inline void Put(Complex& c, long double re, long double im) {
    c.Re = re, c.Im = im;
}
inline long double LdRe(const Packed& c) {
    return Get(c.Re);
}
inline long double LdIm(const Packed& c) {
    return Get(c.Im);
}
inline void Put(Packed& c, long double re, long double im) {
    Set(c.Re, re), Set(c.Im, im);
}
inline long double Ld(const long double* t, size_t i) {
    return t[i];
}
inline long double Ld(const Ext10* t, size_t i) {
    return Get(t[i]);
}

/**
 * cos and −sin of σ·2π·h/N for h < N/2. The inverse's sines are the forward
 * ones negated wherever sinl is odd at these arguments (checked bit for bit
 * while the table is built; it is with glibc), so one table serves both.
 */
struct Twiddles {
    bool IsPacked = false;
    bool Odd = true;
    std::vector<long double> Cos, SinForward, SinInverse;
    std::vector<Ext10> PCos, PSinForward, PSinInverse;
};

bool SameBits(long double a, long double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

std::shared_ptr<const Twiddles> MakeTwiddles(uint32_t n) {
    auto t = std::make_shared<Twiddles>();
    t->IsPacked = kX87 && n >= kPackFrom;
    const long double twoPi = 2.0L * std::numbers::pi_v<long double>;
    const uint32_t half = n / 2;
    if (t->IsPacked) {
        t->PCos.resize(half);
        t->PSinForward.resize(half);
    } else {
        t->Cos.resize(half);
        t->SinForward.resize(half);
    }
    for (uint32_t h = 0; h < half; ++h) {
        const long double af = (+1.0L * twoPi) * static_cast<long double>(h) / static_cast<long double>(n);
        const long double ai = (-1.0L * twoPi) * static_cast<long double>(h) / static_cast<long double>(n);
        const long double c = std::cos(af), sf = -std::sin(af), si = -std::sin(ai);
        if (t->Odd && !SameBits(si, -sf)) {
            t->Odd = false;  // keep a table of its own, filled up to here
            if (t->IsPacked) {
                t->PSinInverse.resize(half);
                for (uint32_t g = 0; g < h; ++g) Set(t->PSinInverse[g], -Get(t->PSinForward[g]));
            } else {
                t->SinInverse.resize(half);
                for (uint32_t g = 0; g < h; ++g) t->SinInverse[g] = -t->SinForward[g];
            }
        }
        if (t->IsPacked) {
            Set(t->PCos[h], c);
            Set(t->PSinForward[h], sf);
            if (!t->Odd) Set(t->PSinInverse[h], si);
        } else {
            t->Cos[h] = c;
            t->SinForward[h] = sf;
            if (!t->Odd) t->SinInverse[h] = si;
        }
    }
    return t;
}

/** The tables for n: small ones are kept for the process, large ones only
 *  while a transform of that size is running. */
std::shared_ptr<const Twiddles> TwiddlesFor(uint32_t n) {
    static std::mutex lock;
    static std::map<uint32_t, std::shared_ptr<const Twiddles>> kept;
    static std::map<uint32_t, std::weak_ptr<const Twiddles>> lent;
    {
        std::lock_guard<std::mutex> g(lock);
        if (auto it = kept.find(n); it != kept.end()) return it->second;
        if (auto it = lent.find(n); it != lent.end())
            if (auto t = it->second.lock()) return t;
    }
    auto t = MakeTwiddles(n);
    std::lock_guard<std::mutex> g(lock);
    if (n < kPackFrom) return kept.emplace(n, std::move(t)).first->second;
    if (auto it = lent.find(n); it != lent.end())
        if (auto other = it->second.lock()) return other;
    lent[n] = t;
    return t;
}

constexpr std::array<uint8_t, 256> kReverse8 = [] {
    std::array<uint8_t, 256> r{};
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t b = 0; b < 8; ++b)
            if (i & (1u << b)) r[i] |= static_cast<uint8_t>(0x80u >> b);
    return r;
}();

inline uint32_t Reverse(uint32_t i, uint32_t bits) {
    if (bits == 0) return 0;
    const uint32_t r = uint32_t(kReverse8[i & 255]) << 24 | uint32_t(kReverse8[(i >> 8) & 255]) << 16 |
                       uint32_t(kReverse8[(i >> 16) & 255]) << 8 | kReverse8[i >> 24];
    return r >> (32 - bits);
}

/** The radix-2 stages, decimation in frequency; the inverse negates the
 *  forward sines when they serve both directions. */
template <bool Negate, class Cell, class Tw>
void RunStages(Cell* X, uint32_t n, uint32_t bits, const Tw* C, const Tw* S) {
    for (uint32_t s = 1; s <= bits; ++s) {
        const uint32_t groups = 1u << (s - 1);
        const uint32_t span = n / groups;
        const uint32_t halfSpan = span / 2;
        for (uint32_t q = 0; q < groups; ++q) {
            Cell* a = X + size_t(q) * span;
            Cell* b = a + halfSpan;
            for (uint32_t p = 0; p < halfSpan; ++p) {
                const long double c = Ld(C, size_t(p) * groups);
                const long double sn = Negate ? -Ld(S, size_t(p) * groups) : Ld(S, size_t(p) * groups);
                const long double ar = LdRe(a[p]), ai = LdIm(a[p]), br = LdRe(b[p]), bi = LdIm(b[p]);
                const long double dr = ar - br, di = ai - bi;
                Put(a[p], ar + br, ai + bi);
                Put(b[p], c * dr - sn * di, sn * dr + c * di);
            }
        }
    }
}

template <class Cell, class Tw>
void Stages(Cell* X, uint32_t n, uint32_t bits, const Tw* C, const Tw* SF, const Tw* SI, bool forward, bool odd) {
    if (forward)
        RunStages<false>(X, n, bits, C, SF);
    else if (odd)
        RunStages<true>(X, n, bits, C, SF);
    else
        RunStages<false>(X, n, bits, C, SI);
}

template <class Cell>
void PermuteBitReversed(Cell* X, uint32_t n, uint32_t bits) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = Reverse(i, bits);
        if (i < j) std::swap(X[i], X[j]);
    }
}

uint32_t PowerOfTwoAtLeast(uint64_t len) {
    uint64_t n = 1;
    while (n < len) n <<= 1;
    return static_cast<uint32_t>(n);
}

}  // namespace

namespace detail {

bool PackedExtended(uint32_t N) {
    return kX87 && N >= kPackFrom;
}

struct TExtendedFrame::TImpl {
    uint32_t N = 1, Bits = 0, Half = 0;
    bool IsPacked = false;
    std::shared_ptr<const Twiddles> Tw;
    void* Work = nullptr;

    Complex* Plain() const { return static_cast<Complex*>(Work); }
    Packed* Pack() const { return static_cast<Packed*>(Work); }
    void Run(bool forward) {
        const Twiddles& t = *Tw;
        if (IsPacked)
            Stages(Pack(), N, Bits, t.PCos.data(), t.PSinForward.data(), t.PSinInverse.data(), forward, t.Odd);
        else
            Stages(Plain(), N, Bits, t.Cos.data(), t.SinForward.data(), t.SinInverse.data(), forward, t.Odd);
    }
};

size_t TExtendedFrame::WorkBytes(uint32_t N) {
    // Packed: N cells of 20 bytes, and room for the N/2 + 1 full bins handed out.
    return PackedExtended(N) ? std::max(sizeof(Packed) * N, sizeof(Complex) * (size_t(N) / 2 + 1)) + 64
                             : sizeof(Complex) * std::max<size_t>(N, 1);
}

TExtendedFrame::TExtendedFrame(uint32_t N, void* Work) : Impl(std::make_unique<TImpl>()) {
    Impl->N = std::max<uint32_t>(N, 1);
    while ((1u << Impl->Bits) < Impl->N) ++Impl->Bits;
    Impl->Half = Impl->N / 2;
    Impl->IsPacked = PackedExtended(Impl->N);
    Impl->Tw = TwiddlesFor(Impl->N);
    Impl->Work = Work;
}

TExtendedFrame::~TExtendedFrame() = default;

void TExtendedFrame::Load(const int32_t* In) {
    const uint32_t n = Impl->N;
    if (Impl->IsPacked) {
        Packed* X = Impl->Pack();
        for (uint32_t i = 0; i < n; ++i) Put(X[i], static_cast<long double>(In[i]), 0.0L);
    } else {
        Complex* X = Impl->Plain();
        for (uint32_t i = 0; i < n; ++i) X[i] = {static_cast<long double>(In[i]), 0.0L};
    }
}

void TExtendedFrame::Load(std::span<const long double> In) {
    const uint32_t n = Impl->N;
    if (Impl->IsPacked) {
        Packed* X = Impl->Pack();
        for (uint32_t i = 0; i < n; ++i) Put(X[i], i < In.size() ? In[i] : 0.0L, 0.0L);
    } else {
        Complex* X = Impl->Plain();
        for (uint32_t i = 0; i < n; ++i) X[i] = {i < In.size() ? In[i] : 0.0L, 0.0L};
    }
}

std::span<Complex> TExtendedFrame::Forward() {
    const uint32_t n = Impl->N, half = Impl->Half;
    const long double nn = static_cast<long double>(n);
    Impl->Run(true);
    Complex* bins = Impl->Plain();
    if (Impl->IsPacked) {
        Packed* X = Impl->Pack();
        PermuteBitReversed(X, n, Impl->Bits);
        // Widened from the top down: bin k (32 bytes from 32·k) only covers
        // cells at or above k (20 bytes each), which have been read already.
        for (uint32_t k = half + 1; k-- > 0;) {
            const long double re = LdRe(X[k]), im = LdIm(X[k]);
            bins[k] = {re / nn, im / nn};
        }
    } else {
        PermuteBitReversed(bins, n, Impl->Bits);
        for (uint32_t k = 0; k <= half; ++k) bins[k] = {bins[k].Re / nn, bins[k].Im / nn};
    }
    return {bins, size_t(half) + 1};
}

std::span<Complex> TExtendedFrame::Bins() {
    return {Impl->Plain(), size_t(Impl->Half) + 1};
}

void TExtendedFrame::Inverse() {
    const uint32_t n = Impl->N, half = Impl->Half;
    if (Impl->IsPacked) {
        const Complex* bins = Impl->Plain();
        Packed* X = Impl->Pack();
        // Narrowed from the bottom up: cell k ends before bin k + 1 begins.
        for (uint32_t k = 0; k <= half; ++k) {
            const long double re = bins[k].Re, im = bins[k].Im;
            Put(X[k], re, im);
        }
        for (uint32_t k = half + 1; k < n; ++k) Put(X[k], LdRe(X[n - k]), -LdIm(X[n - k]));
    } else {
        Complex* X = Impl->Plain();
        for (uint32_t k = half + 1; k < n; ++k) X[k] = {X[n - k].Re, -X[n - k].Im};
    }
    Impl->Run(false);
}

long double TExtendedFrame::Output(uint32_t I) const {
    const uint32_t j = Reverse(I, Impl->Bits);
    return Impl->IsPacked ? LdRe(Impl->Pack()[j]) : Impl->Plain()[j].Re;
}

}  // namespace detail

void FFT(std::span<long double> Data, std::span<Complex> Spectrum, bool Forward) {
    const uint32_t n = Forward ? PowerOfTwoAtLeast(Data.size())
                               : PowerOfTwoAtLeast(Spectrum.empty() ? 1 : 2 * (uint64_t(Spectrum.size()) - 1));
    // Small transforms keep their work with the thread (one allocation per
    // size, not per call); large ones give it back when done.
    const size_t cells = (detail::TExtendedFrame::WorkBytes(n) + sizeof(Complex) - 1) / sizeof(Complex);
    thread_local std::vector<Complex> kept;
    std::vector<Complex> lent;
    std::vector<Complex>& work = n < kPackFrom ? kept : lent;
    if (work.size() < cells) work.resize(cells);
    detail::TExtendedFrame f(n, work.data());
    const uint32_t half = n / 2;
    if (Forward) {
        f.Load(Data);
        const std::span<Complex> bins = f.Forward();
        const size_t m = std::min<size_t>(Spectrum.size(), size_t(half) + 1);
        std::copy_n(bins.begin(), m, Spectrum.begin());
    } else {
        const std::span<Complex> bins = f.Bins();
        for (uint32_t k = 0; k <= half; ++k) bins[k] = k < Spectrum.size() ? Spectrum[k] : Complex{};
        f.Inverse();
        const size_t m = std::min<size_t>(Data.size(), n);
        for (size_t i = 0; i < m; ++i) Data[i] = f.Output(static_cast<uint32_t>(i));
    }
}

namespace detail {

void RealBufferFree::operator()(double* p) const {
    fftw_free(p);
}

RealBuffer MakeRealBuffer(size_t n) {
    auto* p = fftw_alloc_real(std::max<size_t>(n, 1));
    if (!p) throw std::bad_alloc();
    return RealBuffer(p);
}

namespace {

struct RealPlans {
    fftw_plan Forward = nullptr, Inverse = nullptr;
};

/** The plans of every size made so far, destroyed with the program (the
 *  plans hold FFTW's own memory, which nothing else would give back). */
struct TPlanCache {
    std::mutex Lock;                      // FFTW's planner is not reentrant
    std::map<uint32_t, RealPlans> Plans;  // never erased while the program runs: references stay valid
    std::map<uint32_t, RealPlans> Quick;  // null plans: none for that size
    ~TPlanCache() {
        for (auto* m : {&Plans, &Quick})
            for (auto& [n, p] : *m) {
                if (p.Forward) fftw_destroy_plan(p.Forward);
                if (p.Inverse) fftw_destroy_plan(p.Inverse);
            }
        fftw_cleanup();
    }
};

TPlanCache& Cache() {
    static TPlanCache cache;
    return cache;
}

/** Plans for n made with the given flags on buffers from fftw_alloc_real, or
 *  null ones when the planner has none (only with FFTW_WISDOM_ONLY). */
RealPlans MakePlans(uint32_t n, unsigned flags) {
    RealBuffer data = MakeRealBuffer(n), bins = MakeRealBuffer(size_t(n) + 2);
    auto* freq = reinterpret_cast<fftw_complex*>(bins.get());
    RealPlans p;
    p.Forward = fftw_plan_dft_r2c_1d(static_cast<int>(n), data.get(), freq, flags);
    p.Inverse = fftw_plan_dft_c2r_1d(static_cast<int>(n), freq, data.get(), flags | FFTW_DESTROY_INPUT);
    if (!p.Forward || !p.Inverse) {
        if (p.Forward) fftw_destroy_plan(p.Forward);
        if (p.Inverse) fftw_destroy_plan(p.Inverse);
        p = {};
    }
    return p;
}

/** The plans for size n, made on first use (cache's lock held). Every buffer
 *  comes from fftw_alloc_real, so the alignment the plans were made with
 *  always holds. */
const RealPlans& PlansLocked(TPlanCache& cache, uint32_t n) {
    auto it = cache.Plans.find(n);
    if (it != cache.Plans.end()) return it->second;
    const RealPlans p = MakePlans(n, FFTW_ESTIMATE);
    if (!p.Forward) throw std::bad_alloc();
    return cache.Plans.emplace(n, p).first->second;
}

const RealPlans& PlansFor(uint32_t n) {
    TPlanCache& cache = Cache();
    std::lock_guard<std::mutex> g(cache.Lock);
    return PlansLocked(cache, n);
}

/**
 * What a long planning run (FFTW_PATIENT, about a minute) found fastest for
 * 2^16 points, the frame length at 44.1 and 48 kHz: planning from it takes
 * no time. On a processor or FFTW build without the codelets it names, the
 * planner finds nothing and the usual plans serve.
 */
constexpr const char* kQuickWisdom65536 =
    "(fftw-3.3.10 fftw_wisdom #x458a31c8 #x92381c4c #x4f974889 #xcd46f97e\n"
    "  (fftw_codelet_n2fv_8_avx 0 #x11048 #x11048 #x0 #x374ebb7b #xd67d4554 #xfa62532e #x0cb5aca9)\n"
    "  (fftw_codelet_hc2cbdftv_2_avx 0 #x10048 #x10048 #x0 #xc4162206 #xf0641953 #x6570828d #xb3ddb782)\n"
    "  (fftw_codelet_r2cfII_16 2 #x11048 #x11048 #x0 #xf966dd89 #x8dbdebbd #x64bebb67 #xb844bbcf)\n"
    "  (fftw_codelet_n2bv_8_avx 0 #x10048 #x10048 #x0 #xca6e92eb #xb9e77637 #x1bf09d14 #xc0c67842)\n"
    "  (fftw_codelet_hc2cfdftv_16_avx 0 #x31bff #x31bff #x0 #x91b863d4 #xd07d5ef0 #xb0fbb8a2 #x3adaa993)\n"
    "  (fftw_codelet_t2fv_64_avx 0 #x11048 #x11048 #x0 #x08e308ed #xb7424d09 #x7b9e0620 #x1c7d26ee)\n"
    "  (fftw_codelet_t2fv_8_avx 0 #x11048 #x11048 #x0 #xf2f9f062 #xa1dc2c9a #xf8ba572d #xc5dc5736)\n"
    "  (fftw_codelet_t1bv_8_avx 0 #x10048 #x10048 #x0 #x8ec2e004 #xf22ba49d #x76fd95b2 #xce579532)\n"
    "  (fftw_codelet_n1fv_128_avx 0 #x31bff #x31bff #x0 #xc007ae9b #xb6171fb7 #x8a9a0bba #xb586bb0b)\n"
    "  (fftw_codelet_r2cf_16 2 #x11048 #x11048 #x0 #x7a21e107 #x03ae00a2 #xd6b1bfc3 #xad02ae45)\n"
    "  (fftw_dft_vrank_geq1_register 0 #x31bff #x31bff #x0 #xf2f9f062 #xa1dc2c9a #xf8ba572d #xc5dc5736)\n"
    "  (fftw_dft_vrank_geq1_register 0 #x11048 #x11048 #x0 #x301fbce4 #x6c0da9e6 #xc380defc #x5cd0f746)\n"
    "  (fftw_dft_vrank_geq1_register 0 #x30bff #x30bff #x0 #xc4e48903 #x7dd0b30e #x4afaa60e #x48f2dbb6)\n"
    "  (fftw_codelet_t1buv_8_avx 0 #x30bff #x30bff #x0 #x3e6309af #xf91868e6 #xf4fd4834 #x786fcf5a)\n"
    "  (fftw_codelet_r2cbIII_2 2 #x10048 #x10048 #x0 #x0770e51f #xf047d6fc #xc9f3a2b9 #x05f7d4a4)\n"
    "  (fftw_codelet_t2bv_64_avx 0 #x10048 #x10048 #x0 #x761baf53 #xfafadc5e #xaea5eaa6 #xea83044c)\n"
    "  (fftw_codelet_t3fv_32_avx 0 #x31bff #x31bff #x0 #xd0639350 #xd010ff99 #x9fe22e06 #xf7e81390)\n"
    "  (fftw_codelet_n1bv_64_avx 0 #x30bff #x30bff #x0 #xea9ff7d2 #xce87b68f #x80b3d95e #x772a4351)\n"
    "  (fftw_codelet_r2cb_2 2 #x10048 #x10048 #x0 #x430d397a #x9db96b57 #xc22167ee #x3c52fd5b)\n"
    "  (fftw_codelet_t3bv_8_avx 0 #x10048 #x10048 #x0 #x878409da #xb776d47f #x11a4e59a #xb73aa20f)\n"
    "  (fftw_codelet_hc2cfdftv_16_avx 0 #x11048 #x11048 #x0 #x91b863d4 #xd07d5ef0 #xb0fbb8a2 #x3adaa993)\n"
    "  (fftw_codelet_t1buv_8_avx 0 #x30bff #x30bff #x0 #xda262616 #x61922bd6 #x834d2890 #x9314f163)\n"
    "  (fftw_codelet_hc2cbdftv_16_avx 0 #x30bff #x30bff #x0 #xc4162206 #xf0641953 #x6570828d #xb3ddb782)\n"
    "  (fftw_codelet_r2cb_16 2 #x30bff #x30bff #x0 #xaa11ed90 #xa614ce73 #xd11abf95 #x5096cc39)\n"
    "  (fftw_dft_vrank_geq1_register 0 #x10048 #x10048 #x0 #x3bb4b4fd #xc6311fbc #xb47930cb #xb7a2584f)\n"
    "  (fftw_codelet_r2cbIII_16 2 #x30bff #x30bff #x0 #xf4fbb9fd #xcfdf8074 #xcee7cf4b #xbec211f2)\n"
    "  (fftw_dft_vrank_geq1_register 0 #x11048 #x11048 #x0 #xaa58a899 #x4ac35647 #x0ddbb20b #x4415b542)\n"
    "  (fftw_codelet_r2cfII_16 2 #x31bff #x31bff #x0 #xf966dd89 #x8dbdebbd #x64bebb67 #xb844bbcf)\n"
    "  (fftw_dft_vrank_geq1_register 0 #x10048 #x10048 #x0 #x7480d74e #xf55a8bf3 #x80dda057 #x969a6691)\n"
    "  (fftw_codelet_r2cf_16 2 #x31bff #x31bff #x0 #x7a21e107 #x03ae00a2 #xd6b1bfc3 #xad02ae45)\n"
    "  (fftw_dft_vrank_geq1_register 0 #x30bff #x30bff #x0 #x07fd7d20 #x89264e52 #x90f9dd1d #xdc6cea35)\n"
    ")\n";

const RealPlans* QuickPlansFor(uint32_t n) {
    TPlanCache& cache = Cache();
    std::lock_guard<std::mutex> g(cache.Lock);
    auto it = cache.Quick.find(n);
    if (it == cache.Quick.end()) {
        RealPlans p;
        if (n == 65536) {
            // The usual plans come first: made after the import, they would
            // take its plans and no longer compute what they always did.
            PlansLocked(cache, n);
            if (fftw_import_wisdom_from_string(kQuickWisdom65536)) p = MakePlans(n, FFTW_PATIENT | FFTW_WISDOM_ONLY);
            fftw_forget_wisdom();
        }
        it = cache.Quick.emplace(n, p).first;
    }
    return it->second.Forward ? &it->second : nullptr;
}

}  // namespace

void RealForward(uint32_t N, const double* Data, double* Bins) {
    const RealPlans& p = PlansFor(N);
    // r2c leaves its input alone (FFTW_PRESERVE_INPUT is the default there).
    fftw_execute_dft_r2c(p.Forward, const_cast<double*>(Data), reinterpret_cast<fftw_complex*>(Bins));
    const double inv = 1.0 / N;  // a power of two: exact
    for (size_t i = 0; i < size_t(N) + 2; ++i) Bins[i] *= inv;
}

void RealForwardUnscaled(uint32_t N, const double* Data, double* Bins) {
    fftw_execute_dft_r2c(PlansFor(N).Forward, const_cast<double*>(Data), reinterpret_cast<fftw_complex*>(Bins));
}

void RealInverse(uint32_t N, double* Bins, double* Data) {
    fftw_execute_dft_c2r(PlansFor(N).Inverse, reinterpret_cast<fftw_complex*>(Bins), Data);
}

bool HasQuickPlans(uint32_t N) {
    return QuickPlansFor(N) != nullptr;
}

void QuickForwardUnscaled(uint32_t N, const double* Data, double* Bins) {
    fftw_execute_dft_r2c(QuickPlansFor(N)->Forward, const_cast<double*>(Data), reinterpret_cast<fftw_complex*>(Bins));
}

void QuickForward(uint32_t N, const double* Data, double* Bins) {
    QuickForwardUnscaled(N, Data, Bins);
    const double inv = 1.0 / N;
    for (size_t i = 0; i < size_t(N) + 2; ++i) Bins[i] *= inv;
}

void QuickInverse(uint32_t N, double* Bins, double* Data) {
    fftw_execute_dft_c2r(QuickPlansFor(N)->Inverse, reinterpret_cast<fftw_complex*>(Bins), Data);
}

/*
 * Why t = 10·(log2 N + 2)·ε bounds the error (ε = 2^-53).
 *
 * For a power of two, FFTW computes the real-input transform by Cooley–Tukey:
 * log2 N levels of two-point butterflies, grouped into codelets of up to 64
 * points that are straight-line code of the same butterflies, plus one level
 * that splits a half-length complex transform into the real one (or joins it
 * back). Each level is a unitary map up to a power-of-two scale; every
 * multiplier is a twiddle factor or codelet constant rounded from a value
 * computed in extended precision, within μ ≤ 2ε of the exact one. With m
 * levels, the computed ŷ of a product of such levels satisfies
 *   ‖ŷ − y‖₂ ≤ m·η / (1 − m·η) · ‖y‖₂,   η = μ + γ₄(√2 + μ),  γ₄ = 4ε/(1 − 4ε)
 * (the standard error bound of the radix-2 FFT; a fused multiply-add only
 * removes roundings from a butterfly). η ≤ 7.7ε; counting m = log2 N + 2
 * levels (the split and the butterflies that the real codelets fold into
 * their first and last level) and rounding 7.7 up to 10 gives t, which for
 * N ≤ 2^31 keeps m·η below 10^-12, so the 1/(1 − m·η) factor is inside the
 * rounding up. The scaling by 1/N is exact.
 */
double RealTransformErrorBound(uint32_t N) {
    double logN = 0;
    while ((uint64_t(1) << static_cast<uint32_t>(logN)) < N) logN += 1;
    return 10 * (logN + 2) * 1.1102230246251565e-16;
}

}  // namespace detail

}  // namespace sq
