// Playback and recording through PortAudio and a real sound server: the
// private PulseAudio server of scripts/start-sound-server.sh, with a null
// sink "sq_null" as default output and a 1000 Hz sine source as default input.

#include <gtest/gtest.h>

#include <fcntl.h>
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
        SetWaveBackend(MakePortAudioBackend());
        PlayDeviceIndex = -1;
        RecordDeviceIndex = -1;
    }
    void TearDown() override {
        SetWaveBackend(nullptr);
        if (!Folder.empty()) TempFolderTest::TearDown();
    }
};

/** Frequency of a tone from its upward zero crossings. */
double ToneFrequency(const std::vector<int32_t>& v, size_t from, size_t to, double rate) {
    size_t first = 0, last = 0, count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (v[i - 1] < 0 && v[i] >= 0) {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    return count < 2 ? 0 : (count - 1) * rate / double(last - first);
}

/** Runs `parec` on the null sink's monitor into a raw file while alive. */
class MonitorCapture {
public:
    explicit MonitorCapture(const std::string& path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char* argv[] = {"parec", "-d", "sq_null.monitor", "--format=s16le", "--rate=44100", "--channels=2",
                              "--raw", "--latency-msec=20", nullptr};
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
    TWaveBackend& b = WaveBackend();
    ASSERT_GE(b.DeviceCount(TDeviceKind::Output), 1);
    ASSERT_GE(b.DeviceCount(TDeviceKind::Input), 1);
    EXPECT_FALSE(b.DeviceName(TDeviceKind::Output, 0).empty());
    EXPECT_FALSE(b.DeviceName(TDeviceKind::Input, 0).empty());
    EXPECT_EQ(b.DeviceName(TDeviceKind::Output, b.DeviceCount(TDeviceKind::Output)), "");
    InitDeviceIndices();
    EXPECT_EQ(PlayDeviceIndex.load(), 0);
    EXPECT_EQ(RecordDeviceIndex.load(), 0);
}

TEST_F(SoundServerTest, PlayedToneReachesTheSinkAtItsFrequencies) {
    // One second of 440 Hz on the left and 660 Hz on the right.
    TAudioStream s(2, 44100, 16);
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
    EXPECT_NEAR(double(last - first), 44100, 4410) << "about one second of tone";
    const size_t a = first + 2000, b = last - 2000;
    EXPECT_NEAR(ToneFrequency(l, a, b, 44100), 440, 2);
    EXPECT_NEAR(ToneFrequency(rr, a, b, 44100), 660, 2);
}

TEST_F(SoundServerTest, RecordingFromTheSineSourceHoldsItsTone) {
    TAudioStream s(1, 44100, 16);
    const TTransportResult r = RecordAndWait(s, 0, -1, 2 * 44100);
    ASSERT_TRUE(r.Ok()) << r.Detail;
    ASSERT_EQ(s.GetLength(), 2u * 44100);

    // The last one and a half seconds: past any start-up silence of the server.
    std::vector<int32_t> v(s.GetLength());
    s.ReadBlock(0, 0, s.GetLength(), v.data());
    const size_t from = 22050;
    EXPECT_NEAR(ToneFrequency(v, from, v.size(), 44100), 1000, 5);
    int64_t peak = 0;
    for (size_t i = from; i < v.size(); ++i) peak = std::max<int64_t>(peak, std::llabs(v[i]));
    // The sine source plays at half of full scale.
    EXPECT_NEAR(double(peak) / SampleFullScale, 0.5, 0.1);
    EXPECT_NEAR(double(s.PeakLevels[0].load()) / SampleFullScale, 0.5, 0.1);
}

}  // namespace
}  // namespace sq
