/*
 * Turns cursor, selection, scroll and zoom input into updates of one shared TViewState and reports
 * in a TViewCommand what the window has to do next. Cursor commands write CursorPos first, then go
 * through Moved, which asks for the seek, centres the visible zone and shifts the overview range
 * over it. Zoom commands first claim ZoomBusy, then set the zone's length and place, then fit the
 * overview around it, and the flag stays set until EndZoom is called. Positions are unsigned
 * 32-bit sample indexes, so sums are widened to 64 bits and subtractions are guarded before they
 * can wrap. Both selection borders are inclusive, and MarkerSet without SelectionSet means a
 * single border held in SelStart.
 */
#include "view/navigation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace sq {

namespace {

// num / den rounded to nearest, ties to even; den > 0.
uint64_t RoundDiv(uint64_t num, uint64_t den) {
    // Integer arithmetic keeps ties exact: 5 / 2 leaves a doubled remainder equal to den with q =
    // 2 even, so it stays 2, while 7 / 2 has q = 3 odd and becomes 4.
    uint64_t q = num / den;
    const uint64_t twiceRem = 2 * (num % den);
    if (twiceRem > den || (twiceRem == den && (q & 1))) ++q;
    return q;
}

// The largest overview range worth building around a zone of `viewLength`:
// OverviewZoomRatio zones, or the whole document once that covers more than
// num/den of it.
uint32_t GraphLengthFor(uint64_t wanted, uint32_t sampleCount, uint64_t num, uint64_t den) {
    // With 9/10 and 1000 samples, a wanted 900 is kept, while 901 gives 9010 > 9000 and returns
    // all 1000. The result never exceeds sampleCount, which makes the narrowing cast lossless.
    return wanted > sampleCount || wanted * den > num * sampleCount ? sampleCount : static_cast<uint32_t>(wanted);
}

// In this mode the zone has to stay where it is, so callers use this test to hold back seeks,
// recentring and zooms.
bool PlayingToZoneEnd(const TViewState& v, const TTransport& t) {
    return t.Play == TransportState::Started && v.PlayViewMode;
}

// CursorPos must already hold its new value, because FollowCursor centres on it. When the guard
// returns early, r keeps the flags the caller gave it.
void Seek(TViewState& v, const TTransport& t, TViewCommand& r) {
    if (PlayingToZoneEnd(v, t)) return;
    r.SeekPosition = true;
    r.Rebuild = FollowCursor(v);
}

TViewCommand Moved(TViewState& v, const TTransport& t) {
    TViewCommand r{true, false, false, true};
    Seek(v, t, r);
    return r;
}

// Not a pure test: success also claims ZoomBusy. Callers must therefore check every other reason
// to refuse first, or a refused zoom would leave the flag set and block later ones.
bool ZoomMayRun(TViewState& v, const TTransport& t) {
    if (t.Record != TransportState::Stopped || PlayingToZoneEnd(v, t) || v.ZoomBusy || v.SampleCount == 0) return false;
    v.ZoomBusy = true;
    return true;
}

TViewCommand Zoomed(bool rebuild) {
    return TViewCommand{true, false, rebuild, true};
}

// Overview range of the maximal and the selection zoom, then Cover.
void GraphAroundZone(TViewState& v) {
    // ViewStart and ViewLength must be final before this runs, as both the range's length and its
    // place derive from them.
    v.GraphLength = GraphLengthFor(uint64_t(OverviewZoomRatio) * v.ViewLength, v.SampleCount, 9, 10);
    Cover(v);
}

}  // namespace

TTransport TransportOf(const TAudioStream& stream) {
    return {stream.PlayState.load(), stream.RecordState.load()};
}

uint32_t StepSamples(uint32_t intervalMs, uint32_t rate) {
    // The product is formed in 64 bits. For example, 15 ms at 44100 gives 661500 / 1000 = 661.5, a
    // tie with an odd quotient, so the step is 662.
    return static_cast<uint32_t>(RoundDiv(uint64_t(intervalMs) * rate, 1000));
}

void Centre(TViewState& v) {
    const uint32_t half = v.ViewLength / 2;
    // Near the start the zone is pinned at 0 instead of letting the subtraction wrap.
    v.ViewStart = half < v.CursorPos ? v.CursorPos - half : 0;
    // A zone that would run past the end slides back whole: with 1000 samples, a zone of 200 and
    // the cursor at 950, the start goes from 850 to 800.
    if (uint64_t(v.ViewStart) + v.ViewLength > v.SampleCount)
        v.ViewStart = v.SampleCount > v.ViewLength ? v.SampleCount - v.ViewLength : 0;
}

