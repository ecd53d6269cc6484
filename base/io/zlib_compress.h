// zlib-format (RFC 1950) compression of whole buffers: the resource compiler packs files with it
// and the resource facility unpacks them. libdeflate does the work underneath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <yarvel/core/error.h>

namespace yarvel {

/// Compresses `data` into one zlib stream at `level` (0 = stored ... 9 = smallest, as zlib counts).
/// Fails only for a level outside 0..9 or when memory runs out.
std::optional<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> data,
                                                       int level, YError* error);

/// The most bytes that compressing `size` bytes at `level` can take (for zlib_compress_into).
std::optional<std::size_t> zlib_compress_bound(std::size_t size, int level, YError* error);

/// Compresses `data` into one zlib stream at `level` written to the front of `out`, and returns
/// its size. Fails when `out` is too small (it never is with zlib_compress_bound's room), for a
/// level outside 0..9, or when memory runs out.
std::optional<std::size_t> zlib_compress_into(std::span<const std::uint8_t> data, int level,
                                              std::span<std::uint8_t> out, YError* error);

/// Inflates one zlib stream whose uncompressed size is known: fills `out` exactly, and fails
/// (FileError::Failed, message "Invalid compressed data") when the stream is damaged, ends early,
/// is followed by more bytes or inflates to a different size.
[[nodiscard]] bool zlib_decompress(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, YError* error);

}  // namespace yarvel
