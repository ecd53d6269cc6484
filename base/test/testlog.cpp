#include "base/test/testlog.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace yarvel {
namespace {

void put_u32(std::string& out, uint32_t v) {
  char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
  out.append(b, 4);
}

uint32_t get_u32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

uint64_t get_u64(const char* p) { return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32; }

}  // namespace

// FNV-1a over 32-bit little-endian words (the last one padded with zero bytes): a quarter of
// the multiplications of the byte-wise form, which matters for logs of many small messages.
uint32_t test_log_check_word(const char* data, size_t size) {
  uint32_t h = 2166136261u;
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    h ^= get_u32(data + i);
    h *= 16777619u;
  }
  if (i < size) {
    char tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, data + i, size - i);
    h ^= get_u32(tail);
    h *= 16777619u;
  }
  return h;
}

namespace {

// On x86 a long double is the 80-bit extended format: a 64-bit mantissa with its leading bit
// explicit, 15 bits of biased exponent and the sign. Its fields map onto the wire form directly,
// which is far cheaper than frexp/ldexp on every number.
constexpr bool X87_LONG_DOUBLE = LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384;

void put_number(std::string& out, long double value) {
  unsigned char cls = 0, sign = std::signbit(value) ? 1 : 0;
  int32_t exponent = 0;
  uint64_t mantissa = 0;
  if (std::isnan(value)) {
    cls = 2;
  } else if (std::isinf(value)) {
    cls = 1;
  } else if (value != 0) {
    if constexpr (X87_LONG_DOUBLE) {
      unsigned char raw[sizeof(long double)];
      std::memcpy(raw, &value, sizeof raw);
      uint16_t biased;
      std::memcpy(&mantissa, raw, 8);
      std::memcpy(&biased, raw + 8, 2);
      biased &= 0x7fff;
      // value = mantissa * 2^(biased - 16383 - 63); subnormals use the exponent of 1.
      exponent = (biased == 0 ? 1 : biased) - 16382;
    } else {
      int e = 0;
      long double fraction = std::frexp(std::fabs(value), &e);  // in [0.5, 1)
      mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
      exponent = e;
    }
  }
  char b[TEST_LOG_NUMBER_SIZE] = {static_cast<char>(cls), static_cast<char>(sign), 0, 0};
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((uint32_t(exponent) >> (8 * i)) & 0xff);
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<char>((mantissa >> (8 * i)) & 0xff);
  out.append(b, sizeof b);
}

long double get_number(const char* p) {
  unsigned char cls = static_cast<unsigned char>(p[0]);
  bool negative = p[1] != 0;
  long double value;
  if (cls == 2) {
    value = NAN;
  } else if (cls == 1) {
    value = INFINITY;
  } else {
    auto exponent = static_cast<int32_t>(get_u32(p + 4));
    uint64_t mantissa = get_u64(p + 8);
    // Exponents beyond any long double saturate instead of overflowing the arithmetic below.
    exponent = std::clamp<int32_t>(exponent, -20000, 20000);
    value = 0;
    if (mantissa != 0) {
      bool done = false;
      if constexpr (X87_LONG_DOUBLE) {
        int shift = std::countl_zero(mantissa);
        mantissa <<= shift;
        int32_t biased = exponent - shift + 16382;
        if (biased >= 1 && biased <= 32766) {
          unsigned char raw[sizeof(long double)] = {};
          auto field = static_cast<uint16_t>(biased);
          std::memcpy(raw, &mantissa, 8);
          std::memcpy(raw + 8, &field, 2);
          std::memcpy(&value, raw, sizeof value);
          done = true;
        } else {
          mantissa >>= shift;  // subnormal or out of range: let ldexp round or saturate
        }
      }
      if (!done) value = std::ldexp(static_cast<long double>(mantissa), exponent - 64);
    }
  }
  return negative ? -value : value;
}

bool refuse(YError* error, const char* why) {
  return set_error(error, ErrorDomain::Failed, 0, std::string("corrupt test log stream: ") + why);
}

}  // namespace

