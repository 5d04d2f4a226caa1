/*
 * Works out how many samples an operation will write, whether they fit, and where cursor and
 * selection end up. PasteAtCursor shows the order to keep: count and check in 64 bits, then change
 * the stream, then select what was written. A refusal thus comes before the paste begins.
 */
#include "ops/placing.h"

#include <memory>
#include <stdexcept>

#include "dsp/resample.h"
#include "lang/texts.h"

namespace sq {

void CheckRoom(TOperationContext& c, uint64_t position, uint64_t count, bool inserting) {
    // Inserting adds to the stream's full length, so position matters only when overwriting; an
    // end of exactly MaxSamples still passes.
    const uint64_t end = inserting ? uint64_t(c.Doc.Stream->GetLength()) + count : position + count;
    if (end > MaxSamples) throw TOperationError(texts::TooLong);
}

void SelectWritten(TOperationContext& c, uint32_t written) {
    TViewState& v = c.Doc.View;
    if (written == 0) {
        v.MarkerSet = v.SelectionSet = false;
        return;
    }
    v.MarkerSet = v.SelectionSet = true;
    v.SelStart = v.CursorPos;
    // SelEnd is inclusive: cursor 100 and 50 written select 100 to 149.
    v.SelEnd = v.CursorPos + written - 1;
}

uint64_t ConvertedLength(TAudioStream& source, uint32_t docRate) {
    if (source.SampleRate == 0 || docRate == 0) return source.GetLength();
    return static_cast<uint64_t>(RoundEven(static_cast<long double>(source.GetLength()) * docRate / source.SampleRate));
}

void PasteAtCursor(TOperationContext& c, TAudioStream& source, int mode) {
    CheckRoom(c, c.Doc.View.CursorPos, ConvertedLength(source, c.Doc.Stream->SampleRate), mode == 0);
    std::unique_ptr<TAudioStream> converted;
    TAudioStream& at = SourceAtRate(source, c.Doc.Stream->SampleRate, converted, c.Doc.Stream->BytesPerSample);
    SelectWritten(c, c.Doc.Stream->PasteFrom(c.Channel, c.Doc.View.CursorPos, mode, at));
}

void AfterRemoval(TOperationContext& c) {
    TViewState& v = c.Doc.View;
    // Reads SelectionSet before the next line clears it; the other order would always send the
    // cursor to 0.
    v.CursorPos = v.SelectionSet ? v.SelStart : 0;
    v.MarkerSet = v.SelectionSet = false;
}

uint32_t GeneratedLength(TOperationContext& c, uint32_t seconds, int pasteMode) {
    // Widened first: 100000 s at 44100 Hz is 4410000000, which 32 bits would wrap; after CheckRoom
    // the narrowing loses nothing.
    const uint64_t count = uint64_t(seconds) * c.Doc.Stream->SampleRate;
    CheckRoom(c, c.Doc.View.CursorPos, count, pasteMode == 1);
    return static_cast<uint32_t>(count);
}

TAudioStream& TransferOf(TOperationContext& c) {
    if (!c.Transfer) throw std::logic_error("no transfer stream");
    return *c.Transfer;
}

std::vector<TBiText> PasteModeItems() {
    return {items::Replace, items::Insert, items::Mix};
}

std::vector<TWordValue> PasteModeWords() {
    return {{"replace", 0}, {"insert", 1}, {"mix", 2}};
}

}  // namespace sq
