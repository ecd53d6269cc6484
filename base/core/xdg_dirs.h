// The directories of the XDG base-directory convention, under one rule for every reader: a
// variable that is unset or empty takes its default, below the user's home directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>

namespace yarvel {

/// $HOME, or, when it is unset or empty, the home directory that the password database gives
/// for the effective user. With neither, none and an error: a user directory is never made up
/// (under "/", say).
std::optional<std::string> user_home_dir(YError* error);

/// $XDG_CONFIG_HOME, or the home directory's ".config".
std::optional<std::string> user_config_dir(YError* error);

/// $XDG_DATA_HOME, or the home directory's ".local/share".
std::optional<std::string> user_data_dir(YError* error);

/// The entries of $XDG_DATA_DIRS, in order, or "/usr/local/share" and "/usr/share" when it is
/// unset or empty.
std::vector<std::string> system_data_dirs();

/// The entries of a colon-separated list, in order, empty ones left out; none for a null `list`.
std::vector<std::string> split_search_path(const char* list);

}  // namespace yarvel
