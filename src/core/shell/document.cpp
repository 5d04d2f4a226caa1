/*
 * Ties a document to its audio stream, from construction to an ordered teardown, and gives the
 * range operations work on.
 */
#include "shell/document.h"

#include <chrono>
#include <thread>

#include "devices/transport.h"

namespace sq {

TDocument::TDocument(TContext& ctx, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
    : Stream(std::make_unique<TAudioStream>(ctx, channels, sampleRate, bitsPerSample)) {}

TDocument::TDocument(std::unique_ptr<TAudioStream> stream) : Stream(std::move(stream)) {
    View.SampleCount = Stream->GetLength();
    ResetViews(View);
}

TDocument::~TDocument() {
    if (Stream) {
        // Must come before Stream.reset(), as it works on the live stream.
        StopTransport(*Stream);
    }
    Stream.reset();
    while (!UndoStack.empty()) UndoStack.pop_back();
    RedoStack.clear();
}

uint32_t TDocument::RangeStart() const { return View.SelectionSet ? View.SelStart : 0; }

uint32_t TDocument::RangeCount() const {
    // SelEnd is inclusive, hence the + 1: a selection from 10 to 19 counts 10.
    return View.SelectionSet ? View.SelEnd - View.SelStart + 1 : Stream->GetLength();
}


}  // namespace sq
