#include "dsp/stretch_rubberband.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "dsp/sample_blocks.h"

namespace sq {

namespace {

using RubberBand::RubberBandStretcher;

/** Input frames per process call. The engine works out its output hop once
 *  per call, so the call size is part of the result: 1024, as the rubberband
 *  command feeds it, keeps the hops' rounding error small and the result that
 *  command's. */
constexpr uint32_t kBlock = 1024;
/** Input frames read from a channel at a time (fewer with many channels, so
 *  the buffers stay near 1 MiB however many there are). */
constexpr uint32_t kRead = 65536;
/** The step of a glide's time map (a multiple of kBlock). */
constexpr uint32_t kMapStep = 8192;
/** Output frames taken from the stretcher at a time (fewer with many channels). */
constexpr uint32_t kOut = 16384;

/** The library's own warnings would go to stderr, past the batch tool's
 *  output and the editor's messages; the results are checked here. */
struct TQuietLog : RubberBandStretcher::Logger {
    void log(const char*) override {}
    void log(const char*, double) override {}
    void log(const char*, double, double) override {}
};

/** Position k of a time map: k × Block, the last one Count. */
uint64_t MarkInput(size_t k, uint32_t Block, uint32_t Count) {
    return std::min<uint64_t>(uint64_t(k) * Block, Count);
}

/**
 * Runs the selected channels of Start … Start + Count − 1 through one
 * stretcher and leaves exactly Length samples in their place. Without Map the
 * stretch is fixed (offline mode, which knows the whole duration and gives its
 * exact length); with Map (output positions at every kMapStep input samples) the
 * time ratio follows it block by block (real-time mode, whose ratio may
 * change; its start is padded and its delay dropped as the library asks).
 * Offline mode's key-frame map would be the other way to glide, but this
 * library version moves on by one key frame per process call and ends on the
 * ratio of a study pass, so the glide would lag and come out short.
 */
void Stretch(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t Length, double Pitch,
             const std::vector<uint64_t>* Map) {
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    const uint32_t channels = uint32_t(last) - first + 1;
    const uint16_t bps = Stream.BytesPerSample;
    const bool live = Map != nullptr;
    RubberBandStretcher::Options options =
        RubberBandStretcher::OptionEngineFiner |
        (live ? RubberBandStretcher::OptionProcessRealTime : RubberBandStretcher::OptionProcessOffline);
    if (channels > 1) options |= RubberBandStretcher::OptionChannelsTogether;
    auto blockRatio = [&](size_t k) {
        const uint64_t in = MarkInput(k + 1, kMapStep, Count) - MarkInput(k, kMapStep, Count);
        return std::clamp(
            static_cast<double>((*Map)[k + 1] - (*Map)[k]) / static_cast<double>(std::max<uint64_t>(in, 1)), 0.05,
            20.0);
    };
    const double ratio = live ? blockRatio(0) : static_cast<double>(Length) / Count;
    RubberBandStretcher rb(Stream.SampleRate, channels, std::make_shared<TQuietLog>(), options, ratio, Pitch);
    rb.setMaxProcessSize(kBlock);
    if (!live) rb.setExpectedInputDuration(Count);

    // A longer result opens its room first: the range then lies at inBase and
    // the output grows from Start towards it, always behind what was read.
    const uint32_t shift = Length > Count ? Length - Count : 0;
    if (shift > 0)
        for (uint16_t ch = first; ch <= last; ++ch)
            Stream.ChannelFiles[ch]->InsertBytes(uint64_t(Start) * bps, uint64_t(shift) * bps);
    const uint64_t inBase = uint64_t(Start) + shift;

    const uint32_t readSize = std::max(kBlock, std::min(kRead, 131072 / channels / kBlock * kBlock));
    const uint32_t outSize = std::max(kBlock, std::min(kOut, 32768 / channels / kBlock * kBlock));
    std::vector<std::vector<int32_t>> ints(channels, std::vector<int32_t>(std::max(readSize, outSize)));
    std::vector<std::vector<float>> ins(channels, std::vector<float>(readSize)),
        outs(channels, std::vector<float>(outSize));
    std::vector<const float*> inPtr(channels);
    std::vector<float*> outPtr(channels);
    for (uint32_t c = 0; c < channels; ++c) inPtr[c] = ins[c].data(), outPtr[c] = outs[c].data();
    // Output not yet written: what would land on input still unread (never
    // expected, since the output lags the input, but the file must not lose it).
    std::vector<std::vector<int32_t>> held(channels);

    uint64_t written = 0;  // output samples placed at Start …
    uint64_t read = 0;     // input samples taken from inBase …
    uint64_t drop = 0;     // output still to discard (the real-time delay)
    auto place = [&](bool all) {
        const uint64_t at = uint64_t(Start) + written, unread = inBase + read;
        const uint64_t room = all ? UINT64_MAX : unread > at ? unread - at : 0;
        const uint64_t n = std::min<uint64_t>({held[0].size(), room, uint64_t(Length) - written});
        if (n == 0) return;
        for (uint32_t c = 0; c < channels; ++c) {
            WriteSamples(Stream, static_cast<uint16_t>(first + c), static_cast<uint32_t>(Start + written),
                         static_cast<uint32_t>(n), held[c].data());
            held[c].erase(held[c].begin(), held[c].begin() + static_cast<ptrdiff_t>(n));
        }
        written += n;
    };
    auto drain = [&] {
        for (int a; (a = rb.available()) > 0;) {
            const size_t got = rb.retrieve(outPtr.data(), std::min<size_t>(size_t(a), outSize));
            const size_t skip = static_cast<size_t>(std::min<uint64_t>(drop, got));
            drop -= skip;
            const size_t keep =
                static_cast<size_t>(std::min<uint64_t>(got - skip, uint64_t(Length) - written - held[0].size()));
            for (uint32_t c = 0; c < channels; ++c) {
                const float* f = outs[c].data() + skip;
                int32_t* v = ints[c].data();
                for (size_t j = 0; j < keep; ++j) {
                    // The library works on floats of full scale 1; past it, saturate.
                    const double x = std::clamp(static_cast<double>(f[j]) * 2147483648.0, -2147483647.0, 2147483647.0);
                    v[j] = static_cast<int32_t>(std::nearbyint(x));
                }
                held[c].insert(held[c].end(), v, v + keep);
            }
        }
        place(false);
    };
    auto feedSilence = [&](uint64_t n) {
        for (uint32_t c = 0; c < channels; ++c) {
            std::fill_n(ins[c].begin(), kBlock, 0.0f);
            inPtr[c] = ins[c].data();
        }
        while (n > 0) {
            const size_t m = static_cast<size_t>(std::min<uint64_t>(n, kBlock));
            rb.process(inPtr.data(), m, false);
            n -= m;
            drain();
        }
    };
    if (live) {
        feedSilence(rb.getPreferredStartPad());
        drop = rb.getStartDelay();
    }

    TProgressScope progress(Stream.Context().Progress, Count);
    while (read < Count) {
        progress.Step(read);
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(Count - read, readSize));
        for (uint32_t c = 0; c < channels; ++c) {
            ReadSamples(Stream, static_cast<uint16_t>(first + c), static_cast<uint32_t>(inBase + read), n,
                        ints[c].data());
            const int32_t* v = ints[c].data();
            float* f = ins[c].data();
            for (uint32_t j = 0; j < n; ++j)
                f[j] = static_cast<float>(static_cast<double>(v[j]) * (1.0 / 2147483648.0));
        }
        // What is read is in the stretcher's hands from here on: output may land on it.
        const uint64_t base = read;
        read += n;
        for (uint32_t at = 0; at < n; at += kBlock) {
            const uint32_t m = std::min(n - at, kBlock);
            const uint64_t g = base + at;
            if (live && g > 0 && g % kMapStep == 0) rb.setTimeRatio(blockRatio(static_cast<size_t>(g / kMapStep)));
            for (uint32_t c = 0; c < channels; ++c) inPtr[c] = ins[c].data() + at;
            rb.process(inPtr.data(), m, !live && g + m == Count);
            drain();
        }
    }
    if (live) {
        // Silence after the range brings out the rest of its last window; a
        // glide's map and the stretcher's hops may differ by a few samples,
        // which the silence fills or the trim takes away.
        for (int rounds = 0; written + held[0].size() < Length && rounds < 4096; ++rounds) feedSilence(kBlock);
    } else {
        while (rb.available() >= 0 && written + held[0].size() < Length) {
            if (rb.available() == 0) break;
            drain();
        }
    }
    place(true);
    if (written < Length) {
        // Whatever the stretcher did not give (a handful of samples at most) is silence.
        std::vector<int32_t> zeros(std::min<uint64_t>(Length - written, outSize), 0);
        while (written < Length) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(Length - written, zeros.size()));
            for (uint16_t ch = first; ch <= last; ++ch)
                WriteSamples(Stream, ch, static_cast<uint32_t>(Start + written), n, zeros.data());
            written += n;
        }
    }
    if (Length < Count)
        for (uint16_t ch = first; ch <= last; ++ch)
            Stream.ChannelFiles[ch]->RemoveBytes((uint64_t(Start) + Length) * bps, uint64_t(Count - Length) * bps);
}

}  // namespace

