// Playback as editors have it (Space, Shift+Space, P, a click while playing)
// and the defects a daily user met, through the real widgets on the file
// sound card, whose output file holds exactly what was played.
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <thread>

#include "devices/file_backend.h"
#include "devices/transport.h"
#include "gui/dialogs/file_forms.h"
#include "gui/dialogs/more_forms.h"
#include "gui_fixture.h"
#include "view/drawing.h"

using namespace sq;
using namespace sq::test;

namespace {

using TFrame = std::pair<int16_t, int16_t>;

/** Frame i of the test file: left i mod 30000 − 15000, right i / 30000, so
 *  every frame of the document is told from every other one. */
TFrame Frame(uint32_t i) {
    // The remainder becomes signed before 15000 is taken off, so the left side runs from -15000 to
    // 14999: frame 0 is (-15000, 0), frame 45000 is (0, 1). Frame 15000 is (0, 0), the same as
    // silence, so a test that tells sound from silence must keep to frames other than that one.
    return {static_cast<int16_t>(int32_t(i % 30000) - 15000), static_cast<int16_t>(i / 30000)};
}

// Lowest byte first, as WAV wants it: 44100 (0xAC44) in four bytes gives 44 AC 00 00. `bytes` may
// be 4 at most, since a shift by 32 bits is undefined.
void PutLe(QByteArray& b, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b.append(static_cast<char>((v >> (8 * k)) & 0xff));
}

/** A 16-bit PCM WAV of `channels` channels from sample(frame, channel). */
QString WritePcm(const QString& path, uint16_t channels, uint32_t rate, uint32_t frames,
                 const std::function<int16_t(uint32_t, uint16_t)>& sample) {
    // The header built here is exactly 44 bytes long, and Played() skips the same number.
    QByteArray b("RIFF");
    const uint32_t data = frames * channels * 2;
    // The RIFF size leaves out its own eight leading bytes, so it is the other 36 header bytes
    // plus the samples.
    PutLe(b, 36 + data, 4);
    b.append("WAVEfmt ");
    PutLe(b, 16, 4);
    PutLe(b, 1, 2);
    PutLe(b, channels, 2);
    PutLe(b, rate, 4);
    // Bytes per second, then bytes per frame: 176400 and 4 for stereo at 44100 Hz.
    PutLe(b, rate * channels * 2, 4);
    PutLe(b, channels * 2, 2);
    PutLe(b, 16, 2);
    b.append("data");
    PutLe(b, data, 4);
    // Frames outside, channels inside: the samples of one frame lie side by side, as PCM stores
    // them.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c) PutLe(b, static_cast<uint16_t>(sample(i, c)), 2);
    // The file is closed when f goes out of scope, so the bytes are written out before the caller
    // opens the path.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
    return path;
}

// Always stereo, because a frame's number needs both channels: the left one alone repeats after
// 30000 frames.
QString WriteNumbered(const QString& path, uint32_t frames, uint32_t rate = 44100) {
    return WritePcm(path, 2, rate, frames,
                    [](uint32_t i, uint16_t c) { return c == 0 ? Frame(i).first : Frame(i).second; });
}

/** The frames of a stereo 16-bit file the file sound card wrote. */
std::vector<TFrame> Played(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives an empty list, so callers check the size before they
    // trust a loop over the frames.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    std::vector<TFrame> v;
    // Four bytes are one stereo frame; an incomplete frame at the end is dropped.
    for (qsizetype at = 44; at + 4 <= b.size(); at += 4) {
        // The bytes go through uint8_t because a negative char would spread its sign over the high
        // byte. Bytes 68 C5 make 0xC568, which is -15000 as int16_t.
        auto s = [&](qsizetype k) { return static_cast<int16_t>(uint8_t(b[k]) | (uint8_t(b[k + 1]) << 8)); };
        v.push_back({s(at), s(at + 2)});
    }
    return v;
}

}  // namespace

// QtTest runs each private slot as a test of its own. The helpers stand above the slots section so
// that they are not run as tests. The tests share no members: documents, played files and sound
// cards are made anew inside them.
class TPlayTest : public QObject {
    Q_OBJECT

