#include "shell/operation_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "devices/transport.h"
#include "formats/format_error.h"
#include "lang/texts.h"
#include "store/lazy_source.h"

namespace sq {

TOperation::TOperation(const TOperationRecord& record, TParamValues values)
    : Record(&record), CreateRestorePoint(record.RestorePoint), Values(std::move(values)) {}

TOperation::TOperation(const std::string& operationName, TParamValues values)
    : TOperation(sq::Operation(operationName), std::move(values)) {}

std::string CurrentExceptionReason(TLang lang) {
    try {
        throw;
    } catch (const TOperationError& e) {
        return Pick(lang, e.Reason) + (e.Detail.empty() ? "" : ": " + e.Detail);
    } catch (const FormatError& e) {
        return FormatErrorText(e.Key, lang, e.Reason);
    } catch (const TSourceChanged& e) {
        return FormatErrorText(e.Key, lang) + (lang == TLang::Rus ? " («" + e.Path + "»)" : " (\"" + e.Path + "\")");
    } catch (const std::system_error& e) {
        return e.code().message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

int TempFolderProblem(const std::string& folder) {
    struct stat st {};
    // ENOTDIR means a part of the path is not a folder; other stat failures count as a missing
    // folder.
    if (::stat(folder.c_str(), &st) != 0) return errno == ENOTDIR ? ENOTDIR : ENOENT;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // Creating a file in a folder takes both write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno == EROFS ? EROFS : EACCES;
    return 0;
}

std::string CurrentFailureReason(TLang lang, const std::string& tempFolder) {
    try {
        throw;
    } catch (const std::system_error& e) {
        // Numbers from other categories are not errno values, so they become 0 and skip the folder
        // check.
        const int code = e.code().category() == std::generic_category() || e.code().category() == std::system_category()
                             ? e.code().value()
                             : 0;
        const bool fileCall = code == ENOENT || code == ENOTDIR || code == EACCES || code == EPERM || code == EROFS;
        const int problem = fileCall ? TempFolderProblem(tempFolder) : 0;
        // With the folder in order the error lies elsewhere, so the ordinary reason is given.
        if (problem == 0) return CurrentExceptionReason(lang);
        const TBiText& what = problem == ENOENT    ? texts::TempFolderMissing
                              : problem == ENOTDIR ? texts::TempFolderNotFolder
                                                   : texts::TempFolderReadOnly;
        const std::string quoted = lang == TLang::Rus ? "«" + tempFolder + "»" : "\"" + tempFolder + "\"";
        return Pick(lang, texts::TempFolderHead) + quoted + Pick(lang, what) + std::system_category().message(problem);
    } catch (...) {
        return CurrentExceptionReason(lang);
    }
}

std::string FailureText(const std::string& caption, TLang lang, const TBiText& head) {
    return (lang == TLang::Rus ? "«" + caption + "»" : "\"" + caption + "\"") + Pick(lang, head);
}

namespace {

constexpr uint64_t kWholeRewriteBytes = uint64_t(4) << 20;

// Drops trailing spaces so that the closing quote sits against the caption's last word.
std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

void RunOperationBody(TDocument& doc, TOperation& op, TAudioStream& clipboard, const TRunSettings& settings,
                      IRunnerHost& host) {
    TLang lang = settings.Lang;
    const TOperationRecord* row = op.Record;
    op.Succeeded = false;
    op.Message.clear();
    const std::string caption = OperationCaption(*row, lang);

    // Stop playback and recording before the stream is touched.
    StopTransport(*doc.Stream);

    TProgress& progress = doc.Stream->Context().Progress;
    progress.ClearCancel();
    const TViewState viewBefore = doc.View;
    const bool modifiedBefore = doc.Modified;
    // The cue points an edit moves come back with the sound on a failure.
    const TChunkList markersBefore = MarkerChunks(doc.Tags);
    bool pointMade = false;
    bool restored = false;
    // With MaxUndos 0 there is no point to go back to: a log of what the run
    // changes is kept for this run only, so a failure or a cancel never
    // leaves a half-done document.
    std::unique_ptr<TRestorePoint> rollback;
    auto endLog = [&] { doc.Stream->SetUndoLog(nullptr); };
    try {
        if (op.CreateRestorePoint) {
            host.SetCaption(Pick(lang, texts::CreatingRestorePoint));
            pointMade = MakeRestorePoint(doc, settings.MaxUndos);
            if (pointMade) {
                doc.UndoStack.front()->Operation = row->Name;
            } else if (settings.RollbackCopy || (doc.Modified && doc.BeforeChange)) {
                // Also kept where the host drops failed documents when a
                // manifest names this one: a crash half way then brings it
                // back as it was before.
                rollback = std::make_unique<TRestorePoint>(*doc.Stream);
                doc.Stream->SetUndoLog(rollback->Log.get());
            }
            if (doc.BeforeChange) doc.BeforeChange(doc, doc.Stream->UndoLog());
            // A change of the whole length keeps the old channel files whole
            // rather than a copy of every page (long files only: short ones
            // copy in no time, and keep the page-by-page cost).
            TAudioStream& s = *doc.Stream;
            if (s.UndoLog() && !s.Context().RecordEffectsOnSource && s.ChannelCount > 0 && doc.RangeStart() == 0 &&
                doc.RangeCount() >= s.GetLength()) {
                uint16_t first, last;
                s.SelectedChannels(doc.Channel(), first, last);
                for (uint16_t c = first; c <= last && c < s.ChannelCount; ++c)
                    if (uint64_t(s.ChannelLength(c)) * s.BytesPerSample >= kWholeRewriteBytes) s.ServeAfresh(c);
            }
            doc.Modified = true;
        }
        host.SetCaption(caption);
        TOperationContext context{doc,        clipboard,     op.Transfer,      op.Values,       op.Sources,
                                  op.Results, doc.Channel(), doc.RangeStart(), doc.RangeCount()};
        row->Run(context);
        endLog();
        op.Succeeded = true;
        // A reader behind the operation may now take its result.
        if (settings.Follow) settings.Follow->Finish(true, doc.Stream.get());
        if (pointMade) doc.UndoStack.front()->Log->Seal();
        if (op.CreateRestorePoint) {
            // The manifest stops naming the log before any log may go.
            if (doc.AfterChange) doc.AfterChange(doc);
            doc.RedoStack.clear();
            if (pointMade) TrimHistory(doc, settings.HistoryBudget);
        }
    } catch (...) {
        endLog();
        SetMarkerChunks(doc.Tags, markersBefore);
        try {
            throw;
        } catch (const TCancelled&) {
            op.Cancelled = true;
        } catch (...) {
            op.Message = FailureText(Trimmed(caption), lang, texts::OperationFailed) +
                         CurrentFailureReason(lang, doc.Stream->Context().TempDir);
        }
        // A reader behind the operation lets go of the stream before it is put back.
        if (settings.Follow) settings.Follow->Finish(false, doc.Stream.get());
        // Back to the stream as it was: the point or the log just made holds
        // what changed; a row that makes no point leaves the stream alone.
        try {
            std::unique_ptr<TRestorePoint> point;
            if (pointMade) {
                point = std::move(doc.UndoStack.front());
                doc.UndoStack.erase(doc.UndoStack.begin());
            }
            if (point)
                point->Log->Replay(*doc.Stream);
            else if (rollback)
                rollback->Log->Replay(*doc.Stream);
            if ((point || rollback) && doc.AfterChange) {
                doc.View = viewBefore;
                doc.Modified = modifiedBefore;
                doc.AfterChange(doc);
            }
        } catch (...) {
            const std::string reason = CurrentFailureReason(lang, doc.Stream->Context().TempDir);
            if (op.Cancelled) {
                op.Cancelled = false;
                op.Message = FailureText(Trimmed(caption), lang, texts::OperationFailed) + reason;
            } else {
                op.Message += "\n" + reason;
            }
        }
        restored = true;
        doc.View = viewBefore;
        doc.Modified = modifiedBefore;
    }
    rollback.reset();
    progress.ClearCancel();

    const bool isUndo = row->StepsHistory;
    const bool overviewBuild = row->BuildsOverview;
    TAfterOperation after;
    if (restored) {
        after = AfterOperation(doc.View, doc.Stream->GetLength(), false, false);
    } else {
        const bool changed = op.CreateRestorePoint || isUndo;
        if (overviewBuild || changed) host.SetCaption(Pick(lang, texts::CreatingGraph));
        const int channel = doc.View.ChannelIndex;
        after = AfterOperation(doc.View, doc.Stream->GetLength(), overviewBuild, changed);
        // Undo and redo come back to their state's channel too, where the
        // channel box still has it: the next effect works where it did then.
        const uint16_t n = doc.Stream->ChannelCount;
        if (isUndo && channel > 0 && n > 1 && channel <= n) doc.View.ChannelIndex = channel;
    }
    if (after.RefreshChannelBox) host.RefreshChannelBox(doc);
    if (after.BuildOverview) host.BuildOverview(doc);
    host.ShowProperties(doc);
    host.CloseProgress(&doc);
    if (!op.Succeeded && !op.Cancelled) host.ShowMessage(op.Message);
}

}  // namespace sq
