/*
 * Checks the test log's encoder and decoder against each other, then against fixed wire bytes and
 * damaged streams. The round-trip, view and chunking tests share one list of sample messages and
 * compare results field by field through the same helper, so a sample added there reaches all
 * three. The fixed-byte test catches a change made to encoder and decoder alike, which a round
 * trip cannot see. The damage test starts from a valid message, overwrites one field and, where a
 * later check is the target, recomputes the check word.
 */
#include "base/test/testlog.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace yarvel {
namespace {

TestLogMessage make(uint32_t type, std::vector<std::string> strings,
                    std::vector<long double> numbers = {}) {
  TestLogMessage m;
  m.type = type;
  m.strings = std::move(strings);
  m.numbers = std::move(numbers);
  return m;
}

// NaN never equals itself, so a NaN is matched only by being one, and its sign is left to the
// wire-byte test. The sign bit is compared separately because 0.0 == -0.0 would hide a lost sign.
// The ASSERT on the sizes leaves this helper before the loop could index past the end, but it does
// not stop the calling test.
void expect_same(const TestLogMessage& got, const TestLogMessage& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.strings, want.strings);
  ASSERT_EQ(got.numbers.size(), want.numbers.size());
  for (size_t i = 0; i < want.numbers.size(); ++i) {
    if (std::isnan(want.numbers[i])) {
      EXPECT_TRUE(std::isnan(got.numbers[i]));
    } else {
      EXPECT_EQ(got.numbers[i], want.numbers[i]) << i;
      EXPECT_EQ(std::signbit(got.numbers[i]), std::signbit(want.numbers[i])) << i;
    }
  }
}

// Built once and returned by reference, so an index means the same message in every test. The
// explicit length 10 keeps the bytes after the NUL, which a plain literal would lose. Type 12345
// is outside TestLogType and must still pass through, and its 70000-byte string makes a message of
// 70028 bytes, longer than the largest chunk used below.
const std::vector<TestLogMessage>& samples() {
  static const std::vector<TestLogMessage> messages = {
      make(0, {}),
      make(2, {"./prog", "Y1S0123456789abcdef"}),
      make(1, {"two\nlines\n"}),
      make(9, {std::string("nul\0inside", 10), ""}),
      make(6, {}, {0.0L, -0.0L, 1.5L, 0.1L, 3.0L}),
      make(7, {"range"},
           {std::numeric_limits<long double>::max(), std::numeric_limits<long double>::denorm_min(),
            -std::numeric_limits<long double>::min(), INFINITY, -INFINITY, NAN}),
      make(12345, {std::string(70000, 'x')}),
  };
  return messages;
}

