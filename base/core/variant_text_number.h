// Numbers in the text form of typed values: reading the digits of a number token as an integer
// or a double, checking an integer against the range of its type, and writing a double as the
// shortest text that reads back as the same double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace yarvel::detail {

/// What the lexer saw in a number token.
enum NumberFlags : uint8_t {
  NUM_FRACTION = 1,  // has '.' or an exponent, or is inf / nan
  NUM_NEGATIVE = 2,
  NUM_HEX = 4,
  NUM_OCTAL = 8,
  NUM_SPECIAL = 16,  // inf or nan
};

enum class NumberRead { Ok, OutOfRange, Invalid };

/// The magnitude of an integer token (sign, then decimal, "0x" hexadecimal or "0" octal digits
/// as `flags` say); OutOfRange past 64 bits.
NumberRead read_integer_magnitude(std::string_view token, uint8_t flags, uint64_t& magnitude);

/// The double nearest to a decimal number token (with or without fraction or exponent), or the
/// infinity or NaN of an "inf" / "nan" token; OutOfRange when it is too large for a double.
/// Hexadecimal and octal tokens are read with read_integer_magnitude.
NumberRead read_double(std::string_view token, uint8_t flags, double& value);

/// Whether the integer of `magnitude` (negated when `negative`) fits the integer type `letter`
/// (y n q i u x t h).
bool integer_fits(char letter, bool negative, uint64_t magnitude);

/// Room format_double needs.
inline constexpr size_t DOUBLE_TEXT_MAX = 32;

/// Writes `value` as the shortest decimal that reads back as the same double, with ".0" added
/// where the digits alone would read as an integer; "inf", "-inf", "nan", "-nan" otherwise
/// (the text form carries no NaN payload). Returns the length written to `buffer`.
size_t format_double(double value, char* buffer);

}  // namespace yarvel::detail
