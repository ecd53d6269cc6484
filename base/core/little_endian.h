// Numbers stored little-endian in byte buffers: the byte order of every file and log format of
// the suite. Loads and stores go through memcpy, so the buffer needs no alignment, and compile to
// a plain move on little-endian machines.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace yarvel {

namespace little_endian_detail {

template <typename T>
inline T from_native(T value) {
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    return value;
  } else if constexpr (sizeof(T) == 2) {
    return T(__builtin_bswap16(value));
  } else if constexpr (sizeof(T) == 4) {
    return T(__builtin_bswap32(value));
  } else {
    return T(__builtin_bswap64(value));
  }
}

template <typename T>
inline T load(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return from_native(value);
}

template <typename T>
inline void store(void* p, T value) {
  value = from_native(value);
  std::memcpy(p, &value, sizeof value);
}

}  // namespace little_endian_detail

/// Whether this machine stores numbers least significant byte first.
inline constexpr bool host_is_little_endian = std::endian::native == std::endian::little;

/// `value` in little-endian byte order: the word whose bytes in memory are those of
/// store_le32(value).
inline uint32_t to_le32(uint32_t value) { return little_endian_detail::from_native(value); }

inline uint16_t load_le16(const void* p) { return little_endian_detail::load<uint16_t>(p); }
inline uint32_t load_le32(const void* p) { return little_endian_detail::load<uint32_t>(p); }
inline uint64_t load_le64(const void* p) { return little_endian_detail::load<uint64_t>(p); }
inline void store_le16(void* p, uint16_t v) { little_endian_detail::store(p, v); }
inline void store_le32(void* p, uint32_t v) { little_endian_detail::store(p, v); }
inline void store_le64(void* p, uint64_t v) { little_endian_detail::store(p, v); }

/// Appends the bytes of `value` (an integer or a double) to `out`, least significant first.
template <typename T>
inline void append_le(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
  out.append(bytes, sizeof(T));
}

/// The value of type `T` (an integer or a double) stored little-endian at `p`.
template <typename T>
inline T load_le(const void* p) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace yarvel
