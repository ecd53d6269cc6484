#include "base/test/testlog.h"

#include <cmath>
#include <cstring>

namespace yarvel {
namespace {

void put_u32(std::string& out, uint32_t v) {
  char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
  out.append(b, 4);
}

void put_u64(std::string& out, uint64_t v) {
  put_u32(out, static_cast<uint32_t>(v));
  put_u32(out, static_cast<uint32_t>(v >> 32));
}

uint32_t get_u32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

uint64_t get_u64(const char* p) { return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32; }

uint32_t fnv1a(const char* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 16777619u;
  }
  return h;
}

void put_number(std::string& out, long double value) {
  unsigned char cls = 0, sign = std::signbit(value) ? 1 : 0;
  int32_t exponent = 0;
  uint64_t mantissa = 0;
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
  out.push_back(static_cast<char>(cls));
  out.push_back(static_cast<char>(sign));
  out.append(2, '\0');
  put_u32(out, static_cast<uint32_t>(exponent));
  put_u64(out, mantissa);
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
    // Exponents beyond any long double saturate instead of overflowing the shift arithmetic.
    if (exponent > 20000) exponent = 20000;
    if (exponent < -20000) exponent = -20000;
    value = std::ldexp(static_cast<long double>(get_u64(p + 8)), exponent - 64);
  }
  return negative ? -value : value;
}

bool refuse(YError* error, const char* why) {
  return set_error(error, ErrorDomain::Failed, 0, std::string("corrupt test log stream: ") + why);
}

}  // namespace

std::string test_log_encode(const TestLogMessage& message) {
  std::string out;
  out.append(TEST_LOG_SIGNATURE, 4);
  put_u32(out, 0);  // length, filled in below
  put_u32(out, message.type);
  put_u32(out, static_cast<uint32_t>(message.strings.size()));
  put_u32(out, static_cast<uint32_t>(message.numbers.size()));
  for (const auto& s : message.strings) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out += s;
  }
  for (long double n : message.numbers) put_number(out, n);
  uint32_t length = static_cast<uint32_t>(out.size() + 4);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  put_u32(out, fnv1a(out.data(), out.size()));
  return out;
}

bool TestLogDecoder::push(const void* data, size_t size, YError* error) {
  if (corrupt_) return refuse(error, "earlier data was refused");
  buffer_.append(static_cast<const char*>(data), size);
  return parse(error);
}

bool TestLogDecoder::parse(YError* error) {
  for (;;) {
    size_t avail = buffer_.size() - start_;
    const char* p = buffer_.data() + start_;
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
    if (fnv1a(p, length - 4) != get_u32(end)) {
      corrupt_ = true;
      return refuse(error, "check word mismatch");
    }
    TestLogMessage message;
    message.type = get_u32(p + 8);
    uint32_t n_strings = get_u32(p + 12), n_numbers = get_u32(p + 16);
    const char* q = p + TEST_LOG_HEADER_SIZE;
    bool ok = true;
    for (uint32_t i = 0; i < n_strings && ok; ++i) {
      if (end - q < 4) {
        ok = false;
        break;
      }
      uint32_t len = get_u32(q);
      q += 4;
      if (static_cast<size_t>(end - q) < len) {
        ok = false;
        break;
      }
      message.strings.emplace_back(q, len);
      q += len;
    }
    if (ok && static_cast<size_t>(end - q) != size_t(n_numbers) * TEST_LOG_NUMBER_SIZE) ok = false;
    if (!ok) {
      corrupt_ = true;
      return refuse(error, "message contents do not match its length");
    }
    message.numbers.reserve(n_numbers);
    for (uint32_t i = 0; i < n_numbers; ++i, q += TEST_LOG_NUMBER_SIZE)
      message.numbers.push_back(get_number(q));
    ready_.push_back(std::move(message));
    start_ += length;
  }
  // Drop consumed bytes once they are the larger part of the buffer.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return true;
}

std::optional<TestLogMessage> TestLogDecoder::pop() {
  if (ready_.empty()) return std::nullopt;
  TestLogMessage m = std::move(ready_.front());
  ready_.pop_front();
  return m;
}

}  // namespace yarvel
