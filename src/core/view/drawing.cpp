/*
 * Turns the view state, the overview and a snapshot of the stream's levels into lists of shapes
 * with final pixel coordinates, listed in the order they are painted, so a later shape covers an
 * earlier one. Positions are worked out in long double and rounded once, at the end. The waveform
 * and its amplitude scale use the same half-band formula, so a mark lies on the row where the wave
 * draws that value. The drawing functions keep no state; what the meters remember between ticks
 * lives in TMeterHold, whose Update writes the holds and clip flags that DrawMeters then reads.
 */
#include "view/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lang/texts.h"

namespace sq {

namespace {

// Nearest integer, ties to even (the default rounding mode).
int Round(long double x) {
    // 2.5 gives 2 and 3.5 gives 4. x must be finite and fit an int, since the narrowing is
    // unchecked; callers rule out zero divisors first.
    return static_cast<int>(std::llrintl(x));
}

TShape Fill(TRect r, TRgb brush) {
    return TShape{TShape::Kind::Fill, r, brush, brush, {}, {}};
}
TShape Rectangle(TRect r, TRgb pen, TRgb brush) {
    return TShape{TShape::Kind::Rectangle, r, pen, brush, {}, {}};
}
// A vertical line from y1 up to (not including) y2, as a pen moved from one to the other draws it.
TShape VLine(int x, int y1, int y2, TRgb pen) {
    // A Line shape draws both its ends, so the exclusive y2 becomes y2 - 1: from 8 to 20 the last
    // row drawn is 19.
    return TShape{TShape::Kind::Line, {}, pen, pen, {{x, y1}, {x, y2 - 1}}, {}};
}

// Extremes of a run of values, each with its position in time; later equal
// values win; a missing one stands in for the other.
struct Extremes {
    // Both extremes start at zero, so a run wholly on one side of zero sets only one of them: 5
    // then 3 sets max to 5 and leaves min unset, and InTimeOrder returns 5 twice.
    int32_t max = 0, min = 0;
    uint64_t maxAt = 0, minAt = 0;
    bool maxSet = false, minSet = false;
    void Add(int32_t s, uint64_t at) {
        if (s >= max) max = s, maxAt = at, maxSet = true;
        if (s <= min) min = s, minAt = at, minSet = true;
    }
    // (earlier, later); the smaller first when both come from one position.
    std::pair<int32_t, int32_t> InTimeOrder() {
        if (!maxSet) max = min, maxAt = minAt;
        if (!minSet) min = max, minAt = maxAt;
        // For -2 at position 0 and 7 at position 1 this gives (-2, 7), so the polyline goes
        // through the column in the order the sound did.
        return maxAt < minAt ? std::pair{max, min} : std::pair{min, max};
    }
};

}  // namespace

TDrawSource DrawSourceOf(const TAudioStream& stream) {
    TDrawSource s;
    s.ChannelCount = stream.ChannelCount;
    s.RecordState = stream.RecordState.load();
    // The two counts may differ, so only levels that exist are copied; the painters take a channel
    // without a level as silent. Each level is read on its own, so relaxed loads are enough.
    const size_t n = std::min<size_t>(stream.ChannelCount, stream.PeakLevels.size());
    for (size_t i = 0; i < n; ++i) s.PeakLevels.push_back(stream.PeakLevels[i].load(std::memory_order_relaxed));
    return s;
}

namespace {
long double PeakFraction(int32_t peak) {
    // The cast comes before abs because the magnitude of the lowest int32_t does not fit an
    // int32_t. The cap at 1 keeps bars within their box.
    return std::min(1.0L, std::abs(static_cast<long double>(peak)) / SampleFullScale);
}
}  // namespace

TRgb LevelBarColour(int32_t peak) {
    const long double p = PeakFraction(peak);
    if (p >= 1.0L) return colours::Red;
    if (p >= 0.7L) return colours::Green;
    return colours::Navy;
}

TPicture DrawWave(const TViewState& v, const TOverview& overview, const TDrawSource& src, int W, int H) {
    TPicture pic{W, H, false, {}};
    // Past this check the overview has an entry for each channel, which the indexing by ch in the
    // loop below relies on.
    if (overview.EntryCount() < src.ChannelCount) {
        pic.Keep = true;
        return pic;
    }
    pic.Shapes.push_back(Fill({0, 0, W, H}, colours::WaveBackground));
    if (overview.EntryCount() == 0 || W <= 0 || H <= 0) return pic;

    // Band height is rounded, so the bands need not fill the box exactly: 100 rows for 3 entries
    // give 33 each and leave one row of background.
    const int b = Round(static_cast<long double>(H) / overview.EntryCount());
    const bool levelBars = src.RecordState != TransportState::Stopped || v.SampleCount == 0;
    // The overview's points are spread evenly over GraphLength samples from GraphStart. zone is
    // the view's length in points, s0 its first point and t the point after its last: a view a
    // quarter as long as the graph spans OverviewSize / 4 points. A zero GraphLength makes all
    // three zero, and no column is drawn.
    const long double zone = v.GraphLength ? static_cast<long double>(v.ViewLength) / v.GraphLength * OverviewSize : 0;
    const long double s0 =
        v.GraphLength ? Round((static_cast<long double>(v.ViewStart) - v.GraphStart) / v.GraphLength * OverviewSize)
                      : 0;
    const int64_t t = v.GraphLength ? Round(zone + s0) : 0;
    // Overview points per pixel column, kept fractional.
    const long double q = zone / W;
    const long double halfBand = b / 2.0L - 4;

    for (uint16_t ch = 0; ch < src.ChannelCount; ++ch) {
        // The outline ends one row short of the next band: with b = 100 the first band covers rows
        // 0 to 98.
        pic.Shapes.push_back(Rectangle({0, ch * b, W, (ch + 1) * b - 1}, colours::Black, colours::WaveBackground));
        const int m = ch * b + b / 2;
        if (levelBars) {
            const int32_t peak = ch < src.PeakLevels.size() ? src.PeakLevels[ch] : 0;
            const int inset = Round(b * 0.15L);
            // A silent channel gets right edge 0 with left edge 1, an empty rectangle, so no bar
            // shows. The inset leaves 15 % of the band free above and below, 15 rows of 100.
            pic.Shapes.push_back(Fill({1, ch * b + inset, Round(W * PeakFraction(peak)), (ch + 1) * b - 1 - inset},
                                      LevelBarColour(peak)));
            continue;
        }
        const std::vector<TOverviewPoint>& points = overview.Channels[ch];
        TShape line{TShape::Kind::Polyline, {}, colours::Green, colours::Green, {{0, m}}, {}};
        // Magnified around zero; what leaves the band runs along its edge.
        const int zoom = std::clamp(v.VerticalZoom, 1, MaxVerticalZoom);
        // The rows inside the band's outline, alike above and below the middle.
        const int limit = std::max(0, std::min(b / 2 - 1, b - 3 - b / 2));
        // Maps a sample value to a row, larger values higher up. With b = 100 half scale at zoom 4
        // would reach 0.5 * 46 * 4 = 92 rows from the middle and is held at limit, 47. At zoom 1
        // full scale reaches only halfBand, so no clamp is needed.
        auto y = [&](int32_t value) {
            const int r = Round(value / static_cast<long double>(SampleFullScale) * halfBand * zoom);
            return m - (zoom == 1 ? r : std::clamp(r, -limit, limit));
        };
        int64_t j = static_cast<int64_t>(s0);
        for (int x = 0; j < t; ++x) {
            // Each column's end is computed from x afresh, not by adding q, so rounding errors do
            // not pile up. With s0 = 10 and q = 2.5 the ends are 12, 15, 18 and 20. The cap at t
            // lets the last column finish the loop.
            const int64_t e = std::min<int64_t>(Round(q * (x + 1) + s0), t);
            Extremes ext;
            // The view may reach outside the overview: s0 is negative when it starts before
            // GraphStart, so k is held within the points that exist.
            for (int64_t k = std::max<int64_t>(j, 0); k < std::min<int64_t>(e, points.size()); ++k) {
                // A point's two values get consecutive positions, First before Second, so
                // InTimeOrder can order them within one point as well as across points.
                ext.Add(points[k].First, uint64_t(k) * 2);
                ext.Add(points[k].Second, uint64_t(k) * 2 + 1);
            }
            const auto [a, c] = ext.InTimeOrder();
            line.Points.push_back({x, y(a)});
            line.Points.push_back({x, y(c)});
            // The next column starts where this one ended, so no point is skipped or counted
            // twice.
            j = std::max(j, e);
        }
        pic.Shapes.push_back(std::move(line));
    }

    // Level bars have no time axis, so they carry no selection or cursor; a zero ViewLength would
    // also divide by zero in perSample.
    if (levelBars || v.ViewLength == 0) return pic;
    // Selection and cursor, over every band or only the current channel's.
    const int sel = v.ChannelIndex - 1;
    // ChannelIndex counts from 1. A value of 0, or one past the last channel, selects no single
    // band, and the marks span the whole box.
    const bool oneBand = sel >= 0 && sel < src.ChannelCount;
    const int top = oneBand ? sel * b : 0;
    const int bottom = oneBand ? sel * b + b - 1 : H - 1;
    const long double perSample = static_cast<long double>(W) / v.ViewLength;
    // Widened before the addition, so a view ending near the top of the 32-bit range does not
    // wrap.
    const uint64_t viewEnd = uint64_t(v.ViewStart) + v.ViewLength;
    if (v.MarkerSet && v.SelectionSet && viewEnd > v.SelStart && v.SelEnd > v.ViewStart) {
        // Ends outside the view are pinned to the box's edges, and the differences are taken only
        // when they cannot go below zero. With W = 500 and a view of 1000 samples, a selection
        // starting 200 samples in has its left edge at 100.
        const int left = v.SelStart < v.ViewStart ? 0 : Round(perSample * (v.SelStart - v.ViewStart));
        const int right = v.SelEnd > viewEnd ? W : Round(perSample * (v.SelEnd - v.ViewStart));
        pic.Shapes.push_back(TShape{TShape::Kind::Invert, {left, top, right, bottom}, {}, {}, {}, {}});
    }
    // The cursor must lie inside the view, its end excluded, which also keeps the subtraction from
    // going below zero.
    if (v.CursorPos >= v.ViewStart && v.CursorPos < viewEnd) {
        const int x = Round(perSample * (v.CursorPos - v.ViewStart));
        pic.Shapes.push_back(VLine(x, top, oneBand ? bottom : H, colours::Red));
    }
    return pic;
}

// The 4 rows taken off keep full scale clear of the outline: a band of 100 gives 46. Bands of 9
// rows or fewer give zero or less, and the tick functions then return no marks.
int WaveHalfBand(int band) {
    return Round(band / 2.0L - 4);
}

int AmplitudeOffset(int band, int zoom, long double fraction) {
    // Uses the unrounded half band, as DrawWave does; changing one formula without the other would
    // shift the marks off the waveform.
    return Round(fraction * (band / 2.0L - 4) * std::clamp(zoom, 1, MaxVerticalZoom));
}

namespace {

constexpr const char* kMinus = "\u2212";

// Russian writes a decimal comma.
std::string LocalNumber(std::string s, TLang lang) {
    if (lang == TLang::Rus) std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// About how wide the painter's 11-pixel font sets a label: 6 pixels a character.
int LabelWidth(const std::string& text) {
    int chars = 0;
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), since the minus sign and
    // Cyrillic letters take several bytes: "−6 dB" is 5 characters, 32 pixels.
    for (unsigned char c : text) chars += (c & 0xc0) != 0x80;
    return chars * 6 + 2;
}

}  // namespace

std::vector<TAmplitudeTick> DecibelTicks(int band, int zoom, TLang lang, int minSpacing) {
    std::vector<TAmplitudeTick> ticks;
    // Marks up to the band's edge, inside its outline.
    const int half = band / 2 - 2;
    if (WaveHalfBand(band) <= 0) return ticks;
    const std::string unit = " " + Pick(lang, unittexts::Db);
    std::vector<TAmplitudeTick> upper;
    int last = half + minSpacing;  // the first mark may sit at the band's edge
    // Walks down from full scale, each step about half the height of the last. A band of 100 at
    // zoom 1 with spacing 14 keeps 46 (0 dB) and 23 (−6 dB) and stops at 12 (−12 dB). At zoom 4, 0
    // and −6 dB fall outside the band, and −12 and −18 dB take rows 46 and 23.
    for (int db = 0; db >= -144; db -= 6) {
        const int off = AmplitudeOffset(band, zoom, std::pow(10.0L, db / 20.0L));
        if (off > half) continue;
        if (off < minSpacing) break;  // room for the middle's mark
        if (last - off < minSpacing) continue;
        upper.push_back({off, (db == 0 ? std::string("0") : kMinus + std::to_string(-db)) + unit});
        last = off;
    }
    ticks = upper;
    ticks.push_back({0, std::string(kMinus) + "\u221e"});
    // Mirrored in reverse, so the list runs from the top of the band to the bottom: 46, 23, 0,
    // -23, -46.
    for (auto it = upper.rbegin(); it != upper.rend(); ++it) ticks.push_back({-it->Offset, it->Label});
    return ticks;
}

std::vector<TAmplitudeTick> PercentTicks(int band, int zoom, TLang lang, int minSpacing) {
    std::vector<TAmplitudeTick> ticks;
    if (WaveHalfBand(band) <= 0) return ticks;
    // Percent at the band's edge, inside its outline.
    const long double top = 100.0L * (band / 2 - 2) / std::max(1, AmplitudeOffset(band, zoom, 1));
    // Tries 0.01, 0.02, 0.05, 0.1 and so on, and returns with the first step whose marks are far
    // enough apart. For a band of 100 with spacing 14, 20 % is only 9 rows and 50 % is 23, so the
    // marks are 100, 50, 0, 50 and 100 %, the lower ones negative; at zoom 4 the step is 10 %.
    for (long double p10 = 0.01L; p10 <= 100; p10 *= 10)
        for (long double m : {1.0L, 2.0L, 5.0L}) {
            const long double step = m * p10;
            if (AmplitudeOffset(band, zoom, step / 100) < minSpacing) continue;
            // The small addend keeps a mark that falls exactly on the edge from being lost to a
            // quotient a hair under a whole number.
            const int n = static_cast<int>(std::floor(top / step + 1e-9L));
            for (int k = n; k >= -n; --k) {
                char buf[32];
                // The magnitude is printed without its sign because the label puts a typographic
                // minus in front, not a hyphen.
                std::snprintf(buf, sizeof buf, "%.*Lf",
                              step >= 1      ? 0
                              : step >= 0.1L ? 1
                                             : 2,
                              static_cast<long double>(std::abs(k)) * step);
                ticks.push_back({AmplitudeOffset(band, zoom, k * step / 100),
                                 (k < 0 ? kMinus : "") + LocalNumber(buf, lang) + " %"});
            }
            return ticks;
        }
    return ticks;
}

std::vector<TShape> DrawAmplitudeScale(const TViewState& v, const TDrawSource& src, int W, int H) {
    std::vector<TShape> out;
    const uint16_t n = src.ChannelCount;
    if (n == 0 || W <= 0 || H <= 0 || src.RecordState != TransportState::Stopped || v.SampleCount == 0) return out;
    const int b = Round(static_cast<long double>(H) / n);
    const int zoom = std::clamp(v.VerticalZoom, 1, MaxVerticalZoom);
    const std::vector<TAmplitudeTick> db = DecibelTicks(b, zoom, v.Lang), pc = PercentTicks(b, zoom, v.Lang);
    constexpr TRgb ink{96, 96, 96};
    for (uint16_t ch = 0; ch < n; ++ch) {
        const int m = ch * b + b / 2, top = ch * b + 1, bottom = (ch + 1) * b - 2;
        // A label stays inside its band, its mark at its place.
        auto labelRect = [&](int y, int left, int right) {
            // The 12-row label is centred on its mark, then moved into the band. The inner max
            // keeps the clamp's upper bound from falling below its lower one in a band too low for
            // a label, which std::clamp does not allow.
            const int ty = std::clamp(y - 6, top, std::max(top, bottom - 12));
            return TRect{left, ty, right, ty + 12};
        };
        // Each label on a patch of the background, so it reads over the waveform too.
        auto label = [&](TRect r, const std::string& text, bool right) {
            TRect patch = r;
            if (right)
                patch.Left = patch.Right - LabelWidth(text);
            else
                patch.Right = patch.Left + LabelWidth(text);
            patch.Left -= 1, patch.Right += 1, patch.Top += 1;
            // The patch must come before its text, or it would cover it.
            out.push_back(Fill(patch, colours::WaveBackground));
            out.push_back(TShape{TShape::Kind::Text, r, ink, ink, {}, text, right});
        };
        for (const TAmplitudeTick& t : db) {
            const int y = m - t.Offset;
            out.push_back(TShape{TShape::Kind::Line, {}, ink, ink, {{1, y}, {5, y}}, {}});
            label(labelRect(y, 7, 67), t.Label, false);
        }
        for (const TAmplitudeTick& t : pc) {
            const int y = m - t.Offset;
            out.push_back(TShape{TShape::Kind::Line, {}, ink, ink, {{W - 6, y}, {W - 2, y}}, {}});
            label(labelRect(y, W - 68, W - 8), t.Label, true);
        }
        if (zoom > 1) {
            const std::string z = "\u00d7" + std::to_string(zoom);
            out.push_back(Fill({69, top + 1, 71 + LabelWidth(z), top + 12}, colours::WaveBackground));
            out.push_back(TShape{TShape::Kind::Text, {70, top, 110, top + 12}, colours::Navy, colours::Navy, {}, z});
        }
    }
    return out;
}

TPicture DrawTrack(const TViewState& v, TransportState recordState, int W, int H) {
    TPicture pic{W, H, false, {}};
    pic.Shapes.push_back(Fill({0, 0, W, H}, colours::Window));
    const bool started = recordState == TransportState::Started;
    // The strip is inset 5 pixels at each side, half the slider's width, so the slider stays
    // within the box at both ends of the document.
    pic.Shapes.push_back(Rectangle({5, 7, W - 5, H - 7}, colours::Black, started ? colours::Red : colours::Silver));
    const uint32_t n = v.SampleCount;
    // Sample to x, from 5 at sample 0 to W - 5 at sample n: with W = 510 and n = 1000, sample 500
    // lies at 255. Called only when n is above zero.
    auto xOf = [&](uint32_t s) { return Round(static_cast<long double>(s) / n * (W - 10) + 5); };

    const bool zone = recordState == TransportState::Stopped && n > 0;
    int x1 = 0, x2 = 0;
    if (zone) {
        x1 = Round(static_cast<long double>(W - 10) * v.ViewStart / n) + 5;
        x2 = Round(static_cast<long double>(W - 10) * v.ViewLength / n + x1);
        pic.Shapes.push_back(Rectangle({x1, 7, x2, H - 7}, colours::Black, colours::White));
    }
    if (n > 0) {
        if (v.MarkerSet) pic.Shapes.push_back(VLine(xOf(v.SelStart), 8, H - 8, colours::Blue));
        if (v.SelectionSet)
            pic.Shapes.push_back(Rectangle({xOf(v.SelStart), 8, xOf(v.SelEnd), H - 8}, colours::Blue, colours::Blue));
    }
    if (zone) {
        // The zone's edges are drawn again because the marker or selection may have covered its
        // outline.
        pic.Shapes.push_back(VLine(x1, 7, H - 7, colours::Black));
        pic.Shapes.push_back(VLine(x2 - 1, 7, H - 7, colours::Black));
    }
    // An empty document puts the slider at the left end, and a cursor at or past the end puts it
    // at the right.
    const int f = n == 0 ? 5 : v.CursorPos >= n ? W - 5 : xOf(v.CursorPos);
    pic.Shapes.push_back(Rectangle({f - 5, 0, f + 5, H}, colours::Black, colours::Yellow));
    return pic;
}

namespace {

struct TRulerStep {
    // Each Micros in the table divides evenly by its Minor, so small marks fall on whole
    // microseconds and every Minor-th one lands on a labelled time.
    uint64_t Micros;
    int Minor;
};
// Round steps of the ruler in microseconds, each with its count of smaller marks.
constexpr TRulerStep RulerSteps[] = {
    {100, 5},       {200, 4},       {500, 5},        {1000, 5},       {2000, 4},     {5000, 5},      {10000, 5},
    {20000, 4},     {50000, 5},     {100000, 5},     {200000, 4},     {500000, 5},   {1000000, 5},   {2000000, 4},
    {5000000, 5},   {10000000, 5},  {15000000, 3},   {30000000, 6},   {60000000, 6}, {120000000, 4}, {300000000, 5},
    {600000000, 5}, {900000000, 3}, {1800000000, 6}, {3600000000, 6},
};

std::string RulerLabel(uint64_t micros, uint64_t step) {
    // Just enough decimals to tell neighbouring labels apart: a step of 200000 gives "0:01.2" for
    // 1200000 microseconds.
    const int decimals = step >= 1000000 ? 0 : step >= 100000 ? 1 : step >= 10000 ? 2 : step >= 1000 ? 3 : 4;
    const uint64_t seconds = micros / 1000000, h = seconds / 3600, m = (seconds / 60) % 60, sec = seconds % 60;
    std::string s;
    if (h > 0) s = std::to_string(h) + ":" + (m < 10 ? "0" : "");
    s += std::to_string(m) + ":" + (sec < 10 ? "0" : "") + std::to_string(sec);
    if (decimals > 0) {
        std::string frac = std::to_string(micros % 1000000);
        // Leading zeros are restored before cutting: 50000 microseconds becomes "050000", which
        // gives "05" at two decimals, not "50".
        frac.insert(0, 6 - frac.size(), '0');
        s += "." + frac.substr(0, decimals);
    }
    return s;
}

}  // namespace

std::vector<TRulerTick> RulerTicks(const TViewState& v, uint32_t rate, int width) {
    std::vector<TRulerTick> ticks;
    if (rate == 0 || width <= 0 || v.ViewLength == 0) return ticks;
    // Microseconds one pixel covers; the step is the first with room for a label.
    const long double perPixel = static_cast<long double>(v.ViewLength) * 1e6L / rate / width;
    // The longest step stands when even it is too narrow for a label's spacing.
    const TRulerStep* step = &RulerSteps[std::size(RulerSteps) - 1];
    for (const TRulerStep& s : RulerSteps)
        if (s.Micros >= perPixel * RulerLabelSpacing) {
            step = &s;
            break;
        }
    const uint64_t minor = step->Micros / step->Minor;
    const long double startUs = static_cast<long double>(v.ViewStart) * 1e6L / rate;
    const long double endUs = (static_cast<long double>(v.ViewStart) + v.ViewLength) * 1e6L / rate;
    // Marks are whole multiples of minor counted from time zero, not from the view's start, so
    // they stay on round times as the view scrolls, and the test for a major mark is exact.
    for (uint64_t k = static_cast<uint64_t>(std::ceil(startUs / minor)); k * minor <= endUs; ++k) {
        const uint64_t us = k * minor;
        const long double sample = static_cast<long double>(us) * rate / 1e6L;
        const int x = Round((sample - v.ViewStart) * width / v.ViewLength);
        if (x < 0 || x >= width) continue;
        const bool major = us % step->Micros == 0;
        ticks.push_back({x, major, major ? RulerLabel(us, step->Micros) : std::string()});
    }
    return ticks;
}

TPicture DrawRuler(const TViewState& v, uint32_t rate, int W, int H) {
    TPicture pic{W, H, false, {}};
    pic.Shapes.push_back(Fill({0, 0, W, H}, colours::WaveBackground));
    pic.Shapes.push_back(
        TShape{TShape::Kind::Line, {}, colours::Black, colours::Black, {{0, H - 1}, {W - 1, H - 1}}, {}});
    for (const TRulerTick& t : RulerTicks(v, rate, W)) {
        pic.Shapes.push_back(VLine(t.X, t.Major ? H / 3 : H * 2 / 3, H, colours::Black));
        if (t.Major)
            pic.Shapes.push_back(
                TShape{TShape::Kind::Text, {t.X + 3, 0, W, H * 2 / 3}, colours::Black, colours::Black, {}, t.Label});
    }
    const uint64_t viewEnd = uint64_t(v.ViewStart) + v.ViewLength;
    if (v.ViewLength > 0 && v.CursorPos >= v.ViewStart && v.CursorPos < viewEnd) {
        const int x = Round(static_cast<long double>(v.CursorPos - v.ViewStart) * W / v.ViewLength);
        // Five pixels wide around the cursor and ending above the base line in row H - 1.
        pic.Shapes.push_back(Fill({x - 2, H - 5, x + 3, H - 1}, colours::Red));
    }
    return pic;
}

double PeakDb(int32_t peak) {
    const long double f = PeakFraction(peak);
    // Silence is caught first because its logarithm is minus infinity. Half of full scale gives
    // about -6.02 dB.
    if (f <= 0) return MeterFloorDb;
    return std::max(MeterFloorDb, static_cast<double>(20.0L * std::log10(f)));
}

void TMeterHold::Update(const TDrawSource& src, bool running) {
    const size_t n = src.ChannelCount;
    // Cleared on the change from idle to running, or when the channel count changes, since the
    // vectors are indexed by channel below.
    if ((running && !WasRunning) || HoldDb.size() != n) {
        HoldDb.assign(n, MeterFloorDb);
        Ticks.assign(n, 0);
        Clipped.assign(n, false);
    }
    WasRunning = running;
    // Stopping leaves the holds and clip flags as they were, so DrawMeters can still show the
    // lamps.
    if (!running) return;
    for (size_t ch = 0; ch < n; ++ch) {
        const int32_t peak = ch < src.PeakLevels.size() ? src.PeakLevels[ch] : 0;
        const double db = PeakDb(peak);
        // After a peak at -6 dB a steady -20 dB counts Ticks from 15 down to 0 over 15 calls; the
        // next call takes -20 and holds that for 15 ticks in turn. The hold thus falls in steps.
        if (db >= HoldDb[ch] || Ticks[ch] <= 0) {
            HoldDb[ch] = db;
            Ticks[ch] = PeakHoldTicks;
        } else {
            --Ticks[ch];
        }
        if (PeakFraction(peak) >= 1.0L) Clipped[ch] = true;
    }
}

TPicture DrawMeters(const TDrawSource& src, bool running, const TMeterHold& hold, int W, int H) {
    TPicture pic{W, H, false, {}};
    pic.Shapes.push_back(Rectangle({0, 0, W, H}, colours::Black, colours::WaveBackground));
    if (src.ChannelCount == 0 || W <= 2 + ClipLampWidth + 2 || H <= 2) return pic;
    const int band = std::max(1, (H - 2) / src.ChannelCount);
    const int meterRight = W - 1 - ClipLampWidth - 1;  // one pixel between the bar and the lamp
    const int span = meterRight - 1;
    auto xOf = [&](double db) {
        // Decibels to x: with W = 309 the span is 300, so -60 lies at 1, -12 at 241 and 0 at 301,
        // which is meterRight.
        return 1 + Round(span * (std::clamp(db, MeterFloorDb, 0.0) - MeterFloorDb) / -MeterFloorDb);
    };
    for (double db = MeterFloorDb + 12; db < 0; db += 12)
        pic.Shapes.push_back(Fill({xOf(db), H - 3, xOf(db) + 1, H - 1}, colours::Silver));
    for (uint16_t ch = 0; ch < src.ChannelCount; ++ch) {
        // Bands taller than 2 rows give up their last row as a gap. When there are more channels
        // than rows the lower bands fall outside the box and come out empty.
        const int top = 1 + ch * band, bottom = std::min(H - 1, top + band - (band > 2 ? 1 : 0));
        const bool clipped = ch < hold.Clipped.size() && hold.Clipped[ch];
        pic.Shapes.push_back(
            Fill({W - 1 - ClipLampWidth, top, W - 1, bottom}, clipped ? colours::Red : colours::Silver));
        // The lamp is drawn before this check so that it stays visible after a stop; the bar and
        // the hold mark show only while running.
        if (!running) continue;
        const int32_t peak = ch < src.PeakLevels.size() ? src.PeakLevels[ch] : 0;
        if (peak != 0) pic.Shapes.push_back(Fill({1, top, xOf(PeakDb(peak)), bottom}, LevelBarColour(peak)));
        if (ch < hold.HoldDb.size() && hold.HoldDb[ch] > MeterFloorDb) {
            // The mark is two pixels wide and ends at the held level, so at 0 dB it stays left of
            // the gap before the lamp; the max calls keep it off the outline at the low end.
            const int x = std::min(xOf(hold.HoldDb[ch]), meterRight) - 1;
            pic.Shapes.push_back(Fill({std::max(1, x - 1), top, std::max(2, x + 1), bottom}, colours::Black));
        }
    }
    return pic;
}

TPicture DrawLevels(const TDrawSource& src, bool running, int W, int H) {
    TPicture pic{W, H, false, {}};
    pic.Shapes.push_back(Rectangle({0, 0, W, H}, colours::Black, colours::WaveBackground));
    if (!running || src.ChannelCount == 0 || W <= 2 || H <= 2) return pic;
    const int band = std::max(1, (H - 2) / src.ChannelCount);
    for (uint16_t ch = 0; ch < src.ChannelCount; ++ch) {
        const int32_t peak = ch < src.PeakLevels.size() ? src.PeakLevels[ch] : 0;
        const int top = 1 + ch * band, bottom = std::min(H - 1, top + band - (band > 2 ? 1 : 0));
        // Length is linear in amplitude here, unlike DrawMeters: half of full scale fills half the
        // box, where the decibel meter would show about nine tenths.
        pic.Shapes.push_back(Fill({1, top, 1 + Round((W - 2) * PeakFraction(peak)), bottom}, LevelBarColour(peak)));
    }
    return pic;
}

}  // namespace sq
