/*
 * Parses a command line into checked steps and runs them in order against an editor held in this
 * process. ParseArguments reads the options and hands the remaining words to ParseCommands, which
 * looks each command up in a table, gathers its arguments and checks what needs no document.
 * RunScript then installs the signal handlers and makes a TRunner, and RunSteps feeds it the steps
 * until one throws, turning exceptions into exit statuses. The command table comes partly from the
 * editor's operation records and also feeds the help and the completion words. The signal handler
 * and the progress bar both work through the editor's one progress object.
 */
#include "cli/script.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "cli/ini_settings.h"
#include "devices/playback.h"
#include "devices/recording.h"
#include "dsp/spectral_frames.h"
#include "formats/atomic_file.h"
#include "formats/sniff.h"
#include "lang/plugin_texts.h"
#include "lang/texts.h"
#include "ops/plugin.h"
#include "plugins/host_process.h"
#include "plugins/plugin_error.h"
#include "plugins/plugin_scan.h"
#include "shell/bindings.h"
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
    // The word typed on the command line, compared exactly by FindSyntax. It is the same in both
    // languages; only the help differs.
    std::string Name;
    // How many words ParseCommands takes without looking at them. They may even be command names:
    // "open save" opens a file called "save".
    int Args;
    // May follow in any order and number, after the optional numbers. BuildValues finds the line
    // each one belongs to.
    std::set<std::string> OptionalWords;
    std::string Synopsis;
    std::string Help;
    // Points into the operation table and is not a copy. Null marks a command that TRunner::Run
    // handles by name.
    const TOperationRecord* Record = nullptr;
    /** How many optional numbers may follow the arguments, in the order of
     *  their lines (normalize's level; denoise's sensitivity and smoothing). */
    int OptionalNumbers = 0;
};

/** Longest recording one command takes. */
constexpr double MaxRecordSeconds = 86400;
// The same limits that RecordSeconds checks, as text for the help and the error message; it has to
// change together with MaxRecordSeconds.
const std::string RecordSecondsRange = "0.001…86400";

// Param checks against this line and Range prints it, so the help and the refusals quote the same
// limits.
const TParameter& Line(const char* dialog, const char* name) {
    return DialogParameters(dialog)[name];
}
std::string Range(const char* dialog, const char* name, TLang lang) {
    return Line(dialog, name).RangeText(lang);
}

/** A command's help line in a language, from the catalogue. */
std::string CommandHelp(const char* word, TLang lang) {
    // A word without a row gives an empty help text. RecordSyntax then starts its list of ranges
    // without a leading comma.
    const TCatalogueRow* row = FindCatalogueRow("BatchTool", word);
    return row ? Pick(lang, TBiText{row->Rus, row->Eng}) : "";
}

/** The synopsis and help of an operation's command, read from its record. */
TCommandSyntax RecordSyntax(const TOperationRecord& r, TLang lang) {
    TCommandSyntax s{r.Word, 0, {}, r.Word, {}, &r};
    s.Help = CommandHelp(r.Word, lang);
    // A line is an optional number, a set of optional words, or a required argument. BuildValues
    // walks the same lines with the same three cases when it reads the arguments, so a new kind of
    // line has to be added in both places.
    for (const TParameter& p : r.Parameters) {
        // A line without Arg cannot be set from the command line; it keeps its default and does
        // not show in the help.
        if (!p.Arg) continue;
        // An optional number named LEVEL adds " [LEVEL]" to the synopsis and "LEVEL" with its
        // range to the help.
        if (p.Optional && p.Words.empty()) {
            ++s.OptionalNumbers;
            s.Synopsis += std::string(" [") + p.Arg + "]";
            s.Help += std::string(s.Help.empty() ? "" : ", ") + p.Arg + " " + p.RangeText(lang);
            continue;
        }
        if (p.Optional) {
            s.Synopsis += " [";
            for (size_t i = 0; i < p.Words.size(); ++i) {
                s.OptionalWords.insert(p.Words[i].Word);
                s.Synopsis += (i ? "|" : "") + std::string(p.Words[i].Word);
            }
            s.Synopsis += "]";
            continue;
        }
        // Counted also when Arg is an empty string. A line with words shows its choices, as in
        // "a|b", in place of a name.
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
    // The position in this list counts in hundreds and the place within the menu is added: "N18"
    // stands at index 2, so place 5 there gives 205. Places have to stay below 100 to keep the
    // menus apart. Operations in no listed menu get 1000 and so come after them.
    static const char* const menus[] = {"N1", "N2", "N18", "N13", "N19", "N11"};
    for (int i = 0; i < 6; ++i)
        if (r.Menu && std::string(r.Menu) == menus[i]) return i * 100 + r.Place;
    return 1000;
}

/** The words of `type`: each save type by its extension ("wav", "mp3", …). */
std::vector<std::pair<std::string, std::string>> StdoutTypes() {
    // Pairs the word typed after type with the code of the save type. CheckStep tests the word,
    // and TRunner::Run stores the code.
    std::vector<std::pair<std::string, std::string>> v;
    for (const TSaveType& t : SaveTypes()) v.emplace_back(std::string(t.Extension).substr(1), t.Code);
    return v;
}

const std::string& TypeSynopsis() {
    static const std::string s = [] {
        std::string w = "type ";
        // "type " is five characters long, so a longer string already holds a word and needs a bar
        // first.
        for (const auto& [word, code] : StdoutTypes()) w += (w.size() > 5 ? "|" : "") + word;
        return w;
    }();
    return s;
}

/** Every command in the order of the help, with its help in lang. */
std::vector<TCommandSyntax> BuildSyntaxes(TLang lang) {
    const std::string rates = Range("NewProjectForm", "SamplesPerSecCB", lang);
    const std::string depths = Range("NewProjectForm", "nBitsCB", lang);
    const std::string format = "CHANNELS 1…8, RATE " + rates + ", BITS " + depths;
    // Makes an entry without a record. The count of arguments and the synopsis are given
    // separately and have to agree, since only the count steers the parsing. Optional parts, such
    // as the value of tag or the controls of plugin, are read by name in ParseCommands.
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
        own("type", 1, TypeSynopsis().c_str()),
        own("dither", 1, "dither none|tpdf|shaped"),
        own("quality", 1, "quality Q"),
        own("aac", 1, "aac KBPS"),
        own("tags", 0, "tags"),
        own("tag", 1, "tag KEY [VALUE]"),
        own("cover", 1, "cover PATH"),
        own("join", 3, "join CHANNELS RATE BITS"),
        own("mix", 3, "mix CHANNELS RATE BITS"),
        own("info", 0, "info"),
        own("channel", 1, "channel all|N"),
        own("cursor", 1, "cursor POS"),
        own("select", 2, "select START END"),
        own("deselect", 0, "deselect"),
        own("insert-file", 1, "insert-file PATH"),
        own("plugins", 0, "plugins"),
        own("plugin", 1, "plugin URI [PORT=VALUE]..."),
    };
    std::vector<const TOperationRecord*> records;
    for (const TOperationRecord& r : OperationTable())
        if (r.Word) records.push_back(&r);
    // Stable, so operations with the same order value, such as those in no listed menu, keep the
    // order of the operation table.
    std::stable_sort(records.begin(), records.end(), [](const TOperationRecord* a, const TOperationRecord* b) {
        return MenuOrder(*a) < MenuOrder(*b);
    });
    // FindSyntax takes the first match, so a command listed above would hide an operation with the
    // same word.
    for (const TOperationRecord* r : records) v.push_back(RecordSyntax(*r, lang));
    v.push_back(own("play", 0, "play"));
    v.push_back(own("play-selection", 0, "play-selection"));
    v.push_back(own("record", 1, "record SECONDS", ", SECONDS " + RecordSecondsRange + " " + UnitText("s", lang)));
    return v;
}

const std::vector<TCommandSyntax>& Syntaxes(TLang lang = TLang::Eng) {
    // Both tables are built together at the first call and live as long as the program, which is
    // why FindSyntax can hand out pointers into them.
    static const std::vector<TCommandSyntax> rus = BuildSyntaxes(TLang::Rus), eng = BuildSyntaxes(TLang::Eng);
    return lang == TLang::Rus ? rus : eng;
}

// Null for a word that is no command. ParseCommands uses that both to refuse a word and to see
// where the optional arguments of a command end.
const TCommandSyntax* FindSyntax(const std::string& name) {
    for (const TCommandSyntax& s : Syntaxes())
        if (name == s.Name) return &s;
    return nullptr;
}

