// What restoration points cost on a long file, measured side by side in one
// run at the level of the core (no windows, no overview):
//   short: a 10-second volume change with its point (MaxUndos 100), against
//          the same change with MaxUndos 0 (the roll-back log alone) and with
//          no log at all; goal: with its point ≤ without + 30 ms;
//   whole: a volume change of the whole file with its point, against it with
//          no log at all; goal ≤ 1.1;
//   first undo: the undo of a 10-second change made right after opening;
//          goal ≤ 50 ms;
//   hundred: 100 such edits at MaxUndos 100; the temporary folder (blocks on
//          disk) against the document plus 1.2 × the pages they edited.
// Median of the rounds (the sides of a pair take turns at going first); the disk is synced before each timed step, so
// the write-back of an earlier step lands in no measurement.
//   undo_bench FILE.wav [ROUNDS]   (channel files go to $TEMP or /var/tmp)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/editor.h"
#include "shell/operation_table.h"

namespace {

class THost : public sq::IRunnerHost {
public:
    void SetCaption(const std::string&) override {}
    void RefreshChannelBox(sq::TDocument&) override {}
    void BuildOverview(sq::TDocument&) override {}
    void ShowProperties(sq::TDocument&) override {}
    void CloseProgress(sq::TDocument*) override {}
    void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

template <typename Fn>
double Seconds(Fn fn) {
    ::sync();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

/** Bytes the folder's files take on disk (holes of sparse files take none). */
uint64_t DiskUse(const std::string& folder) {
    uint64_t n = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            struct stat st {};
            if (::stat((folder + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                n += uint64_t(st.st_blocks) * 512;
        }
        ::closedir(d);
    }
    return n;
}

void Select(sq::TDocument& d, uint32_t start, uint32_t count) {
    d.View.MarkerSet = d.View.SelectionSet = count > 0;
    d.View.SelStart = start;
    d.View.SelEnd = start + count - 1;
}

bool Volume(sq::TEditor& e, uint32_t percent) {
    sq::TParamValues p;
    p["VolumeEdit"] = percent;
    return e.Run("Volume", p).Ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: undo_bench FILE.wav [ROUNDS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    THost host;
    sq::TEditor editor(host);
    editor.Settings.Lang = "ENG";
    sq::TDocument* d = editor.Open(path);
    if (!d) return 1;
    const uint32_t rate = d->Stream->SampleRate, length = d->Stream->GetLength();
    const uint32_t ten = 10 * rate;

    // First undo after opening: the document is still read from the file.
    editor.Settings.MaxUndos = 100;
    Select(*d, length / 3, ten);
    if (!Volume(editor, 150)) return 1;
    const double firstUndo = Seconds([&] { editor.Run("Undo"); });
    editor.Run("Redo");

    // Short and whole changes, the three ways side by side in each round. Each
    // starts with no history, so no side pays for deleting the points of
    // the one before (a kept hour of audio takes a while to delete).
    auto fresh = [&] {
        d->UndoStack.clear();
        d->RedoStack.clear();
    };
    std::vector<double> shortPoint, shortRollback, shortNone, wholePoint, wholeNone;
    for (int r = 0; r < rounds; ++r) {
        const uint32_t at = (length / (rounds + 2)) * (r + 1);
        auto shortOne = [&](uint32_t undos, bool rollback, std::vector<double>& into) {
            editor.Settings.MaxUndos = undos;
            editor.RollbackCopies = rollback;
            Select(*d, at, ten);
            fresh();
            into.push_back(Seconds([&] { Volume(editor, 90); }));
        };
        shortOne(100, true, shortPoint);
        shortOne(0, true, shortRollback);
        shortOne(0, false, shortNone);
        // The two whole-file sides take turns at going first.
        auto wholeOne = [&](bool point) {
            Select(*d, 0, 0);
            editor.Settings.MaxUndos = point ? 100 : 0;
            editor.RollbackCopies = point;
            fresh();
            (point ? wholePoint : wholeNone).push_back(Seconds([&] { Volume(editor, point ? 95 : 105); }));
        };
        wholeOne(r % 2 == 0);
        wholeOne(r % 2 != 0);
    }
    editor.RollbackCopies = true;

    // A hundred short edits at MaxUndos 100 on a document with no history.
    editor.Settings.MaxUndos = 0;
    Select(*d, 0, ten);
    Volume(editor, 100);  // drops every point
    editor.Settings.MaxUndos = 100;
    const uint64_t before = DiskUse(editor.Context.TempDir);
    uint64_t edited = 0;
    const uint64_t page = sq::TFile::PageSize, bps = d->Stream->BytesPerSample;
    for (int k = 0; k < 100; ++k) {
        const uint32_t at = uint32_t(uint64_t(length - ten) * k / 100);
        Select(*d, at, ten);
        Volume(editor, 80 + k % 40);
        const uint64_t a = uint64_t(at) * bps / page, b = (uint64_t(at + ten) * bps + page - 1) / page;
        edited += (b - a) * page * d->Stream->ChannelCount;
    }
    const uint64_t after = DiskUse(editor.Context.TempDir);
    const uint64_t docBytes = uint64_t(length) * bps * d->Stream->ChannelCount;

    const double sp = Median(shortPoint), sr = Median(shortRollback), sn = Median(shortNone);
    const double wp = Median(wholePoint), wn = Median(wholeNone);
    std::printf("%-44s %9.1f ms\n", "10 s volume, with its point (MaxUndos 100)", sp * 1e3);
    std::printf("%-44s %9.1f ms\n", "10 s volume, MaxUndos 0 (roll-back log)", sr * 1e3);
    std::printf("%-44s %9.1f ms\n", "10 s volume, no log at all", sn * 1e3);
    std::printf("%-44s %9.1f ms  (goal <= 30)\n", "  point costs", (sp - sr) * 1e3);
    std::printf("%-44s %9.3f s\n", "whole-file volume, with its point", wp);
    std::printf("%-44s %9.3f s\n", "whole-file volume, no log", wn);
    std::printf("%-44s %9.2f x   (goal <= 1.1)\n", "  ratio", wp / (wn > 0 ? wn : 1e-9));
    std::printf("%-44s %9.1f ms  (goal <= 50)\n", "first undo after opening", firstUndo * 1e3);
    std::printf("%-44s %9.1f MB\n", "document", docBytes / 1e6);
    std::printf("%-44s %9.1f MB\n", "temporary folder before 100 edits", before / 1e6);
    std::printf("%-44s %9.1f MB\n", "temporary folder after 100 edits", after / 1e6);
    std::printf("%-44s %9.1f MB\n", "pages the edits touched", edited / 1e6);
    std::printf("%-44s %9.2f x   (goal <= 1.2)\n", "  folder growth / edited pages",
                double(after - std::min(after, before)) / double(edited));
    std::printf("%-44s %9.2f x   (goal <= 1.2)\n", "  (folder - document) / edited pages",
                double(after - std::min(after, docBytes)) / double(edited));
    return 0;
}
