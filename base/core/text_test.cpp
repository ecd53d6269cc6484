/*
 * Checks the text helpers against tables of inputs and expected results: integer parsing,
 * shell-like word splitting, ASCII character classes, stripping, formatted strings, and the
 * escaping, quoting and substitution of text. The table tests stream the input or the class name
 * into the failure message, so a failing row can be told from its neighbours. Where a helper
 * reports errors, each row gets a fresh YError, so an error left by one row cannot satisfy the
 * checks of the next.
 */
#include "base/core/text.h"

#include <gtest/gtest.h>

#include <limits>

using namespace yarvel;

namespace {

// Base 0 lets the prefix choose the base: "017" is 15 there but 17 in base 10. An empty `expected`
// stands for a refusal.
struct IntCase {
  const char* text;
  int base;
  std::optional<int64_t> expected;
};

}  // namespace

TEST(ParseInt64, AcceptsTheUsualNotations) {
  const IntCase cases[] = {
      {"0", 0, 0},
      {"42", 0, 42},
      {"  -17", 0, -17},
      {"+5", 0, 5},
      {"0x1F", 0, 31},
      {"0XfF", 0, 255},
      {"-0x10", 0, -16},
      {"017", 0, 15},
      {"017", 10, 17},
      {"ff", 16, 255},
      {"0x10", 16, 16},
      {"9223372036854775807", 0, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", 0, std::numeric_limits<int64_t>::min()},
      {"0x7fffffffffffffff", 0, std::numeric_limits<int64_t>::max()},
  };
  // The minimum is a case of its own: its digits, 9223372036854775808, exceed the maximum by one,
  // so they are only valid together with the minus sign.
  for (const IntCase& c : cases) {
    YError error;
    EXPECT_EQ(parse_int64(c.text, c.base, &error), c.expected) << c.text << " base " << c.base;
  }
}

// Blanks may lead but not trail: "  -17" parses and "12 " does not. "08" fails because the leading
// 0 selects octal, which has no digit 8, and "5" fails because of its base, 1.
TEST(ParseInt64, RefusesTextThatIsNotExactlyOneNumber) {
  const IntCase cases[] = {
      {"", 0, {}},           {"   ", 0, {}},         {"-", 0, {}},
      {"12abc", 0, {}},      {"12 ", 0, {}},         {"0x", 0, {}},
      {"08", 0, {}},         {"1.5", 0, {}},         {"0x10", 10, {}},
      {"9223372036854775808", 0, {}},                {"-9223372036854775809", 0, {}},
      {"99999999999999999999999", 0, {}},            {"5", 1, {}},
  };
  for (const IntCase& c : cases) {
    YError error;
    EXPECT_EQ(parse_int64(c.text, c.base, &error), std::nullopt) << c.text;
    EXPECT_EQ(error.domain, error_domain(GeneralError())) << c.text;
    EXPECT_FALSE(error.message.empty()) << c.text;
  }
}

// Quoted and bare pieces that touch join into one word. A backslash is literal inside single
// quotes; inside double quotes it vanishes before a quote, a dollar sign or another backslash but
// stays before n. Empty quotes still make a word.
TEST(ShellSplit, SplitsWordsWithQuotesAndEscapes) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } const cases[] = {
      {"ydbus call --dest", {"ydbus", "call", "--dest"}},
      {"  a\t b\n c  ", {"a", "b", "c"}},
      {"'a b' c", {"a b", "c"}},
      {"\"a b\"c", {"a bc"}},
      {"'it''s'", {"its"}},
      {"'\\n' \"\\n\"", {"\\n", "\\n"}},
      {"\"\\\"q\\\" \\$x \\\\\"", {"\"q\" $x \\"}},
      {"a\\ b", {"a b"}},
      {"a\\\nb", {"ab"}},
      {"'' \"\" x", {"", "", "x"}},
      {"'$HOME' `x`", {"$HOME", "`x`"}},
  };
  for (const Case& c : cases) {
    YError error;
    auto words = shell_split(c.text, &error);
    // ASSERT leaves the test here, before an empty optional would be dereferenced below.
    ASSERT_TRUE(words) << c.text << ": " << error.message;
    EXPECT_EQ(*words, c.words) << c.text;
  }
}

