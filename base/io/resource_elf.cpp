#include "base/io/resource_elf.h"

#include <cstring>
#include <iterator>
#include <map>

namespace yarvel {

namespace {

constexpr uint8_t kClass32 = 1, kClass64 = 2;
constexpr uint8_t kLittleEndian = 1, kBigEndian = 2;
constexpr uint32_t kSectionNoBits = 8;        // a section that takes no room in the file
constexpr uint16_t kSectionIndexEscape = 0xffff;  // the real index is in section 0's link

// Reads the numbers of one file in its byte order, and tells whether a range lies inside it.
class Reader {
 public:
  Reader(std::span<const uint8_t> file, bool big_endian) : file_(file), big_endian_(big_endian) {}

  bool fits(uint64_t offset, uint64_t size) const {
    return offset <= file_.size() && size <= file_.size() - offset;
  }
  // The `width`-byte number at `offset`, which the caller has checked to fit.
  uint64_t number(uint64_t offset, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const unsigned shift = big_endian_ ? 8 * (width - 1 - i) : 8 * i;
      value |= uint64_t{file_[offset + i]} << shift;
    }
    return value;
  }

 private:
  std::span<const uint8_t> file_;
  bool big_endian_;
};

// Where the fields lie in the file header and in a section header of each class.
struct Layout {
  unsigned header_size;
  unsigned shoff, shentsize, shnum, shstrndx;  // file header fields
  unsigned section_size;
  unsigned name, type, offset, size, link;  // section header fields
  unsigned word;                            // width of offsets and sizes
};
constexpr Layout kLayout32 = {52, 0x20, 0x2e, 0x30, 0x32, 40, 0, 4, 16, 20, 24, 4};
constexpr Layout kLayout64 = {64, 0x28, 0x3a, 0x3c, 0x3e, 64, 0, 4, 24, 32, 40, 8};

struct SectionHeader {
  uint32_t name;
  uint32_t type;
  uint64_t offset, size;
  uint32_t link;
};

// The names' section, with the names found in it so far. Headers may name any offset, and a
// name runs to the next zero byte: each byte of the section is searched at most once, since a
// name that starts inside one found before ends where that one ends.
class NameTable {
 public:
  explicit NameTable(std::span<const uint8_t> names) : names_(names) {}

  // The name at `offset`; none when it lies outside the section or is not ended in it.
  std::optional<std::string_view> at(uint64_t offset) {
    if (offset >= names_.size()) return std::nullopt;
    // The runs are [start, end]: every offset in one ends at `end` (names_.size() when no zero
    // follows).
    auto next = ends_.upper_bound(offset);
    uint64_t end;
    if (next != ends_.begin() && std::prev(next)->second >= offset) {
      end = std::prev(next)->second;
    } else {
      const uint64_t limit = next == ends_.end() ? names_.size() : next->first;
      const void* zero = std::memchr(names_.data() + offset, 0, limit - offset);
      end = zero ? static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - names_.data())
                 : (next == ends_.end() ? names_.size() : next->second);
      ends_.emplace(offset, end);
    }
    if (end >= names_.size()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(names_.data()) + offset, end - offset);
  }

 private:
  std::span<const uint8_t> names_;
  std::map<uint64_t, uint64_t> ends_;
};

}  // namespace

std::optional<std::vector<ElfSection>> elf_sections(std::span<const uint8_t> file) {
  if (file.size() < 16 || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0) return std::nullopt;
  const uint8_t elf_class = file[4], encoding = file[5];
  if ((elf_class != kClass32 && elf_class != kClass64) ||
      (encoding != kLittleEndian && encoding != kBigEndian))
    return std::nullopt;
  const Layout& layout = elf_class == kClass64 ? kLayout64 : kLayout32;
  const Reader reader(file, encoding == kBigEndian);
  if (!reader.fits(0, layout.header_size)) return std::nullopt;

  const uint64_t table = reader.number(layout.shoff, layout.word);
  const uint64_t entry_size = reader.number(layout.shentsize, 2);
  uint64_t count = reader.number(layout.shnum, 2);
  uint64_t names_index = reader.number(layout.shstrndx, 2);
  std::vector<ElfSection> sections;
  if (table == 0) return sections;  // a file without section headers
  if (entry_size < layout.section_size || !reader.fits(table, entry_size)) return std::nullopt;

  auto section = [&](uint64_t index) {
    const uint64_t at = table + index * entry_size;
    return SectionHeader{static_cast<uint32_t>(reader.number(at + layout.name, 4)),
                         static_cast<uint32_t>(reader.number(at + layout.type, 4)),
                         reader.number(at + layout.offset, layout.word),
                         reader.number(at + layout.size, layout.word),
                         static_cast<uint32_t>(reader.number(at + layout.link, 4))};
  };
  // With more sections than the header's fields can count, the count and the index of the
  // names' section are kept in the first section header.
  const SectionHeader first = section(0);
  if (count == 0) count = first.size;
  if (names_index == kSectionIndexEscape) names_index = first.link;
  if (count > (file.size() - table) / entry_size) return std::nullopt;

  std::span<const uint8_t> names;
  if (names_index != 0 && names_index < count) {
    const SectionHeader strings = section(names_index);
    if (strings.type != kSectionNoBits && reader.fits(strings.offset, strings.size))
      names = file.subspan(strings.offset, strings.size);
  }
  NameTable name_table(names);
  for (uint64_t index = 1; index < count; ++index) {
    const SectionHeader header = section(index);
    std::optional<std::string_view> name = name_table.at(header.name);
    if (!name) continue;
    ElfSection out;
    out.name = *name;
    if (header.type != kSectionNoBits) {
      if (!reader.fits(header.offset, header.size)) continue;
      out.data = file.subspan(header.offset, header.size);
    }
    sections.push_back(std::move(out));
  }
  return sections;
}

std::optional<std::vector<ElfBundle>> elf_resource_bundles(const BytesRef& image) {
  std::optional<std::vector<ElfSection>> sections = elf_sections(image->span());
  if (!sections) return std::nullopt;
  std::vector<ElfBundle> bundles;
  // The ranges of the image that resource sections took, start to end.
  std::map<uint64_t, uint64_t> taken;
  auto overlaps_taken = [&](uint64_t start, uint64_t end) {
    auto next = taken.lower_bound(start);
    if (next != taken.end() && next->first < end) return true;
    return next != taken.begin() && std::prev(next)->second > start;
  };
  for (const ElfSection& elf : *sections) {
    if (!elf.name.starts_with(kResourceSectionPrefix) || elf.data.empty()) continue;
    const uint64_t start = static_cast<uint64_t>(elf.data.data() - image->data());
    const uint64_t end = start + elf.data.size();
    if (overlaps_taken(start, end)) continue;
    taken.emplace(start, end);
    // A bundle is read in place, which needs its values aligned as they are in the bundle.
    BytesRef bytes = reinterpret_cast<uintptr_t>(elf.data.data()) % 8 == 0
                          ? Bytes::borrow(elf.data.data(), elf.data.size(), image)
                          : Bytes::copy(elf.data);
    // A section that holds no valid bundle is not a resource section.
    std::optional<Resource> resource = Resource::from_bytes(std::move(bytes), nullptr);
    if (resource) bundles.push_back({elf.name, std::move(*resource)});
  }
  return bundles;
}

}  // namespace yarvel
