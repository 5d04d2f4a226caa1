#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/document.h"
#include "shell/follow.h"
#include "shell/operation_table.h"
#include "shell/settings.h"

namespace sq {

/**
 * What the runner asks of the windows. The Qt layer carries each call to the
 * UI thread and waits for it; the tests and the command-line tool act directly.
 * Every call comes from the worker thread.
 */
class IRunnerHost {
public:
    virtual ~IRunnerHost() = default;
    /** The progress window's caption. */
    virtual void SetCaption(const std::string& caption) = 0;
    /** Rebuild the channel box's items (the view already points at all channels). */
    virtual void RefreshChannelBox(TDocument& doc) = 0;
    /** Rebuild the overview over the document's graph range. */
    virtual void BuildOverview(TDocument& doc) = 0;
    /** Rewrite the properties line. */
    virtual void ShowProperties(TDocument& doc) = 0;
    /** The work is over: close the progress window and repaint the document
     *  (none when a file failed to load before its document existed). */
    virtual void CloseProgress(TDocument* doc) = 0;
    /** A failure report, in the current language, shown after the progress
     *  window has closed. */
    virtual void ShowMessage(const std::string& text) = 0;
    /** Something the user should know about a command that did succeed (a
     *  file that opened empty, clipped values); a message by default. */
    virtual void ShowWarning(const std::string& text) { ShowMessage(text); }
};

/** One operation: which, its values (taken from the dialogs before the
 *  worker starts) and, once it ran, its outcome. */
struct TOperation {
    /** What runs: the operation's record (a test may hand in a stand-in). */
    const TOperationRecord* Record;
    /** Set from the record by the constructor. */
    bool CreateRestorePoint = false;
    TParamValues Values;
    /** Join and mix lists. */
    std::vector<TDocument*> Sources;
    /** The file being inserted or the slot a selection is copied to. */
    TAudioStream* Transfer = nullptr;

    TOperationResults Results;
    bool Succeeded = false;
    /** Stopped by a cancel: the document is as it was and nothing is reported. */
    bool Cancelled = false;
    /** The failure report, empty on success and on a cancel. */
    std::string Message;

    explicit TOperation(const TOperationRecord& record, TParamValues values = {});
    /** The operation of that key ("Volume"); throws std::out_of_range. */
    explicit TOperation(const std::string& operationName, TParamValues values = {});
};

/** What the runner reads of the editor's settings when it starts. */
struct TRunSettings {
    TLang Lang = TLang::Eng;
    uint32_t MaxUndos = DefaultMaxUndos;
    /** With MaxUndos 0, whether a changing row first keeps a log of what it
     *  changes to go back to on failure. A host that drops the document after
     *  any failure (the batch tool ends its script) saves that cost, except
     *  for a modified document a manifest keeps for recovery. */
    bool RollbackCopy = true;
    /** Temporary disk space the history of one document may hold: past it the
     *  oldest points are dropped (the newest stays). */
    uint64_t HistoryBudget = DefaultHistoryBudgetMiB << 20;
    /** The save behind the operation, told when the operation ends (before a
     *  failed one's stream is put back); null when nobody follows. Set by
     *  TEditor::RunOn. */
    TFollow* Follow = nullptr;
};

/**
 * The worker's body, run on the active document: stop the transports, make a
 * restoration point when the row asks for one, run the row, take the new
 * length, reset the views and rebuild what the operation changed, show the
 * properties and close the progress window.
 *
 * A row that fails or is cancelled (TCancelled, from the context's progress)
 * leaves the document exactly as it was before: its stream, view and modified
 * flag. A changing row always has a log to go back to: the restoration point
 * just made or, with MaxUndos 0, a roll-back log made for this run alone and
 * dropped once the row has succeeded. Either way the progress window closes;
 * a failure gets one message, a cancel none. A change that succeeded drops the
 * streams kept for redo. Never throws.
 */
void RunOperationBody(TDocument& doc, TOperation& op, TAudioStream& clipboard, const TRunSettings& settings,
                      IRunnerHost& host);

/** The head of a failure report: the quoted caption (an operation or a file)
 *  and what failed; the reason follows. */
std::string FailureText(const std::string& caption, TLang lang, const TBiText& head);
/** The reason of the exception in flight, in the language where it is ours. */
std::string CurrentExceptionReason(TLang lang);
/** What keeps channel files out of a temporary folder: 0 when it is a folder
 *  this process may create files in, else ENOENT, ENOTDIR, EACCES or EROFS. */
int TempFolderProblem(const std::string& folder);
/** CurrentExceptionReason for work that makes channel files in tempFolder: a
 *  failure to find or create a file while that folder is missing or cannot be
 *  written names the folder, which is what the user has to mend (the file
 *  being opened exists). */
std::string CurrentFailureReason(TLang lang, const std::string& tempFolder);

}  // namespace sq
