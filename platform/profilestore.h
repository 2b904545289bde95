#pragma once

#include <QString>

#include <optional>

// The per-user profile store: integer values addressed by section and key,
// kept with QSettings under the organisation and application names below
// (the registry on Windows, an INI file in the user's configuration
// directory on Linux). When the environment variable QUORVELL_PROFILE_DIR
// names a folder, the store is an INI file in that folder instead, on every
// system: a portable installation keeps its settings with it that way, and
// tests keep theirs in a sandbox.
namespace ProfileStore {

inline constexpr char OrganizationName[] = "Local AppWizard-Generated Applications";
inline constexpr char ApplicationName[] = "Quorvell";

std::optional<int> readInt(const QString& section, const QString& key);
int readInt(const QString& section, const QString& key, int defaultValue);
void writeInt(const QString& section, const QString& key, int value);

// Text values, used only for the port directory's device overrides.
QString readText(const QString& section, const QString& key);
void writeText(const QString& section, const QString& key, const QString& value);
void remove(const QString& section, const QString& key);
QStringList keys(const QString& section);

} // namespace ProfileStore
