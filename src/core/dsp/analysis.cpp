#include "dsp/analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "store/paged_file.h"
#include "store/parallel.h"

namespace sq {

namespace {
constexpr uint32_t kBlock = 16384;

int RoundEven(long double x) {
    return static_cast<int>(std::nearbyint(x));
}
}  // namespace

TStatistics GetStatistics(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    TStatistics r;
    if (Count == 0 || Stream.ChannelCount == 0) return r;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    // Pieces of the range run in parallel, each over every selected channel
    // (a position is silent only when all of them are); sums of integers and
    // maxima come out the same in any order.
    const uint32_t bps = std::max<uint32_t>(1, Stream.BytesPerSample);
    const uint32_t block = (TFile::WindowSize + bps - 1) / bps;
    // Each part holds a window's worth of samples (5 MiB at 8 bits), so no
    // more parts run at once than 8 MiB hold: on a machine with many cores
    // one part per core made the statistics of a long file the batch tool's
    // largest use of memory, for no gain (the parts share one file).
    const uint32_t most = std::max<uint32_t>(1, (8u << 20) / (block * (sizeof(int32_t) + 1)));
    const std::vector<TRangePart> parts =
        SplitRange(std::min<uint32_t>(Stream.Context().Pool->Size(), most), 0, 0, Count, block, block);
    struct Sums {
        int64_t Sum = 0;
        uint32_t Peak = 0, Silent = 0;
    };
    std::vector<Sums> partial(parts.size());
    TProgressScope progress(Stream.Context().Progress, Count);
    TSharedProgress shared(Stream.Context().Progress);
    RunShared(Stream.Context(), shared, parts.size(), [&](size_t i) {
        const TRangePart& p = parts[i];
        std::vector<int32_t> v(std::min(p.Count, block));
        std::vector<uint8_t> sounding(v.size());
        Sums& out = partial[i];
        for (uint32_t at = 0; at < p.Count;) {
            const uint32_t n = std::min(block, p.Count - at);
            shared.Check();
            std::fill_n(sounding.begin(), n, uint8_t(0));
            for (uint16_t ch = first; ch <= last; ++ch) {
                Stream.ReadBlock(ch, Start + p.Offset + at, n, v.data());
                int64_t blockSum = 0;
                uint32_t peak = out.Peak;
                for (uint32_t k = 0; k < n; ++k) {
                    // The magnitude of −2^31 is 2^31, which an unsigned word holds.
                    const uint32_t m = v[k] < 0 ? 0u - static_cast<uint32_t>(v[k]) : static_cast<uint32_t>(v[k]);
                    peak = std::max(peak, m);
                    blockSum += m;
                    sounding[k] |= v[k] != 0;
                }
                out.Peak = peak;
                out.Sum += blockSum;
            }
            for (uint32_t k = 0; k < n; ++k) out.Silent += !sounding[k];
            at += n;
            shared.Add(n);
        }
    });
    int64_t sum = 0;
    uint32_t peak = 0;
    for (const Sums& p : partial) sum += p.Sum, peak = std::max(peak, p.Peak), r.SilentSamples += p.Silent;
    int64_t average = sum / Count;
    if (Channel < 0) average /= Stream.ChannelCount;
    r.Average = static_cast<uint32_t>(average);
    r.Peak = peak;
    return r;
}

// Real and imaginary parts are averaged before any magnitude is taken, so phase counts: components
// of opposite phase in different frames or channels cancel out.
void AnalyzeSpectrum(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, std::span<Complex> Spectrum,
                     uint32_t N) {
    // Clearing comes before the early return, so the caller gets zeros even then, and the loop
    // below can simply add.
    std::fill(Spectrum.begin(), Spectrum.end(), Complex{});
    if (Stream.ChannelCount == 0 || N == 0) return;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    // Rounds up without forming Count + N, which could overflow. Count 2500 with N 1024 gives 3
    // frames, the last holding 452 samples. The minimum of 1 keeps the later division valid for an
    // empty range, whose single frame is all zeros.
    const uint32_t frames = std::max<uint32_t>(1, Count / N + (Count % N != 0));
    std::vector<long double> x(N);
    std::vector<int32_t> v(N);
    std::vector<Complex> bins(N / 2 + 1);
    TProgressScope progress(Stream.Context().Progress, frames);
    for (uint32_t k = 0; k < frames; ++k) {
        progress.Step(k);
        const uint64_t offset = uint64_t(k) * N;
        const uint32_t inside = offset >= Count ? 0 : static_cast<uint32_t>(std::min<uint64_t>(N, Count - offset));
        for (uint16_t ch = first; ch <= last; ++ch) {
            Stream.ReadBlock(ch, static_cast<uint32_t>(Start + offset), inside, v.data());
            // Beyond inside, v may still hold samples of an earlier read, so the padding must be
            // written explicitly.
            for (uint32_t j = 0; j < N; ++j) x[j] = j < inside ? v[j] : 0;
            FFT(x, bins, true);
            // A shorter Spectrum receives just the leading bins; extra entries of a longer one
            // stay zero.
            for (size_t b = 0; b < bins.size() && b < Spectrum.size(); ++b) {
                Spectrum[b].Re += bins[b].Re;
                Spectrum[b].Im += bins[b].Im;
            }
        }
    }
    for (Complex& c : Spectrum) {
        c.Re /= frames;
        c.Im /= frames;
        if (Channel < 0) {
            c.Re /= Stream.ChannelCount;
            c.Im /= Stream.ChannelCount;
        }
    }
}

void AnalyzePowerSpectrum(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count,
                          std::span<Complex> Spectrum, uint32_t N) {
    std::fill(Spectrum.begin(), Spectrum.end(), Complex{});
    if (Stream.ChannelCount == 0 || N < 2 || (N & (N - 1)) != 0) return;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    const uint32_t channels = uint32_t(last) - first + 1;
    const uint32_t hop = N / 2;
    // Frame starts: every hop while a whole frame fits, then one ending at
    // the range's end; a range no longer than N is one padded frame.
    const uint64_t whole = Count <= N ? 1 : (uint64_t(Count) - N) / hop + 1;
    const bool tail = Count > N && (whole - 1) * hop + N < Count;
    const uint64_t frames = whole + (tail ? 1 : 0);
    auto frameStart = [&](uint64_t k) { return k < whole ? k * hop : uint64_t(Count) - N; };
    // The periodic Hann window: its halves add up to 1 at every sample, and its sum is N/2.
    std::vector<double> window(N);
    for (uint32_t j = 0; j < N; ++j) window[j] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / N);
    const size_t bins = N / 2 + 1;

