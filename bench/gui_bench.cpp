// The editor's windows on a long document, offscreen: the cost of one wave
// box repaint at 1920 pixels, the whole open (load, overview, first paint)
// and, for comparison, the overview pass alone over the loaded stream.
// and the spectrogram at full view: from choosing it until its images are
// ready, and one repaint with them ready.
// Then zoom and scroll steps as the wheel makes them, in the waveform and in
// the spectrogram side by side.
// Usage: gui_bench FILE.wav   → prints "draw_ms open_s overview_s geometry_ms spectrogram_s
// spectrogram_draw_ms spectrogram_first_s wave_steps_ms spectrogram_steps_ms spectrogram_worst_step_ms steps"
#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "formats/wav.h"
#include "gui/child_form.h"
#include "gui/main_form.h"
#include "gui/prompts.h"
#include "shell/settings.h"
#include "view/drawing.h"
#include "view/navigation.h"
#include "view/overview.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

/** Reports go to stderr; nothing waits for a user. */
class TBenchPrompts : public sq::TQtPrompts {
public:
    void Message(QWidget*, const QString&, const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_bench FILE.wav\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TBenchPrompts prompts;
    sq::TMemorySettingsStore store;
    store.Exists = true;
    store.Strings["Lang"] = "ENG";
    sq::TMainForm main(prompts, store);
    main.resize(1960, 600);
    main.show();
    main.FormActivate();
    QApplication::processEvents();

    // The whole open: loading worker, overview build, first paint of both boxes.
    const auto t0 = Clock::now();
    main.OpenFile(QString::fromLocal8Bit(argv[1]));
    QApplication::processEvents();
    const auto t1 = Clock::now();
    sq::TChildForm* child = main.ActiveChild();
    if (!child) return 1;

    // One repaint of the wave box at 1920 pixels over the whole hour.
    child->WaveBox->resize(1920, 400);
    std::vector<double> ms;
    for (int i = 0; i < 40; ++i) {
        const auto a = Clock::now();
        child->DrawWave();
        ms.push_back(Seconds(a, Clock::now()) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    std::vector<double> geometry;
    for (int i = 0; i < 40; ++i) {
        const auto a = Clock::now();
        const sq::TPicture pic =
            sq::DrawWave(child->View, child->Overview, sq::DrawSourceOf(*child->Doc.Stream), 1920, 400);
        geometry.push_back(Seconds(a, Clock::now()) * 1000);
        if (pic.Shapes.empty()) return 1;
    }
    std::sort(geometry.begin(), geometry.end());

    // The overview pass alone, over the stream already loaded.
    sq::TOverview overview;
    const sq::TViewState& v = child->View;
    const auto o0 = Clock::now();
    overview.BuildOverview(*child->Doc.Stream, v.GraphStart, v.GraphLength, v.SampleCount);
    const auto o1 = Clock::now();

    // Zoom and scroll as the wheel does, the same steps in each view: the
    // waveform's time is its overview rebuild and repaint; the spectrogram's
    // runs until its images for the new view are ready.
    auto navigate = [&](bool spectrogram) {
        std::vector<double> t;
        sq::ResetViews(child->View);
        child->View.GraphStart = 0;
        child->View.GraphLength = child->View.SampleCount;
        const sq::TTransport idle;
        auto step = [&](const sq::TViewCommand& c) {
            const auto a = Clock::now();
            child->ApplyZoom(c);
            if (spectrogram)
                while (child->Spectrogram.Running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            t.push_back(Seconds(a, Clock::now()) * 1000);
            std::fprintf(stderr, "%s step %zu: %.2f ms (view %u)\n", spectrogram ? "spectrogram" : "waveform", t.size(),
                         t.back(), child->View.ViewLength);
        };
        for (int zoom = 0; zoom < 6; ++zoom) {
            step(sq::ZoomAround(child->View, 960, 1920, 1, idle));
            step(sq::ScrollView(child->View, 2, idle));
        }
        return t;
    };
    const std::vector<double> waveSteps = navigate(false);
    // Back to the whole hour before the spectrogram is chosen.
    sq::ResetViews(child->View);
    child->View.GraphStart = 0;
    child->View.GraphLength = child->View.SampleCount;
    child->BuildOverviewNow();
    child->DrawWave();

    // The spectrogram over the whole hour, built in the background at the box's size.
    const auto s0 = Clock::now();
    child->SetViewMode(sq::TWaveViewMode::Spectrogram);
    while (child->Spectrogram.ShownCount() == 0 && child->Spectrogram.Running())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto sFirst = Clock::now();
    while (child->Spectrogram.Running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto s1 = Clock::now();
    const std::vector<double> spectroSteps = navigate(true);
    sq::ResetViews(child->View);
    child->View.GraphStart = 0;
    child->View.GraphLength = child->View.SampleCount;
    child->BuildOverviewNow();
    child->DrawWave();
    while (child->Spectrogram.Running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    QApplication::processEvents();
    std::vector<double> spectroMs;
    for (int i = 0; i < 20; ++i) {
        const auto a = Clock::now();
        child->DrawWave();
        spectroMs.push_back(Seconds(a, Clock::now()) * 1000);
    }
    std::sort(spectroMs.begin(), spectroMs.end());
    if (child->Spectrogram.Running()) return 1;  // a repaint asked for another build: the key did not hold

    double waveTotal = 0, spectroTotal = 0, spectroWorst = 0;
    for (double x : waveSteps) waveTotal += x;
    for (double x : spectroSteps) spectroTotal += x, spectroWorst = std::max(spectroWorst, x);
    std::printf("%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.2f %.2f %.2f %zu\n", ms[ms.size() / 2], Seconds(t0, t1),
                Seconds(o0, o1), geometry[geometry.size() / 2], Seconds(s0, s1), spectroMs[spectroMs.size() / 2],
                Seconds(s0, sFirst), waveTotal, spectroTotal, spectroWorst, waveSteps.size());
    main.FormCloseQuery();
    main.FormClose();
    return 0;
}
