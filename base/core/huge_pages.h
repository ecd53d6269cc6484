// Huge pages for large buffers. A buffer of many megabytes that is filled at once costs a page
// fault for every 4 KiB of it, and when it is read at random a miss in the address cache for
// almost every access; backed by 2 MiB pages it costs a few of each. Where the system has no
// huge pages, or gives them only on request, asking changes nothing else. With
// YARVEL_WITHOUT=huge-pages in the environment nothing is asked, so that a benchmark can show
// what asking gains.
#pragma once

#include <cstddef>
#include <memory>

namespace yarvel {

/// False when YARVEL_WITHOUT named "huge-pages" at the first call (read once).
bool huge_pages_enabled();

/// Asks the system to back the whole 2 MiB pages inside [data, data + size) with huge pages.
/// Worth it only before the memory is first touched.
void advise_huge_pages(const void* data, size_t size);

/// An allocator for containers of large buffers: the standard one, asking for huge pages for
/// each allocation of 2 MiB or more before the container touches it.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(size_t n) {
    T* p = std::allocator<T>().allocate(n);
    advise_huge_pages(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const { return true; }
};

}  // namespace yarvel
