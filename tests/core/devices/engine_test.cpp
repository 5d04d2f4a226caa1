// Playback and recording engines driven through the file backend, which
// keeps every byte a device would have played or delivered.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "devices/file_backend.h"
#include "devices/playback.h"
#include "devices/recording.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

/** Stored value of channel k at sample i: the two ends of the range first,
 *  then a hash that differs per channel, so a swapped or shifted channel shows. */
int32_t RefStored(int k, uint32_t i, uint16_t bps) {
    // Half the range: 128 for one byte, 32768 for two. It is 64-bit because four bytes give 2^31,
    // which int32_t cannot hold.
    const int64_t h = int64_t(1) << (8 * bps - 1);
    if (i == 0) return static_cast<int32_t>(-h);
    if (i == 1) return static_cast<int32_t>(h - 1);
    uint32_t x = (i + 1) * 2654435761u ^ (uint32_t(k) + 1) * 0x9E3779B9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    // The remainder lies in 0 … 2h − 1, so taking h off gives −h … h − 1, the full signed range of
    // the width.
    return static_cast<int32_t>(int64_t(x % uint64_t(2 * h)) - h);
}

/** The bytes a device carries for a stored value (8-bit ones unsigned). */
void PutDevice(uint8_t* out, int32_t stored, uint16_t bps) {
    for (int b = 0; b < bps; ++b) out[b] = static_cast<uint8_t>(uint32_t(stored) >> (8 * b));
    // Flipping the top bit adds 128: stored −128 (0x80) becomes 0, and stored 0 becomes 0x80, the
    // silence of unsigned audio.
    if (bps == 1) out[0] ^= 0x80;
}

// Joins the bytes low one first, then moves the sample's sign bit up to bit 31 and back down to
// extend it: FF FF with bps 2 is shifted by 16 and gives −1. It does not undo the 8-bit flip of
// PutDevice, so single bytes must come in signed. It also reads the WAV header fields.
int32_t GetStored(const uint8_t* in, uint16_t bps) {
    uint32_t v = 0;
    for (int b = 0; b < bps; ++b) v |= uint32_t(in[b]) << (8 * b);
    const int shift = 32 - 8 * bps;
    return static_cast<int32_t>(v << shift) >> shift;
}

