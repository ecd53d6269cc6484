// Parsing the text form of typed values (the grammar: variant_text.h).
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <optional>
#include <string_view>

#include <yarvel/core/error.h>
#include <yarvel/core/variant.h>
#include <yarvel/core/variant_text_report.h>

namespace yarvel {

/// Parses the whole of `text` (white space around the value is allowed) into one value. With
/// `expected`, the value is of that type (a subtype when it has "*"). On failure: the error
/// (VariantError::Parse, or TooDeep for too deep a value), and *range with the failing bytes.
///
/// Nesting is bounded by VARIANT_MAX_DEPTH, counted as values count it: every container level
/// of the type and every boxed value. The text's own brackets, "<" and "just" each stand for
/// at least one such level (type annotations for none), so the same bound on them never refuses
/// a value that can be printed.
Result<Variant> variant_parse(std::string_view text, const VariantType* expected = nullptr,
                               VariantTextRange* range = nullptr);

}  // namespace yarvel

YARVEL_API_END
