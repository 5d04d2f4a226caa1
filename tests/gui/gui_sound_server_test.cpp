// The editor's buttons and timer through the real sound server that
// scripts/run-tests.sh starts (a null sink and a 1000 Hz sine source):
// a played tone reaches the sink's monitor, a recording holds the source's
// tone. Skipped when no such server runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QFile>
#include <QToolButton>
#include <cmath>
#include <numbers>
#include <thread>

#include "devices/wave_device.h"
#include "gui_fixture.h"

extern char** environ;

using namespace sq;
using namespace sq::test;

namespace {

/** The strongest whole frequency between lo and hi Hz (Goertzel scan). */
int DominantFrequency(const std::vector<int32_t>& v, size_t from, size_t to, double rate, int lo, int hi) {
    int best = 0;
    double bestPower = -1;
    for (int f = lo; f <= hi; ++f) {
        const double c = 2 * std::cos(2 * std::numbers::pi * f / rate);
        double s1 = 0, s2 = 0;
        for (size_t i = from; i < to; ++i) {
            const double s0 = v[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > bestPower) bestPower = power, best = f;
    }
    return best;
}

/** `parec` on the null sink's monitor, raw stereo 16-bit into a file while alive. */
class TMonitorCapture {
public:
    explicit TMonitorCapture(const QString& path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray p = path.toLocal8Bit();
        posix_spawn_file_actions_addopen(&actions, 1, p.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char* argv[] = {"parec",        "-d",    "sq_null.monitor",   "--format=s16le", "--rate=44100",
                              "--channels=2", "--raw", "--latency-msec=20", nullptr};
        if (posix_spawnp(&Pid, "parec", &actions, nullptr, const_cast<char**>(argv), environ) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TMonitorCapture() { Stop(); }
    bool Running() const { return Pid > 0; }
    void Stop() {
        if (Pid <= 0) return;
        ::kill(Pid, SIGTERM);
        int status;
        ::waitpid(Pid, &status, 0);
        Pid = -1;
    }

private:
    pid_t Pid = -1;
};

}  // namespace

class TSoundServerTest : public QObject {
    Q_OBJECT

    static void UsePortAudio(TContext& ctx) {
        SetWaveBackend(ctx, MakePortAudioBackend());
        ctx.PlayDeviceIndex = -1;
        ctx.RecordDeviceIndex = -1;
    }

private slots:
    void init() {
        if (qEnvironmentVariable("SQ_SOUND_SERVER") != "1")
            QSKIP("no test sound server: run the tests through scripts/run-tests.sh with pulseaudio installed");
    }

    void PlayButtonSendsTheToneToTheSink() {
        TEditorWindow w;
        UsePortAudio(w.Ctx());
        // One second of 440 Hz at half of full scale, in both channels.
        const QString tone = w.Folder.filePath("tone.wav");
        {
            TAudioStream s(w.Ctx(), 2, 44100, 16);
            std::vector<int32_t> v(44100);
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = static_cast<int32_t>(0.5 * SampleFullScale * std::sin(2 * std::numbers::pi * 440 * i / 44100.0));
            s.WriteBlock(0, 0, 44100, v.data());
            s.WriteBlock(1, 0, 44100, v.data());
            SaveWave(s, tone.toStdString());
        }
        w.Main->OpenFile(tone);
        TChildForm* c = w.Child();
        QVERIFY(c);
        const QString capture = w.Folder.filePath("monitor.raw");
        TMonitorCapture parec(capture);
        if (!parec.Running()) QSKIP("parec (pulseaudio-utils) is needed to listen to the sink");
        QTest::qWait(500);
        QTest::mouseClick(c->PlayBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.Doc()->Stream->PlayState.load() == TransportState::Started, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(w.Doc()->Stream->PlayState.load() == TransportState::Stopped, 10000);
        QTest::qWait(500);
        parec.Stop();
        QVERIFY(w.Prompts.Messages.empty());
        QTRY_COMPARE_WITH_TIMEOUT(c->View.CursorPos, 0u, 2000);

        QFile f(capture);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        std::vector<int32_t> left(bytes.size() / 4);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = int16_t(uint8_t(bytes[4 * i]) | uint8_t(bytes[4 * i + 1]) << 8);
        size_t first = left.size(), last = 0;
        for (size_t i = 0; i < left.size(); ++i)
            if (std::abs(left[i]) > 4000) first = std::min(first, i), last = i;
        QVERIFY2(first < last, qPrintable(QString("the monitor heard nothing in %1 frames").arg(left.size())));
        // About one second; a loaded machine may stretch it with gaps.
        QVERIFY(last - first >= 44100 * 9 / 10);
        QVERIFY(last - first <= 44100 * 3 / 2);
        QCOMPARE(DominantFrequency(left, first, last, 44100, 300, 900), 440);
    }

    void RecordButtonTakesTheSineSource() {
        TEditorWindow w;
        UsePortAudio(w.Ctx());
        TDocument* d = w.NewProject(1, 44100, 16);
        TChildForm* c = w.Child();
        QTest::mouseClick(c->RecordBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(d->Stream->RecordState.load() == TransportState::Started, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(d->Stream->GetLength() >= 2 * 44100, 10000);
        QTest::mouseClick(c->StopBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.Main->MenuItem("CloseFileMI")->isEnabled(), 5000);
        QVERIFY(w.Prompts.Messages.empty());
        const uint32_t n = d->Stream->GetLength();
        QCOMPARE(d->View.SampleCount, n);
        // The server may hand over what it buffered at the start in a burst.
        QVERIFY2(n >= 2 * 44100 && n <= 10 * 44100, qPrintable(QString::number(n)));

        std::vector<int32_t> v(n);
        d->Stream->ReadBlock(0, 0, n, v.data());
        // Past any start-up silence of the server.
        const size_t from = 22050;
        QVERIFY(std::abs(DominantFrequency(v, from, n, 44100, 500, 1500) - 1000) <= 1);
        int64_t peak = 0;
        for (size_t i = from; i < n; ++i) peak = std::max<int64_t>(peak, std::llabs(v[i]));
        // The sine source plays at half of full scale.
        QVERIFY2(std::abs(double(peak) / SampleFullScale - 0.5) < 0.1,
                 qPrintable(QString::number(double(peak) / SampleFullScale)));
    }
};

QTEST_MAIN(TSoundServerTest)
#include "gui_sound_server_test.moc"
