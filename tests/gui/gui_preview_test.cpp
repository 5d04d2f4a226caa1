// The effect dialogs' Preview button, through the real dialogs on the file
// sound card: what it plays is what OK then writes over the same piece, and
// until OK the document, its history and its modified mark stay as they were.
#include <QAbstractSlider>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSpinBox>
#include <cmath>
#include <numbers>

#include "devices/file_backend.h"
#include "gui/dialogs.h"
#include "gui_fixture.h"
#include "shell/preview.h"

using namespace sq;
using namespace sq::test;

namespace {

constexpr uint32_t Rate = 44100;

void PutLe(QByteArray& b, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b.append(static_cast<char>((v >> (8 * k)) & 0xff));
}

/** Stereo 16-bit: a 440 Hz sine on the left, 997 Hz on the right, at half
 *  scale (no delay of whole milliseconds puts the right one in phase). */
QString WriteSines(const QString& path, uint32_t frames) {
    QByteArray b("RIFF");
    const uint32_t data = frames * 4;
    PutLe(b, 36 + data, 4);
    b.append("WAVEfmt ");
    for (uint32_t v : {16u, 1u | (2u << 16), Rate, Rate * 4, 4u | (16u << 16)}) PutLe(b, v, 4);
    b.append("data");
    PutLe(b, data, 4);
    for (uint32_t i = 0; i < frames; ++i)
        for (double hz : {440.0, 997.0})
            PutLe(b, static_cast<uint16_t>(std::lround(16383 * std::sin(2 * std::numbers::pi * hz * i / Rate))), 2);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
    return path;
}

/** Interleaved 16-bit samples of a WAV the file sound card wrote. */
std::vector<int16_t> Played(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    std::vector<int16_t> v;
    for (qsizetype at = 44; at + 2 <= b.size(); at += 2)
        v.push_back(static_cast<int16_t>(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)));
    return v;
}

std::vector<int16_t> Samples(TAudioStream& s, uint32_t from, uint32_t count) {
    std::vector<int16_t> v(size_t(count) * 2), one(count);
    for (uint16_t c = 0; c < 2; ++c) {
        s.ReadRaw(c, from, count, one.data());
        for (uint32_t i = 0; i < count; ++i) v[size_t(i) * 2 + c] = one[i];
    }
    return v;
}

/** A control of the dialog by the name of its parameter line (or its own);
 *  false when there is none. */
bool SetValue(QDialog& d, const char* name, int v) {
    QWidget* w = d.findChild<QWidget*>(name);
    if (auto* s = qobject_cast<QSpinBox*>(w))
        s->setValue(v);
    else if (auto* s = qobject_cast<QAbstractSlider*>(w))
        s->setValue(v);
    else if (auto* c = qobject_cast<QComboBox*>(w))
        c->setCurrentIndex(v);
    else
        return false;
    return true;
}

struct TCase {
    const char* Name;
    const char* Operation;
    std::vector<std::pair<const char*, int>> Values;
    /** The piece: selected, or (a generator) the cursor at its start. */
    bool Select;
};

}  // namespace

class TPreviewTest : public QObject {
    Q_OBJECT

    static void UseFileCard(TContext& ctx, const QString& playFile) {
        TFileBackendOptions o;
        o.PlayFile = playFile.toStdString();
        o.Pace = 0;
        SetWaveBackend(ctx, std::make_unique<TFileWaveBackend>(o));
        ctx.PlayDeviceIndex = 0;
    }

private slots:
    void PreviewPlaysWhatOkWritesAndChangesNothingBefore() {
        const TCase cases[] = {
            {"volume", "Volume", {{"VolumeEdit", 40}}, true},
            // The sliders read 200 − gain: bands 1 and 2 cut, band 9 doubled.
            {"equalizer", "Equalize", {{"TrackBar1", 200}, {"TrackBar2", 200}, {"TrackBar9", 0}}, true},
            {"echo", "Echo", {{"nResponsesEdit", 3}, {"ResponseDelayEdit", 251}}, true},
            {"tone", "Tone", {{"FreqValueEdit", 2500}, {"LongEdit", 3}, {"PasteTypeBox", 2}}, false},
        };
        for (const TCase& k : cases) {
            TEditorWindow w;
            const QString played = w.Folder.filePath("played.wav");
            UseFileCard(w.Ctx(), played);
            w.Main->OpenFile(WriteSines(w.Folder.filePath("src.wav"), 12 * Rate));
            TDocument& doc = *w.Doc();
            const uint32_t from = 3 * Rate, count = 6 * Rate;
            doc.View.CursorPos = from;
            doc.View.MarkerSet = doc.View.SelectionSet = k.Select;
            doc.View.SelStart = from;
            doc.View.SelEnd = from + count - 1;
            const auto before = Samples(*doc.Stream, 0, 12 * Rate);

            int unset = 0;
            auto setAll = [&](QDialog& d) {
                for (const auto& [name, v] : k.Values) unset += SetValue(d, name, v) ? 0 : 1;
            };
            bool previewed = false, enabled = false, heldDown = false, released = false;
            w.Prompts.Dialogs.push_back([&](QDialog& d) {
                auto* form = qobject_cast<TParamForm*>(&d);
                if (!form || !form->PreviewBtn) return false;
                setAll(d);
                enabled = form->PreviewBtn->isEnabled();
                form->PreviewBtn->click();
                heldDown = form->PreviewBtn->isChecked();
                released = QTest::qWaitFor([&] { return !form->PreviewBtn->isChecked(); }, 10000);
                previewed = true;
                return false;  // Cancel
            });
            w.Main->RunOperation(k.Operation);
            QVERIFY2(previewed && enabled && heldDown && released, k.Name);
            QCOMPARE(unset, 0);
            QVERIFY2(w.Prompts.Messages.empty(), k.Name);
            QVERIFY2(Samples(*doc.Stream, 0, 12 * Rate) == before, k.Name);
            QCOMPARE(doc.UndoCount(), 0);
            QVERIFY(!doc.Modified);
            const std::vector<int16_t> got = Played(played);

            // OK with the same values writes what was heard.
            w.Prompts.Dialogs.push_back([&](QDialog& d) {
                setAll(d);
                return true;
            });
            w.Main->RunOperation(k.Operation);
            QCOMPARE(doc.UndoCount(), 1);
            const std::vector<int16_t> want = Samples(*doc.Stream, from, count);
            QVERIFY2(want != std::vector<int16_t>(before.begin() + from * 2, before.begin() + (from + count) * 2),
                     k.Name);
            QVERIFY2(got.size() >= want.size(), k.Name);
            QVERIFY2(std::equal(want.begin(), want.end(), got.begin()), k.Name);
            for (size_t i = want.size(); i < got.size(); ++i) QCOMPARE(got[i], int16_t(0));
        }
    }

