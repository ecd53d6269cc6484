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
#include <string_view>
#include <vector>

#include <yarvel/core/variant_bytes.h>

#include "base/io/resource.h"

namespace yarvel {

/// The prefix of the names of the sections that hold resource bundles.
inline constexpr std::string_view kResourceSectionPrefix = ".yresource.";

struct ElfSection {
  std::string_view name;          // the section's name in the file
  std::span<const uint8_t> data;  // the section's bytes in the file (empty for one without any)
};

/// The sections of the ELF file `file`, in the order of its section headers, each with its
/// name and bytes inside `file`. None when `file` is not an ELF file or its section headers lie
/// outside it; sections whose name or data lie outside it are left out. The work is bounded by
/// the size of `file`, however many headers share a name.
std::optional<std::vector<ElfSection>> elf_sections(std::span<const uint8_t> file);

struct ElfBundle {
  std::string_view section;  // the section's name, inside the image
  Resource resource;
};

/// The bundles in the resource sections of the ELF file `image` (sections named with the
/// prefix above that hold a valid bundle), in section order. Each shares the image's bytes
/// where they are aligned for reading in place, and is a copy of them otherwise. A section that
/// overlaps one looked at before is left out, so that the bundles, and the copies, are never
/// larger than the image in all, whatever its headers say. None when `image` is not an ELF file.
std::optional<std::vector<ElfBundle>> elf_resource_bundles(const BytesRef& image);

}  // namespace yarvel
