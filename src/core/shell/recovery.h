#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/audio_stream.h"

namespace sq {

/** A finished restoration point a manifest names: its log (whole on disk)
 *  and what the history shows of the state it leads back to. */
struct TManifestPoint {
    std::string Log;
    /** The operation's key and when it ran (seconds since 1970). */
    std::string Operation;
    uint64_t Time = 0;
    /** The stream's format when the log began (the state it leads back to). */
    uint32_t SampleRate = 0;
    uint16_t BitsPerSample = 0;
    /** The view of that state. */
    bool MarkerSet = false, SelectionSet = false;
    uint32_t SelStart = 0, SelEnd = 0, CursorPos = 0, ViewStart = 0, ViewLength = 0;
    int ChannelIndex = 0;
    bool operator==(const TManifestPoint&) const = default;
};

/**
 * What a document's manifest keeps: enough to open it again from its channel
 * files after the process that had it open is gone, with the restoration
 * points whose logs hold all they need on disk. The clipboard and the redo
 * steps are lost with the process.
 */
struct TManifest {
    std::string FileName, FileFormat, Caption;
    uint32_t SampleRate = 0;
    uint16_t BitsPerSample = 0;
    /** Absolute paths, in channel order. */
    std::vector<std::string> ChannelFiles;
    /** The block map of each relinked channel file, by channel index (a
     *  channel not named holds its bytes in file order). */
    std::map<size_t, std::vector<TFile::TExtent>> Blocks;
    bool MarkerSet = false, SelectionSet = false;
    uint32_t SelStart = 0, SelEnd = 0, CursorPos = 0;
    int ChannelIndex = 0;
    bool Modified = false;
    /** A change was under way: this log (in the session's folder) takes the
     *  channel files back to the state above. Empty when they hold it. */
    std::string PendingLog;
    /** Every folder of the process (one per temporary folder it used), each
     *  holding a copy of the manifest, so the session is deleted whole. */
    std::vector<std::string> Folders;
    /** The document's tags (SerializeTags), kept in a file of their own beside
     *  the manifest, named for their content: only a change of them writes
     *  that file again, and a manifest never names a half-written one. */
    std::vector<uint8_t> Tags;
    /** That file: its name once TSessionFolders has written it, its path in
     *  the folder once ParseManifest has read the manifest. */
    std::string TagsFile;
    /** The finished points whose logs are whole on disk, newest first, each
     *  leading back from the state before it (the first from the state
     *  above, once PendingLog is replayed). A line that does not read
     *  ends the list there. */
    std::vector<TManifestPoint> Points;
    /** How many points the history had (Points.size() when every one of
     *  them could be named). */
    size_t HistorySteps = 0;
};

/** The bytes of the tags file a parsed manifest names; false when it names
 *  none, or what stands there is no such file. */
bool ReadManifestTags(const TManifest& m, std::vector<uint8_t>& bytes);

/** The manifest as a few lines of text. A channel file inside folder is named
 *  by its file name alone (so the manifest stays true however the folder is
 *  reached), any other by its full path. */
std::string ManifestText(const TManifest& m, const std::string& folder);
/** Reads a manifest found in folder; false when the text is not a whole,
 *  sane manifest (nothing then is offered from it). */
bool ParseManifest(const std::string& text, const std::string& folder, TManifest& m);

/**
 * Runs a teardown (deleting the channel files and the session folders) to its
 * end whatever signal comes meanwhile: once armed, SIGINT, SIGTERM, SIGHUP and
 * SIGQUIT are only noted until it is destroyed. Then the old handlers come
 * back and a signal noted is raised again, so the process still ends as that
 * signal asked, only after its folders are gone. One armed inside another
 * does nothing: the outer one notes and raises.
 */
class TTeardownSignals {
public:
    explicit TTeardownSignals(bool armed = true) {
        if (armed) Arm();
    }
    ~TTeardownSignals();
    TTeardownSignals(const TTeardownSignals&) = delete;
    TTeardownSignals& operator=(const TTeardownSignals&) = delete;
    void Arm();

private:
    bool Armed = false, Outer = false;
};

/**
 * This process's own folders for channel files: "sonquill-<pid>-<random>"
 * under the temporary folder (and under each folder the setting later names),
 * made 0700, each with a lock file held (flock) while the process lives, so a
 * dead process's folder can be told from a live one's. The folders hold one
 * manifest per open document, rewritten after each change. Thread-safe.
 */
class TSessionFolders {
public:
    TSessionFolders();
    /** Removes every folder made, with whatever is still in it, to the end
     *  whatever signal comes meanwhile. */
    ~TSessionFolders();
    /** From now until the folders are removed a signal only is noted (see
     *  TTeardownSignals): the owner calls it when its own teardown starts, so
     *  the channel files deleted before this goes are covered too. */
    void BeginTeardown() { Teardown.Arm(); }
    TSessionFolders(const TSessionFolders&) = delete;
    TSessionFolders& operator=(const TSessionFolders&) = delete;

