/*
 * Checks the caret reports, first with ranges taken from real parse failures and then with a range
 * made by hand that crosses a line break.
 */
#include <yarvel/core/variant_text_report.h>

#include <gtest/gtest.h>

#include <yarvel/core/variant_text_parse.h>

namespace yarvel {
namespace {

TEST(VariantTextReport, ContextReportMarksTheRange) {
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      {"[1, 'a']", "expected a number, got a string:\n  [1, 'a']\n      ^^^"},
      {"[1,", "expected a value:\n  [1,\n     ^"},
      {"[1,\n 'a']", "expected a number, got a string:\n   'a']\n   ^^^"},
      {"(\n'open", "unterminated string constant:\n  'open\n  ^^^^^"},
  };
  for (const auto& c : cases) {
    YError error;
    VariantTextRange range;
    ASSERT_FALSE(forward_error(variant_parse(c.text, nullptr, &range), &error));
    EXPECT_EQ(variant_parse_error_report(c.text, error, range), c.report) << c.text;
  }
  YError error{error_domain(VariantError()), 0, "bad"};
  // Range 1 to 4 covers "b", the newline and "c", so each line gets one caret.
  EXPECT_EQ(variant_parse_error_report("ab\ncd", error, {1, 4}), "bad:\n  ab\n   ^\n  cd\n  ^");
}

}  // namespace
}  // namespace yarvel
