// Playback and recording through PortAudio and a real sound server: the
// private PulseAudio server of scripts/start-sound-server.sh, with a null
// sink "sq_null" as default output and a 1000 Hz sine source as default input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "devices/playback.h"
#include "devices/recording.h"
#include "support/temp_folder.h"

extern char** environ;

namespace sq {
namespace {

constexpr double Pi = 3.14159265358979323846;

class SoundServerTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        if (!std::getenv("SQ_SOUND_SERVER"))
            GTEST_SKIP() << "no test sound server: run the tests through scripts/run-tests.sh "
                            "with pulseaudio installed";
        TempFolderTest::SetUp();
        SetWaveBackend(Ctx, MakePortAudioBackend());
        Ctx.PlayDeviceIndex = -1;
        Ctx.RecordDeviceIndex = -1;
    }
    void TearDown() override {
        SetWaveBackend(Ctx, nullptr);
        if (!Folder.empty()) TempFolderTest::TearDown();
    }
};

/** The strongest whole frequency between lo and hi Hz (Goertzel scan): it
 *  holds even when a loaded machine leaves gaps in the sound. */
int DominantFrequency(const std::vector<int32_t>& v, size_t from, size_t to, double rate, int lo, int hi) {
    int best = 0;
    double bestPower = -1;
    for (int f = lo; f <= hi; ++f) {
        const double c = 2 * std::cos(2 * Pi * f / rate);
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

/** Runs `parec` on the null sink's monitor into a raw file while alive. */
class MonitorCapture {
public:
    explicit MonitorCapture(const std::string& path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char* argv[] = {"parec",        "-d",    "sq_null.monitor",   "--format=s16le", "--rate=44100",
                              "--channels=2", "--raw", "--latency-msec=20", nullptr};
        if (posix_spawnp(&Pid, "parec", &actions, nullptr, const_cast<char**>(argv), environ) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~MonitorCapture() { Stop(); }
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

TEST_F(SoundServerTest, DevicesAreListedWithTheDefaultFirst) {
    TWaveBackend& b = WaveBackend(Ctx);
    ASSERT_GE(b.DeviceCount(TDeviceKind::Output), 1);
    ASSERT_GE(b.DeviceCount(TDeviceKind::Input), 1);
    EXPECT_FALSE(b.DeviceName(TDeviceKind::Output, 0).empty());
    EXPECT_FALSE(b.DeviceName(TDeviceKind::Input, 0).empty());
    EXPECT_EQ(b.DeviceName(TDeviceKind::Output, b.DeviceCount(TDeviceKind::Output)), "");
    const int outputs = b.DeviceCount(TDeviceKind::Output);
    b.Rescan();
    EXPECT_EQ(b.DeviceCount(TDeviceKind::Output), outputs);
    InitDeviceIndices(Ctx);
    EXPECT_EQ(Ctx.PlayDeviceIndex.load(), 0);
    EXPECT_EQ(Ctx.RecordDeviceIndex.load(), 0);
}

TEST_F(SoundServerTest, PlayedToneReachesTheSinkAtItsFrequencies) {
    // One second of 440 Hz on the left and 660 Hz on the right.
    TAudioStream s(Ctx, 2, 44100, 16);
    std::vector<int32_t> left(44100), right(44100);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<int32_t>(0.5 * SampleFullScale * std::sin(2 * Pi * 440 * i / 44100.0));
        right[i] = static_cast<int32_t>(0.25 * SampleFullScale * std::sin(2 * Pi * 660 * i / 44100.0));
    }
    s.WriteBlock(0, 0, 44100, left.data());
    s.WriteBlock(1, 0, 44100, right.data());

    const std::string capture = Path("monitor.raw");
    MonitorCapture parec(capture);
    ASSERT_TRUE(parec.Running()) << "parec (pulseaudio-utils) is needed to listen to the sink";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TTransportResult r = PlayAndWait(s, 0, -1, 44099);
    ASSERT_TRUE(r.Ok()) << r.Detail;
    EXPECT_EQ(s.Position.load(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    parec.Stop();

    const auto bytes = test::ReadFileBytes(capture);
    std::vector<int32_t> l(bytes.size() / 4), rr(bytes.size() / 4);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = int16_t(bytes[4 * i] | bytes[4 * i + 1] << 8);
        rr[i] = int16_t(bytes[4 * i + 2] | bytes[4 * i + 3] << 8);
    }
    size_t first = l.size(), last = 0;
    for (size_t i = 0; i < l.size(); ++i)
        if (std::abs(l[i]) > 4000) first = std::min(first, i), last = i;
    ASSERT_LT(first, last) << "the sink's monitor heard nothing (" << l.size() << " frames captured)";
    // About one second of tone; a busy machine may stretch it with gaps.
    EXPECT_GE(last - first, 44100 * 9 / 10);
    EXPECT_LE(last - first, 44100 * 3 / 2);
    EXPECT_NEAR(DominantFrequency(l, first, last, 44100, 300, 900), 440, 1);
    EXPECT_NEAR(DominantFrequency(rr, first, last, 44100, 300, 900), 660, 1);
}

TEST_F(SoundServerTest, RecordingFromTheSineSourceHoldsItsTone) {
    TAudioStream s(Ctx, 1, 44100, 16);
    const TTransportResult r = RecordAndWait(s, 0, -1, 2 * 44100);
    ASSERT_TRUE(r.Ok()) << r.Detail;
    ASSERT_EQ(s.GetLength(), 2u * 44100);

    // The last one and a half seconds: past any start-up silence of the server.
    std::vector<int32_t> v(s.GetLength());
    s.ReadBlock(0, 0, s.GetLength(), v.data());
    const size_t from = 22050;
    EXPECT_NEAR(DominantFrequency(v, from, v.size(), 44100, 500, 1500), 1000, 1);
    int64_t peak = 0;
    for (size_t i = from; i < v.size(); ++i) peak = std::max<int64_t>(peak, std::llabs(v[i]));
    // The sine source plays at half of full scale.
    EXPECT_NEAR(double(peak) / SampleFullScale, 0.5, 0.1);
    EXPECT_NEAR(double(s.PeakLevels[0].load()) / SampleFullScale, 0.5, 0.1);
}

}  // namespace
}  // namespace sq