// Puts the step's position and name before the text, so whoever catches the error prints it as it
// is. The language is the step's own, which lets this work at parse time, before there is an
// editor.
[[noreturn]] void Usage(const TStep& step, const std::string& what) {
    throw TUsageError(Pick(step.Lang, clitexts::Command) + std::to_string(step.Position) + " (" + step.Name +
                      "): " + what);
}

/** A whole number: an optional sign and decimal digits, nothing before or
 *  after them ("12abc", "1e3", "0x10", "+" and "" are not numbers). */
int64_t Number(const TStep& step, size_t i) {
    const std::string& s = step.Args.at(i);
    // Counts the sign, so that a sign alone fails the length test below. The limit of 18 digits
    // keeps std::stoll in range: 999999999999999999 still fits in 64 bits.
    const size_t digits = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    const bool plain =
        s.size() > digits && s.size() - digits <= 18 && s.find_first_not_of("0123456789", digits) == std::string::npos;
    if (!plain) Usage(step, "\"" + s + Pick(step.Lang, clitexts::NotWholeNumber));
    return std::stoll(s);
}

/** A number checked against a parameter line (the Nyquist limits only once the
 *  rate is known). */
int64_t Param(const TStep& step, size_t i, const TParameter& p, uint32_t rate = 0) {
    const int64_t v = Number(step, i);
    // With rate 0 a limit that follows the sample rate is passed over, not guessed. The same
    // argument is checked again with the document's rate when the step runs, and the message then
    // gives the bounds worked out for that rate.
    const bool dependsOnRate = p.Rule != TLimitRule::Fixed;
    if ((!dependsOnRate || rate != 0) && !p.Accepts(v, rate)) {
        std::string range = p.RangeText(step.Lang);
        if (dependsOnRate)
            range = std::to_string(p.LowFor(rate)) + "…" + std::to_string(p.HighFor(rate)) + " " +
                    UnitText("Hz", step.Lang);
        Usage(step, std::to_string(v) + Pick(step.Lang, clitexts::IsOutside) + range);
    }
    return v;
}

int64_t Param(const TStep& step, size_t i, const char* dialog, const char* name) {
    return Param(step, i, Line(dialog, name));
}

// Gives the position of the word in the list, and callers store it as a setting: "joint" in
// stereo|joint|dual|mono gives 1. The order of each list therefore matters, and CheckStep and
// TRunner::Run have to pass the same one.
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

// Like Word, but the value comes from the parameter line's own table, so the order of the words
// does not matter here.
int64_t WordValue(const TStep& step, size_t i, const std::vector<TWordValue>& words) {
    std::string list;
    for (const TWordValue& w : words) {
        if (step.Args.at(i) == w.Word) return w.Value;
        list += (list.empty() ? "" : "|") + std::string(w.Word);
    }
    Usage(step, "\"" + step.Args.at(i) + Pick(step.Lang, clitexts::NotOneOf) + list);
}

/** The values of an operation's command, read along its record's lines (an
 *  optional line not given keeps its default and is left out); rate 0 checks
 *  only what does not depend on the document. Throws TUsageError. */
TParamValues BuildValues(const TStep& step, const TOperationRecord& r, uint32_t rate) {
    TParamValues values;
    // Holds the value of each line so far, defaults included, for the comparison between lines
    // below; values holds only what was given on the command line.
    std::vector<int64_t> taken(r.Parameters.size());
    size_t arg = 0;
    for (size_t k = 0; k < r.Parameters.size(); ++k) {
        const TParameter& line = r.Parameters[k];
        if (!line.Arg) continue;
        std::optional<int64_t> v;
        if (line.Optional && line.Words.empty()) {
            // Taken only if the next argument holds a digit, so an optional word that follows is
            // left for its own line. arg moves on only when a number is taken. ParseCommands puts
            // the numbers before the words, which this relies on.
            if (arg < step.Args.size() && step.Args[arg].find_first_of("0123456789") != std::string::npos)
                v = Param(step, arg++, line, rate);
        } else if (line.Optional) {
            // Looks through all the arguments, because optional words may stand in any order. If
            // two words of the same line are given, the later one counts.
            for (const std::string& a : step.Args)
                for (const TWordValue& w : line.Words)
                    if (a == w.Word) v = w.Value;
        } else if (!line.Words.empty()) {
            v = WordValue(step, arg++, line.Words);
        } else {
            v = Param(step, arg++, line, rate);
        }
        taken[k] = v.value_or(line.Default);
        // A negative NotBelow means no such limit. Otherwise it is the index of the line to
        // compare with, which has to come earlier, as a later one is not filled in yet. With
        // NotBelow 0, a first value of 200 and a second of 100 are refused, while equal values
        // pass. Defaults take part too.
        if (line.NotBelow >= 0 && taken[k] < taken[static_cast<size_t>(line.NotBelow)])
            Usage(step,
                  line.Arg + Pick(step.Lang, clitexts::IsBelow) + r.Parameters[static_cast<size_t>(line.NotBelow)].Arg);
        if (v) values[line.Name] = *v;
    }
    return values;
}

}  // namespace

// Lets callers outside the runner read an operation's values by the same rules. A command without
// a record is refused with an exception, not with empty values.
TParamValues OperationValues(const TStep& step, uint32_t rate) {
    const TCommandSyntax* syntax = FindSyntax(step.Name);
    if (!syntax || !syntax->Record) throw TUsageError("not an operation: " + step.Name);
    return BuildValues(step, *syntax->Record, rate);
}

namespace {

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
    // std::stod stops at the first character it cannot use, so comparing used with the length
    // refuses "5s". The range test is written as a negation because comparisons with NaN are
    // false: "nan" is refused here, and "inf" by the upper limit.
    if (used == 0 || used != a.size() || !(v >= 0.001 && v <= MaxRecordSeconds))
        Usage(step, "\"" + a + Pick(step.Lang, clitexts::NotSeconds) + RecordSecondsRange);
    return v;
}

