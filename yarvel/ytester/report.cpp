#include "yarvel/ytester/report.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/core/variant_serialised.h"

namespace yarvel {
namespace {

constexpr unsigned MAX_INDENT = 100;
constexpr char SPACES[] =
    "                                                  "
    "                                                  ";
static_assert(sizeof SPACES - 1 == MAX_INDENT);

// Formats one conversion `conv` (from "%" to the conversion letter) with the next argument.
template <typename... T>
std::string format_one(const char* conv, T... values) {
  char small[128];
  int n = std::snprintf(small, sizeof small, conv, values...);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n), '\0');
  std::snprintf(big.data(), big.size() + 1, conv, values...);
  return big;
}

}  // namespace

std::string_view sindent(unsigned n) {
  unsigned k = n < MAX_INDENT ? n : MAX_INDENT;
  return std::string_view(SPACES + (MAX_INDENT - k), k);
}

namespace {

// The bytes that the escaping writer looks at: markup characters, controls, and every byte of a
// multi-byte sequence, which is checked for valid UTF-8. One table lookup per byte of text.
constexpr auto NEEDS_ESCAPE = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 0x20; ++c) table[c] = true;
  for (unsigned char c : {'&', '<', '>', '\'', '"'}) table[c] = true;
  for (unsigned c = 0x7f; c < 0x100; ++c) table[c] = true;
  return table;
}();

bool needs_escape(unsigned char c) { return NEEDS_ESCAPE[c]; }

// U+FFFD, in place of bytes that are not UTF-8 and of characters XML cannot carry.
constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";

// Escapes `text` so that the report stays well-formed XML 1.0 whatever a test program sends:
// markup characters become entities; C0 controls, which XML 1.0 cannot carry even as
// references, become their visible pictures (U+2400 + code, so NUL shows as U+2400); bytes that
// are not UTF-8, and U+FFFE and U+FFFF, become U+FFFD; DEL and the C1 controls, which XML allows
// but no reader expects raw, become character references.
void append_escaped(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Copy the run of characters that need nothing.
    size_t start = i;
    while (i < text.size() && !needs_escape(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text.data() + start, i - start);
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    char entity[8];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      case '\t': case '\n': case '\r': out += static_cast<char>(c); break;
      case 0x7f: out += "&#x7f;"; break;
      default:
        if (c < 0x20) {
          detail::utf8_append(out, 0x2400 + c);
          break;
        }
        uint32_t cp = 0;
        size_t length = detail::utf8_decode(text.substr(i), &cp);
        if (length == 0 || cp == 0xfffe || cp == 0xffff) {
          out += REPLACEMENT;
          if (length > 0) i += length - 1;
        } else if (cp <= 0x9f) {
          std::snprintf(entity, sizeof entity, "&#x%x;", static_cast<unsigned>(cp));
          out += entity;
          i += length - 1;
        } else {
          out.append(text.data() + i, length);
          i += length - 1;
        }
    }
    ++i;
  }
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text) { append_escaped(out, text); }

char* write_fixed(char* out, long double value, int precision) {
  static constexpr uint64_t POW10[] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};
  if (precision < 0 || precision > 9) return nullptr;
  double d = static_cast<double>(value);
  if (static_cast<long double>(d) != value || !(std::fabs(d) < 0x1p32)) return nullptr;
  // d = mantissa * 2^-shift exactly; d * 10^precision is rounded to an integer as printf
  // rounds (to nearest, ties to even) with exact integer arithmetic.
  uint64_t bits = std::bit_cast<uint64_t>(d);
  bool negative = bits >> 63;
  unsigned biased = static_cast<unsigned>((bits >> 52) & 0x7ff);
  uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
  int shift = 1074;  // subnormal
  if (biased != 0) {
    mantissa |= uint64_t(1) << 52;
    shift = 1075 - static_cast<int>(biased);
  }
  // Below 2^32, even whole numbers have a shift of at least 21.
  uint64_t scaled;
  if (shift >= 128) {
    scaled = 0;  // far below half a unit of the last place
  } else {
    unsigned __int128 n = static_cast<unsigned __int128>(mantissa) * POW10[precision];
    unsigned __int128 q = n >> shift;
    unsigned __int128 rest = n - (q << shift);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) ++q;
    scaled = static_cast<uint64_t>(q);
  }
  // Six places (every duration in the report) divides by a constant, which is a multiplication.
  uint64_t unit = POW10[precision];
  uint64_t whole = precision == 6 ? scaled / 1000000 : scaled / unit;
  uint32_t fraction = static_cast<uint32_t>(scaled - whole * unit);
  if (negative) *out++ = '-';
  if (whole < 10) *out++ = static_cast<char>('0' + whole);
  else out = std::to_chars(out, out + 20, whole).ptr;
  if (precision > 0) {
    *out++ = '.';
    // Two digits at a time, from the right.
    static constexpr char PAIRS[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    int i = precision;
    for (; i >= 2; i -= 2) {
      std::memcpy(out + i - 2, PAIRS + 2 * (fraction % 100), 2);
      fraction /= 100;
    }
    if (i == 1) out[0] = static_cast<char>('0' + fraction);
    out += precision;
  }
  return out;
}

