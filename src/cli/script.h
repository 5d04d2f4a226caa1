#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lang/catalogue.h"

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
    /** Device indices given on the command line (−1: the system's default);
     *  unset: the editor's settings, else the first device of the kind. */
    std::optional<int> PlayDevice, RecordDevice;
    std::vector<TStep> Steps;
};

/** Splits and checks the command line (every argument against its dialog's
 *  range); throws TUsageError. */
TScript ParseArguments(const std::vector<std::string>& args);

/** Every command with its arguments and ranges, in a language. */
std::string UsageText(TLang lang = TLang::Eng);
/** The language the options before the first command ask for (--lang), for
 *  the help and usage errors; English when none does. */
TLang LanguageOption(const std::vector<std::string>& args);

/** Runs the script: 0 when every command succeeded, 1 at the first failing
 *  command, 2 at a value only the document shows out of range (reported on
 *  err, naming the command and its position once). */
int RunScript(const TScript& script, std::ostream& out, std::ostream& err);
/** RunScript's status after SIGINT, SIGTERM or SIGHUP stopped the script: the
 *  running command was cancelled and every channel file removed. */
inline constexpr int ExitInterrupted = 130;

}  // namespace sq::cli