uint32_t SpeedOutputLength(uint32_t Count, double Ratio, bool Glide, uint32_t Block, std::vector<uint64_t>* Marks) {
    // ChangeSpeed's stepping (speed_rate_depth.cpp), the same arithmetic step
    // for step, counting what it writes instead of writing it.
    const bool shorten = Ratio > 1.0;
    const double R0 = shorten ? Ratio : static_cast<double>(1.0L / static_cast<long double>(Ratio));
    double R = Glide ? 1.0 : R0;
    double A = R;
    const bool plain = !Glide && R0 >= 1.0 && R0 + 1.0 <= 2048.0;  // where the double steps are exact
    size_t mark = 0;
    const size_t marks = Marks && Block > 0 ? (size_t(Count) + Block - 1) / Block + 1 : 0;
    if (Marks) Marks->assign(marks, 0);
    uint64_t W = 0;
    auto noteUpTo = [&](uint64_t g) {  // every mark at or before input g: the output so far
        while (mark < marks && MarkInput(mark, Block, Count) <= g) (*Marks)[mark++] = W;
    };
    auto glideStep = [&](uint64_t g) {
        if (Glide)
            R = static_cast<double>(1.0L + (static_cast<long double>(R0) - 1.0L) * static_cast<long double>(g) /
                                               static_cast<long double>(Count));
    };
    auto advance = [&] {
        if (plain) {
            A = (A - std::trunc(A)) + R;
        } else {
            const long double a = A;
            A = static_cast<double>((a - std::trunc(a)) + static_cast<long double>(R));
        }
    };
    if (shorten) {
        for (uint64_t g = 0; g < Count;) {
            glideStep(g);
            const auto whole = static_cast<uint64_t>(std::trunc(A));
            if (marks) noteUpTo(g);
            ++W;
            g += whole;
            advance();
        }
    } else {
        for (uint64_t g = 0; g < Count; ++g) {
            if (marks) noteUpTo(g);
            glideStep(g);
            W += static_cast<uint64_t>(std::trunc(A));
            advance();
        }
    }
    while (mark < marks) (*Marks)[mark++] = W;
    return static_cast<uint32_t>(W);
}

