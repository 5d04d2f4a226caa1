/*
 * Drives the view-state commands of navigation.h (cursor moves, markers, selection, scrolling,
 * zooming) on plain TViewState values and compares the resulting numbers. A command changes the
 * state in place and returns a TViewCommand, which tells the caller whether it applied and whether
 * to seek, redraw or rebuild the overview. A transport argument decides whether the command may
 * run at all. Zooms also raise ZoomBusy, so a test that chains them on one state has to call
 * EndZoom in between. ViewInvariantsHold is the shared check, applied after single commands and
 * after long random sequences; the last test reads real audio from a stream instead.
 */
#include "view/navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "support/temp_folder.h"

namespace sq {
namespace {

// A document of `n` samples seen whole, the state a window starts in.
TViewState Document(uint32_t n) {
    // The zone (View...) and the overview (Graph...) both span the whole document here; tests that
    // need a narrower zone shorten ViewLength, and sometimes GraphLength, afterwards.
    TViewState v;
    v.SampleCount = v.ViewLength = v.GraphLength = n;
    return v;
}

// In the pairs below the first member is playback and the second is Record. Playback on its own
// does not stop a zoom, but recording does, so swapping the two would reverse what the refusal
// tests check.
const TTransport kIdle{};
const TTransport kPlaying{TransportState::Started, TransportState::Stopped};
const TTransport kRecording{TransportState::Stopped, TransportState::Started};

TEST(Navigation, CursorCommands) {
    struct Case {
        const char* what;
        bool marker, selection;
        uint32_t cursor;
        // A plain function pointer is enough because the lambdas capture nothing: kIdle lives at
        // namespace scope and can be named without a capture.
        TViewCommand (*command)(TViewState&);
        uint32_t expected;
    } cases[] = {
        {"begin, no selection", false, false, 500, [](TViewState& v) { return ToBegin(v, kIdle); }, 0},
        {"begin, marker", true, false, 500, [](TViewState& v) { return ToBegin(v, kIdle); }, 100},
        {"begin, selection", true, true, 500, [](TViewState& v) { return ToBegin(v, kIdle); }, 100},
        {"end, no selection", false, false, 500, [](TViewState& v) { return ToEnd(v, kIdle); }, 999},
        {"end, marker only", true, false, 500, [](TViewState& v) { return ToEnd(v, kIdle); }, 999},
        {"end, selection", true, true, 500, [](TViewState& v) { return ToEnd(v, kIdle); }, 200},
        // 10 ms at 8000 Hz is 80 samples.
        {"left", false, false, 500, [](TViewState& v) { return StepLeft(v, 8000, kIdle); }, 420},
        {"left, exactly a step", false, false, 80, [](TViewState& v) { return StepLeft(v, 8000, kIdle); }, 0},
        {"left, closer than a step", false, false, 79, [](TViewState& v) { return StepLeft(v, 8000, kIdle); }, 0},
        {"right", false, false, 500, [](TViewState& v) { return StepRight(v, 8000, kIdle); }, 580},
        {"right, last full step", false, false, 918, [](TViewState& v) { return StepRight(v, 8000, kIdle); }, 998},
        {"right, past the end", false, false, 919, [](TViewState& v) { return StepRight(v, 8000, kIdle); }, 999},
    };
    for (const Case& c : cases) {
        TViewState v = Document(1000);
        v.MarkerSet = c.marker, v.SelectionSet = c.selection;
        // The borders are filled in even when the flags are off, so the rows show that the flags
        // decide. With the marker alone set, ToBegin goes to SelStart (100), while ToEnd ignores
        // SelEnd and goes to the last sample, 999.
        v.SelStart = 100, v.SelEnd = 200;
        v.CursorPos = c.cursor;
        const TViewCommand r = c.command(v);
        EXPECT_EQ(v.CursorPos, c.expected) << c.what;
        EXPECT_TRUE(r.Applied && r.SeekPosition && r.Redraw) << c.what;
    }
    // With no samples there is no last position to go to, and an unsigned count minus one would
    // wrap, so these commands have to refuse.
    TViewState empty = Document(0);
    EXPECT_FALSE(ToEnd(empty, kIdle).Applied);
    EXPECT_FALSE(StepRight(empty, 8000, kIdle).Applied);
    EXPECT_EQ(StepSamples(1, 22050), 22u);    // 22.05
    EXPECT_EQ(StepSamples(10, 44150), 442u);  // 441.5: ties to even
    // 9999 ms at 192000 Hz: the product 1919808000 still fits in 32 bits, and dividing by 1000
    // gives the step.
    EXPECT_EQ(StepSamples(9999, 192000), 1919808u);
}

TEST(Navigation, SeekFollowsTheCursorUnlessPlayingToTheZoneEnd) {
    TViewState v = Document(1000000);
    // The step is 10 ms at 44100 Hz, or 441 samples, which puts the cursor at 500441. Centring a
    // zone of 10000 there starts it at 495441, far beyond an overview that covers 0 to 100000, so
    // the overview has to move as well.
    v.ViewLength = 10000, v.GraphLength = 100000;  // zoomed in at the start
    v.CursorPos = 500000;
    TViewCommand r = StepRight(v, 44100, kPlaying);
    EXPECT_TRUE(r.SeekPosition);
    EXPECT_TRUE(r.Rebuild);  // the zone left the overview
    EXPECT_EQ(v.ViewStart, 500441u - 5000);
    EXPECT_EQ(v.GraphStart, v.ViewStart);
    EXPECT_TRUE(ViewInvariantsHold(v));

    // While the zone itself is being played, the cursor still moves by its 441 samples, but the
    // zone stays put and no seek is requested.
    v.PlayViewMode = true;
    const TViewState before = v;
    r = StepRight(v, 44100, kPlaying);
    EXPECT_FALSE(r.SeekPosition || r.Rebuild);
    EXPECT_EQ(v.ViewStart, before.ViewStart);
    EXPECT_EQ(v.CursorPos, before.CursorPos + 441);
}

TEST(Navigation, FollowCursorCentresAndKeepsInsideTheDocument) {
    // The zone starts at the cursor minus 5000, kept between 0 and 990000. For cursor 96000 it
    // would cover 91000 to 101000, past the overview's end at 100000, so the overview restarts at
    // 91000. For 999999 the overview would start at 990000 but is held at 1000000 - 100000.
    struct Case {
        uint32_t cursor, viewStart, graphStart;
        bool rebuild;
    } cases[] = {
        {0, 0, 0, false},                // the start: zone at 0
        {50000, 45000, 0, false},        // still covered by the overview
        {96000, 91000, 91000, true},     // overview moved to the zone...
        {999999, 990000, 900000, true},  // ...and kept inside at the end
    };
    for (const Case& c : cases) {
        TViewState v = Document(1000000);
        v.ViewLength = 10000, v.GraphLength = 100000;
        v.CursorPos = c.cursor;
        EXPECT_EQ(FollowCursor(v), c.rebuild) << c.cursor;
        EXPECT_EQ(v.ViewStart, c.viewStart) << c.cursor;
        EXPECT_EQ(v.GraphStart, c.graphStart) << c.cursor;
        EXPECT_TRUE(ViewInvariantsHold(v)) << c.cursor;
    }
    TViewState empty = Document(0);
    EXPECT_FALSE(FollowCursor(empty));
}

TEST(Navigation, MouseArithmetic) {
    TViewState v = Document(100000);
    struct Track {
        // The strip has a margin of 5 pixels at each side, leaving 510 of the 520. Pixel 514 gives
        // 509 / 510 * 100000 = 99803.9, rounded to 99804; pixel 515 would give 100000 and is held
        // at the last sample. Pixels left of the margin give 0.
        int x;
        uint32_t pos;
    } track[] = {{0, 0}, {4, 0}, {5, 0}, {260, 50000}, {514, 99804}, {515, 99999}, {600, 99999}};
    for (const Track& c : track) EXPECT_EQ(TrackXToPosition(v, c.x, 520), c.pos) << c.x;

    // Rightmost pixel of the wave box at maximal zoom at the end: the last sample.
    v.ViewStart = 100000 - 320, v.ViewLength = 320;
    // 508 * 320 / 509 is 319.37, so this pixel rounds to offset 319. The next one, just outside
    // the box, computes to 320 and is pulled back to the last sample.
    EXPECT_EQ(WaveXToPosition(v, 508, 509), 99999u);
    EXPECT_EQ(WaveXToPosition(v, 509, 509), 99999u);
    EXPECT_EQ(WaveXToPosition(v, 0, 509), 99680u);
    EXPECT_EQ(WaveXToPosition(v, 254, 509), 99680u + 160);  // 159.69

    // A press in the wave box is applied without asking for a seek, whereas the track box below
    // asks for one on the press and again on the move.
    TViewCommand r = WaveMouseDown(v, 508, 509, kIdle);
    EXPECT_TRUE(r.Applied && !r.SeekPosition);
    EXPECT_FALSE(WaveMouseDown(v, 10, 509, kRecording).Applied);

    // Dragging on the track box: only the left button starts it.
    EXPECT_FALSE(TrackMouseDown(v, false, 260, 520, kIdle).Applied);
    // TrackDragging carries the drag from one call to the next. The right-button press above did
    // not set it, so this move is ignored; after the left press the same kind of call moves the
    // cursor.
    EXPECT_FALSE(TrackMouseMove(v, 300, 520, kIdle).Applied);
    EXPECT_TRUE(TrackMouseDown(v, true, 260, 520, kIdle).SeekPosition);
    EXPECT_TRUE(v.TrackDragging);
    EXPECT_EQ(v.CursorPos, 50000u);
    EXPECT_TRUE(TrackMouseMove(v, 5, 520, kIdle).SeekPosition);
    EXPECT_EQ(v.CursorPos, 0u);
    TrackMouseUp(v, kIdle);
    EXPECT_FALSE(v.TrackDragging);
    EXPECT_TRUE(ViewInvariantsHold(v));
}

TEST(Navigation, MarkersMakeAnOrderedSelection) {
    TViewState v = Document(1000);
    // Places the cursor first, since SetMarker takes its position from CursorPos, and returns the
    // command so that a call can be checked for having applied.
    auto at = [&](uint32_t cursor) {
        v.CursorPos = cursor;
        return SetMarker(v, kIdle);
    };
    EXPECT_TRUE(at(500).Applied);
    EXPECT_TRUE(v.MarkerSet && !v.SelectionSet);
    EXPECT_FALSE(at(500).Applied);  // twice at one place: still a single marker
    EXPECT_TRUE(v.MarkerSet && !v.SelectionSet);
    at(300);  // elsewhere, before it: a selection ordered by position
    EXPECT_TRUE(v.SelectionSet);
    EXPECT_EQ(v.SelStart, 300u);
    EXPECT_EQ(v.SelEnd, 500u);
    at(400);  // inside: unchanged
    EXPECT_EQ(v.SelStart, 300u);
    EXPECT_EQ(v.SelEnd, 500u);
    at(900);  // outside: widened
    at(100);
    EXPECT_EQ(v.SelStart, 100u);
    EXPECT_EQ(v.SelEnd, 900u);

    // Recording blocks a new marker, but DelMarker still clears both flags and merely leaves out
    // the redraw.
    EXPECT_FALSE(SetMarker(v, kRecording).Applied);
    EXPECT_FALSE(DelMarker(v, kRecording).Redraw);
    EXPECT_FALSE(v.MarkerSet || v.SelectionSet);

    // The borders 100 and 900 of the deleted selection must not leak into the new one, which has
    // to run from 700 to 800.
    v.CursorPos = 700;
    SetMarker(v, kIdle);
    at(800);  // a marker then a later cursor
    EXPECT_EQ(v.SelStart, 700u);
    EXPECT_EQ(v.SelEnd, 800u);

    TViewState empty = Document(0);
    EXPECT_FALSE(SetMarker(empty, kIdle).Applied);
}

TEST(Navigation, ZoomInAndOutOnASmallDocument) {
    TViewState v = Document(1000);
    v.CursorPos = 600;
    // Halving gives 500, then 250, which is raised to the smallest zone of 320. A third zoom at
    // that limit changes no length but still counts as applied and raises ZoomBusy.
    for (uint32_t expected : {500u, 320u, 320u}) {
        const TViewCommand r = ZoomIn(v, kIdle);
        EXPECT_TRUE(r.Applied && v.ZoomBusy);
        EXPECT_FALSE(r.Rebuild);  // the overview still covers the whole document
        // Without this call the next ZoomIn would find ZoomBusy set and be refused.
        EndZoom(v);
        EXPECT_EQ(v.ViewLength, expected);
        EXPECT_TRUE(ViewInvariantsHold(v));
    }
    EXPECT_EQ(v.ViewStart, 600u - 160);  // centred on the cursor

    // The zone doubles, but a result close to the full length becomes the whole document: 400
    // gives 800 and stays, while 401 gives 802 and is taken up to 1000. Doubling 600 passes the
    // end and is cut to 1000.
    struct Out {
        uint32_t from, to;
    } outs[] = {{400, 800}, {401, 1000}, {320, 640}, {600, 1000}, {1000, 1000}};
    for (const Out& c : outs) {
        TViewState w = Document(1000);
        w.ViewLength = c.from;
        // Centring on the last sample would push the zone past the end, so the start must be held
        // back: a length of 800 would begin at 599 and is moved to 200.
        w.CursorPos = 999;
        ZoomOut(w, kIdle);
        EXPECT_EQ(w.ViewLength, c.to) << c.from;
        EXPECT_EQ(w.ViewStart, 1000 - c.to) << c.from;  // kept inside at the end
        EXPECT_TRUE(ViewInvariantsHold(w)) << c.from;
    }
}

TEST(Navigation, ZoomMovesAndScalesTheOverviewOnALongDocument) {
    const uint32_t n = 100000000;
    TViewState v = Document(n);
    v.CursorPos = 60000000;

    // The smallest zone is 320 samples and its overview 256 times that, 81920, both starting at
    // 59999840.
    TViewCommand r = ZoomMax(v, kIdle);
    EndZoom(v);
    EXPECT_TRUE(r.Rebuild);
    EXPECT_EQ(v.ViewLength, 320u);
    EXPECT_EQ(v.ViewStart, 60000000u - 160);
    EXPECT_EQ(v.GraphLength, 256u * 320);
    EXPECT_EQ(v.GraphStart, v.ViewStart);

    // Out: the zone doubles; the overview grows 256-fold once the zone outgrows it.
    uint32_t graph = v.GraphLength, graphStart = v.GraphStart;
    for (int i = 0; i < 9; ++i) {
        r = ZoomOut(v, kIdle);
        EndZoom(v);
        // The zone grows to both sides of the cursor, so its start can leave the overview before
        // its length outgrows it. A rebuild is therefore expected when either the overview's start
        // or its length changes.
        EXPECT_EQ(r.Rebuild, v.GraphLength != graph || v.GraphStart != graphStart) << i;
        graph = v.GraphLength, graphStart = v.GraphStart;
        EXPECT_TRUE(ViewInvariantsHold(v)) << i;
    }
    // Nine doublings make 163840, more than the 81920 points the overview covered, so the last
    // step multiplied the overview by 256 to 20971520.
    EXPECT_EQ(v.ViewLength, 320u << 9);
    EXPECT_EQ(v.GraphLength, 256u * 256 * 320);
    // In: the overview shrinks 256-fold once it holds more than 256 zones.
    for (int i = 0; i < 10; ++i) {
        // At a zone of 81920 the ratio is exactly 256 and the overview stays; at 40960 it would be
        // 512, so the overview drops back to 81920. The tenth zoom remains at 320.
        r = ZoomIn(v, kIdle);
        EndZoom(v);
        EXPECT_LE(v.GraphLength / v.ViewLength, 256u) << i;
        EXPECT_TRUE(ViewInvariantsHold(v)) << i;
    }
    EXPECT_EQ(v.ViewLength, 320u);
    EXPECT_EQ(v.GraphLength, 256u * 320);

    r = ZoomAll(v, kIdle);
    EndZoom(v);
    EXPECT_TRUE(r.Rebuild);
    EXPECT_EQ(v.ViewStart, 0u);
    EXPECT_EQ(v.ViewLength, n);
    EXPECT_EQ(v.GraphLength, n);
    r = ZoomAll(v, kIdle);
    EndZoom(v);
    EXPECT_FALSE(r.Rebuild);  // already whole

    // Maximal scale near the end: 256 zones fit before the end.
    TViewState e = Document(91023);
    // 0.9 * 91023 is 81920.7, just above the 81920 of the overview, which therefore keeps its
    // length. One sample fewer gives 81919.8, and the overview takes the whole document instead.
    e.CursorPos = 91022;
    ZoomMax(e, kIdle);
    EXPECT_EQ(e.GraphLength, 81920u);  // just under 0.9 of the document: not snapped
    EXPECT_EQ(e.GraphStart, 91023u - 81920);
    EXPECT_TRUE(ViewInvariantsHold(e));
    TViewState f = Document(91022);
    ZoomMax(f, kIdle);
    EXPECT_EQ(f.GraphLength, 91022u);  // above 0.9 of it: the whole document
}

TEST(Navigation, ZoomOnSelection) {
    struct Case {
        uint32_t selStart, selEnd;
        // The cursor here is an input that must survive the zoom, not a result. It is set to the
        // middle, half the start plus half the end: 2500 + 2549 = 5049. The borders are inclusive,
        // so 2000 to 7999 is 6000 samples.
        uint32_t cursor, viewStart, viewLength;
    } cases[] = {
        {5000, 5099, 5049, 5049 - 160, 320},   // 100 samples: 320 centred on the middle
        {10, 109, 59, 0, 320},                 // limited by the start
        {9900, 9999, 9949, 10000 - 320, 320},  // limited by the end
        {2000, 7999, 4999, 2000, 6000},        // wide: exactly the selection
        {7, 7, 6, 0, 320},                     // one odd sample: halves truncate
    };
    for (const Case& c : cases) {
        TViewState v = Document(10000);
        v.MarkerSet = v.SelectionSet = true;
        v.SelStart = c.selStart, v.SelEnd = c.selEnd;
        v.CursorPos = c.cursor;
        const TViewCommand r = ZoomSelection(v, kIdle);
        // A rebuild is requested although the overview keeps its 10000 samples, unlike ZoomIn on a
        // small document, which leaves it alone.
        EXPECT_TRUE(r.Applied && r.Rebuild) << c.selStart;
        EXPECT_EQ(v.CursorPos, c.cursor) << "the zoom leaves the cursor where it was";
        EXPECT_EQ(v.ViewStart, c.viewStart) << c.selStart;
        EXPECT_EQ(v.ViewLength, c.viewLength) << c.selStart;
        EXPECT_EQ(v.GraphLength, 10000u) << c.selStart;
        EXPECT_TRUE(ViewInvariantsHold(v)) << c.selStart;
    }
    TViewState small = Document(200);  // shorter than the smallest zone
    small.MarkerSet = small.SelectionSet = true;
    small.SelStart = 50, small.SelEnd = 60;
    ZoomSelection(small, kIdle);
    EXPECT_EQ(small.ViewLength, 200u);
    EXPECT_EQ(small.ViewStart, 0u);
    TViewState none = Document(10000);
    EXPECT_FALSE(ZoomSelection(none, kIdle).Applied);
    // A refused zoom must not raise ZoomBusy, because a caller that sees it was not applied has no
    // zoom to end and later zooms would stay blocked.
    EXPECT_FALSE(none.ZoomBusy);
}

TEST(Navigation, ZoomsDoNothingWhenTheyMayNotRun) {
    using Zoom = TViewCommand (*)(TViewState&, const TTransport&);
    const Zoom zooms[] = {ZoomIn, ZoomOut, ZoomAll, ZoomMax, ZoomSelection};
    for (Zoom zoom : zooms) {
        TViewState base = Document(100000);
        base.ViewLength = 1000;
        // A selection is present so that ZoomSelection cannot be refused for lacking one; each
        // refusal below then comes from the condition being tested.
        base.MarkerSet = base.SelectionSet = true;
        base.SelEnd = 10;
        TViewState busy = base, empty = Document(0), viewPlay = base;
        busy.ZoomBusy = true;
        viewPlay.PlayViewMode = true;
        // Separate copies keep one call from affecting the next, since an applied zoom changes the
        // state and leaves ZoomBusy set.
        TViewState recording = base, playing = base;
        EXPECT_FALSE(zoom(busy, kIdle).Applied);
        EXPECT_FALSE(zoom(empty, kIdle).Applied);
        EXPECT_FALSE(zoom(recording, kRecording).Applied);
        EXPECT_FALSE(zoom(viewPlay, kPlaying).Applied);
        EXPECT_EQ(viewPlay.ViewLength, 1000u);
        EXPECT_TRUE(zoom(playing, kPlaying).Applied);  // ordinary playback allows it
        EXPECT_TRUE(playing.ZoomBusy);
    }
}

TEST(Navigation, EveryCommandKeepsTheInvariants) {
    // The fixed seed makes a failing step repeatable from one run to the next.
    std::mt19937 rng(7);
    // The lengths sit around the limits: 319 to 321 around the smallest zone, 81921 one above the
    // smallest overview. 4000000000 lies beyond the signed 32-bit range, and doubling it would not
    // fit in 32 bits.
    for (uint32_t n : {1u, 2u, 319u, 320u, 321u, 1000u, 81921u, 5000000u, 4000000000u}) {
        TViewState v = Document(n);
        for (int i = 0; i < 400; ++i) {
            // From -10 to 529, so clicks also land outside both boxes, which are 520 and 509 wide.
            const int x = int(rng() % 540) - 10;
            switch (rng() % 17) {
                case 0:
                    ToBegin(v, kIdle);
                    break;
                case 1:
                    ToEnd(v, kIdle);
                    break;
                case 2:
                    // The interval reaches 9999 ms, a step of 1919808 samples, longer than several
                    // of these documents, so both stops at the ends are exercised.
                    v.IntervalMs = 1 + rng() % 9999, StepLeft(v, 192000, kIdle);
                    break;
                case 3:
                    v.IntervalMs = 1 + rng() % 9999, StepRight(v, 192000, kIdle);
                    break;
                case 4:
                    TrackMouseDown(v, true, x, 520, kIdle), TrackMouseUp(v, kIdle);
                    break;
                case 5:
                    WaveMouseDown(v, x, 509, kIdle);
                    break;
                case 6:
                    SetMarker(v, kIdle);
                    break;
                case 7:
                    ZoomIn(v, kIdle);
                    break;
                case 8:
                    ZoomOut(v, kIdle);
                    break;
                case 9:
                    rng() % 4 ? ZoomMax(v, kIdle) : ZoomAll(v, kIdle);
                    break;
                case 10:
                    ZoomSelection(v, kIdle);
                    break;
                case 11:
                    // Deleting is made rarer so that selections live long enough for the other
                    // commands to meet them.
                    if (rng() % 3 == 0) DelMarker(v, kIdle);
                    break;
                case 12:
                    // The comma operator fixes the order of press, drag and release. When the
                    // random flag makes it a Shift press no drag starts, so the two later calls
                    // also run without one.
                    WavePress(v, x, 509, rng() % 2, kIdle), WaveDrag(v, int(rng() % 700) - 80, 509, kIdle),
                        WaveRelease(v, kIdle);
                    break;
                case 13:
                    KeyMove(v, TKeyMove(rng() % 4), rng() % 2, 192000, kIdle);
                    break;
                case 14:
                    ScrollView(v, int(rng() % 9) - 4, kIdle);
                    break;
                case 15:
                    ZoomAround(v, x, 509, int(rng() % 7) - 3, kIdle);
                    break;
                case 16:
                    SelectAll(v, kIdle);
                    break;
            }
            // Called after each step, zoom or not; otherwise the first zoom would block those
            // after it and the test would hardly move the zone.
            EndZoom(v);
            ASSERT_TRUE(ViewInvariantsHold(v)) << n << " step " << i;
            // A document shorter than the smallest zone can only be shown whole, hence the smaller
            // of the two lengths.
            ASSERT_GE(v.ViewLength, std::min(n, MinViewLength)) << n << " step " << i;
        }
    }
}

TEST(Navigation, DragShiftClickAndDoubleClickSelect) {
    // 1000 samples over 500 pixels: two samples a pixel.
    TViewState v = Document(1000);
    // The press stores position 200 as the anchor for the drag but sets no marker, so a click
    // without movement leaves no selection behind.
    EXPECT_TRUE(WavePress(v, 100, 500, false, kIdle).Applied);
    EXPECT_EQ(v.CursorPos, 200u);
    EXPECT_FALSE(v.MarkerSet);
    // Within the threshold the press stays a click.
    EXPECT_FALSE(WaveDrag(v, 100 + DragThreshold - 1, 500, kIdle).Applied);
    EXPECT_FALSE(v.MarkerSet);
    EXPECT_TRUE(WaveDrag(v, 300, 500, kIdle).Applied);
    EXPECT_TRUE(v.SelectionSet);
    EXPECT_EQ(v.SelStart, 200u);
    EXPECT_EQ(v.SelEnd, 600u);
    EXPECT_EQ(v.CursorPos, 600u);
    // Back past the press point: the selection turns round the anchor; past the edge it stops at the end.
    WaveDrag(v, 50, 500, kIdle);
    EXPECT_EQ(v.SelStart, 100u);
    EXPECT_EQ(v.SelEnd, 200u);
    WaveDrag(v, 900, 500, kIdle);
    EXPECT_EQ(v.SelEnd, 999u);
    TViewCommand r = WaveRelease(v, kIdle);
    EXPECT_TRUE(r.Applied && r.SeekPosition);
    // The release ended the drag, so a later move must not stretch the selection.
    EXPECT_FALSE(WaveDrag(v, 10, 500, kIdle).Applied) << "no button held";

    // A plain click moves the cursor and keeps the selection (the marker button works from it).
    WavePress(v, 250, 500, false, kIdle);
    WaveRelease(v, kIdle);
    EXPECT_EQ(v.CursorPos, 500u);
    EXPECT_TRUE(v.SelectionSet);
    EXPECT_EQ(v.SelStart, 200u);

    // A Shift click keeps one border and moves the other to the click, at two samples a pixel. If
    // the cursor sits on a border, the opposite one stays. In the last row the click is at 350 and
    // the cursor at 700; 200 is farther than 400 from both, so the result is 200 to 350.
    struct Case {
        const char* what;
        bool marker, selection;
        uint32_t selStart, selEnd, cursor;
        int clickX;
        uint32_t wantStart, wantEnd, wantCursor;
    } cases[] = {
        {"nothing selected: from the cursor", false, false, 0, 0, 100, 250, 100, 500, 500},
        {"a marker: from the marker", true, false, 300, 300, 100, 50, 100, 300, 100},
        {"cursor at the end: the start stays", true, true, 200, 400, 400, 300, 200, 600, 600},
        {"cursor at the start: the end stays", true, true, 200, 400, 200, 50, 100, 400, 100},
        {"cursor elsewhere: the farther border stays", true, true, 200, 400, 700, 175, 200, 350, 350},
    };
    for (const Case& c : cases) {
        TViewState w = Document(1000);
        w.MarkerSet = c.marker, w.SelectionSet = c.selection;
        w.SelStart = c.selStart, w.SelEnd = c.selEnd, w.CursorPos = c.cursor;
        EXPECT_TRUE(WavePress(w, c.clickX, 500, true, kIdle).Applied) << c.what;
        // A Shift press finishes its work at once and starts no drag.
        EXPECT_FALSE(w.WaveDragging) << c.what;
        EXPECT_EQ(w.SelStart, c.wantStart) << c.what;
        EXPECT_EQ(w.SelEnd, c.wantEnd) << c.what;
        EXPECT_EQ(w.CursorPos, c.wantCursor) << c.what;
        EXPECT_TRUE(ViewInvariantsHold(w)) << c.what;
    }

    TViewState all = Document(1000);
    all.CursorPos = 700;
    EXPECT_TRUE(SelectAll(all, kIdle).SeekPosition);
    EXPECT_TRUE(all.SelectionSet);
    EXPECT_EQ(all.SelStart, 0u);
    EXPECT_EQ(all.SelEnd, 999u);
    EXPECT_EQ(all.CursorPos, 0u);
    TViewState empty = Document(0);
    EXPECT_FALSE(SelectAll(empty, kIdle).Applied);
    EXPECT_FALSE(WavePress(empty, 10, 500, false, kIdle).Applied);
    TViewState recording = Document(1000);
    EXPECT_FALSE(WavePress(recording, 10, 500, false, kRecording).Applied);
    EXPECT_FALSE(SelectAll(recording, kRecording).Applied);
}

TEST(Navigation, KeysMoveAndShiftExtends) {
    TViewState v = Document(100000);
    v.ViewLength = 1000, v.GraphLength = 100000;
    v.CursorPos = 5000;
    // 10 ms at 8000 Hz: 80 samples.
    TViewCommand r = KeyMove(v, TKeyMove::Right, false, 8000, kIdle);
    EXPECT_TRUE(r.SeekPosition);
    EXPECT_EQ(v.CursorPos, 5080u);
    EXPECT_FALSE(v.MarkerSet);
    // With no marker yet, the position before the move becomes the anchor: 5080 stays and the
    // cursor goes on to 5160. The next Shift moves find the cursor on SelEnd and therefore keep
    // SelStart as the anchor.
    KeyMove(v, TKeyMove::Right, true, 8000, kIdle);
    EXPECT_EQ(v.SelStart, 5080u);
    EXPECT_EQ(v.SelEnd, 5160u);
    KeyMove(v, TKeyMove::End, true, 8000, kIdle);
    EXPECT_EQ(v.SelStart, 5080u);
    EXPECT_EQ(v.SelEnd, 99999u);
    EXPECT_EQ(v.CursorPos, 99999u);
    EXPECT_EQ(v.ViewStart, 99000u) << "the zone follows the cursor";
    // Shift+Home from the end turns the selection round its anchor.
    KeyMove(v, TKeyMove::Home, true, 8000, kIdle);
    EXPECT_EQ(v.SelStart, 0u);
    EXPECT_EQ(v.SelEnd, 5080u);
    // The cursor is already at 0, so a step of 80 to the left must stop there instead of wrapping
    // round.
    KeyMove(v, TKeyMove::Left, false, 8000, kIdle);
    EXPECT_EQ(v.CursorPos, 0u);
    EXPECT_TRUE(v.SelectionSet) << "moving without Shift keeps the selection";
    KeyMove(v, TKeyMove::End, false, 8000, kIdle);
    EXPECT_EQ(v.CursorPos, 99999u) << "End goes to the document's end, not the selection's";
    EXPECT_TRUE(ViewInvariantsHold(v));
    EXPECT_FALSE(KeyMove(v, TKeyMove::Left, false, 8000, kRecording).Applied);
}

TEST(Navigation, WheelScrollsAndZoomsAroundThePointer) {
    TViewState v = Document(1000000);
    v.ViewStart = 100000, v.ViewLength = 8000, v.GraphStart = 0, v.GraphLength = 1000000;
    v.CursorPos = 104000;
    // One notch scrolls an eighth of the zone: 2 * 8000 / 8 = 2000 samples.
    TViewCommand r = ScrollView(v, 2, kIdle);
    EXPECT_TRUE(r.Applied && r.Redraw && !r.SeekPosition);
    EXPECT_EQ(v.ViewStart, 102000u);
    EXPECT_EQ(v.CursorPos, 104000u) << "scrolling leaves the cursor";
    ScrollView(v, -1000, kIdle);
    EXPECT_EQ(v.ViewStart, 0u);
    EXPECT_FALSE(ScrollView(v, -1, kIdle).Applied) << "already at the start";
    ScrollView(v, 1000, kIdle);
    EXPECT_EQ(v.ViewStart, 1000000u - 8000);

    // Zoom: the sample under the pointer keeps its pixel.
    struct Case {
        int x, notches;
        uint32_t wantLength;
    } cases[] = {{100, 1, 4000}, {0, 2, 2000}, {399, 1, 4000}, {250, -1, 16000}, {300, -3, 64000}, {200, 9, 320}};
    for (const Case& c : cases) {
        TViewState w = Document(1000000);
        w.ViewStart = 500000, w.ViewLength = 8000, w.GraphStart = 0, w.GraphLength = 1000000;
        // Taken before the zoom, because it is the reference for the same pixel afterwards.
        const uint32_t under = WaveXToPosition(w, c.x, 400);
        r = ZoomAround(w, c.x, 400, c.notches, kIdle);
        EXPECT_TRUE(r.Applied) << c.x << " " << c.notches;
        EXPECT_TRUE(w.ZoomBusy);
        EndZoom(w);
        EXPECT_EQ(w.ViewLength, c.wantLength);
        // The tolerance is one pixel's worth of samples plus one for rounding; for a zone of 4000
        // over 400 pixels that is 11.
        EXPECT_NEAR(double(WaveXToPosition(w, c.x, 400)), double(under), w.ViewLength / 400.0 + 1) << c.x;
        EXPECT_TRUE(ViewInvariantsHold(w));
        // Left at 1000000, the overview would hold 3125 zones of 320 samples, so a deep zoom has
        // to shrink it too.
        EXPECT_LE(w.GraphLength / w.ViewLength, OverviewZoomRatio + 1) << "enough overview points per pixel";
    }
    // Out to the whole document, then no further.
    TViewState w = Document(1000000);
    w.ViewLength = 600000, w.GraphLength = 1000000;
    EXPECT_TRUE(ZoomAround(w, 10, 400, -1, kIdle).Applied);
    EndZoom(w);
    EXPECT_EQ(w.ViewLength, 1000000u);
    EXPECT_EQ(w.ViewStart, 0u);
    // Once the zone is the whole document there is nothing to widen, so the call is refused and
    // ZoomBusy stays down, unlike ZoomIn at its smallest zone.
    EXPECT_FALSE(ZoomAround(w, 10, 400, -1, kIdle).Applied);
    EXPECT_FALSE(w.ZoomBusy);
    // A second zoom while one runs does nothing.
    TViewState busy = Document(1000000);
    busy.ZoomBusy = true;
    EXPECT_FALSE(ZoomAround(busy, 10, 400, 1, kIdle).Applied);
}

TEST(Navigation, TypedSelection) {
    TViewState v = Document(1000);
    // The typed end is exclusive while SelEnd is inclusive: 200 to 700 is stored as 200 to 699.
    // The cursor goes to the start.
    ASSERT_TRUE(SelectRange(v, 700, 200, kIdle).Applied);  // put in order
    EXPECT_EQ(v.SelStart, 200u);
    EXPECT_EQ(v.SelEnd, 699u);
    EXPECT_TRUE(v.SelectionSet && v.MarkerSet);
    EXPECT_EQ(v.CursorPos, 200u);
    ASSERT_TRUE(SelectRange(v, 900, 5000, kIdle).Applied);  // cut to the document
    EXPECT_EQ(v.SelEnd, 999u);
    EXPECT_TRUE(ViewInvariantsHold(v));
    // A refused range leaves the selection from 900 intact.
    EXPECT_FALSE(SelectRange(v, 300, 300, kIdle).Applied);  // empty
    EXPECT_EQ(v.SelStart, 900u);
    TTransport recording;
    recording.Record = TransportState::Started;
    EXPECT_FALSE(SelectRange(v, 0, 10, recording).Applied);
    TViewState empty = Document(0);
    EXPECT_FALSE(SelectRange(empty, 0, 10, kIdle).Applied);
}

}  // namespace
}  // namespace sq

