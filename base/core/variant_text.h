// The text form of typed values: parsing and printing.
//
//   true false                      booleans
//   5 -3 0x1f 017                   integers (decimal, hexadecimal, octal), int32 unless typed
//   1.5 2e10 inf -inf nan           doubles
//   'text' "text"                   strings, with \\ \' \" \n \t \r \b \f \v \a \uXXXX \UXXXXXXXX
//   b'bytes'                        byte strings ("ay")
//   [a, b]  (a, b)  (a,)  ()        arrays, tuples, one-tuples, the unit
//   {k: v, ...}  {k, v}             dictionaries, dictionary entries
//   <v>                             variants
//   just v  nothing                 maybes (a bare value also reads as just where a maybe is expected)
//   @TYPE v, uint32 v, ...          type annotations: @ with any type string, or one of the
//                                   keywords boolean byte int16 uint16 int32 uint32 int64 uint64
//                                   handle double string objectpath signature
//
// With an expected type (or an annotation) a number takes that type; a number out of its type's
// range, or a fraction where an integer is expected, is an error. Printing with annotations puts
// in exactly the annotations that make the text parse back, without an expected type, into the
// same value of the same type.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/core/variant.h"

namespace yarvel {

/// The bytes of a text that a parse error is about: [start, end).
struct VariantTextRange {
  size_t start = 0;
  size_t end = 0;
};

/// Parses the whole of `text` (white space around the value is allowed) into one value. With
/// `expected`, the value is of that type (a subtype when it has "*"). On failure: none, *error
/// (domain Variant, code Parse) with the message, and *range with the failing bytes.
std::optional<YVariant> variant_parse(std::string_view text, const YVariantType* expected = nullptr,
                                      YError* error = nullptr, VariantTextRange* range = nullptr);

/// The context report of a parse error: the message, then each line of `text` that the range
/// touches, indented by two spaces, with the range marked by carets on the line below.
std::string variant_parse_error_report(std::string_view text, const YError& error,
                                       VariantTextRange range);

/// The text form of `value`; with `annotate`, with the type annotations that make it parse back
/// without an expected type into the same type.
std::string variant_print(const YVariant& value, bool annotate);
/// The same, appended to `out`.
void variant_print_append(const YVariant& value, bool annotate, std::string& out);
/// The same, written to `stream` in pieces, so that a large value's text is never whole in
/// memory.
void variant_print_to(const YVariant& value, bool annotate, std::FILE* stream);

}  // namespace yarvel