/** Checks the arguments that do not need a document. */
void CheckStep(const TStep& step) {
    const std::string& n = step.Name;
    // Called for its exceptions only; the values are dropped. Rate 0 leaves the limits that follow
    // the sample rate to the second check in TRunner::Run.
    if (const TCommandSyntax* syntax = FindSyntax(n); syntax && syntax->Record) BuildValues(step, *syntax->Record, 0);
    if (n == "new" || n == "join" || n == "mix") {
        Param(step, 0, "NewProjectForm", "nChannelsEdit");
        Param(step, 1, "NewProjectForm", "SamplesPerSecCB");
        Param(step, 2, "NewProjectForm", "nBitsCB");
    }
    // "-" has no extension to go by: the type command decides what is written to standard output.
    if ((n == "save" || n == "save-selection") && step.Args[0] != "-" && TypeFromExtension(step.Args[0]).empty())
        Usage(step, Pick(step.Lang, clitexts::Extension));
    if (n == "dither") Word(step, 0, {"none", "tpdf", "shaped"});
    // These range checks are also what lets TRunner::Run convert the same text later with
    // std::stoi without an overflow.
    if (n == "flac" && (Number(step, 0) < 0 || Number(step, 0) > 8)) Usage(step, Pick(step.Lang, clitexts::FlacLevel));
    if (n == "quality" && (Number(step, 0) < 0 || Number(step, 0) > 10))
        Usage(step, Pick(step.Lang, clitexts::SoundQuality));
    if (n == "aac" && (Number(step, 0) < 16 || Number(step, 0) > 320))
        Usage(step, Pick(step.Lang, clitexts::AacBitrate));
    if (n == "mp3") {
        Word(step, 0, {"stereo", "joint", "dual", "mono"});
        if (Word(step, 1, {"cbr", "vbr"}) == 1) {
            const int64_t q = Number(step, 2);
            if (q < 0 || q > 9) Usage(step, Pick(step.Lang, clitexts::Quality));
        } else {
            const int64_t k = Number(step, 2);
            bool offered = false;
            // The document's rate is not known yet, so a bitrate passes if it is offered at 8000
            // or at 44100 Hz. ChooseBitrate checks it against the real rate when a file is saved.
            for (uint32_t rate : {8000u, 44100u})
                for (int b : ConstantBitrates(rate)) offered |= b == k;
            if (!offered) Usage(step, std::to_string(k) + Pick(step.Lang, clitexts::NotABitrate));
        }
    }
    if (n == "type") {
        std::string list;
        for (const auto& [word, code] : StdoutTypes()) list += (list.empty() ? "" : "|") + word;
        bool known = false;
        for (const auto& [word, code] : StdoutTypes()) known |= word == step.Args[0];
        if (!known) Usage(step, "\"" + step.Args[0] + Pick(step.Lang, clitexts::NotOneOf) + list);
    }
    // For channel, cursor and select only the form of the numbers can be checked here. Whether
    // they lie inside the document is tested when the step runs.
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
        // The batch tool draws no graph: the caption stays the step's own.
        if (caption == texts::CreatingGraph.Eng || caption == texts::CreatingGraph.Rus) return;
        // The drawing thread reads the caption while commands set it, so both sides take the lock.
        std::lock_guard lock(Mutex);
        Caption = caption;
    }
    void RefreshChannelBox(TDocument&) override {}
    void BuildOverview(TDocument&) override {}
    void ShowProperties(TDocument&) override {}
    void CloseProgress(TDocument*) override {}
    void ShowMessage(const std::string& text) override {
        std::lock_guard lock(Mutex);
        // Only the last message is kept. It is not printed here: TRunner picks it up through
        // TakeMessage when a command reports failure.
        Shown = text;
    }
    /** A command that succeeded with something to say: one line, and the run goes on. */
    void ShowWarning(const std::string& text) override {
        std::lock_guard lock(Mutex);
        std::string shown = text;
        // The loop replaces the path until none is left. It ends because "-" cannot contain the
        // path, and the test for empty is needed because an empty string is found in any text.
        if (!StandardInputFile.empty())
            for (size_t at; (at = shown.find(StandardInputFile)) != std::string::npos;)
                shown.replace(at, StandardInputFile.size(), "-");
        std::cerr << "sonquill-cli: " << shown << "\n";
    }
    /** Where standard input was copied: named "-" in warnings, as the user did. */
    std::string StandardInputFile;
    /** The last message shown, emptied by reading. */
    std::string TakeMessage() {
        std::lock_guard lock(Mutex);
        // Emptied while it is read, so a message from one command cannot turn up as the reason for
        // a later failure.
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
    // Without enabled no thread is started and the object does nothing. It keeps references, so
    // the host and the progress have to outlive it; in RunSteps both belong to the runner, which
    // lives longer than the bar.
    TProgressBar(TCliHost& host, const TProgress& progress, bool enabled) : Host(host), Progress(progress) {
        if (enabled) Drawer = std::thread([this] { Loop(); });
    }
    ~TProgressBar() {
        // The thread sees the flag after its current sleep, so this may wait about 100 ms. The
        // join has to come before the members go, since the loop reads them.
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
                // Forty cells of 25 permille each: 500 gives 20 marks and "50%". The blanks are
                // the 40 minus the marks, so the gauge value must not pass 1000.
                const int filled = static_cast<int>(permille / 25);
                std::fprintf(stderr, "\r%-32.32s [%s%s] %3u%%", caption.c_str(), std::string(filled, '#').c_str(),
                             std::string(40 - filled, ' ').c_str(), permille / 10);
                shown = true;
            } else if (shown) {
                // The drawn line is 80 columns wide: 32 for the caption, 40 for the cells and 8
                // for brackets, spaces and the percentage. As many blanks wipe it. shown makes
                // this happen once after each command, not at every turn.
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

// Runs one step at a time on one editor and keeps what carries over between steps: encoder
// settings, the list of plugins, the devices chosen and the files to remove. Run tells of failure
// only by throwing: TUsageError for a wrong argument, other exceptions for a command that could
// not be done. The constructor turns the script's options into editor settings before the first
// step.
class TRunner {
public:
    TRunner(const TScript& script, std::ostream& out) : Script(script), Out(out), Editor(Host) {
        Editor.Settings.Lang = script.Lang.Code();
        bool hasUndo = false;
        // Undo points are kept only if the script can use them: with no --undos and no undo
        // command the limit is 0. A negative Undos means that the option was not given, so an
        // explicit 0 is respected.
        for (const TStep& s : script.Steps) hasUndo |= s.Name == "undo";
        Editor.Settings.MaxUndos = script.Undos >= 0 ? script.Undos : (hasUndo ? static_cast<int>(DefaultMaxUndos) : 0);
        if (script.HistoryMiB > 0) Editor.Settings.HistoryBudgetMiB = static_cast<uint64_t>(script.HistoryMiB);
        // Any failure ends the script and its documents are never saved, so an
        // operation needs no copy of the stream to go back to.
        Editor.RollbackCopies = false;
        // The frames and algorithms go into the context as well as the settings. ChooseDevices
        // puts the context's two values back after it has loaded the editor's settings file over
        // them.
        Editor.Settings.SmoothFrames = script.SmoothFrames;
        Editor.Context.SmoothSpectralFrames = script.SmoothFrames;
        Editor.Settings.ExactAlgorithms = script.Exact;
        Editor.Context.ExactAlgorithms = script.Exact;
        // Answers in place of a dialog when an MP3 is about to be written; false refuses the save.
        Editor.AskMp3 = [this](TMp3Dialog& s) { return ChooseBitrate(s); };
        // What killed runs left, cleared as the editor clears it at its start:
        // dead folders with nothing to offer (modified documents stay for the
        // editor to offer), and unfinished saves beside this script's outputs.
        Editor.FindRecoverable();
        for (const TStep& s : script.Steps)
            if (s.Name == "save" || s.Name == "save-selection") RemoveStaleParts(s.Args[0]);
        Editor.NamePaths = true;
        // A static member, so this holds for the whole process and not just for this runner.
        TAtomicFile::ReplaceReadOnly = script.Force;
    }
    ~TRunner() {
        // Runs before the members are destroyed, so the files go before the editor does. The
        // result is ignored because a copy made for standard output may already be gone.
        for (const std::string& f : Spooled) ::unlink(f.c_str());
    }

    void Run(const TStep& step) {
        const std::string& n = step.Name;
        // Set before anything can fail, since the messages below and in the helpers are picked in
        // this language.
        Lang = Editor.Lang();
        if (n == "new" || n == "join" || n == "mix") {
            // CheckStep has already held these texts against the limits of the new project dialog,
            // so the conversions here get plain numbers.
            const uint16_t ch = static_cast<uint16_t>(std::stoi(step.Args[0]));
            const uint32_t rate = static_cast<uint32_t>(std::stoul(step.Args[1]));
            const uint16_t bits = static_cast<uint16_t>(std::stoi(step.Args[2]));
            if (n == "new") {
                if (!Editor.NewProject(ch, rate, bits)) Failed(LastMessage());
                return;
            }
            if (Editor.Documents.empty()) Failed(Pick(Lang, NoDocument));
            std::vector<TDocument*> list;
            // Borrowed pointers: the editor goes on owning the documents. Join and mix take all of
            // them, in the order the editor holds them.
            for (auto& d : Editor.Documents) list.push_back(d.get());
            Check(n == "join" ? Editor.Join(list, ch, rate, bits) : Editor.Mix(list, ch, rate, bits));
            return;
        }
        if (n == "open") {
            const std::string path = step.Args[0] == "-" ? SpoolStandardInput() : step.Args[0];
            if (!Editor.Open(path)) Failed(AsGiven(LastMessage()));
            return;
        }
        if (n == "type") {
            // A word outside the list was refused at parse time, so one of the types matches. The
            // choice stays in force for each later save to "-".
            for (const auto& [word, code] : StdoutTypes())
                if (word == step.Args[0]) StdoutType = code;
            return;
        }
        if (n == "dither") {
            // The position of the word, 0 to 2, is the stored value.
            Editor.Context.Dither = Editor.Settings.Dither =
                static_cast<uint8_t>(Word(step, 0, {"none", "tpdf", "shaped"}));
            return;
        }
        // This and the next commands only store encoder values for later saves. They stand before
        // the test for an active document, so a script may give them before it opens anything.
        if (n == "flac") {
            Editor.SoundFile.FlacLevel = std::stoi(step.Args[0]);
            return;
        }
        if (n == "quality") {
            Editor.SoundFile.Quality = std::stoi(step.Args[0]);
            return;
        }
        if (n == "aac") {
            Editor.SoundFile.AacBitrate = std::stoi(step.Args[0]);
            return;
        }
        if (n == "mp3") {
            Editor.Mp3.StereoMode = Word(step, 0, {"stereo", "joint", "dual", "mono"});
            Editor.Mp3.BitrateType = Word(step, 1, {"cbr", "vbr"});
            // Kept as typed, a bitrate or a quality. It becomes an index only in ChooseBitrate,
            // where the sample rate of the file is known.
            Mp3Value = std::stoi(step.Args[2]);
            Editor.Mp3Chosen = true;
            return;
        }
        if (n == "plugins") return ListPlugins();
        // The commands below work on the active document, so the pointer is not null from here on.
        // A command that needs no document has to be handled above.
        TDocument* d = Editor.Active();
        if (!d) Failed(Pick(Lang, NoDocument));
        // A reference, so the cursor, selection and channel set below are the document's own and
        // stay for the following steps.
        TViewState& v = d->View;
        if (n == "close") return Editor.Close();
        if (n == "save" || n == "save-selection") Host.SetCaption(Pick(Lang, Saving));
        if (n == "save" && step.Args[0] == "-") return SaveToStandardOutput(*d, false);
        if (n == "save") return Check(Editor.SaveAs(step.Args[0], TypeFromExtension(step.Args[0])));
        if (n == "save-selection") {
            if (d->Stream->GetLength() == 0) Failed(Pick(Lang, EmptyDocument));
            if (step.Args[0] == "-") return SaveToStandardOutput(*d, true);
            return Check(Editor.SaveSelection(step.Args[0], TypeFromExtension(step.Args[0])));
        }
        if (n == "info") {
            TAudioStream& s = *d->Stream;
            Out << PropertiesText(s.SampleRate, s.BitsPerSample, s.ChannelCount, s.GetLength(), Lang) << "\n"
                << PositionText(v.CursorPos, s.SampleRate) << "\n";
            // One selection line is written either way, so the output has the same number of lines
            // with and without a selection. Both ends belong to the selection.
            if (v.SelectionSet)
                Out << "selection " << v.SelStart << " " << v.SelEnd << "\n";
            else
                Out << "selection none\n";
            Out << "cursor " << v.CursorPos << "\n";
            return;
        }
        if (n == "channel") {
            // Index 0 stands for all channels, so single channels count from 1 up to the channel
            // count.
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
            // In a document of 1000 samples 999 is the last place and 1000 is refused. 0 is let
            // through on its own, so it also works in an empty document.
            if (p < 0 || (p > 0 && p >= v.SampleCount)) Failed(Pick(Lang, OutsideDocument) + ": " + step.Args[0]);
            v.CursorPos = static_cast<uint32_t>(p);
            return;
        }
        if (n == "select") {
            int64_t a = Number(step, 0), b = Number(step, 1);
            // The ends may come in either order: "select 500 100" selects 100 to 500. After the
            // swap, testing the lower end against 0 and the upper against the length is enough,
            // and an empty document refuses any selection.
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
        if (n == "insert-file") {
            const std::string path = step.Args[0] == "-" ? SpoolStandardInput() : step.Args[0];
            TCommandOutcome outcome = Editor.InsertFile(path);
            // The document came from a spooled copy if "-" was given; its path must not show in
            // the message.
            outcome.Message = AsGiven(outcome.Message);
            return Check(outcome);
        }
        if (n == "tags") {
            // One line for each value, so a key with several values is repeated. A picture shows
            // its type, MIME type and size in bytes in place of its data.
            for (const auto& [key, values] : d->Tags.Fields)
                for (const std::string& value : values) Out << key << "=" << value << "\n";
            for (const TTagPicture& p : d->Tags.Pictures)
                Out << "PICTURE=" << p.Type << " " << p.Mime << " " << p.Data.size() << "\n";
            return;
        }
        if (n == "tag") {
            // KEY=VALUE, KEY VALUE, or KEY alone to remove it.
            std::string key = step.Args[0], value = step.Args.size() > 1 ? step.Args[1] : "";
            // Cut at the first equals sign: "comment=a=b" gives the key "comment" and the value
            // "a=b". ParseCommands takes a second word only if the first holds no equals sign, so
            // the two forms do not mix.
            if (const size_t eq = key.find('='); eq != std::string::npos && step.Args.size() == 1) {
                value = key.substr(eq + 1);
                key.resize(eq);
            }
            // The parameter is an unsigned char because std::toupper is undefined for negative
            // values, which bytes beyond ASCII can be as plain char.
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
            d->Tags.Set(key, value);
            // The tags are changed directly and not through an editor command, so the document has
            // to be marked here.
            d->Modified = true;
            return;
        }
        if (n == "cover") return Check(Editor.SetCover(step.Args[0]));
        if (n == "plugin") return ApplyPluginStep(step, *d);
        if (n == "play") return Play(*d);
        if (n == "play-selection") return PlaySelection(*d);
        if (n == "record") return Record(*d, RecordSeconds(step));
        // ParseCommands let only known commands through, and those without a record have returned
        // above, so neither pointer is null. A new command without a record needs its own branch
        // before this line.
        const TOperationRecord& row = *FindSyntax(n)->Record;
        if ((row.Needs & NeedsAudio) && d->Stream->GetLength() == 0) Failed(Pick(Lang, EmptyDocument));
        // A value out of the document's own range is a usage error like any other.
        const TParamValues values = BuildValues(step, row, d->Stream->SampleRate);
        Check(Editor.Run(row, values));
        if (n == "stats") {
            for (const std::string& line : StatisticsLines(Lang, Editor.LastResults.Statistics)) Out << line << "\n";
            for (const std::string& line : LoudnessLines(Lang, Editor.LastResults.Statistics.Loudness))
                Out << line << "\n";
        }
        if (n == "spectrum") {
            const TOperationResults& r = Editor.LastResults;
            // The size is taken from the command if it was given, otherwise from the record's
            // default, because values leaves out lines that were not given.
            const auto given = values.find("FFTSizeBox");
            const double n2 =
                static_cast<double>(given != values.end() ? given->second : row.Parameter("FFTSizeBox").Default);
            char line[64];
            for (size_t k = 0; k < r.Spectrum.size(); ++k) {
                // Bin k lies at k times the rate divided by the size: at 44100 Hz with a size of
                // 1024, bin 10 prints as 430.66. The second number is the magnitude of the complex
                // value.
                std::snprintf(line, sizeof line, "%.2f %.6g\n", k * r.SampleRate / n2,
                              static_cast<double>(std::hypot(r.Spectrum[k].Re, r.Spectrum[k].Im)));
                Out << line;
            }
        }
    }

    TCliHost Host;

private:
    /** The installed plugins, scanned (or read from the cache) at the first
     *  command that needs them. */
    const TPluginList& Plugins() {
        // The flag is set only after a load that worked. The list then stays unchanged in its
        // member, so a pointer into it, as ApplyPluginStep keeps, remains good.
        if (!PluginsLoaded) {
            try {
                PluginList = LoadPluginList(DefaultPluginCache(), PluginHostPath());
            } catch (const TPluginError& e) {
                Failed(e.Text(Lang));
            }
            PluginsLoaded = true;
        }
        return PluginList;
    }

    static std::string Decimal(float v) {
        char b[32];
        // %g leaves out trailing zeros: 0.5 prints as "0.5" and 20000 as "20000".
        std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
        return b;
    }

    /** One line a plugin: its key, name, audio ports and each control as
     *  SYMBOL=DEFAULT (MIN…MAX UNIT), bounds at 48 kHz where they follow the rate. */
    void ListPlugins() {
        // What was left out, and why, goes to stderr.
        for (const TPluginNote& note : Plugins().Notes)
            std::cerr << "sonquill-cli: " << PluginNoteText(note, Lang) << "\n";
        for (const TPluginInfo& p : Plugins().Plugins) {
            Out << p.Id << "\t" << p.Name << "\t" << AudioPortsText(p);
            for (const TPluginPort& q : p.Ports) {
                if (q.Kind != TPortKind::ControlIn) continue;
                const TControlRange r = ControlRange(q, 48000);
                char line[160];
                std::snprintf(line, sizeof line, "%s=%g", q.Symbol.c_str(), static_cast<double>(r.Default));
                Out << "\t" << line;
                if (r.HasMin || r.HasMax) {
                    // A bound the plugin does not have is left blank, so a control with only a
                    // minimum of 0 shows as "(0…)".
                    const std::string low = r.HasMin ? Decimal(r.Min) : "", high = r.HasMax ? Decimal(r.Max) : "";
                    Out << " (" << low << "…" << high << (q.Unit.empty() ? "" : " " + q.Unit) << ")";
                }
            }
            Out << "\n";
        }
    }

    void ApplyPluginStep(const TStep& step, TDocument& d) {
        // Tested first, so an empty document fails without waiting for a plugin scan.
        if (d.Stream->GetLength() == 0) Failed(Pick(Lang, EmptyDocument));
        const TPluginInfo* plugin = FindPlugin(Plugins(), step.Args[0]);
        if (!plugin) Failed("\"" + step.Args[0] + "\": " + Pick(Lang, plugintexts::NotFound));
        std::string preset;
        TPluginControls controls;
        try {
            // Passes the words after the URI. A wrong control is a usage error and ends with 2,
            // while a plugin that is not installed fails with 1 above.
            controls = PluginControls(*plugin, {step.Args.begin() + 1, step.Args.end()}, d.Stream->SampleRate, &preset);
        } catch (const TPluginError& e) {
            Usage(step, e.Text(Lang));
        }
        Host.SetCaption(plugin->Name);
        Check(RunPlugin(Editor, *plugin, controls, preset));
    }

    TPluginList PluginList;
    bool PluginsLoaded = false;

    /** The device indices, settled at the first play or record only: the
     *  sound system is not touched by scripts that do not use it. */
    void ChooseDevices() {
        if (DevicesChosen) return;
        DevicesChosen = true;
        TContext& ctx = Editor.Context;
        InitDeviceIndices(ctx);
        const TIniFileStore store(TIniFileStore::DefaultPath());
        TSettings settings;
        // Start from the defaults just found, so that without a settings file these values stand.
        settings.PlayDeviceIndex = ctx.PlayDeviceIndex.load();
        settings.RecordDeviceIndex = ctx.RecordDeviceIndex.load();
        // Only the devices come from the editor's settings: what the command
        // line chose (frames, algorithms) must survive the load.
        if (store.KeyExists()) {
            // Kept aside because the load writes to the context, and the dither may have been set
            // by an earlier command of the script. The other two values can be taken from the
            // script again.
            const uint8_t dither = ctx.Dither;
            settings.Load(store, ctx);
            ctx.SmoothSpectralFrames = Script.SmoothFrames;
            ctx.ExactAlgorithms = Script.Exact;
            ctx.Dither = dither;
        }
        // The command line comes first, then the editor's settings, then the system's default.
        ctx.PlayDeviceIndex = Script.PlayDevice.value_or(settings.PlayDeviceIndex);
        ctx.RecordDeviceIndex = Script.RecordDevice.value_or(settings.RecordDeviceIndex);
    }

    void TransportFailed(TDeviceKind kind, const TTransportResult& r) {
        const TMessage m = TransportMessage(kind, r, Lang);
        std::string text = m.Text.empty() ? std::string() : m.Text;
        // A text with a detail gives "text (detail)"; without a text the detail stands alone, with
        // no brackets.
        if (!r.Detail.empty()) text += (text.empty() ? "" : " (") + r.Detail + (text.empty() ? "" : ")");
        Failed(text);
    }

    void Play(TDocument& d) {
        TViewState& v = d.View;
        if (d.Stream->GetLength() == 0) Failed(Pick(Lang, EmptyDocument));
        ChooseDevices();
        // The last argument is the last sample to play. With no samples the unsigned subtraction
        // would wrap, which the test for an empty document rules out.
        const TTransportResult r = PlayAndWait(*d.Stream, v.CursorPos, ChannelSelector(v), v.SampleCount - 1);
        if (!r.Ok()) TransportFailed(TDeviceKind::Output, r);
        v.CursorPos = PlayCursor(r.Position, v.SampleCount);
    }

    /** The selection (the whole document without one); the cursor stays where it was. */
    void PlaySelection(TDocument& d) {
        TViewState& v = d.View;
        if (d.Stream->GetLength() == 0) Failed(Pick(Lang, EmptyDocument));
        ChooseDevices();
        const uint32_t from = v.SelectionSet ? v.SelStart : 0;
        // The end is held to the last sample of the document, and that sample is played too.
        const uint32_t to = v.SelectionSet ? std::min(v.SelEnd, v.SampleCount - 1) : v.SampleCount - 1;
        const TTransportResult r = PlayAndWait(*d.Stream, from, ChannelSelector(v), to);
        if (!r.Ok()) TransportFailed(TDeviceKind::Output, r);
    }

    void Record(TDocument& d, double seconds) {
        TViewState& v = d.View;
        ChooseDevices();
        // Rounded to the nearest frame and at least one: 0.001 s at 44100 Hz is 44.1, so 44
        // frames.
        const uint64_t frames = std::max<uint64_t>(1, std::llround(seconds * d.Stream->SampleRate));
        Editor.RecordingStarts(d);
        const TTransportResult r = RecordAndWait(*d.Stream, v.CursorPos, ChannelSelector(v), frames);
        // What was recorded stays, also when the device failed on the way.
        if (r.Frames > 0 || r.Error == TTransportError::DeviceLost) d.Modified = true;
        // Closed before any failure is thrown, so the start above has its end on both paths. The
        // sample count and the views are then brought in line with the stream for the same reason.
        Editor.RecordingEnded(d);
        v.SampleCount = d.Stream->GetLength();
        ResetViews(v);
        if (r.DroppedFrames > 0) std::cerr << "sonquill-cli: " << r.DroppedFrames << Pick(Lang, FramesLost) << "\n";
        // Comes last, because it throws and the steps above are needed after a failed recording as
        // well.
        if (!r.Ok()) TransportFailed(TDeviceKind::Input, r);
    }

    bool ChooseBitrate(TMp3Dialog& s) {
        if (s.FromFile && Mp3Value < 0) return true;  // an opened MP3 keeps its own
        // For a variable bitrate the number given is the quality itself and needs no lookup;
        // without one, 4 is used.
        if (s.BitrateType == 1) {
            s.BitrateIndex = Mp3Value >= 0 ? Mp3Value : 4;
            return true;
        }
        if (Mp3Value < 0) {
            // No mp3 command was given: position 9 in the list of constant bitrates.
            s.BitrateIndex = 9;
            return true;
        }
        // Turns the bitrate into its position in the list for this sample rate, as the dialog's
        // result is an index. CheckStep accepted it for some rate, but this one may not offer it.
        const std::vector<int> list = ConstantBitrates(s.SampleRate);
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == Mp3Value) {
                s.BitrateIndex = static_cast<int>(i);
                return true;
            }
        // Stored, not thrown, since the editor is in the middle of a save here. False stops that
        // save, and Check then reports this text ahead of the save's own message.
        Mp3Refusal =
            std::to_string(Mp3Value) + Pick(Lang, NotOffered) + std::to_string(s.SampleRate) + Pick(Lang, HzUnit);
        return false;
    }

    /** Standard input copied whole into the session folder (a pipe cannot be
     *  read twice, nor at random), under the name of the type its content
     *  shows, so the file opens as any other. */
    std::string SpoolStandardInput() {
        // A terminal would leave the command waiting for typed bytes, so it is refused at once.
        if (::isatty(STDIN_FILENO)) Failed(Pick(Lang, StdinTerminal));
        const std::string part = Editor.Context.TempDir + "stdin.part";
        // O_EXCL refuses a file that is already there and O_NOFOLLOW a symbolic link, so the copy
        // goes to a new file that only this user can read. A fixed name is enough, as
        // ParseCommands allows a script to read standard input once.
        const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const std::string failed = FailureText("-", Lang, texts::OpenFailed);
        if (fd < 0) {
            try {
                // Thrown and caught on the spot so that CurrentFailureReason runs with it as the
                // current exception, as it would after a failed open elsewhere.
                throw std::system_error(errno, std::generic_category(), part);
            } catch (...) {
                Failed(failed + CurrentFailureReason(Lang, Editor.Context.TempDir));
            }
        }
        // Noted as soon as the file exists, so the destructor removes it whichever step below
        // fails.
        Spooled.push_back(part);
        std::vector<char> buf(1u << 20);
        for (;;) {
            const ssize_t r = ::read(STDIN_FILENO, buf.data(), buf.size());
            // The signal handler is installed without restarting of calls, so Ctrl+C wakes a read
            // that waits on a silent pipe. The cancel is then seen here; any other signal just
            // repeats the read.
            if (r < 0 && errno == EINTR) {
                if (Editor.Context.Progress.CancelRequested()) throw TCancelled();
                continue;
            }
            int err = r < 0 ? errno : 0;
            // A write may take only part of the block, so it goes on from what is done. After a
            // read error or at the end of input r is not positive and the loop is skipped.
            for (ssize_t done = 0; r > 0 && done < r && err == 0;) {
                const ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(r - done));
                if (w < 0 && errno == EINTR) continue;
                // A write of zero bytes sets no error number, so a full disk is reported; without
                // an error here the loop would not end.
                if (w <= 0) err = w < 0 ? errno : ENOSPC;
                done += w > 0 ? w : 0;
            }
            if (err != 0) {
                ::close(fd);
                Failed(failed + std::system_category().message(err));
            }
            if (r == 0) break;
        }
        ::close(fd);
        const std::string ext = PipedExtension(part);
        if (ext.empty()) Failed(failed + Pick(Lang, texts::UnknownFormat));
        const std::string named = Editor.Context.TempDir + "stdin" + ext;
        if (::rename(part.c_str(), named.c_str()) != 0) Failed(failed + std::system_category().message(errno));
        // The list has to follow the rename, or the destructor would look for the old name and
        // AsGiven would not find the new one in messages.
        Spooled.back() = named;
        Host.StandardInputFile = named;
        return named;
    }

    /** The extension of a file of this content (files open by what they
     *  hold; the name only reads well in messages): a save type's own, ".mp3",
     *  or ".audio" for the other types the editor reads; empty for anything else. */
    static std::string PipedExtension(const std::string& path) {
        std::string type;
        // A file that cannot be examined is treated like one of unknown type: the type stays
        // empty, and the caller reports it.
        try {
            type = SniffContent(path);
        } catch (...) {
        }
        if (type.empty()) return {};
        if (type == "MP3") return ".mp3";
        // Comparing the code back shows whether the index really belongs to this type.
        // ForceExtension puts the type's extension on the name "x", and substr drops that letter,
        // so only the extension with its dot is left.
        if (SaveTypes()[SaveTypeIndex(type)].Code == type) return ForceExtension("x", type).substr(1);
        return ".audio";
    }

    /** A message about standard input names it as the user did: "-". */
    std::string AsGiven(std::string message) const {
        // Goes through all spooled files, those made for standard output included, while the
        // host's warnings know only the copy of standard input.
        for (const std::string& f : Spooled)
            for (size_t at; (at = message.find(f)) != std::string::npos;) message.replace(at, f.size(), "-");
        return message;
    }

    /** A WAV goes out as it is made: its sizes are known before the first
     *  byte, so the header needs no seek back. Other types are made in the
     *  session folder first (their writers go back to fill in headers and
     *  tags), then copied out. */
    void SaveToStandardOutput(TDocument& d, bool selection) {
        if (::isatty(STDOUT_FILENO)) Failed(Pick(Lang, StdoutTerminal));
        std::string message;
        // Does not return, since Failed throws, so the code after a call can count on success. An
        // empty message is replaced by a general one.
        auto fail = [&](const std::string& m) { Failed(m.empty() ? Pick(Lang, clitexts::Failed) : AsGiven(m)); };
        // Only a whole document goes out directly; a selection takes the way through a file, WAV
        // or not.
        if (StdoutType == "PCM" && !selection) {
            if (!SaveAudio(*d.Stream, TAtomicFile::StandardOutput, "PCM", Editor.Mp3, Editor.AskMp3, Lang, message,
                           &Editor.SoundFile, Editor.AskSoundFile, nullptr, true))
                fail(message);
            return;
        }
        const std::string spool = ForceExtension(Editor.Context.TempDir + "stdout", StdoutType);
        // Noted before the file is written, so a save that breaks off half way is cleaned up too.
        Spooled.push_back(spool);
        if (selection) {
            TCommandOutcome outcome = Editor.SaveSelection(spool, StdoutType);
            Check(outcome);
            if (!outcome.Ok) fail(outcome.Message);
        } else if (!SaveAudio(*d.Stream, spool, StdoutType, Editor.Mp3, Editor.AskMp3, Lang, message, &Editor.SoundFile,
                              Editor.AskSoundFile, &d.Tags, true)) {
            // A successful outcome makes Check look at nothing but a refused bitrate, so that
            // reason is reported first if there is one.
            Check({true, ""});
            fail(message);
        }
        const int fd = ::open(spool.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail(FailureText("-", Lang, texts::SaveFailed) + std::system_category().message(errno));
        std::vector<char> buf(1u << 20);
        int err = 0;
        for (;;) {
            const ssize_t r = ::read(fd, buf.data(), buf.size());
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                // End of file and a read error both end the loop; err tells them apart afterwards.
                err = r < 0 ? errno : 0;
                break;
            }
            for (ssize_t done = 0; done < r && err == 0;) {
                const ssize_t w = ::write(STDOUT_FILENO, buf.data() + done, static_cast<size_t>(r - done));
                if (w < 0 && errno == EINTR) continue;
                // A write that takes nothing is counted as an error, as it would otherwise be
                // tried again without end.
                if (w <= 0) err = w < 0 ? errno : EIO;
                done += w > 0 ? w : 0;
            }
            if (err != 0) break;
        }
        ::close(fd);
        ::unlink(spool.c_str());
        // Reported only after the copy is closed and removed. The number was saved in err because
        // those calls may change errno.
        if (err != 0) fail(FailureText("-", Lang, texts::SaveFailed) + std::system_category().message(err));
    }

    std::string LastMessage() { return Host.TakeMessage(); }
    void Check(const TCommandOutcome& outcome) {
        // A refused bitrate also makes the save fail, but its text names the real reason, so it
        // comes before the outcome's own message. It is cleared before the throw.
        if (!Mp3Refusal.empty()) {
            std::string m = Mp3Refusal;
            Mp3Refusal.clear();
            Failed(m);
        }
        if (!outcome.Ok) Failed(outcome.Message);
    }
    [[noreturn]] void Failed(const std::string& message) { throw TStepFailure(message); }

    // A reference: the script has to outlive the runner.
    const TScript& Script;
    std::ostream& Out;
    TLang Lang;
    std::string Mp3Refusal;
    // Negative until an mp3 command is given. 0 cannot mean that, being a valid quality for a
    // variable bitrate.
    int Mp3Value = -1;
    /** What save - writes (type). */
    std::string StdoutType = "PCM";
    /** Files made from standard input or for standard output, removed at the end. */
    std::vector<std::string> Spooled;
    bool DevicesChosen = false;

public:
    // Declared after the host and the other members, so it is made last and destroyed first. It is
    // built on the host and holds a callback into this object, and both still exist while it goes.
    TEditor Editor;
};

}  // namespace

