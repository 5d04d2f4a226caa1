#pragma once

#include <map>
#include <string>

#include "shell/settings.h"

namespace sq::cli {

/**
 * The editor's per-user settings file, read only: the INI file the editor
 * writes ($XDG_CONFIG_HOME, else ~/.config, then "Kestrelby/Sonquill_Pro.ini"),
 * so the batch tool plays and records through the devices the user chose
 * there. Only the top-level values (section "General") are read; a missing or
 * unreadable file is an empty store.
 */
class TIniFileStore : public ISettingsStore {
public:
    explicit TIniFileStore(const std::string& path);
    /** The editor's own file. */
    static std::string DefaultPath();

    bool KeyExists() const override { return Exists; }
    std::optional<int64_t> ReadInteger(const std::string& name) const override;
    std::optional<std::string> ReadString(const std::string& name) const override;
    bool OpenForWriting() override { return false; }
    void WriteInteger(const std::string&, int64_t) override {}
    void WriteString(const std::string&, const std::string&) override {}

private:
    bool Exists = false;
    std::map<std::string, std::string> Values;
};

}  // namespace sq::cli
