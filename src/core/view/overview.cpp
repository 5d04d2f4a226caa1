#include "view/overview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/lazy_source.h"
#include "store/paged_file.h"
#include "view/frame_extremes.h"

namespace sq {

namespace {

// Samples read per block call: big enough to amortise the call, small enough
// to keep the builder's memory constant and cancellation prompt.
constexpr uint32_t kReadRun = 1u << 19;

// Bytes of frames per read when the overview scans a file's frames directly:
// a piece that stays in the second-level cache from the kernel's copy to the
// scan.
constexpr uint32_t kScanBytes = 256u << 10;

// Largest and smallest of a block of B samples: SSE2 for 16 bits (B a
// multiple of 8), a loop of constant length the compiler vectorises otherwise.
template <typename T, uint32_t B>
inline void BlockExtremes(const T* x, T& hi, T& lo) {
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 2) {
        __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x)), l = h;
        for (uint32_t v = 1; v < B / 8; ++v) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x) + v);
            h = _mm_max_epi16(h, b);
            l = _mm_min_epi16(l, b);
        }
        h = _mm_max_epi16(h, _mm_shuffle_epi32(h, 0x4E));
        l = _mm_min_epi16(l, _mm_shuffle_epi32(l, 0x4E));
        h = _mm_max_epi16(h, _mm_shuffle_epi32(h, 0xB1));
        l = _mm_min_epi16(l, _mm_shuffle_epi32(l, 0xB1));
        h = _mm_max_epi16(h, _mm_shufflelo_epi16(h, 0xB1));
        l = _mm_min_epi16(l, _mm_shufflelo_epi16(l, 0xB1));
        hi = static_cast<T>(_mm_cvtsi128_si32(h));
        lo = static_cast<T>(_mm_cvtsi128_si32(l));
        return;
    }
#endif
    T h[4] = {x[0], x[1], x[2], x[3]}, l[4] = {x[0], x[1], x[2], x[3]};
    for (uint32_t j = 4; j < B; j += 4)
        for (int t = 0; t < 4; ++t) h[t] = std::max(h[t], x[j + t]), l[t] = std::min(l[t], x[j + t]);
    hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
    lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
}

// The extremes of x[0..n-1] (n > 0) and the index of the last occurrence of
// each, in one pass: large blocks, then small ones, then single samples; the
// block holding the last occurrence is remembered and searched at the end.
template <typename T>
void RunExtremes(const T* x, uint32_t n, T& hi, uint32_t& hiAt, T& lo, uint32_t& loAt) {
    constexpr uint32_t Big = sizeof(T) == 2 ? 64 : 16, Small = 8;
    hi = lo = x[0];
    uint32_t hiBlock = 0, loBlock = 0, hiLen = 1, loLen = 1;
    uint32_t j = 0;
    auto take = [&](T bh, T bl, uint32_t len) {
        if (bh >= hi) hi = bh, hiBlock = j, hiLen = len;
        if (bl <= lo) lo = bl, loBlock = j, loLen = len;
    };
    for (; j + Big <= n; j += Big) {
        T bh, bl;
        BlockExtremes<T, Big>(x + j, bh, bl);
        take(bh, bl, Big);
    }
    for (; j + Small <= n; j += Small) {
        T bh, bl;
        BlockExtremes<T, Small>(x + j, bh, bl);
        take(bh, bl, Small);
    }
    for (; j < n; ++j) take(x[j], x[j], 1);
    auto last = [&](uint32_t at, uint32_t len, T v) {
#if defined(__SSE2__)
        if constexpr (sizeof(T) == 2) {
            // Eight at a time from the block's end: the highest equal lane.
            const __m128i want = _mm_set1_epi16(v);
            for (uint32_t k = at + len; len >= 8 && k >= at + 8; k -= 8) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k - 8));
                const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(b, want));
                if (mask) return k - 8 + static_cast<uint32_t>((31 - __builtin_clz(static_cast<unsigned>(mask))) / 2);
            }
        }
#endif
        uint32_t k = at + len - 1;
        while (x[k] != v) --k;
        return k;
    };
    hiAt = last(hiBlock, hiLen, hi);
    loAt = last(loBlock, loLen, lo);
}

// Extremes of one point's range: the largest sample >= 0 and the smallest <= 0,
// later equal values winning, each with the index it was found at.
// T is the full-scale int32_t, or the stored int16_t of a 16-bit stream: the
// full-scale value grows strictly with the stored one and keeps its sign, so
// both find the same samples, and Point gives them on the full scale.
template <typename T>
struct Extremes {
    T max = 0, min = 0;
    uint64_t maxAt = 0, minAt = 0;
    bool maxSet = false, minSet = false;