namespace {

/** Options that take a value, as "--lang RUS" or "--lang=RUS". */
const std::set<std::string> ValuedOptions = {"--lang",          "--undos", "--history", "--frames",  "--play-device",
                                             "--record-device", "--jobs",  "-j",        "--generate"};

/** A whole number of at most nine digits, else −1. */
int64_t Digits(const std::string& s) {
    // Nine digits fit in an int: 999999999 is below 2147483647. A sign counts as a wrong
    // character, so −1 cannot come from the input, and callers refuse it with their lower limit.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoll(s.c_str());
}

}  // namespace

// Reads the words from first on as commands and appends the steps. Each step is checked as it is
// read, so a mistake in the last command is found before the first one runs.
void ParseCommands(TScript& script, const std::vector<std::string>& args, size_t first) {
    size_t i = first;
    int position = static_cast<int>(script.Steps.size());
    while (i < args.size()) {
        const TCommandSyntax* syntax = FindSyntax(args[i]);
        TStep step;
        step.Position = ++position;
        step.Name = args[i++];
        step.Lang = script.Lang;
        if (!syntax)
            throw TUsageError(Pick(script.Lang, clitexts::Command) + std::to_string(step.Position) + ": " +
                              Pick(script.Lang, clitexts::UnknownCommand) + step.Name + "\"");
        // Takes the required arguments as they come and looks at none of them, so a path may be
        // spelled like a command.
        for (int k = 0; k < syntax->Args; ++k) {
            if (i == args.size()) Usage(step, Pick(script.Lang, clitexts::Needs) + syntax->Synopsis);
            step.Args.push_back(args[i++]);
        }
        // An optional number is taken only if it is made of signs and digits and is no command.
        // After a command with one optional number "-6" is taken, while "1.5" is left and then
        // refused as an unknown command.
        for (int k = 0; k < syntax->OptionalNumbers && i < args.size() && !FindSyntax(args[i]) &&
                        args[i].find_first_not_of("+-0123456789") == std::string::npos &&
                        args[i].find_first_of("0123456789") != std::string::npos;
             ++k)
            step.Args.push_back(args[i++]);
        while (i < args.size() && syntax->OptionalWords.count(args[i])) step.Args.push_back(args[i++]);
        // A tag's value is optional: what follows is one unless it is a command.
        if (step.Name == "tag" && step.Args[0].find('=') == std::string::npos && i < args.size() &&
            !FindSyntax(args[i]))
            step.Args.push_back(args[i++]);
        // A plugin's controls: every PORT=VALUE word that follows.
        while (step.Name == "plugin" && i < args.size() && !FindSyntax(args[i]) &&
               args[i].find('=') != std::string::npos)
            step.Args.push_back(args[i++]);
        CheckStep(step);
        script.Steps.push_back(std::move(step));
    }
    if (script.Steps.empty()) throw TUsageError(Pick(script.Lang, clitexts::NoCommand));
    // Standard input can be read only once, so a second "-" among the inputs is refused. With
    // --each even the first one is, since the jobs would have to share it. The count goes up only
    // for steps that really name "-".
    int readsInput = 0;
    for (const TStep& step : script.Steps) {
        // Only an explicit --undos 0 is in conflict with undo; without the option Undos is
        // negative, and the runner picks a limit.
        if (script.Undos == 0 && step.Name == "undo") Usage(step, Pick(script.Lang, clitexts::UndoNeedsPoints));
        if ((step.Name == "open" || step.Name == "insert-file") && step.Args[0] == "-" &&
            (++readsInput > 1 || !script.EachFiles.empty()))
            Usage(step, Pick(script.Lang, clitexts::StdinOnce));
    }
}