TEST(TestLog, RoundTrip) {
  // One decoder takes all the samples in turn, so state left by an earlier message would show up
  // in a later one.
  TestLogDecoder decoder;
  for (const auto& m : samples()) {
    std::string bytes = test_log_encode(m);
    ASSERT_TRUE(decoder.push(bytes.data(), bytes.size()));
    auto got = decoder.pop();
    ASSERT_TRUE(got);
    expect_same(*got, m);
    EXPECT_FALSE(decoder.pop());
  }
  EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(TestLog, ViewsReadTheFieldsInPlace) {
  std::string stream;
  for (const auto& m : samples()) stream += test_log_encode(m);
  TestLogDecoder decoder;
  ASSERT_TRUE(decoder.push(stream.data(), stream.size()));
  for (const auto& want : samples()) {
    TestLogView view;
    ASSERT_TRUE(decoder.pop(view));
    TestLogMessage got;
    got.type = view.type;
    for (uint32_t i = 0; i < view.n_strings; ++i) got.strings.emplace_back(view.string(i));
    for (uint32_t i = 0; i < view.n_numbers; ++i) got.numbers.push_back(view.number(i));
    expect_same(got, want);
  }
  TestLogView view;
  EXPECT_FALSE(decoder.pop(view));
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that a byte such as 0xc0 gives the indexes 12 and 0 ("c0") rather than a negative
  // one.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The bytes on the wire, which the runner and every program built before a change must agree on.
TEST(TestLog, WireBytesOfNumbersAndMessages) {
  struct Case {
    long double value;
    const char* bytes;  // class, sign, 0, 0, exponent, mantissa (both little-endian)
  };
  // The expected bytes assume a long double with a 64-bit mantissa. A finite value is scaled until
  // the mantissa's top bit is set: 1.5 is 0.75 * 2^1, giving exponent 1 and mantissa
  // 0xc000000000000000, and 3.0 differs only in exponent 2. The smallest long double stays
  // unscaled, with mantissa 1 and exponent -16381, which is 2^-16445.
  const Case cases[] = {
      {0.0L, "00000000000000000000000000000000"},
      {-0.0L, "00010000000000000000000000000000"},
      {1.5L, "000000000100000000000000000000c0"},
      {static_cast<long double>(0.1), "00000000fdffffff00d0cccccccccccc"},
      {3.0L, "000000000200000000000000000000c0"},
      {std::numeric_limits<long double>::denorm_min(), "0000000003c0ffff0100000000000000"},
      {-std::numeric_limits<long double>::max(), "0001000000400000ffffffffffffffff"},
      {static_cast<long double>(std::numeric_limits<double>::denorm_min()),
       "00000000cffbffff0000000000000080"},
      {INFINITY, "01000000000000000000000000000000"},
      {-INFINITY, "01010000000000000000000000000000"},
      {NAN, "02000000000000000000000000000000"},
      {-NAN, "02010000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    std::string out;
    test_log_append(out, 6, {}, std::span<const long double>(&c.value, 1));
    ASSERT_EQ(out.size(), TEST_LOG_HEADER_SIZE + TEST_LOG_NUMBER_SIZE + 4);
    EXPECT_EQ(hex(std::string_view(out).substr(TEST_LOG_HEADER_SIZE, TEST_LOG_NUMBER_SIZE)),
              c.bytes)
        << static_cast<double>(c.value);
  }
  // A case's end and the next case's start, as the framework writes them between two cases.
  std::string out;
  const long double stop[] = {0.0L, 0.0L, static_cast<long double>(1.25e-6)};
  const std::string_view path[] = {"/many/17"};
  test_log_append(out, 6, {}, stop);
  // Appending must leave the first message intact. The lengths are 72 (20 + 3 * 16 + 4) and 36 (20
  // + 4 + 8 + 4), each counting its own message only.
  test_log_append(out, 5, path, {});
  EXPECT_EQ(hex(out),
            "59544c3148000000060000000000000003000000"
            "00000000000000000000000000000000"
            "00000000000000000000000000000000"
            "00000000edffffff0088471b47acc5a7"
            "190fbc70"
            "59544c312400000005000000010000000000000008000000"
            "2f6d616e792f3137"
            "6a1936ff");
}

TEST(TestLog, MessagesArriveWhateverTheChunking) {
  std::string stream;
  // ends[k] is the stream offset just past message k; comparing it with the bytes delivered so far
  // shows whether a message came out too early or too late.
  std::vector<size_t> ends;
  for (const auto& m : samples()) {
    stream += test_log_encode(m);
    ends.push_back(stream.size());
  }
  // Bytes pushed, or read straight into the decoder with more room asked for than arrives (as a
  // short read of the report pipe does).
  for (bool in_place : {false, true})
  for (size_t chunk : {size_t(1), size_t(3), size_t(4096)}) {
    TestLogDecoder decoder;
    size_t next = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      size_t n = std::min(chunk, stream.size() - at);
      if (in_place) {
        // The 7 spare bytes are never filled, and commit(n) must keep them out of the stream.
        std::span<char> room = decoder.prepare(n + 7);
        ASSERT_EQ(room.size(), n + 7);
        std::memcpy(room.data(), stream.data() + at, n);
        ASSERT_TRUE(decoder.commit(n));
      } else {
        ASSERT_TRUE(decoder.push(stream.data() + at, n));
      }
      // A message comes out exactly once all of its bytes are in.
      while (auto m = decoder.pop()) {
        ASSERT_LT(next, ends.size());
        EXPECT_LE(ends[next], at + n);
        expect_same(*m, samples()[next]);
        ++next;
      }
      if (next < ends.size()) {
        EXPECT_GT(ends[next], at + n);
      }
    }
    EXPECT_EQ(next, samples().size()) << "chunk " << chunk << (in_place ? " in place" : "");
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

// Rewrites the check word so that only the damage under test is wrong.
std::string reseal(std::string bytes) {
  // Needs at least 4 bytes, since the last four are taken to be the old check word.
  uint32_t h = yarvel::test_log_check_word(bytes.data(), bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>((h >> (8 * i)) & 0xff);
  return bytes;
}

void put_u32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

TEST(TestLog, GarbageIsRefused) {
  const std::string good = test_log_encode(make(9, {"hello"}, {1.0L}));
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"text", "hello world, this is not a log"});
  // Two bytes are far short of a header, yet the second already contradicts the signature, so push
  // must fail now instead of waiting for more.
  cases.push_back({"one bad byte", "Y"
                                   "X"});
  std::string b = good;
  put_u32(b, 4, 8);
  cases.push_back({"length below the header", b});
  b = good;
  // Above TEST_LOG_MAX_MESSAGE, so it must be refused at once; a decoder that trusted it would
  // wait for 4 GiB.
  put_u32(b, 4, 0xffffffffu);
  cases.push_back({"huge length", b});
  b = good;
  b[22] ^= 1;
  cases.push_back({"check word", b});
  b = good;
  // Offset 20 is the length word of "hello". With the check word valid again, only the bounds
  // check can refuse 1000 bytes in a 49-byte message.
  put_u32(b, 20, 1000);
  cases.push_back({"string past the end", reseal(b)});
  b = good;
  put_u32(b, 12, 0x7fffffff);
  cases.push_back({"string count past the end", reseal(b)});
  b = good;
  // Two numbers need 32 bytes, but only 16 lie between the string and the check word.
  put_u32(b, 16, 2);
  cases.push_back({"number count", reseal(b)});

  for (const auto& c : cases) {
    TestLogDecoder decoder;
    // The intact message in front shows that damage does not cost what was already complete, even
    // though the push that brought both returns false.
    std::string stream = good + c.bytes;
    YError error;
    EXPECT_FALSE(decoder.push(stream.data(), stream.size(), &error)) << c.name;
    EXPECT_TRUE(decoder.corrupt()) << c.name;
    EXPECT_EQ(error.message.rfind("corrupt test log stream", 0), 0u) << error.message;
    // What came before the damage is still delivered; nothing after it.
    EXPECT_TRUE(decoder.pop()) << c.name;
    EXPECT_FALSE(decoder.pop()) << c.name;
    // Even a valid message is refused now, because corruption is permanent for a decoder.
    EXPECT_FALSE(decoder.push(good.data(), good.size())) << c.name;
    EXPECT_FALSE(decoder.pop()) << c.name;
  }
}

TEST(TestLog, TruncatedMessageWaits) {
  std::string bytes = test_log_encode(make(5, {"/a/b"}));
  TestLogDecoder decoder;
  // An incomplete message is not corruption: 31 of its 32 bytes are accepted and stay counted as
  // buffered until the last one arrives.
  ASSERT_TRUE(decoder.push(bytes.data(), bytes.size() - 1));
  EXPECT_FALSE(decoder.pop());
  EXPECT_EQ(decoder.buffered(), bytes.size() - 1);
  ASSERT_TRUE(decoder.push(bytes.data() + bytes.size() - 1, 1));
  EXPECT_TRUE(decoder.pop());
}

}  // namespace
}  // namespace yarvel
