// Ownership of the system's resources: one handle template that releases what it holds when it
// goes, so that no error path has to close or unref by hand.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <dirent.h>
#include <unistd.h>

#include <utility>

namespace yarvel {

/// Owns one resource of type `T`. `Traits` says which value means "none" (`Traits::invalid()`),
/// whether a value is held (`Traits::valid(value)`) and how it is released (`Traits::release(value)`).
template <typename T, typename Traits>
class UniqueHandle {
 public:
  /// Holds nothing.
  UniqueHandle() = default;
  /// Takes ownership of `value`.
  explicit UniqueHandle(T value) : value_(value) {}
  ~UniqueHandle() { reset(); }
  /// Takes what `other` holds, leaving it empty.
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  /// Releases what this holds and takes what `other` holds, leaving it empty.
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  /// The value held, still owned by this handle.
  T get() const { return value_; }
  /// Whether a value is held.
  bool valid() const { return Traits::valid(value_); }
  /// Whether a value is held.
  explicit operator bool() const { return valid(); }
  /// Gives up ownership and returns the value held.
  [[nodiscard]] T release() { return std::exchange(value_, Traits::invalid()); }
  /// Releases the value held (if any) and takes `value`.
  void reset(T value = Traits::invalid()) {
    T old = std::exchange(value_, value);
    if (Traits::valid(old)) Traits::release(old);
  }

 private:
  T value_ = Traits::invalid();
};

/// Traits for resources held through a pointer that is null when none is held.
template <typename T, void (*Release)(T*)>
struct PointerHandleTraits {
  /// The null pointer.
  static T* invalid() { return nullptr; }
  /// Whether `value` is not null.
  static bool valid(T* value) { return value != nullptr; }
  /// Passes `value` to `Release`.
  static void release(T* value) { Release(value); }
};

/// Traits for file descriptors, which are negative when none is held.
struct FdHandleTraits {
  /// -1.
  static int invalid() { return -1; }
  /// Whether `fd` is not negative.
  static bool valid(int fd) { return fd >= 0; }
  /// Closes `fd`.
  static void release(int fd) { ::close(fd); }
};

/// An owned file descriptor, closed when the object goes.
using UniqueFd = UniqueHandle<int, FdHandleTraits>;

/// Closes a directory stream (the release function of UniqueDir).
inline void close_directory(DIR* dir) { ::closedir(dir); }
/// An open directory stream, closed when the object goes.
using UniqueDir = UniqueHandle<DIR*, PointerHandleTraits<DIR, close_directory>>;

}  // namespace yarvel

YARVEL_API_END
