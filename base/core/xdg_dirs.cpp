/*
 * Finds the user's and the system's base directories from environment variables, with defaults for
 * those unset or empty. The per-user lookups fall back to a path below the home directory, which
 * comes from HOME or else the password database; if that fails too, the error passes up to the
 * caller.
 */
#include "base/core/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace yarvel {
namespace {

// The value of `variable`, or the home directory followed by `fallback`.
std::optional<std::string> user_dir(const char* variable, std::string_view fallback, YError* error) {
  const char* value = std::getenv(variable);
  // A set value is returned as it stands, even a relative one, and the home directory is then not
  // looked up.
  if (value && *value) return value;
  std::optional<std::string> dir = user_home_dir(error);
  if (dir) *dir += fallback;
  return dir;
}

}  // namespace

std::optional<std::string> user_home_dir(YError* error) {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  uid_t uid = ::geteuid();
  // sysconf gives -1 when there is no fixed limit, hence the starting size of 1024.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? size_t(size) : 1024, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  int err;
  // ERANGE means the buffer was too small for the entry, so it doubles and the lookup is repeated.
  while ((err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // pw_dir points into the local buffer, so the path must be copied out before returning.
  if (found && found->pw_dir && *found->pw_dir) return std::string(found->pw_dir);
  std::string message = "Cannot find the home directory: HOME is not set and user " +
                        std::to_string(uid) + " has no home directory in the password database";
  // A user without an entry leaves err at 0; the system's text is added just for a failed lookup.
  if (err != 0) message += " (" + errno_text(err) + ")";
  set_error(error, FileError::NotFound, std::move(message));
  return std::nullopt;
}

std::optional<std::string> user_config_dir(YError* error) { return user_dir("XDG_CONFIG_HOME", "/.config", error); }

std::optional<std::string> user_data_dir(YError* error) { return user_dir("XDG_DATA_HOME", "/.local/share", error); }

std::vector<std::string> system_data_dirs() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  return split_search_path(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
}

std::vector<std::string> split_search_path(const char* list) {
  std::vector<std::string> parts;
  if (!list) return parts;
  std::string_view rest(list);
  while (true) {
    size_t colon = rest.find(':');
    // With no colon left, substr takes the whole rest, so the last entry is handled before the
    // loop ends.
    std::string_view part = rest.substr(0, colon);
    if (!part.empty()) parts.emplace_back(part);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return parts;
}

}  // namespace yarvel
