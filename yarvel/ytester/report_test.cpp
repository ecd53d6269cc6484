/*
 * Checks the report's text functions against literal XML strings and the C library's own output.
 * Escaping is tested through format_escaped, where only substituted values change, and directly
 * through xml_escape on malformed bytes. Fixed-point numbers are compared with snprintf as the
 * reference, through format_escaped, write_fixed and append_fixed, including values that
 * write_fixed refuses.
 */
#include "yarvel/ytester/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
  // Field width counts characters before escaping: "a&" in a field of 6 gets four spaces, and only
  // then does the ampersand grow into its entity.
  const Case cases[] = {
      {format_escaped("<a b=\"%s\"/>", "x<y & \"z\" 'w'>"),
       "<a b=\"x&lt;y &amp; &quot;z&quot; &apos;w&apos;&gt;\"/>"},
      {format_escaped("%s", "tab\tline\nbell\a\x7f"), "tab\tline\nbell\u2407&#x7f;"},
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

// What XML 1.0 cannot carry is replaced visibly; valid text of every length passes unchanged.
TEST(Report, EscapedTextIsAlwaysWellFormedXml) {
  using namespace std::string_literals;
  struct Case {
    std::string text, want;
  };
  // Invalid input is replaced byte by byte: an encoded surrogate gives three U+FFFD, while EF BF
  // BE is valid UTF-8 for U+FFFE and gives one. F4 90 80 80 would be U+110000, just past the last
  // code point. The s suffix keeps the NUL, where a plain literal would end.
  const Case cases[] = {
      {"a\0b"s, "a\u2400b"},
      {"\x01\x1f"s, "\u2401\u241f"},
      {"bad \xff\xfe end", "bad \ufffd\ufffd end"},
      {"cut \xe2\x82", "cut \ufffd\ufffd"},            // a sequence cut short by the end
      {"lone \x80 cont", "lone \ufffd cont"},
      {"overlong \xc0\xaf", "overlong \ufffd\ufffd"},
      {"surrogate \xed\xa0\x80", "surrogate \ufffd\ufffd\ufffd"},
      {"nonchar \xef\xbf\xbe", "nonchar \ufffd"},
      {"beyond \xf4\x90\x80\x80", "beyond \ufffd\ufffd\ufffd\ufffd"},
      {"euro \xe2\x82\xac, clef \xf0\x9d\x84\x9e", "euro \xe2\x82\xac, clef \xf0\x9d\x84\x9e"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escape(c.text), c.want) << c.text;
}

TEST(Report, FixedLongDoublesPrintAsPrintfDoes) {
  const long double values[] = {0.0L, -0.0L, 2.5L, 0.1L, static_cast<long double>(0.1),
                                0.0000005L, static_cast<long double>(0.0000005),
                                static_cast<long double>(0.0000015), 1234.5678905L,
                                static_cast<long double>(1234.5678905), -3.25L, 1e20L,
                                static_cast<long double>(1e300), 1e-300L};
  for (long double v : values) {
    for (const char* format : {"%.6Lf", "%.0Lf", "%.9Lf"}) {
      // The longest text, 1e300 at nine places, takes 301 digits, a point and 9 decimals: 311
      // characters.
      char want[512];
      std::snprintf(want, sizeof want, format, v);
      EXPECT_EQ(format_escaped(format, v), want) << format << " " << static_cast<double>(v);
    }
  }
}

// The ties go both ways: 1/128 = 0.0078125 gives 0.007812, but 3/128 = 0.0234375 gives 0.023438.
TEST(Report, FixedWriterAgreesWithPrintf) {
  // Exact ties (1/128 at six places, 2.5 at none) round to even, as printf does; values beyond
  // the fast path's range must be refused rather than printed wrongly.
  std::vector<long double> values = {0.0L, -0.0L, 1.0L / 128, 3.0L / 128, -1.0L / 128, 2.5L, 3.5L,
                                     0.9999995, 0.99999949999, 1e-7, -1e-9, 4e-320, 4294967295.0,
                                     -4294967295.75, 1234.5678905, 0x1p-21, 0.1, 1e-300};
  // A fixed seed makes the values the same on every run, so a failure can be repeated.
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top six bits give 0 to 63, so the scale runs from 2^-40 to 2^23. Times a 53-bit fraction
    // below 1, the value stays exact in a double and under the 2^32 limit.
    double scale = std::ldexp(1.0, static_cast<int>(state >> 58) - 40);
    values.push_back(static_cast<long double>(static_cast<double>(state >> 11) * 0x1p-53 * scale));
  }
  for (long double v : values) {
    for (int precision : {0, 3, 6, 9}) {
      char want[512];
      std::snprintf(want, sizeof want, "%.*Lf", precision, v);
      char got[64];
      char* end = write_fixed(got, v, precision);
      // Must stop the test here, as a null end would be used to build the string below.
      ASSERT_NE(end, nullptr) << want;
      EXPECT_EQ(std::string(got, end), want) << precision;
      std::string appended = "x";
      append_fixed(appended, v, precision);
      EXPECT_EQ(appended, std::string("x") + want);
    }
  }
  // 2^32 is the first magnitude out of range; 0.1L is refused only where long double is wider than
  // double. append_fixed must still match printf for these.
  for (long double v : {0.1L, 4294967296.0L, 1e20L, static_cast<long double>(INFINITY)}) {
    char got[64];
    EXPECT_EQ(write_fixed(got, v, 6), nullptr) << static_cast<double>(v);
    char want[512];
    std::snprintf(want, sizeof want, "%.6Lf", v);
    std::string appended;
    append_fixed(appended, v, 6);
    EXPECT_EQ(appended, want);
  }
}

}  // namespace
}  // namespace yarvel
