// The C header and the C source that the resource compiler writes: the source carries a bundle as
// a byte array and hands it to the resource facility; the header declares its functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace yarvel {

struct CNames {
  std::string_view c_name;                // prefix of the generated identifiers
  std::string_view c_name_no_underscores; // used in the section name
  std::string_view linkage;               // "extern" or "Y_GNUC_INTERNAL"
  bool manual_register = false;           // register/unregister functions instead of constructors
};

/// The text of the header that declares NAME_get_resource (and, with manual registering,
/// NAME_register_resource and NAME_unregister_resource).
std::string c_header_text(const CNames& names);

/// The text of the C source that embeds `bundle`, eight bytes a line.
std::string c_source_text(const CNames& names, std::span<const std::uint8_t> bundle);

// The same text in pieces, for a bundle too large to hold twice in memory with its text: the
// head, the lines of each piece of the bundle in order, then the tail.

/// The text before the byte lines, for a bundle of `bundle_size` bytes.
std::string c_source_head(const CNames& names, std::size_t bundle_size);
/// Appends to `out` the lines of the next `piece` of the bundle; `last` for the piece that ends
/// it. Every piece but the last holds a multiple of eight bytes.
void c_source_lines(std::span<const std::uint8_t> piece, bool last, std::string& out);
/// The text after the byte lines.
std::string c_source_tail(const CNames& names);

}  // namespace yarvel