bool Cover(TViewState& v) {
    const uint32_t old = v.GraphStart;
    // Leaving the range at either edge restarts it at the zone's own start. With 1000 samples, a
    // range of 400 and a zone of 100 at 700, GraphStart becomes 700, then the end check below
    // pulls it back to 600, which still covers the zone.
    if (v.ViewStart < v.GraphStart || uint64_t(v.GraphStart) + v.GraphLength < uint64_t(v.ViewStart) + v.ViewLength)
        v.GraphStart = v.ViewStart;
    // Also when the range itself just grew past the end without moving.
    if (uint64_t(v.GraphStart) + v.GraphLength > v.SampleCount)
        v.GraphStart = v.SampleCount > v.GraphLength ? v.SampleCount - v.GraphLength : 0;
    // Only movement is reported. Callers that change GraphLength have to compare the old and new
    // length themselves.
    return v.GraphStart != old;
}

bool FollowCursor(TViewState& v) {
    if (v.SampleCount == 0) return false;
    // The order matters: Cover judges the range against the ViewStart that Centre has just set.
    Centre(v);
    return Cover(v);
}

uint32_t TrackXToPosition(const TViewState& v, int x, int width) {
    if (x < 5 || v.SampleCount == 0) return 0;
    // At this width the two margins leave no strip, and the division below would have a zero or
    // negative divisor.
    if (width <= 10) return v.SampleCount - 1;
    const long double p = std::nearbyint(static_cast<long double>(x - 5) / (width - 10) * v.SampleCount);
    // The limit is applied while the value is still floating point, since converting an
    // out-of-range value to an integer is undefined. With width 110 and 1000 samples, x = 55 gives
    // 500 and x = 105 gives 1000, cut to 999.
    return p >= v.SampleCount - 1 ? v.SampleCount - 1 : static_cast<uint32_t>(p);
}

uint32_t WaveXToPosition(const TViewState& v, int x, int width) {
    if (v.SampleCount == 0) return 0;
    // A pointer left of the box counts as its left edge, and a box without width maps to
    // ViewStart. An x beyond the width is limited here only by the document's end.
    const long double rel = width > 0 ? static_cast<long double>(std::max(x, 0)) / width : 0;
    const long double p = std::nearbyint(rel * v.ViewLength + v.ViewStart);
    return p >= v.SampleCount - 1 ? v.SampleCount - 1 : static_cast<uint32_t>(p);
}

TViewCommand ToBegin(TViewState& v, const TTransport& t) {
    v.CursorPos = v.MarkerSet ? v.SelStart : 0;
    return Moved(v, t);
}

TViewCommand ToEnd(TViewState& v, const TTransport& t) {
    // Without samples, SampleCount - 1 would wrap to the largest index.
    if (v.SampleCount == 0) return {};
    v.CursorPos = v.SelectionSet ? v.SelEnd : v.SampleCount - 1;
    return Moved(v, t);
}

TViewCommand StepLeft(TViewState& v, uint32_t rate, const TTransport& t) {
    const uint32_t step = StepSamples(v.IntervalMs, rate);
    v.CursorPos = step > v.CursorPos ? 0 : v.CursorPos - step;
    return Moved(v, t);
}

TViewCommand StepRight(TViewState& v, uint32_t rate, const TTransport& t) {
    if (v.SampleCount == 0) return {};
    const uint32_t step = StepSamples(v.IntervalMs, rate);
    v.CursorPos = uint64_t(v.CursorPos) + step < v.SampleCount ? v.CursorPos + step : v.SampleCount - 1;
    return Moved(v, t);
}

TViewCommand TrackMouseDown(TViewState& v, bool leftButton, int x, int width, const TTransport& t) {
    if (!leftButton) return {};
    v.CursorPos = TrackXToPosition(v, x, width);
    TViewCommand r = Moved(v, t);
    // This flag is what lets TrackMouseMove act; it stays set until TrackMouseUp clears it.
    v.TrackDragging = true;
    return r;
}

TViewCommand TrackMouseMove(TViewState& v, int x, int width, const TTransport& t) {
    if (!v.TrackDragging) return {};
    v.CursorPos = TrackXToPosition(v, x, width);
    return Moved(v, t);
}

