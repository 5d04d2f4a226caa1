#pragma once

#include <QString>
#include <functional>

#include "gui/dialogs.h"

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;

namespace sq {

/** The program's version, compared with the one the update address names. */
inline constexpr const char* ProgramVersion = "1.4";

/** The product name and version, the web and mail addresses and the notice. */
class TAboutForm : public TFormBase {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent);
    /** "http://" and the web address. */
    QString WebAddress() const;
    /** "mailto:", the mail address and the subject. */
    QString MailAddress() const;
    void Label2Click();
    void Label3Click();
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    /** Fixed places: the texts are centred in the window's width. */
    void Arrange() override {}
};

/**
 * The new-version window: a message and the address where the new version
 * can be had. The check fetches a small text file (first line the version,
 * second line the address) from the settings value "UpdateUrl"; with no
 * address, no answer or an unreadable answer the window says so.
 */
class TVersionInfoForm : public TFormBase {
    Q_OBJECT
public:
    explicit TVersionInfoForm(QWidget* parent);
    /** Starts the check; the window's texts follow when the answer comes. */
    void Check(const QString& updateUrl, TLang lang);
    /** Reads an answer and shows the result. */
    void ShowAnswer(const QByteArray& body, bool ok, TLang lang);
    /** Opens the address shown (web addresses only). */
    void UrlLabelClick();
    /** True while a check waits for its answer. */
    bool Waiting() const { return Reply != nullptr; }
    QLabel* InfoLabel;
    QLabel* UrlLabel;
    QPushButton* OkBtn;
    /** Called when a check has shown its result (tests wait for it). */
    std::function<void()> Finished;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void Arrange() override {}

private:
    QNetworkAccessManager* Network = nullptr;
    QNetworkReply* Reply = nullptr;
};

/**
 * Writes the user's guide of the language ("RUS" or "ENG") into a folder of
 * this user's own, created with mode 0700 under base (the per-user data
 * folder when base is empty), and returns the file's path; empty with error
 * set when the folder is not this user's private folder or the file cannot be
 * written.
 */
QString WriteHelpFile(TLang lang, QString& error, const QString& base = {});

/** Whether a version text ("1.10") is newer than ours ("1.4"), part by part. */
bool IsNewerVersion(const QString& version, const QString& current = ProgramVersion);

}  // namespace sq
