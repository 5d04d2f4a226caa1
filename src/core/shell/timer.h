#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/document.h"

namespace sq {

/** The progress bar's value, 0 … 1000: position / total × 1000 rounded half to
 *  even; 0 while the total is 0, and never past 1000. */
uint32_t GaugeValue(uint32_t position, uint32_t total);

/** What one tick of the 100 ms timer asks of the windows. */
struct TTimerActions {
    /** The bar's value when a loop publishes progress. */
    std::optional<uint32_t> Gauge;
    /** Start a playback thread for the document on this channel selector. */
    bool StartPlay = false;
    int PlayChannel = -1;
    /** Start a recording thread; the commands are to be updated first. */
    bool StartRecord = false;
    int RecordChannel = -1;
    bool UpdateCommands = false;
    /** Playback moved the cursor: follow it unless the view is pinned. */
    bool FollowCursor = false;
    bool RepaintTrack = false;
    /** The position read-out; empty with no document. */
    std::string PositionText;
};

/**
 * One tick of the main window's timer on the active document (may be null):
 * moves the bar, copies the play and record positions to the cursor, hands
 * the transports that were asked to start to their threads ("starting" →
 * "starting2", Position := CursorPos) and writes the read-out. Never divides
 * by zero: a total of 0 and a sample rate of 0 give 0.
 */
TTimerActions TimerTick(const TProgress& progress, TDocument* active);

}  // namespace sq
