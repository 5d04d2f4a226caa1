// The editor: one main window over the core, run until it closes.
#include <QApplication>

#include "devices/wave_device.h"
#include "gui/main_form.h"
#include "gui/prompts.h"
#include "gui/settings_file.h"
#include "gui/language.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Kestrelby");
    QApplication::setApplicationName("Sonquill_Pro");
    QApplication::setApplicationDisplayName(sq::Q("Sonquill ПРО"));
    sq::InitDeviceIndices();
    sq::TQtPrompts prompts;
    sq::TIniSettingsStore store;
    sq::TMainForm main(prompts, store);
    main.show();
    return app.exec();
}
