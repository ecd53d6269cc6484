// The XML report writer of ytester: indentation and printf-style formatting in which every
// substituted value is escaped for XML text and attributes (the format text itself is not).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace yarvel {

/// min(n, 100) spaces, a view into one constant string. The view ends where that string ends, so
/// its data() is also a terminated C string of the same spaces.
std::string_view sindent(unsigned n);

/// `text` made fit for XML 1.0 text and attributes, whatever its bytes: & < > ' " as entities,
/// C0 controls other than tab, line feed and carriage return (NUL included) as their pictures
/// U+2400..U+241F, DEL and the C1 controls as character references, and each byte that is not
/// part of valid UTF-8 (and U+FFFE, U+FFFF) as U+FFFD.
std::string xml_escape(std::string_view text);
/// Appends xml_escape(text) to `out`.
void append_xml_escaped(std::string& out, std::string_view text);
/// Appends `value` as printf's "%.<precision>Lf" writes it (in the C locale).
void append_fixed(std::string& out, long double value, int precision);
/// The same text written at `out`, for the common case of a value below 2^32 in magnitude that a
/// double holds exactly and a precision of at most 9: then at most 32 bytes, and the end of the
/// text is returned. Otherwise nothing is written and the result is null.
char* write_fixed(char* out, long double value, int precision);

/// printf formatting with each substituted value escaped by xml_escape. Supports the flags,
/// width, precision and length modifiers of printf (but not "*" widths) and the conversions
/// d i u o x X c s f F e E g G a A p and %%.
std::string format_escaped(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_escaped(const char* format, va_list args);
/// Like vformat_escaped, appending to `out` (the report's writer formats straight into its buffer).
void append_format_escaped(std::string& out, const char* format, va_list args);

}  // namespace yarvel