void test_log_append(std::string& out, uint32_t type, std::span<const std::string_view> strings,
                     std::span<const long double> numbers) {
  size_t begin = out.size();
  size_t size = TEST_LOG_HEADER_SIZE + 4 + numbers.size() * TEST_LOG_NUMBER_SIZE;
  for (std::string_view s : strings) size += 4 + s.size();
  out.reserve(begin + size);
  out.append(TEST_LOG_SIGNATURE, 4);
  put_u32(out, 0);  // length, filled in below
  put_u32(out, type);
  put_u32(out, static_cast<uint32_t>(strings.size()));
  put_u32(out, static_cast<uint32_t>(numbers.size()));
  for (std::string_view s : strings) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out += s;
  }
  for (long double n : numbers) put_number(out, n);
  uint32_t length = static_cast<uint32_t>(out.size() - begin + 4);
  for (int i = 0; i < 4; ++i) out[begin + 4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  put_u32(out, test_log_check_word(out.data() + begin, out.size() - begin));
}

std::string test_log_encode(const TestLogMessage& message) {
  std::vector<std::string_view> strings(message.strings.begin(), message.strings.end());
  std::string out;
  test_log_append(out, message.type, strings, message.numbers);
  return out;
}

bool TestLogDecoder::push(const void* data, size_t size, YError* error) {
  if (corrupt_) return refuse(error, "earlier data was refused");
  // Once every checked message has been taken out, their bytes can go.
  if (next_ready_ == ready_.size() && scan_ > 0) {
    buffer_.erase(0, scan_);
    scan_ = 0;
    ready_.clear();
    next_ready_ = 0;
  }
  buffer_.append(static_cast<const char*>(data), size);
  return scan(error);
}

// Checks the framing of every complete message: everything pop() relies on is verified here.
bool TestLogDecoder::scan(YError* error) {
  for (;;) {
    size_t avail = buffer_.size() - scan_;
    const char* p = buffer_.data() + scan_;
    // The signature is checked as soon as its bytes are here, so garbage is refused early.
    size_t sig = avail < 4 ? avail : 4;
    if (std::memcmp(p, TEST_LOG_SIGNATURE, sig) != 0) {
      corrupt_ = true;
      return refuse(error, "bad signature");
    }
    if (avail < 8) break;
    uint32_t length = get_u32(p + 4);
    if (length < TEST_LOG_HEADER_SIZE + 4 || length > TEST_LOG_MAX_MESSAGE) {
      corrupt_ = true;
      return refuse(error, "bad message length");
    }
    if (avail < length) break;

    const char* end = p + length - 4;
    if (test_log_check_word(p, length - 4) != get_u32(end)) {
      corrupt_ = true;
      return refuse(error, "check word mismatch");
    }
    uint32_t n_strings = get_u32(p + 12), n_numbers = get_u32(p + 16);
    const char* q = p + TEST_LOG_HEADER_SIZE;
    bool ok = true;
    for (uint32_t i = 0; i < n_strings; ++i) {
      if (end - q < 4 || static_cast<size_t>(end - q - 4) < get_u32(q)) {
        ok = false;
        break;
      }
      q += 4 + get_u32(q);
    }
    if (!ok || static_cast<size_t>(end - q) != size_t(n_numbers) * TEST_LOG_NUMBER_SIZE) {
      corrupt_ = true;
      return refuse(error, "message contents do not match its length");
    }
    ready_.push_back(scan_);
    scan_ += length;
  }
  return true;
}

bool TestLogDecoder::pop(TestLogMessage& message) {
  if (next_ready_ == ready_.size()) return false;
  const char* p = buffer_.data() + ready_[next_ready_++];
  message.type = get_u32(p + 8);
  uint32_t n_strings = get_u32(p + 12), n_numbers = get_u32(p + 16);
  const char* q = p + TEST_LOG_HEADER_SIZE;
  message.strings.resize(n_strings);
  for (auto& s : message.strings) {
    uint32_t len = get_u32(q);
    s.assign(q + 4, len);
    q += 4 + len;
  }
  message.numbers.resize(n_numbers);
  for (auto& n : message.numbers) {
    n = get_number(q);
    q += TEST_LOG_NUMBER_SIZE;
  }
  return true;
}

std::optional<TestLogMessage> TestLogDecoder::pop() {
  TestLogMessage m;
  if (!pop(m)) return std::nullopt;
  return m;
}

}  // namespace yarvel
