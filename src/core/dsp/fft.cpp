#include "dsp/fft.h"

#include <fftw3.h>

#include <cmath>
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

/** cos and −sin of σ·2π·h/N for h < N/2, for both directions. */
struct Twiddles {
    std::vector<long double> Cos, SinForward, SinInverse;
    std::vector<uint32_t> Reverse;  // BitReverse(k, B) for k < N
    // Double twiddles laid out stage by stage (p × G read contiguously).
    std::vector<double> StageCos, StageSinForward, StageSinInverse;
};

std::shared_ptr<const Twiddles> TwiddlesFor(uint32_t n, uint32_t bits) {
    static std::mutex lock;
    static std::map<uint32_t, std::shared_ptr<const Twiddles>> tables;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = tables.find(n);
        if (it != tables.end()) return it->second;
    }
    auto t = std::make_shared<Twiddles>();
    const long double twoPi = 2.0L * std::numbers::pi_v<long double>;
    t->Cos.resize(n / 2);
    t->SinForward.resize(n / 2);
    t->SinInverse.resize(n / 2);
    for (uint32_t h = 0; h < n / 2; ++h) {
        const long double af = (+1.0L * twoPi) * static_cast<long double>(h) / static_cast<long double>(n);
        const long double ai = (-1.0L * twoPi) * static_cast<long double>(h) / static_cast<long double>(n);
        t->Cos[h] = std::cos(af);
        t->SinForward[h] = -std::sin(af);
        t->SinInverse[h] = -std::sin(ai);
    }
    t->Reverse.resize(n);
    for (uint32_t k = 0; k < n; ++k) t->Reverse[k] = BitReverse(k, bits);
    for (uint32_t s = 1; s <= bits; ++s) {
        const uint32_t groups = 1u << (s - 1), halfSpan = n / groups / 2;
        for (uint32_t p = 0; p < halfSpan; ++p) {
            t->StageCos.push_back(static_cast<double>(t->Cos[size_t(p) * groups]));
            t->StageSinForward.push_back(static_cast<double>(t->SinForward[size_t(p) * groups]));
            t->StageSinInverse.push_back(static_cast<double>(t->SinInverse[size_t(p) * groups]));
        }
    }
    std::lock_guard<std::mutex> g(lock);
    return tables.emplace(n, std::move(t)).first->second;
}

uint32_t PowerOfTwoAtLeast(uint64_t len) {
    uint64_t n = 1;
    while (n < len) n <<= 1;
    return static_cast<uint32_t>(n);
}

}  // namespace

void FFT(std::span<long double> Data, std::span<Complex> Spectrum, bool Forward) {
    const uint32_t n = Forward ? PowerOfTwoAtLeast(Data.size())
                               : PowerOfTwoAtLeast(Spectrum.empty() ? 1 : 2 * (uint64_t(Spectrum.size()) - 1));
    uint32_t bits = 0;
    while ((1u << bits) < n) ++bits;

    auto tw = TwiddlesFor(n, bits);
    const long double* C = tw->Cos.data();
    const long double* S = Forward ? tw->SinForward.data() : tw->SinInverse.data();

    // The work array lives with the thread: one allocation per size, not per call.
    thread_local std::vector<Complex> work;
    work.resize(n);
    Complex* X = work.data();

    if (Forward) {
        for (uint32_t i = 0; i < n; ++i) X[i] = {i < Data.size() ? Data[i] : 0.0L, 0.0L};
    } else {
        const uint32_t half = n / 2;
        for (uint32_t k = 0; k <= half && k < n; ++k) X[k] = k < Spectrum.size() ? Spectrum[k] : Complex{};
        for (uint32_t k = half + 1; k < n; ++k) X[k] = {X[n - k].Re, -X[n - k].Im};
    }

    for (uint32_t s = 1; s <= bits; ++s) {
        const uint32_t groups = 1u << (s - 1);
        const uint32_t span = n / groups;
        const uint32_t halfSpan = span / 2;
        for (uint32_t q = 0; q < groups; ++q) {
            Complex* a = X + size_t(q) * span;
            Complex* b = a + halfSpan;
            for (uint32_t p = 0; p < halfSpan; ++p) {
                const long double c = C[size_t(p) * groups], sn = S[size_t(p) * groups];
                const long double ar = a[p].Re, ai = a[p].Im, br = b[p].Re, bi = b[p].Im;
                const long double dr = ar - br, di = ai - bi;
                a[p].Re = ar + br;
                a[p].Im = ai + bi;
                b[p].Re = c * dr - sn * di;
                b[p].Im = sn * dr + c * di;
            }
        }
    }

    const uint32_t* rev = tw->Reverse.data();
    if (Forward) {
        const long double nn = static_cast<long double>(n);
        const size_t bins = std::min<size_t>(Spectrum.size(), size_t(n / 2) + 1);
        for (size_t k = 0; k < bins; ++k) {
            const Complex& x = X[rev[k % n]];
            Spectrum[k] = {x.Re / nn, x.Im / nn};
        }
    } else {
        const size_t m = std::min<size_t>(Data.size(), n);
        for (size_t i = 0; i < m; ++i) Data[i] = X[rev[i]].Re;
    }
}

