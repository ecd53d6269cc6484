/*
 * Tests reading typed values from text, printing them back, and reporting where a parse failed.
 * The two tables of accepted text go through check_parse, which parses, then compares the type and
 * the annotated print, so a wrong value shows as a wrong print. Refused text is checked for its
 * message and its byte range, and such a range is what the context report turns into carets.
 * Decimals are compared bit by bit with strtod instead of through the printer.
 */
#include "base/core/variant_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace yarvel {
namespace {

// One accepted text, how to parse it and what must come out. The printed form is the normal one,
// so it can differ from the text: 0x1F prints as 31 and (1) as (1,).
struct ParseCase {
  const char* text;
  const char* expected;  // expected type, or null
  const char* type;      // type of the result
  const char* printed;   // annotated print of the result
};

// The ASSERT leaves only this function when a parse fails, so the caller's loop goes on with the
// next case, and an empty value is not read.
void check_parse(const ParseCase& c) {
  YError error;
  std::optional<YVariantType> expected;
  if (c.expected) expected.emplace(c.expected);
  auto value = variant_parse(c.text, expected ? &*expected : nullptr, &error);
  ASSERT_TRUE(value) << c.text << ": " << error.message;
  EXPECT_EQ(value->type_string(), c.type) << c.text;
  EXPECT_EQ(variant_print(*value, true), c.printed) << c.text;
}

// With no expected type, a bare integer becomes int32 and a number with a point or an exponent
// becomes a double. Array elements settle on one type together: [1, 2.5] is ad, [[], [1]] is aai,
// and the prefix on the second element of [1, uint32 2] makes the array au. A leading 0 means
// octal, so 017 is 1 * 8 + 7 = 15.
TEST(VariantText, GrammarWithoutExpectedType) {
  const ParseCase cases[] = {
      {"true", nullptr, "b", "true"},
      {"  false\n", nullptr, "b", "false"},
      {"42", nullptr, "i", "42"},
      {"-7", nullptr, "i", "-7"},
      {"+7", nullptr, "i", "7"},
      {"0x1F", nullptr, "i", "31"},
      {"017", nullptr, "i", "15"},
      {"0", nullptr, "i", "0"},
      {"1.5", nullptr, "d", "1.5"},
      {".5", nullptr, "d", "0.5"},
      {"2e3", nullptr, "d", "2000.0"},
      {"1E-2", nullptr, "d", "0.01"},
      {"inf", nullptr, "d", "inf"},
      {"-inf", nullptr, "d", "-inf"},
      {"nan", nullptr, "d", "nan"},
      {"-nan", nullptr, "d", "-nan"},
      {"'single'", nullptr, "s", "'single'"},
      {"\"double\"", nullptr, "s", "'double'"},
      {"'a\\'b'", nullptr, "s", "\"a'b\""},
      {"'\\\\ \\\" \\n \\t \\r \\b \\f \\v \\a'", nullptr, "s", "'\\\\ \" \\n \\t \\r \\b \\f \\v \\a'"},
      {"'\\u00e9\\U0001F600'", nullptr, "s", "'\xc3\xa9\xf0\x9f\x98\x80'"},
      {"'\\q'", nullptr, "s", "'q'"},
      {"b'bytes'", nullptr, "ay", "b'bytes'"},
      {"b\"it's\"", nullptr, "ay", "b\"it's\""},
      {"b'\\n'", nullptr, "ay", "[byte 0x0a]"},
      {"[1, 2, 3]", nullptr, "ai", "[1, 2, 3]"},
      {"[ 1 ,2 ]", nullptr, "ai", "[1, 2]"},
      {"[1, 2.5]", nullptr, "ad", "[1.0, 2.5]"},
      {"[[], [1]]", nullptr, "aai", "[@ai [], [1]]"},
      {"[<1>, <'a'>]", nullptr, "av", "[<1>, <'a'>]"},
      {"['/a', objectpath '/b']", nullptr, "ao", "[objectpath '/a', '/b']"},
      {"(1, 'x')", nullptr, "(is)", "(1, 'x')"},
      {"(1,)", nullptr, "(i)", "(1,)"},
      {"(1)", nullptr, "(i)", "(1,)"},
      {"()", nullptr, "()", "()"},
      {"{'a': 1, 'b': 2}", nullptr, "a{si}", "{'a': 1, 'b': 2}"},
      {"{1, 'one'}", nullptr, "{is}", "{1, 'one'}"},
      {"<(1, <true>)>", nullptr, "v", "<(1, <true>)>"},
      {"just 5", nullptr, "mi", "just 5"},
      {"just just 'x'", nullptr, "mms", "just just 'x'"},
      {"[just 5, nothing]", nullptr, "ami", "[just 5, nothing]"},
      {"[nothing, just 5]", nullptr, "ami", "[@mi nothing, just 5]"},
      {"@as []", nullptr, "as", "@as []"},
      {"@a{sv} {}", nullptr, "a{sv}", "@a{sv} {}"},
      {"@mi nothing", nullptr, "mi", "@mi nothing"},
      {"@(ux) (1, 2)", nullptr, "(ux)", "(uint32 1, int64 2)"},
      {"@d 7", nullptr, "d", "7.0"},
      {"uint32 5", nullptr, "u", "uint32 5"},
      {"int64 -1", nullptr, "x", "int64 -1"},
      {"byte 0x05", nullptr, "y", "byte 0x05"},
      {"int16 3", nullptr, "n", "int16 3"},
      {"uint16 3", nullptr, "q", "uint16 3"},
      {"uint64 18446744073709551615", nullptr, "t", "uint64 18446744073709551615"},
      {"handle 0", nullptr, "h", "handle 0"},
      {"boolean true", nullptr, "b", "true"},
      {"int32 1", nullptr, "i", "1"},
      {"double 1", nullptr, "d", "1.0"},
      {"string 'x'", nullptr, "s", "'x'"},
      {"objectpath '/a'", nullptr, "o", "objectpath '/a'"},
      {"signature 'as'", nullptr, "g", "signature 'as'"},
      {"[uint32 1, 2]", nullptr, "au", "[uint32 1, 2]"},
      {"[1, uint32 2]", nullptr, "au", "[uint32 1, 2]"},
      {"{'k': [byte 1]}", nullptr, "a{say}", "{'k': [byte 0x01]}"},
  };
  for (const ParseCase& c : cases) check_parse(c);
}

// The expected type changes how a literal reads: 7 is a double under d, and 5 under mi is wrapped
// as just 5. Where the expected type holds a *, the text fills it in, so [1] under a* gives ai.
// Some integer rows sit on the edges of their ranges, such as 255 for y and -32768 for n.
TEST(VariantText, ExpectedTypeDecidesTheResult) {
  const ParseCase cases[] = {
      {"7", "d", "d", "7.0"},
      {"0x10", "y", "y", "byte 0x10"},
      {"255", "y", "y", "byte 0xff"},
      {"-32768", "n", "n", "int16 -32768"},
      {"4294967295", "u", "u", "uint32 4294967295"},
      {"-9223372036854775808", "x", "x", "int64 -9223372036854775808"},
      {"-inf", "d", "d", "-inf"},
      {"inf", "d", "d", "inf"},
      {"'/a/b'", "o", "o", "objectpath '/a/b'"},
      {"'a{sv}'", "g", "g", "signature 'a{sv}'"},
      {"5", "mi", "mi", "just 5"},
      {"'x'", "ms", "ms", "just 'x'"},
      {"nothing", "ms", "ms", "@ms nothing"},
      {"just nothing", "mmi", "mmi", "just @mi nothing"},
      {"[1, 2]", "ax", "ax", "[int64 1, 2]"},
      {"[]", "as", "as", "@as []"},
      {"{}", "a{sv}", "a{sv}", "@a{sv} {}"},
      {"{'a': <1>}", "a{sv}", "a{sv}", "{'a': <1>}"},
      {"(1, 'x')", "(ts)", "(ts)", "(uint64 1, 'x')"},
      {"[1]", "a*", "ai", "[1]"},
      {"(1, [])", "(*as)", "(ias)", "(1, @as [])"},
      {"{1: 'a'}", "a{ys}", "a{ys}", "{byte 0x01: 'a'}"},
      {"b'ab'", "ay", "ay", "b'ab'"},
      {"[0x61, 98]", "ay", "ay", "b'ab'"},
      {"<@u 1>", "v", "v", "<uint32 1>"},
      {" \t(0.5,)\n", "(d)", "(d)", "(0.5,)"},
      {"@* just 2", nullptr, "mi", "just 2"},
      {"@* @* nothing", "ms", "ms", "@ms nothing"},
      {"@* 5", "mi", "mi", "just 5"},
  };
  for (const ParseCase& c : cases) check_parse(c);
}

// Decimals read as the nearest double, whichever way the parser takes for them.
TEST(VariantText, DecimalsReadAsTheNearestDouble) {
  // The fixed texts pick hard spots: 9007199254740993 is 2^53 + 1, which no double holds, 5e-324
  // reads as the smallest positive double, and -0.0 must keep its sign.
  std::vector<std::string> texts = {"0.1", "-2.675", "123456789012345", "1234567890123456.5", "0.000000000000001",
                                    "9007199254740993", "1.7976931348623157", "0.30000000000000004", "5e-324",
                                    "-0.0", "1.000000000000000000001"};
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // The remainder has at most 17 digits and often passes 2^53, beyond which not every integer is
    // a double.
    std::string digits = std::to_string(random() % 100000000000000000ull);
    size_t point = random() % (digits.size() + 1);
    // The added 0 leaves the value alone but puts a digit after the point in each text: 1234 split
    // at 4 becomes 1234.0, and split at 0 it becomes .12340.
    texts.push_back((random() % 2 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point) + "0");
  }
  for (const std::string& text : texts) {
    YVariantType type("d");
    auto value = variant_parse(text, &type);
    ASSERT_TRUE(value) << text;
    double expected = std::strtod(text.c_str(), nullptr);
    // Comparing the eight bytes tells -0.0 from 0.0, which == would take as equal.
    EXPECT_EQ(std::memcmp(&expected, value->data().data(), 8), 0) << text << " reads as " << value->get_double();
  }
}

