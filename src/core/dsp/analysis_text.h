#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/loudness.h"
#include "lang/catalogue.h"

namespace sq {

/** What the statistics window lists besides the figures themselves. */
struct TStatisticsReport {
    uint32_t SampleRate = 0;
    uint16_t BitsPerSample = 0;
    uint16_t ChannelCount = 0;  // kept with the report, not listed
    uint32_t Count = 0;
    TStatistics Figures;
    TLoudness Loudness;
};

/** The statistics window's caption: Russian, or English for English. */
std::string StatisticsCaption(TLang Lang);

/**
 * The statistics window's nine lines in Lang ("ENG" English, otherwise
 * Russian): rate, bits, an empty line, the length in samples and in seconds,
 * an empty line, the mean and peak level in percent of full scale and the
 * silent duration in seconds. Seconds and percentages are rounded to the
 * nearest integer, a tie to the even neighbour.
 */
std::array<std::string, 9> StatisticsLines(TLang Lang, const TStatisticsReport& Report);

/**
 * The loudness lines that follow the nine: integrated loudness (LUFS),
 * loudness range (LU), true peak (dBTP), the largest momentary and short-term
 * loudness (LUFS), one decimal each, "-inf" where nothing was measurable;
 * none when the report has no loudness.
 */
std::vector<std::string> LoudnessLines(TLang Lang, const TLoudness& Loudness);

/** The unit the frequency scale draws at its left: Russian, or English for English. */
std::string FrequencyScaleUnit(TLang Lang);

}  // namespace sq