    const uint32_t workers = static_cast<uint32_t>(
        std::min<uint64_t>({frames, Stream.Context().Pool->Size(), 8}));  // 8 × 1.5 MiB at N = 65536
    std::vector<std::vector<double>> power(workers, std::vector<double>(bins, 0.0));
    TProgressScope progress(Stream.Context().Progress, frames);
    TSharedProgress shared(Stream.Context().Progress);
    RunShared(Stream.Context(), shared, workers, [&](size_t w) {
        const uint64_t from = frames * w / workers, to = frames * (w + 1) / workers;
        detail::RealBuffer x = detail::MakeRealBuffer(N), X = detail::MakeRealBuffer(N + 2);
        std::vector<int32_t> v(N);
        std::vector<double>& sum = power[w];
        // Progress and the cancel flag every 64 Ki samples' worth of frames, not every tiny frame.
        const uint64_t report = std::max<uint32_t>(1, 65536 / N);
        for (uint64_t k = from; k < to; ++k) {
            if ((k - from) % report == 0) shared.Check();
            const uint64_t at = frameStart(k);
            const auto inside = static_cast<uint32_t>(std::min<uint64_t>(N, Count - at));
            for (uint16_t ch = first; ch <= last; ++ch) {
                Stream.ReadBlock(ch, static_cast<uint32_t>(Start + at), inside, v.data());
                for (uint32_t j = 0; j < N; ++j) x[j] = j < inside ? v[j] * window[j] : 0.0;
                detail::RealForward(N, x.get(), X.get());
                for (size_t b = 0; b < bins; ++b) sum[b] += X[2 * b] * X[2 * b] + X[2 * b + 1] * X[2 * b + 1];
            }
            if ((k - from + 1) % report == 0 || k + 1 == to) shared.Add((k - from) % report + 1);
        }
    });
    // The window's mean (1/2) scales every bin down; dividing it out keeps a
    // bin-centred sine where the unwindowed transform puts it.
    const long double frameCount = static_cast<long double>(frames) * channels;
    for (size_t b = 0; b < bins && b < Spectrum.size(); ++b) {
        long double total = 0;
        for (const std::vector<double>& p : power) total += p[b];
        Spectrum[b] = {2.0L * std::sqrt(total / frameCount), 0.0L};
    }
}

