/*
 * Keeps a document window's cursor, visible zone, overview range and channel choice consistent as
 * the stream changes, and turns sample counts into display text. AfterOperation applies the new
 * length, resets views where needed and returns the rebuild work left to the caller. The text
 * builders share one rounding rule through RoundedSeconds.
 */
#include "view/view_state.h"

#include "lang/texts.h"

namespace sq {

bool ViewInvariantsHold(const TViewState& v) {
    if (v.SampleCount > 0 ? v.CursorPos >= v.SampleCount : v.CursorPos != 0) return false;
    if (v.SelectionSet && (!v.MarkerSet || v.SelStart > v.SelEnd)) return false;
    // The sums are taken in 64 bits because two large 32-bit values could wrap and make a zone
    // past the end pass the check below.
    const uint64_t viewEnd = uint64_t(v.ViewStart) + v.ViewLength;
    const uint64_t graphEnd = uint64_t(v.GraphStart) + v.GraphLength;
    return v.GraphStart <= v.ViewStart && viewEnd <= graphEnd && graphEnd <= v.SampleCount;
}

int ChannelSelector(const TViewState& v) { return v.ChannelIndex <= 0 ? -1 : v.ChannelIndex - 1; }

void ResetViews(TViewState& v) {
    v.CursorPos = 0;
    v.ViewStart = 0;
    v.ViewLength = v.SampleCount;
    v.GraphStart = 0;
    v.GraphLength = v.SampleCount;
}

TAfterOperation AfterOperation(TViewState& v, uint32_t newLength, bool overviewBuild, bool restorePointOrUndo) {
    TAfterOperation r;
    // The old length is saved for the comparison further down, and SampleCount must be updated
    // before any ResetViews call, which copies it into both ranges.
    const uint32_t oldLength = v.SampleCount;
    v.SampleCount = newLength;
    if (overviewBuild) {
        ResetViews(v);
        r.BuildOverview = true;
    }
    if (restorePointOrUndo) {
        if (newLength != oldLength) ResetViews(v);
        v.ChannelIndex = 0;
        r.RefreshChannelBox = true;
        r.BuildOverview = true;
    }
    // For example, a cursor at 600 when the length drops to 400 fails here even if neither flag
    // was set.
    if (!ViewInvariantsHold(v)) {
        ResetViews(v);
        // ResetViews leaves the selection alone, so a reversed or markerless one is dropped here.
        if (v.SelectionSet && (!v.MarkerSet || v.SelStart > v.SelEnd)) v.MarkerSet = v.SelectionSet = false;
        r.BuildOverview = true;
    }
    return r;
}

uint32_t RoundedSeconds(uint32_t samples, uint32_t rate) {
    if (rate == 0) return 0;
    uint32_t q = samples / rate;
    // Doubling the remainder compares it with half the rate without fractions; at rate 2, 5
    // samples (2.5 s) stay at 2 and 7 (3.5 s) become 4.
    const uint64_t twiceRem = 2 * uint64_t(samples % rate);
    if (twiceRem > rate || (twiceRem == rate && (q & 1))) ++q;
    return q;
}

namespace {
void AppendTwoDigits(std::string& s, uint32_t n) {
    if (n < 10) s += '0';
    s += std::to_string(n);
}
}  // namespace

std::string ClockText(uint32_t samples, uint32_t rate) {
    const uint32_t t = RoundedSeconds(samples, rate);
    const uint32_t h = t / 3600;
    const uint32_t m = (t - h * 3600) / 60;
    std::string s = std::to_string(h) + ":";
    AppendTwoDigits(s, m);
    s += ':';
    // With t = 3725, h is 1, m is 2 and 5 seconds remain, giving "1:02:05".
    AppendTwoDigits(s, t - h * 3600 - m * 60);
    return s;
}

std::string PositionText(uint32_t cursor, uint32_t rate) { return ClockText(cursor, rate) + "    " + std::to_string(cursor); }

std::string PropertiesText(uint32_t rate, uint16_t bits, uint16_t channels, uint32_t length, TLang lang) {
    // Only Russian has its own units; any other language reads the English ones.
    const TLang l = lang == TLang::Rus ? TLang::Rus : TLang::Eng;
    return std::to_string(rate) + Pick(l, viewtexts::Hz) + std::to_string(bits) + Pick(l, viewtexts::Bit) +
           std::to_string(channels) + Pick(l, viewtexts::Channels) + PositionText(length, rate);
}

std::vector<std::string> ChannelBoxItems(uint16_t channels, TLang lang) {
    const TLang l = lang == TLang::Rus ? TLang::Rus : TLang::Eng;
    // Item order matters: ChannelSelector maps item k to channel k-1, so the all-channels item
    // must stay first.
    std::vector<std::string> items{Pick(l, viewtexts::AllChannels)};
    if (channels == 2) {
        items.push_back(Pick(l, viewtexts::Left));
        items.push_back(Pick(l, viewtexts::Right));
    } else if (channels >= 3) {
        for (uint16_t c = 1; c <= channels; ++c) items.push_back(std::to_string(c) + Pick(l, viewtexts::ChannelSuffix));
    }
    return items;
}

}  // namespace sq
