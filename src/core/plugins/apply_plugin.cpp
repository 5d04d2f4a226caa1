/*
 * Checks control words against a plugin, splits the selected channels into groups that suit its
 * audio ports and runs each group through its own helper process. ApplyPlugin drives the work:
 * PluginChannelGroups, then one TGroupRun per group under RunShared, then Commit. The runs share
 * the source stream, a scratch stream and the progress, but each writes its own scratch channels.
 * Commit is the step that writes to the document, so it has to stay after the runs.
 */
#include "plugins/apply_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "dsp/dither.h"
#include "dsp/sample_blocks.h"
#include "lang/plugin_texts.h"
#include "plugins/host_process.h"
#include "plugins/plugin_error.h"
#include "store/parallel.h"

namespace sq {

TPluginControls PluginControls(const TPluginInfo& plugin, const std::vector<std::string>& words, uint32_t sampleRate,
                               std::string* preset) {
    TPluginControls out;
    for (const std::string& w : words) {
        const size_t eq = w.find('=');
        // Without '=' eq is npos, so the whole word becomes the key and the value stays empty.
        const std::string key = w.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
        const TPluginPort* port = plugin.FindControl(key);
        // The port lookup comes first, so a control of the plugin's own called "preset" wins over
        // the keyword. With a null preset pointer the word falls through to the unknown-control
        // error.
        if (!port && key == "preset" && preset) {
            // The loop does not stop at a match, so of two presets with the same label the last is
            // taken.
            const TPluginPreset* found = nullptr;
            for (const TPluginPreset& p : plugin.Presets)
                if (p.Label == value || p.Uri == value) found = &p;
            if (!found) throw TPluginError(plugintexts::UnknownPreset, plugin.Name, value);
            *preset = found->Uri;
            continue;
        }
        if (!port || eq == std::string::npos) throw TPluginError(plugintexts::UnknownControl, plugin.Name, key);
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // strtod is content with a numeric prefix, so *end must be the terminator: "3dB" stops at
        // the 'd' and is refused. "inf" and "nan" do parse, hence the finite check.
        if (value.empty() || *end != 0 || !std::isfinite(v)) throw TPluginError(plugintexts::BadValue, plugin.Name, w);
        const TControlRange r = ControlRange(*port, sampleRate);
        // A little slack: ranges are floats, the words decimal.
        const double slack = 1e-6 * std::max(1.0, std::fabs(v));
        if ((r.HasMin && v < r.Min - slack) || (r.HasMax && v > r.Max + slack)) {
            std::string range = (r.HasMin ? std::to_string(r.Min) : "") + "…" + (r.HasMax ? std::to_string(r.Max) : "");
            throw TPluginError(plugintexts::OutOfRange, plugin.Name, w + " (" + range + ")");
        }
        // Repeated words for one port are all kept in order; the LADSPA loader assigns them in
        // turn, so there the last one wins.
        out.emplace_back(port->Index, static_cast<float>(v));
    }
    return out;
}

// Four channels and a plugin with two inputs and two outputs give {0,1} and {2,3}. Three channels
// fit neither branch, and ApplyPlugin turns the empty result into PortsDontFit.
TChannelGroups PluginChannelGroups(const TPluginInfo& plugin, uint16_t channels) {
    TChannelGroups g;
    const uint32_t in = plugin.Count(TPortKind::AudioIn), out = plugin.Count(TPortKind::AudioOut);
    if (channels == 0 || in == 0 || out == 0) return g;
    if (in == out && channels % in == 0) {
        for (uint16_t c = 0; c < channels; c = static_cast<uint16_t>(c + in)) {
            std::vector<uint16_t> k;
            for (uint32_t j = 0; j < in; ++j) k.push_back(static_cast<uint16_t>(c + j));
            g.Inputs.push_back(k);
            g.Outputs.push_back(k);
        }
    } else if (in == 1 && out == 2 && channels % 2 == 0) {
        // Both lists hold the whole pair: the run averages the two inputs for the single port, and
        // the two outputs go back to the same two channels.
        for (uint16_t c = 0; c < channels; c = static_cast<uint16_t>(c + 2)) {
            g.Inputs.push_back({c, static_cast<uint16_t>(c + 1)});
            g.Outputs.push_back({c, static_cast<uint16_t>(c + 1)});
        }
    }
    return g;
}

namespace {

constexpr double kScale = 2147483647.0;
// −90 dBFS.
constexpr float kQuiet = 3.16227766e-5f;

// Turns the key field of the helper's error line into a message. A key not listed, "LoadFailed"
// among them, ends at the last line.
const TBiText& ReasonOf(const std::string& key) {
    if (key == "NotFound") return plugintexts::NotFound;
    if (key == "MissingFeature") return plugintexts::MissingFeature;
    if (key == "BrokenMetadata") return plugintexts::BrokenMetadata;
    if (key == "UnsupportedPort") return plugintexts::UnsupportedPort;
    return plugintexts::LoadFailed;
}

// Nine significant digits bring a float back to exactly the same value, so a control survives its
// trip through the command line.
std::string Decimal(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

/** What one group of channels did: how far its output reaches past the range. */
struct TGroupResult {
    uint32_t Tail = 0;
};

// One helper process serving one group of channels. The streams, lists, options and arguments are
// held by reference and must outlive Run. Channel numbers in Inputs and Outputs count from the
// first selected channel: Doc needs First added, Out takes them as they are.
class TGroupRun {
public:
    TGroupRun(TAudioStream& doc, TAudioStream& out, uint16_t first, uint32_t start, uint32_t count,
              const std::vector<uint16_t>& inputs, const std::vector<uint16_t>& outputs, const TPluginInfo& plugin,
              const TPluginOptions& options, const std::vector<std::string>& args, TSharedProgress& progress,
              uint64_t ditherKey, uint8_t dither)
        : Doc(doc),
          Out(out),
          First(first),
          Start(start),
          Count(count),
          Inputs(inputs),
          Outputs(outputs),
          Plugin(plugin),
          Options(options),
          Args(args),
          Progress(progress),
          Dither(dither) {
        // Keys and Shapes follow the order of Outputs. The key is built from the document's
        // channel number, so it does not depend on how the channels were grouped.
        for (uint16_t c : outputs) {
            Keys.push_back(ChannelKey(ditherKey, uint32_t(first) + c));
            Shapes.emplace_back();
        }
    }

    // Good for one call per object, since Received, Latency and LastLoud are not reset.
    TGroupResult Run();

private:
    [[noreturn]] void Fail(THostProcess& p, THostProcess::TResult r);
    void Take(const float* reply, uint32_t n);
    void Convert(const float* y, uint32_t n, uint64_t at, size_t k, int32_t* dst);

    TAudioStream& Doc;
    TAudioStream& Out;
    uint16_t First;
    uint32_t Start, Count;
    const std::vector<uint16_t>& Inputs;
    const std::vector<uint16_t>& Outputs;
    const TPluginInfo& Plugin;
    const TPluginOptions& Options;
    const std::vector<std::string>& Args;
    TSharedProgress& Progress;
    uint8_t Dither;
    std::vector<uint64_t> Keys;
    std::vector<TShapeState> Shapes;
    // The counts the helper announced, which set the layout of requests and replies.
    uint32_t PluginIns = 0, PluginOuts = 0;
    // Frames received, the latency taken out, the last loud output frame past the range.
    uint64_t Received = 0;
    // Stays −1 until the first reply is taken; until then the run cannot count as finished.
    int64_t Latency = -1;
    int64_t LastLoud = -1;
    // Both in frames: the longest tail allowed, and how long the output must stay quiet to end it.
    uint64_t TailLimit = 0, Quiet = 0;
    std::vector<int32_t> Ints;
};

// A hung helper is killed at once; after any other failure its exit status is collected for the
// message. Both paths throw, so callers carry on only after success.
void TGroupRun::Fail(THostProcess& p, THostProcess::TResult r) {
    if (r == THostProcess::TResult::Timeout) {
        p.Kill();
        throw TPluginError(plugintexts::Hung, Plugin.Name, Decimal(Options.TimeoutMs / 1000.0) + " s");
    }
    const int status = p.Finish(Options.TimeoutMs);
    throw TPluginError(plugintexts::Crashed, Plugin.Name, THostProcess::Describe(status));
}

// at is the position of y[0] counted from the start of the range. k is a place in Outputs, not a
// channel number, because Keys and Shapes are indexed that way.
void TGroupRun::Convert(const float* y, uint32_t n, uint64_t at, size_t k, int32_t* dst) {
    const uint16_t bytes = Doc.BytesPerSample;
    if (Dither) {
        // Steps per unit at the document's depth: 2 bytes give h = 32768, so 0.5 becomes 16384 and
        // −1.0 becomes −32768.
        const double h = std::ldexp(1.0, 8 * bytes - 1);
        // Only mode 2 passes a shaping state. It lives on between calls, so a channel's blocks
        // must be converted in order and channels must not share one.
        TShapeState* shape = Dither == 2 ? &Shapes[k] : nullptr;
        for (uint32_t j = 0; j < n; ++j) {
            const double x = std::isnan(y[j]) ? 0.0 : double(y[j]) * h;
            // A value already on a step of the depth (what a plugin passes
            // through untouched) loses nothing, so it gets no noise either.
            const double q = std::nearbyint(x);
            // The valid steps are −h to h − 1. At 16 bits 1.0 scales to 32768, which is a whole
            // number but no step, so it goes to DitheredStep as well.
            const int32_t s =
                q == x && q >= -h && q < h ? static_cast<int32_t>(q) : DitheredStep(x, h, Keys[k], at + j, shape);
            dst[j] = ScaleFromStored(s, bytes);
        }
        return;
    }
    for (uint32_t j = 0; j < n; ++j) {
        // NaN fails both comparisons and lands on 0.
        const double v = double(y[j]) * kScale;
        // The limits are tested before the cast, because converting a double outside the int32
        // range is undefined. An input of 1.0 gives exactly kScale and takes the first branch.
        dst[j] = v >= kScale ? 2147483647 : v <= -kScale - 1 ? INT32_MIN : v == v ? int32_t(std::nearbyint(v)) : 0;
    }
}

// reply holds one latency float, then n frames for each output in turn. The part that belongs to
// the result goes to Out; the tail's last loud frame is noted on the way.
void TGroupRun::Take(const float* reply, uint32_t n) {
    // Only the first report counts, so the shift stays the same for the whole run. Zero, NaN and
    // the negative value that means none all become 0.
    if (Latency < 0) {
        const float l = reply[0];
        // A report beyond ten seconds is not believed.
        Latency = l > 0 && l < 10.0f * float(Doc.SampleRate) ? std::lround(l) : 0;
    }
    // Output frame j of the plugin is frame j − Latency of the result.
    const int64_t from = std::max<int64_t>(0, int64_t(Received) - Latency);
    const int64_t to = int64_t(Received + n) - Latency;
    // Frames past Count are stored only when the tail is kept, and then at most TailLimit of them.
    const int64_t keepTo = std::min<int64_t>(to, int64_t(Count) + int64_t(Options.KeepTail ? TailLimit : 0));
    // A reply that lies wholly inside the latency stores nothing, yet it still counts towards
    // Received.
    if (keepTo > from) {
        const auto m = static_cast<uint32_t>(keepTo - from);
        // With a latency of 100 and n = 4096 the first reply covers frames −100 to 3995: from is
        // 0, skip is 100 and m is 3996. The next reply starts at 3996 with a skip of 0.
        const uint32_t skip = static_cast<uint32_t>(from - (int64_t(Received) - Latency));
        Ints.resize(m);
        for (size_t k = 0; k < Outputs.size(); ++k) {
            // The 1 steps over the latency float, k * n over the outputs before this one.
            const float* y = reply + 1 + k * n + skip;
            if (keepTo > int64_t(Count)) {
                const int64_t tailFrom = std::max<int64_t>(from, Count);
                // Going backwards, the first hit is the last loud frame of this output. The
                // maximum is kept over outputs and blocks, so the whole group shares one tail
                // length.
                for (int64_t a = keepTo - 1; a >= tailFrom; --a)
                    if (std::fabs(y[a - from]) >= kQuiet) {
                        LastLoud = std::max(LastLoud, a);
                        break;
                    }
            }
            Convert(y, m, uint64_t(from), k, Ints.data());
            WriteSamples(Out, Outputs[k], static_cast<uint32_t>(from), m, Ints.data());
        }
    }
    Received += n;
}

TGroupResult TGroupRun::Run() {
    // The second bound keeps Start + Count + tail within uint32_t, the type of the sample
    // positions. It relies on Start + Count fitting by itself.
    TailLimit =
        std::min<uint64_t>(uint64_t(Options.TailSeconds * Doc.SampleRate), uint64_t(UINT32_MAX) - Start - Count);
    // At least 1, so a QuietSeconds of 0 still asks for a frame of quiet after the last loud one.
    Quiet = std::max<uint64_t>(1, uint64_t(Options.QuietSeconds * Doc.SampleRate));
    THostProcess p(Options.Host, Args);
    // A cancel, or another group's failure, ends a wait for a plugin that takes long.
    p.WhileWaiting = [this] { Progress.Check(); };
    std::string line;
    if (const auto r = p.ReadLine(line, Options.TimeoutMs); r != THostProcess::TResult::Ok) Fail(p, r);
    // The prefix is six characters long, hence the offsets. In "error\tNotFound\tx" the second tab
    // is at 14, so the key is the 8 characters from 6 and the detail starts at 15.
    if (line.rfind("error\t", 0) == 0) {
        const size_t tab = line.find('\t', 6);
        const std::string key = line.substr(6, tab == std::string::npos ? std::string::npos : tab - 6);
        const std::string detail = tab == std::string::npos ? "" : line.substr(tab + 1);
        p.Finish(Options.TimeoutMs);
        throw TPluginError(ReasonOf(key), Plugin.Name, detail);
    }
    // Outputs must match exactly; inputs must match too, except that a single input may serve a
    // pair. A first line of any other form fails the same test, because sscanf does not fill both
    // numbers.
    if (std::sscanf(line.c_str(), "ok\t%u\t%u", &PluginIns, &PluginOuts) != 2 || PluginOuts != Outputs.size() ||
        (PluginIns != Inputs.size() && !(PluginIns == 1 && Inputs.size() == 2))) {
        p.Kill();
        throw TPluginError(plugintexts::PortsDontFit, Plugin.Name, line);
    }
    const uint32_t B = Options.Block;
    // A request: the frame count, then each input's frames.
    std::vector<float> request(1 + size_t(PluginIns) * B), reply(1 + size_t(PluginOuts) * B);
    std::vector<int32_t> raw(B);
    uint64_t sent = 0;
    auto prepare = [&]() {
        // Always whole blocks: past the range the plugin hears silence, and
        // a plugin that asks for a fixed block length gets it.
        const uint32_t n = B;
        // The count's bytes are copied into a float slot, since the helper reads them back as a
        // uint32_t. A plain assignment would store the bit pattern of 4096.0 instead.
        std::memcpy(request.data(), &n, sizeof n);
        // With Count = 10000 and B = 4096 successive calls read 4096, 4096, 1808 and then 0
        // frames.
        const uint32_t live = sent < Count ? static_cast<uint32_t>(std::min<uint64_t>(B, Count - sent)) : 0;
        for (uint32_t k = 0; k < PluginIns; ++k) {
            float* x = request.data() + 1 + size_t(k) * B;
            // The buffer still holds the previous block, so the part not about to be filled must
            // be cleared.
            std::fill(x + live, x + B, 0.0f);
            if (!live) continue;
            const bool mix = PluginIns == 1 && Inputs.size() == 2;
            ReadSamples(Doc, uint16_t(First + Inputs[mix ? 0 : k]), Start + uint32_t(sent), live, raw.data());
            for (uint32_t j = 0; j < live; ++j) x[j] = float(raw[j] / kScale);
            if (mix) {
                ReadSamples(Doc, uint16_t(First + Inputs[1]), Start + uint32_t(sent), live, raw.data());
                // The mean rather than the sum, so two full-scale channels stay within full scale.
                for (uint32_t j = 0; j < live; ++j) x[j] = float((double(x[j]) + raw[j] / kScale) * 0.5);
            }
        }
        // Silent blocks are not counted, so a group reports no more than Count frames however long
        // its tail runs.
        if (live) Progress.Add(live);
        sent += B;
    };
    // done is the number of result frames available once the latency is off. With Count = 10000, a
    // latency of 100 and blocks of 4096, the third reply makes it 12188, which is enough when no
    // tail is wanted.
    auto finished = [&]() {
        if (Latency < 0) return false;
        const int64_t done = int64_t(Received) - Latency;
        if (done < int64_t(Count)) return false;
        if (!Options.KeepTail) return true;
        // Never before Count, so without a loud tail frame the quiet time is measured from the end
        // of the range.
        const int64_t loudEnd = std::max<int64_t>(LastLoud + 1, Count);
        return done - loudEnd >= int64_t(Quiet) || done - int64_t(Count) >= int64_t(TailLimit);
    };
    const size_t requestBytes = request.size() * sizeof(float), replyBytes = reply.size() * sizeof(float);
    // One block is always on its way while the last one's answer comes
    // back, so reading the document, the plugin and writing the results overlap.
    prepare();
    // This exchange only sends. From here on each round sends the next request while it receives
    // the answer to the one before.
    if (const auto r = p.Exchange(request.data(), requestBytes, nullptr, 0, Options.TimeoutMs);
        r != THostProcess::TResult::Ok)
        Fail(p, r);
    for (;;) {
        Progress.Check();
        prepare();
        if (const auto r = p.Exchange(request.data(), requestBytes, reply.data(), replyBytes, Options.TimeoutMs);
            r != THostProcess::TResult::Ok)
            Fail(p, r);
        Take(reply.data(), B);
        if (finished()) break;
    }
    // The answer to the block still on its way is not needed; a plugin that
    // fails or lingers as it is unloaded has already given everything, so it
    // gets a few seconds before it is killed.
    p.Finish(std::min(Options.TimeoutMs, 5000));
    TGroupResult result;
    // LastLoud is an index, hence the + 1: a last loud frame of 10499 with Count = 10000 makes a
    // tail of 500.
    if (Options.KeepTail && LastLoud >= int64_t(Count)) result.Tail = static_cast<uint32_t>(LastLoud + 1 - Count);
    return result;
}

// Channel c of out, and tails[c], belong to the document's channel first + c.
void Commit(TAudioStream& doc, TAudioStream& out, uint16_t first, uint32_t start, uint32_t count,
            const std::vector<uint32_t>& tails) {
    constexpr uint32_t kBlock = 1u << 16;
    const uint32_t bytes = doc.BytesPerSample;
    std::vector<uint8_t> raw(size_t(kBlock) * bytes);
    std::vector<int32_t> a(kBlock), b(kBlock);
    uint32_t grow = 0;
    const uint32_t length = doc.GetLength();
    for (uint16_t c = 0; c < out.ChannelCount; ++c) {
        const auto ch = static_cast<uint16_t>(first + c);
        for (uint32_t at = 0; at < count; at += kBlock) {
            const uint32_t n = std::min(kBlock, count - at);
            // The range moves as raw bytes without conversion, which works because ApplyPlugin
            // creates out with the document's sample depth.
            out.ReadRaw(c, at, n, raw.data());
            doc.WriteRaw(ch, start + at, n, raw.data());
        }
        // The tail sounds over what follows the range.
        for (uint32_t at = 0; at < tails[c]; at += kBlock) {
            const uint32_t n = std::min(kBlock, tails[c] - at);
            ReadSamples(out, c, count + at, n, a.data());
            ReadSamples(doc, ch, start + count + at, n, b.data());
            // Two int32 samples can add up to more than an int32 holds, so the sum is made in 64
            // bits and clamped.
            for (uint32_t j = 0; j < n; ++j)
                a[j] = static_cast<int32_t>(std::clamp<int64_t>(int64_t(a[j]) + b[j], INT32_MIN, INT32_MAX));
            WriteSamples(doc, ch, start + count + at, n, a.data());
        }
        // length was read before anything was written, so the growth is measured from the old end:
        // a range ending at 48000 of 48000 with a tail of 500 gives 500.
        grow = std::max(grow, start + count + tails[c] > length ? start + count + tails[c] - length : 0);
    }
    // Every channel grows with the longest tail, so the channels stay the same length.
    if (grow) {
        std::fill(raw.begin(), raw.end(), 0);
        // Each channel's own length is asked for, since one that received a tail may already reach
        // further than the others.
        for (uint16_t ch = 0; ch < doc.ChannelCount; ++ch)
            for (uint32_t len = doc.ChannelLength(ch); len < length + grow;) {
                const uint32_t n = std::min(kBlock, length + grow - len);
                doc.WriteRaw(ch, len, n, raw.data());
                len += n;
            }
    }
}

}  // namespace

uint32_t ApplyPlugin(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, const TPluginInfo& Plugin,
                     const TPluginControls& Controls, const std::string& Preset, const TPluginOptions& Options) {
    uint16_t first = 0, last = 0;
    Stream.SelectedChannels(Channel, first, last);
    if (Stream.ChannelCount == 0 || last < first || Count == 0) return 0;
    const auto channels = static_cast<uint16_t>(last - first + 1);
    const TChannelGroups groups = PluginChannelGroups(Plugin, channels);
    if (groups.Inputs.empty())
        throw TPluginError(
            plugintexts::PortsDontFit, Plugin.Name,
            AudioPortsText(Plugin) + ", " + std::to_string(channels) + (channels == 1 ? " channel" : " channels"));
    // A copy, because the host path and block size are settled here; the runs refer to this copy.
    TPluginOptions options = Options;
    if (options.Host.empty()) options.Host = PluginHostPath();
    if (options.Host.empty()) throw TPluginError(plugintexts::HostMissing, Plugin.Name, "sonquill-plugin-host");
    // The helper refuses blocks above 65536. The clamp must come before the size is written into
    // the arguments, as both sides build their buffers from it.
    options.Block = std::clamp<uint32_t>(options.Block, 64, 65536);

    std::vector<std::string> args{"--run"};
    const std::string rate = std::to_string(Stream.SampleRate), block = std::to_string(options.Block);
    if (Plugin.Kind == TPluginKind::LV2) {
        args.insert(args.end(), {"lv2", Plugin.Id, Plugin.Path, rate, block});
        if (!Preset.empty()) args.insert(args.end(), {"--preset", Preset});
    } else {
        args.insert(args.end(), {"ladspa", Plugin.Path, std::to_string(Plugin.Index), rate, block});
    }
    for (const auto& [port, value] : Controls) args.push_back(std::to_string(port) + "=" + Decimal(value));

    TContext& ctx = Stream.Context();
    const uint16_t bytes = Stream.BytesPerSample;
    // Mode and key are read once here, so all groups use the same ones even if the context changes
    // meanwhile.
    const uint8_t dither = ctx.ExactAlgorithms.load() || bytes > 2 ? 0 : ctx.Dither.load();
    const uint64_t key = dither ? DitherKey(ctx) : 0;

    TAudioStream out(ctx, channels, Stream.SampleRate, Stream.BitsPerSample);
    TProgressScope scope(ctx.Progress, Count);
    TSharedProgress shared(ctx.Progress, groups.Inputs.size());
    // One slot per group, sized beforehand, so parallel runs write to separate elements without a
    // lock.
    std::vector<TGroupResult> results(groups.Inputs.size());
    RunShared(ctx, shared, groups.Inputs.size(), [&](size_t g) {
        TGroupRun run(Stream, out, first, Start, Count, groups.Inputs[g], groups.Outputs[g], Plugin, options, args,
                      shared, key, dither);
        results[g] = run.Run();
    });
    std::vector<uint32_t> tails(channels, 0);
    uint32_t grow = 0;
    for (size_t g = 0; g < groups.Outputs.size(); ++g)
        for (uint16_t c : groups.Outputs[g]) tails[c] = results[g].Tail;
    const uint32_t length = Stream.GetLength();
    // Worked out before Commit, which lengthens the stream and would leave nothing to measure.
    for (uint32_t t : tails) grow = std::max(grow, Start + Count + t > length ? Start + Count + t - length : 0);
    Commit(Stream, out, first, Start, Count, tails);
    return grow;
}

}  // namespace sq
