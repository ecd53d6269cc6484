#include "base/test/testlog.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/core/little_endian.h"

namespace yarvel {
namespace {

char* put_u32(char* out, uint32_t v) {
  store_le32(out, v);
  return out + 4;
}

}  // namespace

// FNV-1a over 32-bit little-endian words (the last one padded with zero bytes): a quarter of
// the multiplications of the byte-wise form, which matters for logs of many small messages.
uint32_t test_log_check_word(const char* data, size_t size) {
  uint32_t h = 2166136261u;
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    h = (h ^ load_le32(data + i)) * 16777619u;
    h = (h ^ load_le32(data + i + 4)) * 16777619u;
    h = (h ^ load_le32(data + i + 8)) * 16777619u;
    h = (h ^ load_le32(data + i + 12)) * 16777619u;
  }
  for (; i + 4 <= size; i += 4) {
    h ^= load_le32(data + i);
    h *= 16777619u;
  }
  if (i < size) {
    char tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, data + i, size - i);
    h ^= load_le32(tail);
    h *= 16777619u;
  }
  return h;
}

namespace {

// On x86 a long double is the 80-bit extended format: a 64-bit mantissa with its leading bit
// explicit, 15 bits of biased exponent and the sign. Its fields map onto the wire form directly,
// which is far cheaper than frexp/ldexp on every number.
constexpr bool X87_LONG_DOUBLE = LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384;

char* put_number(char* out, long double value) {
  unsigned char cls = 0, sign = 0;
  int32_t exponent = 0;
  uint64_t mantissa = 0;
  if constexpr (X87_LONG_DOUBLE) {
    // Classified from the bits as well: the x87 examine and compare instructions behind isnan,
    // isinf and != cost more than all the rest of a message.
    unsigned char raw[sizeof(long double)];
    std::memcpy(raw, &value, sizeof raw);
    uint64_t bits;
    uint16_t top;
    std::memcpy(&bits, raw, 8);
    std::memcpy(&top, raw + 8, 2);
    sign = static_cast<unsigned char>(top >> 15);
    unsigned biased = top & 0x7fffu;
    if (biased == 0x7fffu) {
      cls = (bits << 1) == 0 ? 1 : 2;  // the fraction below the explicit leading bit: 0 for infinity
    } else if (bits != 0) {
      // value = mantissa * 2^(biased - 16383 - 63); subnormals use the exponent of 1.
      mantissa = bits;
      exponent = static_cast<int32_t>(biased == 0 ? 1 : biased) - 16382;
    }
  } else {
    sign = std::signbit(value) ? 1 : 0;
    if (std::isnan(value)) {
      cls = 2;
    } else if (std::isinf(value)) {
      cls = 1;
    } else if (value != 0) {
      int e = 0;
      long double fraction = std::frexp(std::fabs(value), &e);  // in [0.5, 1)
      mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
      exponent = e;
    }
  }
  out[0] = static_cast<char>(cls);
  out[1] = static_cast<char>(sign);
  out[2] = out[3] = 0;
  put_u32(out + 4, static_cast<uint32_t>(exponent));
  put_u32(out + 8, static_cast<uint32_t>(mantissa));
  put_u32(out + 12, static_cast<uint32_t>(mantissa >> 32));
  return out + TEST_LOG_NUMBER_SIZE;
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
    auto exponent = static_cast<int32_t>(load_le32(p + 4));
    uint64_t mantissa = load_le64(p + 8);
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
  return set_error(error, GeneralError::Failed, std::string("corrupt test log stream: ") + why);
}

}  // namespace

size_t test_log_size(std::span<const std::string_view> strings,
                     std::span<const long double> numbers) {
  size_t size = TEST_LOG_HEADER_SIZE + 4 + numbers.size() * TEST_LOG_NUMBER_SIZE;
  for (std::string_view s : strings) size += 4 + s.size();
  return size;
}

