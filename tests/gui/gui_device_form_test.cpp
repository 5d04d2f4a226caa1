// The audio device dialog over a fake device list: what it lists, what it
// selects, what OK and Cancel store, and its volume-control buttons.
#include <QPushButton>
#include <QToolButton>

#include "devices/wave_device.h"
#include "gui/device_form.h"
#include "gui_fixture.h"

using namespace sq;
using namespace sq::test;

namespace {

/** Devices that are only names; nothing opens. */
class TNamedDevices : public TWaveBackend {
public:
    TNamedDevices(int outputs, int inputs) : Outputs(outputs), Inputs(inputs) {}
    int DeviceCount(TDeviceKind kind) override { return kind == TDeviceKind::Output ? Outputs : Inputs; }
    // Indexes count from zero and names from one, so output 0 is "Speakers 1" and input 2 is
    // "Microphone 3". An index outside the count for that kind gives an empty name.
    std::string DeviceName(TDeviceKind kind, int index) override {
        if (index < 0 || index >= DeviceCount(kind)) return "";
        return (kind == TDeviceKind::Output ? "Speakers " : "Microphone ") + std::to_string(index + 1);
    }
    std::unique_ptr<TWaveDevice> Open(TDeviceKind, int, const TWaveFormat&, uint32_t) override { return nullptr; }
    // Counts through a shared pointer because the backend is moved into the context: a test copies
    // the pointer first and can still read the count afterwards.
    void Rescan() override { ++*Rescans; }
    int Outputs, Inputs;
    std::shared_ptr<int> Rescans = std::make_shared<int>(0);
};

QStringList Items(const QComboBox* box) {
    QStringList l;
    for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
    return l;
}

}  // namespace