    /** This process's folder under base (base ends in '/'), made with its lock
     *  on first use, ending in '/'. The manifests already written are written
     *  there too; an earlier folder that holds no channel file any more is
     *  removed. Throws std::system_error naming base when it cannot be made. */
    std::string Use(const std::string& base);
    /** "sonquill-<pid>-<random>". */
    const std::string& Name() const { return LeafName; }
    /** Folders made so far, ending in '/'. */
    std::vector<std::string> Folders();

    /** Writes the manifest of document `key` into every folder: written beside
     *  it, synced, renamed over it. A text already written is not written
     *  again. False when a folder could not take it (the document itself is
     *  not affected). An unmodified document, which its file holds as well,
     *  has its manifest deleted instead, keeping its place in the order. */
    bool WriteManifest(const void* key, const TManifest& m);
    /** Forgets the document's manifest and deletes it from every folder. */
    void RemoveManifest(const void* key);

private:
    void RewriteAll();
    struct TFolder {
        std::string Path;
        int LockFd = -1;
    };
    bool WriteInto(const std::string& folder, uint64_t id, const TManifest& m);

    TTeardownSignals Teardown{false};
    std::mutex Lock;
    std::string LeafName;
    std::vector<TFolder> Made;
    struct TKept {
        uint64_t Id;
        TManifest Manifest;
        std::string Text;
        bool OnDisk = false;  // a manifest file stands in the folders
    };
    std::map<const void*, TKept> Kept;
    uint64_t NextId = 1;
};

/** A document found in a dead process's folder. */
struct TRecoverableDocument {
    std::string ManifestPath;
    TManifest Manifest;
};

/**
 * The folder of a process that ended without removing it, held locked by the
 * caller from the moment it was found, so no second editor takes it as well.
 */
class TDeadSession {
public:
    TDeadSession() = default;
    TDeadSession(TDeadSession&& o) noexcept;
    TDeadSession& operator=(TDeadSession&& o) noexcept;
    ~TDeadSession();

    /** Ends in '/'. */
    std::string Folder;
    /** Modified documents, in the order they were first written. */
    std::vector<TRecoverableDocument> Documents;

    /** Locks another folder of the same process (another temporary folder the
     *  process used); false when it is not one or its process still lives.
     *  A folder elsewhere counts as one only when it is a real folder of this
     *  user (not a link), of the same name, holding a free lock and a manifest
     *  that names this session's folder: a manifest's word alone never makes
     *  a folder elsewhere the editor's to empty. */
    bool LockSibling(const std::string& folder);
    /** The locked folder open (every name in it is reached from here, never
     *  through the path again); −1 when it is not locked. */
    int FolderFd(const std::string& folder) const;
    /** Lets go of every lock held. */
    void Release();
    /** "sonquill-<pid>-<random>": the same in every folder of one process. */
    std::string Name() const;
    /** A document came back: its manifest goes from every folder of the session. */
    void Forget(const TRecoverableDocument& doc);

private:
    std::vector<std::string> Locked;
    std::vector<int> LockFds, DirFds;
};

/**
 * This user's folders of dead processes under base: named as TSessionFolders
 * names them, owned by the user, their lock free. Each comes back locked. A
 * dead folder without a modified document (nothing in it can be lost) is
 * deleted on the way. Errors of reading the folder leave it out.
 */
std::vector<TDeadSession> FindDeadSessions(const std::string& base);

/** Deletes the session's folder and the other folders of the same process its
 *  manifests point into (when their process is gone as well). */
void DeleteDeadSession(TDeadSession& session);

/**
 * A stream in ctx holding a recovered document's channels: each channel file
 * is moved into ctx's folder (renamed; copied when it lies on another file
 * system), so the samples come back bit-exact. On failure the files moved so
 * far go back and the error is thrown; a channel file that is not a plain file
 * of this user inside a folder of the dead process, or that has another name
 * as well (a hard link: editing it would change that other file), is refused
 * (TOperationError naming it).
 */
std::unique_ptr<TAudioStream> RecoverStream(TContext& ctx, TDeadSession& session, const TManifest& m);

class TDocument;
/**
 * Brings back the history of a document recovered from m (its stream
 * recovered into doc by RecoverStream): the points m names, newest first, each
 * log moved into ctx's folder and rebuilt over the stream, as long as each
 * one reads whole (a point comes back only with every newer one, so undo
 * never reaches a half state). Returns how many came back of m.Points.size();
 * never throws.
 */
/** The points of doc a manifest names (see TManifest::Points): the finished
 *  ones, newest first, up to the first whose log is not whole on disk; the
 *  point whose log is pending (a change under way) is not one yet. */
std::vector<TManifestPoint> ManifestPoints(const TDocument& doc, const std::string& pending);
size_t RecoverHistory(TContext& ctx, TDeadSession& session, const TManifest& m, TDocument& doc);

/**
 * Deletes what dead processes of this user left beside target while saving
 * over it (".name.sonquill-PID.part", ".name.sonquill-PID-N.part"): plain
 * files of this user with one name, whose process is gone, untouched for ten
 * minutes. Errors are ignored.
 */
void RemoveStaleParts(const std::string& target);

}  // namespace sq
