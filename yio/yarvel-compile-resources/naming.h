// The names the resource compiler derives from its input file: the output file and the C
// identifier of generated code.
#pragma once

#include <string>
#include <string_view>

namespace yarvel {

/// The output file for the description `input` when no target is given: the same directory
/// ("." when it has none), a final ".xml" dropped; with `generate_source` a final ".yresource"
/// dropped and ".c" appended, else ".yresource" appended unless the name already ends with it.
std::string derive_target(std::string_view input, bool generate_source);

/// The C identifier for `input`: its last component cut at the first ".", "-" written as "_",
/// every character that may not stand at its position in a C identifier dropped.
std::string derive_c_name(std::string_view input);

/// `c_name` without its leading "_" characters.
std::string_view strip_leading_underscores(std::string_view c_name);

}  // namespace yarvel