uint32_t ChangeTempo(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, double Ratio, bool Glide) {
    if (Ratio == 1.0 || Count == 0) return Start + Count;
    const long double nl = std::nearbyint(static_cast<long double>(Count) / static_cast<long double>(Ratio));
    // The same refusals as ChangeSpeed: a ratio no dialog gives changes nothing.
    if (!(Ratio > 0) || !(nl <= 4294967295.0L - Start) || Stream.BytesPerSample == 0 || Stream.BytesPerSample > 4 ||
        Stream.SampleRate == 0)
        return Start + Count;
    std::vector<uint64_t> map;
    const uint32_t length = SpeedOutputLength(Count, Ratio, Glide, Glide ? kMapStep : 0, Glide ? &map : nullptr);
    if (length == 0) {
        uint16_t first, last;
        Stream.SelectedChannels(Channel, first, last);
        for (uint16_t ch = first; ch <= last; ++ch)
            Stream.ChannelFiles[ch]->RemoveBytes(uint64_t(Start) * Stream.BytesPerSample,
                                                 uint64_t(Count) * Stream.BytesPerSample);
        return Start;
    }
    Stretch(Stream, Channel, Start, Count, length, 1.0, Glide ? &map : nullptr);
    return Start + length;
}

void ShiftPitch(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint16_t Percent) {
    if (Percent == 100 || Percent == 0 || Count == 0 || Stream.BytesPerSample == 0 || Stream.BytesPerSample > 4 ||
        Stream.SampleRate == 0)
        return;
    Stretch(Stream, Channel, Start, Count, Count, Percent / 100.0, nullptr);
}

}  // namespace sq