// Text without a word is an error, not an empty list. In the last row the backslash escapes the
// second quote, so the first is never closed.
TEST(ShellSplit, RefusesUnbalancedQuotesTrailingBackslashAndEmptyText) {
  for (const char* text : {"", "   ", "'abc", "a \"b", "abc\\", "\"a\\\""}) {
    YError error;
    EXPECT_EQ(shell_split(text, &error), std::nullopt) << text;
    EXPECT_FALSE(error.message.empty()) << text;
  }
}

// Every byte against the members each class lists; bytes from 0x80 up, whatever the sign of
// char, are in no class.
TEST(AsciiClasses, EveryByteIsInExactlyItsClasses) {
  struct Class {
    const char* name;
    bool (*test)(char);
    std::string_view members;
  } classes[] = {
      {"space", ascii_isspace, " \t\n\v\f\r"},
      {"digit", ascii_isdigit, "0123456789"},
      {"upper", ascii_isupper, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"lower", ascii_islower, "abcdefghijklmnopqrstuvwxyz"},
      {"alpha", ascii_isalpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"alnum", ascii_isalnum, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"word", ascii_isword, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz"},
      {"xdigit", ascii_isxdigit, "0123456789ABCDEFabcdef"},
  };
  for (const Class& c : classes) {
    for (int byte = 0; byte < 256; ++byte) {
      char ch = static_cast<char>(byte);
      // The length of `members` leaves out the terminating zero, so byte 0 is found in no class.
      EXPECT_EQ(c.test(ch), c.members.find(ch) != std::string_view::npos) << c.name << " " << byte;
    }
  }
  // Letters of either case count on from 10, so 'b' is 11 and 'Z' is 35; -1 marks a byte that is
  // no digit in any base.
  EXPECT_EQ(ascii_digit_value('7'), 7);
  EXPECT_EQ(ascii_digit_value('b'), 11);
  EXPECT_EQ(ascii_digit_value('Z'), 35);
  EXPECT_EQ(ascii_digit_value('\xe9'), -1);
  EXPECT_EQ(ascii_tolower('Q'), 'q');
  EXPECT_EQ(ascii_toupper('\xe9'), '\xe9');
}

TEST(TextHelpers, Strip) {
  EXPECT_EQ(ascii_strip(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(ascii_strip("   "), "");
}

TEST(StringPrintf, FormatsIntoAStringOfAnyLength) {
  EXPECT_EQ(string_printf("%s:%d", "line", 7), "line:7");
  EXPECT_EQ(string_printf("%s", ""), "");
  std::string long_text(5000, 'x');
  EXPECT_EQ(string_printf("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(StringEscapeControls, EscapesWhatATerminalWouldActOn) {
  // The text is a std::string so that a row can hold a zero byte, which needs the explicit length
  // 8. Backslashes are doubled, which keeps a literal "\n" in the text distinct from an escaped
  // line break.
  struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {".yresource.app", ".yresource.app"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},  // kept
      {"csi \xc2\x9b", "csi \\xc2\\x9b"},                // a C1 control
      {"lone \x9b, cut \xe2\x82", "lone \\x9b, cut \\xe2\\x82"},  // not UTF-8
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (const auto& c : cases) EXPECT_EQ(string_escape_controls(c.text), c.escaped) << c.text;
}

// Inner quotes and tabs pass through unchanged, so the result is for people to read and cannot be
// parsed back reliably.
TEST(StringQuoted, QuotesAndShowsLineBreaksOnlyWhenAsked) {
  struct Case {
    std::string_view text;
    bool show_line_breaks;
    std::string quoted;
  } cases[] = {
      {"a.txt", false, "'a.txt'"},
      {"", false, "''"},
      {"it's", false, "'it's'"},
      {"two\nlines", false, "'two\nlines'"},
      {"two\nlines\n", true, "'two\\nlines\\n'"},
      {"tab\there", true, "'tab\there'"},
  };
  for (const auto& c : cases) EXPECT_EQ(string_quoted(c.text, c.show_line_breaks), c.quoted) << c.text;
}

// A placeholder without an argument stays as it is, and "%%" is not an escape. Arguments may
// contain zero bytes.
TEST(StringSubstitute, ReplacesEachPercentSInTurn) {
  EXPECT_EQ(string_substitute("%s: %s.", {"a.xml", "bad"}), "a.xml: bad.");
  EXPECT_EQ(string_substitute("%s and %s", {"one"}), "one and %s");
  EXPECT_EQ(string_substitute("100%% %d", {"x"}), "100%% %d");
  EXPECT_EQ(string_substitute("<%s>", {std::string_view("a\0b", 3)}), std::string("<a\0b>", 5));
}
