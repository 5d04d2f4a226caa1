#include "view/spectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

namespace sq {

namespace {

// Viridis at t = 0, 0.1, …, 1.
constexpr TRgb kStops[] = {{68, 1, 84},    {72, 36, 117},  {65, 68, 135},  {53, 95, 141},
                           {42, 120, 142}, {33, 145, 140}, {34, 168, 132}, {68, 191, 112},
                           {122, 209, 81}, {189, 223, 38}, {253, 231, 37}};

// One forward plan per frame size, made once under a lock (FFTW's planner is
// not reentrant) and kept while the program runs; executing it on other
// arrays of the same alignment (fftw_alloc) is reentrant. The plans are
// destroyed at exit and nothing else: a plan holds no reference to the
// planner, so the order against another cache's fftw_cleanup does not matter.
struct TPlans {
    std::mutex Lock;
    std::map<uint32_t, fftw_plan> Plans;
    ~TPlans() {
        for (auto& [n, p] : Plans) fftw_destroy_plan(p);
    }
};

fftw_plan ForwardPlan(uint32_t n) {
    static TPlans cache;
    std::lock_guard<std::mutex> g(cache.Lock);
    auto it = cache.Plans.find(n);
    if (it != cache.Plans.end()) return it->second;
    double* in = fftw_alloc_real(n);
    fftw_complex* outBins = fftw_alloc_complex(n / 2 + 1);
    fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, outBins, FFTW_ESTIMATE);
    fftw_free(in);
    fftw_free(outBins);
    return cache.Plans.emplace(n, p).first->second;
}

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

std::string HzLabel(double hz) {
    char buf[32];
    if (hz < 1000)
        std::snprintf(buf, sizeof buf, "%g Hz", hz);
    else
        std::snprintf(buf, sizeof buf, "%g kHz", hz / 1000);
    return buf;
}

}  // namespace

TRgb SpectrogramColour(double t) {
    if (!(t > 0)) return kStops[0];
    if (t >= 1) return kStops[10];
    const double x = t * 10;
    const int i = std::min(9, static_cast<int>(x));
    const double f = x - i;
    auto mix = [f](uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::lround(a + (b - a) * f)); };
    return {mix(kStops[i].R, kStops[i + 1].R), mix(kStops[i].G, kStops[i + 1].G), mix(kStops[i].B, kStops[i + 1].B)};
}

double TFrequencyAxis::FrequencyAt(double y) const {
    const double u = Height > 0 ? 1 - y / Height : 0;  // 0 at the bottom, 1 at the top
    if (Log) return Lowest() * std::pow(Nyquist() / Lowest(), u);
    return u * Nyquist();
}

double TFrequencyAxis::YOf(double f) const {
    double u;
    if (Log)
        u = f <= Lowest() ? 0 : std::log(f / Lowest()) / std::log(Nyquist() / Lowest());
    else
        u = Nyquist() > 0 ? f / Nyquist() : 0;
    return std::clamp(1 - u, 0.0, 1.0) * Height;
}

int TFrequencyAxis::RowOf(double f) const {
    return std::clamp(static_cast<int>(YOf(f)), 0, std::max(0, Height - 1));
}

std::vector<TFrequencyTick> FrequencyTicks(const TFrequencyAxis& axis, int minSpacing) {
    std::vector<TFrequencyTick> ticks;
    if (axis.Height <= 0 || axis.SampleRate == 0) return ticks;
    // Candidates 1, 2, 5 × 10^k; the first step that keeps ticks apart wins
    // (linear), or every candidate that does not crowd the last one (log).
    std::vector<double> nice;
    for (double p = 10; p <= axis.Nyquist(); p *= 10)
        for (double m : {1.0, 2.0, 5.0})
            if (m * p <= axis.Nyquist()) nice.push_back(m * p);
    auto add = [&](double hz) {
        const int y = static_cast<int>(std::lround(axis.YOf(hz)));
        if (!ticks.empty() && std::abs(ticks.back().Y - y) < minSpacing) return;
        ticks.push_back({hz, y, HzLabel(hz)});
    };
    if (axis.Log) {
        for (double hz : nice)
            if (hz >= axis.Lowest()) add(hz);
        return ticks;
    }
    for (double step : nice) {
        if (axis.YOf(0) - axis.YOf(step) < minSpacing) continue;
        for (double hz = step; hz <= axis.Nyquist(); hz += step) add(hz);
        break;
    }
    return ticks;
}

