#include "dsp/spectral/prediction.h"

#include <cmath>

namespace sq::spectral {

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

}  // namespace sq::spectral
