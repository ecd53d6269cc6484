// Names of keys and children in schema files.
#pragma once

#include <string_view>

#include <yarvel/core/error.h>

#include "base/core/markup.h"

namespace yarvel {

/// The longest key or child name accepted without "--allow-any-name".
inline constexpr std::size_t MAX_KEY_NAME_LENGTH = 1024;

/// True when `name` may name a key or child: not empty and, unless `allow_any_name`, a lowercase
/// letter followed by lowercase letters, digits and single hyphens, not ending in a hyphen, at
/// most MAX_KEY_NAME_LENGTH bytes. Otherwise false with a Markup/InvalidContent error.
bool is_valid_keyname(std::string_view name, bool allow_any_name, YError* error);

}  // namespace yarvel
