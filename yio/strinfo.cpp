#include "yio/strinfo.h"

#include <algorithm>
#include <cstring>

#include "base/core/little_endian.h"
#include "base/core/log.h"

namespace yarvel {
namespace {

constexpr uint8_t ITEM_MARKER = 0xFF;
constexpr uint8_t ALIAS_MARKER = 0xFE;
constexpr uint8_t END_BYTE = 0xFF;

// Byte `index` of the block, counting four per word, low byte first.
uint8_t byte_at(std::span<const uint32_t> words, std::size_t index) {
  return static_cast<uint8_t>(words[index / 4] >> (8 * (index % 4)));
}

// The text that starts at byte `start` and runs to the next zero byte; none when the block ends
// before a zero byte is found.
std::optional<std::string> text_at(std::span<const uint32_t> words, std::size_t start) {
  std::string text;
  for (std::size_t i = start; i < words.size() * 4; i++) {
    uint8_t byte = byte_at(words, i);
    if (byte == 0) return text;
    text.push_back(static_cast<char>(byte));
  }
  return std::nullopt;
}

// The text of the item whose value word is at `index`: its formatted string starts in the next
// word, and the text one byte after the marker.
std::optional<std::string> item_text(std::span<const uint32_t> words, std::size_t index) {
  if (index + 1 >= words.size()) return std::nullopt;
  return text_at(words, (index + 1) * 4 + 1);
}

// The words of a builder's byte string, copied to the stack when the block is small, as blocks
// nearly always are; the lookups on a block being built then allocate nothing.
class BuilderWords {
 public:
  explicit BuilderWords(std::string_view builder) {
    size_t n = builder.size() / 4;
    uint32_t* out = inline_;
    if (n > kInline) {
      heap_.resize(n);
      out = heap_.data();
    }
    const auto* b = reinterpret_cast<const unsigned char*>(builder.data());
    for (size_t i = 0; i < n; i++, b += 4)
      out[i] = load_le32(b);
    words_ = {out, n};
  }
  BuilderWords(const BuilderWords&) = delete;
  BuilderWords& operator=(const BuilderWords&) = delete;

  std::span<const uint32_t> span() const { return words_; }

