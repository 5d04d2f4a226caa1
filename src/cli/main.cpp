// sonquill-cli: runs a script of the editor's commands against open documents.
#include <iostream>
#include <string>
#include <vector>

#include "cli/script.h"

// The whole command line is checked before any command runs, so a usage error exits with 2 and
// leaves nothing half done. LanguageOption finds the help language by itself because a failed
// parse returns no script.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    sq::cli::TScript script;
    try {
        script = sq::cli::ParseArguments(args);
    } catch (const sq::cli::TUsageError& e) {
        std::cerr << "sonquill-cli: " << e.what() << "\n\n" << sq::cli::UsageText(sq::cli::LanguageOption(args));
        return 2;
    }
    if (script.Help) {
        std::cout << sq::cli::UsageText(sq::cli::LanguageOption(args));
        return 0;
    }
    return sq::cli::RunScript(script, std::cout, std::cerr);
}
