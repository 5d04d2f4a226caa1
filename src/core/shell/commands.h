#pragma once

#include <span>
#include <string>
#include <vector>

#include "shell/document.h"

namespace sq {

/** A document command's control: a menu item or a tool button, and what it
 *  needs of the active document (TNeeds bits). */
struct TCommandControl {
    const char* Name;
    uint8_t Needs;
};

/** The menu items and tool buttons that UpdateCommands enables and disables:
 *  the file commands and those of the operation records; New, Open, the
 *  settings, help and About are never disabled. */
std::span<const TCommandControl> DocumentCommands();

/** Enabled state of every control of DocumentCommands, in its order. */
struct TCommandStates {
    std::vector<bool> Enabled;
    /** By control name ("CutMI", "SpeedButton5"); false for an unknown name. */
    bool IsEnabled(const std::string& name) const;
};

/**
 * Which document commands can be used: none without an active document or
 * while it records; those that need audio not on an empty document; undo only
 * with a restoration point; the three pastes only with a filled clipboard.
 */
TCommandStates UpdateCommands(TDocument* active, TAudioStream& clipboard);

}  // namespace sq
