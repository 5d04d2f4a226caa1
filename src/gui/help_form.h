#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>
#include <string>

#include "lang/catalogue.h"

class QTextBrowser;

namespace sq {

/**
 * The editor's own help window: the user's guide in a text browser, for
 * when the desktop has no program to show it. Links inside the guide are
 * followed here; links to the web or to mail go to the desktop, and a link
 * nobody can open is reported. Not modal: it stays beside the editor. UI thread.
 */
class THelpForm : public QDialog {
    Q_OBJECT
public:
    explicit THelpForm(QWidget* parent);

    /** Shows the guide at `path`; false when it cannot be read. */
    bool ShowFile(const QString& path, TLang lang);
    /** What a click on a link does. */
    void FollowLink(const QUrl& url);

    QTextBrowser* Browser;
    /** Opens a link outside the guide (the desktop's handler); false when nothing could. */
    std::function<bool(const QUrl&)> OpenExternal;
    /** Tells the user a failure, in the interface language. */
    std::function<void(const QString&)> Report;

private:
    TLang Lang = TLang::Eng;
};

}  // namespace sq