    // Takes in x[0..n-1], found at first, first+1, ...: the extremes and
    // their last occurrence (so later equal values win).
    void AddRun(const T* x, uint32_t n, uint64_t first) {
        if (n == 0) return;
        T hi, lo;
        uint32_t hiAt, loAt;
        RunExtremes(x, n, hi, hiAt, lo, loAt);
        Take(hi, first + hiAt, lo, first + loAt);
    }
    // Takes in the extremes of a later run and where they were found.
    void Take(T hi, uint64_t hiAt, T lo, uint64_t loAt) {
        if (hi >= max) max = hi, maxAt = hiAt, maxSet = true;
        if (lo <= min) min = lo, minAt = loAt, minSet = true;
    }
    TOverviewPoint Point() {
        if (!maxSet) max = min, maxAt = minAt;
        if (!minSet) min = max, minAt = maxAt;
        const int32_t top = Full(max), bottom = Full(min);
        return maxAt < minAt ? TOverviewPoint{top, bottom} : TOverviewPoint{bottom, top};
    }
    static int32_t Full(T v) {
        if constexpr (sizeof(T) == 2)
            return ScaleFromStored(v, 2);
        else
            return v;
    }
};

// round((k+1) * length / OverviewSize + start), ties to even, exactly, capped at
// start + length. The start takes part in the rounding: it decides a tie.
uint64_t GroupEnd(uint64_t k, uint64_t start, uint64_t length) {
    const uint64_t num = (k + 1) * length;
    uint64_t q = num / OverviewSize + start;
    const uint64_t twiceRem = 2 * (num % OverviewSize);
    if (twiceRem > OverviewSize || (twiceRem == OverviewSize && (q & 1))) ++q;
    return std::min(q, start + length);
}

}  // namespace

void TOverview::SetChannelCount(uint16_t channels) {
    Channels.resize(channels);
    for (auto& c : Channels)
        if (c.size() != OverviewSize) c.assign(OverviewSize, TOverviewPoint{});
}

void TOverview::Release() {
    Channels.clear();
    Channels.shrink_to_fit();
}

bool TOverview::TryClaim() {
    bool expected = false;
    if (!GraphBusy.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    CancelRequested.store(false, std::memory_order_relaxed);
    return true;
}

void TOverview::Claim() {
    std::unique_lock<std::mutex> g(IdleLock);
    Idle.wait(g, [this] { return TryClaim(); });
}

void TOverview::Unclaim() {
    {
        std::lock_guard<std::mutex> g(IdleLock);
        GraphBusy.store(false, std::memory_order_release);
    }
    Idle.notify_all();
}

void TOverview::WaitIdle(unsigned) const {
    std::unique_lock<std::mutex> g(IdleLock);
    Idle.wait(g, [this] { return !GraphBusy.load(std::memory_order_acquire); });
}

namespace {

/** The grouped branch's points of one channel, fed run by run in time order:
 *  point K covers GroupEnd(K-1) .. GroupEnd(K)-1. */
template <typename T>
struct GroupFeed {
    std::vector<TOverviewPoint>& Out;
    uint64_t Start, Length;
    uint32_t K;
    uint64_t End;  // where point K's samples end
    Extremes<T> Group{};

    GroupFeed(std::vector<TOverviewPoint>& out, uint64_t start, uint64_t length, uint32_t firstPoint)
        : Out(out), Start(start), Length(length), K(firstPoint), End(GroupEnd(firstPoint, start, length)) {}

    /** x[0..n-1] are the samples at pos, pos+1, ... */
    void Feed(const T* x, uint32_t n, uint64_t pos) {
        for (uint32_t j = 0; j < n;) {
            // The part of the current group that lies in this run.
            const uint32_t stop = static_cast<uint32_t>(std::min<uint64_t>(n, End - pos));
            Group.AddRun(x + j, stop - j, pos + j);
            j = stop;
            if (pos + j < End) break;  // the group goes on in the next run
            if (K < OverviewSize) Out[K++] = Group.Point();
            Group = Extremes<T>{};
            End = GroupEnd(K, Start, Length);
        }
    }
};

/** The grouped branch's points of every channel at once, fed runs of frames
 *  in time order; piece(j, n, pos) adds frames j .. j+n-1 of the run, found
 *  at pos .. pos+n-1, to every channel's Group. */
struct FramesFeed {
    std::vector<std::vector<TOverviewPoint>>& Out;
    uint64_t Start, Length;
    uint32_t K;
    uint64_t End;
    std::vector<Extremes<int16_t>> Group;

    FramesFeed(std::vector<std::vector<TOverviewPoint>>& out, uint64_t start, uint64_t length, uint32_t firstPoint)
        : Out(out),
          Start(start),
          Length(length),
          K(firstPoint),
          End(GroupEnd(firstPoint, start, length)),
          Group(out.size()) {}

    template <typename Piece>
    void Feed(uint32_t n, uint64_t pos, Piece piece) {
        for (uint32_t j = 0; j < n;) {
            const uint32_t stop = static_cast<uint32_t>(std::min<uint64_t>(n, End - pos));
            if (stop > j) piece(j, stop - j, pos + j);
            j = stop;
            if (pos + j < End) break;
            if (K < OverviewSize) {
                for (size_t ch = 0; ch < Out.size(); ++ch) Out[ch][K] = Group[ch].Point();
                ++K;
            }
            for (auto& g : Group) g = Extremes<int16_t>{};
            End = GroupEnd(K, Start, Length);
        }
    }
};

/** The grouped branch over samples of type T (see Extremes), read by read(pos, n, buf). */
template <typename T, typename Read, typename Publish>
bool BuildGroups(TAudioStream& stream, uint32_t graphStart, uint32_t graphLength, std::vector<TOverviewPoint>& out,
                 const std::atomic<bool>& cancel, Read read, Publish publish) {
    std::vector<T> buf(std::min(graphLength, kReadRun));
    const uint64_t end = uint64_t(graphStart) + graphLength;
    GroupFeed<T> feed(out, graphStart, graphLength, 0);
    for (uint64_t pos = graphStart; pos < end; pos += kReadRun) {
        if (cancel.load(std::memory_order_relaxed) || stream.Context().Progress.CancelRequested()) return false;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kReadRun, end - pos));
        read(static_cast<uint32_t>(pos), n, buf.data());
        publish(n);
        feed.Feed(buf.data(), n, pos);
    }
    return true;
}

