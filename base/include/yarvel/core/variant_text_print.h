// Printing typed values in their text form (the grammar: variant_text.h).
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <cstdio>
#include <string>

#include <yarvel/core/variant.h>

namespace yarvel {

/// The text form of `value`; with `annotate`, with the type annotations that make it parse back
/// without an expected type into the same type.
std::string variant_print(const Variant& value, bool annotate);
/// The same, appended to `out`.
void variant_print_append(const Variant& value, bool annotate, std::string& out);
/// The same, written to `stream` in pieces, so that a large value's text is never whole in
/// memory.
void variant_print_to(const Variant& value, bool annotate, std::FILE* stream);

}  // namespace yarvel

YARVEL_API_END
