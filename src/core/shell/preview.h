#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/document.h"
#include "shell/operation_table.h"
#include "shell/parameters.h"

namespace sq {

/** Whether an operation's dialog offers a preview: one that changes the audio. */
bool Previewable(const TOperationRecord& record);

/**
 * Where a preview's piece lies in the document and in the scratch copy it is
 * rendered in. The piece is the selection's start (or, without a selection,
 * the cursor) for up to the preview's length, inside the operation's range;
 * the copy adds the audio the operation reads around it (a spectral frame's
 * neighbours, the echoes' past). The operation then runs on the copy with the
 * piece selected (a generator or an insertion at the piece's start), so what
 * plays is exactly what the document would hold there had the operation run
 * with the piece selected.
 */
struct TPreviewPiece {
    /** First sample of the piece in the document, and its length. */
    uint32_t Start = 0, Count = 0;
    /** The document's samples copied: CopyStart … CopyStart + CopyCount − 1. */
    uint32_t CopyStart = 0, CopyCount = 0;
    /** The operation works at the cursor, not over a selection. */
    bool AtCursor = false;
};
TPreviewPiece PreviewPiece(TDocument& doc, const TOperationRecord& record, const TParamValues& values,
                           uint32_t seconds);

/** What a preview is doing. */
enum class TPreviewState : uint8_t { Idle, Rendering, Playing };

/**
 * Plays a few seconds of the active document with an operation applied, as
 * the operation's dialog sets it, without touching the document: the piece is
 * copied into a scratch stream of the preview's own, the operation runs
 * there, and the result plays through the chosen output device. The document
 * keeps its samples, restoration points, redo streams and modified flag.
 *
 * One thread of its own does the copy, the rendering and the playback, so the
 * caller never waits for any of them: Start and Stop return at once, and a
 * Start while a preview runs cancels it (the rendering at its next block, the
 * playback at its next buffer) and begins the new one. The piece is read from
 * the document while the state is Rendering; the caller keeps the document
 * unchanged until StopAndWait returns or the state is Playing or Idle.
 * Start, Stop and StopAndWait are for one thread (the UI's).
 */
class TPreview {
public:
    /** Renders with the switches, temporary folder, sound backend, device and
     *  pool of `source` (the editor's context), read at every start. */
    explicit TPreview(TContext& source);
    /** Stops and waits for the thread. */
    ~TPreview();
    TPreview(const TPreview&) = delete;
    TPreview& operator=(const TPreview&) = delete;

    /** Starts a preview of record with values over doc's piece of up to
     *  seconds, in place of any preview running now. Stops the document's
     *  own playback. Messages of a failure are in lang. */
    void Start(TDocument& doc, const TOperationRecord& record, const TParamValues& values, uint32_t seconds,
               TLang lang);
    /** Ends the preview (the Stop button, Esc); returns at once. */
    void Stop();
    /** Stop, then wait until the preview's thread is idle: before the
     *  document changes or goes. */
    void StopAndWait();
    /** Waits until the preview has ended by itself or was stopped; false
     *  when timeoutMs passed first. */
    bool WaitIdle(int timeoutMs);

    TPreviewState State() const { return CurrentState.load(); }
    /** The rendering's progress (position and total, as TProgress gives them). */
    const TProgress& Progress() const { return Ctx.Progress; }

    /** Called on the preview's thread at every change of the state, with the
     *  failure report when it ended by a failure (else empty). It must not
     *  wait for the caller's thread (post to it instead). */
    std::function<void(TPreviewState, const std::string& failure)> OnChange;

    /** The last rendered piece, for tests: where it came from and the frames
     *  the device played. */
    TPreviewPiece LastPiece() const;
    uint64_t LastFrames() const;

private:
    struct TRequest {
        TDocument* Doc;
        const TOperationRecord* Record;
        TParamValues Values;
        uint32_t Seconds;
        TLang Lang;
    };
    void Loop();
    void RunOne(const TRequest& r, uint64_t generation);
    void SetState(TPreviewState s, const std::string& failure = {});
    bool Current(uint64_t generation);
    void AbortLocked();

    TContext& Source;
    /** The preview's own context: its progress and cancel flag never reach
     *  the editor's progress window. */
    TContext Ctx;
    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    std::optional<TRequest> Pending;
    uint64_t Generation = 0;
    bool Busy = false;
    bool Quit = false;
    /** The scratch stream while it plays, so Stop can reach its state. */
    TAudioStream* Playing = nullptr;
    TPreviewPiece Piece;
    uint64_t Frames = 0;
    /** The failure of the run that just ended (the preview's thread only). */
    std::string LastFailure;
    std::atomic<TPreviewState> CurrentState{TPreviewState::Idle};
    std::thread Thread;
};

}  // namespace sq
