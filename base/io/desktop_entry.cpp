/*
 * Finds desktop files below a list of directories, gives them ids and loads them as entries.
 * Listing and lookup both start from desktop_scan, which settles which file owns an id before any
 * file is read; loading and the Hidden test come afterwards. That order is what lets a hidden or
 * broken entry mask a file of the same id in a later directory. The getters at the end read keys
 * of an entry already loaded and turn failures into plain defaults.
 */
#include "base/io/desktop_entry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "base/core/file.h"
#include "base/core/xdg_dirs.h"

namespace yarvel {

namespace {

// A name must be longer than this suffix, so a file called just ".desktop" is no entry.
constexpr std::string_view kSuffix = ".desktop";

// State of one scan, passed by reference through the recursion and kept across the top
// directories, so that earlier finds win over later ones.
struct Scan {
  std::map<std::string, DesktopFile> files;  // by id
  // Device and inode identify a directory whatever path led to it.
  std::set<std::pair<dev_t, ino_t>> visited;
};

// Adds the desktop files of `dir` with ids starting `prefix`, files before subdirectories, each
// in name order; ids already known keep their file.
void scan_dir(const std::string& dir, const std::string& prefix, Scan& scan) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Ends the recursion when a symbolic link points back to a parent. A directory reachable by two
  // paths is scanned only under the first, so its files get ids from that path alone.
  if (!scan.visited.emplace(st.st_dev, st.st_ino).second) return;
  std::optional<std::vector<std::string>> listed = list_directory(dir, nullptr);
  if (!listed) return;
  std::vector<std::string>& names = *listed;
  // The order decides who gets a contested id. "a/b-c.desktop" and "a-b/c.desktop" both become
  // "a-b-c.desktop"; "a" sorts before "a-b", so the first one wins.
  std::sort(names.begin(), names.end());

  std::vector<std::string> subdirs;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    // stat follows links, so a linked file counts as its target and a dangling link is skipped.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subdirs.push_back(name);
    } else if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) {
      // A FIFO or device under an entry's name is kept too, so that loading it is refused by
      // name rather than the entry being silently missing.
      scan.files.emplace(prefix + name, DesktopFile{prefix + name, std::move(path),
                                                    S_ISREG(st.st_mode)});
    }
  }
  // Runs after the loop so that this directory's files claim their ids first: "a-b.desktop" beats
  // "a/b.desktop". The prefix grows with the depth, "a/b/c.desktop" being scanned with "a-b-".
  for (const std::string& name : subdirs) scan_dir(dir + "/" + name, prefix + name + "-", scan);
}

}  // namespace

std::vector<std::string> desktop_application_dirs() {
  std::vector<std::string> dirs;
  // Without a home directory there are no applications of the user's own to find.
  if (std::optional<std::string> data = user_data_dir(nullptr)) dirs.push_back(build_filename({*data, "applications"}));
  for (const std::string& dir : system_data_dirs()) dirs.push_back(build_filename({dir, "applications"}));
  return dirs;
}

std::vector<DesktopFile> desktop_scan(const std::vector<std::string>& dirs) {
  // A single Scan serves the whole list; one per directory would lose the precedence between them.
  // The map's key order also yields the result sorted by id.
  Scan scan;
  for (const std::string& dir : dirs) scan_dir(dir, "", scan);
  std::vector<DesktopFile> files;
  files.reserve(scan.files.size());
  for (auto& [id, file] : scan.files) files.push_back(std::move(file));
  return files;
}

std::optional<DesktopEntry> desktop_entry_load(const std::string& path, std::string id,
                                               YError* error) {
  DesktopEntry entry{std::move(id), path, {}};
  // A local error, because its domain is examined below even when the caller passed no error.
  YError load_error;
  if (!entry.keys.load_from_file(path, &load_error)) {
    // Read errors name the file already; the parser's name only the line.
    if (load_error.domain != error_domain(FileError()))
      load_error.message = "Desktop file '" + path + "': " + load_error.message;
    if (error) *error = std::move(load_error);
    return std::nullopt;
  }
  if (!entry.keys.has_group(DESKTOP_ENTRY_GROUP)) {
    set_error(error, GeneralError::Failed,
              "Desktop file '" + path + "' has no group \"" + std::string(DESKTOP_ENTRY_GROUP) +
                  "\"");
    return std::nullopt;
  }
  return entry;
}

std::vector<DesktopEntry> desktop_entries_all(const std::vector<std::string>& dirs,
                                              std::vector<YError>* refused) {
  std::vector<DesktopEntry> entries;
  for (DesktopFile& file : desktop_scan(dirs)) {
    YError error;
    auto entry = desktop_entry_load(file.path, std::move(file.id), &error);
    // A hidden entry is dropped only here, after it has claimed its id, so the file it masks does
    // not reappear.
    if (entry && !desktop_entry_is_hidden(*entry)) entries.push_back(std::move(*entry));
    // A regular file that fails to load is left out without a report.
    if (!entry && !file.regular && refused) refused->push_back(std::move(error));
  }
  return entries;
}

std::vector<DesktopEntry> desktop_entries_all(std::vector<YError>* refused) {
  return desktop_entries_all(desktop_application_dirs(), refused);
}

std::optional<DesktopEntry> desktop_entry_lookup(std::string_view id,
                                                 const std::vector<std::string>& dirs,
                                                 YError* error) {
  for (DesktopFile& file : desktop_scan(dirs)) {
    if (file.id != id) continue;
    auto entry = desktop_entry_load(file.path, std::move(file.id), error);
    if (!entry) return std::nullopt;
    // Leaves the loop for the NotFound error below, so a hidden entry looks the same to the caller
    // as a missing one.
    if (desktop_entry_is_hidden(*entry)) break;
    return entry;
  }
  set_error(error, FileError::NotFound,
            "No installed application has the desktop file id '" + std::string(id) + "'");
  return std::nullopt;
}

std::optional<DesktopEntry> desktop_entry_lookup(std::string_view id, YError* error) {
  return desktop_entry_lookup(id, desktop_application_dirs(), error);
}

bool desktop_entry_get_boolean(const DesktopEntry& entry, std::string_view key) {
  return entry.keys.get_boolean(DESKTOP_ENTRY_GROUP, key, nullptr).value_or(false);
}

std::optional<std::string> desktop_entry_get_string(const DesktopEntry& entry,
                                                    std::string_view key) {
  return entry.keys.get_string(DESKTOP_ENTRY_GROUP, key, nullptr);
}

std::vector<std::string> desktop_entry_get_actions(const DesktopEntry& entry) {
  auto list = entry.keys.get_string_list(DESKTOP_ENTRY_GROUP, "Actions", nullptr);
  if (!list) return {};
  // "a;;b" gives "a" and "b".
  std::erase(*list, std::string());
  // The move is needed: *list is not a plain local variable, so returning it without one would
  // copy the vector.
  return std::move(*list);
}

bool desktop_entry_is_hidden(const DesktopEntry& entry) {
  return desktop_entry_get_boolean(entry, "Hidden");
}

}  // namespace yarvel
