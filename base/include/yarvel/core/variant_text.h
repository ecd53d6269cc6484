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
//
// Parsing: variant_text_parse.h; printing: variant_text_print.h; the context report of a parse
// error: variant_text_report.h.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <yarvel/core/variant_text_parse.h>
#include <yarvel/core/variant_text_print.h>
#include <yarvel/core/variant_text_report.h>

YARVEL_API_END
