/*
 * Lets a second thread read an operation's output while its last pass is still producing it. The
 * writing side goes from Arm through Begin, Done and Finish; the reading side goes through
 * WaitBegin, WaitFinal and WaitEnd, then Leave, and both meet in State and Reached under Lock,
 * with Changed as the signal. When the output is to be dropped, Write, Room and Placed keep
 * stretches of it in a small ring of memory slots per channel, Read merges those with the files,
 * and Consumed frees them unwritten. Whenever that plan ends early, WriteBackLocked moves what is
 * held to the files.
 */
#include "shell/follow.h"

#include <algorithm>
#include <cstring>

#include "store/audio_stream.h"
#include "store/context.h"

namespace sq {

TFollow::TFollow(TContext& context) : Context(context) {
    Context.SetPassSink(this, this);
}

TFollow::~TFollow() {
    // The context outlives this object, so it must not keep the pointers.
    Context.SetPassSink(nullptr, nullptr);
}

void TFollow::Reset(TState state) {
    std::lock_guard<std::mutex> g(Lock);
    State = state;
    Stream = nullptr;
    Reading = false;
    Reached.clear();
    Ahead.clear();
    Taking.store(nullptr, std::memory_order_release);
    Holding = false;
    Held.clear();
    DropAfter = false;
    // Lost outlives Disarm, so Dropped still answers for the run that has ended; the next Arm
    // clears it.
    if (state == TState::Armed) Lost = false;
}

void TFollow::Arm(bool dropAfter) {
    // Reset takes Lock itself and clears DropAfter, so the lock is taken only after it and the
    // flag is set last.
    Reset(TState::Armed);
    std::lock_guard<std::mutex> g(Lock);
    DropAfter = dropAfter;
}

// Ends the run for both sides. On success nothing is written back here, since the reader may still
// be taking held samples; Leave sends the remainder to the files. On failure this blocks until the
// reader is outside the stream. A run already failed by a second Begin keeps that state but still
// goes through the wait and the write-back.
void TFollow::Finish(bool succeeded, const TAudioStream* result) {
    std::unique_lock<std::mutex> g(Lock);
    if (State == TState::Idle) return;
    if (State == TState::Armed || State == TState::Begun) {
        // Armed and never begun: it succeeded without a follower's part, and
        // WaitBegin says so by giving no stream.
        const bool same = State == TState::Armed || Stream == result;
        State = succeeded && same ? TState::Succeeded : TState::Failed;
        if (State == TState::Failed && Holding && Stream != result) {
            // The document ended with another stream: the one begun may be
            // gone already, and what it held no longer matters.
            Taking.store(nullptr, std::memory_order_release);
            Holding = false;
        }
    }
    Changed.notify_all();
    // The caller is about to put the stream back or drop it: not while the
    // reader is inside it. What is still held goes to the files first, so
    // the stream is whole again (as far as the failed operation got).
    if (State == TState::Failed) {
        // Reading turns false when the reader enters its next wait or calls Leave, so a reader
        // that does neither would block the operation's thread here for good.
        Changed.wait(g, [&] { return !Reading; });
        WriteBackLocked();
    }
}

void TFollow::Disarm() {
    Reset(TState::Idle);
}

// Fixes the range [start, end) that the last pass will rewrite in channels first to last. It takes
// effect only when armed; a finished or idle run ignores it.
void TFollow::Begin(TAudioStream& stream, uint16_t first, uint16_t last, uint32_t start, uint32_t end,
                    uint32_t length) {
    std::lock_guard<std::mutex> g(Lock);
    if (State == TState::Begun) {
        // A second last pass: what was read may change again, and it may
        // read what the first one wrote.
        State = TState::Failed;
        WriteBackLocked();
        Changed.notify_all();
        return;
    }
    if (State != TState::Armed) return;
    State = TState::Begun;
    Stream = &stream;
    Length = length;
    Start = start;
    End = std::max(start, end);
    // Channels the pass does not write count as final up to End from the outset; those it does
    // write start at Start and advance through Done. The 32-bit counter lets the loop end even
    // when last is 65535.
    Reached.assign(stream.ChannelCount, End);
    for (uint32_t c = first; c <= last && c < Reached.size(); ++c) Reached[c] = Start;
    Ahead.assign(stream.ChannelCount, {});
    // When this does not hold, the reader can still follow the pass, but through the files alone.
    if (DropAfter && stream.BytesPerSample >= 1 && stream.BytesPerSample <= 4 && first <= last &&
        last < stream.ChannelCount && End > Start) {
        BytesPerSample = stream.BytesPerSample;
        HeldFirst = first;
        // Rounded up, so a short last stretch counts too: were kHeldSamples 1000, a range of 2500
        // samples would give 3 stretches.
        const size_t stretches = (size_t(End - Start) + kHeldSamples - 1) / kHeldSamples;
        Held.clear();
        Held.resize(size_t(last - first) + 1);
        for (THeldChannel& h : Held) {
            // The memory is kHeldStretches stretches per channel however long the range is; only
            // Decided grows with the range.
            h.Bytes = MakeMapped<uint8_t>(size_t(kHeldStretches) * kHeldSamples * BytesPerSample);
            h.Slots.assign(kHeldStretches, THeld{});
            h.Decided.assign(stretches, 0);
        }
        Holding = true;
        // Published last, once the slots are complete, because Taking is an atomic that can be
        // read without Lock.
        Taking.store(&stream, std::memory_order_release);
    }
    Changed.notify_all();
}

// Adds [from, to) to the slot's sorted list and joins pieces that overlap or touch. With {0,100}
// and {200,300} present, adding {100,200} inserts it between them, and the walk from the piece
// before it merges all three into {0,300}.
void TFollow::AddWritten(THeld& h, uint32_t from, uint32_t to) {
    // Kept sorted and merged: a pass writes a stretch in a few long pieces.
    auto& w = h.Written;
    auto it = std::lower_bound(w.begin(), w.end(), std::make_pair(from, to));
    it = w.insert(it, {from, to});
    size_t i = it == w.begin() ? 0 : size_t(it - w.begin()) - 1;
    while (i + 1 < w.size()) {
        if (w[i + 1].first <= w[i].second) {
            w[i].second = std::max(w[i].second, w[i + 1].second);
            w.erase(w.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else if (w[i + 1].first > to) {
            break;
        } else {
            ++i;
        }
    }
}

// Stops the holding and stores each held piece in the stream; Lock must be held. Only the ranges
// in Written are stored, because the rest of a slot's memory was not filled by the pass and would
// overwrite good samples in the file.
void TFollow::WriteBackLocked() {
    Taking.store(nullptr, std::memory_order_release);
    if (!Holding) return;
    Holding = false;
    for (size_t c = 0; c < Held.size(); ++c) {
        THeldChannel& hc = Held[c];
        for (size_t k = 0; k < hc.Slots.size(); ++k) {
            THeld& h = hc.Slots[k];
            if (h.Stretch < 0) continue;
            const uint8_t* bytes = hc.Bytes.get() + k * size_t(kHeldSamples) * BytesPerSample;
            const uint32_t base = Start + static_cast<uint32_t>(h.Stretch) * kHeldSamples;
            for (const auto& [from, to] : h.Written)
                Stream->WriteStored(static_cast<uint16_t>(HeldFirst + c), base + from, to - from,
                                    bytes + size_t(from) * BytesPerSample);
            // Later writes to this stretch now go to the file as well, and emptying the slot tells
            // a Write or Placed still under way that its place is gone.
            hc.Decided[static_cast<size_t>(h.Stretch)] = 2;
            h = THeld{};
        }
    }
}

// Cuts a request down to its first part that lies in a single stretch, or wholly outside the held
// range; callers loop over the rest. Were kHeldSamples 1000 and Start 500, position 2300 with
// count 1000 would give stretch 1, offset 800 and N 200, provided End is at least 2500.
TFollow::TPiece TFollow::PieceLocked(const TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count,
                                     bool active) const {
    TPiece piece{count, false, 0, 0};
    const bool inside = active && &stream == Stream && channel >= HeldFirst &&
                        size_t(channel - HeldFirst) < Held.size() && position >= Start && position < End;
    if (!inside) {
        // Up to the range, or all of it past the range's end.
        if (active && position < Start) piece.N = std::min(count, Start - position);
        return piece;
    }
    const uint32_t rel = position - Start;
    piece.Inside = true;
    piece.Stretch = rel / kHeldSamples;
    piece.Off = rel % kHeldSamples;
    piece.N = std::min({count, kHeldSamples - piece.Off, End - position});
    return piece;
}

// Settles once, at the first touch, where a stretch goes: Decided is 0 while open, 1 for memory, 2
// for the file. Stretches that are kHeldStretches apart share a slot, so with 4 slots stretch 5
// goes to the file if stretch 1 still occupies slot 1. A held stretch that has since been consumed
// gives null, which sends late writes to the file.
TFollow::THeld* TFollow::ClaimLocked(uint16_t channel, const TPiece& piece) {
    THeldChannel& hc = Held[channel - HeldFirst];
    uint8_t& decided = hc.Decided[static_cast<size_t>(piece.Stretch)];
    THeld& h = hc.Slots[static_cast<size_t>(piece.Stretch % kHeldStretches)];
    if (decided == 0) {
        // Held when its slot is free; otherwise the whole stretch goes to
        // the file, so that none is split between the two.
        if (h.Stretch < 0) {
            h.Stretch = piece.Stretch;
            // A fresh number for each claim lets a writer that copied outside the lock recognise
            // that its slot was emptied or reused meanwhile.
            h.Generation = ++Generations;
            decided = 1;
        } else {
            decided = 2;
        }
    }
    return decided == 1 && h.Stretch == piece.Stretch ? &h : nullptr;
}

uint8_t* TFollow::HeldBytesLocked(uint16_t channel, int64_t stretch, uint32_t off) const {
    return Held[channel - HeldFirst].Bytes.get() +
           (size_t(stretch % kHeldStretches) * kHeldSamples + off) * BytesPerSample;
}

void TFollow::Write(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, const void* src) {
    const auto* bytes = static_cast<const uint8_t*>(src);
    const uint32_t bps = stream.BytesPerSample;
    while (count > 0) {
        uint32_t n = count;
        uint8_t* dst = nullptr;
        THeld* slot = nullptr;
        uint64_t generation = 0;
        int64_t stretch = 0;
        uint32_t off = 0;
        {
            std::lock_guard<std::mutex> g(Lock);
            const TPiece piece = PieceLocked(stream, channel, position, count, Holding);
            n = piece.N;
            if (piece.Inside) {
                stretch = piece.Stretch;
                off = piece.Off;
                slot = ClaimLocked(channel, piece);
                if (slot) {
                    generation = slot->Generation;
                    dst = HeldBytesLocked(channel, stretch, off);
                }
            }
        }
        bool held = false;
        if (slot) {
            // Copied without the lock so the reader is not held up; the piece counts as written
            // only once AddWritten records it below.
            std::memcpy(dst, bytes, size_t(n) * bps);
            std::lock_guard<std::mutex> g(Lock);
            // Written back to the file meanwhile (the run was given up): this
            // piece follows it there.
            if (slot->Stretch == stretch && slot->Generation == generation) {
                AddWritten(*slot, off, off + n);
                held = true;
            }
        }
        if (!held) stream.WriteStored(channel, position, n, bytes);
        bytes += size_t(n) * bps;
        position += n;
        count -= n;
    }
}

// Gives the pass a place to compute its output directly in a slot, saving the copy in Write. It is
// all or nothing: a request that crosses a stretch or range boundary gets null and has to go
// another way. The samples become readable only after Placed is called with the same ticket.
uint8_t* TFollow::Room(const TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count,
                       uint64_t& ticket) {
    std::lock_guard<std::mutex> g(Lock);
    if (!Holding || count == 0) return nullptr;
    const TPiece piece = PieceLocked(stream, channel, position, count, true);
    if (!piece.Inside || piece.N != count) return nullptr;
    THeld* slot = ClaimLocked(channel, piece);
    if (!slot) return nullptr;
    ticket = slot->Generation;
    return HeldBytesLocked(channel, piece.Stretch, piece.Off);
}

void TFollow::Placed(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, uint64_t ticket,
                     const uint8_t* room) {
    {
        std::lock_guard<std::mutex> g(Lock);
        const TPiece piece = PieceLocked(stream, channel, position, count, Holding);
        if (piece.Inside && piece.N == count) {
            THeld& h = Held[channel - HeldFirst].Slots[static_cast<size_t>(piece.Stretch % kHeldStretches)];
            if (h.Stretch == piece.Stretch && h.Generation == ticket) {
                AddWritten(h, piece.Off, piece.Off + count);
                return;
            }
        }
    }
    // Written back to the file meanwhile (the run was given up): these
    // samples follow it there. The room stays until the next run.
    stream.WriteStored(channel, position, count, room);
}

void TFollow::Read(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, void* dst) {
    auto* out = static_cast<uint8_t*>(dst);
    const uint32_t bps = stream.BytesPerSample;
    std::vector<std::pair<uint32_t, uint32_t>> written;
    while (count > 0) {
        uint32_t n = count;
        const uint8_t* src = nullptr;
        uint32_t off = 0;
        written.clear();
        {
            std::lock_guard<std::mutex> g(Lock);
            // Tests for existing slots rather than Holding, which may already be false while slots
            // still contain samples.
            const TPiece piece = PieceLocked(stream, channel, position, count, !Held.empty());
            n = piece.N;
            if (piece.Inside) {
                const int64_t stretch = piece.Stretch;
                off = piece.Off;
                const THeldChannel& hc = Held[channel - HeldFirst];
                const THeld& h = hc.Slots[static_cast<size_t>(stretch % kHeldStretches)];
                if (hc.Decided[static_cast<size_t>(stretch)] == 1 && h.Stretch == stretch) {
                    src = HeldBytesLocked(channel, stretch, 0);
                    // Copied under the lock, since AddWritten may rearrange the list while the
                    // samples are being copied out.
                    written = h.Written;
                }
            }
        }
        if (!src) {
            stream.ReadRaw(channel, position, n, out);
        } else {
            // What the pass wrote comes from memory; anything it left alone
            // is in the file as it was.
            uint32_t at = off;
            const uint32_t end = off + n;
            // For offsets 100 to 400 with {150,250} written, the file supplies 100 to 150, memory
            // 150 to 250, and the file again 250 to 400.
            for (const auto& [from, to] : written) {
                if (to <= at) continue;
                if (from >= end) break;
                if (from > at) stream.ReadRaw(channel, position + (at - off), from - at, out + size_t(at - off) * bps);
                const uint32_t a = std::max(from, at), b = std::min(to, end);
                std::memcpy(out + size_t(a - off) * bps, src + size_t(a) * bps, size_t(b - a) * bps);
                at = b;
            }
            if (at < end) stream.ReadRaw(channel, position + (at - off), end - at, out + size_t(at - off) * bps);
        }
        out += size_t(n) * bps;
        position += n;
        count -= n;
    }
}

// Frees the slots of all channels whose stretch ends at or before to, without storing them, so the
// reader must be finished with every channel up to there. Written samples discarded this way are
// in no file, which Lost records.
void TFollow::Consumed(uint32_t to) {
    bool freed = false;
    {
        std::lock_guard<std::mutex> g(Lock);
        for (THeldChannel& hc : Held)
            for (THeld& h : hc.Slots) {
                if (h.Stretch < 0) continue;
                // The last stretch may be short and ends at End; without the limit its slot would
                // not be freed when the reader reaches the end of the range.
                const uint64_t end = std::min<uint64_t>(uint64_t(Start) + uint64_t(h.Stretch + 1) * kHeldSamples, End);
                if (end > to) continue;
                if (!h.Written.empty()) Lost = true;
                h = THeld{};
                freed = true;
            }
    }
    if (freed) Changed.notify_all();  // a pass may wait for the room (WaitRoom)
}

// Returns true when the stretch at position is in memory or would find its slot free, false when
// it belongs in the file. It waits only while the stretch is undecided and its slot is occupied,
// and claims nothing itself.
bool TFollow::WaitRoom(const TAudioStream& stream, uint16_t channel, uint32_t position) {
    std::unique_lock<std::mutex> g(Lock);
    for (;;) {
        if (!Holding || State != TState::Begun) return false;
        const TPiece piece = PieceLocked(stream, channel, position, 1, true);
        if (!piece.Inside) return false;
        const THeldChannel& hc = Held[channel - HeldFirst];
        const uint8_t decided = hc.Decided[static_cast<size_t>(piece.Stretch)];
        if (decided != 0) return decided == 1;
        if (hc.Slots[static_cast<size_t>(piece.Stretch % kHeldStretches)].Stretch < 0) return true;
        Changed.wait(g);
    }
}

bool TFollow::Dropped() const {
    std::lock_guard<std::mutex> g(Lock);
    return Lost;
}

void TFollow::Done(const TAudioStream& stream, uint16_t channel, uint32_t from, uint32_t to) {
    Done(stream, std::span<const uint16_t>(&channel, 1), from, to);
}

void TFollow::Done(const TAudioStream& stream, std::span<const uint16_t> channels, uint32_t from, uint32_t to) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(Lock);
        if (State != TState::Begun || &stream != Stream) return;
        from = std::max(from, Start);
        to = std::min(to, End);
        if (from >= to) return;
        // DoneLocked has to come first in the condition: it records the progress of each channel,
        // whether or not the reader waits for that one.
        for (const uint16_t channel : channels)
            if (channel < Reached.size() && DoneLocked(channel, from, to) && channel == WaitChannel &&
                Reached[channel] >= WaitTo)
                wake = true;
    }
    // Only the reader's own wait can end here: it is woken once, when what it
    // waits for is there, not for every stretch on the way, and after the
    // lock is let go, so that it does not wake only to wait for the lock.
    if (wake) Changed.notify_all();
}

// Moves the channel's final mark forward and returns whether it moved. Stretches may finish out of
// order: with the mark at 0, finishing 100 to 200 is only noted in Ahead; finishing 0 to 100 then
// moves the mark to 100 and, through the noted piece, on to 200.
bool TFollow::DoneLocked(uint16_t channel, uint32_t from, uint32_t to) {
    uint32_t& reached = Reached[channel];
    if (from > reached) {
        uint32_t& ahead = Ahead[channel][from];
        ahead = std::max(ahead, to);
        return false;
    }
    if (to <= reached) return false;
    reached = to;
    auto& ahead = Ahead[channel];
    while (!ahead.empty() && ahead.begin()->first <= reached) {
        reached = std::max(reached, ahead.begin()->second);
        ahead.erase(ahead.begin());
    }
    return true;
}

// Waits until the armed operation begins its last pass or ends. A stream is returned even if the
// operation has already succeeded by then; from here until the reader's next wait or Leave, a
// failing Finish waits for it.
TAudioStream* TFollow::WaitBegin(uint32_t& length) {
    std::unique_lock<std::mutex> g(Lock);
    Reading = false;
    Changed.wait(g, [&] { return State != TState::Armed; });
    if ((State != TState::Begun && State != TState::Succeeded) || !Stream) return nullptr;
    Reading = true;
    length = Length;
    return Stream;
}

// Stays true after the run has succeeded or failed, until the next Arm or Disarm forgets the
// stream.
bool TFollow::Follows(const TAudioStream& stream, uint32_t* length) const {
    std::lock_guard<std::mutex> g(Lock);
    if (State == TState::Idle || Stream != &stream) return false;
    if (length) *length = Length;
    return true;
}

// Waits until the samples from from to to of the channel will change no more. Samples outside the
// range are final as soon as the pass has begun, and success makes everything final. False means
// the run failed or was disarmed, and the stream must then be left alone.
bool TFollow::WaitFinal(uint16_t channel, uint32_t from, uint32_t to) {
    std::unique_lock<std::mutex> g(Lock);
    // While waiting the reader is outside the stream, and a Finish blocked on it can go on.
    Reading = false;
    Changed.notify_all();
    WaitChannel = channel;
    WaitTo = to;
    Changed.wait(g, [&] {
        if (State == TState::Armed) return false;
        if (State != TState::Begun) return true;
        if (to <= Start || from >= End || channel >= Reached.size()) return true;
        // Limited here because End is known only after Begin; Done stops at End, so a target
        // beyond it would not be reached.
        WaitTo = std::min(to, End);
        return Reached[channel] >= WaitTo;
    });
    WaitChannel = UINT16_MAX;
    if (State == TState::Failed || State == TState::Idle) return false;
    Reading = true;
    return true;
}

bool TFollow::WaitEnd() {
    std::unique_lock<std::mutex> g(Lock);
    Reading = false;
    Changed.notify_all();
    Changed.wait(g, [&] { return State == TState::Succeeded || State == TState::Failed || State == TState::Idle; });
    return State == TState::Succeeded;
}

// Ends the holding for this stream but not the following: State stays as it is, and the reader
// goes on with the files.
void TFollow::KeepInFiles(const TAudioStream& stream) {
    std::lock_guard<std::mutex> g(Lock);
    if (!Holding || Stream != &stream) return;
    // Looked up before the write-back, which empties every slot.
    bool used = false;
    for (const THeldChannel& hc : Held)
        for (const THeld& h : hc.Slots) used = used || h.Stretch >= 0;
    WriteBackLocked();
    // A reader copies held bytes outside the lock: only memory nobody was
    // given may go.
    if (!used) Held.clear();
}

void TFollow::Leave() {
    std::lock_guard<std::mutex> g(Lock);
    Reading = false;
    // A reader that stops before the end (its save failed) leaves the rest
    // of the output to the files.
    if (State == TState::Begun || State == TState::Succeeded) WriteBackLocked();
    Changed.notify_all();
}

}  // namespace sq
