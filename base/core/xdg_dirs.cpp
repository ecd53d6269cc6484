/*
 * Works out the user and system base directories from the environment, reading it anew on each
 * call. Both user directories share one lookup that falls back to a path below HOME, while the
 * system list, set or default, goes through the colon splitter.
 */
#include "base/core/xdg_dirs.h"

#include <cstdlib>

namespace yarvel {
namespace {

// The value of `variable`, or $HOME (else "/") followed by `fallback`.
std::string user_dir(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (value && *value) return value;
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : "/";
  dir += fallback;
  return dir;
}

}  // namespace

std::string user_config_dir() { return user_dir("XDG_CONFIG_HOME", "/.config"); }

std::string user_data_dir() { return user_dir("XDG_DATA_HOME", "/.local/share"); }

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
    // Without a further colon, substr takes the whole remainder, so the last entry is stored
    // before the loop ends.
    std::string_view part = rest.substr(0, colon);
    if (!part.empty()) parts.emplace_back(part);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return parts;
}

}  // namespace yarvel
