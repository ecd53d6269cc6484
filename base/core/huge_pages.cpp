/*
 * Advises the kernel to back large buffers with huge pages, unless the feature is switched off.
 */
#include "base/core/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "base/core/tricks.h"

namespace yarvel {

bool huge_pages_enabled() {
  static const bool enabled = trick_enabled("huge-pages");
  return enabled;
}

void advise_huge_pages(const void* data, size_t size) {
  if (!huge_pages_enabled()) return;
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  // Rounds the start up and the end down to whole pages: 3 MiB to 7 MiB becomes 4 MiB to 6 MiB.
  // Smaller ranges may leave nothing to advise.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace yarvel
