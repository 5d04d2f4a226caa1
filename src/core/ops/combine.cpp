/*
 * Builds a new project out of several source documents, either end to end or mixed together. Both
 * handlers bring each source to the target's sample rate, write it into the target stream and then
 * mark the document modified themselves.
 */
#include <memory>

#include "dsp/resample.h"
#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

/** The listed documents one after the other into the new project. */
void Join(TOperationContext& c) {
    TAudioStream& target = *c.Doc.Stream;
    uint64_t total = 0;
    // The whole length is summed at the target's rate before anything is pasted, so a join that is
    // too long throws with the target still untouched. Sources of length 0 or 1 are skipped here
    // and in the paste loop alike; the two tests must agree.
    for (TDocument* d : c.Sources)
        if (d->Stream->GetLength() > 1) total += ConvertedLength(*d->Stream, target.SampleRate);
    if (total > MaxSamples) throw TOperationError(texts::TooLong);
    for (TDocument* d : c.Sources)
        if (d->Stream->GetLength() > 1) {
            std::unique_ptr<TAudioStream> converted;
            // Pasting at the current length appends, so the order of Sources is the order in the
            // result.
            target.PasteFrom(-1, target.GetLength(), 0,
                             SourceAtRate(*d->Stream, target.SampleRate, converted, target.BytesPerSample));
        }
    c.Doc.Modified = true;
}

/** The listed documents mixed into the new project, each at 1/n. */
void Mix(TOperationContext& c) {
    // The count is narrowed to a byte next: 256 sources would wrap to 0.
    if (c.Sources.size() > 255) throw TOperationError(texts::TooManyDocuments);
    const uint8_t n = static_cast<uint8_t>(c.Sources.size());
    for (TDocument* d : c.Sources) {
        std::unique_ptr<TAudioStream> converted;
        c.Doc.Stream->MixIn(-1, 0, n, SourceAtRate(*d->Stream, c.Doc.Stream->SampleRate, converted));
    }
    c.Doc.Modified = true;
}

const TRegistration join{{.Name = "Join",
                          .MenuItem = "ConnectFilesMI",
                          .Menu = "N18",
                          .Place = 11,
                          .OwnCommand = true,
                          .BuildsOverview = true},
                         Join};

const TRegistration mix{
    {.Name = "Mix", .MenuItem = "MixFilesMI", .Menu = "N18", .Place = 12, .OwnCommand = true, .BuildsOverview = true},
    Mix};

const TCatalogueRegistration texts{
    {"Operations", "Join", "Caption", "Соединение аудиофайлов", "Connecting files"},
    {"MainForm", "ConnectFilesMI", "Caption", "Соединить файлы", "Connect files"},
    {"Operations", "Mix", "Caption", "Смешение аудиофайлов", "Mixing files "},
    {"MainForm", "MixFilesMI", "Caption", "Смешать файлы", "Mix files"},
};

}  // namespace

}  // namespace sq
