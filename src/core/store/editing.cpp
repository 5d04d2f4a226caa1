// Editing primitives: moving audio within a stream and between streams.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "store/audio_stream.h"
#include "store/parallel.h"

namespace sq {

namespace {

constexpr uint32_t kBlock = 16384;

/**
 * The rate conversion of a paste: a source at a higher rate is thinned by
 * taking the sample at the accumulated position, a lower one is stretched by
 * repeating samples. The double-precision accumulator decides, step by step,
 * exactly which source sample each destination sample takes.
 */
class Stepper {
public:
    Stepper(uint32_t sourceRate, uint32_t destRate, uint32_t length) : Length(length) {
        Ratio = destRate == 0 || sourceRate == 0 ? 1.0 : double(sourceRate) / double(destRate);
        Thin = Ratio >= 1.0;
        Step = Thin ? Ratio : 1.0 / Ratio;
        Acc = Step;
        Reps = Thin ? 0 : static_cast<uint64_t>(std::trunc(Acc));
    }

    /** Fills up to max source indices, one per destination sample, keeping
     *  their span within maxSpan; returns how many. */
    uint32_t Fill(uint32_t* idx, uint32_t max, uint32_t maxSpan) {
        uint32_t m = 0;
        while (m < max && Src < Length) {
            if (m > 0 && Src - idx[0] >= maxSpan) break;
            if (Thin) {
                idx[m++] = static_cast<uint32_t>(Src);
                double t = std::trunc(Acc);
                Src += static_cast<uint64_t>(t);
                Acc = Acc - t + Step;
            } else {
                uint64_t n = std::min<uint64_t>(Reps, max - m);
                for (uint64_t i = 0; i < n; ++i) idx[m++] = static_cast<uint32_t>(Src);
                Reps -= n;
                if (Reps == 0) {
                    ++Src;
                    Acc = Acc - std::trunc(Acc) + Step;
                    Reps = static_cast<uint64_t>(std::trunc(Acc));
                }
            }
        }
        return m;
    }

    /** How many destination samples the whole run writes. */
    static uint64_t Count(uint32_t sourceRate, uint32_t destRate, uint32_t length) {
        if (sourceRate == destRate) return length;
        Stepper s(sourceRate, destRate, length);
        uint64_t total = 0;
        std::vector<uint32_t> idx(kBlock);
        while (uint32_t m = s.Fill(idx.data(), kBlock, std::numeric_limits<uint32_t>::max())) total += m;
        return total;
    }

    uint64_t SourcePos() const { return Src; }

private:
    double Ratio, Step, Acc;
    bool Thin;
    uint64_t Reps;
    uint64_t Src = 0;
    uint32_t Length;
};

}  // namespace

uint64_t PastedLength(uint32_t sourceRate, uint32_t destRate, uint32_t length) {
    return Stepper::Count(sourceRate, destRate, length);
}

void TAudioStream::CopyRange(int Channel, uint32_t Start, uint32_t Count, TAudioStream& Dest) {
    if (&Dest == this) return;
    Dest.DeleteAllChannels();
    Dest.SampleRate = SampleRate;
    Dest.BitsPerSample = BitsPerSample;
    Dest.UpdateSampleWidth();
    uint16_t first, last;
    SelectedChannels(Channel, first, last);
    if (ChannelCount == 0) return;
    for (uint16_t ch = first; ch <= last; ++ch) Dest.AddChannel();
    TProgressScope progress(Context().Progress, Count);
    if (Count > 0) {
        // Samples keep their bits when read and written back at the same width,
        // so the copy moves the stored bytes file to file.
        // Channel files are copied side by side on the pool.
        const uint64_t bps = BytesPerSample;
        TSharedProgress shared(Context().Progress, uint32_t(last) - first + 1);
        RunShared(Context(), shared, size_t(last) - first + 1, [&](size_t k) {
            const auto ch = static_cast<uint16_t>(first + k);
            shared.Check();
            Dest.ChannelFiles[k]->CopyFrom(*ChannelFiles[ch], Start * bps, Count * bps, 0);
            shared.Add(Count);
        });
    }
}

void TAudioStream::DeleteRange(int Channel, uint32_t Start, uint32_t Count) {
    if (Count == 0 || ChannelCount == 0) return;
    uint16_t first, last;
    SelectedChannels(Channel, first, last);
    for (uint16_t ch = first; ch <= last; ++ch)
        ChannelFiles[ch]->RemoveBytes(uint64_t(Start) * BytesPerSample, uint64_t(Count) * BytesPerSample);
    if (Reshaped && first == 0 && last + 1 == ChannelCount) Reshaped(Start, -int64_t(Count));
}

namespace {
void WriteZeros(TAudioStream& s, uint16_t first, uint16_t last, uint32_t start, uint32_t count) {
    std::vector<uint8_t> zeros(uint64_t(kBlock) * std::max<uint16_t>(s.BytesPerSample, 1), 0);
    TProgressScope progress(s.Context().Progress, count);
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(count - done, kBlock);
        for (uint16_t ch = first; ch <= last; ++ch) s.WriteRaw(ch, start + done, n, zeros.data());
        done += n;
        progress.Step(done);
    }
}
}  // namespace