// Ranges are byte offsets with the end left out: in [1, 'a'] the string takes bytes 4 to 6, hence
// 4 and 7. Text that stops where more is needed gives an empty range at its end, such as 3 and 3
// for "[1,", while an unterminated string is marked from its opening quote. A bad key type marks
// the whole dictionary, 0 to 8 for {[1]: 2}.
TEST(VariantText, ErrorsCarryTheFailingRange) {
  struct Case {
    const char* text;
    const char* expected;
    const char* message;
    size_t start;
    size_t end;
  } cases[] = {
      {"", nullptr, "expected a value", 0, 0},
      {"   ", nullptr, "expected a value", 3, 3},
      {"hello", nullptr, "unknown keyword", 0, 5},
      {"5 6", nullptr, "expected end of input", 2, 3},
      {"[1, 'a']", nullptr, "expected a number, got a string", 4, 7},
      {"[1,", nullptr, "expected a value", 3, 3},
      {"(1, 2", nullptr, "expected ',' or ')'", 5, 5},
      {"{1: 2, 3}", nullptr, "expected ':'", 8, 9},
      {"{1, 2", nullptr, "expected '}'", 5, 5},
      {"<1", nullptr, "expected '>'", 2, 2},
      {"'open", nullptr, "unterminated string constant", 0, 5},
      {"[]", nullptr, "unable to infer the type of the value; add a type annotation", 0, 2},
      {"nothing", nullptr, "unable to infer the type of the value; add a type annotation", 0, 7},
      {"{[1]: 2}", nullptr, "dictionary keys must be of a basic type", 0, 8},
      {"0x", nullptr, "invalid hexadecimal number", 0, 2},
      {"08", nullptr, "invalid octal number", 0, 2},
      {"5x", nullptr, "invalid number", 0, 2},
      {"1.2.3", nullptr, "invalid number", 0, 5},
      {"@zz 1", nullptr, "invalid type annotation", 0, 3},
      {"%", nullptr, "unexpected character", 0, 1},
      {"'\\u12'", nullptr, "invalid unicode escape", 1, 5},
      {"'\\ud800'", nullptr, "invalid unicode character", 1, 7},
      {"'\\u0000'", nullptr, "invalid unicode character", 1, 7},
      {"256", "y", "number out of range for type 'y'", 0, 3},
      {"-1", "u", "number out of range for type 'u'", 0, 2},
      {"2147483648", "i", "number out of range for type 'i'", 0, 10},
      {"99999999999999999999", "t", "number out of range", 0, 20},
      {"1.5", "i", "not an integer, as type 'i' requires", 0, 3},
      {"1e400", "d", "number out of range for type 'd'", 0, 5},
      {"'a'", "o", "not a valid object path", 0, 3},
      {"'a*'", "g", "not a valid signature", 0, 4},
      {"'5'", "i", "expected a value of type 'i', got a string", 0, 3},
      {"5", "s", "expected a value of type 's', got a number", 0, 1},
      {"(1, 2)", "(i)", "expected a value of type '(i)', got a tuple", 0, 6},
      {"@u 5", "i", "expected a value of type 'i', got a typed value", 0, 4},
      {"[1, true]", "ai", "expected a value of type 'i', got a boolean", 4, 8},
      {"b'x'", "as", "expected a value of type 'as', got a byte string", 0, 4},
  };
  for (const auto& c : cases) {
    YError error;
    // No case expects 99, so a parse that failed without setting the range would be caught.
    VariantTextRange range{99, 99};
    std::optional<YVariantType> expected;
    if (c.expected) expected.emplace(c.expected);
    auto value = variant_parse(c.text, expected ? &*expected : nullptr, &error, &range);
    ASSERT_FALSE(value) << c.text;
    EXPECT_TRUE(error.is(ErrorDomain::Variant, VariantError::Parse)) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(range.start, c.start) << c.text;
    EXPECT_EQ(range.end, c.end) << c.text;
  }
}

