/*
 * Tests elf_sections against ELF images built in memory, so that a test controls the fields it
 * cares about. Image lays out a file from a list of Section entries, and build() must run before
 * header() or a patch by table offset means anything, because it sets where the section headers
 * start. describe() flattens the result into one string for comparison. The hostile cases
 * overwrite fields of a finished image with put(); the last test reads the running executable
 * instead.
 */
#include "base/io/resource_elf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace yarvel;

namespace {

struct Section {
  std::string name;
  std::string data;
  uint32_t type = 1;  // 1: bits in the file; 8: none
};

// An ELF image laid out by hand: the file header, the data of each section, the section names,
// then the section headers (the null section first, the names' section last).
struct Image {
  Image(bool is64, bool big_endian, std::vector<Section> sections, bool extended_numbering = false)
      : is64(is64), big_endian(big_endian), sections(std::move(sections)),
        extended_numbering(extended_numbering) {}

  bool is64 = true;
  bool big_endian = false;
  std::vector<Section> sections;
  bool extended_numbering = false;  // count and names index kept in section 0

  // Kept after build() returns its copy, so that a test can patch the image in place and parse it
  // again.
  std::string bytes;
  size_t table = 0;  // offset of the section headers
  size_t entry_size() const { return is64 ? 64 : 40; }
  size_t word() const { return is64 ? 8 : 4; }

  // Writes the low `width` bytes of `value` in the image's byte order, growing the image if
  // needed. For 0x1234 in two bytes, big-endian shifts by 8 then 0 and stores 12 34; little-endian
  // stores 34 12.
  void put(size_t at, uint64_t value, size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (size_t i = 0; i < width; ++i) {
      size_t shift = big_endian ? 8 * (width - 1 - i) : 8 * i;
      bytes[at + i] = static_cast<char>(value >> shift);
    }
  }
  // Field offsets of section header `index`.
  size_t header(size_t index) const { return table + index * entry_size(); }
  // The name and type take 4 bytes each in both classes, but the flags and address after them are
  // words: 8 + 2 * 8 = 24 in 64-bit files, 8 + 2 * 4 = 16 in 32-bit ones.
  size_t offset_field() const { return is64 ? 24 : 16; }
  size_t size_field() const { return is64 ? 32 : 20; }

  std::string build() {
    bytes.assign(is64 ? 64 : 52, '\0');
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = is64 ? 2 : 1;
    bytes[5] = big_endian ? 2 : 1;
    bytes[6] = 1;
    std::vector<size_t> offsets;
    for (const Section& s : sections) {
      while (bytes.size() % 8) bytes += '\0';
      offsets.push_back(bytes.size());
      // A section of type 8 gets an offset but adds no bytes; its header still records the length
      // of `data` as its size.
      if (s.type != 8) bytes += s.data;
    }
    // The leading zero byte makes name offset 0 the empty name, which the null section's zeroed
    // header refers to.
    std::string names(1, '\0');
    std::vector<size_t> name_at;
    for (const Section& s : sections) {
      name_at.push_back(names.size());
      names += s.name + '\0';
    }
    const size_t names_name = names.size();
    names += std::string(".shstrtab") + '\0';
    const size_t names_offset = bytes.size();
    bytes += names;
    while (bytes.size() % 8) bytes += '\0';
    table = bytes.size();
    const size_t count = sections.size() + 2;
    const size_t names_index = count - 1;
    // The new bytes are zero, which is all the null section needs and leaves unset fields at 0.
    bytes.resize(table + count * entry_size());
    for (size_t i = 0; i < sections.size(); ++i) {
      size_t h = header(i + 1);
      put(h, name_at[i], 4);
      put(h + 4, sections[i].type, 4);
      put(h + offset_field(), offsets[i], word());
      put(h + size_field(), sections[i].data.size(), word());
    }
    size_t h = header(names_index);
    put(h, names_name, 4);
    put(h + 4, 3, 4);
    put(h + offset_field(), names_offset, word());
    put(h + size_field(), names.size(), word());
    // The file header: where the section headers are, their size, count and names' index.
    put(is64 ? 0x28 : 0x20, table, word());
    put(is64 ? 0x3a : 0x2e, entry_size(), 2);
    // ELF's escape for large files: a count of 0 and a names index of 0xffff send the reader to
    // the size and link fields of section 0.
    if (extended_numbering) {
      put(is64 ? 0x3c : 0x30, 0, 2);
      put(is64 ? 0x3e : 0x32, 0xffff, 2);
      put(header(0) + size_field(), count, word());
      put(header(0) + (is64 ? 40 : 24), names_index, 4);
    } else {
      put(is64 ? 0x3c : 0x30, count, 2);
      put(is64 ? 0x3e : 0x32, names_index, 2);
    }
    return bytes;
  }
};

std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// "name=data;" for each section; the names' own section shows no data.
std::string describe(const std::optional<std::vector<ElfSection>>& sections) {
  // Keeps a refused file apart from one that parses with no readable section, which gives an empty
  // string.
  if (!sections) return "not ELF";
  std::string out;
  for (const ElfSection& s : *sections) {
    out += std::string(s.name) + "=";
    if (s.name != ".shstrtab")
      out.append(reinterpret_cast<const char*>(s.data.data()), s.data.size());
    out += ";";
  }
  return out;
}

const std::vector<Section> kSections = {
    {".text", "code"}, {".yresource.app", "bundle bytes"}, {".bss", "", 8}};
const std::string kListed = ".text=code;.yresource.app=bundle bytes;.bss=;.shstrtab=;";

TEST(ElfSections, EveryClassAndByteOrder) {
  for (bool is64 : {false, true}) {
    for (bool big_endian : {false, true}) {
      for (bool extended : {false, true}) {
        Image image{is64, big_endian, kSections, extended};
        // The temporary file lives until the end of this statement, and describe() copies what it
        // needs, so no view is left dangling.
        EXPECT_EQ(describe(elf_sections(span_of(image.build()))), kListed)
            << is64 << big_endian << extended;
      }
    }
  }
}

TEST(ElfSections, DataPointsIntoTheFile) {
  Image image{true, false, kSections};
  std::string file = image.build();
  auto sections = elf_sections(span_of(file));
  ASSERT_TRUE(sections);
  ASSERT_GE(sections->size(), 2u);
  // The null section is not listed, so index 1 is the second entry of kSections.
  const ElfSection& bundle = (*sections)[1];
  EXPECT_EQ(bundle.name, ".yresource.app");
  EXPECT_GE(bundle.data.data(), span_of(file).data());
  EXPECT_LE(bundle.data.data() + bundle.data.size(), span_of(file).data() + file.size());
}

TEST(ElfSections, NotElf) {
  Image image{true, false, kSections};
  const std::string good = image.build();
  // Each file breaks one thing: 15 bytes is one short of the 16-byte identification, 40 cuts the
  // 64-byte file header, and class 3 and byte order 0 are not defined values. The last is long
  // enough for a header, so only its magic can refuse it.
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"short", good.substr(0, 15)},
      {"header cut", good.substr(0, 40)},
      {"magic", "\x7f" "ELG" + good.substr(4)},
      {"class", good.substr(0, 4) + '\3' + good.substr(5)},
      {"byte order", good.substr(0, 5) + '\0' + good.substr(6)},
      {"a bundle", std::string("YVariant") + std::string(64, '\0')},
  };
  for (const Case& c : cases) EXPECT_FALSE(elf_sections(span_of(c.file))) << c.what;
}

