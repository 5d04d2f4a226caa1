// sonquill-cli: runs a script of the editor's commands against open documents.
#include <iostream>
#include <string>
#include <vector>

#include "cli/each.h"
#include "cli/generate.h"
#include "cli/script.h"

// Settles help, version and generated text before any document is opened. A command line that
// cannot be parsed gives 2; otherwise the status comes from the run.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    sq::cli::TScript script;
    try {
        script = sq::cli::ParseArguments(args);
    } catch (const sq::cli::TUsageError& e) {
        // The parse threw before it could assign script, so script.Lang is not set from the
        // arguments; LanguageOption scans them again without throwing.
        std::cerr << sq::cli::UsageLine(e.what(), sq::cli::LanguageOption(args));
        return 2;
    }
    if (script.Help) {
        std::cout << sq::cli::UsageText(script.Lang);
        return 0;
    }
    if (script.Version) {
        std::cout << sq::cli::VersionText();
        return 0;
    }
    if (!script.Generate.empty()) {
        const std::string text = sq::cli::Generate(script.Generate, script.Lang);
        if (text.empty()) {
            std::cerr << sq::cli::UsageLine("--generate man|man-editor|bash|zsh", script.Lang);
            return 2;
        }
        std::cout << text;
        return 0;
    }
    // Files to run on each go to separate jobs; otherwise the steps run here.
    if (!script.EachFiles.empty()) return sq::cli::RunEach(script, std::cout, std::cerr);
    return sq::cli::RunScript(script, std::cout, std::cerr);
}
