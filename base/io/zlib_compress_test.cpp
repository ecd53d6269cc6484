/*
 * Checks the compression helpers against zlib's own uncompress, against each other and against
 * broken input. The same inputs go through both decoders, so an error shared by our two directions
 * would still be noticed. Later tests cover the level range, writing into a caller's buffer and
 * streams that must be refused.
 */
#include "base/io/zlib_compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace yarvel {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  // The fixed seed gives the same bytes on each run, so sizes and failures can be repeated.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Streams we write must be plain zlib streams that any zlib reader accepts.
TEST(ZlibCompress, RoundTripsThroughZlibItself) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 17) + " of some text\n";
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {}, bytes_of("a"), bytes_of(text), random_bytes(100000)};
  for (const auto& input : inputs) {
    for (int level : {0, 1, 9}) {
      auto packed = zlib_compress(input, level, nullptr);
      ASSERT_TRUE(packed) << input.size();
      ASSERT_GE(packed->size(), 2u);
      EXPECT_EQ((*packed)[0] & 0x0f, 8) << "deflate method";
      // RFC 1950 requires the first two bytes, read as a big-endian number, to be a multiple of
      // 31. For 0x78 0xda that is 30938 = 31 * 998, and the low four bits of 0x78 are the 8 tested
      // above.
      EXPECT_EQ(((*packed)[0] * 256 + (*packed)[1]) % 31, 0) << "header check bits";

      // One spare byte, so that the buffer is not empty for the empty input and a stream that
      // inflates to one byte too many shows up in back_size.
      std::vector<std::uint8_t> back(input.size() + 1);
      uLongf back_size = back.size();
      ASSERT_EQ(uncompress(back.data(), &back_size, packed->data(), packed->size()), Z_OK);
      back.resize(back_size);
      EXPECT_EQ(back, input);

      std::vector<std::uint8_t> ours(input.size());
      EXPECT_TRUE(zlib_decompress(*packed, ours, nullptr));
      EXPECT_EQ(ours, input);
    }
  }
  auto packed = zlib_compress(bytes_of(text), 9, nullptr);
  // The text repeats after 17 lines, so a result above a tenth would mean that matches are not
  // being found.
  EXPECT_LT(packed->size(), text.size() / 10);
}

TEST(ZlibCompress, RefusesLevelOutsideZlibRange) {
  YError error;
  EXPECT_FALSE(zlib_compress(bytes_of("x"), 10, &error));
  // Levels 10 and -1 lie just outside the range on either side. The null error pointers check that
  // a caller may decline the message.
  EXPECT_FALSE(zlib_compress(bytes_of("x"), -1, nullptr));
  EXPECT_FALSE(zlib_compress_bound(1, 10, nullptr));
  std::uint8_t room[64];
  EXPECT_FALSE(zlib_compress_into(bytes_of("x"), -1, room, nullptr));
}

TEST(ZlibCompress, IntoCallersBufferGivesTheSameStream) {
  const auto input = random_bytes(5000);
  const auto expected = *zlib_compress(input, 9, nullptr);
  // Larger than the bound and filled with 0xee, so the returned size has to be the stream's and
  // not the buffer's. The second round overwrites the result of the first and reuses the
  // compressor.
  std::vector<std::uint8_t> out(*zlib_compress_bound(input.size(), 9, nullptr) + 3, 0xee);
  // Twice, as a program packing many buffers does.
  for (int round = 0; round < 2; ++round) {
    std::optional<std::size_t> n = zlib_compress_into(input, 9, out, nullptr);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + *n), expected);
  }
  // Random bytes do not shrink: a buffer of their own size has no room for the stream.
  std::vector<std::uint8_t> small(input.size());
  YError error;
  EXPECT_FALSE(zlib_compress_into(input, 9, small, &error));
  EXPECT_EQ(error.message, "Compression failed");
}

TEST(ZlibDecompress, RejectsDamagedStreams) {
  const auto input = bytes_of(std::string(5000, 'q') + "tail");
  const auto good = *zlib_compress(input, 9, nullptr);
  auto flipped = good;
  // The stream ends in a four-byte checksum of the uncompressed data, so this change leaves the
  // compressed data intact and just the comparison fails.
  flipped[flipped.size() - 1] ^= 0x55;  // adler-32 trailer
  auto trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    // The size the caller claims. Two cases use an intact stream with a claim one byte off in
    // either direction; the truncated one loses the whole checksum and one byte before it.
    std::size_t out_size;
  } cases[] = {
      {"truncated", {good.begin(), good.end() - 5}, input.size()},
      {"bad checksum", flipped, input.size()},
      {"bytes after the stream", trailing, input.size()},
      {"inflates to more", good, input.size() - 1},
      {"inflates to less", good, input.size() + 1},
      {"not zlib at all", bytes_of("hello world"), 11},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.out_size);
    YError error;
    EXPECT_FALSE(zlib_decompress(c.stream, out, &error)) << c.name;
    EXPECT_EQ(error.message, "Invalid compressed data") << c.name;
  }
}

}  // namespace
}  // namespace yarvel
