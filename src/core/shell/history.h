#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/catalogue.h"
#include "shell/document.h"

namespace sq {

/** Takes the newest restoration point back (the runner's roll-back after a
 *  failure): its log is replayed onto the stream and dropped. */
void TakeRestorePoint(TDocument& doc);
/** Undo: the newest restoration point takes the stream back, its selection,
 *  cursor and zoom with it; the way forward is kept for redo. */
void UndoRestorePoint(TDocument& doc);
/** Redo: the way forward the newest undo kept is replayed, and the way back
 *  becomes a restoration point again. */
void RedoRestorePoint(TDocument& doc);
/** Undoes (steps > 0) or redoes (steps < 0) that many operations in one go
 *  (a jump in the history); stops at the end of either stack; cancellable
 *  between steps. */
void StepHistory(TDocument& doc, int steps);
/** Makes a restoration point with MaxUndos = maxUndos read now: trims the
 *  oldest points, and keeps none at all when it is 0. The point records every
 *  change of the stream from now on (its log is the stream's), until the
 *  runner ends it. Returns whether a point was made; throws, with the stream
 *  untouched, when its log cannot be made. */
bool MakeRestorePoint(TDocument& doc, uint32_t maxUndos);
/** One line of the history: a state of the document, oldest first. */
struct THistoryRow {
    /** "12:04:31  Setting volume", or the start of the history. */
    std::string Text;
    /** The state the document is in now. */
    bool Current = false;
    /** A state only redo reaches. */
    bool Undone = false;
};
/** The document's states from the oldest point to the newest redo, with the
 *  operation that led to each and when it ran (local time). Row k is reached
 *  by StepHistory(doc, current - k). */
std::vector<THistoryRow> HistoryRows(const TDocument& doc, TLang lang);
/** Drops the oldest points while the history holds more than budget bytes of
 *  temporary disk space; the newest point stays. */
void TrimHistory(TDocument& doc, uint64_t budget);

}  // namespace sq
