#include "yarvel/ytester/report.h"

#include <gtest/gtest.h>

namespace yarvel {
namespace {

TEST(Report, IndentationIsCappedAtOneHundredSpaces) {
  EXPECT_EQ(sindent(0), "");
  EXPECT_EQ(sindent(6), "      ");
  EXPECT_EQ(sindent(100).size(), 100u);
  EXPECT_EQ(sindent(250).size(), 100u);
  EXPECT_EQ(sindent(250).find_first_not_of(' '), std::string_view::npos);
}

TEST(Report, EscapesSubstitutedValuesOnly) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {format_escaped("<a b=\"%s\"/>", "x<y & \"z\" 'w'>"),
       "<a b=\"x&lt;y &amp; &quot;z&quot; &apos;w&apos;&gt;\"/>"},
      {format_escaped("%s", "tab\tline\nbell\a\x7f"), "tab\tline\nbell&#x7;&#x7f;"},
      {format_escaped("%s", "c1:\xc2\x85 e-acute:\xc3\xa9"), "c1:&#x85; e-acute:\xc3\xa9"},
      {format_escaped("%d|%u|%5.2f|%%|%.16Lg|%.6Lf", -3, 7u, 3.14159, 0.1L, 2.5L),
       "-3|7| 3.14|%|0.1|2.500000"},
      {format_escaped("[%-6s][%6s]", "a&", "b"), "[a&amp;    ][     b]"},
      {format_escaped("%ld %llu %zu %c", -5L, 18446744073709551615ull, size_t(9), '<'),
       "-5 18446744073709551615 9 &lt;"},
      {format_escaped("%s", std::string(300, 'x').c_str()), std::string(300, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace yarvel