// Reads options up to the first word that is none, then hands the rest to ParseCommands. Help,
// version and generate return at once, so what follows them is not checked. Other mistakes throw
// TUsageError.
TScript ParseArguments(const std::vector<std::string>& args) {
    TScript script;
    // Found before the options are read, so an error in front of --lang is already reported in the
    // chosen language.
    script.Lang = LanguageOption(args);
    bool framesGiven = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        std::string a = args[i];
        // GNU forms: "--name=value", "-jN"; "--" ends the options.
        std::optional<std::string> attached;
        // "--lang=RUS" becomes "--lang" with "RUS" attached, and "-j4" becomes "-j" with "4". The
        // value is copied out before the name is cut short.
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            attached = a.substr(a.find('=') + 1);
            a.resize(a.find('='));
        } else if (a.rfind("-j", 0) == 0 && a.size() > 2) {
            attached = a.substr(2);
            a = "-j";
        }
        if (attached && !ValuedOptions.count(a)) throw TUsageError(a + Pick(script.Lang, clitexts::TakesNoValue));
        // Takes the attached value or else the next word, whatever it looks like. The second case
        // moves i on, so each option calls this once and keeps the result.
        auto value = [&]() -> std::optional<std::string> {
            if (attached) return attached;
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--help" || a == "-h") {
            script.Help = true;
            return script;
        }
        if (a == "--version" || a == "-V") {
            script.Version = true;
            return script;
        }
        if (a == "--quiet" || a == "-q") {
            script.Quiet = true;
        } else if (a == "--force") {
            script.Force = true;
        } else if (a == "--generate") {
            script.Generate = value().value_or("");
            return script;
        } else if (a == "--lang") {
            const auto v = value();
            if (!v || TLang(*v) == TLang::None) throw TUsageError(Pick(script.Lang, clitexts::LangOption));
            script.Lang = TLang(*v);
        } else if (a == "--undos") {
            const auto v = value();
            const int64_t n = v ? Digits(*v) : -1;
            // A missing value and a malformed one both arrive as −1, so this one test covers them
            // along with the limits.
            if (n < 0 || n > MaxUndosLimit)
                throw TUsageError(Pick(script.Lang, clitexts::UndosOption) + std::to_string(MaxUndosLimit));
            script.Undos = static_cast<int>(n);
        } else if (a == "--history") {
            const auto v = value();
            const int64_t n = v ? Digits(*v) : -1;
            if (n < 1 || uint64_t(n) > MaxHistoryBudgetMiB)
                throw TUsageError(Pick(script.Lang, clitexts::HistoryOption) + std::to_string(MaxHistoryBudgetMiB));
            script.HistoryMiB = n;
        } else if (a == "--frames") {
            const auto v = value();
            if (!v || (*v != "exact" && *v != "smooth")) throw TUsageError(Pick(script.Lang, clitexts::FramesOption));
            script.SmoothFrames = *v == "smooth";
            framesGiven = true;
        } else if (a == "--exact") {
            script.Exact = true;
        } else if (a == "--jobs" || a == "-j") {
            const auto v = value();
            const int64_t n = v ? Digits(*v) : -1;
            if (n < 1 || n > 1024) throw TUsageError(Pick(script.Lang, clitexts::JobsOption) + "1024");
            script.Jobs = static_cast<int>(n);
        } else if (a == "--each") {
            // The files run up to "--", and the commands follow it. Reaching the end without a
            // "--" is an error, as is an empty list. The step after the loop passes over the "--".
            for (++i; i < args.size() && args[i] != "--"; ++i) script.EachFiles.push_back(args[i]);
            if (script.EachFiles.empty() || i == args.size()) throw TUsageError(Pick(script.Lang, clitexts::EachUsage));
            for (const std::string& f : script.EachFiles)
                if (f == "-") throw TUsageError(Pick(script.Lang, clitexts::StdinOnce));
            ++i;
            break;
        } else if (a == "--play-device" || a == "--record-device") {
            const auto v = value();
            // Accepts −1 and up, so "-1" passes while "-2" and a single "-" do not. The tests are
            // in order: std::stoi is reached only by an optional minus and digits, at most six
            // characters in all, which cannot overflow.
            const bool ok = v && !v->empty() &&
                            v->find_first_not_of("0123456789", (*v)[0] == '-' ? 1 : 0) == std::string::npos &&
                            *v != "-" && v->size() <= 6 && std::stoi(*v) >= -1;
            if (!ok) throw TUsageError(a + Pick(script.Lang, clitexts::DeviceOption));
            (a == "--play-device" ? script.PlayDevice : script.RecordDevice) = std::stoi(*v);
        } else if (a.size() > 1 && a[0] == '-') {
            throw TUsageError(Pick(script.Lang, clitexts::UnknownOption) + a);
        } else {
            // The first word that is no option starts the commands. A single "-" comes here too,
            // since an option needs something after the dash.
            break;
        }
    }
    // The design's algorithms include its exact frames, unless --frames says otherwise.
    if (script.Exact && !framesGiven) script.SmoothFrames = false;
    // Jobs is still 0 only if no --jobs was given, as the option refuses 0.
    if (script.Jobs == 0) script.Jobs = static_cast<int>(UsableCpus());
    if (!script.EachFiles.empty()) {
        // Kept as typed, with the placeholders still in it; EachScriptFor fills them in for each
        // file.
        script.EachCommands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        if (script.EachCommands.empty()) throw TUsageError(Pick(script.Lang, clitexts::EachUsage));
        // The commands are checked once, for a plain WAV name: what only one
        // file's name makes wrong (a {ext} that is no type to save) fails that file alone.
        ParseCommands(script, EachScriptFor(script, "x.wav"));
        return script;
    }
    ParseCommands(script, args, i);
    return script;
}

