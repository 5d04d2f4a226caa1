// The play, stop and record buttons through the timer's hand-shake, on the
// file sound card.
#include <QFileInfo>
#include <QToolButton>

#include "devices/file_backend.h"
#include "gui_fixture.h"

using namespace sq;
using namespace sq::test;

// Clicks the play and record buttons of a document window while a file-based backend stands in for
// the sound card, then waits for the stream's transport states to change. The QTRY macros keep the
// event loop turning, which lets the window's timer move a state onward. Each test installs the
// backend before it opens or creates a document.
class TTransportTest : public QObject {
    Q_OBJECT

    static void UseFileCard(TContext& ctx, const QString& playFile, double pace) {
        TFileBackendOptions o;
        o.PlayFile = playFile.toStdString();
        o.Pace = pace;
        SetWaveBackend(ctx, std::make_unique<TFileWaveBackend>(o));
        ctx.PlayDeviceIndex = 0;
        ctx.RecordDeviceIndex = 0;
    }

private slots:
    void PlayRunsFromTheCursorAndReturnsToIt() {
        TEditorWindow w;
        const QString played = w.Folder.filePath("played.wav");
        UseFileCard(w.Ctx(), played, 0);
        // With 6000 frames and the cursor at 1000, 5000 frames are left to play, so the output
        // file needs at least 44 + 20000 = 20044 bytes.
        w.Main->OpenFile(WriteWav(w.Folder.filePath("src.wav"), 2, 6000));
        TChildForm* c = w.Child();
        TAudioStream& s = *w.Doc()->Stream;
        c->View.CursorPos = 1000;
        QTest::mouseClick(c->PlayBtn, Qt::LeftButton);
        // Read straight after the click, before a waiting loop lets the timer carry the hand-shake
        // further.
        QCOMPARE(s.PlayState.load(), TransportState::Starting);
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Stopped, 5000);
        // The cursor gets its own wait because the stream can report Stopped before the window has
        // put the cursor back.
        QTRY_COMPARE_WITH_TIMEOUT(c->View.CursorPos, 1000u, 2000);
        // At least the 5000 frames of 2 x 16 bits after the 44-byte header (whole buffers go out).
        QVERIFY(QFileInfo(played).size() >= 44 + 5000 * 4);
        QVERIFY(w.Prompts.Messages.empty());
    }

    void RecordingDisablesCommandsUntilStoppedThenRebuilds() {
        TEditorWindow w;
        UseFileCard(w.Ctx(), w.Folder.filePath("played.wav"), 20);
        TDocument* d = w.NewProject(1, 8000, 16);
        TChildForm* c = w.Child();
        QTest::mouseClick(c->RecordBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(d->Stream->RecordState.load() == TransportState::Started, 3000);
        QVERIFY(!w.Main->MenuItem("CloseFileMI")->isEnabled());
        // Stopping only after some samples have arrived keeps the later length checks from
        // comparing zero with zero.
        QTRY_VERIFY_WITH_TIMEOUT(d->Stream->GetLength() > 0, 5000);
        QTest::mouseClick(c->StopBtn, Qt::LeftButton);
        // The command coming back marks the end of the stop; the checks below rely on the view
        // having been rebuilt by then.
        QTRY_VERIFY_WITH_TIMEOUT(w.Main->MenuItem("CloseFileMI")->isEnabled(), 5000);
        QCOMPARE(d->Stream->RecordState.load(), TransportState::Stopped);
        QVERIFY(d->Modified);
        QCOMPARE(d->View.SampleCount, d->Stream->GetLength());
        QCOMPARE(d->View.ViewLength, d->View.SampleCount);
        QVERIFY(w.Main->MenuItem("SaveMI")->isEnabled());
        QVERIFY(c->AudioPropertiesLB->text().endsWith(QString::number(d->Stream->GetLength())));
    }
};

QTEST_MAIN(TTransportTest)
#include "gui_transport_test.moc"
