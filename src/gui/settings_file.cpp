/*
 * Keeps named integers and strings in an INI file through one QSettings object that every method
 * shares. Reads give nullopt for a missing name. For writing, OpenForWriting makes the folder, the
 * setters change the values QSettings holds in memory, and Flush brings them to disk.
 */
#include "gui/settings_file.h"

#include <QDir>
#include <QFileInfo>

namespace sq {

TIniSettingsStore::TIniSettingsStore()
    : Settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Kestrelby", "Sonquill_Pro")) {}

TIniSettingsStore::TIniSettingsStore(const QString& fileName)
    : Settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {}

// The store counts as existing once its file is on disk, whatever names it holds.
bool TIniSettingsStore::KeyExists() const {
    return QFileInfo::exists(Settings->fileName());
}

std::optional<int64_t> TIniSettingsStore::ReadInteger(const std::string& name) const {
    const QVariant v = Settings->value(QString::fromStdString(name));
    if (!v.isValid()) return std::nullopt;
    bool ok = false;
    // INI values come back as text, so this parses: "16" gives 16, while "abc" clears ok.
    const qlonglong n = v.toLongLong(&ok);
    // A value of the wrong kind counts as missing: the default stays.
    if (!ok) return std::nullopt;
    return n;
}

std::optional<std::string> TIniSettingsStore::ReadString(const std::string& name) const {
    const QVariant v = Settings->value(QString::fromStdString(name));
    if (!v.isValid()) return std::nullopt;
    return v.toString().toStdString();
}

bool TIniSettingsStore::OpenForWriting() {
    const QFileInfo file(Settings->fileName());
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(file.absolutePath())) return false;
    return Settings->isWritable();
}

void TIniSettingsStore::WriteInteger(const std::string& name, int64_t value) {
    Settings->setValue(QString::fromStdString(name), static_cast<qlonglong>(value));
}

void TIniSettingsStore::WriteString(const std::string& name, const std::string& value) {
    Settings->setValue(QString::fromStdString(name), QString::fromStdString(value));
}

void TIniSettingsStore::Flush() {
    Settings->sync();
}

}  // namespace sq