// Shared ground of the engine tests: a document with a known pattern, a backend working on files,
// and helpers that compute what either side should hold. A test fills Options first
// (MakeRecordFile does part of it), then calls UseBackend, then starts an engine.
class EngineTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        Options.PlayFile = Path("out.wav");
        Options.Pace = 0;
        Ctx.PlayDeviceIndex = 0;
        Ctx.RecordDeviceIndex = 0;
    }
    void TearDown() override {
        // The backend works on files under Path(), so it is taken out before the base fixture
        // tears down.
        SetWaveBackend(Ctx, nullptr);
        TempFolderTest::TearDown();
    }
    // Builds a new backend from Options as they stand now; a test that changes them later calls
    // this again.
    void UseBackend() { SetWaveBackend(Ctx, std::make_unique<TFileWaveBackend>(Options)); }

    std::unique_ptr<TAudioStream> MakeStream(uint16_t channels, uint16_t bits, uint32_t length) {
        auto s = std::make_unique<TAudioStream>(Ctx, channels, 44100, bits);
        // Holds one channel's samples at a time, not interleaved frames, and is refilled for each
        // channel. With length 0 it stays empty and the document has no samples.
        std::vector<uint8_t> raw(size_t(length) * s->BytesPerSample);
        for (uint16_t k = 0; k < channels; ++k) {
            for (uint32_t i = 0; i < length; ++i)
                PutDevice(&raw[size_t(i) * s->BytesPerSample], RefStored(k, i, s->BytesPerSample), s->BytesPerSample);
            // The loop above has just rewritten the whole buffer with PutDevice, so this undoes
            // its flip exactly once per channel.
            if (s->BytesPerSample == 1)
                for (auto& b : raw) b ^= 0x80;  // stored 8-bit samples are signed
            s->WriteRaw(k, 0, length, raw.data());
        }
        return s;
    }

    int32_t Stored(TAudioStream& s, uint16_t k, uint32_t i) {
        // Four bytes fit the widest sample. The stored form is signed at 8 bits too, so GetStored
        // can read it directly.
        uint8_t b[4];
        s.ReadRaw(k, i, 1, b);
        return GetStored(b, s.BytesPerSample);
    }

    /** The data bytes of the play file; checks its header against the stream. */
    std::vector<uint8_t> PlayedBytes(const TAudioStream& s) {
        auto bytes = test::ReadFileBytes(Options.PlayFile);
        EXPECT_GE(bytes.size(), 44u);
        // A failed EXPECT does not leave the function, so a short file has to return here before
        // its header is indexed.
        if (bytes.size() < 44) return {};
        // Fields of the plain 44-byte WAV header: channels at 22, sample rate at 24, bytes per
        // frame at 32, bits per sample at 34; the sound data follows at 44.
        EXPECT_EQ(GetStored(&bytes[22], 2), s.ChannelCount);
        EXPECT_EQ(uint32_t(GetStored(&bytes[24], 4)), s.SampleRate);
        EXPECT_EQ(GetStored(&bytes[32], 2), s.ChannelCount * s.BytesPerSample);
        EXPECT_EQ(GetStored(&bytes[34], 2), s.BitsPerSample);
        return {bytes.begin() + 44, bytes.end()};
    }

    /** A record file of `frames` frames: channel k holds RefStored(k + 10, …)
     *  at amplitude 1 / (k + 1), so peaks differ per channel. */
    void MakeRecordFile(uint16_t channels, uint16_t bits, uint32_t frames) {
        test::WavBuilder w;
        w.Channels = channels;
        w.Bits = bits;
        // Rounds bits up to whole bytes: 16 gives 2, 24 gives 3.
        const uint16_t bps = (bits + 7) / 8;
        for (uint32_t i = 0; i < frames; ++i)
            for (uint16_t k = 0; k < channels; ++k) {
                uint8_t b[4];
                PutDevice(b, RecordedStored(k, i, bps), bps);
                w.Data.insert(w.Data.end(), b, b + bps);
            }
        Options.RecordFile = Path("in.wav");
        test::WriteFileBytes(Options.RecordFile, w.Build());
        RecordFrames = frames;
    }
    // What the record file holds for channel k at frame i. The offset of 10 gives it another hash
    // than the document's own RefStored(k, …), so overwritten and kept samples can be told apart.
    // The division truncates toward zero: at 16 bits channel 1 starts with −16384, then 16383.
    int32_t RecordedStored(int k, uint32_t i, uint16_t bps) const {
        const int32_t v = RefStored(k + 10, i, bps);
        return k == 0 ? v : static_cast<int32_t>(v / (k + 1));
    }

    TFileBackendOptions Options;
    // Length of the record file, by which expected values wrap round. It is 0 until MakeRecordFile
    // runs, so that must come before any modulo by it.
    uint32_t RecordFrames = 0;
};

// ---- playback ---------------------------------------------------------------

struct PlayCase {
    const char* Name;
    uint16_t Channels, Bits;
    // −1 plays all channels; otherwise the zero-based index of the only one heard.
    int Channel;
    // Length counts samples per channel. EndPos is a sample index and is itself played, so Cursor
    // 40 with EndPos 40 plays one sample.
    uint32_t Length, Cursor, EndPos;
};
// GoogleTest finds this by argument type and prints the name instead of the struct's raw bytes.
void PrintTo(const PlayCase& c, std::ostream* os) {
    *os << c.Name;
}

class PlayFormats : public EngineTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayFormats, DeviceGetsTheStoredSamplesInWholeFramesAndTheCursorReturns) {
    const PlayCase c = GetParam();
    UseBackend();
    auto s = MakeStream(c.Channels, c.Bits, c.Length);
    const uint16_t bps = s->BytesPerSample, frame = bps * c.Channels;
    // The part of a buffer that holds whole frames only. Every size expected below is counted in
    // this, not in PlayBufferSize.
    const uint32_t usable = UsableBufferBytes(PlayBufferSize, frame);
    ASSERT_EQ(usable % frame, 0u);

