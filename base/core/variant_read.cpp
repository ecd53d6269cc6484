/*
 * Builds the TypeMismatch error for a typed read, quoting the type string asked for and the one
 * found.
 */
#include <yarvel/core/variant_read.h>

namespace yarvel {

YError variant_read_mismatch(const Variant& value, const std::string& expected) {
  return make_error(VariantError::TypeMismatch, "Expected a value of type '" + expected +
                                                    "', got one of type '" + value.type_string() +
                                                    "'");
}

}  // namespace yarvel
