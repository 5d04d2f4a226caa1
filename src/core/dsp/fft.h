#pragma once

// Frequency-domain core shared by every spectral effect and analysis.
//
// Stable interface (other effects build on it):
//   Complex                      two long doubles, real part first
//   BitReverse(Index, Bits)      Index with its lowest Bits bits reversed
//   FFT(Data, Spectrum, Forward) real radix-2 transform, see below
//   FrameLengthBase(SampleRate)  the long frame length P (spectral_frames.h)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace sq {

/** One spectrum bin in extended precision. */
struct Complex {
    long double Re = 0;
    long double Im = 0;
};

/** Index with its lowest Bits bits in reverse order (bit 0 becomes bit Bits − 1). */
uint32_t BitReverse(uint32_t Index, uint32_t Bits);

/**
 * Radix-2 transform of a real signal, decimation in frequency, in extended
 * precision.
 *
 * Forward: Data holds N real samples (N a power of two, N ≥ 1); Spectrum
 * receives bins 0 … N/2 (N/2 + 1 entries), each scaled by 1/N, so bin 0 is the
 * mean: Spectrum[k] = (1/N) Σ Data[n] e^(−2πi·k·n/N).
 *
 * Inverse: Spectrum holds bins 0 … N/2 and Data (N entries) receives
 * Σ_k X[k] e^(+2πi·k·n/N) with no scaling, where the bins above N/2 are the
 * conjugates of those below; the imaginary parts of bins 0 and N/2 are used as
 * given. Forward then inverse returns the input up to rounding.
 *
 * Reentrant: any thread may call it. Twiddle tables are kept per N (built once,
 * read-only afterwards, values identical to computing them afresh).
 */
void FFT(std::span<long double> Data, std::span<Complex> Spectrum, bool Forward);

namespace detail {
/**
 * The extended-precision transform of one frame, worked in place in memory
 * the caller lends (WorkBytes(N), aligned for long double), so a frame loop
 * can reuse one block per worker and free it when done. Same arithmetic as
 * FFT(), bit for bit: Load, Forward (bins 0 … N/2 scaled by 1/N, as FFT
 * returns them, to be changed in place), Inverse (from those bins), Output.
 *
 * From 2^18 points on the values are kept in the 10 bytes an x87 long double
 * really uses instead of its 16 (the twiddle table likewise), so that a
 * 768 kHz frame's transform needs 20 MiB instead of 32; the bins handed to
 * the caller are full Complex values all the same.
 */
class TExtendedFrame {
public:
    static size_t WorkBytes(uint32_t N);
    TExtendedFrame(uint32_t N, void* Work);
    ~TExtendedFrame();
    TExtendedFrame(const TExtendedFrame&) = delete;
    TExtendedFrame& operator=(const TExtendedFrame&) = delete;

    /** N real samples in (missing ones read as 0). */
    void Load(const int32_t* In);
    void Load(std::span<const long double> In);
    /** Transforms what Load put in; the span stays valid until Inverse. */
    std::span<Complex> Forward();
    /** Bins 0 … N/2 as the inverse will read them (to set them without Forward). */
    std::span<Complex> Bins();
    /** Transforms the bins Forward returned back (unscaled). */
    void Inverse();
    /** Sample I (< N) of the inverse's result. */
    long double Output(uint32_t I) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

/** Whether a transform of N points keeps its values in 10 bytes (see TExtendedFrame). */
bool PackedExtended(uint32_t N);

/** N doubles aligned as the real-input plans expect; freed by RealBuffer's deleter. */
struct RealBufferFree {
    void operator()(double* p) const;
};
using RealBuffer = std::unique_ptr<double[], RealBufferFree>;
RealBuffer MakeRealBuffer(size_t n);

/**
 * Real-input transform of N samples (N a power of two, N ≥ 2) in double
 * precision through FFTW. Bins holds N/2 + 1 bins as (re, im) pairs, N + 2
 * doubles. Forward: Bins[k] = (1/N) Σ Data[n] e^(−2πi·k·n/N), Data unchanged.
 * Inverse: Data[n] = Σ_k X[k] e^(+2πi·k·n/N) over the conjugate-symmetric
 * spectrum, unscaled; the imaginary parts of bins 0 and N/2 are ignored (they
 * add nothing to a real result) and Bins is overwritten. Both arrays come from
 * MakeRealBuffer.
 *
 * Plans are made once per size, under a lock (FFTW's planner is not
 * reentrant), with FFTW_ESTIMATE so that a given size always runs the same
 * arithmetic; running them is reentrant: any thread may call these.
 */
void RealForward(uint32_t N, const double* Data, double* Bins);
void RealInverse(uint32_t N, double* Bins, double* Data);
/** RealForward without the scaling by 1/N, for a caller that folds it into
 *  factors of its own. */
void RealForwardUnscaled(uint32_t N, const double* Data, double* Bins);

/**
 * Faster plans for N where this machine has them (HasQuickPlans), computing
 * the same transforms as RealForwardUnscaled, RealForward and RealInverse
 * with the same bound on their error, but in another order: their results
 * may differ from those in the last bits. A caller that must store what the
 * usual plans give keeps a quick result only where that difference cannot
 * change a stored sample.
 */
bool HasQuickPlans(uint32_t N);
void QuickForwardUnscaled(uint32_t N, const double* Data, double* Bins);
void QuickForward(uint32_t N, const double* Data, double* Bins);
void QuickInverse(uint32_t N, double* Bins, double* Data);

/** Relative error bound t of RealForward and RealInverse in the 2-norm:
 *  ‖computed − exact‖ ≤ t · ‖exact‖ (see fft.cpp for its derivation). */
double RealTransformErrorBound(uint32_t N);
}  // namespace detail

}  // namespace sq
