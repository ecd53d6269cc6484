#include <yarvel/core/variant_read.h>

namespace yarvel::detail {

bool variant_reader_skip_type(std::string_view& type) {
  size_t length = VariantType::string_scan(type);
  if (length == 0) return false;
  type.remove_prefix(length);
  return true;
}

YError variant_read_mismatch(const Variant& value, const std::string& expected) {
  return make_error(VariantError::TypeMismatch, "Expected a value of type '" + expected +
                                                    "', got one of type '" + value.type_string() +
                                                    "'");
}

}  // namespace yarvel::detail
