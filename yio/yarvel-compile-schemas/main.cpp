// yarvel-compile-schemas: compiles the settings schemas of a directory into yschemas.compiled.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/core/huge_pages.h"
#include "base/core/i18n.h"
#include "yio/yarvel-compile-schemas/compiler.h"

namespace {

// The compiler holds every schema of the set in memory before it writes them out, some tens of
// megabytes for a large set, each page of it touched first by a page fault of its own. The heap
// is grown in one step ahead of its use and the kernel is asked to back it with large pages, so
// that one fault brings in 2 MiB instead of 4 KiB; where the kernel has no large pages the advice
// is ignored and nothing else changes.
void reserve_heap() {
  if (!yarvel::huge_pages_enabled()) return;
  constexpr size_t kReserve = size_t(32) << 20;  // address space only until it is touched
  // Large buffers come from the heap as well, where they can grow in place.
  mallopt(M_MMAP_THRESHOLD, int(kReserve / 2));
  mallopt(M_TOP_PAD, int(kReserve / 2));
  mallopt(M_TRIM_THRESHOLD, int(2 * kReserve));
  void* heap_end = sbrk(0);
  void* probe = std::malloc(kReserve / 4);
  void* grown_end = sbrk(0);
  // Only a heap that grew for the probe is the program's own: another allocator (a sanitizer's)
  // leaves it alone, and so does this.
  if (probe && grown_end > heap_end && probe < grown_end) {
    yarvel::advise_huge_pages(probe, size_t(static_cast<char*>(grown_end) - static_cast<char*>(probe)));
  }
  std::free(probe);
}

}  // namespace

int main(int argc, char** argv) {
  yarvel::init_program(argv[0]);
  std::vector<std::string> args(argv, argv + argc);
  // Only a compilation needs the heap: help and command-line errors start as fast as they can.
  return yarvel::compile_schemas_main(std::move(args), stdout, stderr, reserve_heap, /*last_act=*/true);
}