namespace detail {

void FFTDouble(std::span<double> Data, std::span<double> Spectrum, bool Forward) {
    const uint32_t n = static_cast<uint32_t>(Data.size());  // a power of two
    const uint32_t half = n / 2;
    uint32_t bits = 0;
    while ((1u << bits) < n) ++bits;
    auto tw = TwiddlesFor(n, bits);

    thread_local std::vector<double> work;
    work.resize(2 * size_t(n));
    double* __restrict re = work.data();
    double* __restrict im = work.data() + n;
    const double* specRe = Spectrum.data();
    const double* specIm = Spectrum.data() + half + 1;
    if (Forward) {
        for (uint32_t i = 0; i < n; ++i) re[i] = Data[i], im[i] = 0;
    } else {
        for (uint32_t k = 0; k <= half; ++k) re[k] = specRe[k], im[k] = specIm[k];
        for (uint32_t k = half + 1; k < n; ++k) re[k] = re[n - k], im[k] = -im[n - k];
    }
    const double* stageCos = tw->StageCos.data();
    const double* stageSin = Forward ? tw->StageSinForward.data() : tw->StageSinInverse.data();
    for (uint32_t s = 1; s <= bits; ++s) {
        const uint32_t groups = 1u << (s - 1);
        const uint32_t span = n / groups;
        const uint32_t halfSpan = span / 2;
        const double* __restrict C = stageCos;
        const double* __restrict S = stageSin;
        for (uint32_t q = 0; q < groups; ++q) {
            double* __restrict ar = re + size_t(q) * span;
            double* __restrict ai = im + size_t(q) * span;
            double* __restrict br = ar + halfSpan;
            double* __restrict bi = ai + halfSpan;
            for (uint32_t p = 0; p < halfSpan; ++p) {
                const double dr = ar[p] - br[p], di = ai[p] - bi[p];
                ar[p] = ar[p] + br[p];
                ai[p] = ai[p] + bi[p];
                br[p] = C[p] * dr - S[p] * di;
                bi[p] = S[p] * dr + C[p] * di;
            }
        }
        stageCos += halfSpan;
        stageSin += halfSpan;
    }
    const uint32_t* rev = tw->Reverse.data();
    if (Forward) {
        const double inv = 1.0 / n;  // a power of two: exact
        double* outRe = Spectrum.data();
        double* outIm = Spectrum.data() + half + 1;
        for (uint32_t k = 0; k <= half && k < n; ++k) outRe[k] = re[rev[k]] * inv, outIm[k] = im[rev[k]] * inv;
    } else {
        for (uint32_t i = 0; i < n; ++i) Data[i] = re[rev[i]];
    }
}

void RealBufferFree::operator()(double* p) const { fftw_free(p); }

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
    std::map<uint32_t, RealPlans> Plans;  // never erased while the program runs: references stay valid
    ~TPlanCache() {
        for (auto& [n, p] : Plans) {
            if (p.Forward) fftw_destroy_plan(p.Forward);
            if (p.Inverse) fftw_destroy_plan(p.Inverse);
        }
        fftw_cleanup();
    }
};

/** The plans for size n, made on first use. Every buffer comes from
 *  fftw_alloc_real, so the alignment the plans were made with always holds. */
const RealPlans& PlansFor(uint32_t n) {
    static std::mutex lock;
    static TPlanCache cache;
    auto& plans = cache.Plans;
    std::lock_guard<std::mutex> g(lock);
    auto it = plans.find(n);
    if (it != plans.end()) return it->second;
    RealBuffer data = MakeRealBuffer(n), bins = MakeRealBuffer(size_t(n) + 2);
    auto* freq = reinterpret_cast<fftw_complex*>(bins.get());
    RealPlans p;
    p.Forward = fftw_plan_dft_r2c_1d(static_cast<int>(n), data.get(), freq, FFTW_ESTIMATE);
    p.Inverse = fftw_plan_dft_c2r_1d(static_cast<int>(n), freq, data.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (!p.Forward || !p.Inverse) {
        if (p.Forward) fftw_destroy_plan(p.Forward);
        if (p.Inverse) fftw_destroy_plan(p.Inverse);
        throw std::bad_alloc();
    }
    return plans.emplace(n, p).first->second;
}

}  // namespace

void RealForward(uint32_t N, const double* Data, double* Bins) {
    const RealPlans& p = PlansFor(N);
    // r2c leaves its input alone (FFTW_PRESERVE_INPUT is the default there).
    fftw_execute_dft_r2c(p.Forward, const_cast<double*>(Data), reinterpret_cast<fftw_complex*>(Bins));
    const double inv = 1.0 / N;  // a power of two: exact
    for (size_t i = 0; i < size_t(N) + 2; ++i) Bins[i] *= inv;
}

void RealInverse(uint32_t N, double* Bins, double* Data) {
    fftw_execute_dft_c2r(PlansFor(N).Inverse, reinterpret_cast<fftw_complex*>(Bins), Data);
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
