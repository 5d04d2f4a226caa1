#include "ops/plugin.h"

#include "plugins/plugin_error.h"
#include "shell/operation_table.h"

namespace sq {

TCommandOutcome RunPlugin(TEditor& editor, const TPluginInfo& plugin, const TPluginControls& controls,
                          const std::string& preset, const TPluginOptions& options) {
    // The runner's caption of a record the catalogue does not know is its name.
    const std::string name = plugin.Name;
    TOperationRecord record{.Name = name.c_str(), .RestorePoint = true, .Needs = NeedsAudio};
    record.Run = [&](TOperationContext& c) {
        try {
            ApplyPlugin(*c.Doc.Stream, c.Channel, c.Start, c.Count, plugin, controls, preset, options);
        } catch (const TPluginError& e) {
            // The caption already names the plugin.
            throw TOperationError(e.Reason, e.Detail);
        }
    };
    return editor.Run(record);
}

}  // namespace sq
