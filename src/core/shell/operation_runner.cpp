#include "shell/operation_runner.h"

#include <system_error>

#include "devices/transport.h"
#include "formats/format_error.h"
#include "lang/texts.h"

namespace sq {

TOperation::TOperation(TOperationId id, TOperationParams params)
    : Operation(id), Record(&sq::Operation(id)), CreateRestorePoint(Record->RestorePoint), Params(params) {}

std::string CurrentExceptionReason(TLang lang) {
    try {
        throw;
    } catch (const TOperationError& e) {
        return Pick(lang, e.Reason) + (e.Detail.empty() ? "" : ": " + e.Detail);
    } catch (const FormatError& e) {
        return FormatErrorText(e.Key, lang);
    } catch (const std::system_error& e) {
        return e.code().message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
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

    const TViewState viewBefore = doc.View;
    const bool modifiedBefore = doc.Modified;
    bool pointMade = false;
    bool rowStarted = false;
    bool restored = false;
    try {
        if (op.CreateRestorePoint) {
            doc.Modified = true;
            host.SetCaption(Pick(lang, texts::CreatingRestorePoint));
            pointMade = MakeRestorePoint(doc, settings.MaxUndos);
        }
        host.SetCaption(caption);
        TOperationContext context{doc,           clipboard,         op.Transfer,       op.Params,       op.Sources,
                                  op.Results,    doc.Channel(),     doc.RangeStart(),  doc.RangeCount(), op.Operation};
        rowStarted = true;
        row->Run(context);
        op.Operation = context.Operation;
        op.Succeeded = true;
    } catch (...) {
        op.Message = FailureText(Trimmed(caption), lang, texts::OperationFailed) + CurrentExceptionReason(lang);
        // Back to the stream as it was: the point just made holds it; a row that
        // never started, or one that makes no point, left it alone. Only a
        // changing row run with MaxUndos 0 has nothing to go back to.
        if (pointMade) TakeRestorePoint(doc);
        restored = pointMade || !rowStarted || !op.CreateRestorePoint;
        if (restored) {
            doc.View = viewBefore;
            doc.Modified = modifiedBefore;
        }
    }

    const bool isUndo = row->Id == TOperationId::Undo;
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
    if (!op.Succeeded) host.ShowMessage(op.Message);
}

TOperationJob::TOperationJob(TDocument& doc, TOperation& op, TAudioStream& clipboard, TRunSettings settings,
                             IRunnerHost& host)
    : Worker([this, &doc, &op, &clipboard, settings, &host] {
          RunOperationBody(doc, op, clipboard, settings, host);
          Done = true;
      }) {}

TOperationJob::~TOperationJob() { Wait(); }

void TOperationJob::Wait() {
    if (Worker.joinable()) Worker.join();
}

void RunOperation(TDocument& doc, TOperation& op, TAudioStream& clipboard, const TRunSettings& settings,
                  IRunnerHost& host) {
    TOperationJob job(doc, op, clipboard, settings, host);
    job.Wait();
}

}  // namespace sq