// Brackets, boxes and just each add a level of nesting, so deep runs of each have to be refused; a
// parser that recursed without a limit could exhaust the stack on such input.
TEST(VariantText, DeepNestingIsRefused) {
  // A hundred levels have to stay within VARIANT_MAX_DEPTH.
  std::string ok = std::string(100, '[') + "1" + std::string(100, ']');
  EXPECT_TRUE(variant_parse(ok));
  // About a million opening brackets and no closing one: the message shows that the depth limit
  // stops the parse before the missing brackets can.
  std::string hostile = std::string(1 << 20, '[');
  YError error;
  VariantTextRange range;
  EXPECT_FALSE(variant_parse(hostile, nullptr, &error, &range));
  EXPECT_EQ(error.message, "value nested too deeply");
  // Nested past the cap right at the end of the text: the range stays inside the text.
  std::string edge(VARIANT_MAX_DEPTH + 1, '[');
  EXPECT_FALSE(variant_parse(edge, nullptr, &error, &range));
  EXPECT_EQ(error.message, "value nested too deeply");
  EXPECT_LE(range.end, edge.size());
  std::string boxes(1 << 20, '<');
  EXPECT_FALSE(variant_parse(boxes, nullptr, &error));
  // The word just has no closing mark, so this text would be complete but for its depth.
  std::string justs;
  for (int i = 0; i < 100000; ++i) justs += "just ";
  EXPECT_FALSE(variant_parse(justs + "1", nullptr, &error));
  EXPECT_EQ(error.message, "value nested too deeply");
}

