#include "yio/strinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yarvel {
namespace {

// Takes ints because 0xFF in a braced list of char is a narrowing error where char is signed.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Unpacks by shifting, lowest byte first, so the result does not depend on the host's byte order.
// A refused text gives zero words and so an empty string.
std::string formatted(std::string_view text, bool alias) {
  uint32_t words[STRINFO_MAX_WORDS];
  unsigned n = strinfo_string_to_words(text, words, alias);
  std::string out;
  for (unsigned i = 0; i < n; i++)
    for (int k = 0; k < 4; k++) out.push_back(static_cast<char>(words[i] >> (8 * k)));
  return out;
}

TEST(StrinfoFormat, TextsFormatToWholeWordsEndingInFF) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"ab", bytes({0xFF, 'a', 'b', 0, 0, 0, 0, 0xFF})},
      {"hello", bytes({0xFF, 'h', 'e', 'l', 'l', 'o', 0, 0xFF})},
      {"abcdef", bytes({0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0, 0xFF})},
      {"", bytes({0xFF, 0, 0, 0, 0, 0, 0, 0xFF})},
  };
  for (const auto& c : cases) EXPECT_EQ(formatted(c.text, false), c.expected) << c.text;
  // An empty text without storage, as a string read from a damaged file can be.
  EXPECT_EQ(formatted(std::string_view(), false), bytes({0xFF, 0, 0, 0, 0, 0, 0, 0xFF}));
  EXPECT_EQ(formatted("ab", true), bytes({0xFE, 'a', 'b', 0, 0, 0, 0, 0xFF}));
}

// Marker, 65 characters, one zero and the closing 0xFF make 68 bytes, or 17 words. One more
// character would need an 18th word and is refused with 0.
TEST(StrinfoFormat, SixtyFiveBytesIsTheLongestText) {
  uint32_t words[STRINFO_MAX_WORDS];
  EXPECT_EQ(strinfo_string_to_words(std::string(65, 'x'), words, false), 17u);
  EXPECT_EQ(words[16] >> 24, 0xFFu);
  EXPECT_EQ(strinfo_string_to_words(std::string(66, 'x'), words, false), 0u);
}

// The enumeration none = 0, some = 1 with the alias any for some.
std::string example_block() {
  std::string block;
  strinfo_builder_append_item(block, "none", 0);
  strinfo_builder_append_item(block, "some", 1);
  // The target must already be in the block, because the alias stores its word index: "none" fills
  // words 0 to 2, so "some" starts at 3.
  EXPECT_TRUE(strinfo_builder_append_alias(block, "any", "some"));
  return block;
}

TEST(StrinfoBuilder, BuildsTheExampleBlockByteForByte) {
  EXPECT_EQ(example_block(), bytes({0, 0, 0, 0, 0xFF, 'n', 'o', 'n', 'e', 0, 0, 0xFF,  //
                                    1, 0, 0, 0, 0xFF, 's', 'o', 'm', 'e', 0, 0, 0xFF,  //
                                    3, 0, 0, 0, 0xFE, 'a', 'n', 'y', 0, 0, 0, 0xFF}));
}

TEST(StrinfoBuilder, WordsAreTheLittleEndianReadingOfTheBytes) {
  std::vector<uint32_t> words = strinfo_builder_words(bytes({0xFF, 'a', 'b', 0, 0, 0, 0, 0xFF}));
  EXPECT_EQ(words, (std::vector<uint32_t>{0x006261FF, 0xFF000000}));
}

TEST(StrinfoBuilder, AliasNeedsAnItemAsTarget) {
  std::string block = example_block();
  std::string before = block;
  EXPECT_FALSE(strinfo_builder_append_alias(block, "other", "missing"));
  EXPECT_FALSE(strinfo_builder_append_alias(block, "other", "any"));  // an alias is no target
  EXPECT_EQ(block, before);
}

TEST(StrinfoBuilder, ContainsItemsAndAliasesAndItemValues) {
  std::string block = example_block();
  EXPECT_TRUE(strinfo_builder_contains(block, "none"));
  EXPECT_TRUE(strinfo_builder_contains(block, "any"));
  EXPECT_FALSE(strinfo_builder_contains(block, "som"));
  EXPECT_FALSE(strinfo_builder_contains("", "none"));
  EXPECT_TRUE(strinfo_builder_contains_value(block, 0));
  EXPECT_TRUE(strinfo_builder_contains_value(block, 1));
  EXPECT_FALSE(strinfo_builder_contains_value(block, 3));  // the alias's target index, not a value
}