    void EscEndsThePreviewAndTheNextClosesTheDialog() {
        TEditorWindow w;
        TFileBackendOptions o;
        o.PlayFile = w.Folder.filePath("played.wav").toStdString();
        o.Pace = 1;  // real time, so it is still playing when Esc comes
        SetWaveBackend(w.Ctx(), std::make_unique<TFileWaveBackend>(o));
        w.Ctx().PlayDeviceIndex = 0;
        w.Main->OpenFile(WriteSines(w.Folder.filePath("src.wav"), 10 * Rate));
        QString caption;
        bool playing = false, stillDown = false, upAfterEsc = false, idle = false, closedByEsc = false;
        w.Prompts.Dialogs.push_back([&](QDialog& d) {
            auto* form = qobject_cast<TParamForm*>(&d);
            if (!form || !form->PreviewBtn) return true;
            bool finished = false;
            QObject::connect(&d, &QDialog::finished, &d, [&finished] { finished = true; });
            caption = form->PreviewBtn->text();
            // Alt+P, as the caption's mnemonic says, through the shown dialog.
            d.show();
            QApplication::setActiveWindow(&d);
            (void)QTest::qWaitForWindowActive(&d);
            QTest::keyClick(&d, Qt::Key_P, Qt::AltModifier);
            playing = QTest::qWaitFor([&] { return w.Main->Preview->State() == TPreviewState::Playing; }, 5000);
            // A changed value starts it again with the new value.
            form->findChild<QSpinBox*>("VolumeEdit")->setValue(30);
            QTest::qWait(400);
            stillDown = form->PreviewBtn->isChecked() && form->PreviewBtn->text() == "Stop &preview";
            QTest::keyClick(&d, Qt::Key_Escape);
            upAfterEsc = !form->PreviewBtn->isChecked() && !finished;
            idle = QTest::qWaitFor([&] { return w.Main->Preview->State() == TPreviewState::Idle; }, 2000);
            QTest::keyClick(&d, Qt::Key_Escape);
            closedByEsc = finished && d.result() == QDialog::Rejected;
            return false;
        });
        w.Main->RunOperation("Volume");
        QCOMPARE(caption, QString("&Preview"));
        QVERIFY(playing);
        QVERIFY(stillDown);
        QVERIFY(upAfterEsc);
        QVERIFY(idle);
        QVERIFY(closedByEsc);
        QCOMPARE(w.Doc()->UndoCount(), 0);
    }

    void TheButtonIsOnEveryFormThatChangesTheAudioInBothLanguages() {
        TEditorWindow w("RUS");
        int forms = 0;
        for (TParamForm* f : w.Main->findChildren<TParamForm*>()) {
            bool changes = false;
            for (const TOperationRecord& r : OperationTable())
                if (r.Dialog && std::string(r.Dialog) == f->FormName() && Previewable(r)) changes = true;
            QCOMPARE(f->PreviewBtn != nullptr, changes);
            if (!f->PreviewBtn) continue;
            ++forms;
            QCOMPARE(f->PreviewBtn->text(), QString("&Прослушать"));
            // Inside the form, clear of every other control, laid out by the form or by hand.
            f->PlacePreview();
            QVERIFY2(f->rect().contains(f->PreviewBtn->geometry()), f->FormName());
            for (QWidget* b : f->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (b != f->PreviewBtn && b->isVisibleTo(f))
                    QVERIFY2(!b->geometry().intersects(f->PreviewBtn->geometry()),
                             qPrintable(QString(f->FormName()) + " " + b->objectName()));
        }
        QVERIFY(forms >= 10);
    }
};

QTEST_MAIN(TPreviewTest)
#include "gui_preview_test.moc"