 private:
  static constexpr size_t kInline = 256;
  uint32_t inline_[kInline];
  std::vector<uint32_t> heap_;
  std::span<const uint32_t> words_;
};

void append_word(std::string& builder, uint32_t word) {
  for (int k = 0; k < 4; k++) builder.push_back(static_cast<char>((word >> (8 * k)) & 0xFF));
}

// The formatted string of `text` as the bytes of its words; its length in words, 0 when the text
// has none.
unsigned format_bytes(std::string_view text, bool alias, uint8_t bytes[STRINFO_MAX_WORDS * 4]) {
  std::size_t length = text.size();
  if (length > STRINFO_MAX_TEXT) return 0;
  unsigned n = std::max<unsigned>(2, static_cast<unsigned>((length + 6) / 4));
  std::memset(bytes, 0, 4 * n);
  bytes[0] = alias ? ALIAS_MARKER : ITEM_MARKER;
  // An empty text may have no storage at all (a string read from a damaged file).
  if (length > 0) std::memcpy(bytes + 1, text.data(), length);
  bytes[4 * n - 1] = END_BYTE;
  return n;
}

// Appends the formatted string of `text`; false when it has none.
bool append_formatted(std::string& builder, std::string_view text, bool alias) {
  uint8_t bytes[STRINFO_MAX_WORDS * 4];
  unsigned n = format_bytes(text, alias, bytes);
  if (n == 0) return false;
  builder.append(reinterpret_cast<const char*>(bytes), 4 * n);
  return true;
}

// The index of the value word before the first formatted string of the builder's block whose
// bytes are `pattern` (`size` bytes), as strinfo_find_string finds it on the block's words;
// `either_marker` lets the first byte be the item or the alias marker. The block's bytes are its
// words' bytes, so the words need not be read out of them for the search.
int find_formatted(std::string_view builder, const uint8_t* pattern, size_t size, bool either_marker) {
  const auto* block = reinterpret_cast<const uint8_t*>(builder.data());
  size_t end = builder.size() / 4 * 4;
  for (size_t at = 4; at + size <= end; at += 4) {
    uint8_t marker = block[at];
    bool marker_matches = marker == pattern[0] || (either_marker && (marker == ITEM_MARKER || marker == ALIAS_MARKER));
    if (marker_matches && std::memcmp(block + at + 1, pattern + 1, size - 1) == 0) return static_cast<int>(at / 4 - 1);
  }
  return -1;
}

}  // namespace

unsigned strinfo_string_to_words(std::string_view text, uint32_t words[STRINFO_MAX_WORDS], bool alias) {
  uint8_t bytes[STRINFO_MAX_WORDS * 4];
  unsigned n = format_bytes(text, alias, bytes);
  for (unsigned i = 0; i < n; i++) {
    words[i] = load_le32(bytes + 4 * i);
  }
  return n;
}

int strinfo_scan(std::span<const uint32_t> words, std::span<const uint32_t> pattern) {
  if (pattern.size() > words.size()) return -1;
  // Every start is tried: skipping past a partial match would miss a pattern that overlaps itself.
  for (std::size_t i = 0; i + pattern.size() <= words.size(); i++) {
    if (std::equal(pattern.begin(), pattern.end(), words.begin() + i)) return static_cast<int>(i);
  }
  return -1;
}

int strinfo_find_string(std::span<const uint32_t> strinfo, std::string_view text, bool alias) {
  if (strinfo.empty()) return -1;
  uint32_t words[STRINFO_MAX_WORDS];
  unsigned n = strinfo_string_to_words(text, words, alias);
  if (n == 0) return -1;  // no entry can hold a text without a formatted form
  // A formatted string always follows a value word, so the search starts at word 1 and a match
  // at i of the shortened block puts the entry's value word at i.
  return strinfo_scan(strinfo.subspan(1), std::span<const uint32_t>(words, n));
}

int strinfo_find_integer(std::span<const uint32_t> strinfo, uint32_t value) {
  // A value word of an item is word 0 or follows the end byte of a formatted string, and is
  // followed by an item marker. A match in the last word has no string after it.
  for (std::size_t i = 0; i + 1 < strinfo.size(); i++) {
    if (strinfo[i] != value) continue;
    bool after_string = i == 0 || (strinfo[i - 1] >> 24) == END_BYTE;
    bool before_item = (strinfo[i + 1] & 0xFF) == ITEM_MARKER;
    if (after_string && before_item) return static_cast<int>(i);
  }
  return -1;
}

bool strinfo_is_string_valid(std::span<const uint32_t> strinfo, std::string_view text) {
  return strinfo_find_string(strinfo, text, false) >= 0;
}

std::optional<std::string> strinfo_string_from_enum(std::span<const uint32_t> strinfo, uint32_t value) {
  int index = strinfo_find_integer(strinfo, value);
  if (index < 0) return std::nullopt;
  return item_text(strinfo, static_cast<std::size_t>(index));
}

bool strinfo_enum_from_string(std::span<const uint32_t> strinfo, std::string_view text, uint32_t* result) {
  int index = strinfo_find_string(strinfo, text, false);
  if (index < 0) return false;
  if (result) *result = strinfo[static_cast<std::size_t>(index)];
  return true;
}

std::optional<std::string> strinfo_string_from_alias(std::span<const uint32_t> strinfo, std::string_view alias) {
  int index = strinfo_find_string(strinfo, alias, true);
  if (index < 0) return std::nullopt;
  return item_text(strinfo, strinfo[static_cast<std::size_t>(index)]);
}

std::vector<std::string> strinfo_enumerate_texts(std::span<const uint32_t> strinfo) {
  std::vector<std::string> texts;
  std::size_t size = strinfo.size() * 4;
  // From a marker to the end byte of its string, then past the next value word to the next marker.
  std::size_t pos = 4;
  while (pos < size) {
    if (byte_at(strinfo, pos) == ITEM_MARKER) {
      if (auto text = text_at(strinfo, pos + 1)) texts.push_back(std::move(*text));
    }
    std::size_t end = pos + 1;
    while (end < size && byte_at(strinfo, end) != END_BYTE) end++;
    if (end >= size) break;
    pos = end + 5;
  }
  return texts;
}

std::vector<uint32_t> strinfo_builder_words(std::string_view builder) {
  std::vector<uint32_t> words(builder.size() / 4);
  for (std::size_t i = 0; i < words.size(); i++) {
    words[i] = load_le32(builder.data() + 4 * i);
  }
  return words;
}

void strinfo_builder_append_item(std::string& builder, std::string_view text, uint32_t value) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, text.size() <= STRINFO_MAX_TEXT);
  append_word(builder, value);
  append_formatted(builder, text, false);
}

bool strinfo_builder_append_alias(std::string& builder, std::string_view alias, std::string_view target) {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_YIO, alias.size() <= STRINFO_MAX_TEXT, false);
  int index = strinfo_builder_find_string(builder, target, false);
  if (index < 0) return false;
  append_word(builder, static_cast<uint32_t>(index));
  append_formatted(builder, alias, true);
  return true;
}

int strinfo_builder_find_string(std::string_view builder, std::string_view text, bool alias) {
  uint8_t pattern[STRINFO_MAX_WORDS * 4];
  unsigned n = format_bytes(text, alias, pattern);
  if (n == 0) return -1;  // no entry can hold a text without a formatted form
  return find_formatted(builder, pattern, 4 * n, false);
}

bool strinfo_builder_contains(std::string_view builder, std::string_view text) {
  uint8_t pattern[STRINFO_MAX_WORDS * 4];
  unsigned n = format_bytes(text, false, pattern);
  return n != 0 && find_formatted(builder, pattern, 4 * n, true) >= 0;
}

bool strinfo_builder_contains_value(std::string_view builder, uint32_t value) {
  BuilderWords words(builder);
  return strinfo_find_integer(words.span(), value) >= 0;
}

}  // namespace yarvel
