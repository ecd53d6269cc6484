/*
 * Looks a name up in the comma-separated list of an environment variable; only a whole item that
 * matches switches the trick off.
 */
#include "base/core/tricks.h"

#include <cstdlib>

namespace yarvel {

bool trick_enabled(std::string_view name) {
  const char* without = std::getenv("YARVEL_WITHOUT");
  if (without == nullptr) return true;
  std::string_view list = without;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Without a further comma, substr(0, npos) yields the whole rest, so the last item is compared
    // too.
    if (list.substr(0, comma) == name) return false;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace yarvel
