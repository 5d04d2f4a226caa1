#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "store/mapped_memory.h"

namespace sq {

class TAudioStream;

/**
 * Lets one reader follow the result of the operation that runs now, reading
 * each stretch of it as soon as it is final instead of after the end: the
 * batch tool saves a document while the operation that precedes the save
 * still runs, so the file is written (and reaches the disk) alongside the
 * computation.
 *
 * An operation takes part by calling Begin just before the pass that writes
 * its result for good, once the stream's shape (channels, format, length) no
 * longer changes, and Done for every stretch that pass has finished. One that
 * never calls Begin is not followed: the reader learns so when it ends and
 * reads afterwards. Outside a followed run every call is a no-op and every
 * wait returns at once.
 *
 * When the document is dropped once saved (the batch tool's last step), the
 * last pass's output need not reach the channel files at all: its writes
 * (TAudioStream::WriteRaw) are held in memory until the reader has taken
 * them (Read), and only what finds no room there goes to the files. The
 * document then no longer holds its audio (Dropped), which is why this is
 * only for a document nobody reads again.
 *
 * Thread rules: the runner arms before the operation starts and calls Finish
 * when it ends (on a failure before the stream is put back, since Finish then
 * waits until the reader has let go of it); Begin, Done and Write come from
 * the operation's threads; the waits, Read and Consumed from the reader's
 * threads (Read from several at once, for different channels).
 */
class TFollow {
public:
    /** Samples per stretch of held output, and stretches held per channel. */
    static constexpr uint32_t kHeldSamples = uint32_t(1) << 16;
    static constexpr uint32_t kHeldStretches = 8;
    /** How much a reader of held output should read at a time, so that the
     *  operation finds room while it reads. */
    static constexpr uint32_t kHeldReadSamples = 2 * kHeldSamples;

    // The runner.
    /** The next operation is followed; with dropAfter its document is dropped
     *  after the save, and the last pass's output may bypass the channel files. */
    void Arm(bool dropAfter = false);
    /** The operation ended (only the first call counts). With succeeded
     *  false, or when the stream begun is not `result` (the document's stream
     *  after the operation), the reader gets nothing more, and this waits
     *  until it has stopped reading. */
    void Finish(bool succeeded, const TAudioStream* result);
    /** Back to no follower, once the reader is done. */
    void Disarm();

    // The operation.
    /** From now on, channels first … last of stream hold their final result
     *  outside [start, end) and receive it inside that range by Done; the
     *  stream keeps its format and its length becomes length. Only the first
     *  Begin of a run counts: a second one makes the run unfollowable. */
    void Begin(TAudioStream& stream, uint16_t first, uint16_t last, uint32_t start, uint32_t end, uint32_t length);
    /** Samples [from, to) of stream's channel are final (ignored for another
     *  stream than the one begun). Any order, any thread. */
    void Done(const TAudioStream& stream, uint16_t channel, uint32_t from, uint32_t to);
    /** The same for several channels at once: a reader waiting for any of
     *  them is woken at most once, when all of them are final. */
    void Done(const TAudioStream& stream, std::span<const uint16_t> channels, uint32_t from, uint32_t to);
    /** Whether stream's writes go through Write (only while a run armed with
     *  dropAfter is in its last pass). */
    bool Takes(const TAudioStream& stream) const noexcept { return Taking.load(std::memory_order_acquire) == &stream; }
    /** A write of stored bytes (count samples) to stream: held for the reader
     *  where the last pass writes and there is room, else written to the file.
     *  A last pass never reads what it has written itself. */
    void Write(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, const void* src);
    /** The last pass of stream keeps its output in the channel files after
     *  all: for a pass whose every write is longer than what held output
     *  takes, holding would bring nothing but its memory. Held memory is given
     *  back when nothing has been held yet. */
    void KeepInFiles(const TAudioStream& stream);
    /** Room in held output where a last pass may make count stored samples
     *  of stream's channel from position itself, instead of handing them to
     *  Write: when they lie within one stretch that is held (or is claimed for
     *  holding now, as by Write), a pointer to their place, with a ticket for
     *  Placed; else null, and Write is the way. What the room holds counts as
     *  written only once Placed is called. */
    uint8_t* Room(const TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, uint64_t& ticket);
    /** For a last pass that makes its output in order and would rather wait
     *  for the reader than write to the files: waits until channel's stretch
     *  at position may be held (its slot is free or already its own). False,
     *  at once, where nothing may be held (outside the range, the run not
     *  holding or no longer: the reader left, the run was given up). */
    bool WaitRoom(const TAudioStream& stream, uint16_t channel, uint32_t position);
    /** The samples Room gave a place for are made: held from now on, or,
     *  when the run was given up meanwhile, written from there to the file. */
    void Placed(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, uint64_t ticket,
                const uint8_t* room);