    const TTransportResult r = PlayAndWait(*s, c.Cursor, c.Channel, c.EndPos);
    ASSERT_TRUE(r.Ok()) << r.Detail;
    EXPECT_EQ(s->PlayState.load(), TransportState::Stopped);
    EXPECT_EQ(s->Position.load(), c.Cursor) << "a playback that ends by itself returns to its start";

    const auto data = PlayedBytes(*s);
    const uint32_t last = std::min(c.EndPos, c.Length - 1);
    // Both ends are played, hence the + 1: from 1000 to 5000 makes 4001 frames.
    const uint32_t played = last - c.Cursor + 1;
    // Rounded up, as the device takes full buffers: a single played frame still costs one.
    const uint32_t buffers = (played + usable / frame - 1) / (usable / frame);
    ASSERT_EQ(data.size(), size_t(buffers) * usable);
    // Starts as silence, 0x80 for unsigned 8-bit and 0 otherwise. The loop fills in only what is
    // heard, so left-out channels and the rest of the last buffer are compared as silence too.
    std::vector<uint8_t> expected(data.size(), bps == 1 ? 0x80 : 0);
    for (uint32_t f = 0; f < played; ++f)
        for (uint16_t k = 0; k < c.Channels; ++k)
            if (c.Channel == -1 || c.Channel == k)
                PutDevice(&expected[size_t(f) * frame + k * bps], Stored(*s, k, c.Cursor + f), bps);
    ASSERT_EQ(data, expected);
}

TEST_F(EngineTest, PlaybackFeedsTheLevelMetersPerChannel) {
    // Each width, both channels: the meter holds the buffer's largest
    // magnitude, a channel left out of playback reads zero.
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (int channel : {-1, 1}) {
            auto s = MakeStream(2, bits, 4000);
            const uint16_t bps = s->BytesPerSample;
            std::vector<uint8_t> buffer(size_t(1000) * 2 * bps);
            s->Position = 2;  // past the two full-scale samples at the start
            // The end point 3999 is far off, so the buffer sets the limit: 1000 frames, samples 2
            // to 1001.
            const uint32_t n = FillPlayBuffer(*s, channel, 3999, buffer.data(), uint32_t(buffer.size()));
            ASSERT_EQ(n, 1000u);
            for (uint16_t k = 0; k < 2; ++k) {
                uint32_t maxAbs = 0;
                for (uint32_t i = 2; i < 2 + n; ++i) {
                    // 64-bit, because at 32 bits a sample may be −2^31, whose negation does not
                    // fit int32_t.
                    const int64_t v = Stored(*s, k, i);
                    maxAbs = std::max<uint32_t>(maxAbs, uint32_t(v < 0 ? -v : v));
                }
                const int32_t want = channel == -1 || channel == k ? PeakOnFullScale(maxAbs, s->SampleModulus) : 0;
                EXPECT_EQ(s->PeakLevels[k].load(), want) << bits << " bits, channel " << k;
                if (channel == -1 || channel == k) {
                    // Guards the expected value itself: among 1000 hashed samples the largest
                    // comes well above half scale, so a meter and an expectation that are both
                    // zero cannot pass as a match.
                    EXPECT_GT(want, SampleFullScale / 2) << bits;
                }
            }
        }
    }
}

