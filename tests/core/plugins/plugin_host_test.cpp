// The plugin host against lv2apply (lilv's own tool) on the same input and
// control values, every plugin of two Debian packages on noise, and plugins
// that crash, hang or lie (tests/plugins/misbehaving_plugins.cpp).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "lang/plugin_texts.h"
#include "plugins/apply_plugin.h"
#include "plugins/host_process.h"
#include "plugins/plugin_error.h"
#include "plugins/plugin_scan.h"
#include "store/audio_stream.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

// Prefix shared by the URIs of the swh LV2 plugins. A short name such as "amp" appended to it
// gives both the key for Find and the URI handed to lv2apply; the noise test uses it the other way
// round, as a prefix test on a plugin's Id.
constexpr const char* kSwh = "http://plugin.org.uk/swh-plugins/";

// Runs the command through the shell with its output dropped. A program that is not installed
// makes the shell return a nonzero status, so it counts as absent just like one that fails.
bool Have(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

/** 24-bit stored samples of channel ch. */
std::vector<int32_t> Stored(TAudioStream& s, uint16_t ch) {
    const uint32_t n = s.ChannelLength(ch);
    std::vector<uint8_t> raw(size_t(n) * s.BytesPerSample);
    // An empty channel skips the read, since data() of an empty vector may be null; the result is
    // then an empty vector.
    if (n) s.ReadRaw(ch, 0, n, raw.data());
    std::vector<int32_t> v(n);
    for (uint32_t j = 0; j < n; ++j) {
        int32_t x = 0;
        // Bytes are put together low byte first, whatever the sample width: 2 bytes for 16 bits, 3
        // for 24.
        for (int b = 0; b < s.BytesPerSample; ++b) x |= int32_t(raw[size_t(j) * s.BytesPerSample + b]) << (8 * b);
        const int shift = 32 - 8 * s.BytesPerSample;
        // Moves the sample's sign bit up to bit 31 and back down to spread it. At 24 bits the
        // shift is 8: 0xFFFFFF becomes 0xFFFFFF00 and then −1. The left shift is done unsigned so
        // that it cannot overflow a signed value; at 32 bits there is nothing to extend.
        v[j] = shift ? static_cast<int32_t>(static_cast<uint32_t>(x) << shift) >> shift : x;
    }
    return v;
}

// The inverse of Stored: the low BytesPerSample bytes of each value, low byte first, written from
// frame 0. Higher bits are dropped, so values must already fit the stream's width.
void SetStored(TAudioStream& s, uint16_t ch, const std::vector<int32_t>& v) {
    std::vector<uint8_t> raw(v.size() * s.BytesPerSample);
    for (size_t j = 0; j < v.size(); ++j)
        for (int b = 0; b < s.BytesPerSample; ++b) raw[j * s.BytesPerSample + b] = uint8_t(uint32_t(v[j]) >> (8 * b));
    s.WriteRaw(ch, 0, static_cast<uint32_t>(v.size()), raw.data());
}

/** A clean sine per channel, each its own frequency and phase, at 24 bits. */
std::vector<int32_t> Sine(uint32_t n, double hz, double phase, uint32_t rate) {
    // Peaks at 0.5 * 8388608 = 4194304, half of full scale, which leaves a plugin about 6 dB of
    // room before its output would clip. The phase is in radians.
    std::vector<int32_t> v(n);
    for (uint32_t j = 0; j < n; ++j)
        v[j] = int32_t(std::lround(0.5 * 8388608.0 * std::sin(2 * M_PI * hz * j / rate + phase)));
    return v;
}

// Writes the input for lv2apply: the channels interleaved frame by frame, then `silence` frames of
// zeros in which a delayed or ringing output can come out. There must be at least one channel,
// since the first sets the length; a shorter one is filled up with zeros.
void WriteFloatWav(const std::string& path, const std::vector<std::vector<int32_t>>& channels, uint32_t rate,
                   uint32_t silence) {
    test::WavBuilder w;
    w.Channels = static_cast<uint16_t>(channels.size());
    w.Rate = rate;
    w.Bits = 32;
    // Format tag 3 is IEEE float in a WAV; with the integer tag 1 the same 32 bits would be read
    // as whole numbers.
    w.Tag = 3;
    const size_t n = channels[0].size() + silence;
    for (size_t j = 0; j < n; ++j)
        for (const auto& c : channels) {
            // 24-bit steps are exact in a float: what the document holds, as lv2apply reads it.
            const float f = j < c.size() ? float(c[j] / 8388608.0) : 0.0f;
            int32_t bits;
            // Copies the float's bit pattern. A numeric conversion to int32_t would turn every
            // level below full scale into 0.
            std::memcpy(&bits, &f, sizeof bits);
            w.AppendSample(bits);
        }
    test::WriteFileBytes(path, w.Build());
}

/** The channels of a 32-bit float WAV (as libsndfile writes it, PEAK chunk and all). */
std::vector<std::vector<float>> ReadFloatWav(const std::string& path) {
    // Walks the RIFF chunks, so extra ones between the format and the samples are stepped over. A
    // file without a usable data chunk gives an empty result, which the callers catch by checking
    // the number of channels or frames.
    const std::vector<uint8_t> b = test::ReadFileBytes(path);
    uint16_t channels = 0;
    std::vector<std::vector<float>> out;
    // The first chunk starts at byte 12, after "RIFF", the size and "WAVE". The condition makes
    // sure that the 8 bytes of id and size are there to read.
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size;
        std::memcpy(&size, &b[at + 4], 4);
        if (std::memcmp(&b[at], "fmt ", 4) == 0) std::memcpy(&channels, &b[at + 10], 2);
        // The format chunk has to come first: until the channel count is known, the data cannot be
        // split into frames and is passed over.
        if (std::memcmp(&b[at], "data", 4) == 0 && channels) {
            out.assign(channels, {});
            // The declared size is held to what the file really contains, and a partial last frame
            // is dropped: 20 bytes of stereo at 8 bytes a frame give 2 frames.
            const size_t frames = std::min<size_t>(size, b.size() - at - 8) / (4 * channels);
            for (size_t j = 0; j < frames; ++j)
                for (uint16_t c = 0; c < channels; ++c) {
                    float f;
                    std::memcpy(&f, &b[at + 8 + (j * channels + c) * 4], 4);
                    out[c].push_back(f);
                }
            return out;
        }
        // Chunks are padded to an even length and the pad byte is not in the size: a chunk of 5
        // bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return out;
}

int32_t To24(float f) {
    return int32_t(std::clamp<double>(std::nearbyint(double(f) * 8388608.0), -8388608, 8388607));
}

// Gives each test a temporary folder, the plugin host's path and a plugin list scanned on first
// use. The late scan matters: a test that needs another LADSPA_PATH or LV2_PATH sets it before its
// first call of List, Find or NeedSwh, or clears Loaded to have the list read again.
class PluginHostTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        ::setenv("LADSPA_PATH", SQ_TEST_LADSPA_DIR, 1);
        Host = PluginHostPath();
        ASSERT_FALSE(Host.empty()) << "sonquill-plugin-host is not built";
    }
    // Loads at most once until Loaded is cleared. The list file lies in the test's own temporary
    // folder, so the first load in a test finds no cache.
    const TPluginList& List() {
        if (!Loaded) {
            PluginList = LoadPluginList(Path("plugins.list"), Host);
            Loaded = true;
        }
        return PluginList;
    }
    // The tests pass a full URI, an id such as "ladspa:4242005" or a bare label such as "sq_late".
    // Null means that no such plugin is in the list.
    const TPluginInfo* Find(const std::string& key) { return FindPlugin(List(), key); }
    /** The packages' plugins, or a skip that says what to install. */
    bool NeedSwh() {
        if (Find(std::string(kSwh) + "amp") && Have("lv2apply --version")) return true;
        return false;
    }
    // Builds a 24-bit document, one vector per channel. The rate has to stay at 48000 where the
    // result is compared with Lv2Apply, which writes its input at that rate.
    std::unique_ptr<TAudioStream> Doc(const std::vector<std::vector<int32_t>>& channels, uint32_t rate = 48000) {
        auto s = std::make_unique<TAudioStream>(Ctx, static_cast<uint16_t>(channels.size()), rate, 24);
        for (size_t c = 0; c < channels.size(); ++c) SetStored(*s, static_cast<uint16_t>(c), channels[c]);
        return s;
    }
    /** lv2apply on the channels (each alone when mono), followed by silence. */
    std::vector<std::vector<float>> Lv2Apply(const std::string& uri, const std::vector<std::vector<int32_t>>& channels,
                                             bool each, const std::string& controls, uint32_t silence = 0) {
        std::vector<std::vector<float>> out;
        // With `each`, a mono plugin is run once per channel and the results are appended in
        // order, so that theirs[c] belongs to document channel c just as after a single run on all
        // channels.
        for (size_t c = 0; c < (each ? channels.size() : 1); ++c) {
            const std::string in = Path("in.wav"), res = Path("out.wav");
            WriteFloatWav(in, each ? std::vector<std::vector<int32_t>>{channels[c]} : channels, 48000, silence);
            const std::string line = "lv2apply -i '" + in + "' -o '" + res + "' " + controls + " " + uri;
            // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not
            // compile in a function that returns one.
            EXPECT_EQ(std::system((line + " >/dev/null 2>&1").c_str()), 0) << line;
            for (auto& ch : ReadFloatWav(res)) out.push_back(std::move(ch));
        }
        return out;
    }
    std::string Host;
    TPluginList PluginList;
    bool Loaded = false;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave the helper and the test body would run on.
