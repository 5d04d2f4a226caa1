// The editor: one main window over the core, run until it closes.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <functional>

#include "devices/wave_device.h"
#include "gui/language.h"
#include "gui/main_form.h"
#include "gui/prompts.h"
#include "gui/settings_file.h"
#include "lang/texts.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Kestrelby");
    QApplication::setApplicationName("Sonquill_Pro");
    QApplication::setApplicationDisplayName(sq::Q(sq::mainformtexts::StartupName.Rus));
    // The menu entry whose icon the desktop shows for the window.
    QGuiApplication::setDesktopFileName("sonquill");
    sq::TQtPrompts prompts;
    sq::TIniSettingsStore store;
    sq::TMainForm main(prompts, store, nullptr, true);
    main.RecoveryAtStart = true;
    main.show();
    // Files named on the command line open as documents once the language is
    // settled (the first run asks for it) and nothing else runs.
    QStringList paths = app.arguments().mid(1);
    std::function<void()> openNext = [&] {
        if (paths.isEmpty()) return;
        if (main.Editor.Settings.Lang.empty() || main.IsBusy() || QApplication::activeModalWidget()) {
            QTimer::singleShot(100, &main, openNext);
            return;
        }
        main.OpenFile(QFileInfo(paths.takeFirst()).absoluteFilePath());
        QTimer::singleShot(0, &main, openNext);
    };
    QTimer::singleShot(0, &main, openNext);
    return app.exec();
}