// The lambda makes Name part of the test's name, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Engine, PlayFormats,
                         ::testing::Values(
                             // One channel of a stereo document: stereo frames, the other side silent.
                             PlayCase{"StereoRightOnly", 2, 16, 1, 20000, 0, 19999},
                             // 8-bit goes out unsigned: stored −128 → 0, 127 → 255.
                             PlayCase{"Mono8Bit", 1, 8, -1, 30000, 0, 29999},
                             // Frame sizes that do not divide the buffer.
                             PlayCase{"ThreeChannels24Bit", 3, 24, -1, 6000, 0, 5999},
                             PlayCase{"FiveChannels16Bit", 5, 16, 2, 7000, 0, 6999},
                             PlayCase{"SevenChannels8Bit", 7, 8, -1, 9000, 0, 8999},
                             // Play to the end of the visible zone from a cursor inside it.
                             PlayCase{"ToEndOfZone32Bit", 2, 32, -1, 20000, 1000, 5000},
                             // A cursor on the end point plays that sample, then silence.
                             PlayCase{"CursorAtEndPoint", 2, 16, -1, 100, 40, 40}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EngineTest, StoppedPlaybackLeavesPositionAtTheLastFilledSample) {
    TAudioStream* stream = nullptr;
    // The callback must be in Options before UseBackend, when there is no stream yet. It therefore
    // captures the pointer by reference, and the pointer is set before playback starts.
    Options.OnBuffer = [&stream](TDeviceKind, uint64_t n) {
        if (n == 2) RequestStop(stream->PlayState);
    };
    UseBackend();
    auto s = MakeStream(2, 16, 200000);
    stream = s.get();
    // The request only sets the state; TimerStartPlayback then takes it up and starts the engine.
    ASSERT_EQ(RequestPlay(*s, s->GetLength()), TStartRequest::Requested);
    TTransportResult r;
    auto t = TimerStartPlayback(*s, 500, 0, 199999, [&r](const TTransportResult& x) { r = x; });
    ASSERT_TRUE(t);
    // Waits for the engine to end, so the result, the state and the file are read only afterwards.
    t->Join();
    ASSERT_TRUE(r.Ok()) << r.Detail;
    EXPECT_EQ(s->PlayState.load(), TransportState::Stopped);

    // Everything filled went to the device, in order, and Position is just past it.
    const auto data = PlayedBytes(*s);
    // A stereo 16-bit frame is 4 bytes.
    const uint32_t perBuffer = PlayBufferSize / 4;
    const size_t buffers = data.size() / PlayBufferSize;
    // The stop is asked for at n == 2, the third buffer counting from 0. A fourth may already be
    // under way by then, hence the range.
    EXPECT_GE(buffers, 3u);
    EXPECT_LE(buffers, 4u);
    EXPECT_EQ(s->Position.load(), 500 + buffers * perBuffer);
    EXPECT_EQ(r.Position, s->Position.load());
    // Checks every 997th frame, enough to show a lost, repeated or swapped buffer. The + 2 steps
    // over the left sample to the right one.
    for (uint32_t f = 0; f < buffers * perBuffer; f += 997)
        ASSERT_EQ(GetStored(&data[f * 4 + 2], 2), Stored(*s, 1, 500 + f)) << f;
}

TEST_F(EngineTest, ChannelChangeRestartsPlaybackWhereItStood) {
    // The pause in each buffer keeps the playback running long enough for the restart to catch it
    // midway.
    Options.OnBuffer = [](TDeviceKind, uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    UseBackend();
    auto s = MakeStream(2, 16, 500000);
    ASSERT_EQ(RequestPlay(*s, s->GetLength()), TStartRequest::Requested);
    auto t = TimerStartPlayback(*s, 0, 0, 499999);
    while (s->PlayState.load() != TransportState::Started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Ends the running engine but leaves the state at Starting, so TimerStartPlayback can go on
    // without another RequestPlay.
    ASSERT_TRUE(RestartPlayback(*s, 1));
    EXPECT_EQ(s->PlayState.load(), TransportState::Starting);
    // Read after the old engine has stopped, so it is the point where the new one takes over.
    const uint32_t stoppedAt = s->Position.load();
    EXPECT_GT(stoppedAt, 0u);
    t = TimerStartPlayback(*s, stoppedAt, 2, 499999);  // item 2: the right channel
    ASSERT_TRUE(t);
    StopTransport(*s, 1);
    t.reset();
    EXPECT_FALSE(RestartPlayback(*s, 1)) << "nothing to restart once stopped";
}

// ---- recording --------------------------------------------------------------

struct RecordCase {
    const char* Name;
    uint16_t Channels, Bits;
    // −1 records into all channels; otherwise the zero-based index of the only one written.
    int Channel;
    // Existing is the document's length beforehand. Frames is a count, unlike the inclusive EndPos
    // of PlayCase. The cases keep Cursor at or below Existing, since the checks have no expected
    // value for a gap between them.
    uint32_t Existing, Cursor, Frames;
};
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.Name;
}

class RecordFormats : public EngineTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordFormats, OverwritesFromTheCursorAndLengthensKeepingOtherChannels) {
    const RecordCase c = GetParam();
    const uint16_t bps = (c.Bits + 7) / 8;
    MakeRecordFile(c.Channels, c.Bits, 1001);  // shorter than a buffer: it loops
    UseBackend();
    auto s = MakeStream(c.Channels, c.Bits, c.Existing);

