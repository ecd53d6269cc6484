// The directories of the XDG base-directory convention, under one rule for every reader: a
// variable that is unset or empty takes its default, and an unset or empty HOME counts as "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace yarvel {

/// $XDG_CONFIG_HOME, or $HOME/.config.
std::string user_config_dir();

/// $XDG_DATA_HOME, or $HOME/.local/share.
std::string user_data_dir();

/// The entries of $XDG_DATA_DIRS, in order, or "/usr/local/share" and "/usr/share" when it is
/// unset or empty.
std::vector<std::string> system_data_dirs();

/// The entries of a colon-separated list, in order, empty ones left out; none for a null `list`.
std::vector<std::string> split_search_path(const char* list);

}  // namespace yarvel