namespace sq {
namespace {

// Zero crossings of a 100 Hz sine at 8 kHz lie every 40 samples (sample 40k
// is 0); the sum of the channels decides, so a channel that cancels the
// other leaves every sample a crossing.
class ZeroCrossingTest : public test::TempFolderTest {};

TEST_F(ZeroCrossingTest, BordersMoveToTheNearestCrossingOfTheChannelsSum) {
    const uint32_t n = 8000;
    TAudioStream s(Ctx, 2, 8000, 16);
    // The constant 1 << 28 is far from zero in both channels, so neither they nor their sum change
    // sign.
    std::vector<int32_t> left(n), right(n), offset(n, 1 << 28);
    for (uint32_t i = 0; i < n; ++i) {
        left[i] = static_cast<int32_t>(std::lround(0.5 * SampleFullScale * std::sin(std::numbers::pi * i / 40)));
        // Half the left channel in the same phase keeps the sum's zeros at multiples of 40; an
        // opposite, equal channel would make the sum zero everywhere.
        right[i] = left[i] / 2;
    }
    s.WriteBlock(0, 0, n, left.data());
    s.WriteBlock(1, 0, n, right.data());
    // Channel -1 means the sum. From 65 the crossing at 80 is 15 away and the one at 40 is 25
    // away, so 80 wins. Position 1000 is a crossing itself. From 20 both neighbours are 20 away,
    // outside the radius of 10, so the position comes back unchanged.
    struct Case {
        int Channel;
        uint32_t Pos, Radius, Want;
    } cases[] = {{-1, 50, 80, 40}, {-1, 65, 80, 80}, {0, 119, 5, 120}, {1, 1000, 3, 1000}, {-1, 20, 10, 20}};
    for (const Case& c : cases)
        EXPECT_EQ(NearestZeroCrossing(s, c.Channel, c.Pos, c.Radius), c.Want) << c.Pos << " ±" << c.Radius;

    TViewState v;
    v.SampleCount = n;
    v.MarkerSet = v.SelectionSet = true;
    // The cursor starts on the end border, and must move with it when 517 snaps to 520.
    v.SelStart = 203, v.SelEnd = 517, v.CursorPos = 517;
    const TViewCommand cmd = SnapSelectionToZero(v, s, -1, 80, {});
    EXPECT_TRUE(cmd.Applied);
    EXPECT_EQ(v.SelStart, 200u);
    EXPECT_EQ(v.SelEnd, 520u);
    EXPECT_EQ(v.CursorPos, 520u);

    // A signal that never crosses leaves the selection where it was.
    s.WriteBlock(0, 0, n, offset.data());
    s.WriteBlock(1, 0, n, offset.data());
    // The first snap moved the borders to 200 and 520, so they are set off the grid again;
    // otherwise a move could not be told from no move.
    v.SelStart = 203, v.SelEnd = 517;
    EXPECT_FALSE(SnapSelectionToZero(v, s, -1, 80, {}).Applied);
    EXPECT_EQ(v.SelStart, 203u);
    EXPECT_EQ(v.SelEnd, 517u);
}

}  // namespace
}  // namespace sq
