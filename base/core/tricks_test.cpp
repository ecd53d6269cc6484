/*
 * Runs trick_enabled over several values of YARVEL_WITHOUT in one process, which works because the
 * variable is read afresh on each call.
 */
#include "base/core/tricks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace yarvel {
namespace {

// "prefetch2" and "pre" must not match "prefetch", and empty items around commas do no harm.
TEST(Tricks, OnUnlessNamedInTheList) {
  struct Case {
    const char* without;  // null: unset
    const char* name;
    bool enabled;
  } cases[] = {
      {nullptr, "prefetch", true},      {"", "prefetch", true},
      {"prefetch", "prefetch", false},  {"huge-pages,prefetch", "prefetch", false},
      {"prefetch,huge-pages", "huge-pages", false},
      {"prefetch2", "prefetch", true},  {"pre", "prefetch", true},
      {",prefetch,", "prefetch", false},
  };
  for (const Case& c : cases) {
    if (c.without) setenv("YARVEL_WITHOUT", c.without, 1); else unsetenv("YARVEL_WITHOUT");
    EXPECT_EQ(trick_enabled(c.name), c.enabled) << (c.without ? c.without : "(unset)") << " " << c.name;
  }
  // Later tests in this process start with the variable unset.
  unsetenv("YARVEL_WITHOUT");
}

}  // namespace
}  // namespace yarvel
