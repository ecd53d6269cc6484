/*
 * Trims, quotes, escapes, parses, splits and formats text byte by byte, using the locale-free
 * character tests of the header. The two parsers, parse_int64 and shell_split, move one index
 * through the text and leave through a local `fail` that sets the error and yields an empty
 * optional. The formatters build and return a new string, while ascii_strip returns a view into
 * the caller's text. string_printf passes its arguments to string_vprintf, which measures the
 * result before writing it.
 */
#include "base/core/text.h"

#include <cstdio>
#include <limits>

#include "base/core/variant_serialised.h"

namespace yarvel {

// The view is valid only as long as the caller's storage. For text that is all white space both
// indexes meet at the end and the view is empty.
std::string_view ascii_strip(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && ascii_isspace(text[begin])) ++begin;
  while (end > begin && ascii_isspace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string string_quoted(std::string_view text, bool show_line_breaks) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\n' && show_line_breaks) out += "\\n";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string string_escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Taking an unsigned char keeps bytes from 0x80 up from being sign-extended, so 0xff prints as
  // \xff in exactly four characters.
  auto escape = [&](unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        // Doubling the backslash keeps a real newline, shown as \n, distinct from a backslash
        // followed by the letter n in the text.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20 || c == 0x7f) escape(c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A character of several bytes is kept whole when it is valid and no C1 control (those
    // are U+0080 to U+009F, written 0xC2 0x80 to 0xC2 0x9F); any other byte is escaped alone.
    const size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // substr stops at the end of the text, so a cut-off sequence comes out shorter than `length`
    // and is escaped.
    const std::string_view character = text.substr(i, length);
    const bool c1 = c == 0xc2 && character.size() == 2 &&
                    static_cast<unsigned char>(character[1]) < 0xa0;
    if (length > 1 && character.size() == length && !c1 && detail::utf8_valid(character)) {
      out += character;
      i += length;
    } else {
      // Only one byte is consumed, so the next is judged afresh: 0xE2 followed by "A" becomes
      // \xe2A, and the letter is not lost.
      escape(c);
      ++i;
    }
  }
  return out;
}

std::optional<int64_t> parse_int64(std::string_view text, int base, YError* error) {
  auto fail = [&](const char* what) {
    set_error(error, GeneralError::Failed, std::string(what) + ": '" + std::string(text) + "'");
    return std::nullopt;
  };
  if (base != 0 && (base < 2 || base > 36)) return fail("Unsupported number base");

  size_t i = 0;
  while (i < text.size() && ascii_isspace(text[i])) ++i;
  bool negative = false;
  // Just one sign is taken; in "--5" the second one is no digit and the result is "Not a number".
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  if (base == 0 || base == 16) {
    // "0x" counts as a prefix only when a hexadecimal digit follows it.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        ascii_isxdigit(text[i + 2])) {
      i += 2;
      base = 16;
    }
  }
  // The leading 0 is not skipped, so "0" alone still counts as one digit. "017" gives 15.
  if (base == 0) base = (i < text.size() && text[i] == '0') ? 8 : 10;

  // Accumulate the magnitude as unsigned so that INT64_MIN fits.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  size_t digits = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    int digit = ascii_digit_value(text[i]);
    if (digit < 0 || digit >= base) break;
    ++digits;
    // Tested before multiplying, so the magnitude never wraps. In base 10 with the positive limit,
    // 922337203685477580 may take a final 7 but not an 8. The loop goes on after an overflow so
    // that trailing characters are still found and reported first.
    if (magnitude > (limit - uint64_t(digit)) / uint64_t(base)) overflow = true;
    else magnitude = magnitude * uint64_t(base) + uint64_t(digit);
  }
  if (digits == 0) return fail("Not a number");
  if (i != text.size()) return fail("Trailing characters after number");
  if (overflow) return fail("Number out of range");
  // The magnitude of INT64_MIN does not fit in int64_t, so it cannot be converted and then negated
  // like the others.
  if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
  return int64_t(magnitude);
}

std::optional<std::vector<std::string>> shell_split(std::string_view text, YError* error) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has begun (possibly empty, as with '')
  size_t i = 0;
  auto fail = [&](const char* message) {
    set_error(error, GeneralError::Failed, message);
    return std::nullopt;
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word.
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\'') {
      size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return fail("Text ended before the matching quote for ' was found");
      // Appending rather than pushing joins adjacent pieces: a'b c'd is the one word "ab cd".
      word.append(text.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < text.size()) {
          char e = text[i + 1];
          // Before any other character except newline the backslash is kept, so "\q" in double
          // quotes yields both characters.
          if (e == '$' || e == '`' || e == '"' || e == '\\') {
            word += e;
            i += 2;
            continue;
          }
          if (e == '\n') {
            i += 2;
            continue;
          }
        }
        word += d;
        ++i;
      }
      if (!closed) return fail("Text ended before the matching quote for \" was found");
      // Set even when nothing stood between the quotes, so that "" gives an empty word.
      in_word = true;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return fail("Text ended just after a '\\' character");
      // A removed backslash-newline does not begin a word, so one standing between blanks adds no
      // empty word.
      if (text[i + 1] != '\n') {
        word += text[i + 1];
        in_word = true;
      }
      i += 2;
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  // Quoted emptiness is not an error: '' yields one empty word and succeeds.
  if (words.empty()) return fail("Text was empty (or contained only white space)");
  return words;
}

std::string string_vprintf(const char* format, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the measuring pass needs its own copy.
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // Zero or a negative size, which reports a formatting error, leaves the result empty.
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    // The extra byte is the terminating NUL, which lands on the one std::string already keeps
    // after its characters.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  return out;
}

std::string string_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = string_vprintf(format, args);
  va_end(args);
  return out;
}

std::string string_substitute(const char* format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = format; *p; ++p) {
    // Inserted text is not scanned again, so a "%s" inside an argument stays. "%s: %s" with the
    // single argument "a" gives "a: %s". "%%" is no escape here: "%%s" gives a percent sign and
    // then the argument.
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace yarvel
