#include "lang/texts.h"

#include <cmath>

namespace sq {

std::string FormatErrorText(const std::string& key, const std::string& lang) {
    if (key == "UnknownFormat") return Pick(lang, texts::UnknownFormat);
    if (key == "FileNotFound") return Pick(lang, texts::FileNotFound);
    return key;
}

int64_t RoundEven(long double x) { return static_cast<int64_t>(std::nearbyintl(x)); }

std::vector<std::string> StatisticsLines(const std::string& lang, uint32_t rate, uint16_t bits, uint32_t count,
                                         uint32_t average, uint32_t peak, uint32_t silentSamples) {
    auto ratio = [](uint32_t v, uint32_t per) -> std::string {
        return per == 0 ? "0" : std::to_string(RoundEven(static_cast<long double>(v) / per));
    };
    auto percent = [](uint32_t v) {
        return std::to_string(RoundEven(static_cast<long double>(v) / 2147483647.0L * 100.0L));
    };
    const std::string r = std::to_string(rate), b = std::to_string(bits), n = std::to_string(count);
    if (lang == "RUS")
        return {"Частота дискретизации: " + r + " Гц",
                "Число бит на отсчет: " + b + " бит",
                "",
                "Длительность в отсчетах: " + n,
                "Длительность в секундах: " + ratio(count, rate),
                "",
                "Среднее значение отсчета: " + percent(average) + " %",
                "Максимальный уровень громкости: " + percent(peak) + " %",
                "Длительность тишины: " + ratio(silentSamples, rate) + " sec."};
    if (lang == "ENG")
        return {"Samplerate: " + r + " Hz",
                "Bit resolution: " + b + " bit",
                "",
                "Long " + n + " samples",
                "Long " + ratio(count, rate) + " seconds",
                "",
                "Average volume level: " + percent(average) + " %",
                "Maximal volume level: " + percent(peak) + " %",
                "Long of silence: " + ratio(silentSamples, rate) + " sec."};
    return {};
}

}  // namespace sq