#define SKIP_WITHOUT_PACKAGES()                                                                                 \
    if (!NeedSwh())                                                                                             \
    GTEST_SKIP() << "swh-lv2 and lilv-utils are not installed (scripts/install-deps.sh installs them with the " \
                    "build's packages)"

/** Our result against lv2apply's, both at 24 bits, from our frame `from` and lv2apply's `from + shift`. */
void ExpectSame(const std::vector<int32_t>& ours, const std::vector<float>& theirs, size_t shift, const char* what) {
    // Fatal, because the loops below index theirs[j + shift] for every frame of ours. When
    // comparing against a shifted output, give lv2apply enough silence to cover the shift.
    ASSERT_LE(ours.size() + shift, theirs.size()) << what;
    size_t worst = 0;
    int32_t most = 0;
    for (size_t j = 0; j < ours.size(); ++j) {
        // One 24-bit step of difference is allowed, since the two hosts may round the same float
        // to neighbouring steps.
        const int32_t d = std::abs(ours[j] - To24(theirs[j + shift]));
        if (d > most) most = d, worst = j;
    }
    size_t firstBad = 0;
    while (firstBad < ours.size() && std::abs(ours[firstBad] - To24(theirs[firstBad + shift])) <= 1) ++firstBad;
    // The message is evaluated only on failure, and then `most` is above 1, so `ours` is not empty
    // and both `worst` and `firstBad` are valid frames to report.
    EXPECT_LE(most, 1) << what << ": first different frame " << firstBad << ", worst " << worst << " ours "
                       << ours[worst] << " lv2apply " << To24(theirs[worst + shift]);
}

