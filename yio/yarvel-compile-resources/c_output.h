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

/// The same text written to `out`, which has room for c_source_size(names, bundle.size())
/// bytes: so that a caller can choose the memory of a text six times the bundle's size.
std::size_t c_source_size(const CNames& names, std::size_t bundle_size);
void c_source_write(const CNames& names, std::span<const std::uint8_t> bundle, char* out);

}  // namespace yarvel