void append_fixed(std::string& out, long double value, int precision) {
  char text[32];
  if (char* end = write_fixed(text, value, precision)) {
    out.append(text, end);
    return;
  }
  // A value that a double holds exactly (every duration the test framework measures):
  // to_chars prints the same digits as printf, several times faster.
  double d = static_cast<double>(value);
  if (static_cast<long double>(d) == value && std::isfinite(d) && precision >= 0 &&
      precision <= 9) {
    char digits[400];
    auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, d, std::chars_format::fixed, precision);
    if (ec == std::errc()) {
      out.append(digits, end);
      return;
    }
  }
  out += format_one("%.*Lf", precision, value);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string vformat_escaped(const char* format, va_list args) {
  std::string out;
  append_format_escaped(out, format, args);
  return out;
}

void append_format_escaped(std::string& out, const char* format, va_list args) {
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      size_t len = next ? static_cast<size_t>(next - p) : std::strlen(p);
      out.append(p, len);
      p += len;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // The common plain conversions, without a round trip through snprintf.
    if (p[1] == 's') {
      const char* v = va_arg(args, const char*);
      append_escaped(out, v ? v : "(null)");
      p += 2;
      continue;
    }
    if (p[1] == 'd') {
      char digits[16];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, va_arg(args, int));
      out.append(digits, end);
      p += 2;
      continue;
    }
    // Collect "%[flags][width][.precision][length]conversion".
    const char* start = p++;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    enum { NONE, HH, H, L, LL, BIG_L, Z, J, T } length = NONE;
    if (p[0] == 'h' && p[1] == 'h') { length = HH; p += 2; }
    else if (p[0] == 'l' && p[1] == 'l') { length = LL; p += 2; }
    else if (*p == 'h') { length = H; ++p; }
    else if (*p == 'l') { length = L; ++p; }
    else if (*p == 'L') { length = BIG_L; ++p; }
    else if (*p == 'z') { length = Z; ++p; }
    else if (*p == 'j') { length = J; ++p; }
    else if (*p == 't') { length = T; ++p; }
    char conversion = *p;
    if (!conversion) {
      out.append(start);
      break;
    }
    ++p;
    // A conversion longer than any sensible one is kept as plain text.
    char conv[32];
    size_t conv_len = static_cast<size_t>(p - start);
    if (conv_len >= sizeof conv) {
      out.append(start, conv_len);
      continue;
    }
    std::memcpy(conv, start, conv_len);
    conv[conv_len] = '\0';
    std::string piece;
    switch (conversion) {
      case 'd': case 'i':
        if (length == LL) piece = format_one(conv, va_arg(args, long long));
        else if (length == L) piece = format_one(conv, va_arg(args, long));
        else if (length == Z || length == T) piece = format_one(conv, va_arg(args, ptrdiff_t));
        else if (length == J) piece = format_one(conv, va_arg(args, intmax_t));
        else piece = format_one(conv, va_arg(args, int));
        break;
      case 'u': case 'o': case 'x': case 'X':
        if (length == LL) piece = format_one(conv, va_arg(args, unsigned long long));
        else if (length == L) piece = format_one(conv, va_arg(args, unsigned long));
        else if (length == Z || length == T) piece = format_one(conv, va_arg(args, size_t));
        else if (length == J) piece = format_one(conv, va_arg(args, uintmax_t));
        else piece = format_one(conv, va_arg(args, unsigned));
        break;
      case 'c':
        piece = format_one(conv, va_arg(args, int));
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (length == BIG_L && conversion == 'f' && conv_len == 5 && conv[1] == '.' &&
            conv[2] >= '0' && conv[2] <= '9') {
          // "%.NLf": digits and a point only, nothing to escape.
          append_fixed(out, va_arg(args, long double), conv[2] - '0');
          continue;
        } else if (length == BIG_L) piece = format_one(conv, va_arg(args, long double));
        else piece = format_one(conv, va_arg(args, double));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        piece = format_one(conv, s ? s : "(null)");
        break;
      }
      case 'p':
        piece = format_one(conv, va_arg(args, void*));
        break;
      default:
        // Not a conversion this writer knows: keep the text as it stands.
        out += conv;
        continue;
    }
    append_escaped(out, piece);
  }
}

std::string format_escaped(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat_escaped(format, args);
  va_end(args);
  return s;
}

}  // namespace yarvel
