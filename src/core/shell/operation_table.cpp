#include "shell/operation_table.h"

#include <limits>

#include "lang/texts.h"
#include "shell/bindings.h"

namespace sq {

namespace {

constexpr uint64_t MaxSamples = std::numeric_limits<uint32_t>::max();

const char* Ready() { return nullptr; }

#define SQ_NEEDS(slot) +[]() -> const char* { return Effects().slot ? nullptr : #slot; }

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
    SelectWritten(c, c.Doc.Stream->PasteFrom(c.Channel, c.Doc.View.CursorPos, mode, source));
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

const TOperationRow Rows[] = {
    {1, ops::Undo, "Undoing last operation", false, NeedsUndoPoint, [](TOperationContext& c) { TakeRestorePoint(c.Doc); },
     Ready},
    {2, ops::CopySelection, "Copying", false, NeedsAudio,
     [](TOperationContext& c) { c.Doc.Stream->CopyRange(c.Channel, c.Start, c.Count, TransferOf(c)); }, Ready},
    {3, ops::GeneralAnalysis, "General analysis", false, NeedsAudio,
     [](TOperationContext& c) {
         TAudioStream& s = *c.Doc.Stream;
         TStatisticsReport& r = c.Results.Statistics;
         r.Figures = Effects().GetStatistics(s, c.Channel, c.Start, c.Count);
         r.SampleRate = s.SampleRate;
         r.BitsPerSample = s.BitsPerSample;
         r.ChannelCount = s.ChannelCount;
         r.Count = c.Count;
     },
     SQ_NEEDS(GetStatistics)},
    {4, ops::CopyToClipboard, "Copying into clipboard", false, NeedsAudio,
     [](TOperationContext& c) { c.Doc.Stream->CopyRange(c.Channel, c.Start, c.Count, c.Clipboard); }, Ready},
    {5, ops::SpectrumAnalysis, "Analysis of frequency spectra", false, NeedsAudio,
     [](TOperationContext& c) {
         const uint32_t n = c.Params.FFTSize;
         c.Results.Spectrum.assign(n / 2 + 1, {});
         c.Results.SampleRate = c.Doc.Stream->SampleRate;
         Effects().AnalyzeSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Results.Spectrum, n);
     },
     SQ_NEEDS(AnalyzeSpectrum)},
    {6, ops::Cut, "Cutting", true, NeedsAudio,
     [](TOperationContext& c) {
         c.Doc.Stream->CopyRange(c.Channel, c.Start, c.Count, c.Clipboard);
         c.Doc.Stream->DeleteRange(c.Channel, c.Start, c.Count);
         AfterRemoval(c);
     },
     Ready},
    {7, ops::Paste, "Inserting", true, NeedsClipboard, [](TOperationContext& c) { PasteRow(c, c.Clipboard, 0); }, Ready},
    {8, ops::InsertFile, "Inserting", true, NeedsNothing, [](TOperationContext& c) { PasteRow(c, TransferOf(c), 0); },
     Ready},
    {9, ops::PasteMix, "Inserting", true, NeedsClipboard, [](TOperationContext& c) { PasteRow(c, c.Clipboard, 2); },
     Ready},
    {10, ops::PasteOver, "Inserting", true, NeedsClipboard, [](TOperationContext& c) { PasteRow(c, c.Clipboard, 1); },
     Ready},
    {11, ops::InsertSilence, "Inserting silence", true, NeedsNothing,
     [](TOperationContext& c) {
         const uint32_t n = static_cast<uint32_t>(
             RoundEven(static_cast<long double>(c.Params.SilenceMs) / 1000.0L * c.Doc.Stream->SampleRate));
         CheckRoom(c, c.Doc.View.CursorPos, n, true);
         c.Doc.Stream->InsertSilence(c.Channel, c.Doc.View.CursorPos, n);
         SelectWritten(c, n);
     },
     Ready},
    {12, ops::Delete, "Deleting", true, NeedsAudio,
     [](TOperationContext& c) {
         c.Doc.Stream->DeleteRange(c.Channel, c.Start, c.Count);
         AfterRemoval(c);
     },
     Ready},
    {13, ops::Erase, "Erasing", true, NeedsAudio,
     [](TOperationContext& c) { c.Doc.Stream->EraseRange(c.Channel, c.Start, c.Count); }, Ready},
    {14, ops::BrainWaves, "Adding brain waves", true, NeedsAudio,
     [](TOperationContext& c) {
         Effects().AddBrainWaves(*c.Doc.Stream, c.Start, c.Count, static_cast<uint16_t>(c.Params.BeatHz));
     },
     SQ_NEEDS(AddBrainWaves)},
    {15, ops::Rotation, "Adding rotating", true, NeedsAudio,
     [](TOperationContext& c) {
         Effects().AddRotation(*c.Doc.Stream, c.Start, c.Count, c.Params.RotationSeconds,
                               static_cast<uint8_t>(c.Params.RotationDirection));
     },
     SQ_NEEDS(AddRotation)},
    {16, ops::AddChannel, "Adding audiochannel", true, NeedsNothing, [](TOperationContext& c) { c.Doc.Stream->AddChannel(); },
     Ready},
    {17, ops::DeleteChannel, "Deleting audiochannel ", true, NeedsNothing,
     [](TOperationContext& c) {
         if (c.Channel < 0) throw std::logic_error("no single channel chosen");
         c.Doc.Stream->DeleteChannel(static_cast<uint16_t>(c.Channel));
     },
     Ready},
    {18, ops::Speed, "Setting speed ", true, NeedsAudio,
     [](TOperationContext& c) {
         const uint32_t s = c.Params.SpeedPercent;
         if (c.Params.SpeedAlgorithm == 1)
             Effects().StretchSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count,
                                       static_cast<uint16_t>(RoundEven(10000.0L / s)), c.Params.Glide);
         const uint32_t end = Effects().ChangeSpeed(*c.Doc.Stream, c.Channel, c.Start, c.Count, s / 100.0, c.Params.Glide);
         if (c.Doc.View.SelectionSet && end > c.Doc.View.SelStart) c.Doc.View.SelEnd = end - 1;
     },
     +[]() -> const char* {
         if (!Effects().ChangeSpeed) return "ChangeSpeed";
         return Effects().StretchSpectrum ? nullptr : "StretchSpectrum";
     }},
    {19, ops::Volume, "Changing volume", true, NeedsAudio,
     [](TOperationContext& c) {
         Effects().SetVolume(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Params.VolumePercent / 100.0);
     },
     SQ_NEEDS(SetVolume)},
    {20, ops::Normalize, "Normalizing volume", true, NeedsAudio,
     [](TOperationContext& c) { Effects().Normalize(*c.Doc.Stream, c.Channel, c.Start, c.Count); }, SQ_NEEDS(Normalize)},
    {21, ops::FadeIn, "Fading in", true, NeedsAudio,
     [](TOperationContext& c) { Effects().FadeIn(*c.Doc.Stream, c.Channel, c.Start, c.Count); }, SQ_NEEDS(FadeIn)},
    {22, ops::FadeOut, "Fading out", true, NeedsAudio,
     [](TOperationContext& c) { Effects().FadeOut(*c.Doc.Stream, c.Channel, c.Start, c.Count); }, SQ_NEEDS(FadeOut)},
    {23, ops::Reverse, "Reversing", true, NeedsAudio,
     [](TOperationContext& c) { Effects().Reverse(*c.Doc.Stream, c.Channel, c.Start, c.Count); }, SQ_NEEDS(Reverse)},
    {24, ops::Echo, "Echo", true, NeedsAudio,
     [](TOperationContext& c) {
         Effects().AddEcho(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Params.EchoTaps, c.Params.EchoDelayMs,
                           c.Params.EchoPercent / 100.0);
     },
     SQ_NEEDS(AddEcho)},
    {25, ops::Tone, "Generating frequency", true, NeedsNothing,
     [](TOperationContext& c) {
         const TOperationParams& p = c.Params;
         const uint32_t n = GeneratedLength(c, p.ToneSeconds, p.TonePasteMode);
         Effects().GenerateTone(*c.Doc.Stream, c.Channel, c.Doc.View.CursorPos, n, static_cast<uint8_t>(p.TonePasteMode),
                                static_cast<uint8_t>(p.ToneVolume), p.ToneHz, static_cast<uint8_t>(p.ToneWave));
     },
     SQ_NEEDS(GenerateTone)},
    {26, ops::Noise, "Generating noise ", true, NeedsNothing,
     [](TOperationContext& c) {
         const TOperationParams& p = c.Params;
         const uint32_t n = GeneratedLength(c, p.NoiseSeconds, p.NoisePasteMode);
         Effects().GenerateNoise(*c.Doc.Stream, c.Channel, c.Doc.View.CursorPos, n, static_cast<uint8_t>(p.NoisePasteMode),
                                 static_cast<uint8_t>(p.NoiseVolume), static_cast<uint8_t>(p.NoiseColour));
     },
     SQ_NEEDS(GenerateNoise)},
    {27, ops::Reverb, "Reverberation", true, NeedsAudio,
     [](TOperationContext& c) {
         Effects().AddReverberation(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Params.ReverbTaps,
                                    c.Params.ReverbDelayMs, c.Params.ReverbPercent / 100.0);
     },
     SQ_NEEDS(AddReverberation)},
    {28, ops::Invert, "Inverting", true, NeedsAudio,
     [](TOperationContext& c) { Effects().Invert(*c.Doc.Stream, c.Channel, c.Start, c.Count); }, SQ_NEEDS(Invert)},
    {29, ops::Equalize, "Equalizing", true, NeedsAudio,
     [](TOperationContext& c) {
         const TOperationParams& p = c.Params;
         Effects().Equalize(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.EqGains, p.EqFromHz, p.EqToHz - p.EqFromHz + 1);
     },
     SQ_NEEDS(Equalize)},
    {30, ops::FilterBand, "Frequency filter", true, NeedsAudio,
     [](TOperationContext& c) {
         const TOperationParams& p = c.Params;
         Effects().FilterBand(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.BandLowHz, p.BandHighHz, p.BandKeep);
     },
     SQ_NEEDS(FilterBand)},
    {31, ops::OffsetSpectrum, "Offset of frequency spectra", true, NeedsAudio,
     [](TOperationContext& c) { Effects().OffsetSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count, c.Params.OffsetHz); },
     SQ_NEEDS(OffsetSpectrum)},
    {32, ops::StretchSpectrum, "Frequency spectra stretching", true, NeedsAudio,
     [](TOperationContext& c) {
         Effects().StretchSpectrum(*c.Doc.Stream, c.Channel, c.Start, c.Count,
                                   static_cast<uint16_t>(c.Params.StretchPercent), false);
     },
     SQ_NEEDS(StretchSpectrum)},
    {33, ops::SampleRate, "Changing samplerate", true, NeedsNothing,
     [](TOperationContext& c) {
         TAudioStream& s = *c.Doc.Stream;
         if (s.SampleRate != 0 && ConvertedLength(s, c.Params.NewRate) > MaxSamples) throw TOperationError(texts::TooLong);
         Effects().ChangeSampleRate(s, c.Params.NewRate);
     },
     SQ_NEEDS(ChangeSampleRate)},
    {34, ops::BitDepth, "Changing bit resolution", true, NeedsNothing,
     [](TOperationContext& c) { Effects().ChangeBitDepth(*c.Doc.Stream, static_cast<uint8_t>(c.Params.NewBits)); },
     SQ_NEEDS(ChangeBitDepth)},
    {35, ops::Join, "Connecting files", false, NeedsNothing,
     [](TOperationContext& c) {
         TAudioStream& target = *c.Doc.Stream;
         uint64_t total = 0;
         for (TDocument* d : c.Sources)
             if (d->Stream->GetLength() > 1) total += ConvertedLength(*d->Stream, target.SampleRate);
         if (total > MaxSamples) throw TOperationError(texts::TooLong);
         for (TDocument* d : c.Sources)
             if (d->Stream->GetLength() > 1) target.PasteFrom(-1, target.GetLength(), 0, *d->Stream);
         c.Doc.Modified = true;
         c.OperationName = ops::BuildGraph;
     },
     Ready},
    {36, ops::Mix, "Mixing files ", false, NeedsNothing,
     [](TOperationContext& c) {
         if (c.Sources.size() > 255) throw TOperationError(texts::TooManyDocuments);
         const uint8_t n = static_cast<uint8_t>(c.Sources.size());
         for (TDocument* d : c.Sources) c.Doc.Stream->MixIn(-1, 0, n, *d->Stream);
         c.Doc.Modified = true;
         c.OperationName = ops::BuildGraph;
     },
     Ready},
    {37, ops::BuildGraph, "Creating graph", false, NeedsNothing, [](TOperationContext&) {}, Ready},
};