TEST_F(PluginHostTest, MonoAndStereoPluginsMatchLv2apply) {
    SKIP_WITHOUT_PACKAGES();
    const uint32_t n = 30000;
    const std::vector<std::vector<int32_t>> in{Sine(n, 440, 0, 48000), Sine(n, 3100, 1, 48000)};
    // One plugin setting written twice: `words` for our host and `lv2` as options for lv2apply,
    // which must say the same. `mono` makes Lv2Apply run once per channel.
    struct Case {
        const char* plugin;
        std::vector<std::string> words;
        const char* lv2;
        bool mono;
    } cases[] = {
        {"lowpass_iir", {"cutoff=2000", "stages=2"}, "-c cutoff 2000 -c stages 2", true},
        {"matrixMSSt", {"width=1.5"}, "-c width 1.5", false},
        {"sc4", {}, "", false},
        {"amp", {"gain=-6.5"}, "-c gain -6.5", true},
    };
    for (const Case& c : cases) {
        const TPluginInfo* p = Find(std::string(kSwh) + c.plugin);
        ASSERT_NE(p, nullptr) << c.plugin;
        auto doc = Doc(in);
        // The tail is left off because lv2apply gets no silence here: its output ends at frame n
        // and there would be nothing to compare a longer result with.
        ApplyPlugin(*doc, -1, 0, n, *p, PluginControls(*p, c.words, 48000, nullptr), "",
                    {.Host = Host, .KeepTail = false});
        const auto theirs = Lv2Apply(std::string(kSwh) + c.plugin, in, c.mono, c.lv2);
        ASSERT_EQ(theirs.size(), 2u) << c.plugin;
        for (uint16_t ch = 0; ch < 2; ++ch) ExpectSame(Stored(*doc, ch), theirs[ch], 0, c.plugin);
    }
}

TEST_F(PluginHostTest, NarrowDocumentsAreDitheredAndUntouchedSamplesStay) {
    SKIP_WITHOUT_PACKAGES();
    const TPluginInfo* copy = Find("sq_noisy");
    const TPluginInfo* amp = Find(std::string(kSwh) + "amp");
    ASSERT_TRUE(copy && amp);
    const uint32_t n = 48000;
    std::vector<int32_t> tone(n);
    // 1000 Hz at 48000 is 48 frames a period, so over 1000 periods the same few input values come
    // back again and again. The dither check needs these repeats to see one value come out in
    // different ways.
    for (uint32_t j = 0; j < n; ++j) tone[j] = int32_t(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * j / 48000)));
    auto doc16 = [&] {
        auto s = std::make_unique<TAudioStream>(Ctx, 1, 48000, 16);
        SetStored(*s, 0, tone);
        return s;
    };
    // A plugin that passes its input through gives back every 16-bit sample.
    auto same = doc16();
    ApplyPlugin(*same, -1, 0, n, *copy, {}, "", {.Host = Host, .KeepTail = false});
    EXPECT_EQ(Stored(*same, 0), tone);
    // −6.0206 dB halves the level: the odd samples fall between two steps and
    // are dithered (TPDF, one step), not all rounded the same way.
    for (const bool exact : {false, true}) {
        // The switch sits in the context shared by the documents of this test, so it is put back
        // after the loop.
        Ctx.ExactAlgorithms = exact;
        auto half = doc16();
        ApplyPlugin(*half, -1, 0, n, *amp, PluginControls(*amp, {"gain=-6.0206"}, 48000, nullptr), "",
                    {.Host = Host, .KeepTail = false});
        const auto got = Stored(*half, 0);
        // Dither: one input value comes out as different steps at different
        // places; plain rounding (--exact) always gives it the same one.
        std::map<int32_t, std::set<int32_t>> outputs;
        int far = 0;
        for (uint32_t j = 0; j < n; ++j) {
            // Counts samples too far from the ideal result. The gain is about 0.5, so an input of
            // 1001 should give about 500.5, and both 500 and 501 pass.
            far += std::fabs(got[j] - tone[j] * std::pow(10.0, -6.0206 / 20)) > 1.5;
            outputs[tone[j]].insert(got[j]);
        }
        size_t spread = 0;
        // Counts the input values that came out as more than one output value.
        for (const auto& [in, outs] : outputs) spread += outs.size() > 1;
        EXPECT_EQ(far, 0) << "within a step and a half of the exact value";
        if (exact)
            EXPECT_EQ(spread, 0u) << "plain rounding under --exact";
        else
            EXPECT_GT(spread, outputs.size() / 2) << "dithered";
    }
    Ctx.ExactAlgorithms = false;
}

