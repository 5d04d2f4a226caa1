#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/commands.h"
#include "shell/document.h"
#include "shell/operation_runner.h"
#include "shell/recovery.h"
#include "shell/saving.h"
#include "shell/settings.h"
#include "shell/worker.h"

namespace sq {

/** How a command ended. A command that does not apply (undo without a point,
 *  paste of fewer than 2 samples) ends Ok having done nothing. */
struct TCommandOutcome {
    bool Ok = true;
    /** What the user was shown, empty when nothing. */
    std::string Message;
    /** Stopped by a cancel; nothing was changed or shown. */
    bool Cancelled = false;
};

/**
 * The main window's model: the settings, the audio clipboard, the open
 * documents with their tab indices and window order, and every command that
 * acts on the active document. The windows call it on the UI thread; its
 * operations run on a worker through the runner and reach the windows through
 * the host.
 */
class TEditor {
public:
    explicit TEditor(IRunnerHost& host);
    ~TEditor();

    /** This process's folders for channel files and manifests: declared
     *  first, so they are removed last, once every channel file is gone. */
    TSessionFolders Session;
    /** The context of every operation and stream of this editor: declared
     *  before them, so it outlives them. */
    TContext Context;
    /** The save behind an operation (SaveBehindNext): the pass sink installed
     *  in Context, for as long as the editor lives (after Context, before
     *  Worker, so it outlives every job and goes before the context). */
    TFollow Follow{Context};
    /** The one thread every long job of this editor runs on (after Context,
     *  so it ends before the context goes). */
    TWorker Worker;
    TSettings Settings;
    TMp3Dialog Mp3;
    /** The MP3 settings dialog; unset, the kept settings are used as they are. */
    std::function<bool(TMp3Dialog&)> AskMp3;
    /** The FLAC, Ogg Vorbis and Opus writers' settings, kept between saves. */
    TSoundFileSettings SoundFile;
    /** The MP3 settings were chosen for this run (the batch tool's mp3): a
     *  save of an opened MP3 then no longer takes the file's own. */
    bool Mp3Chosen = false;
    /** Their settings dialog, asked with the type being saved; unset, the kept
     *  settings are used as they are. */
    std::function<bool(TSoundFileSettings&, const std::string& type)> AskSoundFile;
    /** See TRunSettings::RollbackCopy; the batch tool turns it off. */
    bool RollbackCopies = true;
    /** Messages name a file by the path as given (the batch tool, whose user
     *  typed it) rather than by its name alone (the windows). */
    bool NamePaths = false;
    /** Whether the next operation's result is kept for recovery (its document's
     *  manifest written, its channel files filled). The batch tool turns it
     *  off for an operation followed at once by a save of its document: that
     *  save ends the need, and a run killed on the way leaves the files it
     *  read unchanged to run it again. Back on after each operation. */
    bool KeepNextForRecovery = true;
    /** The batch tool's save behind an operation: the next Run saves the
     *  active document as name (a WAV type) while its operation still runs,
     *  reading each stretch of the result as soon as the operation's last
     *  pass has finished it (Follow), so the file is written and
     *  reaches the disk alongside the computation. The SaveAs of the same
     *  name that follows takes that save's outcome; an operation that does
     *  not take part leaves that SaveAs to save as usual. With dropAfter (the
     *  save is the script's last step) the operation's last pass hands its
     *  output to the save without writing it to the channel files, and the
     *  document is closed once saved: it no longer holds that output. */
    void SaveBehindNext(const std::string& name, const std::string& type, bool dropAfter = false);
    /** The program's own audio clipboard. */
    std::unique_ptr<TAudioStream> Clipboard;
    /** Open documents by tab index. */
    std::vector<std::unique_ptr<TDocument>> Documents;
    /** Results of the last analysis. */
    TOperationResults LastResults;

    /** The active document, or null. */
    TDocument* Active() const;
    /** Open documents from the one furthest back to the active one. */
    const std::vector<TDocument*>& WindowOrder() const { return Order; }
    /** Brings a document forward (tab selection). */
    void Activate(TDocument* doc);
    void SelectTab(int index);
    TCommandStates Commands() { return UpdateCommands(Active(), *Clipboard); }
    TRunSettings RunSettings() const;
    /** Language for run-time texts: the settings' code, English before it is set. */
    TLang Lang() const;

