#pragma once

#include <QSettings>
#include <QString>
#include <memory>

#include "shell/settings.h"

namespace sq {

/**
 * The per-user settings as an INI file at the standard place (organisation
 * "Kestrelby", application "Sonquill_Pro"), behind the core's store
 * interface. Tests pass a file of their own.
 */
class TIniSettingsStore : public ISettingsStore {
public:
    /** The standard per-user file. */
    TIniSettingsStore();
    explicit TIniSettingsStore(const QString& fileName);

    QString FileName() const { return Settings->fileName(); }
    bool KeyExists() const override;
    std::optional<int64_t> ReadInteger(const std::string& name) const override;
    std::optional<std::string> ReadString(const std::string& name) const override;
    bool OpenForWriting() override;
    void WriteInteger(const std::string& name, int64_t value) override;
    void WriteString(const std::string& name, const std::string& value) override;
    /** Writes what was set to the file. */
    void Flush();

private:
    std::unique_ptr<QSettings> Settings;
};

}  // namespace sq
