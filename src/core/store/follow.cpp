/*
 * Hands a running operation's result to a reader stretch by stretch, with one mutex and one
 * condition variable. A run goes from Armed through Begun to Succeeded or Failed, until Reset
 * clears it. Done pushes a per-channel mark forward, and WaitFinal sleeps until that mark covers
 * the samples asked for. Reading works the other way: set when a wait lets the reader into the
 * stream and lowered at its next wait or Leave, it holds back a failing Finish.
 */
#include "store/follow.h"

#include <algorithm>

#include "store/audio_stream.h"

namespace sq {

void TFollow::Reset(TState state) {
    std::lock_guard<std::mutex> g(Lock);
    State = state;
    Stream = nullptr;
    Reading = false;
    Reached.clear();
    Ahead.clear();
}

void TFollow::Arm() { Reset(TState::Armed); }

void TFollow::Finish(bool succeeded, const TAudioStream* result) {
    std::unique_lock<std::mutex> g(Lock);
    if (State == TState::Idle) return;
    if (State == TState::Armed || State == TState::Begun) {
        // Armed and never begun: it succeeded without a follower's part, and
        // WaitBegin says so by giving no stream.
        const bool same = State == TState::Armed || Stream == result;
        State = succeeded && same ? TState::Succeeded : TState::Failed;
    }
    // The wait below gives up the lock, so the woken reader can lower Reading; one that quits
    // without calling Leave would block Finish here.
    Changed.notify_all();
    // The caller is about to put the stream back or drop it: not while the
    // reader is inside it.
    if (State == TState::Failed) Changed.wait(g, [&] { return !Reading; });
}

void TFollow::Disarm() { Reset(TState::Idle); }

void TFollow::Begin(TAudioStream& stream, uint16_t first, uint16_t last, uint32_t start, uint32_t end,
                    uint32_t length) {
    std::lock_guard<std::mutex> g(Lock);
    if (State == TState::Begun) {
        // A second last pass: what was read may change again.
        State = TState::Failed;
        Changed.notify_all();
        return;
    }
    if (State != TState::Armed) return;
    State = TState::Begun;
    Stream = &stream;
    Length = length;
    Start = start;
    End = std::max(start, end);
    // Channels outside first … last start at End, so a wait on them returns at once.
    Reached.assign(stream.ChannelCount, End);
    for (uint32_t c = first; c <= last && c < Reached.size(); ++c) Reached[c] = Start;
    Ahead.assign(stream.ChannelCount, {});
    Changed.notify_all();
}

void TFollow::Done(const TAudioStream& stream, uint16_t channel, uint32_t from, uint32_t to) {
    std::lock_guard<std::mutex> g(Lock);
    if (State != TState::Begun || &stream != Stream || channel >= Reached.size()) return;
    from = std::max(from, Start);
    to = std::min(to, End);
    if (from >= to) return;
    uint32_t& reached = Reached[channel];
    // With the mark at 100, Done(200, 300) is parked in Ahead; Done(100, 200) then moves the mark
    // to 200, and the loop below joins the parked stretch and carries it to 300.
    if (from > reached) {
        uint32_t& ahead = Ahead[channel][from];
        ahead = std::max(ahead, to);
        return;
    }
    if (to <= reached) return;
    reached = to;
    auto& ahead = Ahead[channel];
    while (!ahead.empty() && ahead.begin()->first <= reached) {
        reached = std::max(reached, ahead.begin()->second);
        ahead.erase(ahead.begin());
    }
    Changed.notify_all();
}

TAudioStream* TFollow::WaitBegin(uint32_t& length) {
    std::unique_lock<std::mutex> g(Lock);
    Reading = false;
    Changed.wait(g, [&] { return State != TState::Armed; });
    if ((State != TState::Begun && State != TState::Succeeded) || !Stream) return nullptr;
    Reading = true;
    length = Length;
    return Stream;
}

bool TFollow::Follows(const TAudioStream& stream, uint32_t* length) const {
    std::lock_guard<std::mutex> g(Lock);
    // Still true after the run has ended, until Reset clears Stream.
    if (State == TState::Idle || Stream != &stream) return false;
    if (length) *length = Length;
    return true;
}

bool TFollow::WaitFinal(uint16_t channel, uint32_t from, uint32_t to) {
    std::unique_lock<std::mutex> g(Lock);
    Reading = false;
    Changed.notify_all();
    Changed.wait(g, [&] {
        if (State == TState::Armed) return false;
        if (State != TState::Begun) return true;
        if (to <= Start || from >= End || channel >= Reached.size()) return true;
        // The mark stops at End, so a request reaching past it is clipped, or it would sleep until
        // the operation ends.
        return Reached[channel] >= std::min(to, End);
    });
    if (State == TState::Failed || State == TState::Idle) return false;
    // Set under the same lock as the state check, so Finish cannot fail the run in between and
    // miss this reader.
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

void TFollow::Leave() {
    std::lock_guard<std::mutex> g(Lock);
    Reading = false;
    Changed.notify_all();
}

}  // namespace sq
