#pragma once

#include <stdexcept>
#include <string>

namespace sq {

/** A file the readers refuse. Key names the catalogue text the user sees
 *  ("UnknownFormat" → the catalogue's "unknown format" text). */
class FormatError : public std::runtime_error {
public:
    explicit FormatError(std::string key, const std::string& detail = {})
        : std::runtime_error(detail.empty() ? key : key + ": " + detail), Key(std::move(key)) {}
    std::string Key;
};

}  // namespace sq
