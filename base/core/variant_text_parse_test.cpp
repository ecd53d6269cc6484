/*
 * Runs texts through variant_parse and checks the type, value, error and failing range that come
 * back. The good cases are tables of ParseCase rows fed to check_parse, which prints the result
 * with annotations and compares that, so printer and parser are tested together. The error cases
 * compare message and range, including which of several errors in one text wins. The last tests
 * sit around VARIANT_MAX_DEPTH: runaway nesting, values right at the limit, which must also
 * survive a print and a second parse, and values past it.
 */
#include <yarvel/core/variant_text_parse.h>

#include <gtest/gtest.h>

#include <yarvel/core/variant_text_print.h>

namespace yarvel {
namespace {

// One row of the good cases; `printed` may differ from `text`, as "0x1F" comes back as "31".
struct ParseCase {
  const char* text;
  const char* expected;  // expected type, or null
  const char* type;      // type of the result
  const char* printed;   // annotated print of the result
};

// A failed ASSERT here leaves this helper alone, so the caller's loop goes on with its next case.
void check_parse(const ParseCase& c) {
  YError error;
  // Kept in an optional that outlives the call, since variant_parse takes the expected type by
  // pointer and null means none.
  std::optional<VariantType> expected;
  if (c.expected) expected.emplace(c.expected);
  auto value = forward_error(variant_parse(c.text, expected ? &*expected : nullptr), &error);
  ASSERT_TRUE(value) << c.text << ": " << error.message;
  EXPECT_EQ(value->type_string(), c.type) << c.text;
  // The annotations make types visible that the plain text would hide, as in "[uint32 1, 2]",
  // where the first element's annotation covers the rest.
  EXPECT_EQ(variant_print(*value, true), c.printed) << c.text;
}

// With no expected type the text alone decides: a plain number is an 'i', one with a point or
// exponent a 'd', a quoted string an 's'. Elements influence each other in either direction, so
// "[1, 2.5]" becomes "ad" with the 1 stored as 1.0, and "[1, uint32 2]" becomes "au". A leading 0
// means octal, hence "017" is 8 + 7 = 15, and "(1)" is a tuple just as "(1,)" is.
TEST(VariantTextParse, GrammarWithoutExpectedType) {
  // Where the first element cannot show its own type the print carries it: "[nothing, just 5]"
  // prints "@mi nothing" first, while "[just 5, nothing]" needs no annotation.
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

// The same text gives different results under different expected types. A bare value is wrapped
// where a maybe is wanted ("5" as "mi" is just 5), and numbers in an "ay" become bytes: 0x61 and
// 98 are 'a' and 'b', printed as b'ab'. A '*' leaves that part to the text, so "(1, [])" under
// "(*as)" is "(ias)".
TEST(VariantTextParse, ExpectedTypeDecidesTheResult) {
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

// Ranges are half-open byte offsets into the text. A token missing at the end gives an empty range
// there, as 3-3 for "[1,", and a misfit inside a container blames the element: "[1, true]" as "ai"
// gives 4-8. A bad unicode escape counts as a value error, so in the "(si)" row the 1.5 behind it,
// a type error, is reported instead.
TEST(VariantTextParse, ErrorsCarryTheFailingRange) {
  const std::string deep_boxes = std::string(VARIANT_MAX_DEPTH + 1, '<') + " 1" + std::string(VARIANT_MAX_DEPTH + 1, '>');
  // Offset of the space behind the last '<', equal to the number of '<' before it; the 1 stands
  // one further on.
  const size_t inner = VARIANT_MAX_DEPTH + 1;
  struct Case {
    std::string text;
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
      // The first syntax or type error in text order is the one reported, then the first value
      // error; a value that does not fit its type but holds a syntax error reports the latter.
      {"[1, 'a', %]", nullptr, "expected a number, got a string", 4, 7},
      {"[1, %, 'a']", nullptr, "unexpected character", 4, 5},
      {"[1, %]", "i", "unexpected character", 4, 5},
      {"(1, 2, (3, %))", "(ii)", "unexpected character", 11, 12},
      {"{1: 2, 3 4}", "s", "expected ':'", 9, 10},
      {"[256, %]", "ay", "unexpected character", 6, 7},
      {"[256, 'a']", "ay", "expected a value of type 'y', got a string", 6, 9},
      {"[300, 256]", "ay", "number out of range for type 'y'", 1, 4},
      {"('\\u12', 1.5)", "(si)", "not an integer, as type 'i' requires", 9, 12},
      {"<[]> %", nullptr, "unable to infer the type of the value; add a type annotation", 1, 3},
      {"<[] %", nullptr, "unable to infer the type of the value; add a type annotation", 1, 3},
      {"[1] %", "s", "expected a value of type 's', got an array", 0, 3},
      // Nesting too deep right inside "<": found after the white space when read on to, before
      // it when the value around it is reported as a whole.
      {deep_boxes, nullptr, "value nested too deeply", inner + 1, inner + 2},
      {deep_boxes, "i", "value nested too deeply", inner, inner + 1},
  };
  for (const auto& c : cases) {
    YError error;
    // No row expects 99-99, so a failure that leaves the range unset is noticed.
    VariantTextRange range{99, 99};
    std::optional<VariantType> expected;
    if (c.expected) expected.emplace(c.expected);
    auto value = forward_error(variant_parse(c.text, expected ? &*expected : nullptr, &range), &error);
    ASSERT_FALSE(value) << c.text;
    bool too_deep = std::string_view(c.message) == "value nested too deeply";
    EXPECT_TRUE(error.is(too_deep ? VariantError::TooDeep : VariantError::Parse))
        << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(range.start, c.start) << c.text;
    EXPECT_EQ(range.end, c.end) << c.text;
  }
}

// Depth has to be refused while reading, not once the text turns out unclosed: the message must be
// the nesting one, though the closing brackets are missing too. "just" nests without any bracket
// and is held to the same limit.
TEST(VariantTextParse, DeepNestingIsRefused) {
  std::string ok = std::string(100, '[') + "1" + std::string(100, ']');
  EXPECT_TRUE(variant_parse(ok));
  // 1 << 20 is 1048576 open brackets; a parser taking a stack frame per level with no cap could
  // run out of stack here.
  std::string hostile = std::string(1 << 20, '[');
  YError error;
  VariantTextRange range;
  EXPECT_FALSE(forward_error(variant_parse(hostile, nullptr, &range), &error));
  EXPECT_EQ(error.message, "value nested too deeply");
  // Nested past the cap right at the end of the text: the range stays inside the text.
  std::string edge(VARIANT_MAX_DEPTH + 1, '[');
  EXPECT_FALSE(forward_error(variant_parse(edge, nullptr, &range), &error));
  EXPECT_EQ(error.message, "value nested too deeply");
  EXPECT_LE(range.end, edge.size());
  // Boxes nest without deepening the type, which stays "v", so they need to be counted on their
  // own.
  std::string boxes(1 << 20, '<');
  EXPECT_FALSE(forward_error(variant_parse(boxes, nullptr), &error));
  std::string justs;
  for (int i = 0; i < 100000; ++i) justs += "just ";
  EXPECT_FALSE(forward_error(variant_parse(justs + "1", nullptr), &error));
  EXPECT_EQ(error.message, "value nested too deeply");
}


// Returns `part` n times over, or an empty string for n = 0; builds nesting of an exact depth.
std::string repeat(std::string_view part, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += part;
  return out;
}

// Values nest at most VARIANT_MAX_DEPTH levels, counted as the type and boxed values count them;
// whatever parses within that prints, with annotations, as text that parses back.
TEST(VariantTextParse, ValuesAtTheNestingLimitPrintAndParseBack) {
  // A dictionary counts for two levels, which is why its row repeats limit / 2 times, and the "@ai
  // []" row has limit - 1 brackets because the annotated array adds the last level.
  const size_t limit = VARIANT_MAX_DEPTH;
  struct Case {
    std::string text;
    std::string expected;  // empty: none
  } cases[] = {
      {"60", std::string(limit, 'm') + "x"},
      {"nothing", std::string(limit, 'm') + "x"},
      {repeat("[", limit) + "1" + repeat("]", limit), std::string(limit, 'a') + "u"},
      {repeat("<", limit) + "uint32 1" + repeat(">", limit), ""},
      {repeat("{1: ", limit / 2) + "byte 1" + repeat("}", limit / 2), ""},
      {repeat("[", limit - 1) + "@ai []" + repeat("]", limit - 1), ""},
      {repeat("just ", limit) + "int64 1", ""},
  };
  for (const Case& c : cases) {
    std::optional<VariantType> expected;
    // A type as deep as the limit is itself a valid expected type; under it the bare 60 is wrapped
    // in `limit` maybes around an 'x'.
    if (!c.expected.empty()) expected.emplace(c.expected);
    YError error;
    auto value = forward_error(variant_parse(c.text, expected ? &*expected : nullptr), &error);
    ASSERT_TRUE(value) << c.text << ": " << error.message;
    std::string printed = variant_print(*value, true);
    // No expected type this time: the printed annotations alone must bring back the same type, for
    // example that the 60 inside the maybes was an 'x'.
    auto again = forward_error(variant_parse(printed, nullptr), &error);
    ASSERT_TRUE(again) << printed << ": " << error.message;
    EXPECT_TRUE(*again == *value) << printed;
  }
}

// The range is the value that became too deep, not the bracket at which the limit was crossed. In
// the second row 50 dictionaries use 100 levels and 200 characters ("{1: " is 4), and the box
// behind them is 1 + 30 + 1 + 30 + 1 = 63 characters, hence 200-263. In the third, 29 brackets
// plus 100 'a' make 129 levels, and the whole text is blamed.
TEST(VariantTextParse, ValuesPastTheNestingLimitAreRefused) {
  const size_t limit = VARIANT_MAX_DEPTH;
  struct Case {
    std::string text;
    size_t start;
    size_t end;
  } cases[] = {
      // A dictionary is two levels of its type for one pair of braces.
      {repeat("{1: ", limit / 2 + 1) + "1" + repeat("}", limit / 2 + 1), 0, 4 * (limit / 2 + 1) + 1 + limit / 2 + 1},
      // A boxed value deeper than values are read back.
      {repeat("{1: ", 50) + "<" + repeat("[", 30) + "1" + repeat("]", 30) + ">" + repeat("}", 50), 200, 263},
      // An annotation inside arrays that makes the type too deep.
      {repeat("[", 29) + "@" + std::string(100, 'a') + "i " + repeat("[", 100) + repeat("]", 129), 0, 361},
  };
  for (const Case& c : cases) {
    YError error;
    VariantTextRange range;
    EXPECT_FALSE(forward_error(variant_parse(c.text, nullptr, &range), &error)) << c.text;
    EXPECT_EQ(error.message, "value nested too deeply") << c.text;
    EXPECT_EQ(range.start, c.start) << c.text;
    EXPECT_EQ(range.end, c.end) << c.text;
  }
}

}  // namespace
}  // namespace yarvel
