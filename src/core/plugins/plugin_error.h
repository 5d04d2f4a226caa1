#pragma once

#include <stdexcept>
#include <string>

#include "lang/catalogue.h"

namespace sq {

/** A plugin that could not run, or ran and failed: the reason as a text of
 *  both languages, the plugin's name, and what the plugin or the system said. */
class TPluginError : public std::runtime_error {
public:
    TPluginError(TBiText reason, std::string plugin, std::string detail = {})
        : std::runtime_error("Plugin \"" + plugin + "\": " + reason.Eng + (detail.empty() ? "" : ": " + detail)),
          Reason(reason),
          Plugin(std::move(plugin)),
          Detail(std::move(detail)) {}
    TBiText Reason;
    std::string Plugin;
    std::string Detail;

    /** «Name»: reason: detail, in lang. */
    std::string Text(TLang lang) const;
};

}  // namespace sq
