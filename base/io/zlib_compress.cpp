/*
 * Compresses and inflates whole in-memory buffers as zlib streams through libdeflate. The
 * compression calls check the level first, because it then indexes a per-thread cache of
 * compressors. The one-call form asks for the worst-case size, compresses into a vector of that
 * size and trims it; callers with their own memory can do the first two steps themselves.
 * Inflating uses a fresh decompressor per call and needs the exact uncompressed size beforehand.
 */
#include "base/io/zlib_compress.h"

#include <libdeflate.h>

#include <array>
#include <memory>

namespace yarvel {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One compressor per level, made on first use and kept: its state is large (hundreds of
// kilobytes at the high levels), and a program that packs many buffers would otherwise pay
// for it, and for its pages, every time.
libdeflate_compressor* compressor_for(int level) {
  // The level must have passed check_level, since a cast -1 would index far outside the ten slots.
  // Being thread_local keeps two threads from using one compressor at once. The slot keeps
  // ownership of the returned pointer; a failed allocation leaves it null and is tried again next
  // time.
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorFree>, 10> compressors;
  auto& compressor = compressors[static_cast<std::size_t>(level)];
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
  return compressor.get();
}

bool check_level(int level, YError* error) {
  if (level < 0 || level > 9)
    return set_error(error, GeneralError::Failed, "Invalid compression level");
  return true;
}

}  // namespace

std::optional<std::size_t> zlib_compress_bound(std::size_t size, int level, YError* error) {
  if (!check_level(level, error)) return std::nullopt;
  libdeflate_compressor* compressor = compressor_for(level);
  if (!compressor) {
    set_error(error, GeneralError::Failed, "Out of memory");
    return std::nullopt;
  }
  return libdeflate_zlib_compress_bound(compressor, size);
}

std::optional<std::size_t> zlib_compress_into(std::span<const std::uint8_t> data, int level,
                                              std::span<std::uint8_t> out, YError* error) {
  if (!check_level(level, error)) return std::nullopt;
  libdeflate_compressor* compressor = compressor_for(level);
  if (!compressor) {
    set_error(error, GeneralError::Failed, "Out of memory");
    return std::nullopt;
  }
  std::size_t n =
      libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
  if (n == 0) {  // the stream does not fit `out`
    set_error(error, GeneralError::Failed, "Compression failed");
    return std::nullopt;
  }
  return n;
}

std::optional<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> data,
                                                       int level, YError* error) {
  std::optional<std::size_t> bound = zlib_compress_bound(data.size(), level, error);
  if (!bound) return std::nullopt;
  std::vector<std::uint8_t> out(*bound);
  std::optional<std::size_t> n = zlib_compress_into(data, level, out, error);
  if (!n) return std::nullopt;
  out.resize(*n);
  out.shrink_to_fit();
  return out;
}

bool zlib_decompress(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                     YError* error) {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor)
    return set_error(error, GeneralError::Failed, "Out of memory");
  std::size_t in_used = 0;
  std::size_t out_size = 0;
  libdeflate_result r = libdeflate_zlib_decompress_ex(decompressor.get(), data.data(), data.size(),
                                                      out.data(), out.size(), &in_used, &out_size);
  // With out_size requested, libdeflate reports success even for a short result, so the sizes are
  // checked too: 80 bytes inflated into an out of 100 are rejected here, as are input bytes left
  // over after the stream.
  if (r != LIBDEFLATE_SUCCESS || out_size != out.size() || in_used != data.size())
    return set_error(error, FileError::Failed, "Invalid compressed data");
  return true;
}

}  // namespace yarvel
