#pragma once

// A plugin as an operation: not a row of the table (plugins are found at run
// time and take any number of real-valued controls, which the table's
// whole-number lines do not hold) but a record made for each run, named
// after the plugin, so the runner gives it what every operation gets: a
// restoration point, the range and channel rules, the roll-back on failure,
// and a message that names it.

#include <string>

#include "plugins/apply_plugin.h"
#include "plugins/plugin_info.h"
#include "shell/editor.h"

namespace sq {

/** Runs plugin with controls and preset (a URI or empty) on the active
 *  document's selection (the whole document without one) and chosen channel. */
TCommandOutcome RunPlugin(TEditor& editor, const TPluginInfo& plugin, const TPluginControls& controls,
                          const std::string& preset, const TPluginOptions& options = {});

}  // namespace sq
