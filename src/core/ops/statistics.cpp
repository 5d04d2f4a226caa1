/*
 * Registers the general analysis: GeneralAnalysis measures figures and loudness over the same
 * range and channel and gathers them in c.Results.Statistics, without a restoration point.
 */
#include "dsp/analysis.h"
#include "dsp/loudness.h"
#include "ops/unit.h"

namespace sq {

namespace {

void GeneralAnalysis(TOperationContext& c) {
    TAudioStream& s = *c.Doc.Stream;
    TStatisticsReport& r = c.Results.Statistics;
    r.Figures = GetStatistics(s, c.Channel, c.Start, c.Count);
    r.Loudness = MeasureLoudness(s, c.Channel, c.Start, c.Count);
    // The format is copied along with the figures, so the report can be read without the stream.
    r.SampleRate = s.SampleRate;
    r.BitsPerSample = s.BitsPerSample;
    r.ChannelCount = s.ChannelCount;
    // The length of the range analysed, which may be shorter than the document.
    r.Count = c.Count;
}

const TRegistration reg{{.Name = "GeneralAnalysis",
                         .Needs = NeedsAudio,
                         .MenuItem = "AllAnalysMI",
                         .Menu = "N11",
                         .Place = 12,
                         .Word = "stats",
                         .OwnCommand = true,
                         .Analysis = true},
                        GeneralAnalysis};

const TCatalogueRegistration texts{
    {"Operations", "GeneralAnalysis", "Caption", "Общий анализ", "General analysis"},
    {"MainForm", "AllAnalysMI", "Caption", "Общая характеристика", "General analysis"},
    {"BatchTool", "stats", "Caption", "вывести статистику выделенного (или всего)",
     "print the statistics of the selection (or all)"},
};

}  // namespace

}  // namespace sq
