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

TOperation::TOperation(TOperationId id, TOperationParams params)
    : Operation(id), Record(&sq::Operation(id)), CreateRestorePoint(Record->RestorePoint), Params(params) {}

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
    if (::stat(folder.c_str(), &st) != 0) return errno == ENOTDIR ? ENOTDIR : ENOENT;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno == EROFS ? EROFS : EACCES;
    return 0;
}

std::string CurrentFailureReason(TLang lang, const std::string& tempFolder) {
    try {
        throw;
    } catch (const std::system_error& e) {
        const int code = e.code().category() == std::generic_category() || e.code().category() == std::system_category()
                             ? e.code().value()
                             : 0;
        const bool fileCall = code == ENOENT || code == ENOTDIR || code == EACCES || code == EPERM || code == EROFS;
        const int problem = fileCall ? TempFolderProblem(tempFolder) : 0;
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
    bool pointMade = false;
    bool restored = false;
    // With MaxUndos 0 there is no point to go back to: a copy of the stream made
    // for this run only (measured: about as long as one pass of the cheapest
    // effect), so a failure or a cancel never leaves a half-done document.
    std::unique_ptr<TAudioStream> rollback;
    try {
        if (op.CreateRestorePoint) {
            host.SetCaption(Pick(lang, texts::CreatingRestorePoint));
            pointMade = MakeRestorePoint(doc, settings.MaxUndos);
            if (!pointMade && settings.RollbackCopy) {
                auto copy = std::make_unique<TAudioStream>(doc.Stream->Context());
                doc.Stream->CopyRange(-1, 0, doc.Stream->GetLength(), *copy);
                rollback = std::move(copy);  // only a whole copy may replace the stream
            }
            doc.Modified = true;
        }
        host.SetCaption(caption);
        TOperationContext context{doc,           clipboard,         op.Transfer,       op.Params,       op.Sources,
                                  op.Results,    doc.Channel(),     doc.RangeStart(),  doc.RangeCount(), op.Operation};
        row->Run(context);
        op.Operation = context.Operation;
        op.Succeeded = true;
        // A reader behind the operation may now take its result.
        doc.Stream->Context().Follow.Finish(true, doc.Stream.get());
        if (op.CreateRestorePoint) doc.RedoStack.clear();
    } catch (...) {
        try {
            throw;
        } catch (const TCancelled&) {
            op.Cancelled = true;
        } catch (...) {
            op.Message = FailureText(Trimmed(caption), lang, texts::OperationFailed) +
                         CurrentFailureReason(lang, doc.Stream->Context().TempDir);
        }
        // A reader behind the operation lets go of the stream before it is put back.
        doc.Stream->Context().Follow.Finish(false, doc.Stream.get());
        // Back to the stream as it was: the point or the copy just made holds
        // it; a row that makes no point leaves the stream alone.
        if (pointMade) TakeRestorePoint(doc);
        else if (rollback) doc.Stream = std::move(rollback);
        restored = true;
        doc.View = viewBefore;
        doc.Modified = modifiedBefore;
    }
    rollback.reset();
    progress.ClearCancel();

    const bool isUndo = row->Id == TOperationId::Undo || row->Id == TOperationId::Redo;
    const bool overviewBuild = op.Operation == TOperationId::BuildGraph;
    TAfterOperation after;
    if (restored) {
        after = AfterOperation(doc.View, doc.Stream->GetLength(), false, false);
    } else {
        const bool changed = op.CreateRestorePoint || isUndo;
        if (overviewBuild || changed) host.SetCaption(Pick(lang, texts::CreatingGraph));
        after = AfterOperation(doc.View, doc.Stream->GetLength(), overviewBuild, changed);
    }
    if (after.RefreshChannelBox) host.RefreshChannelBox(doc);
    if (after.BuildOverview) host.BuildOverview(doc);
    host.ShowProperties(doc);
    host.CloseProgress(&doc);
    if (!op.Succeeded && !op.Cancelled) host.ShowMessage(op.Message);
}

}  // namespace sq
