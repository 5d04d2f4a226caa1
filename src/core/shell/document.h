#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsp/noise_reduction.h"
#include "formats/mp3_writer.h"
#include "formats/tags.h"
#include "store/audio_stream.h"
#include "view/view_state.h"

namespace sq {

/**
 * One restoration point: the log that takes the document from the state it
 * is in to the state the point stands for (back, on the undo stack; forward,
 * kept for redo), with what the history shows of that state and the view it
 * had. Points share everything their operations left alone with the document.
 */
struct TRestorePoint {
    /** A point whose log begins now, over the stream as it is (throws the
     *  creation error of the log's file). */
    explicit TRestorePoint(TAudioStream& stream);
    std::unique_ptr<TUndoLog> Log;
    /** The key of the operation that leads from the earlier state to the later one. */
    std::string Operation;
    /** When that operation ran. */
    std::chrono::system_clock::time_point Time;
    /** Selection, cursor, zoom and channel of the state the point leads to. */
    TViewState View;
    /** The cue points of that state (MarkerChunks of the document's tags):
     *  an edit moved them, so going back brings them back too. */
    TChunkList Markers;
};

/**
 * One open document: its audio, its restoration points, its file identity and
 * its view. Owned by the editor; the UI thread writes it, except while an
 * operation runs, when only the worker does (the UI waits behind the progress
 * window).
 */
class TDocument {
public:
    /** An empty document of the given format (a new project, or a join or mix
     *  target); throws when a channel file cannot be created. */
    TDocument(TContext& ctx, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);
    /** A document over an already filled stream (an opened file). */
    explicit TDocument(std::unique_ptr<TAudioStream> stream);
    /** Stops playback and recording, then deletes the stream's and the
     *  restoration points' channel files. */
    ~TDocument();
    TDocument(const TDocument&) = delete;
    TDocument& operator=(const TDocument&) = delete;

    TViewState View;
    std::unique_ptr<TAudioStream> Stream;
    /** Restoration points, newest first. */
    std::vector<std::unique_ptr<TRestorePoint>> UndoStack;
    /** The ways forward again from each undo, newest first: kept for redo
     *  until the next change. */
    std::vector<std::unique_ptr<TRestorePoint>> RedoStack;
    /** The type Save writes (see OwnFileType): "PCM", "RF64", "W64", "RIFX",
     *  "MP3", "MP2", "FLAC", "OGG", "OPUS" or "AIFF"; empty for a new project. */
    std::string FileFormat;
    /** The file's tags, kept from opening to every save and edited in File →
     *  Properties (and by the batch tool's tag and cover). */
    TTags Tags;
    /** An opened MP3's own stereo mode and bitrate: a plain Save keeps them. */
    std::optional<TMP3Settings> Mp3Own;
    /** Full path, empty for a new project. */
    std::string FileName;
    bool Modified = false;
    /** The noise profile taken from a stretch of this document (noise
     *  reduction reads it); kept while the document is open, never saved. */
    std::shared_ptr<const TNoiseProfile> NoiseProfile;
    /** Window and tab caption. */
    std::string Caption;
    /** Position of the document's tab; contiguous from 0. */
    int Index = 0;

    /** Called as a change of the stream begins, with the log that will take
     *  it back (null when none is kept): the editor records in the
     *  document's manifest which state is whole should the process die
     *  half way. */
    std::function<void(TDocument&, const TUndoLog*)> BeforeChange;
    /** Called once that change is over (made, or taken back), before its
     *  log may go: the manifest then names the state the document is in. */
    std::function<void(TDocument&)> AfterChange;

    int UndoCount() const { return static_cast<int>(UndoStack.size()); }
    int RedoCount() const { return static_cast<int>(RedoStack.size()); }
    /** Temporary disk space the restoration points hold. */
    uint64_t HistoryBytes() const;
    /** Channel and range the operations use: the channel box's selector, and the
     *  selection when one is set, else the whole stream. */
    int Channel() const { return ChannelSelector(View); }
    uint32_t RangeStart() const;
    uint32_t RangeCount() const;
};

}  // namespace sq
