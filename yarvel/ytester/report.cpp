#include "yarvel/ytester/report.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace yarvel {
namespace {

constexpr unsigned MAX_INDENT = 100;
constexpr char SPACES[] =
    "                                                  "
    "                                                  ";
static_assert(sizeof SPACES - 1 == MAX_INDENT);

// Formats one conversion `conv` (from "%" to the conversion letter) with the next argument.
template <typename T>
std::string format_one(const char* conv, T value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, conv, value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n), '\0');
  std::snprintf(big.data(), big.size() + 1, conv, value);
  return big;
}

}  // namespace

std::string_view sindent(unsigned n) {
  return std::string_view(SPACES, n < MAX_INDENT ? n : MAX_INDENT);
}

namespace {

bool needs_escape(unsigned char c) {
  return c == '&' || c == '<' || c == '>' || c == '\'' || c == '"' || c < 0x20 || c == 0x7f ||
         c == 0xc2;
}

void append_escaped(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Copy the run of characters that need nothing.
    size_t start = i;
    while (i < text.size() && !needs_escape(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text.data() + start, i - start);
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      case '\t': case '\n': case '\r': out += static_cast<char>(c); break;
      default: {
        char entity[8];
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // The C1 controls U+0080..U+009F.
          std::snprintf(entity, sizeof entity, "&#x%x;", static_cast<unsigned char>(text[i + 1]));
          out += entity;
          ++i;
        } else if (c == 0xc2) {
          out += static_cast<char>(c);
        } else {
          std::snprintf(entity, sizeof entity, "&#x%x;", c);
          out += entity;
        }
      }
    }
    ++i;
  }
}

}  // namespace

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
          // "%.NLf" of a value that a double holds exactly: to_chars prints the same digits
          // as printf, several times faster.
          long double v = va_arg(args, long double);
          double d = static_cast<double>(v);
          if (static_cast<long double>(d) == v && std::isfinite(d)) {
            char digits[400];
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits, d,
                                           std::chars_format::fixed, conv[2] - '0');
            if (ec == std::errc()) {
              out.append(digits, end);
              continue;
            }
          }
          piece = format_one(conv, v);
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
