#include "cli/script.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "cli/ini_settings.h"
#include "devices/playback.h"
#include "devices/recording.h"
#include "dsp/spectral_frames.h"
#include "lang/texts.h"
#include "shell/editor.h"
#include "shell/operation_table.h"
#include "shell/parameters.h"
#include "shell/timer.h"
#include "view/view_state.h"

namespace sq::cli {

namespace {

/** A command of the tool: how many arguments it takes, the optional words that
 *  may follow them, and its help line; Record for the operations' commands. */
struct TCommandSyntax {
    std::string Name;
    int Args;
    std::set<std::string> OptionalWords;
    std::string Synopsis;
    std::string Help;
    const TOperationRecord* Record = nullptr;
};

/** Longest recording one command takes. */
constexpr double MaxRecordSeconds = 86400;
const std::string RecordSecondsRange = "0.001…86400";

const TParameter& Line(const char* dialog, const char* name) { return DialogParameters(dialog)[name]; }
std::string Range(const char* dialog, const char* name, TLang lang) { return Line(dialog, name).RangeText(lang); }

/** A command's help line in a language, from the catalogue. */
std::string CommandHelp(const char* word, TLang lang) {
    const TCatalogueRow* row = FindCatalogueRow("BatchTool", word);
    return row ? Pick(lang, TBiText{row->Rus, row->Eng}) : "";
}

/** The synopsis and help of an operation's command, read from its record. */
TCommandSyntax RecordSyntax(const TOperationRecord& r, TLang lang) {
    TCommandSyntax s{r.Word, 0, {}, r.Word, {}, &r};
    s.Help = CommandHelp(r.Word, lang);
    for (const TParameter& p : r.Parameters) {
        if (!p.Arg) continue;
        if (p.Optional) {
            for (const TWordValue& w : p.Words) {
                s.OptionalWords.insert(w.Word);
                s.Synopsis += std::string(" [") + w.Word + "]";
            }
            continue;
        }
        ++s.Args;
        if (!p.Words.empty()) {
            s.Synopsis += " ";
            for (size_t i = 0; i < p.Words.size(); ++i) s.Synopsis += (i ? "|" : "") + std::string(p.Words[i].Word);
        } else if (*p.Arg) {
            s.Synopsis += std::string(" ") + p.Arg;
            s.Help += std::string(s.Help.empty() ? "" : ", ") + p.Arg + " " + p.RangeText(lang);
        }
    }
    return s;
}

/** Where an operation's command stands in the help: in the order of the menus. */
int MenuOrder(const TOperationRecord& r) {
    static const char* const menus[] = {"N1", "N2", "N18", "N13", "N19", "N11"};
    for (int i = 0; i < 6; ++i)
        if (r.Menu && std::string(r.Menu) == menus[i]) return i * 100 + r.Place;
    return 1000;
}

/** Every command in the order of the help, with its help in lang. */
std::vector<TCommandSyntax> BuildSyntaxes(TLang lang) {
    const std::string rates = Range("NewProjectForm", "SamplesPerSecCB", lang);
    const std::string depths = Range("NewProjectForm", "nBitsCB", lang);
    const std::string format = "CHANNELS 1…8, RATE " + rates + ", BITS " + depths;
    auto own = [lang](const char* word, int args, const char* synopsis, const std::string& tail = "") {
        return TCommandSyntax{word, args, {}, synopsis, CommandHelp(word, lang) + tail};
    };
    std::vector<TCommandSyntax> v{
        own("new", 3, "new CHANNELS RATE BITS", "; " + format),
        own("open", 1, "open PATH"),
        own("close", 0, "close"),
        own("save", 1, "save PATH"),
        own("save-selection", 1, "save-selection PATH"),
        own("mp3", 3, "mp3 stereo|joint|dual|mono cbr|vbr VALUE"),
        own("flac", 1, "flac LEVEL"),
        own("quality", 1, "quality Q"),
        own("join", 3, "join CHANNELS RATE BITS"),
        own("mix", 3, "mix CHANNELS RATE BITS"),
        own("info", 0, "info"),
        own("channel", 1, "channel all|N"),
        own("cursor", 1, "cursor POS"),
        own("select", 2, "select START END"),
        own("deselect", 0, "deselect"),
        own("insert-file", 1, "insert-file PATH"),
    };
    std::vector<const TOperationRecord*> records;
    for (const TOperationRecord& r : OperationTable())
        if (r.Word) records.push_back(&r);
    std::stable_sort(records.begin(), records.end(),
                     [](const TOperationRecord* a, const TOperationRecord* b) { return MenuOrder(*a) < MenuOrder(*b); });
    for (const TOperationRecord* r : records) v.push_back(RecordSyntax(*r, lang));
    v.push_back(own("play", 0, "play"));
    v.push_back(own("record", 1, "record SECONDS", ", SECONDS " + RecordSecondsRange + " " + UnitText("s", lang)));
    return v;
}

const std::vector<TCommandSyntax>& Syntaxes(TLang lang = TLang::Eng) {
    static const std::vector<TCommandSyntax> rus = BuildSyntaxes(TLang::Rus), eng = BuildSyntaxes(TLang::Eng);
    return lang == TLang::Rus ? rus : eng;
}

const TCommandSyntax* FindSyntax(const std::string& name) {
    for (const TCommandSyntax& s : Syntaxes())
        if (name == s.Name) return &s;
    return nullptr;
}

[[noreturn]] void Usage(const TStep& step, const std::string& what) {
    throw TUsageError(Pick(step.Lang, clitexts::Command) + std::to_string(step.Position) + " (" + step.Name + "): " + what);
}

/** A whole number, nothing before or after it. */
int64_t Number(const TStep& step, size_t i) {
    const std::string& s = step.Args.at(i);
    size_t used = 0;
    int64_t v = 0;
    // stoll would skip leading blanks but not trailing ones; neither is a number here.
    const bool plain = !s.empty() && s.find_first_of(" \t\n\v\f\r") == std::string::npos;
    try {
        if (plain) v = std::stoll(s, &used);
    } catch (...) {
        used = 0;
    }
    if (used == 0 || used != s.size()) Usage(step, "\"" + s + Pick(step.Lang, clitexts::NotWholeNumber));
    return v;
}

/** A number checked against a parameter line (the Nyquist limits only once the
 *  rate is known). */
int64_t Param(const TStep& step, size_t i, const TParameter& p, uint32_t rate = 0) {
    const int64_t v = Number(step, i);
    const bool dependsOnRate = p.Rule != TLimitRule::Fixed;
    if ((!dependsOnRate || rate != 0) && !p.Accepts(v, rate)) {
        std::string range = p.RangeText(step.Lang);
        if (dependsOnRate)
            range = std::to_string(p.LowFor(rate)) + "…" + std::to_string(p.HighFor(rate)) + " " + UnitText("Hz", step.Lang);
        Usage(step, std::to_string(v) + Pick(step.Lang, clitexts::IsOutside) + range);
    }
    return v;
}

int64_t Param(const TStep& step, size_t i, const char* dialog, const char* name) {
    return Param(step, i, Line(dialog, name));
}

int Word(const TStep& step, size_t i, std::initializer_list<const char*> words) {
    int k = 0;
    std::string list;
    for (const char* w : words) {
        if (step.Args.at(i) == w) return k;
        list += (k ? "|" : "") + std::string(w);
        ++k;
    }
    Usage(step, "\"" + step.Args.at(i) + Pick(step.Lang, clitexts::NotOneOf) + list);
}

int64_t WordValue(const TStep& step, size_t i, const std::vector<TWordValue>& words) {
    std::string list;
    for (const TWordValue& w : words) {
        if (step.Args.at(i) == w.Word) return w.Value;
        list += (list.empty() ? "" : "|") + std::string(w.Word);
    }
    Usage(step, "\"" + step.Args.at(i) + Pick(step.Lang, clitexts::NotOneOf) + list);
}

/** The operation parameters of a command, read along its record's lines; rate
 *  0 checks only what does not depend on the document. Throws TUsageError. */
TOperationParams BuildParams(const TStep& step, const TOperationRecord& r, uint32_t rate) {
    TOperationParams p;
    std::vector<int64_t> values(r.Parameters.size());
    size_t arg = 0;
    for (size_t k = 0; k < r.Parameters.size(); ++k) {
        const TParameter& line = r.Parameters[k];
        if (!line.Arg) continue;
        int64_t v = line.Default;
        if (line.Optional) {
            for (const std::string& a : step.Args)
                if (a == line.Words.front().Word) v = line.Words.front().Value;
        } else if (!line.Words.empty()) {
            v = WordValue(step, arg++, line.Words);
        } else {
            v = Param(step, arg++, line, rate);
        }
        if (line.NotBelow >= 0 && v < values[static_cast<size_t>(line.NotBelow)])
            Usage(step, line.Arg + Pick(step.Lang, clitexts::IsBelow) + r.Parameters[static_cast<size_t>(line.NotBelow)].Arg);
        values[k] = v;
        line.Kept.Set(p, v);
    }
    return p;
}

/** The length of a recording in seconds, a decimal number. */
double RecordSeconds(const TStep& step) {
    const std::string& a = step.Args.at(0);
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(a, &used);
    } catch (...) {
        used = 0;
    }
    if (used == 0 || used != a.size() || !(v >= 0.001 && v <= MaxRecordSeconds))
        Usage(step, "\"" + a + Pick(step.Lang, clitexts::NotSeconds) + RecordSecondsRange);
    return v;
}

/** Checks the arguments that do not need a document. */
void CheckStep(const TStep& step) {
    const std::string& n = step.Name;
    if (const TCommandSyntax* syntax = FindSyntax(n); syntax && syntax->Record) BuildParams(step, *syntax->Record, 0);
    if (n == "new" || n == "join" || n == "mix") {
        Param(step, 0, "NewProjectForm", "nChannelsEdit");
        Param(step, 1, "NewProjectForm", "SamplesPerSecCB");
        Param(step, 2, "NewProjectForm", "nBitsCB");
    }
    if ((n == "save" || n == "save-selection") && TypeFromExtension(step.Args[0]).empty())
        Usage(step, Pick(step.Lang, clitexts::Extension));
    if (n == "flac" && (Number(step, 0) < 0 || Number(step, 0) > 8)) Usage(step, Pick(step.Lang, clitexts::FlacLevel));
    if (n == "quality" && (Number(step, 0) < 0 || Number(step, 0) > 10)) Usage(step, Pick(step.Lang, clitexts::SoundQuality));
    if (n == "mp3") {
        Word(step, 0, {"stereo", "joint", "dual", "mono"});
        if (Word(step, 1, {"cbr", "vbr"}) == 1) {
            const int64_t q = Number(step, 2);
            if (q < 0 || q > 9) Usage(step, Pick(step.Lang, clitexts::Quality));
        } else {
            const int64_t k = Number(step, 2);
            bool offered = false;
            for (uint32_t rate : {8000u, 44100u})
                for (int b : ConstantBitrates(rate)) offered |= b == k;
            if (!offered) Usage(step, std::to_string(k) + Pick(step.Lang, clitexts::NotABitrate));
        }
    }
    if (n == "channel" && step.Args[0] != "all") Number(step, 0);
    if (n == "cursor") Number(step, 0);
    if (n == "record") RecordSeconds(step);
    if (n == "select") {
        Number(step, 0);
        Number(step, 1);
    }
}

/** The runner's requests, answered at once; the caption feeds the progress bar. */
class TCliHost : public IRunnerHost {
public:
    void SetCaption(const std::string& caption) override {
        std::lock_guard lock(Mutex);
        Caption = caption;
    }
    void RefreshChannelBox(TDocument&) override {}
    void BuildOverview(TDocument&) override {}
    void ShowProperties(TDocument&) override {}
    void CloseProgress(TDocument*) override {}
    void ShowMessage(const std::string& text) override {
        std::lock_guard lock(Mutex);
        Shown = text;
    }
    /** A command that succeeded with something to say: one line, and the run goes on. */
    void ShowWarning(const std::string& text) override {
        std::lock_guard lock(Mutex);
        std::cerr << "sonquill-cli: " << text << "\n";
    }
    /** The last message shown, emptied by reading. */
    std::string TakeMessage() {
        std::lock_guard lock(Mutex);
        return std::exchange(Shown, {});
    }
    std::string CurrentCaption() {
        std::lock_guard lock(Mutex);
        return Caption;
    }

private:
    std::mutex Mutex;
    std::string Caption;
    std::string Shown;
};

/** Draws the progress variables on the terminal every 100 ms. */
class TProgressBar {
public:
    TProgressBar(TCliHost& host, const TProgress& progress, bool enabled) : Host(host), Progress(progress) {
        if (enabled) Drawer = std::thread([this] { Loop(); });
    }
    ~TProgressBar() {
        Stop = true;
        if (Drawer.joinable()) Drawer.join();
    }

private:
    void Loop() {
        bool shown = false;
        while (!Stop) {
            if (Progress.Active()) {
                const uint32_t permille = GaugeValue(Progress.Position(), Progress.Total());
                std::string caption = Host.CurrentCaption();
                const int filled = static_cast<int>(permille / 25);
                std::fprintf(stderr, "\r%-32.32s [%s%s] %3u%%", caption.c_str(), std::string(filled, '#').c_str(),
                             std::string(40 - filled, ' ').c_str(), permille / 10);
                shown = true;
            } else if (shown) {
                std::fprintf(stderr, "\r%80s\r", "");
                shown = false;
            }
            std::fflush(stderr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (shown) std::fprintf(stderr, "\r%80s\r", "");
    }

    TCliHost& Host;
    const TProgress& Progress;
    std::atomic<bool> Stop{false};
    std::thread Drawer;
};

/** A command that cannot run: exit 1 with this report. */
class TStepFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using namespace clitexts;

class TRunner {
public:
    TRunner(const TScript& script, std::ostream& out) : Script(script), Out(out), Editor(Host) {
        Editor.Settings.Lang = script.Lang.Code();
        bool hasUndo = false;
        for (const TStep& s : script.Steps) hasUndo |= s.Name == "undo";
        Editor.Settings.MaxUndos = script.Undos >= 0 ? script.Undos : (hasUndo ? static_cast<int>(DefaultMaxUndos) : 0);
        // Any failure ends the script and its documents are never saved, so an
        // operation needs no copy of the stream to go back to.
        Editor.RollbackCopies = false;
        Editor.Settings.SmoothFrames = script.SmoothFrames;
        Editor.Context.SmoothSpectralFrames = script.SmoothFrames;
        Editor.Settings.ExactAlgorithms = script.Exact;
        Editor.Context.ExactAlgorithms = script.Exact;
        Editor.AskMp3 = [this](TMp3Dialog& s) { return ChooseBitrate(s); };
    }

    void Run(const TStep& step) {
        const std::string& n = step.Name;
        Lang = Editor.Lang();
        if (n == "new" || n == "join" || n == "mix") {
            const uint16_t ch = static_cast<uint16_t>(std::stoi(step.Args[0]));
            const uint32_t rate = static_cast<uint32_t>(std::stoul(step.Args[1]));
            const uint16_t bits = static_cast<uint16_t>(std::stoi(step.Args[2]));
            if (n == "new") {
                if (!Editor.NewProject(ch, rate, bits)) Failed(LastMessage());
                return;
            }
            if (Editor.Documents.empty()) Failed(Pick(Lang, NoDocument));
            std::vector<TDocument*> list;
            for (auto& d : Editor.Documents) list.push_back(d.get());
            Check(n == "join" ? Editor.Join(list, ch, rate, bits) : Editor.Mix(list, ch, rate, bits));
            return;
        }
        if (n == "open") {
            if (!Editor.Open(step.Args[0])) Failed(LastMessage());
            return;
        }
        if (n == "flac") {
            Editor.SoundFile.FlacLevel = std::stoi(step.Args[0]);
            return;
        }
        if (n == "quality") {
            Editor.SoundFile.Quality = std::stoi(step.Args[0]);
            return;
        }
        if (n == "mp3") {
            Editor.Mp3.StereoMode = Word(step, 0, {"stereo", "joint", "dual", "mono"});
            Editor.Mp3.BitrateType = Word(step, 1, {"cbr", "vbr"});
            Mp3Value = std::stoi(step.Args[2]);
            return;
        }
        TDocument* d = Editor.Active();
        if (!d) Failed(Pick(Lang, NoDocument));
        TViewState& v = d->View;
        if (n == "close") return Editor.Close();
        if (n == "save") return Check(Editor.SaveAs(step.Args[0], TypeFromExtension(step.Args[0])));
        if (n == "save-selection") {
            if (d->Stream->GetLength() == 0) Failed(Pick(Lang, EmptyDocument));
            return Check(Editor.SaveSelection(step.Args[0], TypeFromExtension(step.Args[0])));
        }
        if (n == "info") {
            TAudioStream& s = *d->Stream;
            Out << PropertiesText(s.SampleRate, s.BitsPerSample, s.ChannelCount, s.GetLength(), Lang) << "\n"
                << PositionText(v.CursorPos, s.SampleRate) << "\n";
            if (v.SelectionSet)
                Out << "selection " << v.SelStart << " " << v.SelEnd << "\n";
            else
                Out << "selection none\n";
            Out << "cursor " << v.CursorPos << "\n";
            return;
        }
        if (n == "channel") {
            if (step.Args[0] == "all") {
                v.ChannelIndex = 0;
                return;
            }
            const int64_t k = Number(step, 0);
            if (k < 1 || k > d->Stream->ChannelCount) Failed(Pick(Lang, NoSuchChannel) + ": " + step.Args[0]);
            v.ChannelIndex = static_cast<int>(k);
            return;
        }
        if (n == "cursor") {
            const int64_t p = Number(step, 0);
            if (p < 0 || (p > 0 && p >= v.SampleCount)) Failed(Pick(Lang, OutsideDocument) + ": " + step.Args[0]);
            v.CursorPos = static_cast<uint32_t>(p);
            return;
        }
        if (n == "select") {
            int64_t a = Number(step, 0), b = Number(step, 1);
            if (a > b) std::swap(a, b);
            if (a < 0 || b >= v.SampleCount) Failed(Pick(Lang, OutsideDocument) + ": " + std::to_string(b));
            v.MarkerSet = v.SelectionSet = true;
            v.SelStart = static_cast<uint32_t>(a);
            v.SelEnd = static_cast<uint32_t>(b);
            return;
        }
        if (n == "deselect") {
            v.MarkerSet = v.SelectionSet = false;
            return;
        }
        if (n == "insert-file") return Check(Editor.InsertFile(step.Args[0]));
        if (n == "play") return Play(*d);
        if (n == "record") return Record(*d, RecordSeconds(step));
        const TOperationRecord& row = *FindSyntax(n)->Record;
        if ((row.Needs & NeedsAudio) && d->Stream->GetLength() == 0) Failed(Pick(Lang, EmptyDocument));
        // A value out of the document's own range is a usage error like any other.
        const TOperationParams params = BuildParams(step, row, d->Stream->SampleRate);
        Check(Editor.Run(row.Id, params));
        if (n == "stats") {
            for (const std::string& line : StatisticsLines(Lang, Editor.LastResults.Statistics)) Out << line << "\n";
        }
        if (n == "spectrum") {
            const TOperationResults& r = Editor.LastResults;
            const double n2 = params.FFTSize;
            char line[64];
            for (size_t k = 0; k < r.Spectrum.size(); ++k) {
                std::snprintf(line, sizeof line, "%.2f %.6g\n", k * r.SampleRate / n2, static_cast<double>(std::hypot(r.Spectrum[k].Re, r.Spectrum[k].Im)));
                Out << line;
            }
        }
    }

    TCliHost Host;

private:
    /** The device indices, settled at the first play or record only: the
     *  sound system is not touched by scripts that do not use it. */
    void ChooseDevices() {
        if (DevicesChosen) return;
        DevicesChosen = true;
        TContext& ctx = Editor.Context;
        InitDeviceIndices(ctx);
        const TIniFileStore store(TIniFileStore::DefaultPath());
        TSettings settings;
        settings.PlayDeviceIndex = ctx.PlayDeviceIndex.load();
        settings.RecordDeviceIndex = ctx.RecordDeviceIndex.load();
        // Only the devices come from the editor's settings: what the command
        // line chose (frames, algorithms) must survive the load.
        if (store.KeyExists()) {
            settings.Load(store, ctx);
            ctx.SmoothSpectralFrames = Script.SmoothFrames;
            ctx.ExactAlgorithms = Script.Exact;
        }
        ctx.PlayDeviceIndex = Script.PlayDevice.value_or(settings.PlayDeviceIndex);
        ctx.RecordDeviceIndex = Script.RecordDevice.value_or(settings.RecordDeviceIndex);
    }

    void TransportFailed(TDeviceKind kind, const TTransportResult& r) {
        const TMessage m = TransportMessage(kind, r, Lang);
        std::string text = m.Text.empty() ? std::string() : m.Text;
        if (!r.Detail.empty()) text += (text.empty() ? "" : " (") + r.Detail + (text.empty() ? "" : ")");
        Failed(text);
    }

    void Play(TDocument& d) {
        TViewState& v = d.View;
        if (d.Stream->GetLength() == 0) Failed(Pick(Lang, EmptyDocument));
        ChooseDevices();
        const TTransportResult r = PlayAndWait(*d.Stream, v.CursorPos, ChannelSelector(v), v.SampleCount - 1);
        if (!r.Ok()) TransportFailed(TDeviceKind::Output, r);
        v.CursorPos = PlayCursor(r.Position, v.SampleCount);
    }

    void Record(TDocument& d, double seconds) {
        TViewState& v = d.View;
        ChooseDevices();
        const uint64_t frames = std::max<uint64_t>(1, std::llround(seconds * d.Stream->SampleRate));
        Editor.RecordingStarts(d);
        const TTransportResult r = RecordAndWait(*d.Stream, v.CursorPos, ChannelSelector(v), frames);
        // What was recorded stays, also when the device failed on the way.
        if (r.Frames > 0 || r.Error == TTransportError::DeviceLost) d.Modified = true;
        Editor.RecordingEnded(d);
        v.SampleCount = d.Stream->GetLength();
        ResetViews(v);
        if (r.DroppedFrames > 0)
            std::cerr << "sonquill-cli: " << r.DroppedFrames
                      << Pick(Lang, FramesLost) << "\n";
        if (!r.Ok()) TransportFailed(TDeviceKind::Input, r);
    }

    bool ChooseBitrate(TMp3Dialog& s) {
        if (s.BitrateType == 1) {
            s.BitrateIndex = Mp3Value >= 0 ? Mp3Value : 4;
            return true;
        }
        if (Mp3Value < 0) {
            s.BitrateIndex = 9;
            return true;
        }
        const std::vector<int> list = ConstantBitrates(s.SampleRate);
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == Mp3Value) {
                s.BitrateIndex = static_cast<int>(i);
                return true;
            }
        Mp3Refusal = std::to_string(Mp3Value) + Pick(Lang, NotOffered) + std::to_string(s.SampleRate) + Pick(Lang, HzUnit);
        return false;
    }

    std::string LastMessage() { return Host.TakeMessage(); }
    void Check(const TCommandOutcome& outcome) {
        if (!Mp3Refusal.empty()) {
            std::string m = Mp3Refusal;
            Mp3Refusal.clear();
            Failed(m);
        }
        if (!outcome.Ok) Failed(outcome.Message);
    }
    [[noreturn]] void Failed(const std::string& message) { throw TStepFailure(message); }

    const TScript& Script;
    std::ostream& Out;
    TLang Lang;
    std::string Mp3Refusal;
    int Mp3Value = -1;
    bool DevicesChosen = false;

public:
    TEditor Editor;
};

}  // namespace

TScript ParseArguments(const std::vector<std::string>& args) {
    TScript script;
    bool framesGiven = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            script.Help = true;
            return script;
        }
        if (a == "--quiet" || a == "-q") {
            script.Quiet = true;
        } else if (a == "--lang") {
            if (++i == args.size() || TLang(args[i]) == TLang::None)
                throw TUsageError(Pick(script.Lang, clitexts::LangOption));
            script.Lang = TLang(args[i]);
        } else if (a == "--undos") {
            const bool digits = ++i < args.size() && !args[i].empty() && args[i].size() <= 4 &&
                                args[i].find_first_not_of("0123456789") == std::string::npos;
            const int64_t n = digits ? std::atoll(args[i].c_str()) : -1;
            if (n < 0 || n > MaxUndosLimit)
                throw TUsageError(Pick(script.Lang, clitexts::UndosOption) + std::to_string(MaxUndosLimit));
            script.Undos = static_cast<int>(n);
        } else if (a == "--frames") {
            if (++i == args.size() || (args[i] != "exact" && args[i] != "smooth"))
                throw TUsageError(Pick(script.Lang, clitexts::FramesOption));
            script.SmoothFrames = args[i] == "smooth";
            framesGiven = true;
        } else if (a == "--exact") {
            script.Exact = true;
        } else if (a == "--play-device" || a == "--record-device") {
            const bool ok = ++i < args.size() && !args[i].empty() &&
                            args[i].find_first_not_of("0123456789", args[i][0] == '-' ? 1 : 0) == std::string::npos &&
                            args[i] != "-" && args[i].size() <= 6 && std::stoi(args[i]) >= -1;
            if (!ok) throw TUsageError(a + Pick(script.Lang, clitexts::DeviceOption));
            (a == "--play-device" ? script.PlayDevice : script.RecordDevice) = std::stoi(args[i]);
        } else if (a.rfind("--", 0) == 0) {
            throw TUsageError(Pick(script.Lang, clitexts::UnknownOption) + a);
        } else {
            break;
        }
    }
    // The design's algorithms include its exact frames, unless --frames says otherwise.
    if (script.Exact && !framesGiven) script.SmoothFrames = false;
    int position = 0;
    while (i < args.size()) {
        const TCommandSyntax* syntax = FindSyntax(args[i]);
        TStep step;
        step.Position = ++position;
        step.Name = args[i++];
        step.Lang = script.Lang;
        if (!syntax)
            throw TUsageError(Pick(script.Lang, clitexts::Command) + std::to_string(step.Position) + ": " +
                              Pick(script.Lang, clitexts::UnknownCommand) + step.Name + "\"");
        for (int k = 0; k < syntax->Args; ++k) {
            if (i == args.size()) Usage(step, Pick(script.Lang, clitexts::Needs) + syntax->Synopsis);
            step.Args.push_back(args[i++]);
        }
        while (i < args.size() && syntax->OptionalWords.count(args[i])) step.Args.push_back(args[i++]);
        CheckStep(step);
        script.Steps.push_back(std::move(step));
    }
    if (script.Steps.empty()) throw TUsageError(Pick(script.Lang, clitexts::NoCommand));
    if (script.Undos == 0)
        for (const TStep& step : script.Steps)
            if (step.Name == "undo") Usage(step, Pick(script.Lang, clitexts::UndoNeedsPoints));
    return script;
}

