// The question at start about documents a crashed run left behind, and each
// of its answers.
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "gui_fixture.h"
#include "shell/recovery.h"

using namespace sq;
using namespace sq::test;

namespace {

/** A folder as a run killed after changing a stereo 16-bit document leaves it:
 *  its lock free, two channel files and the document's manifest. */
std::string PlantDeadSession(const std::string& base) {
    // The trailing slash lets file names be appended directly, here and in the tests that look for
    // the manifest.
    const std::string dead = base + "/sonquill-999999-5eed/";
    std::filesystem::create_directory(dead);
    // The temporary stream closes when the statement ends, so the lock file exists but nothing
    // holds it.
    std::ofstream(dead + "lock").flush();
    for (int c = 0; c < 2; ++c) {
        std::ofstream out(dead + std::to_string(c) + ".chl", std::ios::binary);
        for (int i = 0; i < 300; ++i) {
            // Values stay within -10000 to 9999, and the 1000 offset sets the channels apart, so
            // swapped channels would show: sample 150 is 4550 in channel 0 and 5550 in channel 1.
            // The recovery test repeats this formula, so change both together.
            const int16_t v = static_cast<int16_t>((i * 97 + c * 1000) % 20000 - 10000);
            out.write(reinterpret_cast<const char*>(&v), 2);
        }
    }
    TManifest m;
    m.FileName = base + "/take.wav";
    m.FileFormat = "PCM";
    m.Caption = "take.wav";
    m.SampleRate = 8000;
    m.BitsPerSample = 16;
    m.ChannelFiles = {dead + "0.chl", dead + "1.chl"};
    m.MarkerSet = m.SelectionSet = true;
    m.SelStart = 10, m.SelEnd = 99;
    m.Modified = true;
    // Written after both channel files it names, and closed by the end of the statement, so the
    // folder is complete before any form looks at it.
    std::ofstream(dead + "doc-1.manifest") << ManifestText(m, dead);
    return dead;
}

}  // namespace

// Plants a dead session in a private temporary folder, starts a main form over it with one
// scripted answer, and checks what becomes of the documents and the folder. Yes has to bring the
// document back with its samples, selection and modified state and then remove the folder. Cancel
// has to leave the folder alone, so that a second form on the same settings asks again, and No
// then deletes it without opening anything.
class TRecoveryTest : public QObject {
    Q_OBJECT

    struct TStart {
        // Declared first and so destroyed last: the folder outlives the form and its open
        // documents.
        QTemporaryDir Base;
        TScriptedPrompts Prompts;
        TMemorySettingsStore Store;
        std::unique_ptr<TMainForm> Main;
        std::string Dead;

        explicit TStart(QMessageBox::StandardButton answer) {
            // Only this folder is looked at: the environment's is pointed here too.
            qputenv("TEMP", Base.path().toUtf8());
            Dead = PlantDeadSession(Base.path().toStdString());
            Store.Exists = true;
            Store.Strings = {{"Lang", "RUS"}, {"TempFolder", Base.path().toStdString()}};
            // The answer has to be in place before FormActivate, since the question comes up
            // during that call.
            Prompts.Answers = {answer};
            Main = std::make_unique<TMainForm>(Prompts, Store);
            Main->RecoveryAtStart = true;
            Main->FormActivate();
        }
        ~TStart() {
            // A recovered document is still modified; clearing the flag leaves FormCloseQuery no
            // unsaved changes to ask about.
            for (auto& d : Main->Editor.Documents) d->Modified = false;
            Main->FormCloseQuery();
            Main.reset();
        }
    };

private slots:
    void QuestionAtStartAndRecoverOpensTheDocumentModified() {
        TStart s(QMessageBox::Yes);
        QCOMPARE(s.Prompts.Questions.size(), size_t(1));
        QCOMPARE(s.Prompts.Questions[0].Caption, Q("Восстановление документов"));
        const QString text = s.Prompts.Questions[0].Text;
        QVERIFY2(text.contains(s.Base.path() + "/take.wav"), qPrintable(text));
        QVERIFY2(text.contains(Q("Да — открыть их снова")), qPrintable(text));

        TMainForm& m = *s.Main;
        QCOMPARE(m.Editor.Documents.size(), size_t(1));
        TDocument& d = *m.Editor.Documents[0];
        QVERIFY(d.Modified);
        QCOMPARE(d.Caption, std::string("take.wav"));
        QCOMPARE(d.Stream->ChannelCount, uint16_t(2));
        QCOMPARE(d.Stream->GetLength(), 300u);
        for (uint16_t c = 0; c < 2; ++c)
            for (uint32_t i : {0u, 1u, 150u, 299u}) {
                const int16_t v = static_cast<int16_t>((i * 97 + c * 1000) % 20000 - 10000);
                // The stored 16-bit value goes through the same scaling as a loaded sample, so the
                // comparison is exact.
                QCOMPARE(d.Stream->ReadSample(c, i), ScaleFromStored(v, 2));
            }
        QVERIFY(d.View.SelectionSet);
        QCOMPARE(d.View.SelEnd, 99u);
        QVERIFY(m.ActiveChild() != nullptr);
        QCOMPARE(m.PageControl->count(), 1);
        QVERIFY(m.MenuItem("SaveMI")->isEnabled());
        QVERIFY(!std::filesystem::exists(s.Dead));
        QVERIFY(s.Prompts.Messages.empty());
    }

    void NoDeletesAndCancelKeepsForLater() {
        std::string dead;
        {
            TStart s(QMessageBox::Cancel);
            QCOMPARE(s.Prompts.Questions.size(), size_t(1));
            QVERIFY(s.Main->Editor.Documents.empty());
            QVERIFY(std::filesystem::exists(s.Dead + "doc-1.manifest"));
            // Asked again at the next start; this time the answer is No.
            TScriptedPrompts again;
            again.Answers = {QMessageBox::No};
            // Sharing the first form's settings points this one at the same temporary folder,
            // where the kept session still lies.
            TMainForm next(again, s.Store);
            next.RecoveryAtStart = true;
            next.FormActivate();
            QCOMPARE(again.Questions.size(), size_t(1));
            QVERIFY(next.Editor.Documents.empty());
            QVERIFY(!std::filesystem::exists(s.Dead));
            dead = s.Dead;
        }
        QVERIFY(!dead.empty());
    }
};

QTEST_MAIN(TRecoveryTest)
#include "gui_recovery_test.moc"