/**
 * The grouped branch for a stream whose channels all still read, over the
 * whole range, from one file opened in place: every channel's points in one
 * pass over the interleaved file, the range cut at point borders into parts
 * that run on the pool. Returns 1 when built, 0 when cancelled, -1 when the
 * stream is not such a stream (nothing done).
 */
template <typename T>
int BuildFromSource(TAudioStream& stream, std::vector<std::vector<TOverviewPoint>>& channels, uint32_t graphStart,
                    uint32_t graphLength, const std::atomic<bool>& cancel, TProgressScope& progress) {
    const uint16_t bps = stream.BytesPerSample;
    std::shared_ptr<TLazySource> source;
    uint64_t firstByte = 0;
    std::vector<uint16_t> sourceChannel(stream.ChannelCount);
    for (uint16_t ch = 0; ch < stream.ChannelCount; ++ch) {
        uint64_t at = 0;
        auto s = stream.ChannelFiles[ch]->SourceOf(uint64_t(graphStart) * bps, uint64_t(graphLength) * bps,
                                                   sourceChannel[ch], at);
        if (!s || (source && (s != source || at != firstByte))) return -1;
        source = s, firstByte = at;
    }
    if (!source || source->Layout().BytesPerSample != bps || firstByte % bps != 0) return -1;
    const uint64_t firstFrame = firstByte / bps;
    const uint16_t sourceChannels = source->Layout().Channels;
    std::atomic<uint64_t> done{0};
    std::atomic<bool> complete{true};
    // More parts than threads, so a slower thread does not hold up the end.
    const uint32_t parts = 16;
    // Part p: its first point and the samples from … to − 1 its points cover.
    struct PartRange {
        uint32_t K0;
        uint64_t From, To;
    };
    auto partRange = [&](size_t part) {
        const auto k0 = static_cast<uint32_t>(uint64_t(part) * OverviewSize / parts);
        const auto k1 = static_cast<uint32_t>(uint64_t(part + 1) * OverviewSize / parts);
        return PartRange{k0, k0 == 0 ? graphStart : GroupEnd(k0 - 1, graphStart, graphLength),
                         GroupEnd(k1 - 1, graphStart, graphLength)};
    };
    auto stopped = [&] {
        if (complete.load(std::memory_order_relaxed) && !cancel.load(std::memory_order_relaxed) &&
            !stream.Context().Progress.CancelRequested())
            return false;
        complete.store(false, std::memory_order_relaxed);
        return true;
    };
    if constexpr (sizeof(T) == 2) {
        if (sourceChannels <= 2 && source->Layout().FrameBytes == 2u * sourceChannels) {
            // Mono or stereo 16-bit: the extremes straight from the frames as
            // the file holds them, read in pieces small enough to stay in
            // the cache between the read and the scan.
            const uint32_t frameBytes = source->Layout().FrameBytes;
            const uint32_t kFrames = kScanBytes / frameBytes;
            stream.Context().Pool->ParallelFor(parts, [&](size_t part) {
                const auto [k0, from, to] = partRange(part);
                std::vector<int16_t> frames(size_t(kFrames) * sourceChannels);
                FramesFeed feed(channels, graphStart, graphLength, k0);
                for (uint64_t pos = from; pos < to; pos += kFrames) {
                    if (stopped()) return;
                    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kFrames, to - pos));
                    source->ReadRawFrames(static_cast<uint32_t>(firstFrame + (pos - graphStart)), n,
                                          reinterpret_cast<uint8_t*>(frames.data()));
                    if (sourceChannels == 2) {
                        feed.Feed(n, pos, [&](uint32_t j, uint32_t len, uint64_t at) {
                            TChannelExtremes16 e[2];
                            StereoExtremes16(frames.data() + 2 * size_t(j), len, e);
                            // Only the order of the two matters within the run, and
                            // the run's place against other runs: any two indices in
                            // it in that order stand for where they were found.
                            const uint64_t last = at + len - 1, before = last - (len > 1 ? 1 : 0);
                            for (size_t ch = 0; ch < channels.size(); ++ch) {
                                const TChannelExtremes16& c = e[sourceChannel[ch]];
                                const bool one = c.Hi == c.Lo;
                                feed.Group[ch].Take(c.Hi, c.HiLast || one ? last : before, c.Lo,
                                                    c.HiLast ? before : last);
                            }
                        });
                    } else {
                        feed.Feed(n, pos, [&](uint32_t j, uint32_t len, uint64_t at) {
                            int16_t hi, lo;
                            uint32_t hiAt, loAt;
                            RunExtremes(frames.data() + j, len, hi, hiAt, lo, loAt);
                            for (auto& g : feed.Group) g.Take(hi, at + hiAt, lo, at + loAt);
                        });
                    }
                    progress.Publish(done.fetch_add(n, std::memory_order_relaxed) + n);
                }
            });
            return complete.load() ? 1 : 0;
        }
    }
    // Frames per read: up to a megabyte of stored samples, so memory stays
    // bounded at any channel count.
    const uint32_t kBlock = std::clamp<uint32_t>((1u << 20) / (uint32_t(bps) * sourceChannels), 1024, 1u << 16);
    stream.Context().Pool->ParallelFor(parts, [&](size_t part) {
        const auto [k0, from, to] = partRange(part);
        std::vector<uint8_t> stored(size_t(kBlock) * bps * sourceChannels);
        std::vector<uint8_t*> runs(sourceChannels);
        for (uint16_t c = 0; c < sourceChannels; ++c) runs[c] = stored.data() + size_t(c) * kBlock * bps;
        std::vector<int32_t> values(sizeof(T) == 4 ? kBlock : 0);
        std::vector<GroupFeed<T>> feeds;
        feeds.reserve(channels.size());
        for (auto& out : channels) feeds.emplace_back(out, graphStart, graphLength, k0);
        for (uint64_t pos = from; pos < to; pos += kBlock) {
            if (stopped()) return;
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlock, to - pos));
            source->ReadFrames(static_cast<uint32_t>(firstFrame + (pos - graphStart)), n, runs.data());
            for (size_t ch = 0; ch < channels.size(); ++ch) {
                const uint8_t* run = runs[sourceChannel[ch]];
                if constexpr (sizeof(T) == 2) {
                    feeds[ch].Feed(reinterpret_cast<const T*>(run), n, pos);
                } else {
                    UnpackSamples(run, n, bps, values.data());
                    feeds[ch].Feed(values.data(), n, pos);
                }
            }
            progress.Publish(done.fetch_add(n, std::memory_order_relaxed) + n);
        }
    });
    return complete.load() ? 1 : 0;
}

