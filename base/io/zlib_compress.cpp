#include "base/io/zlib_compress.h"

#include <libdeflate.h>

#include <memory>

namespace yarvel {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> data,
                                                       int level, YError* error) {
  if (level < 0 || level > 9) {
    set_error(error, ErrorDomain::Failed, 0, "Invalid compression level");
    return std::nullopt;
  }
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(level));
  if (!compressor) {
    set_error(error, ErrorDomain::Failed, 0, "Out of memory");
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  std::size_t n = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(),
                                           out.size());
  if (n == 0) {  // cannot happen with a buffer of the bound's size
    set_error(error, ErrorDomain::Failed, 0, "Compression failed");
    return std::nullopt;
  }
  out.resize(n);
  out.shrink_to_fit();
  return out;
}

bool zlib_decompress(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                     YError* error) {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor)
    return set_error(error, ErrorDomain::Failed, 0, "Out of memory");
  std::size_t in_used = 0;
  std::size_t out_size = 0;
  libdeflate_result r = libdeflate_zlib_decompress_ex(decompressor.get(), data.data(), data.size(),
                                                      out.data(), out.size(), &in_used, &out_size);
  if (r != LIBDEFLATE_SUCCESS || out_size != out.size() || in_used != data.size())
    return set_error(error, ErrorDomain::File, FileError::Failed, "Invalid compressed data");
  return true;
}

}  // namespace yarvel