TLang LanguageOption(const std::vector<std::string>& args) {
    static const std::set<std::string> valued = {"--lang", "--undos", "--frames", "--play-device", "--record-device"};
    TLang lang = TLang::Eng;
    for (size_t i = 0; i < args.size() && args[i].rfind("-", 0) == 0; ++i) {
        if (!valued.count(args[i]) || i + 1 == args.size()) continue;
        if (args[i] == "--lang" && TLang(args[i + 1]) != TLang::None) lang = TLang(args[i + 1]);
        ++i;
    }
    return lang;
}

std::string UsageText(TLang lang) {
    std::ostringstream s;
    s << Pick(lang, clitexts::UsageHead);
    for (const TCommandSyntax& syntax : Syntaxes(lang)) {
        s << "  " << syntax.Synopsis << "\n      " << syntax.Help << "\n";
    }
    s << Pick(lang, clitexts::ExitStatus);
    return s.str();
}

namespace {

// Ctrl+C, SIGTERM and SIGHUP cancel the running command: the handler only
// raises two lock-free flags, the command's next block sees the cancel, and
// RunScript returns with every channel file removed by the editor's own
// destructors. A second signal ends the program at once.
volatile sig_atomic_t Interrupted = 0;
std::atomic<TProgress*> SignalProgress{nullptr};

void OnInterrupt(int) {
    Interrupted = 1;
    if (TProgress* p = SignalProgress.load(std::memory_order_relaxed)) p->Cancel();
}

class TInterruptGuard {
public:
    explicit TInterruptGuard(TProgress& progress) {
        Interrupted = 0;
        SignalProgress.store(&progress);
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        for (int i = 0; i < 3; ++i) sigaction(Signals[i], &sa, &Old[i]);
    }
    ~TInterruptGuard() {
        for (int i = 0; i < 3; ++i) sigaction(Signals[i], &Old[i], nullptr);
        SignalProgress.store(nullptr);
    }

private:
    static constexpr int Signals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction Old[3];
};

}  // namespace

