// Switches for the optimisations whose worth a benchmark shows. Each one is on, unless the
// environment variable YARVEL_WITHOUT names it in its comma-separated list
// (YARVEL_WITHOUT=prefetch,huge-pages), so that bench/ runs the same binary with and without a
// trick, in every build, sanitizer builds included.
#pragma once

#include <string_view>

namespace yarvel {

/// Whether the optimisation called `name` is on. Reads the environment on every call: a hot
/// path keeps the answer in a constant of its file, set before main.
bool trick_enabled(std::string_view name);

/// Asks the processor to bring the memory at `address` into its caches ahead of a read (or, with
/// `for_writing`, of a write), so that the misses of steps to come overlap with the work of this
/// one; does nothing when YARVEL_WITHOUT names "prefetch".
inline void prefetch(const void* address, bool for_writing = false) {
  static const bool enabled = trick_enabled("prefetch");
  if (!enabled) return;
  if (for_writing)
    __builtin_prefetch(address, 1);
  else
    __builtin_prefetch(address);
}

}  // namespace yarvel
