/*
 * Carries out the editor's commands on the open documents and reports through the host. A command
 * checks its conditions, hands long work to the worker through RunOn or LoadFile, and turns the
 * result into an outcome. Documents owns the documents in tab order, while Order lists the same
 * ones by activation with the active one last, so the two must change together. Manifests written
 * around changes let a later start recover the audio. A save can run beside an operation:
 * SaveBehindNext requests it, Run starts it and SaveAs picks up its result.
 */
#include "shell/editor.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "dsp/spectral_frames.h"
#include "formats/ffmpeg_reader.h"
#include "formats/mp3_own.h"
#include "formats/sniff.h"
#include "formats/sound_file.h"
#include "formats/wav.h"
#include "lang/recovery_texts.h"
#include "lang/texts.h"
#include "shell/bindings.h"
#include "store/paged_file.h"

namespace sq {

namespace {

std::string FileNameOnly(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

TEditor::TEditor(IRunnerHost& host) : Clipboard(std::make_unique<TAudioStream>(Context)), Host(host) {
    UseTempFolder(DefaultTempDir());
}

// A system error from Session.Use is only noted, not passed on: the plain folder then stands in as
// TempDir, and TempFolderPending makes PrepareTempFolder try again before a command that needs the
// folder.
void TEditor::UseTempFolder(const std::string& base) {
    Settings.TempFolder = NormalTempDir(base);
    try {
        Context.TempDir = Session.Use(Settings.TempFolder);
        TempFolderPending = false;
    } catch (const std::system_error&) {
        Context.TempDir = Settings.TempFolder;
        TempFolderPending = true;
    }
}

void TEditor::PrepareTempFolder() {
    // The comparison skips the retry when TempDir no longer is the folder that failed.
    if (TempFolderPending && Context.TempDir == Settings.TempFolder) UseTempFolder(Settings.TempFolder);
}

void TEditor::BeforeChange(TDocument& d, const TUndoLog* log) {
    // An unmodified document has no manifest: its own file holds it, and a
    // crash half way through the change loses nothing.
    if (!d.Modified) return;
    // Otherwise the manifest names the state before the change together with
    // the log that takes the channel files back to it; with no log, nothing
    // could tell a half-made change from a whole one, so no state is offered.
    WriteManifest(d, false, log ? log->FileName() : std::string(), !log);
    // Tells AfterChange, or failing that the end of RunOn's body, that the manifest names a log
    // and has to be rewritten once the change is over.
    ManifestPending = true;
}

// Describes the document to the session so that it can be recovered. `recording` marks it modified
// before d.Modified says so, `pending` names the log of a change under way, and `dropped`
// overrides both flags, leaving a manifest that is not marked modified.
void TEditor::WriteManifest(TDocument& d, bool recording, const std::string& pending, bool dropped) {
    TManifest m;
    m.FileName = d.FileName;
    m.FileFormat = d.FileFormat;
    m.Caption = d.Caption;
    m.SampleRate = d.Stream->SampleRate;
    m.BitsPerSample = d.Stream->BitsPerSample;
    std::error_code ec;
    // Stored as absolute paths, since a recovering process may have another working folder; a name
    // that cannot be resolved is kept as it is.
    for (const std::string& name : d.Stream->ChannelFileNames) {
        const auto full = std::filesystem::absolute(name, ec);
        m.ChannelFiles.push_back(ec ? name : full.string());
    }
    m.MarkerSet = d.View.MarkerSet;
    m.SelectionSet = d.View.SelectionSet;
    m.SelStart = d.View.SelStart;
    m.SelEnd = d.View.SelEnd;
    m.CursorPos = d.View.CursorPos;
    m.ChannelIndex = d.View.ChannelIndex;
    m.Modified = (d.Modified || recording) && !dropped;
    m.PendingLog = pending;
    if (m.Modified) m.Tags = SerializeTags(d.Tags);
    // Without channel files there is nothing to recover, so an earlier manifest goes as well.
    if (m.ChannelFiles.empty()) {
        Session.RemoveManifest(&d);
        return;
    }
    try {
        // The manifest names the files; their bytes must be there first. A
        // document still read in place from the file it was opened from
        // copies the rest now: a recovery must not depend on that file.
        // Channels fill side by side.
        auto& files = d.Stream->ChannelFiles;
        if (m.Modified) Context.Pool->ParallelFor(files.size(), [&](size_t c) { files[c]->FillAll(); });
        for (auto& f : d.Stream->ChannelFiles) f->Flush();
        for (size_t c = 0; c < files.size(); ++c)
            if (files[c]->Relinked()) m.Blocks[c] = files[c]->Extents();
    } catch (...) {
        return;  // what the files hold now is not what the document holds: the old manifest stands
    }
    Session.WriteManifest(&d, m);
}

void TEditor::KeepForRecovery(TDocument& doc) {
    WriteManifest(doc, false);
}

void TEditor::RecordingStarts(TDocument& doc) {
    // The audio changes while d.Modified may still be false, so the manifest is marked modified
    // from the start.
    WriteManifest(doc, true);
}

void TEditor::RecordingEnded(TDocument& doc) {
    try {
        for (auto& f : doc.Stream->ChannelFiles) f->Sync();
    } catch (...) {
        // The manifest below still flushes what it can; a failing disk is
        // reported by the next operation that writes.
    }
    WriteManifest(doc, false);
}

// Gathers the dead sessions of the folder in the settings and of the default one. The constructor
// starts each editor in the default folder, before the settings can name another, so a session can
// lie in either.
std::vector<TDeadSession> TEditor::FindRecoverable() {
    std::vector<TDeadSession> all;
    std::vector<std::string> bases{Settings.TempFolder};
    if (DefaultTempDir() != Settings.TempFolder) bases.push_back(DefaultTempDir());
    for (const std::string& base : bases)
        for (TDeadSession& s : FindDeadSessions(base)) {
            // A process that used both folders left the same documents in each.
            const std::string name = s.Name();
            // The first one found is kept, so the settings' folder takes precedence over the
            // default.
            if (std::none_of(all.begin(), all.end(), [&](const TDeadSession& o) { return o.Name() == name; }))
                all.push_back(std::move(s));
        }
    return all;
}

// Brings back the documents of the given sessions one by one. A document that fails is noted and
// skipped while the others still come back; the notes are shown as one message at the end.
TCommandOutcome TEditor::Recover(std::vector<TDeadSession>& sessions) {
    PrepareTempFolder();
    std::string report;
    for (TDeadSession& session : sessions) {
        bool whole = true;
        for (const TRecoverableDocument& found : session.Documents) {
            const TManifest& m = found.Manifest;
            const std::string name = m.FileName.empty() ? m.Caption : FileNameOnly(m.FileName);
            std::unique_ptr<TAudioStream> stream;
            try {
                stream = RecoverStream(Context, session, m);
            } catch (...) {
                whole = false;
                report += (report.empty() ? "" : "\n") + FailureText(name, Lang(), recoverytexts::Failed) +
                          CurrentExceptionReason(Lang());
                continue;
            }
            TDocument& d = AddDocument(std::make_unique<TDocument>(std::move(stream)));
            d.FileName = m.FileName;
            d.FileFormat = m.FileFormat;
            // Tags that cannot be read back leave the sound to come back alone.
            if (std::vector<uint8_t> tags; ReadManifestTags(m, tags)) ParseTags(tags, d.Tags);
            d.Caption = m.Caption.empty() ? Pick(Lang(), texts::NewProject) : m.Caption;
            // Marked modified so that CloseNeedsPrompt asks before the recovered audio is closed,
            // and so that new manifests carry the mark.
            d.Modified = true;
            // The selection and cursor come back where they fit the audio as it is.
            const uint32_t n = d.View.SampleCount;
            // A stored selection that does not fit is dropped whole, not cut: with 1000 samples,
            // 900 to 1200 is ignored, while 900 to 999 is taken.
            if (m.MarkerSet && m.SelStart < n && (!m.SelectionSet || (m.SelStart <= m.SelEnd && m.SelEnd < n))) {
                d.View.MarkerSet = true;
                d.View.SelectionSet = m.SelectionSet;
                d.View.SelStart = m.SelStart;
                d.View.SelEnd = m.SelectionSet ? m.SelEnd : m.SelStart;
            }
            if (m.CursorPos < n) d.View.CursorPos = m.CursorPos;
            session.Forget(found);
            Host.ShowProperties(d);
            Host.RefreshChannelBox(d);
            // On success RunOn also writes a manifest in the present session, unless
            // KeepNextForRecovery was cleared.
            TOperation build("BuildGraph");
            RunOn(d, build);
        }
        // Deleted only when every document came back. After a failure the session is released
        // instead, as its files are all that is left of the audio that could not be read.
        if (whole)
            DeleteDeadSession(session);
        else
            session.Release();
    }
    if (!report.empty()) return Fail(report);
    return {};
}

void TEditor::DeleteRecoverable(std::vector<TDeadSession>& sessions) {
    for (TDeadSession& s : sessions) DeleteDeadSession(s);
}

std::string TEditor::RecoveryQuestion(const std::vector<TDeadSession>& sessions) const {
    std::string text = Pick(Lang(), recoverytexts::Question) + "\n";
    // A document that was never saved has no file name, so its caption stands for it.
    for (const TDeadSession& s : sessions)
        for (const TRecoverableDocument& d : s.Documents)
            text += "\n" + (d.Manifest.FileName.empty() ? d.Manifest.Caption : d.Manifest.FileName);
    return text + "\n\n" + Pick(Lang(), recoverytexts::Choices);
}

TEditor::~TEditor() {
    Session.BeginTeardown();
    // The manifests go before the channel files they name: a process killed
    // on its way out leaves no document that can no longer come back.
    for (auto& d : Documents) Session.RemoveManifest(d.get());
    // Order holds plain pointers to what Documents owns, so it is emptied first.
    Order.clear();
    Documents.clear();
}

TDocument* TEditor::Active() const {
    return Order.empty() ? nullptr : Order.back();
}

// Moves the document to the end of Order, where Active looks. The others keep their sequence, so
// closing this one returns to the one used before it: with A, B, C, activating A gives B, C, A,
// and closing A leaves C active. A pointer that is not in the list changes nothing.
void TEditor::Activate(TDocument* doc) {
    auto it = std::find(Order.begin(), Order.end(), doc);
    if (it == Order.end()) return;
    Order.erase(it);
    Order.push_back(doc);
}

void TEditor::SelectTab(int index) {
    if (index >= 0 && index < static_cast<int>(Documents.size())) Activate(Documents[index].get());
}

TRunSettings TEditor::RunSettings() const {
    // The history budget is set in MiB and passed on in bytes: 512 becomes 536870912.
    return {Lang(), Settings.MaxUndos, RollbackCopies, Settings.HistoryBudgetMiB << 20};
}

TLang TEditor::Lang() const {
    // Until a language is set, texts come in English.
    return Settings.Lang.empty() ? TLang::Eng : TLang(Settings.Lang);
}

// Turns a message into a failed outcome, after showing it and keeping it in LastFailure, which
// Combine reads. With an empty message nothing is shown and LastFailure keeps its earlier text.
TCommandOutcome TEditor::Fail(const std::string& message) {
    if (message.empty()) return {false, {}, true};  // cancelled: nothing to show
    Host.ShowMessage(message);
    LastFailure = message;
    return {false, message};
}

// Takes ownership of the document, gives it the next tab index and makes it the active one. Its
// callbacks capture this editor, so it must not outlive the editor.
TDocument& TEditor::AddDocument(std::unique_ptr<TDocument> doc) {
    doc->View.Lang = Lang();
    doc->Index = static_cast<int>(Documents.size());
    doc->BeforeChange = [this](TDocument& d, const TUndoLog* log) { BeforeChange(d, log); };
    // Rewrites the manifest while the log still exists, so that it stops naming the log in time.
    // Clearing the flag tells RunOn that this rewrite is no longer owed.
    doc->AfterChange = [this](TDocument& d) {
        if (!ManifestPending) return;
        KeepForRecovery(d);
        ManifestPending = false;
    };
    Documents.push_back(std::move(doc));
    Order.push_back(Documents.back().get());
    return *Documents.back();
}

TDocument* TEditor::NewProject(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample) {
    PrepareTempFolder();
    std::unique_ptr<TDocument> doc;
    // The document is built completely before it is added, so a channel file that cannot be
    // created leaves the tabs as they were.
    try {
        doc = std::make_unique<TDocument>(Context, channels, sampleRate, bitsPerSample);
    } catch (...) {
        Fail(FailureText(Pick(Lang(), texts::NewProject), Lang(), texts::OperationFailed) +
             CurrentFailureReason(Lang(), Context.TempDir));
        return nullptr;
    }
    TDocument& d = AddDocument(std::move(doc));
    d.Caption = Pick(Lang(), texts::NewProject);
    Host.ShowProperties(d);
    Host.RefreshChannelBox(d);
    Host.BuildOverview(d);
    KeepForRecovery(d);
    return &d;
}

// Returns the type found in the file's content, or an empty string. In that case `message` holds
// the reason, except after a cancel, when it is empty too and Fail stays silent.
std::string TEditor::DetectFileType(const std::string& path, std::string& message) const {
    message.clear();
    std::error_code ec;
    const std::string failed = FailureText(ShownName(path), Lang(), texts::OpenFailed);
    // Only a regular file is read: a folder, a pipe (which would wait for a
    // writer) or a device such as /dev/zero (which never ends) is named for
    // what it is, before anything opens it.
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    // The status follows symbolic links, so a link to a regular file passes.
    if (!std::filesystem::is_regular_file(st)) {
        using std::filesystem::file_type;
        // This text remains for a path that does not exist, and for a kind the switch does not
        // list.
        const TBiText* what = &texts::FileNotFound;
        switch (st.type()) {
            case file_type::directory:
                what = &texts::IsFolder;
                break;
            case file_type::fifo:
                what = &texts::IsPipe;
                break;
            case file_type::character:
            case file_type::block:
                what = &texts::IsDevice;
                break;
            case file_type::socket:
                what = &texts::IsSocket;
                break;
            default:
                break;
        }
        message = failed + Pick(Lang(), *what);
        return {};
    }
    // The message names the file and says what was wrong with it. The name's
    // extension plays no part: a WAV named .mp3, or a file with no extension,
    // opens as what it holds.
    const TBiText* why = &texts::NotAudioData;
    try {
        bool silentVideo = false;
        const std::string type = SniffContent(path, &silentVideo, &Context.Progress);
        if (Context.Progress.CancelRequested()) return {};  // stopped: nothing to report
        if (!type.empty()) return type;
        // These two tests only choose the reason put in brackets; a video without sound outranks
        // the other.
        if (SniffAudioType(path) == "PCM") why = &texts::NotAudioContent;
        if (silentVideo) why = &texts::NoSoundTrack;
    } catch (...) {
        message = failed + CurrentExceptionReason(Lang());
        return {};
    }
    message = failed + Pick(Lang(), texts::UnknownFormat) + " (" + Pick(Lang(), *why) + ")";
    return {};
}

// Reads a file into `stream` on the worker and returns whether that succeeded. False with an empty
// message means that the user cancelled. The optional outputs are filled after the audio has been
// read, so on failure the caller must not rely on them or on the stream's content.
bool TEditor::LoadFile(const std::string& path, const std::string& type, TAudioStream& stream, std::string& message,
                       TLoadNotes* notes, TTags* tags, std::optional<TMP3Settings>* mp3) {
    Host.SetCaption(Pick(Lang(), texts::OpeningFile));
    bool ok = false;
    Worker.Run([&] {
        try {
            TLoadNotes met;
            if (type == "PCM") {
                TPCM reader(path);
                reader.LoadInto(stream);
                met = reader.LoadNotes();
            } else if (type == "MP3") {
                met = Formats().LoadMp3(path, stream);
            } else if (IsFfmpegType(type)) {
                met = LoadFfmpeg(path, stream);
            } else {
                met = LoadSoundFile(path, stream);
            }
            if (notes) *notes = met;
            if (tags) *tags = ReadTags(path, type);
            if (mp3 && type == "MP3") {
                TMP3Settings own;
                // Handed over only when the settings could be read; otherwise the caller's value
                // stays empty and a save uses the editor's own.
                if (ReadMp3Settings(path, own)) *mp3 = own;
            }
            ok = true;
        } catch (const TCancelled&) {
            message.clear();  // the user stopped it: nothing to report
        } catch (...) {
            message =
                FailureText(ShownName(path), Lang(), texts::OpenFailed) + CurrentFailureReason(Lang(), Context.TempDir);
        }
        // Placed after the handlers, so the progress window closes after a failure or a cancel
        // too.
        Host.CloseProgress(nullptr);
    });
    // The request was meant for this read; left set, it could stop the next operation that looks
    // at it.
    Context.Progress.ClearCancel();
    return ok;
}

// Probes the file, reads it, and only then adds a document, so a failure on the way leaves the
// open documents as they were. Returns null after a failure or a cancel.
TDocument* TEditor::Open(const std::string& path) {
    // A cancel from here on (the batch tool's signal) stops the probe and the read.
    Context.Progress.ClearCancel();
    std::string message;
    const std::string type = DetectFileType(path, message);
    if (type.empty()) {
        Fail(message);
        return nullptr;
    }
    PrepareTempFolder();
    auto stream = std::make_unique<TAudioStream>(Context);
    TLoadNotes notes;
    TTags tags;
    std::optional<TMP3Settings> mp3;
    if (!LoadFile(path, type, *stream, message, &notes, &tags, &mp3)) {
        Fail(message);
        return nullptr;
    }
    TDocument& d = AddDocument(std::make_unique<TDocument>(std::move(stream)));
    d.Tags = std::move(tags);
    d.Mp3Own = mp3;
    // Made absolute so that a later Save reaches the same file even if the working folder has
    // changed.
    d.FileName = std::filesystem::absolute(path).string();
    try {
        // `type` chose the reader; the type that Save writes is asked for separately and can
        // differ from it.
        d.FileFormat = OwnFileType(path, type);
    } catch (...) {
        d.FileFormat = type;  // gone since it was read: Save writes the type it was read as
    }
    d.Caption = FileNameOnly(path);
    Host.ShowProperties(d);
    Host.RefreshChannelBox(d);
    TOperation build("BuildGraph");
    RunOn(d, build);
    Warn(path, notes);
    return &d;
}

// Gathers what was noted while loading into one warning with a line per note. Without notes
// nothing is shown.
void TEditor::Warn(const std::string& path, const TLoadNotes& notes) {
    std::string text;
    auto add = [&](const TBiText& t) { text += (text.empty() ? "" : "\n") + Pick(Lang(), t); };
    if (notes.NoAudio) add(texts::NoAudioInFile);
    if (notes.Clipped) add(texts::ClippedOnOpen);
    if (notes.FormatChanged) add(texts::FormatChangedOnOpen);
    if (notes.MoreTracks > 1)
        text += (text.empty() ? "" : "\n") + Pick(Lang(), texts::TracksOnOpen) + std::to_string(notes.MoreTracks) +
                Pick(Lang(), texts::FirstTrackOpened);
    if (notes.EndsEarly())
        text += (text.empty() ? "" : "\n") + Pick(Lang(), texts::EndsEarly) + std::to_string(notes.Present) +
                Pick(Lang(), texts::EndsEarlyOf) + std::to_string(notes.Expected) +
                Pick(Lang(), texts::EndsEarlySamples);
    if (!text.empty())
        Host.ShowWarning((Lang() == TLang::Rus ? "«" + ShownName(path) + "»: " : "\"" + ShownName(path) + "\": ") +
                         text);
}

std::string TEditor::ShownName(const std::string& path) const {
    return NamePaths ? path : FileNameOnly(path);
}

bool TEditor::CloseNeedsPrompt() const {
    const TDocument* d = Active();
    // A document without samples closes without a question, even when it is modified.
    return d && d->Modified && d->Stream->GetLength() > 0;
}

// Closes the active document without asking; the question belongs to the caller, as in Exit.
void TEditor::Close() {
    TDocument* d = Active();
    if (!d) return;
    // Copied now, because the document is gone by the time the loop below needs its index. Closing
    // tab 1 of four turns tabs 2 and 3 into 1 and 2.
    const int index = d->Index;
    Session.RemoveManifest(d);
    // The active document is the last entry of Order, so this removes exactly the pointer that the
    // erase would leave dangling.
    Order.pop_back();
    Documents.erase(Documents.begin() + index);
    for (auto& doc : Documents)
        if (doc->Index > index) --doc->Index;
}

// Only notes the request, bound to the document active now; the next Run that passes its checks
// picks it up. The extension is added here because SaveAs compares this name with one it has
// extended in the same way.
void TEditor::SaveBehindNext(const std::string& name, const std::string& type, bool dropAfter) {
    TSaveBehind b;
    b.Name = ForceExtension(name, type);
    b.Type = type;
    b.Doc = Active();
    b.DropAfter = dropAfter;
    Behind = b;
}

// Sends `body` to the worker while this thread writes the file from the stream that Follow hands
// over, so that the save runs alongside the operation. The end callback uses local variables of
// this function, which is why it must not return before `done` is set.
void TEditor::RunWithSaveBehind(const std::function<void()>& body, TSaveBehind& behind) {
    Follow.Arm(behind.DropAfter);
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    Worker.Post(body, [&](std::exception_ptr e) {
        // Ends the follow if the body left before its runner could (no-op otherwise).
        Follow.Finish(false, nullptr);
        std::lock_guard<std::mutex> g(lock);
        done = true;
        failure = e;
        // Notified with the lock still held: the waiting thread cannot return and destroy `ended`
        // while this call is still using it.
        ended.notify_all();
    });
    uint32_t length = 0;
    // Null means that there is nothing to save along with; Saved and Ran are then left alone, and
    // the file is written by the later SaveAs.
    if (TAudioStream* stream = Follow.WaitBegin(length)) {
        std::string message;
        behind.Saved = SaveAudio(*stream, behind.Name, behind.Type, Mp3, AskMp3, Lang(), message, &SoundFile,
                                 AskSoundFile, behind.Doc ? &behind.Doc->Tags : nullptr, NamePaths);
        behind.Message = message;
        // A save given up because the operation failed or took another way is
        // no outcome: the SaveAs that follows decides.
        behind.Ran = behind.Saved || !message.empty();
    }
    Follow.Leave();
    {
        std::unique_lock<std::mutex> g(lock);
        ended.wait(g, [&] { return done; });
    }
    // Read after the worker has ended, when the answer is final, and before Disarm ends the
    // follow.
    behind.Dropped = Follow.Dropped();
    Follow.Disarm();
    // An exception from the body surfaces on the calling thread, and only after Follow has been
    // disarmed for the next use.
    if (failure) std::rethrow_exception(failure);
}

// The common way to the worker for Run, Open, InsertFile, Combine, SaveSelection and Recover.
// Switches that concern a single run are set before the body and put back after it, and what the
// operation left in `op` becomes the outcome.
TCommandOutcome TEditor::RunOn(TDocument& doc, TOperation& op, TSaveBehind* behind) {
    PrepareTempFolder();
    // Cleared first, so that SaveAs cannot take the result of an earlier save for one made with
    // this operation.
    BehindResult.reset();
    TRunSettings settings = RunSettings();
    settings.Follow = &Follow;
    // Kept for recovery, the channels are filled at once after the change:
    // recording it on the opened file would only add a pass.
    Context.RecordEffectsOnSource = !KeepNextForRecovery;
    ManifestPending = false;
    auto body = [&] {
        RunOperationBody(doc, op, *Clipboard, settings, Host);
        // A manifest that named the change's log is rewritten for the state
        // the document is in now, whatever the outcome.
        if ((op.Succeeded && KeepNextForRecovery) || ManifestPending) KeepForRecovery(doc);
        ManifestPending = false;
    };
    // Saving alongside needs the type PCM, or an empty one, and the very document being changed.
    // Otherwise the request lapses, and SaveAs writes the whole file afterwards.
    if (behind && (behind->Type == "PCM" || behind->Type.empty()) && behind->Doc == &doc) {
        RunWithSaveBehind(body, *behind);
        // Kept only when it settles something for SaveAs: the save succeeded or failed with a
        // message, or the channel files were left without the samples.
        if (behind->Ran || behind->Dropped) BehindResult = *behind;
    } else {
        Worker.Run(body);
    }
    Context.RecordEffectsOnSource = false;
    // Clearing this flag holds for one run; it is set again here whatever the outcome.
    KeepNextForRecovery = true;
    // Other operations, and an analysis that failed, leave the earlier results in place.
    if (op.Succeeded && op.Record->Analysis) LastResults = op.Results;
    return {op.Succeeded, op.Message, op.Cancelled};
}

TCommandOutcome TEditor::Run(const std::string& operationName, const TParamValues& values) {
    return Run(Operation(operationName), values);
}

// Tests the needs of the operation's record against the active document and the clipboard before
// running it. A need that is not met gives the default outcome without a message, the same one
// Save returns on success, so it must not be read as proof that the operation ran.
TCommandOutcome TEditor::Run(const TOperationRecord& row, const TParamValues& values) {
    TDocument* d = Active();
    if (!d || d->Stream->RecordState.load() != TransportState::Stopped) return {};
    if ((row.Needs & NeedsAudio) && d->Stream->GetLength() == 0) return {};
    if ((row.Needs & NeedsUndoPoint) && d->UndoCount() == 0) return {};
    if ((row.Needs & NeedsRedoPoint) && d->RedoCount() == 0) return {};
    // A clipboard of a single sample does not count as filled.
    if ((row.Needs & NeedsClipboard) && Clipboard->GetLength() < 2) return {};
    // Refused where no channel would be left: on a stream with one channel, or when no single
    // channel is chosen (an index of 0 or less).
    if (std::string(row.Name) == "DeleteChannel" && (d->Stream->ChannelCount <= 1 || d->View.ChannelIndex <= 0))
        return Fail(Pick(Lang(), texts::CannotDeleteAllChannels));
    TOperation op(row, values);
    std::optional<TSaveBehind> behind;
    // Taken out of Behind, so the request serves this operation alone. A command turned away by
    // the checks above leaves it waiting.
    behind.swap(Behind);
    return RunOn(*d, op, behind ? &*behind : nullptr);
}

// Loads the file into a stream of its own first, so a file that cannot be read leaves the document
// untouched. The operation holds only a pointer to `transfer`, which therefore has to live until
// RunOn returns.
TCommandOutcome TEditor::InsertFile(const std::string& path) {
    TDocument* d = Active();
    if (!d) return {};
    Context.Progress.ClearCancel();
    std::string message;
    const std::string type = DetectFileType(path, message);
    if (type.empty()) return Fail(message);
    PrepareTempFolder();
    TAudioStream transfer(Context);
    TLoadNotes notes;
    if (!LoadFile(path, type, transfer, message, &notes)) return Fail(message);
    TOperation op("InsertFile");
    op.Transfer = &transfer;
    TCommandOutcome outcome = RunOn(*d, op);
    if (outcome.Ok) Warn(path, notes);
    return outcome;
}

// Replaces the cover picture in the active document's tags. The file is read and recognised before
// the picture list is touched, so a failure leaves the old cover in place.
TCommandOutcome TEditor::SetCover(const std::string& path) {
    TDocument* d = Active();
    if (!d) return {};
    const std::string failed =
        (Lang() == TLang::Rus ? "«" + FileNameOnly(path) + "»" : "\"" + FileNameOnly(path) + "\"") +
        Pick(Lang(), mainformtexts::CoverFailed);
    TTagPicture cover;
    try {
        std::error_code ec;
        // Anything but a regular file, a folder included, is reported like a missing one.
        if (!std::filesystem::is_regular_file(path, ec)) throw std::system_error(ENOENT, std::generic_category(), path);
        auto f = TFile::OpenExisting(path, TFile::Mode::ReadOnly);
        const uint64_t size = f->GetSize();
        // The limit is 16777216 bytes, and a file of exactly that size still passes. It is tested
        // before the buffer is sized, so a huge file costs no memory.
        if (size > (16u << 20)) throw std::system_error(EFBIG, std::generic_category(), path);
        cover.Data.resize(size);
        f->ReadBytes(cover.Data.data(), 0, size);
    } catch (...) {
        return Fail(failed + CurrentExceptionReason(Lang()));
    }
    // Judged from the bytes and not from the file's extension; an empty result means that they
    // were not recognised as a picture.
    cover.Mime = PictureMime(cover.Data);
    if (cover.Mime.empty()) return Fail(failed + Pick(Lang(), mainformtexts::NotAPicture));
    auto& list = d->Tags.Pictures;
    // Only pictures of type 3 give way; the others stay, behind the new one.
    list.erase(std::remove_if(list.begin(), list.end(), [](const TTagPicture& p) { return p.Type == 3; }), list.end());
    list.insert(list.begin(), std::move(cover));
    d->Modified = true;
    // No operation runs here, so the manifest that RunOn would write has to be written directly.
    KeepForRecovery(*d);
    return {};
}

// Creates a target document and fills it with an operation that reads the listed ones. NewProject
// makes the target active, and Close acts on the active document, so after a failure the
// comparison makes sure that it is the unfilled target that goes.
TCommandOutcome TEditor::Combine(const char* operation, const std::vector<TDocument*>& list, uint16_t channels,
                                 uint32_t rate, uint16_t bits) {
    const std::vector<TDocument*> sources = list;
    TDocument* target = NewProject(channels, rate, bits);
    if (!target) return {false, LastFailure};  // already shown by NewProject
    TOperation op(operation);
    op.Sources = sources;
    TCommandOutcome outcome = RunOn(*target, op);
    if (!outcome.Ok && Active() == target) Close();
    return outcome;
}

TCommandOutcome TEditor::Join(const std::vector<TDocument*>& list, uint16_t channels, uint32_t rate, uint16_t bits) {
    return Combine("Join", list, channels, rate, bits);
}

TCommandOutcome TEditor::Mix(const std::vector<TDocument*>& list, uint16_t channels, uint32_t rate, uint16_t bits) {
    return Combine("Mix", list, channels, rate, bits);
}

// Writes the document to its own file, or asks for a name and continues in SaveAs when it has none
// or its type cannot be written. Giving up yields the same default outcome as success; the
// difference is that Modified is cleared only after the file was written.
TCommandOutcome TEditor::Save(const std::function<bool(std::string& name, std::string& type)>& askName) {
    TDocument* d = Active();
    if (!d) return {};
    if (d->FileName.empty() || !IsWritableType(d->FileFormat)) {
        // A new project, or a file of a type there is no writer for: the
        // document's own name under a type that can be written is offered.
        std::string name = d->FileName, type = d->FileFormat == "MP2" ? "MP3" : "PCM";
        if (!askName || !askName(name, type)) return {};
        return SaveAs(name, type);
    }
    std::string message;
    // Reset first, as the mark may remain from an earlier save. The file's own settings then apply
    // unless Mp3Chosen is set.
    Mp3.FromFile = false;
    if (d->FileFormat == "MP3" && d->Mp3Own && !Mp3Chosen) KeepMp3Settings(*d->Mp3Own);
    if (!SaveAudio(*d->Stream, d->FileName, d->FileFormat, Mp3, AskMp3, Lang(), message, &SoundFile, AskSoundFile,
                   &d->Tags, NamePaths))
        return message.empty() ? TCommandOutcome{} : Fail(message);
    d->Modified = false;
    KeepForRecovery(*d);
    return {};
}

// Copies the stereo mode and bitrate of the opened file into the editor's shared Mp3 settings,
// which stay changed after the save. Needs an active document, whose sample rate it reads.
void TEditor::KeepMp3Settings(const TMP3Settings& own) {
    Mp3.FromFile = true;
    Mp3.StereoMode = own.StereoMode;
    if (own.BitrateType == 0) {
        // The list belongs to the stream's present sample rate, which an edit may have changed
        // since opening. The index is a position in it: a bitrate found third gives 2.
        const std::vector<int> rates = ConstantBitrates(Mp3.SampleRate = Active()->Stream->SampleRate);
        const auto it = std::find(rates.begin(), rates.end(), own.Bitrate);
        // A bitrate that this sample rate does not offer leaves the bitrate type and index as they
        // were; the stereo mode is still taken over.
        if (it == rates.end()) return;
        Mp3.BitrateType = 0;
        Mp3.BitrateIndex = static_cast<int>(it - rates.begin());
    } else if (Mp3.BitrateType != 1) {
        Mp3.ChangeBitrateType(1);
    }
}

// Saves the active document under a new name, or accepts the file already written beside the last
// operation when document, name and type agree. On success the document takes over the name, type
// and caption, so the next Save goes to the same file.
TCommandOutcome TEditor::SaveAs(const std::string& chosen, const std::string& type) {
    TDocument* d = Active();
    if (!d) return {};
    const std::string name = ForceExtension(chosen, type);
    std::optional<TSaveBehind> behind;
    // Both the result and a request not yet used are taken away here, so neither can affect a
    // later save, whichever way this call ends.
    behind.swap(BehindResult);
    Behind.reset();
    std::string message;
    if (behind && behind->Dropped) {
        // The document's channel files lack what went to that save alone:
        // it is closed whatever became of the save, and never saved again.
        const bool same = behind->Doc == d && behind->Name == name && behind->Type == type;
        const bool saved = same && behind->Saved;
        std::string failure = behind->Message;
        // Covers a save that ended without a message, and one that succeeded under another name or
        // type than is asked for now.
        if (!saved && failure.empty())
            failure = FailureText(ShownName(name), Lang(), texts::SaveFailed) + Pick(Lang(), texts::SaveBehindLost);
        Close();
        return saved ? TCommandOutcome{} : Fail(failure);
    }
    Mp3.FromFile = false;
    if (type == "MP3" && d->Mp3Own && !Mp3Chosen) KeepMp3Settings(*d->Mp3Own);
    if (behind && behind->Doc == d && behind->Name == name && behind->Type == type) {
        // Saved already, behind the operation before.
        if (!behind->Saved) return Fail(behind->Message);
    } else if (!SaveAudio(*d->Stream, name, type, Mp3, AskMp3, Lang(), message, &SoundFile, AskSoundFile, &d->Tags,
                          NamePaths)) {
        // An empty message means that the save was given up without an error; the name, the type
        // and Modified stay as they were.
        return message.empty() ? TCommandOutcome{} : Fail(message);
    }
    d->FileName = name;
    d->FileFormat = type;
    d->Modified = false;
    d->Caption = FileNameOnly(name);
    KeepForRecovery(*d);
    return {};
}

// Copies the selection into a stream of its own and writes that to the file. The document keeps
// its name, type and Modified flag, and its tags go into the new file.
TCommandOutcome TEditor::SaveSelection(const std::string& chosen, const std::string& type) {
    TDocument* d = Active();
    if (!d) return {};
    PrepareTempFolder();
    TAudioStream transfer(Context);
    TOperation copy("CopySelection");
    copy.Transfer = &transfer;
    TCommandOutcome outcome = RunOn(*d, copy);
    if (!outcome.Ok) return outcome;
    const std::string name = ForceExtension(chosen, type);
    std::string message;
    if (!SaveAudio(transfer, name, type, Mp3, AskMp3, Lang(), message, &SoundFile, AskSoundFile, &d->Tags, NamePaths))
        return message.empty() ? TCommandOutcome{} : Fail(message);
    return {};
}

// Cuts the code to three characters and gives it to the settings and to each open document. An
// unknown code is applied as well; the return value only reports whether it is known.
bool TEditor::ApplyLanguage(const std::string& code) {
    Settings.Lang = code.substr(0, 3);
    for (auto& d : Documents) d->View.Lang = Settings.Lang;
    return IsKnownLanguage(Settings.Lang);
}

void TEditor::MainWindowActivated(const ISettingsStore& store, const std::function<std::string()>& chooseLanguage) {
    // The store is asked first and the chooser second, and both only while no language is set, so
    // further activations of the window do not ask again. Without a chooser it is English.
    if (Settings.Lang.empty() && !Settings.LoadLang(store)) Settings.Lang = chooseLanguage ? chooseLanguage() : "ENG";
    ApplyLanguage(Settings.Lang);
}

// Takes over the dialog's values: they go into Settings, which Exit saves, and the processing
// options also into Context, so that they apply at once. An index outside its list, such as -1,
// leaves that setting alone.
void TEditor::SettingsDialogClosed(bool ok, const std::string& folder, uint32_t maxUndos, int languageIndex,
                                   int framesIndex, int algorithmsIndex, int ditherIndex) {
    if (ok) {
        UseTempFolder(folder);
        Settings.MaxUndos = maxUndos;
        if (framesIndex == 0 || framesIndex == 1) {
            Settings.SmoothFrames = framesIndex == 1;
            Context.SmoothSpectralFrames = Settings.SmoothFrames;
        }
        if (algorithmsIndex == 0 || algorithmsIndex == 1) {
            Settings.ExactAlgorithms = algorithmsIndex == 1;
            Context.ExactAlgorithms = Settings.ExactAlgorithms;
        }
        if (ditherIndex >= 0 && ditherIndex <= 2) {
            Settings.Dither = static_cast<uint8_t>(ditherIndex);
            Context.Dither = Settings.Dither;
        }
    }
    // Outside the test of `ok`, so the language changes even when the dialog was cancelled.
    if (languageIndex == 0) ApplyLanguage("RUS");
    if (languageIndex == 1) ApplyLanguage("ENG");
}

// Closes the documents one at a time, starting with the active one. A recording or a cancelled
// question stops the exit at that point: documents already closed stay closed, and the settings
// are not saved.
bool TEditor::Exit(const std::function<TPromptAnswer(TDocument&)>& ask, const std::function<void()>& saveDocument,
                   ISettingsStore& store) {
    while (TDocument* d = Active()) {
        if (d->Stream->RecordState.load() != TransportState::Stopped) {
            Host.ShowMessage(Pick(Lang(), texts::StopRecordFirst));
            return false;
        }
        if (CloseNeedsPrompt()) {
            const TPromptAnswer answer = ask(*d);
            if (answer == TPromptAnswer::Cancel) return false;
            if (answer == TPromptAnswer::Yes && saveDocument) saveDocument();
        }
        Close();
    }
    // Swapping in an empty stream destroys the old clipboard and what it held.
    Clipboard = std::make_unique<TAudioStream>(Context);
    Settings.Save(store);
    return true;
}

// Returns the entry's new position, so that the selection can follow it: with A, B, C and 2
// selected, the list becomes A, C, B and the result is 1. The first entry or an invalid index
// changes nothing.
int MoveEntryUp(std::vector<TDocument*>& list, int selected) {
    if (selected <= 0 || selected >= static_cast<int>(list.size())) return selected;
    std::swap(list[selected], list[selected - 1]);
    return selected - 1;
}

// The counterpart of MoveEntryUp; the last entry stays where it is, and its index comes back
// unchanged.
int MoveEntryDown(std::vector<TDocument*>& list, int selected) {
    if (selected < 0 || selected + 1 >= static_cast<int>(list.size())) return selected;
    std::swap(list[selected], list[selected + 1]);
    return selected + 1;
}

// A list of two is not shortened. The selection keeps its position, now held by the entry that
// moved up, or steps back when the last one went: deleting entry 2 of three returns 1.
int DeleteEntry(std::vector<TDocument*>& list, int selected) {
    if (list.size() < 3 || selected < 0 || selected >= static_cast<int>(list.size())) return selected;
    list.erase(list.begin() + selected);
    return std::min(selected, static_cast<int>(list.size()) - 1);
}

}  // namespace sq
