#include "shell/operation_table.h"

#include <ctime>
#include <limits>

#include "dsp/amplitude.h"
#include "dsp/analysis.h"
#include "dsp/delay.h"
#include "dsp/loudness.h"
#include "dsp/resample.h"
#include "dsp/spectral_filters.h"
#include "dsp/speed_rate_depth.h"
#include "dsp/stereo.h"
#include "dsp/stretch_rubberband.h"
#include "dsp/synthesis.h"
#include "lang/texts.h"

namespace sq {

namespace {

constexpr uint64_t MaxSamples = std::numeric_limits<uint32_t>::max();

/** Refuses an insertion that would take a channel past the 32-bit sample positions. */
void CheckRoom(TOperationContext& c, uint64_t position, uint64_t count, bool inserting) {
    const uint64_t end = inserting ? uint64_t(c.Doc.Stream->GetLength()) + count : position + count;
    if (end > MaxSamples) throw TOperationError(texts::TooLong);
}

/** Selects the run a paste or insertion wrote; nothing is selected when the
 *  source shrank to no samples at this rate. */
void SelectWritten(TOperationContext& c, uint32_t written) {
    TViewState& v = c.Doc.View;
    if (written == 0) {
        v.MarkerSet = v.SelectionSet = false;
        return;
    }
    v.MarkerSet = v.SelectionSet = true;
    v.SelStart = v.CursorPos;
    v.SelEnd = v.CursorPos + written - 1;
}

/** Samples the source gives at the document's rate (the paste's own count). */
uint64_t ConvertedLength(TAudioStream& source, uint32_t docRate) {
    if (source.SampleRate == 0 || docRate == 0) return source.GetLength();
    return static_cast<uint64_t>(RoundEven(static_cast<long double>(source.GetLength()) * docRate / source.SampleRate));
}

void PasteRow(TOperationContext& c, TAudioStream& source, int mode) {
    CheckRoom(c, c.Doc.View.CursorPos, ConvertedLength(source, c.Doc.Stream->SampleRate), mode == 0);
    std::unique_ptr<TAudioStream> converted;
    TAudioStream& at = SourceAtRate(source, c.Doc.Stream->SampleRate, converted, c.Doc.Stream->BytesPerSample);
    SelectWritten(c, c.Doc.Stream->PasteFrom(c.Channel, c.Doc.View.CursorPos, mode, at));
}

/** After a cut or delete: cursor to the old selection's start, no selection. */
void AfterRemoval(TOperationContext& c) {
    TViewState& v = c.Doc.View;
    v.CursorPos = v.SelectionSet ? v.SelStart : 0;
    v.MarkerSet = v.SelectionSet = false;
}

uint32_t GeneratedLength(TOperationContext& c, uint32_t seconds, int pasteMode) {
    const uint64_t count = uint64_t(seconds) * c.Doc.Stream->SampleRate;
    CheckRoom(c, c.Doc.View.CursorPos, count, pasteMode == 1);
    return static_cast<uint32_t>(count);
}

TAudioStream& TransferOf(TOperationContext& c) {
    if (!c.Transfer) throw std::logic_error("no transfer stream");
    return *c.Transfer;
}

std::vector<int64_t> FftSizes() {
    std::vector<int64_t> v;
    for (int64_t n = 2; n <= 65536; n *= 2) v.push_back(n);
    return v;
}

using P = TOperationParams;

/** A plain number line. */
TParameter Line(const char* name, int64_t min, int64_t max, int64_t def, const char* unit, TKept kept,
                const char* arg) {
    TParameter p{name, min, max, def, unit};
    p.Kept = kept;
    p.Arg = arg;
    return p;
}

/** A line up to the Nyquist frequency. */
TParameter HzLine(const char* name, int64_t def, TKept kept, const char* arg, int notBelow = -1) {
    TParameter p{name, 1, 0, def, "Hz", {}, {}, TLimitRule::UpToNyquist};
    p.Kept = kept;
    p.Arg = arg;
    p.NotBelow = notBelow;
    return p;
}

/** A line of named items the batch tool takes as words. */
TParameter ItemLine(const char* name, int64_t def, std::vector<TBiText> items, TKept kept,
                    std::vector<TWordValue> words) {
    const int64_t last = static_cast<int64_t>(items.size()) - 1;
    TParameter p{name, 0, last, def, "", {}, std::move(items)};
    p.Kept = kept;
    p.Arg = "";
    p.Words = std::move(words);
    return p;
}

/** A line of listed numbers. */
TParameter ListLine(const char* name, int64_t def, const char* unit, std::vector<int64_t> values, TKept kept,
                    const char* arg) {
    const int64_t low = values.front(), high = values.back();
    TParameter p{name, low, high, def, unit, std::move(values)};
    p.Kept = kept;
    p.Arg = arg;
    return p;
}

/** A yes/no line the batch tool takes as an optional word. */
TParameter FlagLine(TParameter p, TKept kept, const char* word) {
    p.Kept = kept;
    p.Arg = "";
    p.Words = {{word, 1}};
    p.Optional = true;
    return p;
}

/** A line the batch tool takes as one of its words. */
TParameter WordLine(TParameter p, TKept kept, std::vector<TWordValue> words) {
    p.Kept = kept;
    p.Arg = "";
    p.Words = std::move(words);
    return p;
}

/** The line with the names of its dialog's caption and unit labels. */
TParameter Labelled(TParameter p, const char* caption, const char* unit = nullptr) {
    p.Caption = caption;
    p.UnitLabel = unit;
    return p;
}

/** A fade's curve, an optional word of the batch tool (linear when none). */
TParameter FadeCurveLine() {
    TParameter p = ItemLine("CurveBox", 0, {items::LinearFade, items::LogFade, items::ExpFade, items::SFade},
                            &P::FadeCurve, {{"linear", 0}, {"log", 1}, {"exp", 2}, {"s", 3}});
    p.Optional = true;
    return Labelled(p, "Label1");
}

std::vector<TParameter> EqualizerLines() {
    std::vector<TParameter> v{HzLine("StFrqEd", 1, &P::EqFromHz, "FROM_HZ"),
                              HzLine("FnFrqEd", 22050, &P::EqToHz, "TO_HZ", 0)};
    static const char* names[16] = {"Gain1", "Gain2",  "Gain3",  "Gain4",  "Gain5",  "Gain6",  "Gain7",  "Gain8",
                                    "Gain9", "Gain10", "Gain11", "Gain12", "Gain13", "Gain14", "Gain15", "Gain16"};
    for (int b = 0; b < 16; ++b)
        v.push_back(Line(names[b], 0, 200, 100, "%", TKept::Gain(b), b == 0 ? "G1 … G16" : ""));
    return v;
}

std::vector<TOperationRecord> BuildRecords() {
    using enum TOperationId;
    const std::vector<TBiText> pasteModes{items::Replace, items::Insert, items::Mix};
    const std::vector<TWordValue> pasteWords{{"replace", 0}, {"insert", 1}, {"mix", 2}};
    return {
        {Undo,
         "Undo",
         false,
         NeedsUndoPoint,
         [](TOperationContext& c) { StepHistory(c.Doc, std::max(1, c.Params.HistorySteps)); },
         "UndoMI",
         "N2",
         11,
         nullptr,
         {},
         "undo",
         4,
         113,
         "UndoMIClick"},
        {CopySelection, "CopySelection", false, NeedsAudio,
         [](TOperationContext& c) { c.Doc.Stream->CopyRange(c.Channel, c.Start, c.Count, TransferOf(c)); }},
        {GeneralAnalysis,
         "GeneralAnalysis",
         false,
         NeedsAudio,
         [](TOperationContext& c) {
             TAudioStream& s = *c.Doc.Stream;
             TStatisticsReport& r = c.Results.Statistics;
             r.Figures = GetStatistics(s, c.Channel, c.Start, c.Count);
             r.Loudness = MeasureLoudness(s, c.Channel, c.Start, c.Count);
             r.SampleRate = s.SampleRate;
             r.BitsPerSample = s.BitsPerSample;
             r.ChannelCount = s.ChannelCount;
             r.Count = c.Count;
         },
         "AllAnalysMI",
         "N11",
         12,
         nullptr,
         {},
         "stats",
         0,
         0,
         nullptr,
         true},
        {CopyToClipboard,
         "CopyToClipboard",
         false,
         NeedsAudio,
         [](TOperationContext& c) { c.Doc.Stream->CopyRange(c.Channel, c.Start, c.Count, c.Clipboard); },
         "CopyToMI",
         "N2",
         22,
         nullptr,
         {},
         "copy",
         6,
         163,
         "CopyToMIClick"},
        {SpectrumAnalysis,
         "SpectrumAnalysis",
         false,
         NeedsAudio,
         [](TOperationContext& c) {
             const uint32_t n = c.Params.FFTSize;
             c.Results.Spectrum.assign(n / 2 + 1, {});
             c.Results.SampleRate = c.Doc.Stream->SampleRate;
             // Power averaged over overlapping windowed frames, unless the design's
             // average of complex spectra is asked for.
             if (c.Doc.Stream->Context().ExactAlgorithms.load())
                 AnalyzeSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Results.Spectrum, n);
             else
                 AnalyzePowerSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Results.Spectrum, n);
         },
         "FreqAnalysMI",
         "N11",
         11,
         "SpectraAnalysForm",
         {ListLine("FFTSizeBox", 2048, "", FftSizes(), &P::FFTSize, "FFTSIZE")},
         "spectrum",
         0,
         0,
         nullptr,
         true},
        {Cut,
         "Cut",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             c.Doc.Stream->CopyRange(c.Channel, c.Start, c.Count, c.Clipboard);
             c.Doc.Stream->DeleteRange(c.Channel, c.Start, c.Count);
             AfterRemoval(c);
         },
         "CutMI",
         "N2",
         21,
         nullptr,
         {},
         "cut",
         5,
         138,
         "CutMIClick"},
        {Paste,
         "Paste",
         true,
         NeedsClipboard,
         [](TOperationContext& c) { PasteRow(c, c.Clipboard, 0); },
         "InsertMI",
         "N2",
         31,
         nullptr,
         {},
         "paste",
         7,
         188,
         "InsertMIClick"},
        {InsertFile,
         "InsertFile",
         true,
         NeedsNothing,
         [](TOperationContext& c) { PasteRow(c, TransferOf(c), 0); },
         "InsFromFileMI",
         "N2",
         35,
         nullptr,
         {},
         nullptr,
         0,
         0,
         nullptr,
         true},
        {PasteMix,
         "PasteMix",
         true,
         NeedsClipboard,
         [](TOperationContext& c) { PasteRow(c, c.Clipboard, 2); },
         "MixMI",
         "N2",
         32,
         nullptr,
         {},
         "paste-mix",
         8,
         213,
         "MixMIClick"},
        {PasteOver,
         "PasteOver",
         true,
         NeedsClipboard,
         [](TOperationContext& c) { PasteRow(c, c.Clipboard, 1); },
         "OverwriteMI",
         "N2",
         33,
         nullptr,
         {},
         "paste-over",
         9,
         238,
         "OverwriteMIClick"},
        {InsertSilence,
         "InsertSilence",
         true,
         NeedsNothing,
         [](TOperationContext& c) {
             const uint32_t n = static_cast<uint32_t>(
                 RoundEven(static_cast<long double>(c.Params.SilenceMs) / 1000.0L * c.Doc.Stream->SampleRate));
             CheckRoom(c, c.Doc.View.CursorPos, n, true);
             c.Doc.Stream->InsertSilence(c.Channel, c.Doc.View.CursorPos, n);
             SelectWritten(c, n);
         },
         "InsertSilenceMI",
         "N2",
         34,
         "InsertSilenceForm",
         {Labelled(Line("LongEdit", 1, 30000, 1000, "ms", &P::SilenceMs, "MS"), "Label1", "Label2")},
         "silence",
         10,
         263,
         "InsertSilenceMIClick"},
        {Delete,
         "Delete",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             c.Doc.Stream->DeleteRange(c.Channel, c.Start, c.Count);
             AfterRemoval(c);
         },
         "DeleteMI",
         "N2",
         41,
         nullptr,
         {},
         "delete",
         12,
         313,
         "DeleteMIClick"},
        {Erase,
         "Erase",
         true,
         NeedsAudio,
         [](TOperationContext& c) { c.Doc.Stream->EraseRange(c.Channel, c.Start, c.Count); },
         "EraseMI",
         "N2",
         42,
         nullptr,
         {},
         "erase",
         11,
         288,
         "EraseMIClick"},
        {BrainWaves,
         "BrainWaves",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             AddBrainWaves(*c.Doc.Stream, c.Start, c.Count, static_cast<uint16_t>(c.Params.BeatHz));
         },
         "AddBrainWavesMI",
         "N13",
         33,
         "AddBrainWavesForm",
         {Labelled(Line("FreqEdit", 1, 40, 8, "Hz", &P::BeatHz, "HZ"), "Label1", "Label2")},
         "binaural"},
        {Rotation,
         "Rotation",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             AddRotation(*c.Doc.Stream, c.Start, c.Count, c.Params.RotationSeconds,
                         static_cast<uint8_t>(c.Params.RotationDirection));
         },
         "RoundSoundMI",
         "N13",
         34,
         "RoundSoundForm",
         {Labelled(Line("LongRound", 1, 999, 4, "s", &P::RotationSeconds, "SECONDS"), "Label1", "Label3"),
          Labelled(ItemLine("DirectRound", 0, {items::Clockwise, items::CounterClockwise}, &P::RotationDirection,
                            {{"cw", 0}, {"ccw", 1}}),
                   "Label2")},
         "rotate"},
        {AddChannel,
         "AddChannel",
         true,
         NeedsNothing,
         [](TOperationContext& c) { c.Doc.Stream->AddChannel(); },
         "AddChannelMI",
         "N2",
         51,
         nullptr,
         {},
         "add-channel"},
        {DeleteChannel,
         "DeleteChannel",
         true,
         NeedsNothing,
         [](TOperationContext& c) {
             if (c.Channel < 0) throw std::logic_error("no single channel chosen");
             c.Doc.Stream->DeleteChannel(static_cast<uint16_t>(c.Channel));
         },
         "DelChannelMI",
         "N2",
         52,
         nullptr,
         {},
         "delete-channel"},
        {Speed,
         "Speed",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             const uint32_t s = c.Params.SpeedPercent;
             // Keeping the timbre goes through Rubber Band unless the design's
             // stretch-then-resample is asked for.
             const bool exact = c.Doc.Stream->Context().ExactAlgorithms.load();
             if (c.Params.SpeedAlgorithm == 1 && exact)
                 sq::StretchSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count,
                                     static_cast<uint16_t>(RoundEven(10000.0L / s)), c.Params.Glide);
             const uint32_t end =
                 c.Params.SpeedAlgorithm == 1 && !exact
                     ? ChangeTempo(*c.Doc.Stream, c.Channel, c.Start, c.Count, s / 100.0, c.Params.Glide)
                     : ChangeSpeed(*c.Doc.Stream, c.Channel, c.Start, c.Count, s / 100.0, c.Params.Glide);
             if (c.Doc.View.SelectionSet && end > c.Doc.View.SelStart) c.Doc.View.SelEnd = end - 1;
         },
         "SetSpeedMI",
         "N13",
         11,
         "SetSpeedForm",
         {Labelled(Line("SpeedEdit", 20, 1000, 100, "%", &P::SpeedPercent, "PERCENT"), "Label1", "Label2"),
          Labelled(FlagLine(TParameter{"AlgBox", 0, 1, 0, "", {}, {items::SimpleSpeed, items::KeepTimbre}},
                            &P::SpeedAlgorithm, "timbre"),
                   "Label3"),
          FlagLine(TParameter{"GlideCB", 0, 1, 0, ""}, &P::Glide, "glide")},
         "speed",
         13,
         348,
         "SetSpeedMIClick"},
        {Volume,
         "Volume",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             SetVolume(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Params.VolumePercent / 100.0);
         },
         "SetVolumeMI",
         "N13",
         21,
         "SetVolumeForm",
         {Labelled(Line("VolumeEdit", 0, 999, 100, "%", &P::VolumePercent, "PERCENT"), "Label1", "Label2")},
         "volume",
         14,
         373,
         "SetVolumeMIClick"},
        {Normalize,
         "Normalize",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             sq::Normalize(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Params.NormalizeDb, c.Params.NormalizeEach);
         },
         "NormalizeVolumeMI",
         "N13",
         22,
         "NormalizeForm",
         {[] {
              TParameter p = Line("LevelEdit", -60, 0, 0, "dB", &P::NormalizeDb, "DB");
              p.Optional = true;  // `normalize` alone goes to full scale
              return Labelled(p, "Label1", "Label2");
          }(),
          FlagLine(TParameter{"EachCB", 0, 1, 0, ""}, &P::NormalizeEach, "each")},
         "normalize",
         15,
         398,
         "NormalizeVolumeMIClick"},
        {FadeIn,
         "FadeIn",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             sq::ShapedFadeIn(*c.Doc.Stream, c.Channel, c.Start, c.Count, static_cast<TFadeCurve>(c.Params.FadeCurve));
         },
         "UpVolumeMI",
         "N13",
         23,
         "FadeForm",
         {FadeCurveLine()},
         "fade-in",
         16,
         423,
         "UpVolumeMIClick"},
        {FadeOut,
         "FadeOut",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             sq::ShapedFadeOut(*c.Doc.Stream, c.Channel, c.Start, c.Count, static_cast<TFadeCurve>(c.Params.FadeCurve));
         },
         "DownVolumeMI",
         "N13",
         24,
         "FadeForm",
         {FadeCurveLine()},
         "fade-out",
         17,
         448,
         "DownVolumeMIClick"},
        {Reverse,
         "Reverse",
         true,
         NeedsAudio,
         [](TOperationContext& c) { sq::Reverse(*c.Doc.Stream, c.Channel, c.Start, c.Count); },
         "ReverseMI",
         "N13",
         51,
         nullptr,
         {},
         "reverse"},
        {Echo,
         "Echo",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             AddEcho(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Params.EchoTaps, c.Params.EchoDelayMs,
                     c.Params.EchoPercent / 100.0);
         },
         "AddEchoMI",
         "N13",
         31,
         "AddEchoForm",
         {Labelled(Line("nResponsesEdit", 1, 8, 2, "", &P::EchoTaps, "TAPS"), "Label1"),
          Labelled(Line("ResponseDelayEdit", 1, 1000, 400, "ms", &P::EchoDelayMs, "DELAY_MS"), "Label2", "Label4"),
          Labelled(Line("ResponseVolumeEdit", 0, 100, 75, "%", &P::EchoPercent, "PERCENT"), "Label3", "Label5")},
         "echo"},
        {Tone,
         "Tone",
         true,
         NeedsNothing,
         [](TOperationContext& c) {
             const TOperationParams& p = c.Params;
             const uint32_t n = GeneratedLength(c, p.ToneSeconds, p.TonePasteMode);
             GenerateTone(*c.Doc.Stream, c.Channel, c.Doc.View.CursorPos, n, static_cast<uint8_t>(p.TonePasteMode),
                          static_cast<uint8_t>(p.ToneVolume), p.ToneHz, static_cast<uint8_t>(p.ToneWave));
         },
         "CreateFreqMI",
         "N19",
         11,
         "CreateFreqForm",
         {ItemLine("WaveForm", 0, {items::Sine, items::Rectangle, items::Triangle}, &P::ToneWave,
                   {{"sine", 0}, {"square", 1}, {"triangle", 2}}),
          Line("FreqValueEdit", 1, 22050, 333, "Hz", &P::ToneHz, "HZ"),
          Line("VolumeBar", 0, 100, 100, "%", &P::ToneVolume, "VOLUME"),
          Line("LongEdit", 1, 100000, 10, "s", &P::ToneSeconds, "SECONDS"),
          ItemLine("PasteTypeBox", 0, pasteModes, &P::TonePasteMode, pasteWords)},
         "tone"},
        {Noise,
         "Noise",
         true,
         NeedsNothing,
         [](TOperationContext& c) {
             const TOperationParams& p = c.Params;
             const uint32_t n = GeneratedLength(c, p.NoiseSeconds, p.NoisePasteMode);
             GenerateNoise(*c.Doc.Stream, c.Channel, c.Doc.View.CursorPos, n, static_cast<uint8_t>(p.NoisePasteMode),
                           static_cast<uint8_t>(p.NoiseVolume), static_cast<uint8_t>(p.NoiseColour));
         },
         "CreateNoiseMI",
         "N19",
         12,
         "CreateNoiseForm",
         {ItemLine("NoiseType", 0, {items::White, items::Pink, items::Brown}, &P::NoiseColour,
                   {{"white", 0}, {"pink", 1}, {"brown", 2}}),
          Line("VolumeBar", 0, 100, 100, "%", &P::NoiseVolume, "VOLUME"),
          Line("LongEdit", 1, 100000, 10, "s", &P::NoiseSeconds, "SECONDS"),
          ItemLine("PasteTypeBox", 0, pasteModes, &P::NoisePasteMode, pasteWords)},
         "noise"},
        {Reverb,
         "Reverb",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             AddReverberation(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Params.ReverbTaps, c.Params.ReverbDelayMs,
                              c.Params.ReverbPercent / 100.0);
         },
         "RevebrationMI",
         "N13",
         32,
         "RevebrationForm",
         {Labelled(Line("nReflectionsEdit", 1, 8, 4, "", &P::ReverbTaps, "TAPS"), "Label1"),
          Labelled(Line("ReflectionDelayEdit", 1, 500, 8, "ms", &P::ReverbDelayMs, "DELAY_MS"), "Label2", "Label4"),
          Labelled(Line("ReflectionVolumeEdit", 0, 100, 95, "%", &P::ReverbPercent, "PERCENT"), "Label3", "Label5")},
         "reverb"},
        {Invert,
         "Invert",
         true,
         NeedsAudio,
         [](TOperationContext& c) { sq::Invert(*c.Doc.Stream, c.Channel, c.Start, c.Count); },
         "InvertMI",
         "N13",
         52,
         nullptr,
         {},
         "invert"},
        {Equalize, "Equalize", true, NeedsAudio,
         [](TOperationContext& c) {
             const TOperationParams& p = c.Params;
             sq::Equalize(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.EqGains, p.EqFromHz, p.EqToHz - p.EqFromHz + 1);
         },
         "EqualizeMI", "N13", 41, "EqualizeForm", EqualizerLines(), "eq", 18, 473, "EqualizeMIClick"},
        {FilterBand,
         "FilterBand",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             const TOperationParams& p = c.Params;
             sq::FilterBand(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.BandLowHz, p.BandHighHz, p.BandKeep);
         },
         "SelDelSpectraMI",
         "N13",
         42,
         "SelDelSpectraForm",
         {WordLine(TParameter{"RB1", 0, 1, 1, ""}, &P::BandKeep, {{"keep", 1}, {"remove", 0}}),
          HzLine("SE1", 1, &P::BandLowHz, "LOW_HZ"), HzLine("SE2", 22050, &P::BandHighHz, "HIGH_HZ", 1)},
         "band"},
        {OffsetSpectrum,
         "OffsetSpectrum",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             sq::OffsetSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Params.OffsetHz);
         },
         "OffsetSpectraMI",
         "N13",
         43,
         "OffsetSpectraForm",
         {[] {
             TParameter p = Line("OffsetEdit", 0, 0, 0, "Hz", &P::OffsetHz, "HZ");
             p.Rule = TLimitRule::HalfNyquist;
             return Labelled(p, "Label1", "Label2");
         }()},
         "shift"},
        {StretchSpectrum,
         "StretchSpectrum",
         true,
         NeedsAudio,
         [](TOperationContext& c) {
             const auto percent = static_cast<uint16_t>(c.Params.StretchPercent);
             if (c.Doc.Stream->Context().ExactAlgorithms.load())
                 sq::StretchSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, percent, false);
             else
                 ShiftPitch(*c.Doc.Stream, c.Channel, c.Start, c.Count, percent);
         },
         "MultiSpectraMI",
         "N13",
         44,
         "MultSpectraForm",
         {Labelled(Line("MultEdit", 50, 200, 100, "%", &P::StretchPercent, "PERCENT"), "Label1", "Label2")},
         "stretch"},
        {SampleRate,
         "SampleRate",
         true,
         NeedsNothing,
         [](TOperationContext& c) {
             TAudioStream& s = *c.Doc.Stream;
             if (s.SampleRate != 0 && ConvertedLength(s, c.Params.NewRate) > MaxSamples)
                 throw TOperationError(texts::TooLong);
             ChangeSampleRate(s, c.Params.NewRate);
         },
         "SampleRateChangeMI",
         "N1",
         31,
         "SampleRateChangeForm",
         {Labelled(ListLine("NewValueBox", 44100, "Hz", StandardRates, &P::NewRate, "HZ"), nullptr, "Label1")},
         "rate"},
        {BitDepth,
         "BitDepth",
         true,
         NeedsNothing,
         [](TOperationContext& c) { ChangeBitDepth(*c.Doc.Stream, static_cast<uint8_t>(c.Params.NewBits)); },
         "nBitsChangeMI",
         "N1",
         32,
         "ChangeBitsForm",
         {Labelled(ListLine("NewValue", 16, "bit", StandardDepths, &P::NewBits, "N"), nullptr, "Label1")},
         "bits"},
        {Join,
         "Join",
         false,
         NeedsNothing,
         [](TOperationContext& c) {
             TAudioStream& target = *c.Doc.Stream;
             uint64_t total = 0;
             for (TDocument* d : c.Sources)
                 if (d->Stream->GetLength() > 1) total += ConvertedLength(*d->Stream, target.SampleRate);
             if (total > MaxSamples) throw TOperationError(texts::TooLong);
             for (TDocument* d : c.Sources)
                 if (d->Stream->GetLength() > 1) {
                     std::unique_ptr<TAudioStream> converted;
                     target.PasteFrom(-1, target.GetLength(), 0,
                                      SourceAtRate(*d->Stream, target.SampleRate, converted, target.BytesPerSample));
                 }
             c.Doc.Modified = true;
             c.Operation = BuildGraph;
         },
         "ConnectFilesMI",
         "N18",
         11,
         nullptr,
         {},
         nullptr,
         0,
         0,
         nullptr,
         true},
        {Mix,
         "Mix",
         false,
         NeedsNothing,
         [](TOperationContext& c) {
             if (c.Sources.size() > 255) throw TOperationError(texts::TooManyDocuments);
             const uint8_t n = static_cast<uint8_t>(c.Sources.size());
             for (TDocument* d : c.Sources) {
                 std::unique_ptr<TAudioStream> converted;
                 c.Doc.Stream->MixIn(-1, 0, n, SourceAtRate(*d->Stream, c.Doc.Stream->SampleRate, converted));
             }
             c.Doc.Modified = true;
             c.Operation = BuildGraph;
         },
         "MixFilesMI",
         "N18",
         12,
         nullptr,
         {},
         nullptr,
         0,
         0,
         nullptr,
         true},
        {BuildGraph, "BuildGraph", false, NeedsNothing, [](TOperationContext&) {}},
        {Redo,
         "Redo",
         false,
         NeedsRedoPoint,
         [](TOperationContext& c) { StepHistory(c.Doc, -std::max(1, c.Params.HistorySteps)); },
         "RedoMI",
         "N2",
         12,
         nullptr,
         {},
         "redo"},
        {SwapChannels,
         "SwapChannels",
         true,
         NeedsAudio,
         [](TOperationContext& c) { sq::SwapChannels(*c.Doc.Stream, c.Start, c.Count); },
         "SwapChannelsMI",
         "N2",
         53,
         nullptr,
         {},
         "swap-channels"},
    };
}

