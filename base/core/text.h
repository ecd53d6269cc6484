// Text helpers that do not depend on the locale: ASCII character classes, white-space trimming,
// integer parsing in the usual C notations, shell-style word splitting, escaping for terminals,
// printf into a string.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>

namespace yarvel {

namespace detail {
enum : uint8_t { ASCII_SPACE = 1, ASCII_DIGIT = 2, ASCII_UPPER = 4, ASCII_LOWER = 8, ASCII_HEX = 16, ASCII_UNDERSCORE = 32 };
// The classes of every byte, so that the tests of classes of several ranges below are one lookup
// each (they sit in the inner loops of the parsers); bytes from 0x80 up are in none.
inline constexpr std::array<uint8_t, 256> ASCII_CLASSES = [] {
  std::array<uint8_t, 256> classes{};
  for (char c : std::string_view(" \t\n\v\f\r")) classes[static_cast<unsigned char>(c)] |= ASCII_SPACE;
  for (int c = '0'; c <= '9'; ++c) classes[c] |= ASCII_DIGIT | ASCII_HEX;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= ASCII_UPPER | (c <= 'F' ? ASCII_HEX : 0);
  for (int c = 'a'; c <= 'z'; ++c) classes[c] |= ASCII_LOWER | (c <= 'f' ? ASCII_HEX : 0);
  classes['_'] |= ASCII_UNDERSCORE;
  return classes;
}();
constexpr bool ascii_in(char c, uint8_t classes) { return ASCII_CLASSES[static_cast<unsigned char>(c)] & classes; }
}  // namespace detail

/// Space, tab, newline, vertical tab, form feed, carriage return.
constexpr bool ascii_isspace(char c) { return detail::ascii_in(c, detail::ASCII_SPACE); }
// One range each: a compare is quicker than a lookup.
constexpr bool ascii_isdigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
constexpr bool ascii_isupper(char c) { return static_cast<unsigned char>(c - 'A') < 26; }
constexpr bool ascii_islower(char c) { return static_cast<unsigned char>(c - 'a') < 26; }
constexpr bool ascii_isalpha(char c) { return detail::ascii_in(c, detail::ASCII_UPPER | detail::ASCII_LOWER); }
constexpr bool ascii_isalnum(char c) {
  return detail::ascii_in(c, detail::ASCII_UPPER | detail::ASCII_LOWER | detail::ASCII_DIGIT);
}
/// Letters, digits and '_': the characters of identifiers and keywords.
constexpr bool ascii_isword(char c) {
  return detail::ascii_in(c, detail::ASCII_UPPER | detail::ASCII_LOWER | detail::ASCII_DIGIT | detail::ASCII_UNDERSCORE);
}
constexpr bool ascii_isxdigit(char c) { return detail::ascii_in(c, detail::ASCII_HEX); }
constexpr char ascii_tolower(char c) { return ascii_isupper(c) ? char(c - 'A' + 'a') : c; }
constexpr char ascii_toupper(char c) { return ascii_islower(c) ? char(c - 'a' + 'A') : c; }
/// The value of a digit in bases up to 36 ('7' -> 7, 'b' -> 11), or -1.
constexpr int ascii_digit_value(char c) {
  if (ascii_isdigit(c)) return c - '0';
  if (ascii_islower(c)) return c - 'a' + 10;
  if (ascii_isupper(c)) return c - 'A' + 10;
  return -1;
}

/// `text` without ASCII white space at either end.
std::string_view ascii_strip(std::string_view text);

/// Parses a whole text as a signed 64-bit integer: optional leading white space, optional sign,
/// then digits. With base 0 the base is detected: "0x"/"0X" hexadecimal, a leading "0" octal,
/// otherwise decimal; bases 2 to 36 are taken as given. Fails (GeneralError::Failed) when there
/// is no digit, when anything follows the digits, or when the value does not fit in 64 bits.
[[nodiscard]] std::optional<int64_t> parse_int64(std::string_view text, int base, YError* error);

/// Splits `text` into words as a POSIX shell does, without expansions: words are separated by
/// blanks and newlines; inside single quotes every character is literal; inside double quotes a
/// backslash escapes only $ ` " \ and newline; elsewhere a backslash escapes any character and a
/// backslash-newline is removed. Fails on an unclosed quote, on a trailing backslash, or when the
/// text holds no word at all (GeneralError::Failed).
[[nodiscard]] std::optional<std::vector<std::string>> shell_split(std::string_view text, YError* error);

/// `text` in single quotes, as messages name a file, key or other item: "'a.txt'". With
/// `show_line_breaks`, each line break in it is written as "\\n", so that the name stays on one line.
std::string string_quoted(std::string_view text, bool show_line_breaks = false);

/// `text` made safe to show on a terminal: a backslash, control characters (C0, DEL and the C1
/// characters U+0080 to U+009F) and bytes that are not UTF-8 become escapes ("\\", "\n", "\t",
/// "\r", "\x1b"); everything else, UTF-8 letters included, is kept.
std::string string_escape_controls(std::string_view text);

/// The text printf would print for `format` and the arguments (messages built from translated
/// formats go through this).
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string string_vprintf(const char* format, va_list args);
/// `format` with each "%s" replaced by the next of `args` (texts of any bytes, used as they are);
/// other characters, and "%s" beyond the last argument, are kept.
std::string string_substitute(const char* format, std::initializer_list<std::string_view> args);

}  // namespace yarvel