TEST_F(PluginHostTest, ReportedLatencyIsTakenOut) {
    SKIP_WITHOUT_PACKAGES();
    // Exactly: a plugin that delays by 64 frames and says so gives back the input.
    const uint32_t n = 10000;
    // The channels carry different tones, so results swapped between them would fail the
    // comparison.
    const std::vector<std::vector<int32_t>> in{Sine(n, 440, 0, 48000), Sine(n, 997, 2, 48000)};
    {
        const TPluginInfo* late = Find("sq_late");
        ASSERT_NE(late, nullptr);
        auto doc = Doc(in);
        ApplyPlugin(*doc, -1, 0, n, *late, {}, "", {.Host = Host, .KeepTail = false});
        EXPECT_EQ(Stored(*doc, 0), in[0]);
        EXPECT_EQ(Stored(*doc, 1), in[1]);
    }
    // And against lv2apply, which leaves the latency in: our frame j is its j + latency.
    const std::string uri = std::string(kSwh) + "dj_eq_mono";
    const TPluginInfo* p = Find(uri);
    ASSERT_NE(p, nullptr);
    auto doc = Doc(in);
    ApplyPlugin(*doc, -1, 0, n, *p, PluginControls(*p, {"lo=-12", "hi=4"}, 48000, nullptr), "",
                {.Host = Host, .KeepTail = false});
    // 4800 frames of silence make 14800 in all. The largest shift tried below is 2047, and 10000 +
    // 2047 still lies inside, so the whole delayed result can be compared.
    const auto theirs = Lv2Apply(uri, in, true, "-c lo -12 -c hi 4", 4800);
    ASSERT_EQ(theirs.size(), 2u);
    const auto ours = Stored(*doc, 0);
    size_t best = 0;
    int64_t bestError = INT64_MAX;
    // Finds the latency by trial: for each shift the largest error over the first 2000 frames,
    // keeping the shift where it is smallest. On a tie the smaller shift stays, as the comparison
    // is strict.
    for (size_t shift = 0; shift < 2048; ++shift) {
        int64_t e = 0;
        for (size_t j = 0; j < 2000; ++j) e = std::max<int64_t>(e, std::abs(ours[j] - To24(theirs[0][j + shift])));
        if (e < bestError) bestError = e, best = shift;
    }
    EXPECT_GT(best, 0u) << "the plugin reports a latency, so lv2apply's output is later than ours";
    // The search used the left channel alone; the right one has to match at the same shift.
    ExpectSame(ours, theirs[0], best, "dj_eq_mono left");
    ExpectSame(Stored(*doc, 1), theirs[1], best, "dj_eq_mono right");
}