TViewCommand TrackMouseUp(TViewState& v, const TTransport& t) {
    v.TrackDragging = false;
    // No seek is requested here: the press and the moves have already asked for theirs through
    // Moved.
    TViewCommand r{true, false, false, true};
    if (!PlayingToZoneEnd(v, t)) r.Rebuild = FollowCursor(v);
    return r;
}

TViewCommand WaveMouseDown(TViewState& v, int x, int width, const TTransport& t) {
    if (t.Record != TransportState::Stopped || v.SampleCount == 0) return {};
    v.CursorPos = WaveXToPosition(v, x, width);
    return TViewCommand{true, false, false, true};
}

TViewCommand WavePress(TViewState& v, int x, int width, bool extend, const TTransport& t) {
    if (t.Record != TransportState::Stopped || v.SampleCount == 0) return {};
    const uint32_t pos = WaveXToPosition(v, x, width);
    if (extend) {
        ExtendSelectionTo(v, pos);
        // With both flags clear, later WaveDrag and WaveRelease calls for this press do nothing,
        // so the seek has to be requested here.
        v.WaveDragging = v.DragSelecting = false;
        return TViewCommand{true, !PlayingToZoneEnd(v, t), false, true};
    }
    v.CursorPos = pos;
    v.WaveDragging = true;
    v.DragSelecting = false;
    // The press is kept in two units: DragX in pixels for the threshold test, DragAnchor in
    // samples as the fixed border of a selection.
    v.DragX = x;
    v.DragAnchor = pos;
    // A click while playing moves the playback there.
    return TViewCommand{true, t.Play == TransportState::Started, false, true};
}

TViewCommand WaveDrag(TViewState& v, int x, int width, const TTransport& t) {
    if (!v.WaveDragging || t.Record != TransportState::Stopped || v.SampleCount == 0) return {};
    // The threshold counts only until selecting begins: after a press at x = 100, 102 does nothing
    // and 103 starts the selection. From then on the pointer may return close to the press and
    // still shrink the selection.
    if (!v.DragSelecting && std::abs(x - v.DragX) < DragThreshold) return {};
    v.DragSelecting = true;
    const uint32_t pos = WaveXToPosition(v, std::min(x, width), width);
    v.CursorPos = pos;
    v.SelStart = std::min(pos, v.DragAnchor);
    v.SelEnd = std::max(pos, v.DragAnchor);
    v.MarkerSet = true;
    // Back on the anchor the two borders meet, which leaves a marker and no selection.
    v.SelectionSet = v.SelStart != v.SelEnd;
    return TViewCommand{true, false, false, true};
}

TViewCommand WaveRelease(TViewState& v, const TTransport& t) {
    if (!v.WaveDragging) return {};
    // Read before the flags are cleared. A plain click ends here without a command, because
    // WavePress already placed the cursor.
    const bool selected = v.DragSelecting;
    v.WaveDragging = v.DragSelecting = false;
    if (!selected) return {};
    return TViewCommand{true, !PlayingToZoneEnd(v, t), false, false};
}

TViewCommand SelectAll(TViewState& v, const TTransport& t) {
    if (v.SampleCount == 0 || t.Record != TransportState::Stopped) return {};
    v.MarkerSet = true;
    // A document of one sample has both borders at 0, so it gets only a marker.
    v.SelectionSet = v.SampleCount > 1;
    v.SelStart = 0;
    v.SelEnd = v.SampleCount - 1;
    v.CursorPos = 0;
    v.WaveDragging = v.DragSelecting = false;
    return TViewCommand{true, !PlayingToZoneEnd(v, t), false, true};
}

TViewCommand SelectRange(TViewState& v, uint64_t start, uint64_t end, const TTransport& t) {
    if (v.SampleCount == 0 || t.Record != TransportState::Stopped) return {};
    if (start > end) std::swap(start, end);
    // The input range excludes its end while SelEnd includes it, hence the different limits and
    // the end - 1 below. With 1000 samples, 990 .. 5000 is cut to 990 .. 1000 and stored as 990
    // and 999.
    start = std::min<uint64_t>(start, v.SampleCount - 1);
    end = std::min<uint64_t>(end, v.SampleCount);
    if (end <= start) return {};
    v.MarkerSet = true;
    v.SelStart = static_cast<uint32_t>(start);
    v.SelEnd = static_cast<uint32_t>(end - 1);
    v.SelectionSet = v.SelEnd != v.SelStart;
    v.CursorPos = v.SelStart;
    v.WaveDragging = v.DragSelecting = false;
    return TViewCommand{true, !PlayingToZoneEnd(v, t), false, true};
}