#undef SQ_NEEDS

}  // namespace

std::span<const TOperationRow> OperationTable() { return Rows; }

const TOperationRow* FindOperation(const std::string& operationName) {
    for (const TOperationRow& row : Rows)
        if (operationName == row.OperationName) return &row;
    return nullptr;
}

std::string OperationCaption(const TOperationRow& row, const std::string& lang) {
    return Pick(lang, {row.OperationName, row.EnglishCaption});
}

void TakeRestorePoint(TDocument& doc) {
    if (doc.UndoStack.empty()) return;
    doc.View.MarkerSet = doc.View.SelectionSet = false;
    doc.Stream = std::move(doc.UndoStack.front());
    doc.UndoStack.erase(doc.UndoStack.begin());
}

bool MakeRestorePoint(TDocument& doc, uint32_t maxUndos) {
    while (doc.UndoStack.size() > maxUndos) doc.UndoStack.pop_back();
    if (maxUndos == 0) return false;
    if (doc.UndoStack.size() == maxUndos) doc.UndoStack.pop_back();
    auto point = std::make_unique<TAudioStream>();
    doc.Stream->CopyRange(-1, 0, doc.Stream->GetLength(), *point);
    doc.UndoStack.insert(doc.UndoStack.begin(), std::move(point));
    return true;
}

}  // namespace sq