TEST_F(PluginHostTest, TailRunsPastTheEndAndGrowsTheDocument) {
    SKIP_WITHOUT_PACKAGES();
    const std::string uri = std::string(kSwh) + "comb_l";
    const TPluginInfo* p = Find(uri);
    ASSERT_NE(p, nullptr);
    const uint32_t n = 12000;
    const std::vector<std::vector<int32_t>> in{Sine(n, 440, 0, 48000)};
    const std::vector<std::string> words{"max_delay=0.1", "delay_time=0.05", "decay_time=0.4"};
    auto doc = Doc(in);
    // The return value is the number of frames the document grew by. KeepTail is not given here,
    // so this also checks that keeping the tail is the default.
    const uint32_t grew =
        ApplyPlugin(*doc, -1, 0, n, *p, PluginControls(*p, words, 48000, nullptr), "", {.Host = Host});
    // Three seconds of silence, well beyond the one second allowed for our tail, so that
    // lv2apply's output has frames left after ours ends and the part we cut off can be measured.
    const auto theirs = Lv2Apply(uri, in, true, "-c max_delay 0.1 -c delay_time 0.05 -c decay_time 0.4", 3 * 48000);
    ASSERT_EQ(theirs.size(), 1u);
    // A comb of 0.4 s decays by 60 dB in 0.4 s: below −90 dBFS some 0.5 s later.
    EXPECT_GT(grew, 12000u);
    EXPECT_LT(grew, 48000u);
    EXPECT_EQ(doc->GetLength(), n + grew);
    const auto ours = Stored(*doc, 0);
    ExpectSame(ours, theirs[0], 0, "comb_l with its tail");
    float after = 0;
    for (size_t j = ours.size(); j < theirs[0].size(); ++j) after = std::max(after, std::fabs(theirs[0][j]));
    EXPECT_LT(after, 3.2e-5f) << "what is left out lies below −90 dBFS";

    // In the middle of a document the tail sounds over what follows, which stays otherwise.
    const std::vector<int32_t> quiet(5 * n, 1000);
    auto mid = Doc({quiet});
    std::vector<int32_t> burst = Sine(2000, 440, 0, 48000);
    std::vector<int32_t> v = quiet;
    std::copy(burst.begin(), burst.end(), v.begin() + 1000);
    SetStored(*mid, 0, v);
    // The range ends at frame 3000 of 60000, so there is room for the tail inside the document and
    // the length must not change.
    const uint32_t midGrew =
        ApplyPlugin(*mid, -1, 1000, 2000, *p, PluginControls(*p, words, 48000, nullptr), "", {.Host = Host});
    EXPECT_EQ(midGrew, 0u);
    EXPECT_EQ(mid->GetLength(), 5 * n);
    const auto after2 = Stored(*mid, 0);
    EXPECT_EQ(std::vector<int32_t>(after2.begin(), after2.begin() + 1000), std::vector<int32_t>(1000, 1000));
    int64_t ring = 0;
    // The delay of 0.05 s is 2400 frames, so the burst at 1000 to 2999 first comes back at 3400 to
    // 5399, inside the stretch searched here.
    for (uint32_t j = 3000; j < 6000; ++j) ring = std::max<int64_t>(ring, std::abs(after2[j] - 1000));
    EXPECT_GT(ring, 100000) << "the comb's echoes after the range";
}

TEST_F(PluginHostTest, PresetsTheyShipAreListedAndApplied) {
    ::setenv("LV2_PATH", Path("lv2").c_str(), 1);
    SKIP_WITHOUT_PACKAGES();
    // A preset bundle of our own for the amplifier, where LV2_PATH points.
    const std::string bundle = Path("lv2/sq-presets.lv2");
    std::filesystem::create_directories(bundle);
    const std::string prefixes =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    const std::string amp = std::string(kSwh) + "amp";
    // The manifest tells a scan which plugin the preset belongs to and, by rdfs:seeAlso, where the
    // label and the value are. The unnamed stream closes at the end of the statement, so the file
    // is complete before the list is read again.
    std::ofstream(bundle + "/manifest.ttl")
        << prefixes << "<quiet.ttl> a pset:Preset ; lv2:appliesTo <" << amp << "> ; rdfs:seeAlso <quiet.ttl> .\n";
    std::ofstream(bundle + "/quiet.ttl") << prefixes << "<quiet.ttl> a pset:Preset ; lv2:appliesTo <" << amp
                                         << "> ; rdfs:label \"Quiet\" ; lv2:port [ lv2:symbol \"gain\" ; "
                                            "pset:value -12.0 ] .\n";
    // NeedSwh has already scanned without the bundle and left a list file behind, so this reload
    // also shows that a new bundle makes that cache stale.
    Loaded = false;  // the list again, with the bundle
    const TPluginInfo* p = Find(amp);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->Presets.size(), 1u);
    EXPECT_EQ(p->Presets[0].Label, "Quiet");
    const uint32_t n = 5000;
    const std::vector<std::vector<int32_t>> in{Sine(n, 440, 0, 48000)};
    std::string preset;
    // A preset word sets no control itself: its URI comes back through the last argument and is
    // passed on to ApplyPlugin separately.
    const TPluginControls none = PluginControls(*p, {"preset=Quiet"}, 48000, &preset);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(preset, p->Presets[0].Uri);
    auto byPreset = Doc(in), byValue = Doc(in);
    ApplyPlugin(*byPreset, -1, 0, n, *p, none, preset, {.Host = Host, .KeepTail = false});
    ApplyPlugin(*byValue, -1, 0, n, *p, PluginControls(*p, {"gain=-12"}, 48000, nullptr), "",
                {.Host = Host, .KeepTail = false});
    EXPECT_EQ(Stored(*byPreset, 0), Stored(*byValue, 0));
    // Without this, the comparison above would also pass if neither run had changed the sound.
    EXPECT_NE(Stored(*byPreset, 0), in[0]);
    // A value given beside the preset wins over it.
    auto both = Doc(in);
    // gain=0 is 0 dB, so the input comes back exactly if the given value overrides the preset's
    // −12 dB.
    ApplyPlugin(*both, -1, 0, n, *p, PluginControls(*p, {"gain=0"}, 48000, nullptr), preset,
                {.Host = Host, .KeepTail = false});
    EXPECT_EQ(Stored(*both, 0), in[0]);
    EXPECT_THROW(PluginControls(*p, {"preset=Loud"}, 48000, &preset), TPluginError);
}