    const TTransportResult r = RecordAndWait(*s, c.Cursor, c.Channel, c.Frames);
    ASSERT_TRUE(r.Ok()) << r.Detail;
    EXPECT_EQ(r.Frames, c.Frames);
    EXPECT_EQ(r.DroppedFrames, 0u);
    EXPECT_EQ(s->RecordState.load(), TransportState::Stopped);
    EXPECT_EQ(s->Position.load(), c.Cursor + c.Frames);

    for (uint16_t k = 0; k < c.Channels; ++k) {
        const bool written = c.Channel == -1 || c.Channel == k;
        // With 10000 samples, cursor 4000 and 20000 frames into the left channel, the left one
        // grows to 24000 and the right one stays at 10000.
        EXPECT_EQ(s->ChannelLength(k), written ? std::max(c.Existing, c.Cursor + c.Frames) : c.Existing) << k;
        // Looks at each sample until just past the cursor, where an offset error would show, then
        // at every seventh to save time.
        for (uint32_t i = 0; i < s->ChannelLength(k); i += (i < c.Cursor + 4 ? 1 : 7)) {
            const bool recorded = written && i >= c.Cursor && i < c.Cursor + c.Frames;
            // Recording starts with the file's first frame and loops after RecordFrames: with
            // cursor 4000, sample 5002 is recorded frame 1002, which is file frame 1. Samples
            // outside the recorded span must still hold the document's pattern.
            const int32_t want =
                recorded ? RecordedStored(k, (i - c.Cursor) % RecordFrames, bps) : RefStored(k, i, bps);
            ASSERT_EQ(Stored(*s, k, i), want) << "channel " << k << " sample " << i;
        }
    }
    // The device's most negative value stays at the negative end of full
    // scale. Level bars show each written channel's peak of its last buffer
    // (channel k has amplitude 1 / (k + 1), and both ends of the device range
    // count as full scale); channels not written show none.
    if (c.Channel <= 0) {
        // The file's frame 0 is the most negative value, and it lands on the cursor. The condition
        // lets this run only when channel 0 was recorded.
        EXPECT_LE(s->ReadSample(0, c.Cursor), -int32_t(SampleFullScale));
    }
    for (uint16_t k = 0; k < c.Channels; ++k) {
        const int32_t peak = s->PeakLevels[k].load();
        if (c.Channel != -1 && c.Channel != k) {
            EXPECT_EQ(peak, 0) << k;
        } else if (k == 0) {
            // The file's extremes come round every 1001 frames, so a last buffer of at least that
            // length contains them and the peak is exact.
            EXPECT_EQ(peak, int32_t(SampleFullScale));
        } else {
            // Channel 1 should show about 0.5, channel 2 about 0.333. The tolerance takes up the
            // truncated division.
            EXPECT_NEAR(double(peak) / SampleFullScale, 1.0 / (k + 1), 0.01) << k;
        }
    }
}