int RunScript(const TScript& script, std::ostream& out, std::ostream& err) {
    TRunner runner(script, out);
    TInterruptGuard interrupts(runner.Editor.Context.Progress);
    TProgressBar bar(runner.Host, runner.Editor.Context.Progress, !script.Quiet && isatty(STDERR_FILENO));
    for (size_t k = 0; k < script.Steps.size(); ++k) {
        const TStep& step = script.Steps[k];
        if (Interrupted) return ExitInterrupted;
        try {
            const bool saveNext = k + 1 < script.Steps.size() && script.Steps[k + 1].Name == "save";
            runner.Editor.KeepNextForRecovery = !saveNext;
            // A WAV save right after an operation is written while the
            // operation runs (the editor falls back to saving after it). As
            // the script's last step, nothing reads the document after it, so
            // the result need not pass through its channel files.
            if (saveNext) {
                const std::string& path = script.Steps[k + 1].Args[0];
                const std::string type = TypeFromExtension(path);
                if (type == "PCM") runner.Editor.SaveBehindNext(path, type, k + 2 == script.Steps.size());
            }
            runner.Run(step);
        } catch (const TUsageError& e) {
            // Already names the command and its place.
            err << "sonquill-cli: " << e.what() << "\n";
            out.flush();
            return 2;
        } catch (const std::exception& e) {
            if (Interrupted) return ExitInterrupted;
            const TLang lang = runner.Editor.Lang();
            std::string text = e.what();
            if (text.empty()) text = Pick(lang, clitexts::Failed);
            err << "sonquill-cli: " << Pick(lang, clitexts::Command) << step.Position << " (" << step.Name
                << "): " << text << "\n";
            out.flush();
            return 1;
        }
    }
    out.flush();
    return Interrupted ? ExitInterrupted : 0;
}

}  // namespace sq::cli
