/*
 * Builds the about window and the new-version window, and writes the user's guide to disk for a
 * viewer. Labels act as links through event filters, which hand mouse releases to the click
 * methods. A version check runs asynchronously: Check sends the request, its finished handler
 * passes the body to ShowAnswer, and that fills UrlLabel, whose text UrlLabelClick later opens.
 * Reply is non-null only while an answer is awaited, so it has to be cleared before the result is
 * shown.
 */
#include "gui/dialogs/about_forms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include "gui/language.h"
#include "lang/texts.h"

namespace sq {

namespace {

// With link set the label only looks clickable; the caller must also install an event filter on
// it. A null family keeps the label's own font.
QLabel* CentredLabel(QWidget* parent, const char* name, int x, int y, int w, int h, int pixels, bool bold, bool link,
                     const char* family = nullptr) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(x, y, w, h);
    l->setAlignment(Qt::AlignCenter);
    QFont f = family ? QFont(family) : l->font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    l->setFont(f);
    if (link) {
        l->setStyleSheet("color: blue;");
        l->setCursor(Qt::PointingHandCursor);
    }
    return l;
}

}  // namespace

// ---------------------------------------------------------------- about

TAboutForm::TAboutForm(QWidget* parent)
    : TFormBase(parent, "AboutForm", Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Initial(""));
    setFixedSize(282, 226);
    Label1 = CentredLabel(this, "Label1", 3, 17, 276, 23, 21, false, false, "Times New Roman");
    Label2 = CentredLabel(this, "Label2", 2, 56, 277, 20, 16, true, true);
    QFont u = Label2->font();
    u.setUnderline(true);
    Label2->setFont(u);
    Label3 = CentredLabel(this, "Label3", 2, 95, 277, 20, 16, true, true);
    Label4 = CentredLabel(this, "Label4", 2, 139, 278, 20, 16, true, false);
    Label2->installEventFilter(this);
    Label3->installEventFilter(this);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("BitBtn1");
    ok->setGeometry(105, 190, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The labels are created without text, so this comes after all of them exist and have their
    // names.
    ApplyCatalogue(this, Form, TLang::Rus);
}

// QLabel has no clicked signal, so a left-button release stands for one. The type is tested before
// the cast, and the event still goes on to the base class.
bool TAboutForm::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (watched == Label2) Label2Click();
        if (watched == Label3) Label3Click();
    }
    return TFormBase::eventFilter(watched, e);
}

// Built from the label's text, so the address opened is the one shown; that text must not carry a
// scheme itself.
QString TAboutForm::WebAddress() const {
    return "http://" + Label2->text();
}
QString TAboutForm::MailAddress() const {
    return "mailto:" + Label3->text() + "?subject=Sonquill_Pro_1.4";
}
void TAboutForm::Label2Click() {
    QDesktopServices::openUrl(QUrl(WebAddress()));
}
void TAboutForm::Label3Click() {
    QDesktopServices::openUrl(QUrl(MailAddress()));
}

// ---------------------------------------------------------------- new version

TVersionInfoForm::TVersionInfoForm(QWidget* parent)
    : TFormBase(parent, "VersionInfoForm", Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Initial(""));
    setModal(false);
    // The window is still hidden, so Qt holds the resize event back until it is shown; by then the
    // labels and button that resizeEvent places exist.
    resize(640, 100);
    InfoLabel = CentredLabel(this, "InfoLabel", 10, 5, 610, 18, 13, true, false);
    UrlLabel = CentredLabel(this, "UrlLabel", 10, 30, 610, 17, 13, true, true);
    QFont u = UrlLabel->font();
    u.setUnderline(true);
    UrlLabel->setFont(u);
    UrlLabel->installEventFilter(this);
    // A plain window to read and close, as every message is.
    OkBtn = new QPushButton("OK", this);
    OkBtn->setObjectName("OkBtn");
    OkBtn->setDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void TVersionInfoForm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    InfoLabel->setGeometry(10, 5, width() - 20, 18);
    UrlLabel->setGeometry(10, 30, width() - 20, 17);
    // At 640 by 100 the button's left edge is (640 - 80) / 2 = 280 and its top is 65.
    OkBtn->setGeometry((width() - 80) / 2, height() - 35, 80, 25);
}

bool TVersionInfoForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == UrlLabel && e->type() == QEvent::MouseButtonRelease) UrlLabelClick();
    return TFormBase::eventFilter(watched, e);
}

void TVersionInfoForm::UrlLabelClick() {
    const QUrl url(UrlLabel->text());
    // The address comes from a server: only a web page is opened, never a file or a program.
    if (url.isValid() && (url.scheme() == "http" || url.scheme() == "https")) QDesktopServices::openUrl(url);
}