// Each range in the table comes from a failed parse, so the parser's offsets and the report's
// carets are tested together. When the error lies wholly on the second line, only that line is
// shown.
TEST(VariantText, ContextReportMarksTheRange) {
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
    ASSERT_FALSE(variant_parse(c.text, nullptr, &error, &range));
    EXPECT_EQ(variant_parse_error_report(c.text, error, range), c.report) << c.text;
  }
  // A hand-made range from b to c checks that a range over two lines marks both. The 0 is filler,
  // as the report reads just the message.
  YError error{ErrorDomain::Variant, 0, "bad"};
  EXPECT_EQ(variant_parse_error_report("ab\ncd", error, {1, 4}), "bad:\n  ab\n   ^\n  cd\n  ^");
}

// Pins down spellings that are easy to break: 1 prints as 1.0 so that it reads back as a double, a
// tuple of one keeps its comma, and empty arrays and nothing carry an @ type because they have no
// element to show it. A string that holds a single quote is put in double quotes, and double
// quotes inside it are then escaped.
TEST(VariantText, PrintingWithAndWithoutAnnotations) {
  struct Case {
    YVariant value;
    const char* annotated;
    const char* plain;
  };
  const Case cases[] = {
      {YVariant::new_uint32(5), "uint32 5", "5"},
      {YVariant::new_int64(-1), "int64 -1", "-1"},
      {YVariant::new_byte(5), "byte 0x05", "0x05"},
      {YVariant::new_int16(3), "int16 3", "3"},
      {YVariant::new_handle(0), "handle 0", "0"},
      {YVariant::new_int32(-12), "-12", "-12"},
      {YVariant::new_boolean(false), "false", "false"},
      {YVariant::new_double(1), "1.0", "1.0"},
      {YVariant::new_double(1e100), "1e+100", "1e+100"},
      {YVariant::new_double(-0.0), "-0.0", "-0.0"},
      {YVariant::new_double(0.1), "0.1", "0.1"},
      {YVariant::new_double(-HUGE_VAL), "-inf", "-inf"},
      {YVariant::new_object_path("/a"), "objectpath '/a'", "'/a'"},
      {YVariant::new_signature("as"), "signature 'as'", "'as'"},
      {YVariant::new_string("it's"), "\"it's\"", "\"it's\""},
      {YVariant::new_string("it's \"q\""), "\"it's \\\"q\\\"\"", "\"it's \\\"q\\\"\""},
      {YVariant::new_string("\x01\x7f\\"), "'\\u0001\\u007f\\\\'", "'\\u0001\\u007f\\\\'"},
      {YVariant::new_array("s", {}), "@as []", "[]"},
      {YVariant::new_array("{sv}", {}), "@a{sv} {}", "{}"},
      {YVariant::new_maybe("i", std::nullopt), "@mi nothing", "nothing"},
      {YVariant::new_array("u", {YVariant::new_uint32(1), YVariant::new_uint32(2)}), "[uint32 1, 2]", "[1, 2]"},
      {YVariant::new_variant(YVariant::new_uint32(1)), "<uint32 1>", "<1>"},
      {YVariant::new_tuple({YVariant::new_array("i", {})}), "(@ai [],)", "([],)"},
      {YVariant::new_dict_entry(YVariant::new_byte(1), YVariant::new_array("s", {})), "{byte 0x01, @as []}",
       "{0x01, []}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(variant_print(c.value, true), c.annotated);
    EXPECT_EQ(variant_print(c.value, false), c.plain);
    std::string appended = "x=";
    variant_print_append(c.value, true, appended);
    EXPECT_EQ(appended, std::string("x=") + c.annotated);
  }
}

}  // namespace
}  // namespace yarvel