uint32_t NearestZeroCrossing(TAudioStream& stream, int channel, uint32_t pos, uint32_t radius) {
    const uint32_t length = stream.GetLength();
    if (length < 2 || pos >= length || stream.ChannelCount == 0) return pos;
    // Both ends of the window are cut to the document, by limiting the subtraction at the start
    // and widening the sum at the end.
    const uint32_t from = pos - std::min(pos, radius);
    const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(length - 1, uint64_t(pos) + radius));
    const uint32_t n = to - from + 1;
    uint16_t first, last;
    stream.SelectedChannels(channel, first, last);
    // Channels are added up in 64 bits so that several large 32-bit samples cannot overflow.
    std::vector<int64_t> sum(n, 0);
    std::vector<int32_t> block(n);
    for (uint16_t c = first; c <= last && c < stream.ChannelCount; ++c) {
        stream.ReadBlock(c, from, n, block.data());
        for (uint32_t i = 0; i < n; ++i) sum[i] += block[i];
    }
    uint32_t best = pos, bestDistance = UINT32_MAX;
    auto consider = [&](uint32_t at) {
        const uint32_t d = at > pos ? at - pos : pos - at;
        // The strict comparison keeps the first candidate on a tie, so of two crossings equally
        // far from pos the earlier one wins.
        if (d < bestDistance) best = at, bestDistance = d;
    };
    // Sums of 5 and -2 pick the second sample, and equal magnitudes pick the first. A pair ending
    // in 0 is passed over, because the zero becomes a candidate on the next turn. The last sample
    // has no right neighbour, so it counts only if it is 0 or was chosen by the pair before it.
    for (uint32_t i = 0; i < n; ++i) {
        if (sum[i] == 0) {
            consider(from + i);
        } else if (i + 1 < n && (sum[i] < 0) != (sum[i + 1] < 0) && sum[i + 1] != 0) {
            // The sign changes between i and i + 1: the sample nearer zero.
            consider(from + i + (std::llabs(sum[i + 1]) < std::llabs(sum[i]) ? 1 : 0));
        }
    }
    return best;
}

TViewCommand SnapSelectionToZero(TViewState& v, TAudioStream& stream, int channel, uint32_t radius,
                                 const TTransport& t) {
    if (!v.SelectionSet || t.Record != TransportState::Stopped) return {};
    const uint32_t start = NearestZeroCrossing(stream, channel, v.SelStart, radius);
    const uint32_t end = NearestZeroCrossing(stream, channel, v.SelEnd, radius);
    // Each border is searched for on its own, so both can land on the same crossing or swap order;
    // such a result is dropped whole.
    if (end <= start || (start == v.SelStart && end == v.SelEnd)) return {};
    // The cursor is compared with the old borders, so this must come before they are overwritten.
    if (v.CursorPos == v.SelStart)
        v.CursorPos = start;
    else if (v.CursorPos == v.SelEnd)
        v.CursorPos = end;
    v.SelStart = start;
    v.SelEnd = end;
    return TViewCommand{true, !PlayingToZoneEnd(v, t), false, true};
}

void ExtendSelectionTo(TViewState& v, uint32_t pos) {
    // The old CursorPos tells which border is being dragged, so callers must not move the cursor
    // first. With 100 .. 200 and the cursor at 200, pos 50 pivots on 100 and gives 50 .. 100; a
    // following pos 150 then finds the cursor on SelStart, pivots on 100 again and gives 100 ..
    // 150.
    uint32_t anchor = v.CursorPos;
    if (v.SelectionSet) {
        auto distance = [pos](uint32_t a) { return a > pos ? a - pos : pos - a; };
        if (v.CursorPos == v.SelEnd)
            anchor = v.SelStart;
        else if (v.CursorPos == v.SelStart)
            anchor = v.SelEnd;
        else
            anchor = distance(v.SelStart) >= distance(v.SelEnd) ? v.SelStart : v.SelEnd;
    } else if (v.MarkerSet) {
        // A lone marker serves as the anchor wherever the cursor is.
        anchor = v.SelStart;
    }
    v.CursorPos = pos;
    v.SelStart = std::min(anchor, pos);
    v.SelEnd = std::max(anchor, pos);
    v.MarkerSet = true;
    v.SelectionSet = v.SelStart != v.SelEnd;
}

