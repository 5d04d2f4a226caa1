/*
 * Pins the exact wording and rounding of the statistics report in Russian and English. Each test
 * builds a TStatisticsReport by hand, so no stream or analysis runs, and compares the lines made
 * from it. Line positions matter as much as the text, since the rounding checks pick their lines
 * by index.
 */
#include "dsp/analysis_text.h"

#include <gtest/gtest.h>

namespace sq {
namespace {

TEST(AnalysisTextTest, NineLinesInBothLanguages) {
    // The inner braces hold average, peak and silent samples. 66150 / 44100 = 1.5 s is shown as 2
    // and 22050 / 44100 = 0.5 s as 0, both ties going to even; 1073741824 is half of full scale,
    // hence 50 %.
    TStatisticsReport r{44100, 16, 2, 66150, {1073741824, 2147483647, 22050}, {}};
    EXPECT_EQ(StatisticsLines("RUS", r),
              (std::array<std::string, 9>{"Частота дискретизации: 44100 Гц", "Число бит на отсчет: 16 бит", "",
                                          "Длительность в отсчетах: 66150", "Длительность в секундах: 2", "",
                                          "Среднее значение отсчета: 50 %", "Максимальный уровень громкости: 100 %",
                                          "Длительность тишины: 0 с"}));
    EXPECT_EQ(StatisticsLines("ENG", r),
              (std::array<std::string, 9>{"Samplerate: 44100 Hz", "Bit resolution: 16 bit", "", "Length: 66150 samples",
                                          "Length: 2 seconds", "", "Average volume level: 50 %",
                                          "Maximal volume level: 100 %", "Silence length: 0 s"}));
    EXPECT_EQ(StatisticsCaption("RUS"), "Статистика");
    EXPECT_EQ(StatisticsCaption("ENG"), "General analysis");
    EXPECT_EQ(FrequencyScaleUnit("RUS"), "Гц");
    EXPECT_EQ(FrequencyScaleUnit("ENG"), "Hz");
}

// Seconds, percentages and silence round to the nearest integer, ties to even.
TEST(AnalysisTextTest, Rounding) {
    // Lengths of 2.5 s and 3.5 s hit exact ties and give 2 and 4. The averages lie just beside a
    // tie, as no integer hits one: 10737418 is slightly below 0.5 % and gives 0, while 53687092 is
    // slightly above 2.5 % and gives 3, not the even 2.
    struct Case {
        uint32_t count, silent, average;
        const char *seconds, *silence, *percent;
    } cases[] = {
        {44100, 0, 0, "Length: 1 seconds", "Silence length: 0 s", "Average volume level: 0 %"},
        {66150, 22050, 10737418, "Length: 2 seconds", "Silence length: 0 s", "Average volume level: 0 %"},
        {110250, 66150, 32212255, "Length: 2 seconds", "Silence length: 2 s", "Average volume level: 2 %"},
        {154350, 110250, 53687092, "Length: 4 seconds", "Silence length: 2 s", "Average volume level: 3 %"},
        {22049, 22049, 1, "Length: 0 seconds", "Silence length: 0 s", "Average volume level: 0 %"},
    };
    for (const Case& c : cases) {
        TStatisticsReport r{44100, 24, 1, c.count, {c.average, 0, c.silent}, {}};
        auto lines = StatisticsLines("ENG", r);
        EXPECT_EQ(lines[4], c.seconds) << c.count;
        EXPECT_EQ(lines[8], c.silence) << c.count;
        EXPECT_EQ(lines[6], c.percent) << c.average;
    }
    // The largest positive 16-bit sample reads as 2147418111: 99.997 %.
    TStatisticsReport full{44100, 16, 1, 100, {0, 2147418111, 0}, {}};
    EXPECT_EQ(StatisticsLines("RUS", full)[7], "Максимальный уровень громкости: 100 %");
}

}  // namespace
}  // namespace sq
