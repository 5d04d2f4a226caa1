/*
 * Turns finished measurements into the text of the statistics window, in Russian or English.
 * Figures become digits first, through the two rounding helpers or a fixed one-decimal format, and
 * language-dependent words from PickRussianFirst are then joined around them. No state is kept
 * between calls, so they can come in any order.
 */
#include "dsp/analysis_text.h"

#include <cmath>
#include <cstdio>

#include "lang/texts.h"

namespace sq {

namespace {
std::string RoundedRatio(long double numerator, long double denominator) {
    // A default report has a sample rate of 0; converting the resulting infinity or NaN to an
    // integer would be undefined.
    if (denominator == 0) return "0";
    // In the default rounding mode 110250 samples at 44100 Hz, 2.5 seconds, give "2".
    return std::to_string(static_cast<long long>(std::nearbyint(numerator / denominator)));
}
std::string Percent(uint32_t value) {
    // Widened before dividing, as an integer quotient would be 0 below full scale: 1073741824
    // gives "50".
    return RoundedRatio(static_cast<long double>(value) / 2147483647 * 100, 1);
}
}  // namespace

std::string StatisticsCaption(TLang Lang) {
    return PickRussianFirst(Lang, analysistexts::Caption);
}

std::array<std::string, 9> StatisticsLines(TLang Lang, const TStatisticsReport& Report) {
    const std::string rate = std::to_string(Report.SampleRate);
    const std::string bits = std::to_string(Report.BitsPerSample);
    const std::string count = std::to_string(Report.Count);
    const std::string seconds = RoundedRatio(Report.Count, Report.SampleRate);
    const std::string average = Percent(Report.Figures.Average);
    const std::string peak = Percent(Report.Figures.Peak);
    const std::string silence = RoundedRatio(Report.Figures.SilentSamples, Report.SampleRate);
    using namespace analysistexts;
    auto t = [&](const TBiText& text) { return PickRussianFirst(Lang, text); };
    return {t(RateHead) + rate + t(RateTail),
            t(BitsHead) + bits + t(BitsTail),
            "",
            t(SamplesHead) + count + t(SamplesTail),
            t(SecondsHead) + seconds + t(SecondsTail),
            "",
            t(AverageHead) + average + " %",
            t(PeakHead) + peak + " %",
            t(SilenceHead) + silence + t(SilenceTail)};
}

std::vector<std::string> LoudnessLines(TLang Lang, const TLoudness& Loudness) {
    if (!Loudness.Measured) return {};
    auto figure = [](double x, const char* unit) {
        // Spelled out here because printf may write "infinity" instead.
        if (!std::isfinite(x)) return std::string(x < 0 ? "-inf" : "inf") + unit;
        char text[32];
        // Negative zero also equals 0, so it prints without a minus sign.
        std::snprintf(text, sizeof text, "%.1f%s", x == 0 ? 0.0 : x, unit);
        return std::string(text);
    };
    using namespace loudnesstexts;
    auto t = [&](const TBiText& text) { return PickRussianFirst(Lang, text); };
    return {t(Integrated) + figure(Loudness.Integrated, " LUFS"), t(Range) + figure(Loudness.Range, " LU"),
            t(TruePeak) + figure(Loudness.TruePeak, " dBTP"), t(MaxMomentary) + figure(Loudness.MaxMomentary, " LUFS"),
            t(MaxShortTerm) + figure(Loudness.MaxShortTerm, " LUFS")};
}

std::string FrequencyScaleUnit(TLang Lang) {
    return PickRussianFirst(Lang, analysistexts::FrequencyUnit);
}

}  // namespace sq
