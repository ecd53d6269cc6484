/*
 * Checks the number helpers from both sides: decimal texts go through variant_parse and are
 * compared with strtod, while doubles go through format_double and back through read_double. Both
 * comparisons are made on the bit patterns, over hand-picked edge values joined by random ones
 * from fixed seeds. The last test probes each integer type at its limits and one past them, then
 * the 64-bit edge of the digit reader.
 */
#include "base/core/variant_text_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <yarvel/core/variant_text_parse.h>

namespace yarvel {
namespace {

// Decimals read as the nearest double, whichever way the parser takes for them.
TEST(VariantTextNumber, DecimalsReadAsTheNearestDouble) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and must round to the even one,
  // 9007199254740992.
  std::vector<std::string> texts = {"0.1", "-2.675", "123456789012345", "1234567890123456.5", "0.000000000000001",
                                    "9007199254740993", "1.7976931348623157", "0.30000000000000004", "5e-324",
                                    "-0.0", "1.000000000000000000001"};
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(random() % 100000000000000000ull);
    size_t point = random() % (digits.size() + 1);
    // The point may fall before the first digit or after the last: "123" gives ".1230", "1.230",
    // "12.30" or "123.0". The added 0 guarantees a digit after it.
    texts.push_back((random() % 2 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point) + "0");
  }
  for (const std::string& text : texts) {
    VariantType type("d");
    auto value = variant_parse(text, &type);
    ASSERT_TRUE(value) << text;
    double expected = std::strtod(text.c_str(), nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::memcmp(&expected, value->data().data(), 8), 0) << text << " reads as " << value->get_double();
  }
}

// Every finite double is written as text that reads back as exactly that double, and reads as a
// double (never as an integer).
TEST(VariantTextNumber, DoublesAreWrittenAsTextThatReadsBackExactly) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.5, 0.1, 1e100, 1e-300, 5e-324, 1.7976931348623157e308,
                                123456789012345.0, 1234567890123456.0, 9007199254740993.0, 0.001, 1e15, 1e21};
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    // Random bits spread over the whole exponent range; infinities and NaNs among them are
    // dropped, as they have their own table below.
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
    // At most three decimals, such as 12.345, so that short_decimal gets its share of values.
    values.push_back(static_cast<double>(random() % 100000) / 1000.0);
  }
  for (double value : values) {
    char buffer[detail::DOUBLE_TEXT_MAX];
    std::string text(buffer, detail::format_double(value, buffer));
    EXPECT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
    double back;
    ASSERT_EQ(detail::read_double(text, text[0] == '-' ? detail::NUM_NEGATIVE : 0, back), detail::NumberRead::Ok) << text;
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
  }
  struct Case {
    double value;
    const char* text;
  } words[] = {{HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"}, {std::nan(""), "nan"}, {-std::nan(""), "-nan"}};
  for (const Case& c : words) {
    char buffer[detail::DOUBLE_TEXT_MAX];
    EXPECT_EQ(std::string(buffer, detail::format_double(c.value, buffer)), c.text);
  }
}

TEST(VariantTextNumber, IntegerRangesOfEachType) {
  struct Case {
    char letter;
    uint64_t lowest_magnitude;  // of the most negative value (0: none)
    uint64_t highest;
  } cases[] = {
      {'y', 0, 0xff},          {'n', 0x8000, 0x7fff},     {'q', 0, 0xffff},
      {'i', 0x80000000u, 0x7fffffffu}, {'h', 0x80000000u, 0x7fffffffu}, {'u', 0, 0xffffffffu},
      {'x', 0x8000000000000000ull, 0x7fffffffffffffffull}, {'t', 0, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(detail::integer_fits(c.letter, false, c.highest)) << c.letter;
    // For 't' the highest value plus one would wrap to 0, which fits.
    if (c.highest != UINT64_MAX) {
      EXPECT_FALSE(detail::integer_fits(c.letter, false, c.highest + 1)) << c.letter;
    }
    // -1 fits exactly the signed types, those with a lowest magnitude.
    EXPECT_EQ(detail::integer_fits(c.letter, true, 1), c.lowest_magnitude != 0) << c.letter;
    if (c.lowest_magnitude) {
      EXPECT_TRUE(detail::integer_fits(c.letter, true, c.lowest_magnitude)) << c.letter;
      EXPECT_FALSE(detail::integer_fits(c.letter, true, c.lowest_magnitude + 1)) << c.letter;
    }
  }
  uint64_t magnitude = 0;
  EXPECT_EQ(detail::read_integer_magnitude("0xffffffffffffffff", detail::NUM_HEX, magnitude), detail::NumberRead::Ok);
  EXPECT_EQ(magnitude, UINT64_MAX);
  // Seventeen hexadecimal digits: 2^64, one past the largest magnitude.
  EXPECT_EQ(detail::read_integer_magnitude("0x10000000000000000", detail::NUM_HEX, magnitude),
            detail::NumberRead::OutOfRange);
  // Sign and leading 0 are skipped, so the result is the bare magnitude, 7*64 + 7*8 + 7 = 511.
  EXPECT_EQ(detail::read_integer_magnitude("-0777", detail::NUM_NEGATIVE | detail::NUM_OCTAL, magnitude),
            detail::NumberRead::Ok);
  EXPECT_EQ(magnitude, 0777u);
  // 2^64 in 20 digits, one too many for the 19-digit shortcut, so from_chars has to notice the
  // overflow.
  EXPECT_EQ(detail::read_integer_magnitude("18446744073709551616", 0, magnitude), detail::NumberRead::OutOfRange);
}

}  // namespace
}  // namespace yarvel