    // The reader.
    /** Waits until the operation begins its last pass (the stream to read and
     *  its final length are returned) or ends; null when it ended without
     *  beginning one, or failed. */
    TAudioStream* WaitBegin(uint32_t& length);
    /** Whether stream is the one being followed (and so its reader must
     *  wait), with its final length. */
    bool Follows(const TAudioStream& stream, uint32_t* length = nullptr) const;
    /** Waits until samples [from, to) of channel are final; false when the
     *  operation failed (the stream must no longer be read). After true, the
     *  reader may read until its next call here. */
    bool WaitFinal(uint16_t channel, uint32_t from, uint32_t to);
    /** Waits until the operation ends; whether it succeeded on the stream read. */
    bool WaitEnd();
    /** The reader stops reading (also after a failure of its own). */
    void Leave();
    /** Stored bytes of a stretch that WaitFinal has let through, from where
     *  they are: held output or the channel file. */
    void Read(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, void* dst);
    /** Every channel has been read below `to`: held output there is let go. */
    void Consumed(uint32_t to);
    /** Whether output was let go that the channel files never received: the
     *  document no longer holds all of its audio. Kept until the next Arm. */
    bool Dropped() const;

private:
    enum class TState { Idle, Armed, Begun, Succeeded, Failed };
    void Reset(TState state);
    /** One stretch of held output. */
    struct THeld {
        int64_t Stretch = -1;  // which stretch of the range (−1: free)
        uint64_t Generation = 0;
        std::vector<std::pair<uint32_t, uint32_t>> Written;  // [from, to) within the stretch
    };
    struct THeldChannel {
        TMapped<uint8_t> Bytes;
        std::vector<THeld> Slots;
        std::vector<uint8_t> Decided;  // per stretch: 0 not yet, 1 held, 2 file
    };
    /** The next piece of a call at position: up to the range, within one
     *  stretch of it, or past it (Inside false outside what may be held). */
    struct TPiece {
        uint32_t N;
        bool Inside;
        int64_t Stretch;
        uint32_t Off;
    };
    TPiece PieceLocked(const TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count,
                       bool active) const;
    /** Where sample off of held stretch `stretch` of channel lies (Lock held). */
    uint8_t* HeldBytesLocked(uint16_t channel, int64_t stretch, uint32_t off) const;
    /** Done for one channel (Lock held); whether it reached further. */
    bool DoneLocked(uint16_t channel, uint32_t from, uint32_t to);
    /** The slot that holds piece (Inside) of channel, claiming its stretch
     *  for holding when it is not decided yet; null when the stretch goes to
     *  the file (Lock held). */
    THeld* ClaimLocked(uint16_t channel, const TPiece& piece);
    /** Writes every held stretch to the files and stops holding (Lock held). */
    void WriteBackLocked();
    /** The samples [from, to) of stretch s written so far (Lock held). */
    static void AddWritten(THeld& h, uint32_t from, uint32_t to);
    mutable std::mutex Lock;
    std::condition_variable Changed;
    TState State = TState::Idle;
    TAudioStream* Stream = nullptr;
    uint32_t Length = 0, Start = 0, End = 0;
    bool Reading = false;               // the reader may be inside the stream
    uint16_t WaitChannel = UINT16_MAX;  // what WaitFinal waits for, if it does
    uint32_t WaitTo = 0;
    // Per channel: how far from Start the result is final, and the stretches
    // finished beyond that (from → to).
    std::vector<uint32_t> Reached;
    std::vector<std::map<uint32_t, uint32_t>> Ahead;
    // Held output (runs armed with dropAfter).
    bool DropAfter = false;
    bool Holding = false;  // writes may still be held
    bool Lost = false;     // held output was let go
    uint16_t HeldFirst = 0;
    uint32_t BytesPerSample = 0;
    uint64_t Generations = 0;
    std::vector<THeldChannel> Held;  // channels HeldFirst …
    std::atomic<const TAudioStream*> Taking{nullptr};
};

}  // namespace sq