const std::vector<TOperationRecord>& Records() {
    static const std::vector<TOperationRecord> records = BuildRecords();
    return records;
}

}  // namespace

const TParameter& TOperationRecord::Parameter(const std::string& name) const {
    for (const TParameter& p : Parameters)
        if (name == p.Name) return p;
    throw std::out_of_range("no parameter " + name + " in " + Name);
}

std::span<const TOperationRecord> OperationTable() {
    return Records();
}

const TOperationRecord& Operation(TOperationId id) {
    return Records().at(static_cast<size_t>(id) - 1);
}

const TOperationRecord* FindOperation(const std::string& operationName) {
    for (const TOperationRecord& r : Records())
        if (operationName == r.Name) return &r;
    return nullptr;
}

const TOperationRecord* FindOperationByMenuItem(const std::string& item) {
    for (const TOperationRecord& r : Records())
        if (r.MenuItem && item == r.MenuItem) return &r;
    return nullptr;
}

const TOperationRecord* FindOperationByWord(const std::string& word) {
    for (const TOperationRecord& r : Records())
        if (r.Word && word == r.Word) return &r;
    return nullptr;
}

std::string OperationCaption(const TOperationRecord& record, TLang lang) {
    const TCatalogueRow* row = FindCatalogueRow("Operations", record.Name);
    return row ? Pick(lang, {row->Rus, row->Eng}) : record.Name;
}

std::string OperationCaption(TOperationId id, TLang lang) {
    return OperationCaption(Operation(id), lang);
}

TBiText MenuCaption(const TOperationRecord& record) {
    const TCatalogueRow* row = record.MenuItem ? FindCatalogueRow("MainForm", record.MenuItem) : nullptr;
    return row ? TBiText{row->Rus, row->Eng} : TBiText{record.Name, record.Name};
}

}  // namespace sq
