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
#include "store/pass_sink.h"

namespace sq {

class TAudioStream;
struct TContext;

/**
 * Lets one reader follow the result of the operation that runs now, reading
 * each stretch of it as soon as it is final instead of after the end: the
 * batch tool saves a document while the operation that precedes the save
 * still runs, so the file is written (and reaches the disk) alongside the
 * computation.
 *
 * It is the sink the operation's writing passes report to (IPassSink, which
 * says how an operation takes part) and the reader's side of it
 * (IPassReader, which SaveWave reads through): made for a context, it
 * installs itself there for as long as it lives (the editor owns one).
 * Outside a followed run every call is a no-op and every wait returns at
 * once. An operation that never calls Begin is not followed: the reader
 * learns so when it ends and reads afterwards.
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
class TFollow final : public IPassSink, public IPassReader {
public:
    /** Installs itself as context's pass sink and reader; the destructor
     *  puts back nobody following. */
    explicit TFollow(TContext& context);
    ~TFollow() override;
    TFollow(const TFollow&) = delete;
    TFollow& operator=(const TFollow&) = delete;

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

    // The operation (IPassSink).
    void Begin(TAudioStream& stream, uint16_t first, uint16_t last, uint32_t start, uint32_t end,
               uint32_t length) override;
    void Done(const TAudioStream& stream, uint16_t channel, uint32_t from, uint32_t to) override;
    void Done(const TAudioStream& stream, std::span<const uint16_t> channels, uint32_t from, uint32_t to) override;
    /** True only while a run armed with dropAfter is in its last pass. */
    bool Takes(const TAudioStream& stream) const noexcept override {
        return Taking.load(std::memory_order_acquire) == &stream;
    }
    /** Held where the last pass writes and there is room, else written to the
     *  file. A last pass never reads what it has written itself. */
    void Write(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, const void* src) override;
    /** Held memory is given back when nothing has been held yet. */
    void KeepInFiles(const TAudioStream& stream) override;
    /** A place when count samples lie within one stretch that is held (or is
     *  claimed for holding now, as by Write). */
    uint8_t* Room(const TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count,
                  uint64_t& ticket) override;
    /** Waits until channel's stretch at position may be held (its slot is
     *  free or already its own). False, at once, outside the range, the run
     *  not holding or no longer: the reader left, the run was given up. */
    bool WaitRoom(const TAudioStream& stream, uint16_t channel, uint32_t position) override;
    /** Held from now on, or, when the run was given up meanwhile, written from
     *  the room to the file. */
    void Placed(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, uint64_t ticket,
                const uint8_t* room) override;

    // The reader (IPassReader, and the start of its run).
    /** Waits until the operation begins its last pass (the stream to read and
     *  its final length are returned) or ends; null when it ended without
     *  beginning one, or failed. */
    TAudioStream* WaitBegin(uint32_t& length);
    bool Follows(const TAudioStream& stream, uint32_t* length = nullptr) const override;
    bool WaitFinal(uint16_t channel, uint32_t from, uint32_t to) override;
    bool WaitEnd() override;
    void Leave() override;
    void Read(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, void* dst) override;
    void Consumed(uint32_t to) override;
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
    TContext& Context;
};

}  // namespace sq