TEST_F(PluginHostTest, ChannelsThatDoNotFitAreRefusedAndNamed) {
    SKIP_WITHOUT_PACKAGES();
    const TPluginInfo* stereo = Find(std::string(kSwh) + "matrixSpatialiser");
    ASSERT_NE(stereo, nullptr);
    auto doc = Doc({Sine(1000, 440, 0, 48000)});
    const auto before = Stored(*doc, 0);
    try {
        ApplyPlugin(*doc, -1, 0, 1000, *stereo, {}, "", {.Host = Host});
        FAIL() << "a stereo plugin ran on one channel";
    } catch (const TPluginError& e) {
        EXPECT_EQ(e.Reason.Eng, plugintexts::PortsDontFit.Eng);
        EXPECT_NE(e.Text(TLang::Eng).find(stereo->Name), std::string::npos);
        EXPECT_NE(e.Text(TLang::Rus).find("не подходят"), std::string::npos);
    }
    EXPECT_EQ(Stored(*doc, 0), before);
    // Controls and presets are checked against the description before anything runs.
    const TPluginInfo* amp = Find(std::string(kSwh) + "amp");
    ASSERT_NE(amp, nullptr);
    // Three kinds of bad word: a value outside the port's range, a control name that does not
    // exist and a value that is not a number.
    EXPECT_THROW(PluginControls(*amp, {"gain=71"}, 48000, nullptr), TPluginError);
    EXPECT_THROW(PluginControls(*amp, {"gian=1"}, 48000, nullptr), TPluginError);
    EXPECT_THROW(PluginControls(*amp, {"gain=loud"}, 48000, nullptr), TPluginError);
    EXPECT_EQ(PluginControls(*amp, {"0=3"}, 48000, nullptr).at(0).second, 3.0f) << "a port by its number";
}