bool BuildSpectrogram(TAudioStream& stream, uint16_t ch, uint32_t start, uint32_t length, int width, int height,
                      const TSpectrogramSettings& settings, const std::atomic<bool>& cancel, TSpectrogramImage& out) {
    try {
        out.Width = std::max(0, width);
        out.Height = std::max(0, height);
        out.Rgb.assign(size_t(out.Width) * out.Height * 3, 0);
        out.Db.assign(size_t(out.Width) * out.Height, static_cast<float>(settings.MinDb));
        if (out.Width == 0 || out.Height == 0 || stream.SampleRate == 0) return true;

        constexpr uint32_t N = SpectrogramFrameSize, Bins = N / 2 + 1;
        const fftw_plan plan = ForwardPlan(N);
        std::unique_ptr<double[], FftwFree> data(fftw_alloc_real(N));
        std::unique_ptr<fftw_complex[], FftwFree> spectrum(fftw_alloc_complex(Bins));
        std::vector<int32_t> raw(N);
        std::vector<double> window(N), power(Bins);
        for (uint32_t i = 0; i < N; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / N);
        // A full-scale sine through the Hann window peaks at N/4 in its bin:
        // this factor makes that 0 dB.
        const double norm = 4.0 / (N * double(SampleFullScale));
        const double binHz = double(stream.SampleRate) / N;

        // Each row's bin band, worked out once for all columns.
        const TFrequencyAxis axis{stream.SampleRate, out.Height, settings.LogFrequency};
        struct Band {
            uint32_t First, Last;  // bins inside the band, First > Last when none
            double Centre;         // fractional bin of the row's centre
        };
        std::vector<Band> bands(out.Height);
        for (int r = 0; r < out.Height; ++r) {
            const double hi = axis.FrequencyAt(r), lo = axis.FrequencyAt(r + 1.0);
            bands[r] = {static_cast<uint32_t>(std::ceil(lo / binHz)),
                        static_cast<uint32_t>(std::min<double>(Bins - 1, std::floor(hi / binHz))),
                        axis.FrequencyAt(r + 0.5) / binHz};
        }
        const double range = std::max(1e-9, settings.MaxDb - settings.MinDb);

        for (int x = 0; x < out.Width; ++x) {
            if (cancel.load(std::memory_order_relaxed)) return false;
            const double c0 = start + double(length) * x / out.Width, c1 = start + double(length) * (x + 1) / out.Width;
            const double span = c1 - c0;
            const uint32_t frames =
                span <= N ? 1 : std::min<uint32_t>(SpectrogramFramesPerColumn, static_cast<uint32_t>(span / N));
            std::fill(power.begin(), power.end(), 0.0);
            for (uint32_t k = 0; k < frames; ++k) {
                // Frame centred at the middle of its share of the column.
                const double centre = c0 + span * (k + 0.5) / frames;
                const int64_t first = static_cast<int64_t>(std::floor(centre)) - N / 2;
                std::fill(raw.begin(), raw.end(), 0);
                const uint32_t skip = first < 0 ? static_cast<uint32_t>(-first) : 0;
                stream.ReadBlock(ch, static_cast<uint32_t>(first + skip), N - skip, raw.data() + skip);
                for (uint32_t i = 0; i < N; ++i) data[i] = raw[i] * window[i];
                fftw_execute_dft_r2c(plan, data.get(), spectrum.get());
                for (uint32_t b = 0; b < Bins; ++b)
                    power[b] = std::max(power[b], spectrum[b][0] * spectrum[b][0] + spectrum[b][1] * spectrum[b][1]);
            }
            for (int r = 0; r < out.Height; ++r) {
                const Band& band = bands[r];
                double p = 0;
                if (band.First <= band.Last) {
                    for (uint32_t b = band.First; b <= band.Last; ++b) p = std::max(p, power[b]);
                } else {
                    const double c = std::clamp(band.Centre, 0.0, double(Bins - 1));
                    const uint32_t b0 = std::min<uint32_t>(Bins - 2, static_cast<uint32_t>(c));
                    const double f = c - b0;
                    p = power[b0] * (1 - f) + power[b0 + 1] * f;
                }
                const double db = p > 0 ? 10 * std::log10(p * norm * norm) : -1000.0;
                const size_t at = size_t(r) * out.Width + x;
                out.Db[at] = static_cast<float>(std::max(db, -1000.0));
                const TRgb c = SpectrogramColour((db - settings.MinDb) / range);
                out.Rgb[at * 3] = c.R, out.Rgb[at * 3 + 1] = c.G, out.Rgb[at * 3 + 2] = c.B;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace sq
