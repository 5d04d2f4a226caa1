/*
 * Works out which commands are enabled for the active document. One list of controls is built at
 * first use from the file commands and the operation table and then kept; UpdateCommands fills one
 * flag per entry at the same index, and IsEnabled finds a flag by looking its name up in that
 * list.
 */
#include "shell/commands.h"

#include <memory>

#include "shell/operation_table.h"

namespace sq {

namespace {

/** The file commands; every other control comes from an operation record. */
const TCommandControl FileControls[] = {
    {"SpeedButton3", NeedsAudio},       {"SpeedButton22", NeedsNothing}, {"SaveMI", NeedsAudio},
    {"SaveAsMI", NeedsAudio},           {"SaveSelectionMI", NeedsAudio}, {"CloseFileMI", NeedsNothing},
    {"FilePropertiesMI", NeedsNothing},
};

struct TControlList {
    std::vector<TCommandControl> Controls;
    /** Storage of the tool buttons' names. */
    std::vector<std::unique_ptr<std::string>> Names;
};

TControlList BuildControls() {
    TControlList list;
    list.Controls.assign(std::begin(FileControls), std::end(FileControls));
    for (const TOperationRecord& r : OperationTable()) {
        if (r.Button) {
            // Each built name has a heap string of its own, so the pointer from c_str() stays
            // valid when Names grows or the list is moved.
            list.Names.push_back(std::make_unique<std::string>("SpeedButton" + std::to_string(r.Button)));
            list.Controls.push_back({list.Names.back()->c_str(), r.Needs});
        }
        if (r.MenuItem) list.Controls.push_back({r.MenuItem, r.Needs});
    }
    return list;
}

const std::vector<TCommandControl>& Controls() {
    static const TControlList list = BuildControls();
    return list.Controls;
}

}  // namespace

std::span<const TCommandControl> DocumentCommands() {
    return Controls();
}

// Expects Enabled as UpdateCommands filled it, one flag per control. A name not in the list counts
// as disabled.
bool TCommandStates::IsEnabled(const std::string& name) const {
    const auto& controls = Controls();
    for (size_t i = 0; i < controls.size(); ++i)
        if (name == controls[i].Name) return Enabled[i];
    return false;
}

TCommandStates UpdateCommands(TDocument* active, TAudioStream& clipboard) {
    const auto& controls = Controls();
    TCommandStates states;
    states.Enabled.assign(controls.size(), true);
    // Without a document, or while its RecordState is not Stopped, even the controls marked
    // NeedsNothing are off.
    if (!active || active->Stream->RecordState.load() != TransportState::Stopped) {
        states.Enabled.assign(controls.size(), false);
        return states;
    }
    // Gathers the unmet needs as bits; one of them among a control's own needs is enough to
    // disable it.
    uint8_t missing = 0;
    if (active->Stream->GetLength() == 0) missing |= NeedsAudio;
    if (active->UndoCount() == 0) missing |= NeedsUndoPoint;
    if (active->RedoCount() == 0) missing |= NeedsRedoPoint;
    if (clipboard.GetLength() == 0) missing |= NeedsClipboard;
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i].Needs & missing) states.Enabled[i] = false;
    return states;
}

}  // namespace sq