TEST_F(PluginHostTest, CrashingOrHangingPluginLeavesTheDocumentAndIsNamed) {
    const uint32_t n = 20000;
    struct Case {
        const char* label;
        TBiText reason;
    } cases[] = {{"sq_crash", plugintexts::Crashed}, {"sq_hang", plugintexts::Hung}};
    for (const Case& c : cases) {
        const TPluginInfo* p = Find(c.label);
        ASSERT_NE(p, nullptr) << c.label;
        auto doc = Doc({Sine(n, 440, 0, 48000), Sine(n, 660, 1, 48000)});
        const auto l = Stored(*doc, 0), r = Stored(*doc, 1);
        const auto t0 = std::chrono::steady_clock::now();
        try {
            // The 1.5 s timeout is what ends sq_hang. The limit of 20 s checked below is loose on
            // purpose, so that a slow machine does not fail the test.
            ApplyPlugin(*doc, -1, 0, n, *p, {}, "", {.Host = Host, .TimeoutMs = 1500});
            FAIL() << c.label << " ran";
        } catch (const TPluginError& e) {
            EXPECT_EQ(std::string(e.Reason.Eng), c.reason.Eng) << e.what();
            EXPECT_NE(e.Text(TLang::Eng).find(p->Name), std::string::npos) << e.what();
            EXPECT_NE(e.Text(TLang::Rus).find(p->Name), std::string::npos);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        EXPECT_EQ(Stored(*doc, 0), l) << c.label;
        EXPECT_EQ(Stored(*doc, 1), r) << c.label;
        EXPECT_EQ(doc->GetLength(), n);
    }
    // A cancel does not wait for a plugin that does not answer.
    {
        const TPluginInfo* hang = Find("sq_hang");
        auto doc = Doc({Sine(n, 440, 0, 48000)});
        const auto before = Stored(*doc, 0);
        // Cancels from a second thread while this one is blocked in ApplyPlugin. The timeout there
        // is 60 s, so a return within 10 s must come from the cancel and not from the timeout.
        std::thread cancel([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Ctx.Progress.Cancel();
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_THROW(ApplyPlugin(*doc, -1, 0, n, *hang, {}, "", {.Host = Host, .TimeoutMs = 60000}), TCancelled);
        // The thread has to be joined before it goes out of scope, or the program is terminated.
        // EXPECT_THROW catches the exception, so this line is reached.
        cancel.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_EQ(Stored(*doc, 0), before);
        // The cancel request lives in the shared context; it is cleared so that the run of the
        // noisy plugin below starts without it.
        Ctx.Progress.ClearCancel();
    }
    // What a plugin prints stays out of the samples.
    const TPluginInfo* noisy = Find("sq_noisy");
    ASSERT_NE(noisy, nullptr);
    const auto in = Sine(n, 440, 0, 48000);
    auto doc = Doc({in});
    ApplyPlugin(*doc, -1, 0, n, *noisy, {}, "", {.Host = Host, .KeepTail = false});
    EXPECT_EQ(Stored(*doc, 0), in);
}

TEST_F(PluginHostTest, ScanIsCachedUntilAPluginFileChanges) {
    const TPluginList& first = List();
    EXPECT_FALSE(first.FromCache);
    bool noted = false;
    for (const TPluginNote& note : first.Notes)
        noted |= note.Key == "BrokenMetadata" && note.Subject.find("sq_broken") != std::string::npos;
    EXPECT_TRUE(noted) << "a damaged description is left out with a note";
    EXPECT_EQ(Find("sq_broken"), nullptr);
    const TPluginInfo* late = Find("ladspa:4242005");
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->Name, "SQ Late By 64");
    EXPECT_EQ(AudioPortsText(*late), "1 in, 1 out");
    EXPECT_TRUE(late->Ports[2].Latency);

    // Calls the loader directly, because List would hand back the list in memory without looking
    // at the file.
    const TPluginList again = LoadPluginList(Path("plugins.list"), Host);
    EXPECT_TRUE(again.FromCache);
    EXPECT_EQ(again.Plugins.size(), first.Plugins.size());
    // The written form is compared, which covers plugins and notes together and leaves out
    // FromCache, the one thing meant to differ.
    EXPECT_EQ(WritePluginList(again.Plugins, again.Notes), WritePluginList(first.Plugins, first.Notes));
    // A library that changes is read again.
    const std::string copy = Path("ladspa");
    std::filesystem::create_directories(copy);
    std::filesystem::copy_file(std::string(SQ_TEST_LADSPA_DIR) + "/sq_misbehaving_plugins.so",
                               copy + "/sq_misbehaving_plugins.so");
    ::setenv("LADSPA_PATH", copy.c_str(), 1);
    // The same library in another folder: the search path has changed, so the old cache must not
    // be used. The load after it shows that the new scan was stored in its place.
    const TPluginList moved = LoadPluginList(Path("plugins.list"), Host);
    EXPECT_FALSE(moved.FromCache);
    const TPluginList cached = LoadPluginList(Path("plugins.list"), Host);
    EXPECT_TRUE(cached.FromCache);
    struct utimbuf t {
        1000000000, 1000000000
    };
    // Sets the file's time back, not forward: a check that only looked for files newer than the
    // cache would miss this change.
    ASSERT_EQ(::utime((copy + "/sq_misbehaving_plugins.so").c_str(), &t), 0);
    EXPECT_FALSE(LoadPluginList(Path("plugins.list"), Host).FromCache);
    // A cache that is not ours is read past.
    std::ofstream(Path("plugins.list")) << "key nonsense\n";
    // The stream above replaced the whole cache with one meaningless line; the loader must fall
    // back to a scan instead of failing.
    EXPECT_FALSE(LoadPluginList(Path("plugins.list"), Host).FromCache);
}

TEST_F(PluginHostTest, ALibraryThatCrashesTheScanIsLeftOutWithANote) {
    // The crashing folder stands first in the path, so finding a plugin from the second one shows
    // that the scan survived the crash.
    const std::string path = std::string(SQ_TEST_LADSPA_CRASH_DIR) + ":" + SQ_TEST_LADSPA_DIR;
    ::setenv("LADSPA_PATH", path.c_str(), 1);
    const std::string crasher = std::string(SQ_TEST_LADSPA_CRASH_DIR) + "/sq_crash_on_load.so";
    const TPluginList& list = List();
    bool noted = false;
    for (const TPluginNote& note : list.Notes) noted |= note.Key == "ScanStopped" && note.Subject == crasher;
    EXPECT_TRUE(noted);
    EXPECT_NE(Find("ladspa:4242005"), nullptr) << "the scan went on past it";
    EXPECT_NE(PluginNoteText(list.Notes.front(), TLang::Rus).find("аварийно"), std::string::npos);
    // The note is kept with the list, so the next start does not crash again.
    const TPluginList again = LoadPluginList(Path("plugins.list"), Host);
    EXPECT_TRUE(again.FromCache);
    EXPECT_EQ(again.Notes.size(), list.Notes.size());
}

// The fuzzer's seeds and findings (tests/data/fuzz/plugin_list): a list read
// is written back the same; one cut short or changed in its head is refused.
TEST(PluginListTest, ReadsWhatItWroteAndRefusesTheRest) {
    const std::filesystem::path dir = std::filesystem::path(SQ_TEST_DATA) / "fuzz" / "plugin_list";
    size_t read = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        // Stream buffer iterators keep white space and line ends, which matters because the text
        // is cut by bytes below. The extra parentheses keep the line from being read as a function
        // declaration.
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<TPluginInfo> plugins;
        std::vector<TPluginNote> notes;
        // Refused inputs are fine here, as findings may be damaged; those that are accepted must
        // survive being written and read again.
        if (!ReadPluginList(text, plugins, notes)) continue;
        ++read;
        const std::string again = WritePluginList(plugins, notes);
        std::vector<TPluginInfo> p2;
        std::vector<TPluginNote> n2;
        ASSERT_TRUE(ReadPluginList(again, p2, n2)) << e.path();
        // The second writing is compared with the first and not with the seed, whose own text may
        // be laid out differently.
        EXPECT_EQ(WritePluginList(p2, n2), again) << e.path();
        if (e.path().filename() == "three-plugins.list") {
            ASSERT_EQ(plugins.size(), 3u);
            EXPECT_EQ(plugins[1].Ports[5].Latency, true);
            EXPECT_EQ(plugins[2].Kind, TPluginKind::LADSPA);
            EXPECT_EQ(plugins[2].Presets.size(), 1u);
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].Key, "BrokenMetadata");
            // Nothing at all, half the text, and the text short of its last two bytes. On the
            // first pass the vectors still hold the full list, so the check below also shows that
            // a refused read empties them.
            for (size_t cut : {size_t(0), text.size() / 2, text.size() - 2}) {
                EXPECT_FALSE(ReadPluginList(text.substr(0, cut), plugins, notes)) << cut;
                EXPECT_TRUE(plugins.empty() && notes.empty());
            }
            // Swaps the first line for another head and keeps the rest, from the first line break
            // on, so the head alone is the reason for the refusal.
            EXPECT_FALSE(ReadPluginList("sonquill-plugins 2" + text.substr(text.find('\n')), plugins, notes));
        }
    }
    // Without this the test would pass on a folder in which no list could be read.
    EXPECT_GE(read, 1u);
}

