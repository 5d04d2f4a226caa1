// Takes the README's screenshot: the real main window on the X display (run
// under Xvfb by scripts/screenshot.sh) with a generated song-like stereo file
// opened, part of it selected, grabbed from the screen into a PNG.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <vector>

#include "formats/wav.h"
#include "gui/child_form.h"
#include "gui/main_form.h"
#include "gui/prompts.h"
#include "lang/texts.h"
#include "shell/settings.h"
#include "store/audio_stream.h"

namespace {

/** Answers nothing: the screenshot asks no questions. */
class TSilentPrompts : public sq::TQtPrompts {
public:
    void Message(QWidget*, const QString&, const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
};

// Eight seconds of stereo, 352800 frames, are computed in memory and written as one block per
// channel. The stream's channel files live in the context's TempDir, so that has to be set before
// the call.
void WriteDemo(sq::TContext& ctx, const std::string& path) {
    const uint32_t rate = 44100, n = rate * 8;
    sq::TAudioStream s(ctx, 2, rate, 16);
    std::vector<int32_t> left(n), right(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // Time since the last beat, restarting every half second. By the end of a beat the decay
        // is exp(-3), about 0.05, so the waveform shows sixteen separate pulses.
        const double beat = std::fmod(t, 0.5);
        const double env = std::exp(-beat * 6.0) * (0.55 + 0.35 * std::sin(t * 0.9));
        const double tone =
            std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 331 * t) + 0.25 * std::sin(2 * M_PI * 443 * t);
        // The three partials sum to at most 1.75, so the division keeps the tone within ±1. With
        // env at most 0.9 and the 0.95 factor, the product stays inside int32_t and the cast
        // cannot overflow.
        left[i] = static_cast<int32_t>(env * tone / 1.75 * 2147483647.0 * 0.95);
        right[i] = static_cast<int32_t>(env * 0.7 * std::sin(2 * M_PI * 165 * t + std::sin(t * 3)) * 2147483647.0);
    }
    s.WriteBlock(0, 0, n, left.data());
    s.WriteBlock(1, 0, n, right.data());
    sq::SaveWave(s, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sonquill-screenshot OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromUtf8(sq::mainformtexts::StartupName.Rus));
    // Declared before the window, so it is destroyed after it, and the folder outlives the channel
    // files kept there.
    QTemporaryDir temp;
    const std::string wav = (temp.path() + "/demo-song.wav").toStdString();

    TSilentPrompts prompts;
    sq::TMemorySettingsStore store;
    store.Exists = true;
    // The interface language of the shot: "ENG" unless SQ_SCREENSHOT_LANG says "RUS".
    store.Strings["Lang"] = qEnvironmentVariable("SQ_SCREENSHOT_LANG") == "RUS" ? "RUS" : "ENG";
    sq::TMainForm main(prompts, store);
    main.Editor.Context.TempDir = sq::NormalTempDir(temp.path().toStdString());
    WriteDemo(main.Editor.Context, wav);
    main.resize(900, 520);
    main.move(0, 0);
    main.show();
    main.FormActivate();
    // Both timers fire only once app.exec() runs. The gap between 300 and 1500 ms gives the opened
    // document time to be painted before the grab.
    QTimer::singleShot(300, [&] {
        main.OpenFile(QString::fromStdString(wav));
        if (sq::TChildForm* w = main.ActiveChild()) {
            w->View.CursorPos = 44100 * 2;
            w->SetMarkerBtnClick();
            // The markers land on frames 88200 and 152300, 2 s and about 3.45 s. The cursor then
            // goes to 118200, about 2.68 s, inside the selection.
            w->View.CursorPos = 44100 * 3 + 20000;
            w->SetMarkerBtnClick();
            w->View.CursorPos = 44100 * 2 + 30000;
            w->TrackBoxPaint();
        }
        main.UpdateCommands();
    });
    QTimer::singleShot(1500, [&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect g = main.frameGeometry();
        // Window 0 means the whole screen, so the frame rectangle cuts out the window together
        // with any title bar, and whatever lies over it is grabbed too.
        const QPixmap shot = screen->grabWindow(0, g.x(), g.y(), g.width(), g.height());
        const bool ok = shot.save(QString::fromLocal8Bit(argv[1]));
        main.FormCloseQuery();
        main.FormClose();
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
