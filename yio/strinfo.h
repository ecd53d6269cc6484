// String-info blocks: the word arrays that encode enumeration members, flags, choices and aliases.
//
// A block is a sequence of 32-bit words made of entries; each entry is one value word followed by
// one formatted string. For an item (a member or a choice) the value word is the item's number
// (the enumeration value, the flags bit, or 0 for a choice); for an alias it is the index, within
// the block, of the target item's value word.
//
// A text of L bytes (L at most 65) is formatted as n = max(2, (L + 6) / 4) words, 4n bytes:
//   byte 0          marker: 0xFF for an item, 0xFE for an alias
//   bytes 1..L      the text
//   byte L + 1      0 (the terminator)
//   up to 4n - 2    0
//   byte 4n - 1     0xFF
// so every formatted string is at least 8 bytes long and ends in 0xFF.
//
// On disk (in a compiled schema) a block is an "au" value whose elements are the words, each the
// little-endian reading of four block bytes. In memory the functions below take the words as those
// numbers, so byte k of word w is (w >> 8k) & 0xFF on every host. The builders keep a block as a
// growing byte string whose bytes are the block's bytes.
//
// Lookups are linear scans: blocks are small. The reading functions never look outside the block
// they are given, whatever its contents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/variant.h>

namespace yarvel {

/// The longest formatted string, in words (a text of 65 bytes).
inline constexpr unsigned STRINFO_MAX_WORDS = 17;
/// The longest text that has a formatted form.
inline constexpr std::size_t STRINFO_MAX_TEXT = 65;

/// Formats `text` with the item or alias marker into `words`; returns its length in words, or 0
/// when the text is longer than STRINFO_MAX_TEXT.
unsigned strinfo_string_to_words(std::string_view text, uint32_t words[STRINFO_MAX_WORDS], bool alias);

/// Index of the first place where `pattern` occurs in `words`, or -1.
int strinfo_scan(std::span<const uint32_t> words, std::span<const uint32_t> pattern);

/// Index of the value word of the entry whose formatted string is `text`'s (with the item or alias
/// marker), or -1.
int strinfo_find_string(std::span<const uint32_t> strinfo, std::string_view text, bool alias);

/// Index of the value word of the first item holding `value`, or -1. Alias entries never match.
int strinfo_find_integer(std::span<const uint32_t> strinfo, uint32_t value);

/// True when `text` is an item of the block (aliases do not count).
bool strinfo_is_string_valid(std::span<const uint32_t> strinfo, std::string_view text);

/// The text of the item holding `value`, or none.
std::optional<std::string> strinfo_string_from_enum(std::span<const uint32_t> strinfo, uint32_t value);

/// True, with the item's number in *result, when `text` is an item.
bool strinfo_enum_from_string(std::span<const uint32_t> strinfo, std::string_view text, uint32_t* result);

/// The text of the item that the alias `alias` stands for, or none.
std::optional<std::string> strinfo_string_from_alias(std::span<const uint32_t> strinfo, std::string_view alias);

/// The texts of all items (no aliases), in block order.
std::vector<std::string> strinfo_enumerate_texts(std::span<const uint32_t> strinfo);
/// The words of a builder's byte string (each four bytes read little-endian).
std::vector<uint32_t> strinfo_builder_words(std::string_view builder);

/// Appends the value word and `text` formatted as an item. `text` must have a formatted form.
void strinfo_builder_append_item(std::string& builder, std::string_view text, uint32_t value);

/// Appends `alias` standing for the item `target`; false (nothing appended) when `target` is not
/// an item of the block. `alias` must have a formatted form.
bool strinfo_builder_append_alias(std::string& builder, std::string_view alias, std::string_view target);

/// strinfo_find_string on a builder's byte string.
int strinfo_builder_find_string(std::string_view builder, std::string_view text, bool alias);

/// True when `text` is an item or an alias of the block.
bool strinfo_builder_contains(std::string_view builder, std::string_view text);

/// True when some item of the block holds `value`.
bool strinfo_builder_contains_value(std::string_view builder, uint32_t value);

}  // namespace yarvel
