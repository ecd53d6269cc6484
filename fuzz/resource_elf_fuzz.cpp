// The ELF section reader on arbitrary bytes, and the resource facility on every resource
// section it finds, as yresource reads a program or library: walk each bundle from "/" and read
// the data of every file found.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/io/resource.h"
#include "base/io/resource_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto sections = yarvel::elf_sections(std::span<const uint8_t>(data, size));
  if (!sections) return 0;
  for (const yarvel::ElfSection& section : *sections) {
    // Touch every byte, so that a section reaching past the input shows.
    volatile uint8_t sum = 0;
    for (uint8_t byte : section.data) sum = sum + byte;
    if (!section.name.starts_with(yarvel::kResourceSectionPrefix)) continue;
    auto resource = yarvel::Resource::from_bytes(yarvel::YBytes::copy(section.data), nullptr);
    if (!resource) continue;
    resource->walk(
        "/", "",
        [&](std::string_view path, std::size_t file_size, uint32_t) {
          if (auto bytes = resource->lookup_data(path, nullptr))
            if (bytes->size() != file_size) __builtin_trap();
        },
        [](const yarvel::YError&) {});
  }
  return 0;
}
