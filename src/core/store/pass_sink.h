#pragma once

#include <cstdint>
#include <span>

namespace sq {

class TAudioStream;

/**
 * What an operation's writing pass reports to, so that someone may follow
 * its result while it is made (the batch tool's save behind the operation,
 * TFollow in the shell). The context holds the current sink
 * (TContext::PassSink); with nobody following it is a no-op, and store and
 * dsp work alike either way.
 *
 * An operation takes part by calling Begin (TAudioStream::BeginLastPass) just
 * before the pass that writes its result for good, once the stream's shape
 * (channels, format, length) no longer changes, and Done for every stretch
 * that pass has finished. One that never calls Begin is not followed.
 *
 * A sink may hold the last pass's output in memory instead of the channel
 * files (Takes, Write, Room, Placed): a last pass must then never read back
 * what it has written itself.
 *
 * Thread rules: every call may come from any of the operation's threads; the
 * sink is installed before the operation starts and stays while it runs.
 */
class IPassSink {
public:
    /** Samples per stretch of output a sink may hold, and stretches held per
     *  channel: a pass that writes in pieces of kHeldSamples (or less) within
     *  one stretch can be held. */
    static constexpr uint32_t kHeldSamples = uint32_t(1) << 16;
    static constexpr uint32_t kHeldStretches = 8;

    virtual ~IPassSink() = default;
    /** From now on, channels first … last of stream hold their final result
     *  outside [start, end) and receive it inside that range by Done; the
     *  stream keeps its format and its length becomes length. Only the first
     *  Begin of a run counts: a second one makes the run unfollowable. */
    virtual void Begin(TAudioStream& stream, uint16_t first, uint16_t last, uint32_t start, uint32_t end,
                       uint32_t length) = 0;
    /** Samples [from, to) of stream's channel are final (ignored for another
     *  stream than the one begun). Any order, any thread. */
    virtual void Done(const TAudioStream& stream, uint16_t channel, uint32_t from, uint32_t to) = 0;
    /** The same for several channels at once: a reader waiting for any of
     *  them is woken at most once, when all of them are final. */
    virtual void Done(const TAudioStream& stream, std::span<const uint16_t> channels, uint32_t from, uint32_t to) = 0;
    /** Whether stream's writes go through Write (TAudioStream::WriteRaw asks
     *  at every write: cheap, without a lock). */
    virtual bool Takes(const TAudioStream& stream) const noexcept = 0;
    /** A write of stored bytes (count samples) to stream: held for the reader
     *  where the last pass writes and there is room, else written to the file
     *  (TAudioStream::WriteStored). */
    virtual void Write(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, const void* src) = 0;
    /** The last pass of stream keeps its output in the channel files after
     *  all: for a pass whose every write is longer than what held output
     *  takes, holding would bring nothing but its memory. */
    virtual void KeepInFiles(const TAudioStream& stream) = 0;
    /** Room in held output where a last pass may make count stored samples
     *  of stream's channel from position itself, instead of handing them to
     *  Write: a pointer to their place, with a ticket for Placed; else null,
     *  and Write is the way. What the room holds counts as written only once
     *  Placed is called. */
    virtual uint8_t* Room(const TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count,
                          uint64_t& ticket) = 0;
    /** For a last pass that makes its output in order and would rather wait
     *  for the reader than write to the files: waits until channel's stretch
     *  at position may be held. False, at once, where nothing may be held. */
    virtual bool WaitRoom(const TAudioStream& stream, uint16_t channel, uint32_t position) = 0;
    /** The samples Room gave a place for are made: held from now on, or
     *  written from there to the file. */
    virtual void Placed(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, uint64_t ticket,
                        const uint8_t* room) = 0;
};

/**
 * The other side of the sink: what a save behind the running operation
 * (SaveWave) reads through. Installed with the sink; with nobody following,
 * Follows is false for every stream.
 *
 * Thread rules: the waits, Read and Consumed come from the reader's threads
 * (Read from several at once, for different channels).
 */
class IPassReader {
public:
    /** How much a reader of held output should read at a time, so that the
     *  operation finds room while it reads. */
    static constexpr uint32_t kHeldReadSamples = 2 * IPassSink::kHeldSamples;

    virtual ~IPassReader() = default;
    /** Whether stream is the one being followed (and so its reader must
     *  wait), with its final length. */
    virtual bool Follows(const TAudioStream& stream, uint32_t* length = nullptr) const = 0;
    /** Waits until samples [from, to) of channel are final; false when the
     *  operation failed (the stream must no longer be read). After true, the
     *  reader may read until its next call here. */
    virtual bool WaitFinal(uint16_t channel, uint32_t from, uint32_t to) = 0;
    /** Waits until the operation ends; whether it succeeded on the stream read. */
    virtual bool WaitEnd() = 0;
    /** The reader stops reading (also after a failure of its own). */
    virtual void Leave() = 0;
    /** Stored bytes of a stretch that WaitFinal has let through, from where
     *  they are: held output or the channel file. */
    virtual void Read(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, void* dst) = 0;
    /** Every channel has been read below `to`: held output there is let go. */
    virtual void Consumed(uint32_t to) = 0;
};

/** Nobody follows: every report is dropped, every write goes to the channel
 *  files, every wait returns at once. What a context holds by default. */
class TNoPassSink final : public IPassSink, public IPassReader {
public:
    void Begin(TAudioStream&, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t) override {}
    void Done(const TAudioStream&, uint16_t, uint32_t, uint32_t) override {}
    void Done(const TAudioStream&, std::span<const uint16_t>, uint32_t, uint32_t) override {}
    bool Takes(const TAudioStream&) const noexcept override { return false; }
    void Write(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, const void* src) override;
    void KeepInFiles(const TAudioStream&) override {}
    uint8_t* Room(const TAudioStream&, uint16_t, uint32_t, uint32_t, uint64_t&) override { return nullptr; }
    bool WaitRoom(const TAudioStream&, uint16_t, uint32_t) override { return false; }
    void Placed(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, uint64_t,
                const uint8_t* room) override;

    bool Follows(const TAudioStream&, uint32_t*) const override { return false; }
    bool WaitFinal(uint16_t, uint32_t, uint32_t) override { return false; }
    bool WaitEnd() override { return false; }
    void Leave() override {}
    void Read(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, void* dst) override;
    void Consumed(uint32_t) override {}

    /** The one shared instance (it keeps no state). */
    static TNoPassSink& Instance() noexcept;
};

}  // namespace sq
