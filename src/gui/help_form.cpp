/*
 * Shows a local guide file in a text browser and decides where each clicked link goes. ShowFile
 * loads the page and stores the language that FollowLink later uses for its messages; Report may
 * be unset, in which case failures stay silent.
 */
#include "gui/help_form.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "gui/language.h"
#include "lang/texts.h"

namespace sq {

THelpForm::THelpForm(QWidget* parent) : QDialog(parent, Qt::Window) {
    setObjectName("HelpForm");
    setModal(false);
    resize(760, 620);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Browser = new QTextBrowser(this);
    Browser->setObjectName("HelpBrowser");
    // Every click comes to FollowLink, so nothing leaves the guide unseen.
    Browser->setOpenLinks(false);
    Browser->setOpenExternalLinks(false);
    layout->addWidget(Browser);
    // Held in a replaceable function, so a caller can substitute its own way of opening links.
    OpenExternal = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    connect(Browser, &QTextBrowser::anchorClicked, this, &THelpForm::FollowLink);
}

bool THelpForm::ShowFile(const QString& path, TLang lang) {
    Lang = lang;
    setWindowTitle(Q(lang, texts::HelpTitle));
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        if (Report) Report(Q(lang, texts::HelpReadFailed) + path);
        return false;
    }
    Browser->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    return true;
}

void THelpForm::FollowLink(const QUrl& url) {
    // Relative links are resolved against the current page: "b.html" on /help/a.html becomes
    // /help/b.html. A local target that is missing is reported, not passed to the desktop.
    const QUrl target = Browser->source().resolved(url);
    if (target.isLocalFile()) {
        if (QFileInfo(target.toLocalFile()).isFile()) {
            Browser->setSource(target);
            return;
        }
    } else if (OpenExternal && OpenExternal(target)) {
        return;
    }
    if (Report) Report(Q(Lang, texts::LinkOpenFailed) + target.toString());
}

}  // namespace sq