    /** The file card; onBuffer runs on its thread before each buffer completes. */
    static TFileWaveBackend& UseFileCard(TContext& ctx, const QString& playFile,
                                         std::function<void(TDeviceKind, uint64_t)> onBuffer = {}) {
        TFileBackendOptions o;
        o.PlayFile = playFile.toStdString();
        o.Pace = 0;
        o.OnBuffer = std::move(onBuffer);
        auto b = std::make_unique<TFileWaveBackend>(o);
        // The reference is taken while b still holds the backend; after the move below b is empty.
        TFileWaveBackend& ref = *b;
        SetWaveBackend(ctx, std::move(b));
        ctx.PlayDeviceIndex = 0;
        ctx.RecordDeviceIndex = 0;
        return ref;
    }

    // Sends one key to the main window with the wave box focused. The QVERIFY checks leave only
    // this helper when they fail; the failure is recorded, but the calling test goes on to its
    // next line.
    static void Key(TEditorWindow& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Focus and shortcuts both depend on the window being active, so activation comes first
        // and is waited for.
        w.Main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.Main.get()));
        QApplication::setActiveWindow(w.Main.get());
        // With the focus on a button, Space would press that button, and in an edit field P would
        // be typed.
        w.Child()->WaveBox->setFocus();
        QTRY_VERIFY(w.Child()->WaveBox->hasFocus());
        // Through the window, as the system delivers keys, so shortcuts see them.
        QTest::keyClick(w.Main->windowHandle(), key, mods);
    }

    // `to` is the last selected frame, not the one after it: 1000 to 2999 is 2000 frames. The
    // marker flag is set along with the selection flag, and the tests clear both together.
    static void Select(TViewState& v, uint32_t from, uint32_t to) {
        v.MarkerSet = v.SelectionSet = true;
        v.SelStart = from;
        v.SelEnd = to;
    }