TEST_F(PluginHostTest, EveryPluginOfTwoPackagesRunsOnStereoNoise) {
    SKIP_WITHOUT_PACKAGES();
    if (!Find("ladspa:2142")) GTEST_SKIP() << "tap-plugins is not installed";
    // 10 s of stereo noise at 44.1 kHz, each channel its own.
    const uint32_t n = 441000;
    std::vector<std::vector<int32_t>> noise(2, std::vector<int32_t>(n));
    uint32_t seed = 12345;
    for (auto& c : noise)
        for (int32_t& x : c) {
            // The unsigned product wraps modulo 2^32 by definition, and the fixed seed gives the
            // same noise on each run. The seed runs on from the first channel into the second,
            // which makes the two differ.
            seed = seed * 1664525u + 1013904223u;
            // seed >> 8 lies in 0 to 16777215, so this gives −8388608 to 8388607; the division by
            // 4 then leaves about 12 dB of room for plugins that amplify.
            x = static_cast<int32_t>(seed >> 8) - 8388608;
            x /= 4;
        }
    size_t ran = 0, refused = 0;
    std::string failures, unloadable;
    for (const TPluginInfo& p : List().Plugins) {
        const bool swh = p.Id.rfind(kSwh, 0) == 0;
        const bool tap = p.Kind == TPluginKind::LADSPA && p.Path.find("/tap_") != std::string::npos;
        // The machine may have other plugins, and the misbehaving ones of the tests are in the
        // list too; those would crash or hang here.
        if (!swh && !tap) continue;
        auto doc = Doc(noise, 44100);
        try {
            // No controls are given, so each plugin runs at its defaults. The tail is limited to 2
            // s to keep the long loop short.
            ApplyPlugin(*doc, -1, 0, n, p, {}, "", {.Host = Host, .TailSeconds = 2, .QuietSeconds = 0.5});
            ++ran;
        } catch (const TPluginError& e) {
            if (std::string(e.Reason.Eng) == plugintexts::PortsDontFit.Eng) {
                ++refused;
                EXPECT_EQ(Stored(*doc, 0), noise[0]) << p.Name;
            } else if (std::string(e.Reason.Eng) == plugintexts::LoadFailed.Eng &&
                       e.Detail.find("undefined symbol") != std::string::npos) {
                // A library its package ships unlinked (swh-lv2's FFT plugins
                // lack libfftw3f): no host can load it; the user is told why.
                unloadable += e.Plugin + " ";
            } else {
                // Failures are collected instead of asserted, so one run names all the plugins
                // that went wrong.
                failures += std::string(e.what()) + "\n";
            }
        }
    }
    EXPECT_EQ(failures, "");
    // Guards against a pass in which nearly every plugin was skipped, refused or could not be
    // loaded.
    EXPECT_GT(ran, 100u);
    std::printf("%zu plugins ran, %zu refused for their channels, not loadable: %s\n", ran, refused,
                unloadable.c_str());
}

}  // namespace
}  // namespace sq
