/*
 * Builds and tears down a document around its audio stream, and ties the stream's edits to the cue
 * points in its tags. The range methods turn the selection, or its absence, into a start and a
 * count.
 */
#include "shell/document.h"

#include <chrono>
#include <thread>

#include "devices/transport.h"

namespace sq {

TRestorePoint::TRestorePoint(TAudioStream& stream)
    : Log(std::make_unique<TUndoLog>(stream.Context(), stream)), Time(std::chrono::system_clock::now()) {}

uint64_t TDocument::HistoryBytes() const {
    uint64_t n = 0;
    for (const auto& p : UndoStack) n += p->Log->DiskBytes();
    for (const auto& p : RedoStack) n += p->Log->DiskBytes();
    return n;
}

namespace {
/** A WAV's cue points move with every edit that inserts or deletes samples. */
void FollowEdits(TDocument& d) {
    // The callback keeps a reference, so the document must stay at one address while its stream
    // lives.
    d.Stream->Reshaped = [&d](uint32_t position, int64_t delta) { MoveMarkers(d.Tags, position, delta); };
}
}  // namespace

TDocument::TDocument(TContext& ctx, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
    : Stream(std::make_unique<TAudioStream>(ctx, channels, sampleRate, bitsPerSample)) {
    FollowEdits(*this);
}

TDocument::TDocument(std::unique_ptr<TAudioStream> stream) : Stream(std::move(stream)) {
    View.SampleCount = Stream->GetLength();
    ResetViews(View);
    FollowEdits(*this);
}

TDocument::~TDocument() {
    if (Stream) {
        StopTransport(*Stream);
    }
    // Detached first, so that the stream keeps no pointer to a log that goes with the stacks
    // below.
    if (Stream) Stream->SetUndoLog(nullptr);
    Stream.reset();
    while (!UndoStack.empty()) UndoStack.pop_back();
    RedoStack.clear();
}

uint32_t TDocument::RangeStart() const {
    return View.SelectionSet ? View.SelStart : 0;
}

uint32_t TDocument::RangeCount() const {
    // Both ends belong to the selection: 100 to 199 is 100 samples.
    return View.SelectionSet ? View.SelEnd - View.SelStart + 1 : Stream->GetLength();
}

}  // namespace sq
