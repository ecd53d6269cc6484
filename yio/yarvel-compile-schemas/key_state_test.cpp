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
      YError error;
      std::optional<Variant> value = cache.parse(c.text, VariantType(c.type), &error);
      if (!c.printed) {
        EXPECT_FALSE(value) << c.text << " as " << c.type;
        EXPECT_FALSE(error.message.empty()) << "a failed text gives its error every time";
        continue;
      }
      ASSERT_TRUE(value) << c.text << " as " << c.type << ": " << error.message;
      EXPECT_EQ(value->type().str(), c.type);
      EXPECT_EQ(variant_print(*value, true), c.printed);
    }
  }
}

TEST(PlainValues, GiveWhatTheTextParserGivesAndLeaveTheRestToIt) {
  // accepted: the plain reader takes the text; the value must then be the general parser's, to
  // the byte. Every other text is the general parser's alone (with its value or its error).
  struct Case {
    const char* type;
    const char* text;
    bool accepted;
  } cases[] = {
      {"i", "0", true},           {"i", "42", true},         {"i", " \n\t-17 \r", true},
      {"i", "2147483647", true},  {"i", "-2147483648", true}, {"i", "2147483648", false},
      {"i", "-2147483649", false}, {"i", "+1", false},       {"i", "-0", false},
      {"i", "007", false},        {"i", "0x10", false},      {"i", "1e3", false},
      {"i", "5.", false},         {"i", "4 2", false},       {"i", "12a", false},
      {"i", "-", false},          {"i", "", false},          {"i", "int32 5", false},
      {"i", "'5'", false},        {"y", "255", true},        {"y", "256", false},
      {"y", "-1", false},         {"n", "-32768", true},     {"n", "32768", false},
      {"q", "65535", true},       {"u", "4294967295", true}, {"u", "4294967296", false},
      {"x", "-9223372036854775808", true}, {"x", "9223372036854775807", true},
      {"x", "9223372036854775808", false}, {"t", "18446744073709551615", false},
      {"t", "1000000000000000000", true},  {"t", "12010", true},  {"h", "0", false},
      {"d", "1", false},          {"b", "true", true},       {"b", " false ", true},
      {"b", "True", false},       {"b", "truex", false},     {"b", "true false", false},
      {"b", "1", false},          {"s", "'beta'", true},     {"s", "\"it's\"", true},
      {"s", "''", true},          {"s", " 'pad' ", true},    {"s", "'a\\nb'", false},
      {"s", "'\xc3\xa9'", false}, {"s", "'tab\tin'", false}, {"s", "'open", false},
      {"s", "'a' 'b'", false},    {"s", "beta", false},      {"s", "@s 'x'", false},
      {"o", "'/a'", false},       {"as", "[]", true},        {"as", "[ ]", true},
      {"as", "['a']", true},      {"as", " [ 'a' , \"b c\" ] ", true},
      {"as", "['a',]", false},    {"as", "['a' 'b']", false}, {"as", "[1]", false},
      {"as", "@as []", false},    {"as", "['a'", false},     {"as", "['\\n']", false},
      {"as", "[]x", false},       {"ms", "'a'", false},      {"ai", "[1]", false},
  };
  for (const Case& c : cases) {
    VariantType type(c.type);
    std::optional<Variant> plain = parse_plain_value(c.text, type);
    EXPECT_EQ(plain.has_value(), c.accepted) << c.type << " " << c.text;
    if (!plain) continue;
    Result<Variant> general = variant_parse(c.text, &type);
    ASSERT_TRUE(general) << c.type << " " << c.text;
    EXPECT_EQ(plain->type_string(), general->type_string()) << c.text;
    std::span<const uint8_t> a = plain->data(), b = general->data();
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.end()), std::vector<uint8_t>(b.begin(), b.end())) << c.text;
  }
}

}  // namespace
}  // namespace yarvel
