// Per-user settings store: the framework's profile calls over an INI file.
//
// Location: $XDG_CONFIG_HOME/Corvane/Corvane.conf, or ~/.config/Corvane/Corvane.conf
// when XDG_CONFIG_HOME is unset or empty.  Sections and value names are the
// program's own ("ST", "View", "Window", "Associations", "ShellExt", ...);
// a nested key such as "BCG\\Toolbar" is just a section name.
//
// Every call reads the file afresh under an advisory lock (flock on a
// companion ".lock" file) and every write rewrites the whole file through a
// temporary file and rename(2), so readers in other processes never see a
// half-written file and two writers never lose each other's values.
#pragma once
#include <string>

int WY_GetProfileInt(const std::string& section, const std::string& entry, int def);
std::string WY_GetProfileString(const std::string& section, const std::string& entry,
                                const std::string& def = std::string());
bool WY_WriteProfileInt(const std::string& section, const std::string& entry, int value);
bool WY_WriteProfileString(const std::string& section, const std::string& entry,
                           const std::string& value);
// Removes one value; removing a missing value succeeds.
bool WY_DeleteProfileValue(const std::string& section, const std::string& entry);
// The settings file's full path (the folder is created on first write).
std::string WY_ProfilePath();