// Each test builds its own editor window and installs a fake backend before the dialog reads the
// device list, so no result depends on the machine's sound hardware or on another test.
class TDeviceFormTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with ListsSelectsAndStores by the _data suffix and runs that test
    // once per row. The values of a row must follow the column order and match the column types.
    // An index of −1 means that nothing is selected.
    void ListsSelectsAndStores_data() {
        QTest::addColumn<int>("outputs");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("storedPlay");
        QTest::addColumn<int>("storedRecord");
        QTest::addColumn<int>("shownPlay");  // selected entry when the dialog opens
        QTest::addColumn<int>("shownRecord");
        QTest::addColumn<int>("choosePlay");  // −2: leave as shown
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("wantPlay");
        QTest::addColumn<int>("wantRecord");
        QTest::newRow("first run, OK keeps the first entries") << 2 << 3 << 0 << 0 << 0 << 0 << -2 << true << 0 << 0;
        QTest::newRow("another output chosen") << 2 << 3 << 0 << 2 << 0 << 2 << 1 << true << 1 << 2;
        // The handler picks output 1 but answers Cancel, so the stored 0 must survive.
        QTest::newRow("cancel stores nothing") << 2 << 3 << 0 << 1 << 0 << 1 << 1 << false << 0 << 1;
        QTest::newRow("no input device") << 1 << 0 << 0 << -1 << 0 << -1 << -2 << true << 0 << -1;
        // Index 5 does not exist among two outputs, so the box opens with no selection; OK then
        // stores that −1 in place of the 5.
        QTest::newRow("stored index beyond the list") << 2 << 1 << 5 << 0 << -1 << 0 << -2 << true << -1 << 0;
    }
    void ListsSelectsAndStores() {
        QFETCH(int, outputs);
        QFETCH(int, inputs);
        QFETCH(int, storedPlay);
        QFETCH(int, storedRecord);
        QFETCH(int, shownPlay);
        QFETCH(int, shownRecord);
        QFETCH(int, choosePlay);
        QFETCH(bool, ok);
        QFETCH(int, wantPlay);
        QFETCH(int, wantRecord);
        auto backend = std::make_unique<TNamedDevices>(outputs, inputs);
        // Copied before the move below, which leaves backend empty.
        const auto rescans = backend->Rescans;
        TEditorWindow w("RUS");
        SetWaveBackend(w.Ctx(), std::move(backend));
        w.Ctx().PlayDeviceIndex = storedPlay;
        w.Ctx().RecordDeviceIndex = storedRecord;
        bool seen = false;
        // Queued before the menu item is triggered, since it runs while the dialog is up. Its
        // return value stands for the button: true is OK, false is Cancel.
        w.Prompts.Dialogs.push_back([&](QDialog& d) {
            auto& f = static_cast<TAudioSettingsForm&>(d);
            seen = true;
            QStringList play, record;
            for (int i = 1; i <= outputs; ++i) play << QString("Speakers %1").arg(i);
            for (int i = 1; i <= inputs; ++i) record << QString("Microphone %1").arg(i);
            CheckList(f.PlayDevBox, play, shownPlay);
            CheckList(f.RecordDevBox, record, shownRecord);
            // The marker is −2 because −1 is already a real index, that of an empty selection.
            if (choosePlay != -2) f.PlayDevBox->setCurrentIndex(choosePlay);
            return ok;
        });
        w.Main->MenuItem("AudioSettingsMI")->trigger();
        // Without this, a dialog that did not open would skip the checks inside the handler
        // unnoticed.
        QVERIFY(seen);
        QCOMPARE(w.Prompts.DialogsShown, QStringList{"AudioSettingsForm"});
        // Opening the dialog looks for devices again exactly once.
        QCOMPARE(*rescans, 1);
        QCOMPARE(w.Ctx().PlayDeviceIndex.load(), wantPlay);
        QCOMPARE(w.Ctx().RecordDeviceIndex.load(), wantRecord);
        // The choice reaches the settings at exit.
        w.Main->FormClose();
        // QCOMPARE needs the same type on both sides, hence the casts to the store's 64-bit
        // integers.
        QCOMPARE(w.Store.Integers["AudioDevice"], int64_t(wantPlay));
        QCOMPARE(w.Store.Integers["RecordDevice"], int64_t(wantRecord));
    }

    void VolumeButtonsStartTheControlOnlyWhenInstalled() {
        TEditorWindow w("ENG");
        SetWaveBackend(w.Ctx(), std::make_unique<TNamedDevices>(1, 1));
        // The form is driven directly, without the menu, so FormShow can be called again after the
        // availability answer changes.
        TAudioSettingsForm& f = *w.Main->AudioSettingsForm;
        std::vector<TDeviceKind> started;
        f.StartVolume = [&](TDeviceKind k) {
            started.push_back(k);
            return true;
        };
        f.VolumeAvailable = [] { return false; };
        f.FormShow();
        // isHidden reports the button's own state, while isVisible would also depend on the
        // windows around it being on screen.
        QVERIFY(f.SpeedButton1->isHidden());
        QVERIFY(f.SpeedButton2->isHidden());
        f.VolumeAvailable = [] { return true; };
        f.FormShow();
        QVERIFY(!f.SpeedButton1->isHidden());
        QVERIFY(!f.SpeedButton2->isHidden());
        // Clicked in reverse order, so the recorded sequence also proves which button belongs to
        // which kind: the second starts Input, the first Output.
        QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        QCOMPARE(started, (std::vector<TDeviceKind>{TDeviceKind::Input, TDeviceKind::Output}));
    }

    void TextsFollowTheLanguage() {
        TEditorWindow w("ENG");
        SetWaveBackend(w.Ctx(), std::make_unique<TNamedDevices>(0, 0));
        TAudioSettingsForm& f = *w.Main->AudioSettingsForm;
        QCOMPARE(f.windowTitle(), QString("Audiodevice settings"));
        QCOMPARE(f.Label1->text(), QString("Playback device:"));
        QCOMPARE(f.Label2->text(), QString("Recording device:"));
        QCOMPARE(f.BitBtn2->text(), QString("Cancel"));
        // The placeholders are checked after this call, which brings the boxes up to date with the
        // empty device list.
        f.FormShow();
        // No device of either kind: the same word in both languages.
        QCOMPARE(f.PlayDevBox->placeholderText(), QString::fromUtf8("Отсутствует"));
        QCOMPARE(f.RecordDevBox->placeholderText(), QString::fromUtf8("Отсутствует"));
        w.Main->ApplyLanguage("RUS");
        QCOMPARE(f.windowTitle(), QString::fromUtf8("Настройка аудиоустройств"));
        QCOMPARE(f.Label1->text(), QString::fromUtf8("Устройство воспроизведения:"));
        QCOMPARE(f.BitBtn2->text(), QString::fromUtf8("Отмена"));
        // The longer Russian texts must not change the dialog's size.
        QCOMPARE(f.size(), QSize(347, 166));
    }

private:
    /** The entries, the selected one, and "Отсутствует" exactly when empty. */
    static void CheckList(QComboBox* box, const QStringList& want, int selected) {
        // QFAIL records the failure and returns from this helper, not from the caller, so a
        // handler goes on and still gives its answer.
        if (Items(box) != want) QFAIL(qPrintable(box->objectName() + " lists " + Items(box).join(", ")));
        if (box->currentIndex() != selected)
            QFAIL(qPrintable(
                QString("%1 selects %2, wanted %3").arg(box->objectName()).arg(box->currentIndex()).arg(selected)));
        // A list with entries must have no placeholder even when nothing is selected, as in the
        // row with stored index 5.
        const QString placeholder = want.isEmpty() ? QString::fromUtf8("Отсутствует") : QString();
        if (box->placeholderText() != placeholder)
            QFAIL(qPrintable(box->objectName() + " shows " + box->placeholderText()));
    }
};

// Supplies main with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TDeviceFormTest)
#include "gui_device_form_test.moc"