TEST(StrinfoLookup, FindsEntriesOfTheExampleBlock) {
  std::vector<uint32_t> words = strinfo_builder_words(example_block());
  ASSERT_EQ(words.size(), 9u);
  // Results are indexes of the entry's value word, not entry numbers; each entry here is three
  // words long.
  EXPECT_EQ(strinfo_find_string(words, "some", false), 3);
  EXPECT_EQ(strinfo_find_string(words, "none", false), 0);
  EXPECT_EQ(strinfo_find_string(words, "any", true), 6);
  EXPECT_EQ(strinfo_find_string(words, "any", false), -1);
  EXPECT_EQ(strinfo_find_string(words, "some", true), -1);
  EXPECT_EQ(strinfo_find_string({}, "some", false), -1);
  EXPECT_EQ(strinfo_find_string(words, std::string(66, 'x'), false), -1);
  EXPECT_EQ(strinfo_find_integer(words, 1), 3);
  EXPECT_EQ(strinfo_find_integer(words, 3), -1);

  EXPECT_TRUE(strinfo_is_string_valid(words, "none"));
  EXPECT_FALSE(strinfo_is_string_valid(words, "any"));
  EXPECT_EQ(strinfo_string_from_enum(words, 1), "some");
  EXPECT_EQ(strinfo_string_from_enum(words, 7), std::nullopt);
  EXPECT_EQ(strinfo_string_from_alias(words, "any"), "some");
  EXPECT_EQ(strinfo_string_from_alias(words, "some"), std::nullopt);
  // Starts at a number no entry has, so the 1 checked below must have been written by the call.
  uint32_t number = 99;
  EXPECT_TRUE(strinfo_enum_from_string(words, "some", &number));
  EXPECT_EQ(number, 1u);
  EXPECT_FALSE(strinfo_enum_from_string(words, "any", &number));
  EXPECT_EQ(strinfo_enumerate_texts(words), (std::vector<std::string>{"none", "some"}));
}

TEST(StrinfoLookup, ValuesThatLookLikeMarkersDoNotConfuseTheWalk) {
  // Values whose bytes are 0xFF sit between strings; flags values use the high bits.
  std::string block;
  // The text "low" ends in the word 0xFF000000, and the next word, the value of "high", is
  // identical. Only position tells them apart.
  strinfo_builder_append_item(block, "low", 0xFF);
  strinfo_builder_append_item(block, "high", 0xFF000000u);
  strinfo_builder_append_item(block, "a-rather-long-member-name", 0x80000000u);
  std::vector<uint32_t> words = strinfo_builder_words(block);
  EXPECT_EQ(strinfo_enumerate_texts(words),
            (std::vector<std::string>{"low", "high", "a-rather-long-member-name"}));
  EXPECT_EQ(strinfo_string_from_enum(words, 0xFF000000u), "high");
  EXPECT_EQ(strinfo_string_from_enum(words, 0x80000000u), "a-rather-long-member-name");
}

TEST(StrinfoScan, FindsTheFirstOccurrence) {
  std::vector<uint32_t> block = {1, 2, 1, 1, 2, 3};
  struct Case {
    std::vector<uint32_t> pattern;
    int expected;
  } cases[] = {
      {{1, 2}, 0}, {{1, 2, 3}, 3}, {{1, 1, 2}, 2}, {{3}, 5}, {{4}, -1}, {{1, 2, 1, 1, 2, 3, 4}, -1},
  };
  // {1, 2, 3} matches its first two words at index 0, fails on the third, and is found at 3.
  for (const auto& c : cases) EXPECT_EQ(strinfo_scan(block, c.pattern), c.expected);
}

TEST(StrinfoLookup, HostileBlocksReadNothingOutsideThemselves) {
  // An alias pointing past the end, a string without terminator, a lone value word.
  std::vector<uint32_t> alias_out_of_range = {0x1000, 0x6E6166FE, 0xFF000079};
  // The text matches, but its target index 0x1000 is 4096 in a block of three words.
  EXPECT_EQ(strinfo_string_from_alias(alias_out_of_range, "fany"), std::nullopt);
  // The last byte is 0xFF, but no zero byte precedes it, so this does not count as a text.
  std::vector<uint32_t> unterminated = {5, 0x616161FF, 0xFF616161};
  EXPECT_EQ(strinfo_string_from_enum(unterminated, 5), std::nullopt);
  EXPECT_TRUE(strinfo_enumerate_texts(unterminated).empty());
  std::vector<uint32_t> lone = {5};
  // The number matches, yet no text follows it, so there is no entry to find.
  EXPECT_EQ(strinfo_find_integer(lone, 5), -1);
  EXPECT_TRUE(strinfo_enumerate_texts(lone).empty());
  std::vector<uint32_t> ragged = {0, 0x00FF00FF, 0xFFFFFFFF, 0xFF};
  EXPECT_NO_FATAL_FAILURE(strinfo_enumerate_texts(ragged));
}

}  // namespace
}  // namespace yarvel
