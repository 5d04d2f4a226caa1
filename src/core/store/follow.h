#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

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
 * Thread rules: the runner arms before the operation starts and calls Finish
 * when it ends (on a failure before the stream is put back, since Finish then
 * waits until the reader has let go of it); Begin and Done come from the
 * operation's threads; the waits from the reader's one thread.
 */
class TFollow {
public:
    // The runner.
    /** The next operation is followed. */
    void Arm();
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

private:
    enum class TState { Idle, Armed, Begun, Succeeded, Failed };
    void Reset(TState state);
    mutable std::mutex Lock;
    std::condition_variable Changed;
    TState State = TState::Idle;
    TAudioStream* Stream = nullptr;
    uint32_t Length = 0, Start = 0, End = 0;
    bool Reading = false;  // the reader may be inside the stream
    // Per channel: how far from Start the result is final, and the stretches
    // finished beyond that (from → to).
    std::vector<uint32_t> Reached;
    std::vector<std::map<uint32_t, uint32_t>> Ahead;
};

}  // namespace sq
