/*
 * Formats the figures of a statistics report as text in the chosen language. StatisticsLines first
 * turns every number into a string, then joins each to its translated texts, with RoundedRatio
 * doing the rounding for both durations and percentages.
 */
#include "dsp/analysis_text.h"

#include <cmath>

#include "lang/texts.h"

namespace sq {

namespace {
// A zero denominator, such as a sample rate of 0, yields "0" instead of a division. At 44100 per
// second, 66150 samples (1.5) give "2" and 110250 (2.5) also give "2".
std::string RoundedRatio(long double numerator, long double denominator) {
    if (denominator == 0) return "0";
    return std::to_string(static_cast<long long>(std::nearbyint(numerator / denominator)));
}
// A magnitude of 2147483648, one above full scale, still rounds to 100. The ratio is already
// complete, so the denominator is 1.
std::string Percent(uint32_t value) { return RoundedRatio(static_cast<long double>(value) / 2147483647 * 100, 1); }
}  // namespace

std::string StatisticsCaption(TLang Lang) { return PickRussianFirst(Lang, analysistexts::Caption); }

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

std::string FrequencyScaleUnit(TLang Lang) { return PickRussianFirst(Lang, analysistexts::FrequencyUnit); }

}  // namespace sq
