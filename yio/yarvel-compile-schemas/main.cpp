// yarvel-compile-schemas: compiles the settings schemas of a directory into yschemas.compiled.
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/core/huge_pages.h"
#include "base/core/i18n.h"
#include "yio/yarvel-compile-schemas/compiler.h"

namespace {

// Holds the heap's bytes below its first large-page boundary for the life of the process.
// Volatile, since a block that nothing reads could otherwise be left unallocated by the compiler.
void* volatile heap_head = nullptr;

// The compiler holds every schema of the set in memory before it writes them out, some tens of
// megabytes for a large set, each page of it touched first by a page fault of its own. The heap
// is grown in one step ahead of its use and the kernel is asked to back it with large pages, so
// that one fault brings in 2 MiB instead of 4 KiB; where the kernel has no large pages the advice
// is ignored and nothing else changes.
void reserve_heap() {
  if (!yarvel::huge_pages_enabled()) return;
  constexpr size_t kReserve = size_t(24) << 20;  // address space only until it is touched
  constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
  // Large buffers come from the heap as well, where they can grow in place.
  mallopt(M_MMAP_THRESHOLD, int(16 << 20));
  mallopt(M_TOP_PAD, int(kReserve));
  mallopt(M_TRIM_THRESHOLD, int(64 << 20));
  // A request a little larger than the free top of the heap grows the heap by the whole pad at
  // once, and malloc writes only next to the old end. A large page is made only where nothing
  // of its 2 MiB was touched before the advice; a larger probe would have malloc write the new
  // top's header in the middle of the reserve, and that page's 2 MiB would then be faulted in
  // 4 KiB at a time.
  void* heap_end = sbrk(0);
  void* probe = std::malloc(mallinfo2().keepcost + 64);
  void* grown_end = sbrk(0);
  // Only a heap that grew for the probe is the program's own: another allocator (a sanitizer's)
  // leaves it alone, and so does this.
  if (!probe || grown_end <= heap_end || probe >= grown_end) {
    std::free(probe);
    return;
  }
  yarvel::advise_huge_pages(probe, size_t(static_cast<char*>(grown_end) - static_cast<char*>(probe)));
  // The bytes from the probe up to the first large-page boundary past the page at the old end
  // (where malloc wrote before the advice) can only have small pages, and they are the first
  // that the compiler's data would take. A block of that size, never freed, holds them: it is
  // address space only, and what is allocated next starts on the boundary. A block served from
  // elsewhere than the top of the heap only leaves things as they were.
  const uintptr_t touched_end = reinterpret_cast<uintptr_t>(heap_end) + uintptr_t(getpagesize());
  const uintptr_t boundary = (touched_end + kLargePage - 1) / kLargePage * kLargePage;
  const uintptr_t below = boundary - reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  if (below >= kLargePage / 16) heap_head = std::malloc(below);
}

}  // namespace

int main(int argc, char** argv) {
  yarvel::init_program(argv[0]);
  std::vector<std::string> args(argv, argv + argc);
  // Only a compilation needs the heap: help and command-line errors start as fast as they can.
  return yarvel::compile_schemas_main(std::move(args), stdout, stderr, reserve_heap, /*last_act=*/true);
}