// Makes the command line for one file, starting with its open. For "songs/a.b.wav" the name is
// "a.b", the extension "wav" and the folder "songs", so "out/{name}.flac" becomes "out/a.b.flac".
std::vector<std::string> EachScriptFor(const TScript& script, const std::string& file) {
    const std::filesystem::path p(file);
    // A file given without a folder gets ".", so "{dir}/x.wav" stays a relative path and does not
    // turn into "/x.wav".
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    const std::string name = p.stem().string();
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::vector<std::string> v{"open", file};
    for (std::string a : script.EachCommands) {
        // The search goes on behind the text just put in, so a file whose name holds "{name}"
        // cannot make the loop run on for ever.
        for (const auto& [key, with] :
             {std::pair<std::string, std::string>{"{name}", name}, {"{ext}", ext}, {"{dir}", dir}})
            for (size_t at = 0; (at = a.find(key, at)) != std::string::npos; at += with.size())
                a.replace(at, key.size(), with);
        v.push_back(std::move(a));
    }
    return v;
}

// Finds the language without refusing anything, so it also works on arguments that ParseArguments
// rejects. A value that is no language is passed over, and of several good ones the last counts.
// The scan ends where the options do.
TLang LanguageOption(const std::vector<std::string>& args) {
    TLang lang = TLang::Eng;
    for (size_t i = 0; i < args.size() && args[i].rfind("-", 0) == 0 && args[i] != "--" && args[i] != "--each"; ++i) {
        const std::string& a = args[i];
        if (a.rfind("--lang=", 0) == 0) {
            if (TLang(a.substr(7)) != TLang::None) lang = TLang(a.substr(7));
            continue;
        }
        // Passes over the value of other options as well, so that a value spelled like an option
        // is not read as one.
        if (!ValuedOptions.count(a) || i + 1 == args.size()) continue;
        if (a == "--lang" && TLang(args[i + 1]) != TLang::None) lang = TLang(args[i + 1]);
        ++i;
    }
    return lang;
}

