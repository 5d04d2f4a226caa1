// How soon an effect dialog's preview starts to play: from the press (Start)
// until the processed piece's first buffer is queued, for amplitude, delay
// and spectral effects over 6 s of a long document (goals: 150 ms for the
// amplitude effects, 500 ms for the spectral ones). The file sound card,
// unpaced, stands in for the device.
// Usage: preview_bench FILE.wav [ROUNDS]   → prints "operation median_ms worst_ms" lines
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "devices/file_backend.h"
#include "shell/editor.h"
#include "shell/preview.h"

namespace {

using Clock = std::chrono::steady_clock;

class TQuietHost : public sq::IRunnerHost {
public:
    void SetCaption(const std::string&) override {}
    void RefreshChannelBox(sq::TDocument&) override {}
    void BuildOverview(sq::TDocument&) override {}
    void ShowProperties(sq::TDocument&) override {}
    void CloseProgress(sq::TDocument*) override {}
    void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: preview_bench FILE.wav [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    TQuietHost host;
    sq::TEditor editor(host);
    editor.Settings.Lang = "ENG";
    editor.UseTempFolder(sq::DefaultTempDir());
    sq::TFileBackendOptions o;
    o.PlayFile = editor.Context.TempDir + "preview-bench.wav";
    o.Pace = 0;
    sq::SetWaveBackend(editor.Context, std::make_unique<sq::TFileWaveBackend>(o));
    editor.Context.PlayDeviceIndex = 0;
    sq::TDocument* doc = editor.Open(argv[1]);
    if (!doc) return 1;
    // Six seconds selected in the middle of the document.
    const uint32_t rate = doc->Stream->SampleRate;
    doc->View.MarkerSet = doc->View.SelectionSet = true;
    doc->View.SelStart = doc->View.SampleCount / 2;
    doc->View.SelEnd = doc->View.SelStart + 6 * rate - 1;

    sq::TPreview preview(editor.Context);
    std::mutex m;
    std::condition_variable cv;
    bool playing = false;
    preview.OnChange = [&](sq::TPreviewState s, const std::string&) {
        std::lock_guard<std::mutex> g(m);
        if (s == sq::TPreviewState::Playing) playing = true;
        cv.notify_all();
    };
    const std::vector<std::pair<const char*, sq::TParamValues>> cases{
        {"Volume", {{"VolumeEdit", 50}}},
        {"FadeIn", {}},
        {"Echo", {}},
        {"Equalize", {{"Gain1", 0}, {"Gain9", 200}}},
        {"FilterBand", {{"SE1", 300}, {"SE2", 3000}}},
        {"StretchSpectrum", {{"MultEdit", 120}}},
    };
    for (const auto& [name, values] : cases) {
        const sq::TOperationRecord* record = sq::FindOperation(name);
        if (!record) continue;
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r) {
            {
                std::lock_guard<std::mutex> g(m);
                playing = false;
            }
            const auto t0 = Clock::now();
            preview.Start(*doc, *record, values, 6, sq::TLang::Eng);
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait_for(g, std::chrono::seconds(30), [&] { return playing; });
            }
            ms.push_back(std::chrono::duration<double>(Clock::now() - t0).count() * 1000);
            preview.StopAndWait();
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%s %.1f %.1f\n", name, ms[ms.size() / 2], ms.back());
    }
    editor.Close();
    return 0;
}