TViewCommand KeyMove(TViewState& v, TKeyMove move, bool extend, uint32_t rate, const TTransport& t) {
    if (v.SampleCount == 0 || t.Record != TransportState::Stopped) return {};
    const uint32_t step = StepSamples(v.IntervalMs, rate), last = v.SampleCount - 1;
    uint32_t pos = v.CursorPos;
    switch (move) {
        case TKeyMove::Left:
            pos = step > pos ? 0 : pos - step;
            break;
        case TKeyMove::Right:
            pos = uint64_t(pos) + step < last ? pos + step : last;
            break;
        case TKeyMove::Home:
            pos = 0;
            break;
        case TKeyMove::End:
            pos = last;
            break;
    }
    // ExtendSelectionTo sets CursorPos itself and needs its old value, so the cursor is written
    // directly only in the other branch.
    if (extend)
        ExtendSelectionTo(v, pos);
    else
        v.CursorPos = pos;
    return Moved(v, t);
}

TViewCommand ScrollView(TViewState& v, int notches, const TTransport& t) {
    if (notches == 0 || v.SampleCount == 0 || t.Record != TransportState::Stopped || PlayingToZoneEnd(v, t)) return {};
    // A zone shorter than 8 samples would give a step of 0, so each notch moves at least one
    // sample. The arithmetic is signed because a negative notch count can lead below 0 before the
    // clamp.
    const int64_t step = std::max<int64_t>(1, v.ViewLength / 8) * notches;
    const int64_t room = int64_t(v.SampleCount) - v.ViewLength;
    const int64_t start = std::clamp<int64_t>(int64_t(v.ViewStart) + step, 0, std::max<int64_t>(room, 0));
    // Already against the document's end in that direction, so nothing is redrawn.
    if (start == v.ViewStart) return {};
    v.ViewStart = static_cast<uint32_t>(start);
    TViewCommand r{true, false, false, true};
    r.Rebuild = Cover(v);
    return r;
}

TViewCommand ZoomAround(TViewState& v, int x, int width, int notches, const TTransport& t) {
    if (notches == 0 || width <= 0) return {};
    // Shifting the 32-bit ViewLength by 32 or more is undefined, so the count stops at 31; the
    // doubling shift is done in 64 bits, where it still fits.
    const uint64_t shift = std::min(std::abs(notches), 31);
    const uint64_t wanted = notches > 0 ? v.ViewLength >> shift : uint64_t(v.ViewLength) << shift;
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(wanted, MinViewLength), v.SampleCount));
    // ZoomMayRun comes last, so a zoom that would change nothing does not claim ZoomBusy.
    if (length == v.ViewLength || !ZoomMayRun(v, t)) return {};
    // Must be read while ViewStart and ViewLength still describe the old zone. With a zone of 800
    // at 1000, width 400 and x = 100, this is sample 1200; at a new length of 400 a quarter of the
    // zone lies left of it, so the start becomes 1100.
    const uint32_t under = WaveXToPosition(v, x, width);
    const long double share = std::clamp(static_cast<long double>(x) / width, 0.0L, 1.0L);
    const int64_t start = std::llround(under - share * length);
    v.ViewLength = length;
    v.ViewStart = static_cast<uint32_t>(std::clamp<int64_t>(start, 0, int64_t(v.SampleCount) - length));
    // Both values are saved because either may change below, and an unchanged overview needs no
    // rebuild.
    const uint32_t oldStart = v.GraphStart, oldLength = v.GraphLength;
    // The overview must cover the zone with enough points per pixel: at most
    // OverviewZoomRatio zones, at least the zone itself.
    if (v.GraphLength < v.ViewLength || RoundDiv(v.GraphLength, v.ViewLength) > OverviewZoomRatio)
        v.GraphLength = GraphLengthFor(uint64_t(OverviewZoomRatio) * v.ViewLength, v.SampleCount, 9, 10);
    Cover(v);
    return Zoomed(v.GraphStart != oldStart || v.GraphLength != oldLength);
}

TViewCommand SetMarker(TViewState& v, const TTransport& t) {
    if (v.SampleCount == 0 || t.Record != TransportState::Stopped) return {};
    // A cursor already inside the selection leaves both borders as they are.
    if (v.SelectionSet) {
        v.SelStart = std::min(v.SelStart, v.CursorPos);
        v.SelEnd = std::max(v.SelEnd, v.CursorPos);
    } else if (v.MarkerSet) {
        if (v.CursorPos == v.SelStart) return {};
        if (v.CursorPos < v.SelStart) {
            // SelEnd takes the old marker before SelStart is overwritten.
            v.SelEnd = v.SelStart;
            v.SelStart = v.CursorPos;
        } else {
            v.SelEnd = v.CursorPos;
        }
        v.SelectionSet = true;
    } else {
        v.SelStart = v.CursorPos;
        v.MarkerSet = true;
    }
    return TViewCommand{true, false, false, true};
}

