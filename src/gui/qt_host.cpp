#include "gui/qt_host.h"

#include <QCoreApplication>
#include <QThread>

#include "gui/child_form.h"
#include "gui/language.h"
#include "gui/main_form.h"
#include "gui/process_form.h"

namespace sq {

TQtHost::TQtHost(TMainForm& main) : Main(main) {}

void TQtHost::OnUi(const std::function<void()>& f) {
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

void TQtHost::SetCaption(const std::string& caption) {
    OnUi([&] { Main.ProcessForm->SetCaption(Q(caption)); });
}

void TQtHost::RefreshChannelBox(TDocument& doc) {
    OnUi([&] { Main.WindowFor(doc)->RefreshChannelBox(); });
}

void TQtHost::BuildOverview(TDocument& doc) {
    TChildForm* w = nullptr;
    OnUi([&] { w = Main.WindowFor(doc); });
    w->BuildOverviewNow();
    OnUi([&] { w->TrackBoxPaint(); });
}

void TQtHost::ShowProperties(TDocument& doc) {
    OnUi([&] { Main.WindowFor(doc)->ShowProperties(); });
}

void TQtHost::CloseProgress(TDocument* doc) {
    // The progress window closes when the whole command has ended (an open
    // loads, then builds the overview: one window for both); here the
    // document is repainted.
    if (!doc) return;
    OnUi([&] { Main.WindowFor(*doc)->TrackBoxPaint(); });
}

void TQtHost::ShowMessage(const std::string& text) {
    OnUi([&] { Main.Report(Q(text)); });
}

}  // namespace sq