TEST(ElfSections, HostileHeaders) {
  // Each case writes fields of a good 64-bit image; `expected` is what is still read.
  struct Patch {
    // With kSections, 64 + 24 is the offset field of .text's header and 64 * 2 the name field of
    // the bundle's.
    size_t at;  // offset in the file, or past the section headers' start when `in_table`
    bool in_table;
    uint64_t value;
    size_t width;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    // Bad table geometry refuses the file, an unusable names index leaves an empty list, and one
    // bad section drops only itself. The all-ones size matters because 64 + (2^64 - 1) wraps to
    // 63, which a plain addition check would accept.
    std::string expected;
  } cases[] = {
      {"headers past the end", {{0x28, false, 1u << 30, 8}}, "not ELF"},
      {"headers at the last offset", {{0x28, false, ~0ull, 8}}, "not ELF"},
      {"entries too small", {{0x3a, false, 16, 2}}, "not ELF"},
      {"entries too large", {{0x3a, false, 0xffff, 2}}, "not ELF"},
      {"more sections than fit", {{0x3c, false, 0xfffe, 2}}, "not ELF"},
      {"escaped count too large", {{0x3c, false, 0, 2}, {32, true, ~0ull, 8}}, "not ELF"},
      {"names index out of range", {{0x3e, false, 0x7fff, 2}}, ""},
      {"no names", {{0x3e, false, 0, 2}}, ""},
      {"data past the end", {{64 + 24, true, 1u << 30, 8}},
       ".yresource.app=bundle bytes;.bss=;.shstrtab=;"},
      {"size past the end", {{64 + 32, true, ~0ull, 8}},
       ".yresource.app=bundle bytes;.bss=;.shstrtab=;"},
      {"name past the names", {{64 * 2, true, 1u << 20, 4}}, ".text=code;.bss=;.shstrtab=;"},
  };
  for (const Case& c : cases) {
    Image image{true, false, kSections};
    // Called for its effect on `bytes` and `table`; the image is new for each case, so patches do
    // not add up.
    image.build();
    for (const Patch& p : c.patches) image.put(p.in_table ? image.table + p.at : p.at, p.value, p.width);
    EXPECT_EQ(describe(elf_sections(span_of(image.bytes))), c.expected) << c.what;
  }
}

TEST(ElfSections, UnterminatedNameIsLeftOut) {
  Image image{false, true, {{".yresource.x", "data"}}};
  std::string file = image.build();
  // The names' section is cut just before the zero that ends ".shstrtab".
  size_t h = image.header(2);
  std::string names_size = file.substr(h + image.size_field(), 4);
  // The image is big-endian, and the casts stop bytes above 0x7f from being sign-extended. Here
  // the size is 1 + 13 + 10 = 24, patched to 23, so the first name keeps its terminator and is
  // still listed.
  uint32_t size = (uint8_t(names_size[0]) << 24) | (uint8_t(names_size[1]) << 16) |
                  (uint8_t(names_size[2]) << 8) | uint8_t(names_size[3]);
  image.put(h + image.size_field(), size - 1, 4);
  EXPECT_EQ(describe(elf_sections(span_of(image.bytes))), ".yresource.x=data;");
}

TEST(ElfSections, ReadsThisProgram) {
  // An image made by a real linker. If it cannot be opened, `file` is empty and the assertion
  // below fails.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto sections = elf_sections(span_of(file));
  ASSERT_TRUE(sections);
  bool text = false;
  for (const ElfSection& s : *sections) text |= s.name == ".text" && !s.data.empty();
  EXPECT_TRUE(text);
}

}  // namespace