// ToolPage reads this layout back: two spaces before a synopsis, six before its help, and the exit
// status at the end. OptionWords reads the option lines of the opening text.
std::string UsageText(TLang lang) {
    std::ostringstream s;
    s << Pick(lang, clitexts::UsageHead);
    for (const TCommandSyntax& syntax : Syntaxes(lang)) {
        s << "  " << syntax.Synopsis << "\n      " << syntax.Help << "\n";
    }
    std::string list;
    for (const std::string& e : OpenExtensions()) list += (list.empty() ? "" : " ") + e;
    s << Pick(lang, clitexts::Opens) << list << "\n";
    s << Pick(lang, clitexts::ExitStatus);
    return s.str();
}

std::string UsageLine(const std::string& what, TLang lang) {
    return "sonquill-cli: " + what + Pick(lang, clitexts::SeeHelp) + "\n";
}

std::string VersionText() {
    return std::string("sonquill-cli (Sonquill Pro) ") + SQ_VERSION + "\n";
}

std::vector<std::string> OpenExtensions() {
    // The open dialog's first filter lists every pattern the editor opens.
    const std::string filter = OpenDialogFilter(TLang::Eng);
    // Takes the text between the first pair of brackets and splits it at spaces; "*.wav" gives
    // ".wav". The dot is kept, unlike in the words of the type command.
    const size_t open = filter.find('('), close = filter.find(')');
    std::vector<std::string> v;
    std::istringstream words(filter.substr(open + 1, close - open - 1));
    for (std::string w; words >> w;)
        if (w.rfind("*.", 0) == 0) v.push_back(w.substr(1));
    return v;
}

