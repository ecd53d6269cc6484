#include "yarvel/ytester/report.h"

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

// Formats one conversion `spec` (from "%" to the conversion letter) with the next argument.
template <typename T>
std::string format_one(const std::string& spec, T value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n), '\0');
  std::snprintf(big.data(), big.size() + 1, spec.c_str(), value);
  return big;
}

}  // namespace

std::string_view sindent(unsigned n) {
  return std::string_view(SPACES, n < MAX_INDENT ? n : MAX_INDENT);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default:
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
          char entity[8];
          std::snprintf(entity, sizeof entity, "&#x%x;", c);
          out += entity;
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // The C1 controls U+0080..U+009F.
          char entity[8];
          std::snprintf(entity, sizeof entity, "&#x%x;", static_cast<unsigned char>(text[i + 1]));
          out += entity;
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string vformat_escaped(const char* format, va_list args) {
  std::string out;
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
    std::string spec(start, static_cast<size_t>(p - start));
    std::string piece;
    switch (conversion) {
      case 'd': case 'i':
        if (length == LL) piece = format_one(spec, va_arg(args, long long));
        else if (length == L) piece = format_one(spec, va_arg(args, long));
        else if (length == Z || length == T) piece = format_one(spec, va_arg(args, ptrdiff_t));
        else if (length == J) piece = format_one(spec, va_arg(args, intmax_t));
        else piece = format_one(spec, va_arg(args, int));
        break;
      case 'u': case 'o': case 'x': case 'X':
        if (length == LL) piece = format_one(spec, va_arg(args, unsigned long long));
        else if (length == L) piece = format_one(spec, va_arg(args, unsigned long));
        else if (length == Z || length == T) piece = format_one(spec, va_arg(args, size_t));
        else if (length == J) piece = format_one(spec, va_arg(args, uintmax_t));
        else piece = format_one(spec, va_arg(args, unsigned));
        break;
      case 'c':
        piece = format_one(spec, va_arg(args, int));
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (length == BIG_L) piece = format_one(spec, va_arg(args, long double));
        else piece = format_one(spec, va_arg(args, double));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        piece = format_one(spec, s ? s : "(null)");
        break;
      }
      case 'p':
        piece = format_one(spec, va_arg(args, void*));
        break;
      default:
        // Not a conversion this writer knows: keep the text as it stands.
        out += spec;
        continue;
    }
    out += xml_escape(piece);
  }
  return out;
}

std::string format_escaped(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat_escaped(format, args);
  va_end(args);
  return s;
}

}  // namespace yarvel