TViewCommand DelMarker(TViewState& v, const TTransport& t) {
    // SelStart and SelEnd keep their old numbers; the flags alone decide whether they count.
    v.MarkerSet = v.SelectionSet = false;
    return TViewCommand{true, false, false, t.Record == TransportState::Stopped};
}

TViewCommand ZoomIn(TViewState& v, const TTransport& t) {
    if (!ZoomMayRun(v, t)) return {};
    const uint32_t oldLength = v.GraphLength;
    v.ViewLength = std::min(std::max(v.ViewLength / 2, MinViewLength), v.SampleCount);
    Centre(v);
    // The rounded ratio passes the limit only if the range is longer than OverviewZoomRatio zones,
    // so the divided range is still long enough to hold the zone.
    if (v.ViewLength > 0 && RoundDiv(v.GraphLength, v.ViewLength) > OverviewZoomRatio)
        v.GraphLength /= OverviewZoomRatio;
    const bool moved = Cover(v);
    return Zoomed(moved || v.GraphLength != oldLength);
}

TViewCommand ZoomOut(TViewState& v, const TTransport& t) {
    if (!ZoomMayRun(v, t)) return {};
    const uint32_t oldLength = v.GraphLength;
    // With 1000 samples, a zone of 400 doubles to 800 and stays, while 410 doubles to 820, passes
    // four fifths and becomes the whole document.
    v.ViewLength = GraphLengthFor(2 * uint64_t(v.ViewLength), v.SampleCount, 4, 5);
    Centre(v);
    if (v.GraphLength < v.ViewLength)
        v.GraphLength = GraphLengthFor(uint64_t(OverviewZoomRatio) * v.GraphLength, v.SampleCount, 4, 5);
    const bool moved = Cover(v);
    return Zoomed(moved || v.GraphLength != oldLength);
}

TViewCommand ZoomAll(TViewState& v, const TTransport& t) {
    if (!ZoomMayRun(v, t)) return {};
    // Compared before the assignment below makes the lengths equal.
    const bool rebuild = v.GraphLength != v.SampleCount;
    v.ViewStart = v.GraphStart = 0;
    v.ViewLength = v.GraphLength = v.SampleCount;
    return Zoomed(rebuild);
}

TViewCommand ZoomMax(TViewState& v, const TTransport& t) {
    if (!ZoomMayRun(v, t)) return {};
    v.ViewLength = std::min(MinViewLength, v.SampleCount);
    Centre(v);
    GraphAroundZone(v);
    return Zoomed(true);
}

TViewCommand ZoomSelection(TViewState& v, const TTransport& t) {
    // SelectionSet is tested before ZoomMayRun, so a call without a selection never claims
    // ZoomBusy.
    if (!v.SelectionSet || !ZoomMayRun(v, t)) return {};
    const uint32_t last = v.SampleCount - 1;
    v.ViewStart = std::min(v.SelStart, last);
    // Both borders belong to the selection, hence the + 1: 100 .. 299 is 200 samples.
    const uint64_t length = uint64_t(std::min(v.SelEnd, last)) - v.ViewStart + 1;
    v.ViewLength = static_cast<uint32_t>(length);
    if (v.ViewLength < MinViewLength) {
        // Centred on the selection's middle; the cursor stays where the user left it.
        const uint32_t cursor = v.CursorPos;
        // Centre works only from CursorPos, so the middle is lent to it and the real cursor
        // restored afterwards. The borders are halved separately because their sum could overflow
        // 32 bits.
        v.CursorPos = std::min(v.SelEnd / 2 + v.SelStart / 2, last);
        v.ViewLength = std::min(MinViewLength, v.SampleCount);
        Centre(v);
        v.CursorPos = cursor;
    }
    GraphAroundZone(v);
    return Zoomed(true);
}

void EndZoom(TViewState& v) {
    // Needed after every applied zoom, even one that asked for no rebuild, or ZoomMayRun refuses
    // all later ones.
    v.ZoomBusy = false;
}

bool PlaybackTick(TViewState& v, uint32_t position) {
    v.CursorPos = v.SampleCount == 0 ? 0 : std::min(position, v.SampleCount - 1);
    // In PlayViewMode the short circuit skips FollowCursor entirely, so the cursor travels through
    // a zone that stands still.
    return !v.PlayViewMode && FollowCursor(v);
}

}  // namespace sq
