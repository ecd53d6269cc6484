// The sections of an ELF file (an executable, a shared library, an object), read from its
// section headers, so that the bundles that generated C source puts in ".yresource.NAME"
// sections can be found in the program that links them.
//
// The file is treated as hostile: every offset, size and count in it is checked against the
// file before it is used, in 32-bit and 64-bit files of either byte order. A file whose headers
// do not fit is not an ELF file here; a section whose name or data does not fit is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yarvel {

/// The prefix of the names of the sections that hold resource bundles.
inline constexpr std::string_view kResourceSectionPrefix = ".yresource.";

struct ElfSection {
  std::string name;
  std::span<const uint8_t> data;  // the section's bytes in the file (empty for one without any)
};

/// The sections of the ELF file `file`, in the order of its section headers, each with its
/// bytes inside `file`. None when `file` is not an ELF file or its section headers lie outside
/// it; sections whose name or data lie outside it are left out.
std::optional<std::vector<ElfSection>> elf_sections(std::span<const uint8_t> file);

}  // namespace yarvel
