#include "dsp/spectral/blocks.h"

#include <cmath>

namespace sq::spectral {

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

}  // namespace sq::spectral