void TAudioStream::EraseRange(int Channel, uint32_t Start, uint32_t Count) {
    if (Count == 0 || ChannelCount == 0) return;
    uint16_t first, last;
    SelectedChannels(Channel, first, last);
    WriteZeros(*this, first, last, Start, Count);
}

void TAudioStream::InsertSilence(int Channel, uint32_t Position, uint32_t Count) {
    if (Count == 0 || ChannelCount == 0) return;
    uint16_t first, last;
    SelectedChannels(Channel, first, last);
    for (uint16_t ch = first; ch <= last; ++ch)
        ChannelFiles[ch]->InsertBytes(uint64_t(Position) * BytesPerSample, uint64_t(Count) * BytesPerSample);
    // The opened run still holds the bytes that moved up; clear it.
    WriteZeros(*this, first, last, Position, Count);
    if (Reshaped && first == 0 && last + 1 == ChannelCount) Reshaped(Position, Count);
}

uint32_t TAudioStream::PasteFrom(int Channel, uint32_t Position, int Mode, TAudioStream& Source) {
    return StepTo(Channel, Position, Mode, 1, Source, Mode == 0);
}

uint32_t TAudioStream::MixIn(int Channel, uint32_t Position, uint8_t Divisor, TAudioStream& Source) {
    return StepTo(Channel, Position, 3, Divisor == 0 ? 1 : Divisor, Source, false);
}

// Mode 0 and 1 write the source, 2 averages with the destination, 3 adds the
// source divided by Divisor.
uint32_t TAudioStream::StepTo(int Channel, uint32_t Position, int Mode, uint8_t Divisor, TAudioStream& Source,
                              bool insert) {
    if (ChannelCount == 0 || Source.ChannelCount == 0 || &Source == this) return 0;
    const uint32_t L = Source.GetLength();
    if (L == 0) return 0;
    uint16_t first, last;
    SelectedChannels(Channel, first, last);
    // Positions are 32-bit: what would land past the last one is dropped.
    const uint64_t room = std::numeric_limits<uint32_t>::max() - uint64_t(Position);
    const uint64_t total = std::min<uint64_t>(Stepper::Count(Source.SampleRate, SampleRate, L), room);
    if (insert) {
        // Open exactly the run the stepping fills, so no stale sample stays in it.
        for (uint16_t ch = first; ch <= last; ++ch)
            ChannelFiles[ch]->InsertBytes(uint64_t(Position) * BytesPerSample, total * BytesPerSample);
    }
    Stepper st(Source.SampleRate, SampleRate, L);
    std::vector<uint32_t> idx(kBlock);
    std::vector<int32_t> src(kBlock), out(kBlock), cur(kBlock);
    uint64_t written = 0;
    TProgressScope progress(Context().Progress, L);
    while (written < total) {
        uint32_t m = st.Fill(idx.data(), static_cast<uint32_t>(std::min<uint64_t>(kBlock, total - written)), kBlock);
        if (m == 0) break;
        const uint32_t s0 = idx[0], span = idx[m - 1] - s0 + 1;
        const uint32_t dst = static_cast<uint32_t>(Position + written);
        for (uint16_t ch = first; ch <= last; ++ch) {
            uint16_t k = static_cast<uint16_t>(ch - first);
            uint16_t sc = k < Source.ChannelCount ? k : static_cast<uint16_t>(Source.ChannelCount - 1);
            Source.ReadBlock(sc, s0, span, src.data());
            for (uint32_t j = 0; j < m; ++j) out[j] = src[idx[j] - s0];
            if (Mode == 2) {
                ReadBlock(ch, dst, m, cur.data());
                for (uint32_t j = 0; j < m; ++j) out[j] = out[j] / 2 + cur[j] / 2;
            } else if (Mode == 3) {
                ReadBlock(ch, dst, m, cur.data());
                for (uint32_t j = 0; j < m; ++j) {
                    int64_t v = int64_t(out[j] / Divisor) + cur[j];
                    out[j] = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
                }
            }
            WriteBlock(ch, dst, m, out.data());
        }
        written += m;
        progress.Step(st.SourcePos());
    }
    if (insert && Reshaped && first == 0 && last + 1 == ChannelCount && total > 0) Reshaped(Position, int64_t(total));
    return static_cast<uint32_t>(written);
}

}  // namespace sq