std::vector<long double> SpectrumMagnitudes(std::span<const Complex> Spectrum) {
    std::vector<long double> m(Spectrum.size());
    for (size_t j = 0; j < m.size(); ++j)
        m[j] = std::sqrt(Spectrum[j].Re * Spectrum[j].Re + Spectrum[j].Im * Spectrum[j].Im);
    return m;
}

std::vector<TCurvePoint> SpectrumCurve(std::span<const long double> Magnitudes, int Width, int Height) {
    std::vector<TCurvePoint> points(Magnitudes.size());
    if (Magnitudes.empty()) return points;
    const long double top = *std::max_element(Magnitudes.begin(), Magnitudes.end());
    // Dividing by the number of entries leaves the last point one step short of the right edge: 4
    // entries in a width of 100 end at X 75.
    const long double step = static_cast<long double>(Width) / Magnitudes.size();
    for (size_t j = 0; j < points.size(); ++j) {
        points[j].X = RoundEven(step * j);
        // Y grows downwards, so the largest magnitude lands on 0. With Height 200 and top 8, a
        // magnitude of 2 gives 200 − 50 = 150. The test on top avoids 0 / 0.
        points[j].Y = Height - (top > 0 ? RoundEven(Height * Magnitudes[j] / top) : 0);
    }
    return points;
}

long double MagnitudeDb(long double Magnitude) {
    constexpr long double sine = SampleFullScale / 2.0L;  // a full-scale sine's bin
    if (!(Magnitude > 0)) return SpectrumFloorDb;
    return std::max<long double>(SpectrumFloorDb, 20 * std::log10(Magnitude / sine));
}

std::vector<TCurvePoint> SpectrumCurveDb(std::span<const long double> Magnitudes, int Width, int Height) {
    std::vector<TCurvePoint> points(Magnitudes.size());
    const long double step = Magnitudes.empty() ? 0 : static_cast<long double>(Width) / Magnitudes.size();
    for (size_t j = 0; j < points.size(); ++j) {
        // Above 0 dB (a square wave's fundamental) stays on the top edge.
        const long double db = std::min<long double>(0, MagnitudeDb(Magnitudes[j]));
        points[j].X = RoundEven(step * j);
        points[j].Y = RoundEven(Height * db / SpectrumFloorDb);
    }
    return points;
}

std::array<std::string, 7> DbScaleLabels() {
    std::array<std::string, 7> labels;
    for (int c = 1; c <= 7; ++c) labels[c - 1] = std::to_string(SpectrumFloorDb * (8 - c) / 8);
    return labels;
}

std::array<int, 8> SpectrumGridLines(int Extent) {
    std::array<int, 8> lines{};
    // An extent of 100 gives 0, 12, 25, 38, 50, 62, 75 and 88; the far edge gets no line.
    for (int a = 0; a < 8; ++a) lines[a] = RoundEven(static_cast<long double>(a) * Extent / 8);
    return lines;
}

std::array<std::string, 8> FrequencyScaleLabels(uint32_t Nyquist) {
    std::array<std::string, 8> labels;
    // Labels start at one eighth and end at Nyquist itself: 22050 gives 2756 first, then 5512 from
    // the tie 5512.5.
    for (int c = 1; c <= 8; ++c) labels[c - 1] = std::to_string(RoundEven(static_cast<long double>(c) * Nyquist / 8));
    return labels;
}

std::array<std::string, 7> PercentScaleLabels() {
    std::array<std::string, 7> labels;
    // std::round is needed here because RoundEven would turn 12.5 into 12 and 62.5 into 62, where
    // the scale shows 13 and 63.
    for (int c = 1; c <= 7; ++c) labels[c - 1] = std::to_string(static_cast<int>(std::round(c * 100.0L / 8)));
    return labels;
}

}  // namespace sq