private slots:
    void SpacePlaysExactlyTheSelection() {
        TEditorWindow w;
        const QString played = w.Folder.filePath("played.wav");
        UseFileCard(w.Ctx(), played);
        w.Main->OpenFile(WriteNumbered(w.Folder.filePath("src.wav"), 6000));
        TChildForm* c = w.Child();
        TAudioStream& s = *w.Doc()->Stream;
        // A cursor away from the selection shows whether playback starts at 1000, as wanted, or at
        // 100.
        c->View.CursorPos = 100;
        Select(c->View, 1000, 2999);
        Key(w, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(played), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Stopped, 5000);
        const std::vector<TFrame> got = Played(played);
        QVERIFY(got.size() >= 2000);
        // Played frame f is document frame 1000 + f for the 2000 selected ones; after them the
        // rest of the buffer must be silence, not the document's frame 3000.
        for (uint32_t f = 0; f < got.size(); ++f) {
            const TFrame want = f < 2000 ? Frame(1000 + f) : TFrame{0, 0};
            if (got[f] != want) QFAIL(qPrintable(QString("frame %1 is not the selection's").arg(f)));
        }
        // Nothing but the one buffer the selection fits in.
        QCOMPARE(got.size(), size_t(PlayBufferSize / 4));
        // The window follows the stream with a delay, hence the wait. The cursor ends on the
        // selection's first frame and not back at 100.
        QTRY_COMPARE_WITH_TIMEOUT(c->View.CursorPos, 1000u, 2000);
        QVERIFY(w.Prompts.Messages.empty());

        // Without a selection Space plays from the cursor to the end, as the play button does.
        c->View.MarkerSet = c->View.SelectionSet = false;
        c->View.CursorPos = 5000;
        // The stream is already stopped here, so waiting for Stopped alone would pass before
        // anything plays. With the old file gone, its reappearance shows that the new playback has
        // begun.
        QFile::remove(played);
        Key(w, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(played), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Stopped, 5000);
        const std::vector<TFrame> rest = Played(played);
        for (uint32_t f = 0; f < 1000; ++f) QCOMPARE(rest[f], Frame(5000 + f));
        // The 1000 frames from 5000 to 5999 are the last of the document, so the next one is
        // padding.
        QCOMPARE(rest[1000], TFrame(0, 0));
    }

    void ShiftSpaceLoopsTheSelectionSeamlesslyUntilStopped() {
        TEditorWindow w;
        const QString played = w.Folder.filePath("played.wav");
        // Atomic, because the test thread sets it while the card's thread reads it. While it is
        // null the callback stops nothing.
        std::atomic<TAudioStream*> stream{nullptr};
        // The buffer number counts from 0, so 2 is the third buffer. The second loop further down
        // stops by the same comparison and so needs the count to begin again with each playback.
        UseFileCard(w.Ctx(), played, [&](TDeviceKind, uint64_t n) {
            // Stopped by hand after three buffers: a dozen turns of the loop.
            if (n == 2 && stream.load()) RequestStop(stream.load()->PlayState);
        });
        w.Main->OpenFile(WriteNumbered(w.Folder.filePath("src.wav"), 6000));
        TChildForm* c = w.Child();
        TAudioStream& s = *w.Doc()->Stream;
        stream = &s;
        Select(c->View, 1000, 1999);
        QFile::remove(played);
        Key(w, Qt::Key_Space, Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(played), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Stopped, 5000);
        const std::vector<TFrame> got = Played(played);
        QVERIFY2(got.size() >= 2 * 1000, "the selection played at least twice");
        // Frame 999 is document frame 1999 and frame 1000 must be document frame 1000 again, with
        // no silence between. This holds up to the end of the last buffer, which the loop fills
        // completely.
        for (uint32_t f = 0; f < got.size(); ++f)
            if (got[f] != Frame(1000 + f % 1000)) QFAIL(qPrintable(QString("frame %1 breaks the loop").arg(f)));

        // Without a selection: the visible zone (once the first loop's end has reached the window).
        stream = nullptr;
        QTest::qWait(100);
        c->View.MarkerSet = c->View.SelectionSet = false;
        c->View.ViewStart = 2000;
        // The view has a start and a length, unlike the selection's inclusive end: this zone is
        // frames 2000 to 2499.
        c->View.ViewLength = 500;
        stream = &s;
        QFile::remove(played);
        Key(w, Qt::Key_Space, Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(played), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Stopped, 5000);
        const std::vector<TFrame> zone = Played(played);
        QVERIFY(zone.size() >= 1000);
        for (uint32_t f = 0; f < zone.size(); ++f)
            if (zone[f] != Frame(2000 + f % 500)) QFAIL(qPrintable(QString("zone frame %1").arg(f)));
    }

    void PauseResumesAtTheSameSample() {
        TEditorWindow w;
        const QString played = w.Folder.filePath("played.wav");
        // Unpaced, but slow enough to press keys in between.
        UseFileCard(w.Ctx(), played,
                    [](TDeviceKind, uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        // More than 13 seconds of sound at 44100 Hz, so that the end is not reached before the
        // keys are pressed.
        const uint32_t frames = 600000;
        w.Main->OpenFile(WriteNumbered(w.Folder.filePath("src.wav"), frames));
        TChildForm* c = w.Child();
        TAudioStream& s = *w.Doc()->Stream;
        Key(w, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Started && s.Position.load() > 20000, 5000);
        Key(w, Qt::Key_P);
        // Compared at once, without a wait: pausing has to be complete when the key press returns,
        // and the played file is read right after it.
        QCOMPARE(s.PlayState.load(), TransportState::Stopped);
        const std::vector<TFrame> first = Played(played);
        const uint32_t paused = c->View.CursorPos;
        QVERIFY(paused > 0 && paused < frames);
        // Playback began at frame 0, so the number of frames written is also the document frame to
        // go on from. A cursor off by even one buffer would fail here.
        QCOMPARE(size_t(paused), first.size());
        for (uint32_t f = 0; f < first.size(); f += 997) QCOMPARE(first[f], Frame(f));
        // The cursor may be moved meanwhile: P goes on where the sound stopped.
        c->View.CursorPos = 10;
        Key(w, Qt::Key_P);
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Started, 3000);
        // The position counts document frames, not frames since the resume, so the target is taken
        // from the pause point.
        QTRY_VERIFY_WITH_TIMEOUT(s.Position.load() > paused + 20000, 5000);
        Key(w, Qt::Key_Space);  // stops
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Stopped, 5000);
        const std::vector<TFrame> second = Played(played);
        QVERIFY(second.size() > 20000);
        // The resumed playback writes its file from the start, so its frame 0 must be document
        // frame `paused`: none repeated, none skipped, and none from the moved cursor at 10.
        for (uint32_t f = 0; f < second.size(); ++f)
            if (second[f] != Frame(paused + f)) QFAIL(qPrintable(QString("resumed frame %1").arg(f)));
    }

    void AClickWhilePlayingMovesThePlayback() {
        TEditorWindow w;
        const QString played = w.Folder.filePath("played.wav");
        UseFileCard(w.Ctx(), played,
                    [](TDeviceKind, uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        const uint32_t frames = 900000;
        w.Main->OpenFile(WriteNumbered(w.Folder.filePath("src.wav"), frames));
        TChildForm* c = w.Child();
        TAudioStream& s = *w.Doc()->Stream;
        QTest::mouseClick(c->PlayBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Started && s.Position.load() > 10000, 5000);
        // Three quarters across the whole visible file is about frame 675000, far ahead of what
        // has been played by then, so the jump cannot be mistaken for ordinary progress.
        const int x = c->WaveBox->width() * 3 / 4;
        QTest::mouseClick(c->WaveBox, Qt::LeftButton, {}, QPoint(x, c->WaveBox->height() / 2));
        // Read straight after the click, since the running playback moves the cursor on.
        const uint32_t target = c->View.CursorPos;
        QVERIFY(target > frames / 2);
        QTRY_VERIFY_WITH_TIMEOUT(s.Position.load() > target + 20000, 5000);
        c->StopBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Stopped, 5000);
        // The played file: the start, then at a buffer's border on from the click.
        const std::vector<TFrame> got = Played(played);
        // Counts the leading frames that follow the document from its start; it stops at the first
        // one that came from the click.
        uint32_t jump = 0;
        while (jump < got.size() && got[jump] == Frame(jump)) ++jump;
        QVERIFY(jump > 0 && jump < got.size());
        // Four bytes make a frame, so the switch must fall on a whole number of buffers: one
        // already being played is finished, not cut.
        QCOMPARE(jump % (PlayBufferSize / 4), 0u);
        for (uint32_t f = jump; f < got.size(); ++f)
            if (got[f] != Frame(target + f - jump)) QFAIL(qPrintable(QString("frame %1 after the click").arg(f)));
        // The play line is the cursor: it shows where the sound is.
        QVERIFY(c->View.CursorPos >= target);
    }

    void MetersReadDecibelsHoldPeaksAndLightTheClipLamp() {
        TEditorWindow w;
        UseFileCard(w.Ctx(), w.Folder.filePath("played.wav"),
                    [](TDeviceKind, uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        // Left a sine at half scale (−6 dBFS), right a square at full scale.
        w.Main->OpenFile(WritePcm(w.Folder.filePath("src.wav"), 2, 44100, 44100, [](uint32_t i, uint16_t c) {
            // 16384 is half of 32768, and 20·log10(0.5) is -6.02 dB. The square changes sides
            // every 22 frames, about 1 kHz, and touches both ends of the 16-bit range.
            return c == 0 ? static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 1000 * i / 44100.0)))
                          : static_cast<int16_t>((i / 22) % 2 ? 32767 : -32768);
        }));
        TChildForm* c = w.Child();
        TAudioStream& s = *w.Doc()->Stream;
        QTest::mouseClick(c->PlayBtn, Qt::LeftButton);
        // The right channel's peak rises above 0 once a buffer has been measured; before that the
        // meters would have nothing to show.
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Started && s.PeakLevels[1].load() > 0, 5000);
        // The timer's handler is called directly, so the check does not depend on when the timer
        // next fires.
        w.Main->ConrolTimerTimer();
        QVERIFY(std::abs(c->Meters.HoldDb.at(0) - -6.02) < 0.05);
        QVERIFY(!c->Meters.Clipped.at(0));
        QVERIFY(c->Meters.Clipped.at(1));
        QVERIFY(c->LevelBox->toolTip().contains("dBFS"));
        c->StopBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(s.PlayState.load() == TransportState::Stopped, 5000);
        // Run once more after the stop, so that the picture examined below is drawn in the stopped
        // state.
        w.Main->ConrolTimerTimer();
        // After the stop: no bars, the right lamp still red at the meters' right end.
        const QImage& im = c->LevelBox->Image;
        // redLeft starts beyond the picture and shrinks to the leftmost red column. The one-pixel
        // frame is left out of the search.
        int red = 0, redLeft = im.width();
        for (int y = 1; y < im.height() - 1; ++y)
            for (int x = 1; x < im.width() - 1; ++x)
                if (QColor(im.pixel(x, y)) == QColor(Qt::red)) ++red, redLeft = std::min(redLeft, x);
        QVERIFY(red > 0);
        // Red further left than the lamp's width would be a remaining piece of a level bar.
        QVERIFY(redLeft >= im.width() - 1 - ClipLampWidth);
    }

    void TheStatusBarTakesATypedSelection() {
        TEditorWindow w;
        w.Main->OpenFile(WriteWav(w.Folder.filePath("src.wav"), 1, 80000, 8000));
        TViewState& v = w.Doc()->View;
        TMainForm& m = *w.Main;
        // Selecting everything first makes the typed text replace the old one; Return hands it
        // over.
        auto type = [&](QLineEdit* e, const QString& text) {
            e->setFocus();
            e->selectAll();
            QTest::keyClicks(e, text);
            QTest::keyClick(e, Qt::Key_Return);
        };
        // At 8000 Hz, 1.250 s is frame 10000. The end field names the moment after the selection:
        // 2.000 s is frame 16000, so the last selected frame is 15999 and the length is 6000
        // frames, 0.750 s.
        type(m.SelStartEdit, "0:00:01.250");
        type(m.SelEndEdit, "0:00:02.000");
        QVERIFY(v.SelectionSet);
        QCOMPARE(v.SelStart, 10000u);
        QCOMPARE(v.SelEnd, 15999u);
        QCOMPARE(m.SelLengthEdit->text(), QString("0:00:00.750"));
        QCOMPARE(m.SelectionLabel->text(), QString("Selection: 0:00:01.250 – 0:00:02.000,  length 0:00:00.750"));
        // In samples: the length moves the end.
        m.SelUnitBox->setCurrentIndex(1);
        QCOMPARE(m.SelStartEdit->text(), QString("10000"));
        // The start stays at 10000, and 100 frames from there end with 10099; the end field again
        // shows one more, 10100.
        type(m.SelLengthEdit, "100");
        QCOMPARE(v.SelEnd, 10099u);
        QCOMPARE(m.SelEndEdit->text(), QString("10100"));
        // Nonsense is not taken: the field shows the selection again.
        type(m.SelStartEdit, "soon");
        QCOMPARE(v.SelStart, 10000u);
        QCOMPARE(m.SelStartEdit->text(), QString("10000"));
        m.ApplyLanguage("RUS");
        QCOMPARE(m.SelUnitBox->itemText(1), Q("отсчеты"));
    }

    void RecordingEndsWithTheWaveformDrawn() {
        // Into a new project, and over a long file that was opened (its
        // overview comes from the file itself until pages change).
        for (const bool over : {false, true}) {
            TEditorWindow w;
            // One second of a 440 Hz sine, which the file card hands over as if it came from a
            // microphone.
            const QString source = WritePcm(w.Folder.filePath("sine.wav"), 1, 8000, 8000, [](uint32_t i, uint16_t) {
                return static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * i / 8000.0)));
            });
            TFileBackendOptions o;
            o.PlayFile = w.Folder.filePath("played.wav").toStdString();
            o.RecordFile = source.toStdString();
            o.Pace = 20;
            SetWaveBackend(w.Ctx(), std::make_unique<TFileWaveBackend>(o));
            w.Ctx().PlayDeviceIndex = 0;
            w.Ctx().RecordDeviceIndex = 0;
            TDocument* d = nullptr;
            if (over) {
                // 50 seconds of pure silence, so any height found in the overview can only come
                // from the recording.
                w.Main->OpenFile(WritePcm(w.Folder.filePath("quiet.wav"), 1, 8000, 400000,
                                          [](uint32_t, uint16_t) { return int16_t(0); }));
                d = w.Doc();
            } else {
                d = w.NewProject(1, 8000, 16);
            }
            TChildForm* c = w.Child();
            QTest::mouseClick(c->RecordBtn, Qt::LeftButton);
            // Waiting for more than 16000 frames guarantees that the stretch examined later has
            // been recorded over.
            QTRY_VERIFY_WITH_TIMEOUT(
                d->Stream->RecordState.load() == TransportState::Started && d->Stream->Position.load() > 16000, 10000);
            QTest::mouseClick(c->StopBtn, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(w.Main->MenuItem("CloseFileMI")->isEnabled(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(d->Stream->RecordState.load(), TransportState::Stopped, 5000);
            // Lets the pending repaints run, so that the wave box's image read below is current.
            QApplication::processEvents();
            // The whole document in the overview at once, not only after a fine zoom.
            QCOMPARE(c->View.ViewLength, c->View.SampleCount);
            const uint32_t taken = over ? 16000 : c->View.SampleCount;
            // The overview spreads its points over the whole document, so only the recorded share
            // is searched: 16000 of 400000 frames is the first twenty-fifth. The product is formed
            // in 64 bits to avoid overflow.
            const size_t points = size_t(uint64_t(taken) * OverviewSize / c->View.SampleCount);
            // Both start at 0, so a flat overview leaves them there and fails the check below.
            int32_t top = 0, bottom = 0;
            for (size_t k = 0; k < points; ++k) {
                const TOverviewPoint& p = c->Overview.Channels.at(0).at(k);
                top = std::max({top, p.First, p.Second});
                bottom = std::min({bottom, p.First, p.Second});
            }
            QVERIFY2(top > 0 && bottom < 0, over ? "flat over the opened file" : "flat in the new project");
            // And on the screen: the wave box shows more than the centre line where the take is.
            const QImage img = c->WaveBox->Image;
            QVERIFY(!img.isNull());
            // The column in the middle of the take: a fiftieth of the width over the long file,
            // half of it in a new project. Column 0 is avoided.
            const int x = std::max(1, int(int64_t(img.width()) * taken / c->View.SampleCount / 2));
            int drawnRows = 0;
            // The background colour is read near the top of the same column, which works as long
            // as the wave does not reach that row.
            const QRgb background = img.pixel(x, 3);
            for (int y = 0; y < img.height(); ++y)
                if (img.pixel(x, y) != background) ++drawnRows;
            QVERIFY2(drawnRows > 5, "the wave box is flat after the recording");
        }
    }

    void JoinAndMixListInOpeningOrderAndCancel() {
        TEditorWindow w;
        for (const char* n : {"a.wav", "b.wav", "c.wav"}) w.Main->OpenFile(WriteWav(w.Folder.filePath(n), 1, 100));
        // Bring the first one forward: the window order is now b, c, a.
        w.Main->PageControl->setCurrentIndex(0);
        QApplication::processEvents();
        const size_t documents = w.Main->Editor.Documents.size();
        for (const char* item : {"ConnectFilesMI", "MixFilesMI"}) {
            QStringList listed;
            bool cancelShown = false;
            // The handler stands in for the user while the dialog is open. Its captured locals
            // stay valid because trigger() returns only after the dialog is closed.
            w.Prompts.Dialogs.push_back([&](QDialog& dlg) {
                auto& f = static_cast<TFilesForm&>(dlg);
                for (int i = 0; i < f.ListBox->count(); ++i) listed << f.ListBox->item(i)->text();
                auto* cancel = f.findChild<QPushButton*>("CancelBtn");
                cancelShown = cancel && cancel->text() == "Cancel" && f.rect().contains(cancel->geometry());
                return false;  // Cancel
            });
            w.Main->MenuItem(item)->trigger();
            // The count is checked before the three entries are indexed.
            QCOMPARE(listed.size(), 3);
            QVERIFY2(listed[0].contains("a.wav") && listed[1].contains("b.wav") && listed[2].contains("c.wav"),
                     qPrintable(listed.join(", ")));
            QVERIFY2(cancelShown, item);
            QCOMPARE(w.Main->Editor.Documents.size(), documents);  // cancelled: nothing made
        }
        // A real Cancel click closes the dialog unaccepted.
        TFilesForm& j = *w.Main->MoreForms->ConnectFilesForm;
        // exec() blocks, so the click is queued beforehand and delivered by the dialog's own event
        // loop.
        QTimer::singleShot(0, [&] { QTest::mouseClick(j.findChild<QPushButton*>("CancelBtn"), Qt::LeftButton); });
        QCOMPARE(j.exec(), int(QDialog::Rejected));
    }

    void SaveAsKeepsTheTypedType() {
        TEditorWindow w;
        w.Main->OpenFile(WriteWav(w.Folder.filePath("src.wav"), 1, 4000));
        const QString typed = w.Folder.filePath("x.ogg");
        // The chosen type and the typed extension disagree on purpose: the extension has to win.
        w.Prompts.SaveType = SaveTypeIndex("FLAC");
        w.Prompts.SaveNames = {typed};
        w.Main->MenuItem("SaveAsMI")->trigger();
        QVERIFY(!QFileInfo::exists(w.Folder.filePath("x.flac")));
        QFile f(typed);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // An Ogg stream begins with these four letters, so the content is checked and not just the
        // name.
        QCOMPARE(f.read(4), QByteArray("OggS"));
        QCOMPARE(QString::fromStdString(w.Doc()->FileName), typed);
    }

    void SettingsSpeakTheInterfaceLanguage() {
        for (const char* lang : {"ENG", "RUS"}) {
            TEditorWindow w(lang);
            QStringList items;
            w.Prompts.Dialogs.push_back([&](QDialog& dlg) {
                auto& f = static_cast<TSettingsForm&>(dlg);
                for (int i = 0; i < f.LangBox->count(); ++i) items << f.LangBox->itemText(i);
                QTest::mouseClick(f.SelectFolderBtn, Qt::LeftButton);
                return false;
            });
            w.Main->MenuItem("SettingsMI")->trigger();
            if (std::string(lang) == "ENG") {
                // The texts are the folder dialog's title, its accept button and its cancel
                // button, in that order.
                QCOMPARE(w.Prompts.FolderTexts, QStringList({"Select folder", "Select", "Cancel"}));
                QCOMPARE(items, QStringList({"Russian", "English"}));
            } else {
                QCOMPARE(w.Prompts.FolderTexts, QStringList({Q("Выбор папки"), Q("Выбрать"), Q("Отмена")}));
                QCOMPARE(items, QStringList({Q("Русский"), Q("Английский")}));
            }
        }
    }

    void HelpContentsKeepTheirLinksApart() {
        for (const char* page : {":/help/help_eng.html", ":/help/help_rus.html"}) {
            QFile f(page);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QTextBrowser b;
            b.setHtml(QString::fromUtf8(f.readAll()));
            // Plain text drops the markup, so links with nothing between them would run together
            // here; the dots must survive as separators.
            const QString text = b.toPlainText();
            const bool eng = QString(page).contains("eng");
            QVERIFY2(text.contains(eng ? "Getting started · Tutorial · Document window" : Q("Начало работы · Пример")),
                     page);
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included after it
// because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TPlayTest)
#include "gui_play_test.moc"