// The cursor lies inside the document, exactly at its end (ThreeChannels24Bit), or in an empty one
// (Stereo32Bit).
INSTANTIATE_TEST_SUITE_P(Engine, RecordFormats,
                         ::testing::Values(
                             // Inside the document and past its end.
                             RecordCase{"Stereo16All", 2, 16, -1, 10000, 4000, 20000},
                             // Into the left channel: the right one stays as it was, and shorter.
                             RecordCase{"Stereo16LeftOnly", 2, 16, 0, 10000, 4000, 20000},
                             RecordCase{"Mono8Bit", 1, 8, -1, 5000, 100, 60000},
                             RecordCase{"ThreeChannels24Bit", 3, 24, -1, 1000, 1000, 12000},
                             RecordCase{"Stereo32Bit", 2, 32, -1, 0, 0, 9000},
                             RecordCase{"SixChannels16BitRight", 6, 16, 1, 500, 200, 9500}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EngineTest, StopRightAfterTheStartStillRecordsOneFullBuffer) {
    MakeRecordFile(2, 16, 100000);
    TAudioStream* stream = nullptr;
    Options.OnBuffer = [&stream](TDeviceKind, uint64_t n) {
        // Asks for the stop at the very first buffer; the engine must still deliver that one
        // whole.
        if (n == 0) RequestStop(stream->RecordState);
    };
    UseBackend();
    auto s = MakeStream(2, 16, 0);
    stream = s.get();
    ASSERT_EQ(RequestRecord(*s), TStartRequest::Requested);
    auto t = TimerStartRecording(*s, 0, 0);
    ASSERT_TRUE(t);
    t->Join();
    EXPECT_EQ(s->RecordState.load(), TransportState::Stopped);
    EXPECT_EQ(s->GetLength(), RecordBufferSize / 4);
    // The file has 100000 frames, so it does not loop within this buffer and the index needs no
    // modulo.
    EXPECT_EQ(Stored(*s, 1, 12287), RecordedStored(1, 12287, 2));
}

TEST_F(EngineTest, EarlyStopsNeverLeaveAStateStuck) {
    MakeRecordFile(1, 16, 1000);
    UseBackend();
    auto s = MakeStream(1, 16, 50000);

    // Withdrawn before the timer took it: no engine ever starts.
    ASSERT_EQ(RequestPlay(*s, 50000), TStartRequest::Requested);
    // No engine has taken the request yet, so the stop withdraws it and the state is Stopped at
    // once.
    StopBtnClick(*s);
    EXPECT_EQ(s->PlayState.load(), TransportState::Stopped);
    EXPECT_FALSE(TimerStartPlayback(*s, 0, 0, 49999));
    ASSERT_EQ(RequestRecord(*s), TStartRequest::Requested);
    StopTransport(*s, 1);  // must return, not wait forever
    EXPECT_FALSE(TimerStartRecording(*s, 0, 0));

    // Stopped while the engine is starting ("starting2"): it stops after its
    // first buffer and says so.
    s->PlayState = TransportState::Starting2;
    // In Starting2 an engine counts as the owner of the state, so the request goes only as far as
    // Stopping; the engine itself sets Stopped when it ends.
    RequestStop(s->PlayState);
    EXPECT_EQ(s->PlayState.load(), TransportState::Stopping);
    // PlayStream takes its starting point from Position. It is called directly here, so it runs on
    // the test's own thread.
    s->Position = 100;
    EXPECT_TRUE(PlayStream(*s, -1, 49999).Ok());
    EXPECT_EQ(s->PlayState.load(), TransportState::Stopped);
    // One buffer of mono 16-bit frames, 2 bytes each, counted on from 100.
    EXPECT_EQ(s->Position.load(), 100 + PlayBufferSize / 2);

    // The same for recording: the state is set by hand, and RecordStream must still return one
    // full buffer.
    s->RecordState = TransportState::Starting2;
    RequestStop(s->RecordState);
    s->Position = 0;
    const TTransportResult r = RecordStream(*s, -1);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.Frames, RecordBufferSize / 2);
    EXPECT_EQ(s->RecordState.load(), TransportState::Stopped);
}

// ---- devices that refuse or vanish -------------------------------------------

TEST_F(EngineTest, RefusedDeviceLeavesCursorAndDocumentAlone) {
    MakeRecordFile(2, 24, 1000);  // a format the document does not have
    UseBackend();
    auto s = MakeStream(2, 16, 3000);

    Ctx.PlayDeviceIndex = 3;  // no such device
    TTransportResult r = PlayAndWait(*s, 1234, -1, 2999);
    EXPECT_EQ(r.Error, TTransportError::OpenRefused);
    EXPECT_EQ(s->Position.load(), 1234u);
    EXPECT_EQ(s->PlayState.load(), TransportState::Stopped);
    EXPECT_EQ(TransportMessage(TDeviceKind::Output, r, "ENG").Text,
              "Audiodevice cannot play file with the current characteristics");

    // The record device index is still 0, so this refusal comes from the format: the file has 24
    // bits, the document 16.
    r = RecordAndWait(*s, 100, -1, 5000);
    EXPECT_EQ(r.Error, TTransportError::OpenRefused);
    EXPECT_EQ(s->RecordState.load(), TransportState::Stopped);
    EXPECT_EQ(s->GetLength(), 3000u);
    // The sample at the cursor keeps its old value, so nothing was written before the refusal.
    EXPECT_EQ(Stored(*s, 0, 100), RefStored(0, 100, 2));
    EXPECT_EQ(TransportMessage(TDeviceKind::Input, r, "RUS").Text,
              "Выбранное аудиоустройство не может произвести запись с текущими параметрами");
}