std::vector<std::string> CommandWords() {
    std::vector<std::string> v;
    for (const TCommandSyntax& syntax : Syntaxes()) v.push_back(syntax.Name);
    return v;
}

std::vector<std::string> OptionWords() {
    // As the help's option lines name them.
    std::vector<std::string> v;
    std::istringstream lines(Pick(TLang::Eng, clitexts::UsageHead));
    for (std::string line; std::getline(lines, line);) {
        // Only lines with an option right after two spaces count; text continued below them is
        // indented deeper and drops out.
        if (line.rfind("  -", 0) != 0) continue;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            // In "  -j, --jobs N" the comma is cut, so "-j" and "--jobs" are kept and "N" is
            // passed over. A word already in the list is not added again.
            if (w.back() == ',') w.pop_back();
            if (w.size() > 1 && w[0] == '-' && w != "--" && std::find(v.begin(), v.end(), w) == v.end()) v.push_back(w);
        }
    }
    return v;
}

std::vector<std::string> PathCommands() {
    return {"open", "save", "save-selection", "insert-file"};
}

namespace {

// Ctrl+C, SIGTERM and SIGHUP cancel the running command: the handler only
// raises two lock-free flags, the command's next block sees the cancel, and
// RunScript returns with every channel file removed by the editor's own
// destructors. A second signal ends the program at once while a command runs;
// once the teardown has begun, signals are only noted, so it always ends with
// the folder of channel files gone.
volatile sig_atomic_t Interrupted = 0;
// Null while no run is active; the handler then only sets the flag.
std::atomic<TProgress*> SignalProgress{nullptr};

void OnInterrupt(int) {
    // The flag goes up before the cancel, so by the time the cancelled command throws, RunSteps
    // sees it and reports an interruption, not a failure.
    Interrupted = 1;
    if (TProgress* p = SignalProgress.load(std::memory_order_relaxed)) p->Cancel();
}

// Owns the signal handling of one run. The order is: construct, Follow once the editor exists,
// Teardown before the editor is destroyed, and the destructor last, which puts the earlier
// handlers back.
class TInterruptGuard {
public:
    TInterruptGuard() {
        // Cleared before the handlers are in place, so a signal that arrives from here on is not
        // lost.
        Interrupted = 0;
        // With SA_RESETHAND the first signal puts the default action back, and that is how a
        // second one ends the program. The earlier handlers are saved at this call only.
        Install(SA_RESETHAND, Old);
        // A job of --each starts with them blocked until this handler is in place.
        sigset_t set;
        sigemptyset(&set);
        for (int sig : Signals) sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
    }
    // The object has to stay alive until Teardown, as the handler may use it at any moment.
    void Follow(TProgress* progress) { SignalProgress.store(progress); }
    /** The run is over: from here a signal is noted, never fatal. */
    void Teardown() {
        // The pointer goes first, so the handler cannot reach a progress object that is about to
        // be destroyed. The null below keeps the saved handlers from being overwritten with this
        // class's own.
        SignalProgress.store(nullptr);
        Install(0, nullptr);
    }
    ~TInterruptGuard() {
        for (int i = 0; i < 3; ++i) sigaction(Signals[i], &Old[i], nullptr);
        SignalProgress.store(nullptr);
    }

private:
    void Install(int flags, struct sigaction* old) {
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        // Holds back other signals while the handler runs, so it is not interrupted by a second
        // one.
        sigfillset(&sa.sa_mask);
        // SA_RESTART is left out in both uses, so a blocked read returns with EINTR and can look
        // for a cancel.
        sa.sa_flags = flags;
        for (int i = 0; i < 3; ++i) sigaction(Signals[i], &sa, old ? &old[i] : nullptr);
    }
    // The position of a signal here is also the position of its earlier handler in Old.
    static constexpr int Signals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction Old[3];
};

int RunSteps(const TScript& script, TRunner& runner, std::ostream& out, std::ostream& err);

}  // namespace

// Runs the whole script and returns its exit status. It changes how the process treats SIGPIPE and
// leaves it that way, while the three interrupting signals get their earlier handlers back.
int RunScript(const TScript& script, std::ostream& out, std::ostream& err) {
    // A reader of standard output that went away is a failed save (EPIPE),
    // reported and cleaned up like any other, not a death by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Installed before the editor is made and given back after it is gone.
    TInterruptGuard interrupts;
    int code;
    {
        // The inner block makes the runner go away after Teardown but before the guard, so a
        // signal during the clean-up is noted and does not cut it short.
        TRunner runner(script, out);
        interrupts.Follow(&runner.Editor.Context.Progress);
        code = RunSteps(script, runner, out, err);
        interrupts.Teardown();
    }
    // A signal may arrive while the runner is being destroyed, after RunSteps gave 0; this turns
    // that into an interruption. A status of 1 or 2 is kept.
    return code == 0 && Interrupted ? ExitInterrupted : code;
}

namespace {

int RunSteps(const TScript& script, TRunner& runner, std::ostream& out, std::ostream& err) {
    // Drawn only when standard error is a terminal, so logs stay free of it. Being local, the bar
    // is stopped on each way out of this method, while the runner it refers to still exists.
    TProgressBar bar(runner.Host, runner.Editor.Context.Progress, !script.Quiet && isatty(STDERR_FILENO));
    for (size_t k = 0; k < script.Steps.size(); ++k) {
        const TStep& step = script.Steps[k];
        // Catches a signal that came between two commands or too late for the last one to notice.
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
                // With open, normalize and "save out.wav", normalize is step 1 of 3. There k + 2
                // equals 3, so the save is known to be the last step; with anything after it the
                // third argument is false.
                if (type == "PCM") runner.Editor.SaveBehindNext(path, type, k + 2 == script.Steps.size());
            }
            runner.Run(step);
        } catch (const TUsageError& e) {
            // Already names the command and its place.
            err << UsageLine(e.what(), script.Lang);
            // What earlier steps printed is still sent out when a later one fails.
            out.flush();
            return 2;
        } catch (const std::exception& e) {
            // While interrupted, any exception is taken as the result of the cancel, and its text
            // is not shown.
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
    // The last command may finish although a signal came in during it, and there is no further
    // turn of the loop to see it.
    return Interrupted ? ExitInterrupted : 0;
}

}  // namespace

}  // namespace sq::cli
