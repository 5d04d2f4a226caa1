#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lang/catalogue.h"

namespace sq {

/** Fewest samples the wave box ever shows: half the main window's minimum width. */
inline constexpr uint32_t MinViewLength = 320;
/** The overview covers at most this many visible zones. */
inline constexpr uint32_t OverviewZoomRatio = 256;
/** Range and default of the step box beside the left/right buttons, in milliseconds. */
inline constexpr uint32_t MinIntervalMs = 1;
inline constexpr uint32_t MaxIntervalMs = 9999;
inline constexpr uint32_t DefaultIntervalMs = 10;
/** The waveform's largest vertical magnification. */
inline constexpr int MaxVerticalZoom = 64;

/**
 * Where a document window looks and points: cursor, selection borders, visible
 * zone, the range the overview covers, the channel box, and the flags the view
 * commands test. A plain copyable struct; the document owns one and the UI
 * thread writes it (the play and record threads hand their cursor to the UI
 * thread). The overview array and its busy flag live in TOverview, because the
 * overview thread writes them.
 *
 * Invariants kept by every writer (see ViewInvariantsHold):
 *  - SampleCount > 0: CursorPos < SampleCount; otherwise CursorPos = 0;
 *  - SelectionSet implies MarkerSet, and then SelStart <= SelEnd;
 *  - GraphStart <= ViewStart, ViewStart + ViewLength <= GraphStart + GraphLength <= SampleCount.
 */
struct TViewState {
    /** Language of this window's run-time texts. */
    TLang Lang = TLang::Rus;
    /** The first selection border is placed (at SelStart). */
    bool MarkerSet = false;
    /** Both borders are placed. */
    bool SelectionSet = false;
    /** First sample of the selection, or the single marker. */
    uint32_t SelStart = 0;
    /** Last sample of the selection, inclusive. */
    uint32_t SelEnd = 0;
    /** Cached GetLength of the document's stream. */
    uint32_t SampleCount = 0;
    /** Start of playback and recording, insertion point, read-out. */
    uint32_t CursorPos = 0;
    /** Last sample the running playback may reach. */
    uint32_t PlayEnd = 0;
    /** Left button held on the track box. */
    bool TrackDragging = false;
    /** Left button held on the wave box, pressed at DragX (pixels) over DragAnchor. */
    bool WaveDragging = false;
    /** The drag has left the press point far enough to be a selection. */
    bool DragSelecting = false;
    int DragX = 0;
    uint32_t DragAnchor = 0;
    /** Range summarised by the overview. */
    uint32_t GraphStart = 0;
    uint32_t GraphLength = 0;
    /** Visible zone of the wave box. */
    uint32_t ViewStart = 0;
    uint32_t ViewLength = 0;
    /** A zoom command is running; a second one returns at once. */
    bool ZoomBusy = false;
    /** The running playback stops at the end of the visible zone. */
    bool PlayViewMode = false;
    /** The running playback goes back to PlayLoopStart after PlayEnd, until stopped. */
    bool PlayLoop = false;
    uint32_t PlayLoopStart = 0;
    /** A playback paused (P) waits to go on at PausePos with its own end and loop. */
    bool Paused = false;
    uint32_t PausePos = 0;
    uint32_t PauseEnd = 0;
    bool PauseLoop = false;
    uint32_t PauseLoopStart = 0;
    bool PauseViewMode = false;
    /** Item index of the channel box: 0 all channels, k channel k-1, -1 no item. */
    int ChannelIndex = 0;
    /** The waveform's vertical magnification, 1 … MaxVerticalZoom (a power of two), around zero. */
    int VerticalZoom = 1;
    /** Step of the left/right buttons in milliseconds (MinIntervalMs..MaxIntervalMs). */
    uint32_t IntervalMs = DefaultIntervalMs;
};

/** True when every invariant above holds. */
bool ViewInvariantsHold(const TViewState& v);

/** Channel selector for the store and the effects: -1 all channels (also when
 *  the box has no item), else the 0-based channel. */
int ChannelSelector(const TViewState& v);

/** Cursor at 0, visible zone and overview range over the whole document. */
void ResetViews(TViewState& v);
/** After a change of length: the cursor, zoom and selection stay where they
 *  were as far as the new length allows; a view that showed the whole
 *  document shows the whole new one. */
void KeepViews(TViewState& v, uint32_t oldLength);

/** What the window must do after an operation, besides the field changes
 *  AfterOperation has already made. */
struct TAfterOperation {
    /** Channel box items rebuilt from ChannelBoxItems and the overview sized to
     *  the channel count (TOverview::SetChannelCount); ChannelIndex is already 0. */
    bool RefreshChannelBox = false;
    /** Overview rebuilt over the (possibly reset) range. */
    bool BuildOverview = false;
};

/**
 * The view changes the runner makes once an operation has run on the stream:
 * SampleCount takes the new length; the overview build resets the views; an
 * operation that made or took a restoration point resets them when the length
 * changed, returns the channel box to all channels and asks for a rebuild.
 * The properties line is shown after every operation in any case.
 * @param newLength      GetLength of the stream now.
 * @param overviewBuild  the operation is (or became) the overview build.
 * @param restorePointOrUndo  the row's restoration-point flag is set (even when
 *                            MaxUndos is 0 and no point was kept), or the row is undo.
 * Should a writer have left the fields inconsistent with the new length, the
 * views are reset as well, so the builder and painters never see a zone past
 * the end.
 */
TAfterOperation AfterOperation(TViewState& v, uint32_t newLength, bool overviewBuild, bool restorePointOrUndo);

/** The position read-out before the timer's first tick (three blanks, unlike PositionText). */
inline constexpr const char* InitialPositionText = "0:00:00   0";

/** Whole seconds of `samples` at `rate`, rounded to nearest, ties to even; 0 at rate 0. */
uint32_t RoundedSeconds(uint32_t samples, uint32_t rate);

/** "H:MM:SS": hours unpadded, minutes and seconds in two digits. */
std::string ClockText(uint32_t samples, uint32_t rate);
/** "H:MM:SS.mmm", milliseconds rounded to nearest (ties to even); "0:00:00.000" at rate 0. */
std::string ClockTextMs(uint64_t samples, uint32_t rate);
/**
 * A position typed by the user: plain digits are samples; otherwise a time
 * [[h:]m:]s[.fff] (minutes and seconds below 60 after the first field, at
 * most three decimals), turned into samples at rate (round half to even).
 * Nothing for anything else or a count beyond 32 bits.
 */
std::optional<uint64_t> ParsePosition(const std::string& text, uint32_t rate);
/** The read-out of the selection: start, end and length as ClockTextMs (the
 *  end is the last selected sample's end), a lone marker's place, or that
 *  nothing is selected. */
std::string SelectionText(const TViewState& v, uint32_t rate, TLang lang);

/** Position read-out: clock of `cursor`, four blanks, `cursor` in decimal,
 *  e.g. "0:01:05    2866500" at 44100 samples per second. */
std::string PositionText(uint32_t cursor, uint32_t rate);
/** The window's "Current position" read-out: milliseconds, as the status bar shows the selection. */
std::string CursorText(uint32_t cursor, uint32_t rate);

/** Properties line: "44100 Hz  16 bit  2 chnl.    0:01:05    2866500" (ENG) or
 *  the same with the Russian units. */
std::string PropertiesText(uint32_t rate, uint16_t bits, uint16_t channels, uint32_t length, TLang lang);

/** Items of the channel box: all; left and right for stereo; numbers for 3+
 *  channels (with the Russian ordinal ending in Russian); nothing more for mono. */
std::vector<std::string> ChannelBoxItems(uint16_t channels, TLang lang);

}  // namespace sq
