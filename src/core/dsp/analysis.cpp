/*
 * Measures a range of audio and turns a spectrum into plain drawing data. Statistics are gathered
 * by parallel workers into per-part sums and merged at the end, while the spectrum is built frame
 * by frame on the calling thread. For drawing, AnalyzeSpectrum's averaged complex bins go through
 * SpectrumMagnitudes and then SpectrumCurve, which scales them to the tallest one. The grid and
 * label functions depend on their arguments alone and divide an axis into eighths.
 */
#include "dsp/analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "store/paged_file.h"
#include "store/parallel.h"

namespace sq {

namespace {
constexpr uint32_t kBlock = 16384;

// Ties go to the even neighbour under the default rounding mode: 12.5 gives 12 and 37.5 gives 38.
int RoundEven(long double x) { return static_cast<int>(std::nearbyint(x)); }
}  // namespace

TStatistics GetStatistics(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count) {
    TStatistics r;
    // The zero figures returned here also keep the divisions by Count and ChannelCount below from
    // dividing by zero.
    if (Count == 0 || Stream.ChannelCount == 0) return r;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    // Pieces of the range run in parallel, each over every selected channel
    // (a position is silent only when all of them are); sums of integers and
    // maxima come out the same in any order.
    const uint32_t bps = std::max<uint32_t>(1, Stream.BytesPerSample);
    // Enough samples to cover one file window, rounded up: a window of 100 bytes at 3 bytes per
    // sample would give 34.
    const uint32_t block = (TFile::WindowSize + bps - 1) / bps;
    const std::vector<TRangePart> parts = SplitRange(*Stream.Context().Pool, 0, 0, Count, block, block);
    struct Sums {
        int64_t Sum = 0;
        uint32_t Peak = 0, Silent = 0;
    };
    // Each part writes only its own slot, so the workers need no lock; the slots are merged once
    // RunShared has returned.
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
            // The flags gather over the channels of one block, so they must be cleared before the
            // channel loop and not inside it.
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
            // Silence can be counted only after the last channel has been read, since any one of
            // them may still sound at a position.
            for (uint32_t k = 0; k < n; ++k) out.Silent += !sounding[k];
            at += n;
            shared.Add(n);
        }
    });
    int64_t sum = 0;
    uint32_t peak = 0;
    for (const Sums& p : partial) sum += p.Sum, peak = std::max(peak, p.Peak), r.SilentSamples += p.Silent;
    int64_t average = sum / Count;
    // Only with a negative Channel does the sum span all channels. With 2 channels, Count 4 and a
    // sum of 30, the result is 30 / 4 = 7, then 7 / 2 = 3.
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

std::vector<long double> SpectrumMagnitudes(std::span<const Complex> Spectrum) {
    std::vector<long double> m(Spectrum.size());
    for (size_t j = 0; j < m.size(); ++j) m[j] = std::sqrt(Spectrum[j].Re * Spectrum[j].Re + Spectrum[j].Im * Spectrum[j].Im);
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