    /** An empty project; null (with a message) when its channel files cannot be made. */
    TDocument* NewProject(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);
    /** Opens a WAV or MP3 file as a new document; null, with a message and no
     *  document, when the file is missing, unrecognised or unreadable. */
    TDocument* Open(const std::string& path);
    /** Whether closing the active document asks to save it first. */
    bool CloseNeedsPrompt() const;
    /** Closes the active document; the tab indices above it move down. */
    void Close();

    /** Runs an operation row on the active document with the command's own
     *  checks: undo needs a point, the pastes 2 clipboard samples, deleting a
     *  channel a single chosen channel of several. values are by parameter
     *  line (a line without one keeps its default); a value its line does not
     *  allow for the document's rate fails the run with a message. */
    TCommandOutcome Run(const TOperationRecord& operation, const TParamValues& values = {});
    /** The same by the operation's key ("Volume"); throws std::out_of_range
     *  for a key no operation has. */
    TCommandOutcome Run(const std::string& operationName, const TParamValues& values = {});
    /** Inserts a WAV or MP3 file at the cursor and selects what was written. */
    TCommandOutcome InsertFile(const std::string& path);
    /** Makes the picture file at path the active document's front cover (in
     *  place of any front cover it had); a file that is not a picture is
     *  refused with a message naming it. */
    TCommandOutcome SetCover(const std::string& path);
    /** Joins or mixes the listed documents into a new project, which becomes
     *  active; a failed operation closes the new project again. */
    TCommandOutcome Join(const std::vector<TDocument*>& list, uint16_t channels, uint32_t rate, uint16_t bits);
    TCommandOutcome Mix(const std::vector<TDocument*>& list, uint16_t channels, uint32_t rate, uint16_t bits);

    /** Save: to the document's own file in its own type (an RF64, Wave64 or
     *  AIFF file stays one), else as askName chooses (name and type, given the
     *  document's name and a type that can be written; false cancels): a new
     *  project, or a file of a type there is no writer for (MPEG Layer I/II). */
    TCommandOutcome Save(const std::function<bool(std::string& name, std::string& type)>& askName);
    /** Save as name (the type's extension forced on it); on success the
     *  document takes the name, type and caption and is no longer modified. */
    TCommandOutcome SaveAs(const std::string& name, const std::string& type);
    /** Saves the selection (or the whole document) of the chosen channels;
     *  the document itself is not touched. */
    TCommandOutcome SaveSelection(const std::string& name, const std::string& type);

    /** Stores the first three characters of code as the language and gives it
     *  to every open document (their run-time texts follow at the next
     *  refresh). Returns whether the catalogue's texts are to be applied: only
     *  "RUS" and "ENG" have texts. */
    bool ApplyLanguage(const std::string& code);
    /** Activation of the main window: on the first one the stored language,
     *  else the chooser's answer ("RUS" or "ENG"); every time the language is
     *  applied again. */
    void MainWindowActivated(const ISettingsStore& store, const std::function<std::string()>& chooseLanguage);
    /** The settings dialog closed: with OK the folder and undo count are taken;
     *  by either button the language box (0 Russian, 1 English) is applied. */
    /** framesIndex: 0 exact, 1 smooth spectral frames; algorithmsIndex: 0
     *  best quality, 1 exactly as designed; ditherIndex: 0 none, 1 TPDF, 2
     *  shaped; −1 leaves each unchanged. */
    void SettingsDialogClosed(bool ok, const std::string& folder, uint32_t maxUndos, int languageIndex,
                              int framesIndex = -1, int algorithmsIndex = -1, int ditherIndex = -1);

    /** Answers to the save prompt. */
    enum class TPromptAnswer { Yes, No, Cancel };
    /**
     * The exit: closes the active document in turn, asking to save a modified
     * one that holds audio (Yes saves through saveDocument, Cancel stops); a
     * recording document stops the exit with a message. When every document is
     * closed the clipboard is emptied and the settings written. Returns whether
     * the main window may close; documents closed on the way stay closed.
     */
    bool Exit(const std::function<TPromptAnswer(TDocument&)>& ask, const std::function<void()>& saveDocument,
              ISettingsStore& store);

