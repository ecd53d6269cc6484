// Fuzzes the test-log decoder: raw bytes in varying chunks, and damaged copies of well-formed
// messages (with their check word made right again, so the decoder's inner checks are reached).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/test/testlog.h"

using yarvel::TestLogDecoder;
using yarvel::TestLogMessage;

namespace {

void reseal(std::string& bytes) {
  if (bytes.size() < 4) return;
  uint32_t h = yarvel::test_log_check_word(bytes.data(), bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>((h >> (8 * i)) & 0xff);
}

// Decodes `stream` in chunks whose sizes come from `sizes`; every message must survive a second
// trip through the encoder unchanged.
void decode(const std::string& stream, const uint8_t* sizes, size_t n_sizes) {
  TestLogDecoder decoder;
  size_t at = 0, k = 0;
  while (at < stream.size()) {
    size_t chunk = n_sizes ? 1 + sizes[k++ % n_sizes] : stream.size();
    chunk = std::min(chunk, stream.size() - at);
    bool ok = decoder.push(stream.data() + at, chunk);
    at += chunk;
    while (auto m = decoder.pop()) {
      std::string again = yarvel::test_log_encode(*m);
      TestLogDecoder second;
      if (!second.push(again.data(), again.size())) std::abort();
      auto back = second.pop();
      if (!back || back->type != m->type || back->strings != m->strings ||
          back->numbers.size() != m->numbers.size())
        std::abort();
      for (size_t i = 0; i < m->numbers.size(); ++i) {
        long double a = m->numbers[i], b = back->numbers[i];
        if (!(a == b || (std::isnan(a) && std::isnan(b)))) std::abort();
      }
    }
    if (!ok) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t mode = data[0];
  data++;
  size--;
  if ((mode & 1) == 0) {
    // Raw bytes; a handful of trailing bytes choose the chunk sizes.
    size_t n_sizes = std::min<size_t>(size, mode >> 4);
    decode(std::string(reinterpret_cast<const char*>(data), size - n_sizes), data + size - n_sizes,
           n_sizes);
    return 0;
  }
  // A well-formed message built from the input, then damaged at a chosen place.
  if (size < 6) return 0;
  TestLogMessage m;
  m.type = data[0];
  size_t n_strings = data[1] % 4, n_numbers = data[2] % 4;
  uint16_t where = static_cast<uint16_t>(data[3] | data[4] << 8);
  uint8_t damage = data[5];
  const uint8_t* rest = data + 6;
  size_t left = size - 6;
  for (size_t i = 0; i < n_strings && left; ++i) {
    size_t len = std::min<size_t>(left, rest[0]);
    m.strings.emplace_back(reinterpret_cast<const char*>(rest), len);
    rest += len;
    left -= len;
  }
  for (size_t i = 0; i < n_numbers && left >= sizeof(double); ++i) {
    double d;
    std::memcpy(&d, rest, sizeof d);
    m.numbers.push_back(d);
    rest += sizeof d;
    left -= sizeof d;
  }
  std::string bytes = yarvel::test_log_encode(m);
  if (damage) bytes[where % bytes.size()] ^= static_cast<char>(damage);
  if (mode & 2) reseal(bytes);
  if (mode & 4) bytes.resize(where % (bytes.size() + 1));
  decode(bytes + bytes, rest, left);
  return 0;
}
