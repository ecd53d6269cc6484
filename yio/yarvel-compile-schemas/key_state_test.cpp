/*
 * Checks that a value cache keeps texts apart by type as well as by spelling, and that a repeated
 * request gets the same answer, whether the text parses or not.
 */
#include "yio/yarvel-compile-schemas/key_state.h"

#include <gtest/gtest.h>

#include <yarvel/core/variant_text.h>

namespace yarvel {
namespace {

TEST(ValueCache, KeepsValuesApartByTypeAndText) {
  ValueCache cache;
  struct Case {
    const char* text;
    const char* type;
    const char* printed;  // null: the text does not parse
  } cases[] = {
      {"1", "i", "1"},         {"1", "x", "int64 1"},  {"1", "d", "1.0"},
      {"'a'", "s", "'a'"},     {"1", "i", "1"},        {"'a'", "i", nullptr},
      {"'a'", "s", "'a'"},     {"'a'", "i", nullptr},  {"[1]", "ai", "[1]"},
  };
  // Each twice: the second time from the cache.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      // A new error for each request, so a message found below was set by this very call and is
      // not left over from an earlier one.
      YError error;
      std::optional<Variant> value = cache.parse(c.text, VariantType(c.type), &error);
      if (!c.printed) {
        EXPECT_FALSE(value) << c.text << " as " << c.type;
        EXPECT_FALSE(error.message.empty()) << "a failed text gives its error every time";
        continue;
      }
      // ASSERT and not EXPECT, since the lines after it dereference the value.
      ASSERT_TRUE(value) << c.text << " as " << c.type << ": " << error.message;
      EXPECT_EQ(value->type().str(), c.type);
      EXPECT_EQ(variant_print(*value, true), c.printed);
    }
  }
}

}  // namespace
}  // namespace yarvel
