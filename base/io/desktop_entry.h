// Installed applications and their desktop entries (the freedesktop.org Desktop Entry
// Specification).
//
// Applications are described by ".desktop" files, key files whose group "Desktop Entry" holds
// the keys. They are looked for in "applications" below each data directory: first
// $XDG_DATA_HOME (default ~/.local/share), then each directory of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share); relative entries of those variables are ignored, as the XDG base
// directory rules say.
//
// A file's desktop file id is its path below the "applications" directory with each "/" turned
// into "-" ("applications/kde/konsole.desktop" has the id "kde-konsole.desktop"). Directories are
// searched in order and an id belongs to the first file found for it: an entry in the user's
// directory hides an installed one of the same id. An entry with "Hidden=true" counts as deleted:
// it hides the same id further down and is itself neither listed nor found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include "base/core/keyfile.h"

namespace yarvel {

inline constexpr std::string_view DESKTOP_ENTRY_GROUP = "Desktop Entry";

/// One application: its desktop file id, the file it came from and the file's keys.
struct DesktopEntry {
  std::string id;
  std::string path;
  KeyFile keys;
};

/// A desktop file found by a scan: its id and the file that defines it.
struct DesktopFile {
  std::string id;
  std::string path;
  bool regular = true;  // false for a FIFO, device or socket under an entry's name
};

/// The "applications" directories to search, in order, from the environment.
std::vector<std::string> desktop_application_dirs();

/// The desktop files below `dirs`, one per id (the first found: earlier directories first,
/// and within a directory in name order, a directory's files before its subdirectories'),
/// sorted by id. Directories that cannot be read are skipped; a directory reached again
/// through a link is not entered twice. Entries that are not regular files are listed too (and
/// claim their id), so that reading them is refused by name.
std::vector<DesktopFile> desktop_scan(const std::vector<std::string>& dirs);

/// Reads the desktop entry file `path` as the entry `id`. Fails when the file cannot be read
/// (a FIFO or device is refused without being read) or parsed or has no "Desktop Entry" group.
[[nodiscard]] std::optional<DesktopEntry> desktop_entry_load(const std::string& path,
                                                             std::string id, YError* error);

/// All installed applications, sorted by desktop file id. Entries that cannot be read and
/// hidden entries are left out; for those that are not regular files, the error that refused
/// them is added to *refused (when given).
std::vector<DesktopEntry> desktop_entries_all(const std::vector<std::string>& dirs,
                                              std::vector<YError>* refused = nullptr);
std::vector<DesktopEntry> desktop_entries_all(std::vector<YError>* refused = nullptr);

/// The installed application with the desktop file id `id` ("org.example.App.desktop").
/// Fails (FileError::NotFound) when there is none or it is hidden; a file that cannot be read
/// gives desktop_entry_load's error.
[[nodiscard]] std::optional<DesktopEntry> desktop_entry_lookup(
    std::string_view id, const std::vector<std::string>& dirs, YError* error);
[[nodiscard]] std::optional<DesktopEntry> desktop_entry_lookup(std::string_view id, YError* error);

/// A boolean key of the "Desktop Entry" group: false when it is missing or not a boolean.
bool desktop_entry_get_boolean(const DesktopEntry& entry, std::string_view key);

/// A string key of the "Desktop Entry" group, escapes resolved; none when it is missing or
/// malformed.
std::optional<std::string> desktop_entry_get_string(const DesktopEntry& entry,
                                                    std::string_view key);

/// The names of the entry's actions ("Actions", a ";"-separated list) in order, without empty
/// pieces; empty when there are none.
std::vector<std::string> desktop_entry_get_actions(const DesktopEntry& entry);

/// Whether the entry is marked "Hidden=true", i.e. deleted.
bool desktop_entry_is_hidden(const DesktopEntry& entry);

}  // namespace yarvel