void TVersionInfoForm::Check(const QString& updateUrl, TLang lang) {
    if (Reply) {
        // Disconnected first because abort() emits finished at once, which would run the handler
        // for the abandoned check and set Reply to null before the next line uses it.
        Reply->disconnect(this);
        Reply->abort();
        Reply->deleteLater();
        Reply = nullptr;
    }
    UrlLabel->clear();
    const QUrl url(updateUrl.trimmed());
    if (updateUrl.trimmed().isEmpty() || !url.isValid()) {
        InfoLabel->setText(Q(lang, versiontexts::NoUpdateAddress));
        // Here Finished runs before Check returns, so it must be set before the call.
        if (Finished) Finished();
        return;
    }
    InfoLabel->setText(Q(lang, versiontexts::Checking));
    if (!Network) Network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // Ten seconds without data end the request with an error, which ShowAnswer reports as no
    // answer.
    request.setTransferTimeout(10000);
    request.setMaximumRedirectsAllowed(5);
    Reply = Network->get(request);
    connect(Reply, &QNetworkReply::finished, this, [this, lang] {
        // Reply is cleared first so that Waiting() is already false when Finished runs, and
        // Finished may start another check. The object is released with deleteLater because its
        // own signal is still being delivered.
        QNetworkReply* r = Reply;
        Reply = nullptr;
        const bool ok = r->error() == QNetworkReply::NoError;
        // A version file is a few lines; anything larger is not one.
        const QByteArray body = ok ? r->read(4096) : QByteArray();
        r->deleteLater();
        ShowAnswer(body, ok, lang);
    });
}

void TVersionInfoForm::ShowAnswer(const QByteArray& body, bool ok, TLang lang) {
    // Cleared before any outcome is chosen, so no earlier address stays beside a new message.
    UrlLabel->clear();
    if (!ok) {
        InfoLabel->setText(Q(lang, versiontexts::NoAnswer));
    } else {
        const QStringList lines = QString::fromUtf8(body).split('\n', Qt::SkipEmptyParts);
        // value() gives an empty text for a missing line: without a version the pattern below
        // fails, without an address the link stays blank. Trimming also removes the carriage
        // return of a CRLF file.
        const QString version = lines.value(0).trimmed();
        const QString address = lines.value(1).trimmed();
        static const QRegularExpression versionForm("^[0-9]+(\\.[0-9]+)*$");
        if (!versionForm.match(version).hasMatch()) {
            InfoLabel->setText(Q(lang, versiontexts::BadAnswer));
        } else if (IsNewerVersion(version)) {
            InfoLabel->setText(Q(lang, versiontexts::NewVersion) + version);
            const QUrl url(address);
            if (url.isValid() && (url.scheme() == "http" || url.scheme() == "https")) UrlLabel->setText(address);
        } else {
            InfoLabel->setText(Q(lang, versiontexts::LatestVersion));
        }
    }
    if (Finished) Finished();
}

// Parts are compared as numbers: for "1.10" against "1.4" the first parts tie and 10 > 4 gives
// true, where a text comparison would not. Missing parts count as 0, so "1.4.0" is not newer than
// "1.4".
bool IsNewerVersion(const QString& version, const QString& current) {
    const QStringList a = version.split('.'), b = current.split('.');
    for (int i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = a.value(i, "0").toInt(), y = b.value(i, "0").toInt();
        if (x != y) return x > y;
    }
    return false;
}

// ---------------------------------------------------------------- help

QString WriteHelpFile(TLang lang, QString& error, const QString& base) {
    QString root = base;
    if (root.isEmpty()) root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (root.isEmpty()) root = QDir::homePath() + "/.local/share";
    const QString folder = root + "/Sonquill_Pro/help";
    if (!QDir().mkpath(root + "/Sonquill_Pro")) {
        error = folder;
        return {};
    }
    const QByteArray path = QFile::encodeName(folder);
    // An existing name is accepted here because the guide may have been written before; what it
    // really is gets checked next.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        error = folder;
        return {};
    }
    // The folder must be our own real folder (not a link someone planted),
    // readable by nobody else.
    struct stat st {};
    // lstat describes the name itself, so a link to a folder fails S_ISDIR, where stat would
    // follow it.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        error = folder;
        return {};
    }
    // A folder left at 0755 has 0055 under the mask and is tightened; one at 0700 gives 0 and is
    // left alone.
    if ((st.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        error = folder;
        return {};
    }
    QFile resource(lang == TLang::Rus ? ":/help/help_rus.html" : ":/help/help_eng.html");
    if (!resource.open(QIODevice::ReadOnly)) {
        error = resource.fileName();
        return {};
    }
    // Written beside the target and renamed into place: a viewer still showing
    // the old copy keeps reading it, and a link at the name is replaced, not followed.
    const QString file = folder + "/help.html";
    QSaveFile out(file);
    // If opening or writing fails, commit() is not reached and QSaveFile discards its temporary
    // file, leaving the previous guide in place.
    if (!out.open(QIODevice::WriteOnly) || out.write(resource.readAll()) < 0 || !out.commit()) {
        error = file;
        return {};
    }
    return file;
}

}  // namespace sq
