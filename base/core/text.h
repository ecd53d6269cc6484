// Text helpers that do not depend on the locale: ASCII character classes, white-space trimming,
// integer parsing in the usual C notations, shell-style word splitting, printf into a string.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>

namespace yarvel {

/// Space, tab, newline, vertical tab, form feed, carriage return.
constexpr bool ascii_isspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool ascii_isdigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_isupper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_islower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool ascii_isalpha(char c) { return ascii_isupper(c) || ascii_islower(c); }
constexpr bool ascii_isalnum(char c) { return ascii_isalpha(c) || ascii_isdigit(c); }
constexpr bool ascii_isxdigit(char c) {
  return ascii_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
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

/// The text printf would print for `format` and the arguments (messages built from translated
/// formats go through this).
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string string_vprintf(const char* format, va_list args);
/// `format` with each "%s" replaced by the next of `args` (texts of any bytes, used as they are);
/// other characters, and "%s" beyond the last argument, are kept.
std::string string_substitute(const char* format, std::initializer_list<std::string_view> args);

}  // namespace yarvel
