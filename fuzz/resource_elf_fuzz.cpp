// The ELF section reader on arbitrary bytes, and the resource facility on the bundles of every
// resource section it finds, as yresource reads a program or library: walk each bundle from "/"
// and read the data of every file found.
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
    // Touch every byte, so that a section or a name reaching past the input shows.
    volatile uint8_t sum = 0;
    for (uint8_t byte : section.data) sum = sum + byte;
    for (char c : section.name) sum = sum + static_cast<uint8_t>(c);
  }
  auto bundles = yarvel::elf_resource_bundles(yarvel::Bytes::copy(data, size));
  if (!bundles) __builtin_trap();  // the sections were read above
  for (const yarvel::ElfBundle& bundle : *bundles) {
    const yarvel::Resource& resource = bundle.resource;
    resource.walk(
        "/", "",
        [&](std::string_view path, std::size_t file_size, uint32_t) {
          if (auto bytes = resource.lookup_data(path, nullptr))
            if (bytes->size() != file_size) __builtin_trap();
        },
        [](const yarvel::YError&) {});
  }
  return 0;
}
