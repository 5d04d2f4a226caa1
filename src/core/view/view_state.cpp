#include "view/view_state.h"

#include <algorithm>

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

int ChannelSelector(const TViewState& v) {
    return v.ChannelIndex <= 0 ? -1 : v.ChannelIndex - 1;
}

void ResetViews(TViewState& v) {
    v.CursorPos = 0;
    v.ViewStart = 0;
    v.ViewLength = v.SampleCount;
    v.GraphStart = 0;
    v.GraphLength = v.SampleCount;
}

void KeepViews(TViewState& v, uint32_t oldLength) {
    const uint32_t n = v.SampleCount;
    if (n == 0 || oldLength == 0 || v.ViewLength >= oldLength) {
        const uint32_t cursor = v.CursorPos;
        ResetViews(v);
        if (n > 0) v.CursorPos = std::min(cursor, n - 1);
    } else {
        v.CursorPos = std::min(v.CursorPos, n - 1);
        v.ViewLength = std::min(v.ViewLength, n);
        v.ViewStart = std::min(v.ViewStart, n - v.ViewLength);
        v.GraphLength = std::clamp(v.GraphLength, v.ViewLength, n);
        if (v.GraphStart > v.ViewStart) v.GraphStart = v.ViewStart;
        if (uint64_t(v.GraphStart) + v.GraphLength < uint64_t(v.ViewStart) + v.ViewLength)
            v.GraphStart = v.ViewStart + v.ViewLength - v.GraphLength;
        if (uint64_t(v.GraphStart) + v.GraphLength > n) v.GraphStart = n - v.GraphLength;
    }
    if (v.MarkerSet && v.SelStart >= n) v.MarkerSet = v.SelectionSet = false;
    if (v.SelectionSet && v.SelEnd >= n) v.SelEnd = n - 1;
}

TAfterOperation AfterOperation(TViewState& v, uint32_t newLength, bool overviewBuild, bool restorePointOrUndo) {
    TAfterOperation r;
    const uint32_t oldLength = v.SampleCount;
    v.SampleCount = newLength;
    if (overviewBuild) {
        ResetViews(v);
        r.BuildOverview = true;
    }
    if (restorePointOrUndo) {
        // The place and zoom the user worked at stay: an edit is no reason to look elsewhere.
        if (newLength != oldLength) KeepViews(v, oldLength);
        v.ChannelIndex = 0;
        r.RefreshChannelBox = true;
        r.BuildOverview = true;
    }
    if (!ViewInvariantsHold(v)) {
        ResetViews(v);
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

std::string ClockTextMs(uint64_t samples, uint32_t rate) {
    uint64_t ms = 0;
    if (rate > 0) {
        const uint64_t num = samples * 1000;
        ms = num / rate;
        const uint64_t twiceRem = 2 * (num % rate);
        if (twiceRem > rate || (twiceRem == rate && (ms & 1))) ++ms;
    }
    const uint64_t t = ms / 1000, h = t / 3600, m = (t / 60) % 60, sec = t % 60, frac = ms % 1000;
    std::string s = std::to_string(h) + ":";
    AppendTwoDigits(s, static_cast<uint32_t>(m));
    s += ':';
    AppendTwoDigits(s, static_cast<uint32_t>(sec));
    s += '.';
    if (frac < 100) s += '0';
    if (frac < 10) s += '0';
    s += std::to_string(frac);
    return s;
}

std::optional<uint64_t> ParsePosition(const std::string& raw, uint32_t rate) {
    size_t a = raw.find_first_not_of(" \t"), b = raw.find_last_not_of(" \t");
    if (a == std::string::npos) return std::nullopt;
    const std::string text = raw.substr(a, b - a + 1);
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (digits(text)) {
        const uint64_t n = std::stoull(text);
        if (n > UINT32_MAX) return std::nullopt;
        return n;
    }
    std::string whole = text, frac;
    if (const size_t dot = text.find('.'); dot != std::string::npos) {
        whole = text.substr(0, dot);
        frac = text.substr(dot + 1);
        if (frac.empty() || frac.size() > 3 || !digits(frac)) return std::nullopt;
        while (frac.size() < 3) frac += '0';
    }
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        const size_t colon = whole.find(':', from);
        fields.push_back(whole.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (fields.size() > 3) return std::nullopt;
    uint64_t seconds = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!digits(fields[i]) || fields[i].size() > 6) return std::nullopt;
        const uint64_t v = std::stoull(fields[i]);
        if (i > 0 && v >= 60) return std::nullopt;
        seconds = seconds * 60 + v;
    }
    const uint64_t ms = seconds * 1000 + (frac.empty() ? 0 : std::stoull(frac));
    const uint64_t num = ms * rate;
    uint64_t samples = num / 1000;
    const uint64_t twiceRem = 2 * (num % 1000);
    if (twiceRem > 1000 || (twiceRem == 1000 && (samples & 1))) ++samples;
    if (samples > UINT32_MAX) return std::nullopt;
    return samples;
}

std::string SelectionText(const TViewState& v, uint32_t rate, TLang lang) {
    if (v.SampleCount == 0 || !v.MarkerSet) return Pick(lang, texts::NoSelection);
    if (!v.SelectionSet) return Pick(lang, texts::MarkerAt) + ClockTextMs(v.SelStart, rate);
    const uint64_t end = uint64_t(v.SelEnd) + 1;
    return Pick(lang, texts::SelectionFrom) + ClockTextMs(v.SelStart, rate) + Pick(lang, texts::SelectionTo) +
           ClockTextMs(end, rate) + Pick(lang, texts::SelectionLength) + ClockTextMs(end - v.SelStart, rate);
}

std::string PositionText(uint32_t cursor, uint32_t rate) {
    return ClockText(cursor, rate) + "    " + std::to_string(cursor);
}

std::string CursorText(uint32_t cursor, uint32_t rate) {
    return ClockTextMs(cursor, rate) + "    " + std::to_string(cursor);
}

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
