/*
 * Registers undo and redo as two operations over one routine, StepHistory, with the sign of the
 * count giving the direction. Both share THistoryParams and StepLines, so a jump of several steps
 * is handed over alike either way. The records set StepsHistory and no RestorePoint, and each asks
 * for its own kind of point through Needs.
 */
#include <algorithm>
#include <limits>

#include "ops/unit.h"
#include "shell/history.h"

namespace sq {

namespace {

/** Operations an undo or a redo steps over at once (a jump in the history). */
struct THistoryParams {
    int Steps = 1;
};

/** Given by the history list, not asked by a dialog or the batch tool. */
TLines<THistoryParams> StepLines() {
    // The upper limit is that of int, so storing the 64-bit value in Steps loses nothing.
    return {Line("Steps", 0, std::numeric_limits<int>::max(), 1, "", &THistoryParams::Steps, nullptr)};
}

void Undo(TOperationContext& c, const THistoryParams& p) {
    // The line admits 0, which counts as one step here.
    StepHistory(c.Doc, std::max(1, p.Steps));
}

void Redo(TOperationContext& c, const THistoryParams& p) {
    // Negative counts redo: 3 becomes -3. The sign is applied after max, so 0 gives -1, and even
    // the largest int negates without overflow.
    StepHistory(c.Doc, -std::max(1, p.Steps));
}

const TRegistration undo{{.Name = "Undo",
                          .Needs = NeedsUndoPoint,
                          .MenuItem = "UndoMI",
                          .Menu = "N2",
                          .Place = 11,
                          .Word = "undo",
                          .Button = 4,
                          .ButtonX = 113,
                          .Icon = "UndoMIClick",
                          .StepsHistory = true},
                         StepLines(),
                         Undo};

const TRegistration redo{{.Name = "Redo",
                          .Needs = NeedsRedoPoint,
                          .MenuItem = "RedoMI",
                          .Menu = "N2",
                          .Place = 12,
                          .Word = "redo",
                          .StepsHistory = true},
                         StepLines(),
                         Redo};

const TCatalogueRegistration texts{
    {"Operations", "Undo", "Caption", "Откат назад на одну операцию", "Undoing last operation"},
    {"MainForm", "UndoMI", "Caption", "Откат на одну операцию", "Undo"},
    {"MainForm", "SpeedButton4", "Hint", "Откат", "Undo"},
    {"Operations", "Redo", "Caption", "Повтор отменённой операции", "Redoing the undone operation"},
    {"MainForm", "RedoMI", "Caption", "Повтор отменённой операции", "Redo"},
    {"BatchTool", "redo", "Caption", "вернуть то, что отменил последний undo", "redo what the last undo took back"},
    {"BatchTool", "undo", "Caption", "отменить последнее изменение (нужен --undos ≥ 1)",
     "undo the last change (needs --undos ≥ 1)"},
};

}  // namespace

}  // namespace sq
