// The test log: the binary stream a test program writes to its report descriptor (given with
// --YTestLogFD=N), one message per event, and the decoder that the test runner reads it with.
//
// Message layout (all integers unsigned 32-bit little-endian unless said otherwise):
//
//   offset  size  field
//   0       4     signature "YTL1"
//   4       4     total length of the message in bytes, signature and trailer included
//   8       4     type (TestLogType)
//   12      4     number of strings S
//   16      4     number of numbers N
//   20      ...   S strings, each: length L, then L bytes (no terminator; may hold any byte)
//   ...     16*N  N numbers, each a long double split for exact transport:
//                   byte 0: class (0 finite, 1 infinite, 2 not a number), byte 1: sign (0/1),
//                   bytes 2..3: zero, bytes 4..7: binary exponent (signed 32-bit),
//                   bytes 8..15: mantissa (unsigned 64-bit): value = mantissa * 2^(exponent-64)
//   end-4   4     check word: FNV-1a (32-bit) over the 32-bit little-endian words of every
//                 byte before it, the last word padded with zero bytes
//
// A length, count or check word that does not fit makes the stream corrupt: the decoder refuses
// it, keeps refusing everything after it, and never reads outside what it was given. Messages
// longer than TEST_LOG_MAX_MESSAGE are refused as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>

namespace yarvel {

enum class TestLogType : uint32_t {
  None = 0,
  Error = 1,        // strings: error text
  StartBinary = 2,  // strings: program file, random seed
  ListCase = 3,     // strings: test path
  SkipCase = 4,     // strings: test path
  StartCase = 5,    // strings: test path
  StopCase = 6,     // numbers: status (0 success), number of forks, duration in seconds
  MinResult = 7,    // strings: description; numbers: value
  MaxResult = 8,    // strings: description; numbers: value
  Message = 9,      // strings: message text
  StartSuite = 10,  // strings: suite path
  StopSuite = 11,
};

inline constexpr char TEST_LOG_SIGNATURE[4] = {'Y', 'T', 'L', '1'};
inline constexpr size_t TEST_LOG_HEADER_SIZE = 20;
inline constexpr size_t TEST_LOG_NUMBER_SIZE = 16;
inline constexpr size_t TEST_LOG_MAX_MESSAGE = 64u << 20;

struct TestLogMessage {
  uint32_t type = 0;
  std::vector<std::string> strings;
  std::vector<long double> numbers;

  TestLogType kind() const { return static_cast<TestLogType>(type); }
};

/// A message read in place from the decoder's buffer, without copying its fields: valid until the
/// decoder is given more bytes or destroyed.
struct TestLogView {
  uint32_t type = 0;
  uint32_t n_strings = 0;
  uint32_t n_numbers = 0;
  const char* strings = nullptr;  // the first string's length word
  const char* numbers = nullptr;  // the first number

  TestLogType kind() const { return static_cast<TestLogType>(type); }
  /// String i (< n_strings); the bytes as sent, which may hold NUL bytes.
  std::string_view string(uint32_t i) const;
  /// Number i (< n_numbers).
  long double number(uint32_t i) const;
};

/// The bytes of one message.
std::string test_log_encode(const TestLogMessage& message);
/// Appends the bytes of one message to `out` (which keeps its capacity between calls, so a
/// writer of many messages does not allocate for each).
void test_log_append(std::string& out, uint32_t type, std::span<const std::string_view> strings,
                     std::span<const long double> numbers);

/// The size of the message with these fields, and the message written at `out` (which has room
/// for that many bytes): for a writer that keeps its own buffer.
size_t test_log_size(std::span<const std::string_view> strings,
                     std::span<const long double> numbers);
void test_log_write(char* out, uint32_t type, std::span<const std::string_view> strings,
                    std::span<const long double> numbers);

/// The check word of a message's first `size` bytes (everything before the check word).
uint32_t test_log_check_word(const char* data, size_t size);

/// Reassembles messages from bytes that arrive in any chunking.
class TestLogDecoder {
 public:
  /// Adds bytes. False once the stream is corrupt (then and for every later call).
  bool push(const void* data, size_t size, YError* error = nullptr);
  /// Room for up to `size` bytes after those held, for a reader that reads straight into the
  /// decoder; commit() then adds the first `count` of them as push() would. Views taken out
  /// before are no longer valid.
  std::span<char> prepare(size_t size);
  bool commit(size_t count, YError* error = nullptr);
  /// The next complete message, if one has arrived.
  std::optional<TestLogMessage> pop();
  /// Same, into `message`, whose storage is reused (no allocation per message in a long run).
  bool pop(TestLogMessage& message);
  /// Same, as a view into the decoder's buffer (nothing is copied).
  bool pop(TestLogView& view);
  bool corrupt() const { return corrupt_; }
  /// Bytes held that do not yet make a complete message.
  size_t buffered() const { return size_ - scan_; }

 private:
  bool scan(YError* error);

  std::string buffer_;           // storage; its first size_ bytes are the stream's
  size_t size_ = 0;
  size_t scan_ = 0;              // where the first message not yet checked starts
  std::vector<size_t> ready_;    // offsets of checked messages not yet taken out
  size_t next_ready_ = 0;
  bool corrupt_ = false;
};

}  // namespace yarvel
