// Bytes: an immutable run of bytes shared by reference count. Values made over serialised data
// hold a reference, so a buffer or a mapped region of a file lives as long as any value read
// from it; nothing is copied.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace yarvel {

class Bytes;
/// A shared reference to immutable bytes.
using BytesRef = std::shared_ptr<const Bytes>;

/// An immutable run of bytes that values and readers share; made only through its factories.
class Bytes {
 public:
  /// A private copy of `size` bytes at `data`.
  static BytesRef copy(const void* data, size_t size);
  /// A private copy of the bytes of `data`.
  static BytesRef copy(std::span<const uint8_t> data) { return copy(data.data(), data.size()); }
  ///@{
  /// Takes over the contents of a string or byte vector.
  static BytesRef take(std::string&& data);
  static BytesRef take(std::vector<uint8_t>&& data);
  ///@}
  /// Bytes owned elsewhere (e.g. a mapped file); `keeper` is held for as long as the bytes are
  /// used, so releasing it may release them.
  static BytesRef borrow(const void* data, size_t size, std::shared_ptr<const void> keeper);

  /// The first byte; valid while this object lives.
  const uint8_t* data() const { return data_; }
  /// The number of bytes.
  size_t size() const { return size_; }
  /// All the bytes; valid while this object lives.
  std::span<const uint8_t> span() const { return {data_, size_}; }

  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() = default;

 private:
  Bytes() = default;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::string owned_;
  std::vector<uint8_t> owned_vector_;
  std::shared_ptr<const void> keeper_;
};

}  // namespace yarvel

YARVEL_API_END
