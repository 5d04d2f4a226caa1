#pragma once

#include <stdexcept>
#include <string>

namespace sq {

/** A file the readers refuse. Key names the catalogue text the user sees
 *  ("UnknownFormat" → the catalogue's "unknown format" text); Reason, when
 *  set, names the catalogue text that says what was wrong ("NoChannels" …). */
class FormatError : public std::runtime_error {
public:
    explicit FormatError(std::string key, const std::string& detail = {}, std::string reason = {})
        : std::runtime_error(detail.empty() ? key : key + ": " + detail),
          Key(std::move(key)),
          Reason(std::move(reason)) {}
    std::string Key;
    std::string Reason;
};

}  // namespace sq
