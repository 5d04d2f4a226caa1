#pragma once

#include <string>

#include "lang/catalogue.h"

namespace sq::cli {

/**
 * What the build makes from the help, so none of it is written twice: "man"
 * (the batch tool's manual page, roff), "man-editor" (the editor's), "bash"
 * and "zsh" (completion of the commands and options). Empty for anything else.
 */
std::string Generate(const std::string& what, TLang lang);

}  // namespace sq::cli
