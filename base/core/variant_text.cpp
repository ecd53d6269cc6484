#include "base/core/variant_text.h"

namespace yarvel {

std::optional<YVariant> variant_parse(std::string_view, const YVariantType*, YError* error,
                                      VariantTextRange*) {
  set_error(error, ErrorDomain::Variant, VariantError::Parse, "not yet available");
  return std::nullopt;
}

std::string variant_parse_error_report(std::string_view, const YError& error, VariantTextRange) {
  return error.message;
}

std::string variant_print(const YVariant&, bool) { return {}; }
void variant_print_append(const YVariant&, bool, std::string&) {}

}  // namespace yarvel
