// Integer parsing must agree with the C library's strtoll on every text, in each base; word
// splitting must never fail in a way other than by returning an error.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/core/text.h"

using namespace yarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  (void)shell_split(text, nullptr);

  if (text.find('\0') == std::string::npos) {
    for (int base : {0, 8, 10, 16, 36}) {
      auto ours = parse_int64(text, base, nullptr);
      errno = 0;
      char* end = nullptr;
      long long theirs = std::strtoll(text.c_str(), &end, base);
      bool digits = false;  // strtoll reports no digits by leaving end at the start
      for (const char* p = text.c_str(); p < end; ++p) digits |= ascii_isalnum(*p);
      bool accepted = digits && *end == '\0' && errno != ERANGE;
      if (accepted != ours.has_value()) abort();
      if (ours && *ours != theirs) abort();
    }
  }
  return 0;
}
