#include "dsp/analysis_text.h"

#include <cmath>

namespace sq {

namespace {
std::string RoundedRatio(long double numerator, long double denominator) {
    if (denominator == 0) return "0";
    return std::to_string(static_cast<long long>(std::nearbyint(numerator / denominator)));
}
std::string Percent(uint32_t value) { return RoundedRatio(static_cast<long double>(value) / 2147483647 * 100, 1); }
}  // namespace

std::string StatisticsCaption(const std::string& Lang) { return Lang == "ENG" ? "General analysis" : "Статистика"; }

std::array<std::string, 9> StatisticsLines(const std::string& Lang, const TStatisticsReport& Report) {
    const std::string rate = std::to_string(Report.SampleRate);
    const std::string bits = std::to_string(Report.BitsPerSample);
    const std::string count = std::to_string(Report.Count);
    const std::string seconds = RoundedRatio(Report.Count, Report.SampleRate);
    const std::string average = Percent(Report.Figures.Average);
    const std::string peak = Percent(Report.Figures.Peak);
    const std::string silence = RoundedRatio(Report.Figures.SilentSamples, Report.SampleRate);
    if (Lang == "ENG")
        return {"Samplerate: " + rate + " Hz",
                "Bit resolution: " + bits + " bit",
                "",
                "Long " + count + " samples",
                "Long " + seconds + " seconds",
                "",
                "Average volume level: " + average + " %",
                "Maximal volume level: " + peak + " %",
                "Long of silence: " + silence + " sec."};
    return {"Частота дискретизации: " + rate + " Гц",
            "Число бит на отсчет: " + bits + " бит",
            "",
            "Длительность в отсчетах: " + count,
            "Длительность в секундах: " + seconds,
            "",
            "Среднее значение отсчета: " + average + " %",
            "Максимальный уровень громкости: " + peak + " %",
            "Длительность тишины: " + silence + " sec."};
}

std::string FrequencyScaleUnit(const std::string& Lang) { return Lang == "ENG" ? "Hz" : "Гц"; }

}  // namespace sq