/** One channel's points (see BuildChannelOverview); publish(n) reports n more
 *  samples read. Returns false when cancelled. */
template <typename Publish>
bool BuildPoints(TAudioStream& stream, uint16_t ch, uint32_t graphStart, uint32_t graphLength,
                 std::vector<TOverviewPoint>& out, const std::atomic<bool>& cancel, Publish publish) {
    const uint64_t end = uint64_t(graphStart) + graphLength;
    if (graphLength >= OverviewSize) {
        if (stream.BytesPerSample == 2)
            // 16-bit samples are compared as stored, with no conversion of each.
            return BuildGroups<int16_t>(
                stream, graphStart, graphLength, out, cancel,
                [&](uint32_t pos, uint32_t n, int16_t* b) { stream.ReadRaw(ch, pos, n, b); }, publish);
        return BuildGroups<int32_t>(
            stream, graphStart, graphLength, out, cancel,
            [&](uint32_t pos, uint32_t n, int32_t* b) { stream.ReadBlock(ch, pos, n, b); }, publish);
    }
    // Spread branch: each sample covers `step` points, the fraction carried on.
    std::vector<int32_t> buf(std::min(graphLength, kReadRun));
    const long double step = static_cast<long double>(OverviewSize) / graphLength;
    long double acc = step;
    uint32_t k = 0;
    for (uint64_t pos = graphStart; pos < end; pos += kReadRun) {
        if (cancel.load(std::memory_order_relaxed) || stream.Context().Progress.CancelRequested()) return false;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kReadRun, end - pos));
        stream.ReadBlock(ch, static_cast<uint32_t>(pos), n, buf.data());
        publish(n);
        for (uint32_t j = 0; j < n; ++j) {
            const auto points = static_cast<uint32_t>(acc);  // truncated
            const uint32_t stop = std::min<uint64_t>(uint64_t(k) + points, OverviewSize);
            std::fill(out.begin() + k, out.begin() + stop, TOverviewPoint{buf[j], buf[j]});
            k = stop;
            acc = (acc - points) + step;
        }
    }
    return true;
}

}  // namespace