TEST_F(EngineTest, VanishingDeviceEndsTheEngineWithAnError) {
    for (bool silently : {false, true}) {
        SCOPED_TRACE(silently ? "goes quiet" : "reports an error");
        Options.FailAfterBuffers = 2;
        Options.FailSilently = silently;
        // In the silent round no error arrives, and the engine can only notice that buffers stop
        // coming. A short timeout keeps that wait brief.
        Options.StallTimeoutMs = 200;
        MakeRecordFile(2, 16, 1000);
        // Needed in each round, as the backend must be built from the changed Options.
        UseBackend();
        auto s = MakeStream(2, 16, 100000);

        TTransportResult r = PlayAndWait(*s, 0, -1, 99999);
        EXPECT_EQ(r.Error, TTransportError::DeviceLost);
        EXPECT_EQ(s->PlayState.load(), TransportState::Stopped);
        EXPECT_FALSE(TransportMessage(TDeviceKind::Output, r, "ENG").Text.empty());

        // Without a frame limit, only the loss of the device can end this recording.
        r = RecordAndWait(*s, 0, -1, RecordUnlimited);
        EXPECT_EQ(r.Error, TTransportError::DeviceLost);
        EXPECT_EQ(s->RecordState.load(), TransportState::Stopped);
        // Two buffers of 4-byte frames. The playback before it does not use up the recording's
        // share.
        EXPECT_EQ(r.Frames, 2 * RecordBufferSize / 4) << "what was recorded before is kept";
    }
}

TEST_F(EngineTest, StartButtonsCheckDocumentStatesAndDevices) {
    Options.OutputDevices = 0;
    Options.InputDevices = 0;
    UseBackend();
    auto s = MakeStream(1, 16, 10);
    EXPECT_EQ(RequestPlay(*s, 10), TStartRequest::NoDevice);
    EXPECT_EQ(RequestRecord(*s), TStartRequest::NoDevice);
    EXPECT_EQ(s->PlayState.load(), TransportState::Stopped);
    EXPECT_EQ(s->RecordState.load(), TransportState::Stopped);
    TTransportResult r = RecordAndWait(*s, 0, -1, 100);
    EXPECT_EQ(r.Error, TTransportError::NoDevice);
    EXPECT_EQ(TransportMessage(TDeviceKind::Input, r, "RUS").Text, "Устройство записи не найдено");

    // Devices are back, so from here on a refusal can only come from the length or the states.
    Options.OutputDevices = Options.InputDevices = 1;
    UseBackend();
    // The second argument is the length to judge by: 0 stands for an empty document although the
    // stream has 10 samples.
    EXPECT_EQ(RequestPlay(*s, 0), TStartRequest::Ignored) << "empty document";
    // The states below are set by hand; no engine runs behind them.
    s->RecordState = TransportState::Started;
    EXPECT_EQ(RequestPlay(*s, 10), TStartRequest::Ignored) << "recording runs";
    s->RecordState = TransportState::Stopped;
    s->PlayState = TransportState::Starting2;
    EXPECT_EQ(RequestRecord(*s), TStartRequest::Ignored) << "playback runs";
    r = RecordAndWait(*s, 0, -1, 100);
    EXPECT_EQ(r.Error, TTransportError::NotStarted);
    EXPECT_EQ(s->PlayState.load(), TransportState::Starting2) << "the running playback is left alone";
    // No engine is there to leave Starting2, so the state is put back before the stream is
    // destroyed.
    s->PlayState = TransportState::Stopped;
}

}  // namespace
}  // namespace sq
