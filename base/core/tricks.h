// Switches for the optimisations whose worth a benchmark shows. Each one is on, unless the
// environment variable YARVEL_WITHOUT names it in its comma-separated list
// (YARVEL_WITHOUT=prefetch,huge-pages), so that bench/ runs the same binary with and without a
// trick, in every build, sanitizer builds included.
#pragma once

#include <string_view>

namespace yarvel {

/// Whether the optimisation called `name` is on. Reads the environment on every call: a hot
/// path keeps the answer in a static.
bool trick_enabled(std::string_view name);

}  // namespace yarvel
