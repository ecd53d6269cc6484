#include "base/core/variant_text_number.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/core/tricks.h"

namespace yarvel::detail {

namespace {

// Fast form of the common doubles with few decimals (1.5, 0.25, 1234.125): the same text as the
// shortest round-trip form, found without the general algorithm. Returns 0 when it does not apply.
size_t short_decimal(double value, char* buffer) {
  static const double powers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-3 && magnitude < 1e15)) return 0;
  for (int k = 0; k < 7; ++k) {
    double scaled = magnitude * powers[k];
    if (scaled >= 9007199254740992.0) return 0;
    auto digits = static_cast<uint64_t>(scaled);
    if (static_cast<double>(digits) != scaled) continue;
    // The decimal digits / 10^k reads back as exactly this double: both divisions round once.
    if (static_cast<double>(digits) / powers[k] != magnitude || digits % 10 == 0) return 0;
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, digits).ptr;
    int n = static_cast<int>(end - text);
    // Up to 15 significant digits every decimal reads back uniquely, so these digits are the
    // shortest ones; longer ones are left to the general algorithm.
    if (n > 15) return 0;
    // Plain notation only where it is not longer than the exponent form (the shortest form
    // prefers plain notation on a tie).
    int plain = n > k ? n + (k ? 1 : 0) : k + 2;
    int exponent = n + (n > 1 ? 1 : 0) + 4;
    if (plain > exponent) return 0;
    char* out = buffer;
    if (value < 0) *out++ = '-';
    if (n > k) {
      std::memcpy(out, text, static_cast<size_t>(n - k));
      out += n - k;
      if (k) {
        *out++ = '.';
        std::memcpy(out, text + n - k, static_cast<size_t>(k));
        out += k;
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int z = n; z < k; ++z) *out++ = '0';
      std::memcpy(out, text, static_cast<size_t>(n));
      out += n;
    }
    return static_cast<size_t>(out - buffer);
  }
  return 0;
}

}  // namespace

NumberRead read_integer_magnitude(std::string_view text, uint8_t flags, uint64_t& magnitude) {
  size_t at = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (!(flags & (NUM_HEX | NUM_OCTAL)) && text.size() - at <= 19) {
    // Up to 19 decimal digits cannot overflow 64 bits.
    uint64_t value = 0;
    for (size_t i = at; i < text.size(); ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    magnitude = value;
    return NumberRead::Ok;
  }
  int base = 10;
  if (flags & NUM_HEX) {
    base = 16;
    at += 2;
  } else if (flags & NUM_OCTAL) {
    base = 8;
    at += 1;
  }
  auto result = std::from_chars(text.data() + at, text.data() + text.size(), magnitude, base);
  if (result.ec == std::errc::result_out_of_range) return NumberRead::OutOfRange;
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return NumberRead::Invalid;
  return NumberRead::Ok;
}

NumberRead read_double(std::string_view text, uint8_t flags, double& value) {
  if (flags & NUM_SPECIAL) {
    std::string_view word = text.substr(text[0] == '-' || text[0] == '+' ? 1 : 0);
    value = word == "inf" ? HUGE_VAL : std::nan("");
    if (flags & NUM_NEGATIVE) value = -value;
    return NumberRead::Ok;
  }
  std::string_view digits = text;
  if (digits[0] == '+') digits.remove_prefix(1);
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range) return NumberRead::OutOfRange;
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return NumberRead::Invalid;
  return NumberRead::Ok;
}

bool integer_fits(char letter, bool negative, uint64_t magnitude) {
  int64_t low;
  uint64_t high;
  switch (letter) {
    case 'y': low = 0; high = 0xff; break;
    case 'n': low = INT16_MIN; high = INT16_MAX; break;
    case 'q': low = 0; high = 0xffff; break;
    case 'i': case 'h': low = INT32_MIN; high = INT32_MAX; break;
    case 'u': low = 0; high = 0xffffffffu; break;
    case 'x': low = INT64_MIN; high = INT64_MAX; break;
    default: low = 0; high = UINT64_MAX; break;
  }
  return negative ? (low < 0 && magnitude <= static_cast<uint64_t>(-(low + 1)) + 1) : magnitude <= high;
}

namespace {
// Read once, before main, so that each double printed tests a plain constant: the guard of a
// function's own static here cost a tenth of the print time of bench/variant.
const bool short_decimals = trick_enabled("short-decimal");
}  // namespace

size_t format_double(double value, char* buffer) {
  auto put = [&](std::string_view word) {
    std::memcpy(buffer, word.data(), word.size());
    return word.size();
  };
  if (std::isnan(value)) return put(std::signbit(value) ? "-nan" : "nan");
  if (std::isinf(value)) return put(value < 0 ? "-inf" : "inf");
  size_t length = short_decimals ? short_decimal(value, buffer) : 0;
  if (length == 0) length = static_cast<size_t>(std::to_chars(buffer, buffer + DOUBLE_TEXT_MAX, value).ptr - buffer);
  bool looks_double = false;
  for (size_t k = 0; k < length; ++k) looks_double = looks_double || buffer[k] == '.' || buffer[k] == 'e';
  if (!looks_double) {
    buffer[length++] = '.';
    buffer[length++] = '0';
  }
  return length;
}

}  // namespace yarvel::detail
