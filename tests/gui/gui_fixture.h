#pragma once

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <functional>
#include <memory>

#include "formats/wav.h"
#include "gui/child_form.h"
#include "gui/dialogs.h"
#include "gui/language.h"
#include "gui/main_form.h"
#include "gui/prompts.h"
#include "shell/settings.h"
#include "store/audio_stream.h"

namespace sq::test {

/** Answers every question from queues; records what was shown. */
class TScriptedPrompts : public IPrompts {
public:
    struct TShown {
        QString Caption, Text;
    };
    std::vector<TShown> Messages, Questions;
    // Used from the front, one for each question. With none left the answer is Cancel, so an
    // unexpected question changes nothing and still shows up in Questions.
    std::deque<QMessageBox::StandardButton> Answers;
    std::deque<QString> OpenNames, SaveNames, Folders;
    /** Handlers for the next modal dialogs; none left: the dialog is accepted as it stands. */
    std::deque<std::function<bool(QDialog&)>> Dialogs;
    QStringList DialogsShown;

    void Message(QWidget*, const QString& caption, const QString& text) override {
        Messages.push_back({caption, text});
    }
    QMessageBox::StandardButton AskYesNoCancel(QWidget*, const QString& caption, const QString& text) override {
        Questions.push_back({caption, text});
        if (Answers.empty()) return QMessageBox::Cancel;
        const auto a = Answers.front();
        Answers.pop_front();
        return a;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&) override { return Take(OpenNames); }
    /** The type the save chooser answers with: 0 PCM, 1 MP3. */
    int SaveType = 0;
    QString SaveFileName(QWidget*, const QString&, const QString&, int& filterIndex) override {
        filterIndex = SaveType;
        return Take(SaveNames);
    }
    /** The folder chooser's caption, accept and cancel texts, as last asked. */
    QStringList FolderTexts;
    QString ExistingFolder(QWidget*, const QString& caption, const QString& accept, const QString& cancel) override {
        FolderTexts = {caption, accept, cancel};
        return Take(Folders);
    }
    bool Exec(QDialog& dialog) override {
        DialogsShown << dialog.objectName();
        bool ok = true;
        if (!Dialogs.empty()) {
            auto f = std::move(Dialogs.front());
            Dialogs.pop_front();
            ok = f(dialog);
        }
        if (ok)
            dialog.accept();
        else
            dialog.reject();
        return ok;
    }

private:
    static QString Take(std::deque<QString>& q) {
        if (q.empty()) return {};
        QString s = q.front();
        q.pop_front();
        return s;
    }
};

/** A main window over a fresh channel-file folder and a settings store in
 *  memory that already holds the language. */
struct TEditorWindow {
    // The order of these members matters. They are destroyed from the last to the first, so the
    // form goes before the store and prompts it refers to, and the folder goes last.
    QTemporaryDir Folder;
    TScriptedPrompts Prompts;
    TMemorySettingsStore Store;
    std::unique_ptr<TMainForm> Main;

    // A null lang leaves the store empty and skips FormActivate, so the form stays as it was
    // built.
    explicit TEditorWindow(const char* lang = "ENG", bool show = true) {
        if (lang) {
            Store.Exists = true;
            Store.Strings["Lang"] = lang;
        }
        Main = std::make_unique<TMainForm>(Prompts, Store);
        // Set before any document exists, so that the channel files go to this test's own folder.
        Main->Editor.Context.TempDir = NormalTempDir(Folder.path().toStdString());
        if (lang) Main->FormActivate();
        if (show) {
            Main->resize(900, 560);
            Main->show();
            QApplication::processEvents();
        }
    }
    ~TEditorWindow() {
        // Stops recording and clears the change marks, so that closing has nothing to ask and
        // works the same after a failed test.
        for (auto& d : Main->Editor.Documents) {
            d->Stream->RecordState = TransportState::Stopped;
            d->Modified = false;
        }
        Main->FormCloseQuery();
        Main.reset();
    }

    TContext& Ctx() const { return Main->Editor.Context; }
    TChildForm* Child() const { return Main->ActiveChild(); }
    TDocument* Doc() const { return Main->Editor.Active(); }
    /** A parameter dialog of the main window by its form name. */
    TParamForm* Form(const char* name) const { return Main->findChild<TParamForm*>(name, Qt::FindDirectChildrenOnly); }

    /** A new project through its dialog. */
    TDocument* NewProject(int channels, int rate, int bits) {
        Prompts.Dialogs.push_back([=](QDialog& d) {
            auto* f = static_cast<TNewProjectForm*>(&d);
            f->nChannelsEdit->setValue(channels);
            f->SamplesPerSecCB->setCurrentIndex(f->SamplesPerSecCB->findText(QString::number(rate)));
            f->nBitsCB->setCurrentIndex(f->nBitsCB->findText(QString::number(bits)));
            return true;
        });
        Main->NewFileMIClick();
        return Doc();
    }
    /** Silence of ms milliseconds at the cursor through its dialog. */
    void InsertSilence(int ms) {
        Prompts.Dialogs.push_back([=](QDialog& d) {
            d.findChild<QSpinBox*>("LongEdit")->setValue(ms);
            return true;
        });
        Main->MenuItem("InsertSilenceMI")->trigger();
    }
    int ChannelFiles() const { return QDir(Folder.path()).entryList({"*.chl", "*.undo"}, QDir::Files).size(); }
};

/** A WAV file of `frames` frames, each channel its own ramp. */
inline QString WriteWav(const QString& path, uint16_t channels, uint32_t frames, uint32_t rate = 8000) {
    TContext ctx;
    // The stream's channel files go next to the WAV file, so the folder must exist and be
    // writable.
    ctx.TempDir = NormalTempDir(QFileInfo(path).absolutePath().toStdString());
    TAudioStream s(ctx, channels, rate, 16);
    std::vector<int32_t> v(frames);
    for (uint16_t c = 0; c < channels; ++c) {
        // The ramp repeats every 200 frames from -100 to 99. Channel 0 runs from -1000000000 to
        // 990000000 and channel 1 to twice that, which still fits 32 bits; a third channel would
        // not, so use one or two.
        for (uint32_t i = 0; i < frames; ++i)
            v[i] = static_cast<int32_t>((static_cast<int64_t>(i % 200) - 100) * (c + 1) * 10000000);
        s.WriteBlock(c, 0, frames, v.data());
    }
    SaveWave(s, path.toStdString());
    return path;
}

}  // namespace sq::test
