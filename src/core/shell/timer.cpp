/*
 * Works out what one timer tick has to do for the progress gauge and the active document, and
 * returns it as a set of actions for the caller. A start request is claimed by moving the
 * transport state from Starting to Starting2, so later ticks do not report it again.
 */
#include "shell/timer.h"

#include <algorithm>

#include "lang/texts.h"

namespace sq {

uint32_t GaugeValue(uint32_t position, uint32_t total) {
    if (total == 0) return 0;
    // Position 1 of 3 gives 333, and a position past the total is held at 1000.
    const int64_t v = RoundEven(static_cast<long double>(position) / total * 1000.0L);
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 1000));
}

TTimerActions TimerTick(const TProgress& progress, TDocument* active) {
    TTimerActions a;
    if (progress.Active()) a.Gauge = GaugeValue(progress.Position(), progress.Total());
    if (!active) return a;
    TAudioStream& s = *active->Stream;
    TViewState& v = active->View;
    if (s.PlayState.load() == TransportState::Started) {
        v.CursorPos = v.SampleCount == 0 ? 0 : std::min(s.Position.load(), v.SampleCount - 1);
        a.FollowCursor = !v.PlayViewMode;
        a.RepaintTrack = true;
    }
    TransportState expected = TransportState::Starting;
    if (s.PlayState.compare_exchange_strong(expected, TransportState::Starting2)) {
        s.Position = v.CursorPos;
        a.StartPlay = true;
        a.PlayChannel = ChannelSelector(v);
    }
    // A failed exchange writes the actual state into expected, so it must be set again before the
    // record state is tested.
    expected = TransportState::Starting;
    if (s.RecordState.compare_exchange_strong(expected, TransportState::Starting2)) {
        s.Position = v.CursorPos;
        a.UpdateCommands = true;
        a.StartRecord = true;
        a.RecordChannel = ChannelSelector(v);
    }
    if (s.RecordState.load() == TransportState::Started) {
        v.CursorPos = s.Position.load();
        a.RepaintTrack = true;
    }
    a.PositionText = CursorText(v.CursorPos, s.SampleRate);
    return a;
}

}  // namespace sq
