// The editor's two goals on a long file, measured side by side in one run at
// the level of the core (no windows):
//   open: TEditor::Open until the overview is built (the waveform can show),
//         against one read of the file (1 MiB blocks into a buffer); goal ≤ 1.2;
//         the overview pass alone is shown beside it;
//   volume: TEditor::Run(volume 150 %) with its restoration point, against the
//         physical read-modify-write pass over the same bytes (read the file,
//         halve every 16-bit sample, write a new file); goal ≤ 2.
// Prints each time as wall seconds and CPU seconds (user + system, every
// thread of the process), the ratios of both, and the peak memory.
// Fairness: the file's pages are in memory for every side; round 0 is the
// process's first open (its threads start, its first buffers are touched),
// shown but not a round; before each round the disk is synced, so the
// write-back of what an earlier round wrote (the channel files of its volume)
// or of the input just made lands in no measurement.
//   editor_bench FILE.wav [ROUNDS]   (channel files go to $TEMP or /var/tmp)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/editor.h"
#include "shell/operation_table.h"
#include "view/overview.h"

namespace {

struct TTimes {
    double Wall = 0, Cpu = 0;
};

double CpuNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <typename Fn>
TTimes Measure(Fn fn) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = CpuNow();
    fn();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(), CpuNow() - c0};
}

/** The host of a core-only editor: the overview is built where the windows
 *  would start it, at the end of the operation. */
class THost : public sq::IRunnerHost {
public:
    sq::TOverview Overview;
    void SetCaption(const std::string&) override {}
    void RefreshChannelBox(sq::TDocument&) override {}
    void BuildOverview(sq::TDocument& doc) override {
        const sq::TViewState& v = doc.View;
        Overview.Claim();
        Overview.BuildOverview(*doc.Stream, v.GraphStart, v.GraphLength, v.SampleCount);
        Overview.Unclaim();
    }
    void ShowProperties(sq::TDocument&) override {}
    void CloseProgress(sq::TDocument*) override {}
    void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

bool ReadOnce(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<uint8_t> buf(1u << 20);
    uint64_t sum = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        sum += buf[0];
    }
    ::close(fd);
    return sum != 1;  // keeps the reads
}

bool PhysicalPass(const std::string& in, const std::string& outPath) {
    const int fd = ::open(in.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || out < 0) return false;
    std::vector<uint8_t> buf(1u << 20);
    bool ok = ::read(fd, buf.data(), 44) == 44 && ::write(out, buf.data(), 44) == 44;
    for (ssize_t n; ok && (n = ::read(fd, buf.data(), buf.size())) > 0;) {
        for (size_t i = 0; i + 1 < size_t(n); i += 2) {
            int16_t s;
            std::memcpy(&s, buf.data() + i, 2);
            s = static_cast<int16_t>(s / 2);
            std::memcpy(buf.data() + i, &s, 2);
        }
        ok = ::write(out, buf.data(), size_t(n)) == n;
    }
    ::close(fd);
    ::close(out);
    ::unlink(outPath.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: editor_bench FILE.wav [ROUNDS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    THost host;
    sq::TEditor editor(host);
    editor.Context.TempDir = sq::DefaultTempDir();
    const std::string scratch = editor.Context.TempDir + "editor-bench-pass.wav";
    ReadOnce(path);  // the file's pages in memory, as for every peer below

    std::printf("%-5s %-8s %9s %9s %9s %9s %7s %7s\n", "round", "goal", "ours s", "ours cpu", "base s", "base cpu",
                "wall", "cpu");
    {
        ::sync();
        const TTimes read = Measure([&] { ReadOnce(path); });
        sq::TDocument* doc = nullptr;
        const TTimes open = Measure([&] { doc = editor.Open(path); });
        if (!doc) return 1;
        editor.Close();
        std::printf("%-5d %-8s %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f\n", 0, "first", open.Wall, open.Cpu, read.Wall,
                    read.Cpu, open.Wall / std::max(read.Wall, 1e-3), open.Cpu / std::max(read.Cpu, 1e-3));
    }
    for (int r = 1; r <= rounds; ++r) {
        ::sync();
        const TTimes read = Measure([&] { ReadOnce(path); });
        sq::TDocument* doc = nullptr;
        const TTimes open = Measure([&] { doc = editor.Open(path); });
        if (!doc || host.Overview.EntryCount() != doc->Stream->ChannelCount) return 1;
        // The overview pass again, alone: what of the open is not the overview.
        const TTimes overview = Measure([&] { host.BuildOverview(*doc); });
        const TTimes pass = Measure([&] { PhysicalPass(path, scratch); });
        sq::TParamValues params;
        params["VolumeEdit"] = 150;
        sq::TCommandOutcome outcome;
        const TTimes volume = Measure([&] { outcome = editor.Run("Volume", params); });
        if (!outcome.Ok) return 1;
        editor.Close();
        auto row = [&](const char* goal, TTimes ours, TTimes base) {
            std::printf("%-5d %-8s %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f\n", r, goal, ours.Wall, ours.Cpu, base.Wall,
                        base.Cpu, ours.Wall / std::max(base.Wall, 1e-3), ours.Cpu / std::max(base.Cpu, 1e-3));
        };
        row("open", open, read);
        row("overview", overview, read);
        row("volume", volume, pass);
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("peak %ld KiB\n", u.ru_maxrss);
    std::printf(
        "goals: open (to overview) / one read <= 1.2; volume with its restoration point / read-modify-write <= 2\n");
    return 0;
}
