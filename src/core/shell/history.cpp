#include "shell/history.h"

#include <ctime>

#include "lang/texts.h"
#include "shell/operation_table.h"

namespace sq {

void TakeRestorePoint(TDocument& doc) {
    if (doc.UndoStack.empty()) return;
    std::unique_ptr<TRestorePoint> point = std::move(doc.UndoStack.front());
    doc.UndoStack.erase(doc.UndoStack.begin());
    doc.Stream->SetUndoLog(nullptr);
    doc.View.MarkerSet = doc.View.SelectionSet = false;
    point->Log->Replay(*doc.Stream);
    SetMarkerChunks(doc.Tags, point->Markers);
}

namespace {

/** The view of a state the history brings back: its selection, cursor, zoom
 *  and channel; the window's language, step and play mode stay. */
void ComeBackTo(TViewState& view, const TViewState& state) {
    TViewState v = state;
    v.Lang = view.Lang;
    v.IntervalMs = view.IntervalMs;
    v.PlayViewMode = view.PlayViewMode;
    v.TrackDragging = v.WaveDragging = v.DragSelecting = v.ZoomBusy = false;
    view = v;
}

/** Replays from's newest point onto the stream, recording the way back into
 *  a new point that goes on top of to. A replay that fails is undone by that
 *  new log; the history from the failed point on is dropped (it is no longer
 *  whole), and the error goes on. */
void StepOnce(TDocument& doc, std::vector<std::unique_ptr<TRestorePoint>>& from,
              std::vector<std::unique_ptr<TRestorePoint>>& to) {
    if (from.empty()) return;
    TRestorePoint& p = *from.front();
    auto back = std::make_unique<TRestorePoint>(*doc.Stream);
    back->Operation = p.Operation;
    back->Time = p.Time;
    back->View = doc.View;
    back->Markers = MarkerChunks(doc.Tags);
    doc.Stream->SetUndoLog(back->Log.get());
    try {
        if (doc.BeforeChange) doc.BeforeChange(doc, back->Log.get());
        p.Log->Replay(*doc.Stream);
    } catch (...) {
        doc.Stream->SetUndoLog(nullptr);
        try {
            back->Log->Replay(*doc.Stream);
            if (doc.AfterChange) doc.AfterChange(doc);
        } catch (...) {
        }
        from.clear();
        throw;
    }
    doc.Stream->SetUndoLog(nullptr);
    back->Log->Seal();
    ComeBackTo(doc.View, p.View);
    SetMarkerChunks(doc.Tags, p.Markers);
    // The way back is a point of the history now, and the point replayed is
    // none any more: the manifest names the state reached, with the history
    // as it now stands, before the replayed point's log goes.
    to.insert(to.begin(), std::move(back));
    const std::unique_ptr<TRestorePoint> done = std::move(from.front());
    from.erase(from.begin());
    if (doc.AfterChange) doc.AfterChange(doc);
}

}  // namespace

void UndoRestorePoint(TDocument& doc) {
    StepOnce(doc, doc.UndoStack, doc.RedoStack);
}

void RedoRestorePoint(TDocument& doc) {
    StepOnce(doc, doc.RedoStack, doc.UndoStack);
}

void StepHistory(TDocument& doc, int steps) {
    // A cancel stops the jump between two steps: the document is then whole
    // at the state reached, which the jump leaves it in.
    TProgress& progress = doc.Stream->Context().Progress;
    TProgressScope scope(progress, static_cast<uint32_t>(steps < 0 ? -steps : steps));
    const int total = steps;
    try {
        for (; steps > 0 && !doc.UndoStack.empty(); --steps) {
            if (steps != total) progress.CheckCancel();
            UndoRestorePoint(doc);
            scope.Step(static_cast<uint32_t>(total - steps + 1));
        }
        for (; steps < 0 && !doc.RedoStack.empty(); ++steps) {
            if (steps != total) progress.CheckCancel();
            RedoRestorePoint(doc);
            scope.Step(static_cast<uint32_t>(steps - total + 1));
        }
    } catch (const TCancelled&) {
    }
}

bool MakeRestorePoint(TDocument& doc, uint32_t maxUndos) {
    while (doc.UndoStack.size() > maxUndos) doc.UndoStack.pop_back();
    if (maxUndos == 0) return false;
    if (doc.UndoStack.size() == maxUndos) doc.UndoStack.pop_back();
    auto point = std::make_unique<TRestorePoint>(*doc.Stream);
    point->View = doc.View;
    point->Markers = MarkerChunks(doc.Tags);
    doc.UndoStack.insert(doc.UndoStack.begin(), std::move(point));
    doc.Stream->SetUndoLog(doc.UndoStack.front()->Log.get());
    return true;
}

std::vector<THistoryRow> HistoryRows(const TDocument& doc, TLang lang) {
    auto line = [&](const TRestorePoint& p) {
        const std::time_t t = std::chrono::system_clock::to_time_t(p.Time);
        std::tm local{};
        localtime_r(&t, &local);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
        const TOperationRecord* r = FindOperation(p.Operation);
        std::string caption = r ? OperationCaption(*r, lang) : p.Operation;
        while (!caption.empty() && caption.back() == ' ') caption.pop_back();
        return std::string(clock) + "  " + caption;
    };
    std::vector<THistoryRow> rows;
    rows.push_back({Pick(lang, mainformtexts::HistoryStart), doc.UndoStack.empty(), false});
    // The undo stack, newest first, names the operations up to now oldest last.
    for (size_t i = doc.UndoStack.size(); i-- > 0;) rows.push_back({line(*doc.UndoStack[i]), i == 0, false});
    for (const auto& p : doc.RedoStack) rows.push_back({line(*p), false, true});
    return rows;
}

void TrimHistory(TDocument& doc, uint64_t budget) {
    while (doc.UndoStack.size() > 1 && doc.HistoryBytes() > budget) doc.UndoStack.pop_back();
}

}  // namespace sq