    /** The user's temporary folder: this editor's own folder is made (or
     *  taken again) under it and new channel files go there; channel files
     *  already made stay where they are. The setting keeps base. When the
     *  folder cannot be made, channel files are tried in base itself (so a
     *  failure names it) and the folder is tried again before the next
     *  operation. */
    void UseTempFolder(const std::string& base);
    /** Rewrites the document's manifest once its channel files have reached
     *  the file system, so a crash from now on loses nothing of it. Called
     *  after every change; cheap when nothing changed. */
    void KeepForRecovery(TDocument& doc);
    /** Before a recording: the document counts as modified in its manifest
     *  from now on, so a crash during the recording keeps what was taken. */
    void RecordingStarts(TDocument& doc);
    /** After a recording: its samples are synced to the disk (a power loss
     *  does not take them) and the manifest rewritten. */
    void RecordingEnded(TDocument& doc);
    /** Documents of ended processes under the temporary folders (the
     *  setting's and the environment's), each session locked by this editor
     *  until it is recovered, deleted or dropped. */
    std::vector<TDeadSession> FindRecoverable();
    /** Opens the sessions' documents again as modified documents (the last
     *  becomes active) and deletes what is left of each session that came back
     *  whole; a document that cannot come back is reported and stays offered. */
    TCommandOutcome Recover(std::vector<TDeadSession>& sessions);
    /** Deletes the sessions' folders and their documents. */
    void DeleteRecoverable(std::vector<TDeadSession>& sessions);
    /** The question about them, in the interface language. */
    std::string RecoveryQuestion(const std::vector<TDeadSession>& sessions) const;

    /** The type of a file for opening or inserting (see SniffContent: by what
     *  the file holds, whatever its name), or empty with message set to the
     *  report. */
    std::string DetectFileType(const std::string& path, std::string& message) const;

    /** A file as messages name it (see NamePaths). */
    std::string ShownName(const std::string& path) const;

private:
    TCommandOutcome Combine(const char* operation, const std::vector<TDocument*>& list, uint16_t channels,
                            uint32_t rate, uint16_t bits);
    /** Reads a file into stream on the loading worker; false with message on failure. */
    bool LoadFile(const std::string& path, const std::string& type, TAudioStream& stream, std::string& message,
                  TLoadNotes* notes, TTags* tags = nullptr, std::optional<TMP3Settings>* mp3 = nullptr);
    /** Sets the MP3 dialog's state to an opened MP3's own mode and bitrate. */
    void KeepMp3Settings(const TMP3Settings& own);
    /** Tells the user what an opened file's reader met (no audio, clipping …). */
    void Warn(const std::string& path, const TLoadNotes& notes);
    TDocument& AddDocument(std::unique_ptr<TDocument> doc);
    TCommandOutcome Fail(const std::string& message);
    struct TSaveBehind {
        std::string Name, Type;
        TDocument* Doc = nullptr;
        bool Ran = false;  // the save ended with an outcome: Saved, or failed with Message
        bool Saved = false;
        bool DropAfter = false;  // asked: the document is dropped once saved
        bool Dropped = false;    // output went to the save alone (TFollow::Dropped)
        std::string Message;
    };
    TCommandOutcome RunOn(TDocument& doc, TOperation& op, TSaveBehind* behind = nullptr);
    /** Runs body on the worker while this thread saves behind it. */
    void RunWithSaveBehind(const std::function<void()>& body, TSaveBehind& behind);
    /** Makes the folder UseTempFolder could not make, if it can now. */
    void PrepareTempFolder();
    /** With pending (a log's path), the manifest says the log takes the
     *  channel files back to the state it describes; with dropped, the
     *  document is kept for no recovery until its next manifest. */
    void WriteManifest(TDocument& doc, bool recording, const std::string& pending = {}, bool dropped = false);
    void BeforeChange(TDocument& doc, const TUndoLog* log);
    /** The running operation's change began with its manifest rewritten. */
    bool ManifestPending = false;

    IRunnerHost& Host;
    std::vector<TDocument*> Order;
    /** The last failure shown, for a command that fails through another. */
    std::string LastFailure;
    bool TempFolderPending = false;
    std::optional<TSaveBehind> Behind;        // asked for the next Run
    std::optional<TSaveBehind> BehindResult;  // done, for the SaveAs that follows
};

/** The join and mix dialogs' list: moving the selected entry up or down (the
 *  first up and the last down change nothing) and deleting it (only while at
 *  least three entries remain, so two always stay). Each returns the entry to
 *  select afterwards. */
int MoveEntryUp(std::vector<TDocument*>& list, int selected);
int MoveEntryDown(std::vector<TDocument*>& list, int selected);
int DeleteEntry(std::vector<TDocument*>& list, int selected);

}  // namespace sq