bool TOverview::BuildChannelOverview(TAudioStream& stream, uint16_t ch, uint32_t graphStart, uint32_t graphLength,
                                     uint32_t sampleCount) {
    // A file that cannot be read (a failing disk, a source changed by another
    // program) leaves the points unbuilt: the painter and the overview thread
    // never see the error, the operation that reads next reports it.
    try {
        return BuildChannelOverviewOrThrow(stream, ch, graphStart, graphLength, sampleCount);
    } catch (const TCancelled&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool TOverview::BuildOverview(TAudioStream& stream, uint32_t graphStart, uint32_t graphLength, uint32_t sampleCount) {
    try {
        return BuildOverviewOrThrow(stream, graphStart, graphLength, sampleCount);
    } catch (const TCancelled&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool TOverview::BuildChannelOverviewOrThrow(TAudioStream& stream, uint16_t ch, uint32_t graphStart,
                                            uint32_t graphLength, uint32_t sampleCount) {
    if (ch >= Channels.size()) return true;
    std::vector<TOverviewPoint>& out = Channels[ch];
    out.assign(OverviewSize, TOverviewPoint{});
    if (sampleCount == 0 || graphLength == 0) return true;
    TProgressScope progress(stream.Context().Progress, graphLength);
    uint64_t done = 0;
    return BuildPoints(stream, ch, graphStart, graphLength, out, CancelRequested, [&](uint32_t n) {
        done += n;
        progress.Publish(done);
    });
}

bool TOverview::BuildOverviewOrThrow(TAudioStream& stream, uint32_t graphStart, uint32_t graphLength,
                                     uint32_t sampleCount) {
    SetChannelCount(stream.ChannelCount);
    for (auto& c : Channels) c.assign(OverviewSize, TOverviewPoint{});
    if (sampleCount == 0 || graphLength == 0 || stream.ChannelCount == 0) return true;
    // The channels are read and summarised in parallel; the bar shows the
    // samples read over all of them.
    TProgressScope progress(stream.Context().Progress, graphLength);
    if (graphLength >= OverviewSize && stream.BytesPerSample >= 1 && stream.BytesPerSample <= 4) {
        const int built =
            stream.BytesPerSample == 2
                ? BuildFromSource<int16_t>(stream, Channels, graphStart, graphLength, CancelRequested, progress)
                : BuildFromSource<int32_t>(stream, Channels, graphStart, graphLength, CancelRequested, progress);
        if (built >= 0) return built == 1;
    }
    std::atomic<uint64_t> done{0};
    std::atomic<bool> complete{true};
    const uint16_t channels = stream.ChannelCount;
    stream.Context().Pool->ParallelFor(channels, [&](size_t ch) {
        if (!complete.load(std::memory_order_relaxed)) return;
        const bool built = BuildPoints(stream, static_cast<uint16_t>(ch), graphStart, graphLength, Channels[ch],
                                       CancelRequested, [&](uint32_t n) {
                                           const uint64_t d = done.fetch_add(n, std::memory_order_relaxed) + n;
                                           progress.Publish(d / channels);
                                       });
        if (!built) complete.store(false, std::memory_order_relaxed);
    });
    return complete.load();
}

}  // namespace sq
