// The context report of a failed parse of typed-value text: where in the text it failed.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <cstddef>
#include <string>
#include <string_view>

#include <yarvel/core/error.h>

namespace yarvel {

/// The bytes of a text that a parse error is about: [start, end).
struct VariantTextRange {
  size_t start = 0;  ///< Offset of the first byte.
  size_t end = 0;    ///< Offset just past the last byte.
};

/// The context report of a parse error: the message, then each line of `text` that the range
/// touches, indented by two spaces, with the range marked by carets on the line below.
std::string variant_parse_error_report(std::string_view text, const YError& error,
                                       VariantTextRange range);

}  // namespace yarvel

YARVEL_API_END
