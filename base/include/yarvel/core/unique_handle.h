// Ownership of the system's resources: one handle template that releases what it holds when it
// goes, so that no error path has to close or unref by hand.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <utility>

namespace yarvel {

/// Owns one resource of type `T`. `Traits` says which value means "none" (`Traits::invalid()`),
/// whether a value is held (`Traits::valid(value)`) and how it is released (`Traits::release(value)`).
template <typename T, typename Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(T value) : value_(value) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  T get() const { return value_; }
  bool valid() const { return Traits::valid(value_); }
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
  static T* invalid() { return nullptr; }
  static bool valid(T* value) { return value != nullptr; }
  static void release(T* value) { Release(value); }
};

struct FdHandleTraits {
  static int invalid() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  static void release(int fd) { ::close(fd); }
};

/// An owned file descriptor, closed when the object goes.
using UniqueFd = UniqueHandle<int, FdHandleTraits>;

inline void close_directory(DIR* dir) { ::closedir(dir); }
/// An open directory stream, closed when the object goes.
using UniqueDir = UniqueHandle<DIR*, PointerHandleTraits<DIR, close_directory>>;

}  // namespace yarvel
