#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lang/catalogue.h"
#include "shell/parameters.h"

namespace sq::cli {

/** A command line the tool cannot run: exit 2 with the usage text. */
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/** One command of the script with its position (1-based) and arguments. */
struct TStep {
    int Position = 0;
    std::string Name;
    std::vector<std::string> Args;
    /** The language of its reports. */
    TLang Lang = TLang::Eng;
};

struct TScript {
    TLang Lang = TLang::Eng;
    /** MaxUndos; −1: 2 when the script contains undo, else 0. */
    int Undos = -1;
    bool Quiet = false;
    /** Spectral effects on smooth frames (the default) or on exact frames. */
    bool SmoothFrames = true;
    /** --exact: the design's own algorithms (TContext::ExactAlgorithms). */
    bool Exact = false;
    bool Help = false;
    /** --version, -V. */
    bool Version = false;
    /** --force: save over read-only files. */
    bool Force = false;
    /** A hidden --generate=WHAT: a page or script made from the help at build
     *  time ("man", "man-editor", "bash", "zsh"). */
    std::string Generate;
    /** --each: the files, and the commands after "--" as given (with {name},
     *  {ext}, {dir}); Steps then holds those of the first file. */
    std::vector<std::string> EachFiles, EachCommands;
    /** -j: files of --each at once; 0: the cores the process may use. */
    int Jobs = 0;
    /** Device indices given on the command line (−1: the system's default);
     *  unset: the editor's settings, else the first device of the kind. */
    std::optional<int> PlayDevice, RecordDevice;
    std::vector<TStep> Steps;
};

/** Splits and checks the command line (every argument against its dialog's
 *  range); throws TUsageError. */
TScript ParseArguments(const std::vector<std::string>& args);

/** The commands after the options: adds them to script.Steps (checked as
 *  ParseArguments does); throws TUsageError. */
void ParseCommands(TScript& script, const std::vector<std::string>& args, size_t first = 0);

/** The command line of one file of --each: "open FILE" and the commands with
 *  {name}, {ext} and {dir} filled in. */
std::vector<std::string> EachScriptFor(const TScript& script, const std::string& file);

/** Every command with its arguments and ranges, in a language. */
std::string UsageText(TLang lang = TLang::Eng);
/** A usage error's one line: the tool, what is wrong, where the help is. */
std::string UsageLine(const std::string& what, TLang lang);
/** "sonquill-cli (Sonquill Pro) VERSION". */
std::string VersionText();
/** The extensions the open command reads, from the open dialog's list. */
std::vector<std::string> OpenExtensions();
/** The words of the commands, the options, and the commands taking a path. */
std::vector<std::string> CommandWords();
std::vector<std::string> OptionWords();
std::vector<std::string> PathCommands();
/** The language the options before the first command ask for (--lang), for
 *  the help and usage errors; English when none does. */
TLang LanguageOption(const std::vector<std::string>& args);

/** The values an operation's command hands to its operation, read along its
 *  record's lines (an optional line not given is left out, to keep its
 *  default); rate 0 checks only what does not depend on the document.
 *  Throws TUsageError. */
TParamValues OperationValues(const TStep& step, uint32_t rate);

/** Runs the script: 0 when every command succeeded, 1 at the first failing
 *  command, 2 at a value only the document shows out of range (reported on
 *  err, naming the command and its position once). */
int RunScript(const TScript& script, std::ostream& out, std::ostream& err);
/** RunScript's status after SIGINT, SIGTERM or SIGHUP stopped the script: the
 *  running command was cancelled and every channel file removed. */
inline constexpr int ExitInterrupted = 130;

}  // namespace sq::cli