void test_log_write(char* out, uint32_t type, std::span<const std::string_view> strings,
                    std::span<const long double> numbers) {
  size_t size = test_log_size(strings, numbers);
  char* p = out;
  std::memcpy(p, TEST_LOG_SIGNATURE, 4);
  p = put_u32(p + 4, static_cast<uint32_t>(size));
  p = put_u32(p, type);
  p = put_u32(p, static_cast<uint32_t>(strings.size()));
  p = put_u32(p, static_cast<uint32_t>(numbers.size()));
  for (std::string_view s : strings) {
    p = put_u32(p, static_cast<uint32_t>(s.size()));
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  for (long double n : numbers) p = put_number(p, n);
  put_u32(p, test_log_check_word(out, size - 4));
}

void test_log_append(std::string& out, uint32_t type, std::span<const std::string_view> strings,
                     std::span<const long double> numbers) {
  size_t begin = out.size();
  out.resize(begin + test_log_size(strings, numbers));
  test_log_write(out.data() + begin, type, strings, numbers);
}

std::string test_log_encode(const TestLogMessage& message) {
  std::vector<std::string_view> strings(message.strings.begin(), message.strings.end());
  std::string out;
  test_log_append(out, message.type, strings, message.numbers);
  return out;
}

bool TestLogDecoder::push(const void* data, size_t size, YError* error) {
  if (corrupt_) return refuse(error, "earlier data was refused");
  std::span<char> room = prepare(size);
  if (size > 0) std::memcpy(room.data(), data, size);
  return commit(size, error);
}

std::span<char> TestLogDecoder::prepare(size_t size) {
  // Once every checked message has been taken out, their bytes can go.
  if (next_ready_ == ready_.size() && scan_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + scan_, size_ - scan_);
    size_ -= scan_;
    scan_ = 0;
    ready_.clear();
    next_ready_ = 0;
  }
  // The storage only grows, so that the bytes of a read are not cleared first each time.
  if (buffer_.size() < size_ + size) buffer_.resize(std::max(size_ + size, 2 * buffer_.size()));
  return std::span<char>(buffer_.data() + size_, size);
}

bool TestLogDecoder::commit(size_t count, YError* error) {
  if (corrupt_) return refuse(error, "earlier data was refused");
  size_ += std::min(count, buffer_.size() - size_);
  return scan(error);
}

// Checks the framing of every complete message: everything pop() relies on is verified here.
bool TestLogDecoder::scan(YError* error) {
  for (;;) {
    size_t avail = size_ - scan_;
    const char* p = buffer_.data() + scan_;
    // The signature is checked as soon as its bytes are here, so garbage is refused early.
    // A whole signature compares as one word, which the compiler does inline.
    bool signature_ok = avail >= 4 ? std::memcmp(p, TEST_LOG_SIGNATURE, 4) == 0
                                   : std::memcmp(p, TEST_LOG_SIGNATURE, avail) == 0;
    if (!signature_ok) {
      corrupt_ = true;
      return refuse(error, "bad signature");
    }
    if (avail < 8) break;
    uint32_t length = load_le32(p + 4);
    if (length < TEST_LOG_HEADER_SIZE + 4 || length > TEST_LOG_MAX_MESSAGE) {
      corrupt_ = true;
      return refuse(error, "bad message length");
    }
    if (avail < length) break;

    const char* end = p + length - 4;
    if (test_log_check_word(p, length - 4) != load_le32(end)) {
      corrupt_ = true;
      return refuse(error, "check word mismatch");
    }
    uint32_t n_strings = load_le32(p + 12), n_numbers = load_le32(p + 16);
    const char* q = p + TEST_LOG_HEADER_SIZE;
    bool ok = true;
    for (uint32_t i = 0; i < n_strings; ++i) {
      if (end - q < 4 || static_cast<size_t>(end - q - 4) < load_le32(q)) {
        ok = false;
        break;
      }
      q += 4 + load_le32(q);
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

std::string_view TestLogView::string(uint32_t i) const {
  const char* q = strings;
  for (; i > 0; --i) q += 4 + load_le32(q);
  return std::string_view(q + 4, load_le32(q));
}

long double TestLogView::number(uint32_t i) const {
  return get_number(numbers + size_t(i) * TEST_LOG_NUMBER_SIZE);
}

bool TestLogDecoder::pop(TestLogView& view) {
  if (next_ready_ == ready_.size()) return false;
  // scan() has checked that the fields fit the message.
  const char* p = buffer_.data() + ready_[next_ready_++];
  view.type = load_le32(p + 8);
  view.n_strings = load_le32(p + 12);
  view.n_numbers = load_le32(p + 16);
  view.strings = p + TEST_LOG_HEADER_SIZE;
  const char* q = view.strings;
  for (uint32_t i = 0; i < view.n_strings; ++i) q += 4 + load_le32(q);
  view.numbers = q;
  return true;
}

bool TestLogDecoder::pop(TestLogMessage& message) {
  TestLogView view;
  if (!pop(view)) return false;
  message.type = view.type;
  message.strings.resize(view.n_strings);
  const char* q = view.strings;
  for (auto& s : message.strings) {
    uint32_t len = load_le32(q);
    s.assign(q + 4, len);
    q += 4 + len;
  }
  message.numbers.resize(view.n_numbers);
  for (uint32_t i = 0; i < view.n_numbers; ++i) message.numbers[i] = view.number(i);
  return true;
}

std::optional<TestLogMessage> TestLogDecoder::pop() {
  TestLogMessage m;
  if (!pop(m)) return std::nullopt;
  return m;
}

}  // namespace yarvel
