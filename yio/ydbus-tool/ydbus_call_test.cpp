#include <gtest/gtest.h>

#include <climits>

#include <yarvel/core/variant_text.h>
#include "yio/ydbus-tool/ydbus.h"

using namespace yarvel;
using namespace yarvel::ydbus;

namespace {

TEST(ParseArgument, WordsTakeTheExpectedTypeOrBecomeStrings) {
  struct Case {
    const char* word;
    const char* type;  // null: no expected type
    const char* annotated;
  } cases[] = {
      {"42", "u", "uint32 42"},
      {"42", nullptr, "42"},
      {"42", "d", "42.0"},
      {"hello world", "s", "'hello world'"},
      {"hello", nullptr, "'hello'"},
      {"'quoted'", "s", "'quoted'"},
      {"say \"hi\" now", nullptr, "'say \"hi\" now'"},
      {"it's", "s", "\"it's\""},
      {"[1, 2]", "ai", "[1, 2]"},
      {"<5>", "v", "<5>"},
      {"a\\tb", nullptr, "'a\\tb'"},  // the backslash reaches the parser: a tab
  };
  for (const Case& c : cases) {
    std::optional<YVariantType> type;
    if (c.type) type = YVariantType(c.type);
    std::string report;
    auto value = parse_argument(c.word, type ? &*type : nullptr, &report);
    ASSERT_TRUE(value) << c.word << ": " << report;
    EXPECT_EQ(variant_print(*value, true), c.annotated) << c.word;
  }
}

TEST(ParseArgument, FailureReportsTheFirstAttempt) {
  YVariantType type("u");
  std::string report;
  EXPECT_FALSE(parse_argument("x1", &type, &report));
  // The report is about the word as given, not about the quoted fallback.
  EXPECT_NE(report.find("  x1\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("\"x1\""), std::string::npos) << report;
}

// A word that is a value, only nested deeper than values may be, is refused like any value the
// bus would refuse, not sent as the string of its text.
TEST(ParseArgument, ValuesNestedTooDeeplyAreNoStrings) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + "1" + std::string(depth, close);
  };
  YVariantType string_type("s");
  struct Case {
    std::string word;
    const YVariantType* type;
  } cases[] = {
      {nested(VARIANT_MAX_DEPTH + 1, '[', ']'), nullptr},
      {nested(1000, '(', ')'), nullptr},
      {nested(VARIANT_MAX_DEPTH + 1, '<', '>'), &string_type},
  };
  for (const Case& c : cases) {
    std::string report;
    EXPECT_FALSE(parse_argument(c.word, c.type, &report)) << c.word.size();
    EXPECT_NE(report.find("value nested too deeply"), std::string::npos) << report;
  }
  EXPECT_TRUE(parse_argument(nested(VARIANT_MAX_DEPTH, '[', ']'), nullptr, nullptr));
}

TEST(ParseMeHarder, QuotesTheWordEscapingOnlyDoubleQuotes) {
  YError error;
  auto value = _y_variant_parse_me_harder(nullptr, "a\"b", &error);
  ASSERT_TRUE(value) << error.message;
  EXPECT_EQ(value->get_string(), "a\"b");
  // A trailing backslash escapes the closing quote: no string.
  EXPECT_FALSE(_y_variant_parse_me_harder(nullptr, "abc\\", &error));
}

TEST(CallTimeout, SecondsBecomeMilliseconds) {
  const int cases[][2] = {
      {5, 5000}, {0, 0}, {-1, -1}, {-7, -7}, {INT_MAX / 1000, INT_MAX / 1000 * 1000},
      {INT_MAX / 1000 + 1, INT_MAX}, {INT_MAX, INT_MAX},
  };
  for (auto& c : cases) EXPECT_EQ(call_timeout_ms(c[0]), c[1]) << c[0];
}

}  // namespace
