#pragma once

#include <cstdint>

#include "store/audio_stream.h"
#include "view/view_state.h"

namespace sq {

/** The transport states the view commands test, read from the stream. */
struct TTransport {
    TransportState Play = TransportState::Stopped;
    TransportState Record = TransportState::Stopped;
};
TTransport TransportOf(const TAudioStream& stream);

/**
 * What a view command asks of its window once the fields are updated.
 * The commands are arithmetic only: the caller carries the steps out.
 */
struct TViewCommand {
    /** The command applied; when false nothing changed and nothing is drawn. */
    bool Applied = false;
    /** Set the stream's Position to CursorPos (so playback follows the cursor). */
    bool SeekPosition = false;
    /** GraphStart/GraphLength changed: rebuild the overview before drawing. */
    bool Rebuild = false;
    /** Repaint the track strip and the wave box (zooms: the wave box first). */
    bool Redraw = false;
};

/** Samples in one step of the left/right buttons: round(ms x rate / 1000), ties to even. */
uint32_t StepSamples(uint32_t intervalMs, uint32_t rate);

/** Visible zone centred on the cursor, kept inside the document. */
void Centre(TViewState& v);
/** Moves the overview range over the visible zone when it has left it, kept
 *  inside the document. True when GraphStart changed (a rebuild is due). */
bool Cover(TViewState& v);

/**
 * Brings the visible zone to the cursor (Centre, then Cover). Nothing for an
 * empty document. True when the overview must be rebuilt: the caller waits
 * for a running rebuild before calling (TOverview::WaitIdle), then claims the
 * builder and waits for the new one.
 */
bool FollowCursor(TViewState& v);

/** Position of a track-box x: the strip starts 5 pixels in and ends 5 before the edge. */
uint32_t TrackXToPosition(const TViewState& v, int x, int width);
/** Position of a wave-box x within the visible zone. */
uint32_t WaveXToPosition(const TViewState& v, int x, int width);

// Cursor commands. Each moves CursorPos and, unless a play-to-zone-end
// playback runs, asks for a seek and follows the cursor.
TViewCommand ToBegin(TViewState& v, const TTransport& t);
TViewCommand ToEnd(TViewState& v, const TTransport& t);
TViewCommand StepLeft(TViewState& v, uint32_t rate, const TTransport& t);
TViewCommand StepRight(TViewState& v, uint32_t rate, const TTransport& t);
TViewCommand TrackMouseDown(TViewState& v, bool leftButton, int x, int width, const TTransport& t);
TViewCommand TrackMouseMove(TViewState& v, int x, int width, const TTransport& t);
TViewCommand TrackMouseUp(TViewState& v, const TTransport& t);
/** Any button; puts the cursor under the pointer without seeking. */
TViewCommand WaveMouseDown(TViewState& v, int x, int width, const TTransport& t);

// Pointer and keyboard on the wave box.
/** Pixels the pointer must travel from the press before a drag selects. */
inline constexpr int DragThreshold = 3;
/** Left button down on the wave box: the cursor goes under the pointer and a
 *  drag may start from there; with `extend` (Shift) the selection stretches
 *  from its anchor to the pointer instead. */
TViewCommand WavePress(TViewState& v, int x, int width, bool extend, const TTransport& t);
/** Pointer moved with the left button held: once it is DragThreshold pixels
 *  from the press, the selection spans press .. pointer and the cursor rides
 *  on the pointer. */
TViewCommand WaveDrag(TViewState& v, int x, int width, const TTransport& t);
/** Left button up: the drag ends; a drag that selected moves the stream to
 *  the cursor. */
TViewCommand WaveRelease(TViewState& v, const TTransport& t);
/** The whole document selected, the cursor at its start. */
TViewCommand SelectAll(TViewState& v, const TTransport& t);
/** A typed selection: samples start .. end − 1 (put in order, cut to the
 *  document); the cursor goes to its start. Nothing while recording, for an
 *  empty document or an empty range. */
TViewCommand SelectRange(TViewState& v, uint64_t start, uint64_t end, const TTransport& t);
/** The zero crossing nearest to pos within radius samples either side, of
 *  the selected channels' sum (channel −1: all): of the two samples a sign
 *  change lies between, the one nearer zero (a sample of 0 is itself one).
 *  pos when there is none that near. Reads 2 × radius + 1 samples a channel. */
uint32_t NearestZeroCrossing(TAudioStream& stream, int channel, uint32_t pos, uint32_t radius);
/** The selection's borders moved to their nearest zero crossings (see
 *  NearestZeroCrossing), the cursor with the border it was on; a selection
 *  that would close up stays as it is. Nothing without a selection. */
TViewCommand SnapSelectionToZero(TViewState& v, TAudioStream& stream, int channel, uint32_t radius,
                                 const TTransport& t);
/** The selection from its anchor to `pos`, the cursor at `pos`. The anchor is
 *  the border the cursor is not on (the farther one when it is on neither), or
 *  the cursor when nothing is selected. */
void ExtendSelectionTo(TViewState& v, uint32_t pos);

enum class TKeyMove { Left, Right, Home, End };
/** Arrow keys step by the interval, Home/End go to the document's ends; with
 *  `extend` (Shift) the selection follows the cursor. */
TViewCommand KeyMove(TViewState& v, TKeyMove move, bool extend, uint32_t rate, const TTransport& t);
/** The wheel: the visible zone moves by an eighth of itself per notch
 *  (positive: later), inside the document; the cursor stays. */
TViewCommand ScrollView(TViewState& v, int notches, const TTransport& t);
/**
 * Ctrl+wheel: each notch halves (positive) or doubles (negative) the visible
 * zone, between MinViewLength and the whole document, keeping the sample
 * under pointer x where it is. A zoom command (ZoomBusy, EndZoom).
 */
TViewCommand ZoomAround(TViewState& v, int x, int width, int notches, const TTransport& t);

// Selection commands.
/** Places a border at the cursor: first a marker, then a selection ordered by
 *  position, then widens the selection to take the cursor in. */
TViewCommand SetMarker(TViewState& v, const TTransport& t);
/** Removes both borders. */
TViewCommand DelMarker(TViewState& v, const TTransport& t);

// Zoom commands. When one applies it sets ZoomBusy; the caller rebuilds when
// asked (under the progress window), draws the wave box, then the track strip,
// and calls EndZoom. A zoom that arrives while ZoomBusy is set does nothing.
TViewCommand ZoomIn(TViewState& v, const TTransport& t);
TViewCommand ZoomOut(TViewState& v, const TTransport& t);
TViewCommand ZoomAll(TViewState& v, const TTransport& t);
TViewCommand ZoomMax(TViewState& v, const TTransport& t);
TViewCommand ZoomSelection(TViewState& v, const TTransport& t);
void EndZoom(TViewState& v);

/**
 * The timer's share of playback: the cursor takes the play position (inside
 * the document) and, unless playing to the zone's end, the zone follows.
 * True when the overview must be rebuilt.
 */
bool PlaybackTick(TViewState& v, uint32_t position);

}  // namespace sq
