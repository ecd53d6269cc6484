// Feeds arbitrary text to the typed-value parser, without and with an expected type. Whatever
// parses must print, with annotations, as text that parses back to the same value; with an
// expected type the value must be of that type.
//
// Input: when the first line is a valid type string, it is the expected type and the rest is
// the text; the whole input is also parsed without a type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <yarvel/core/variant_text.h>

using namespace yarvel;

namespace {

void check(std::string_view text, const YVariantType* expected) {
  YError error;
  VariantTextRange range;
  auto value = forward_error(variant_parse(text, expected, &range), &error);
  if (!value) {
    if (range.start > range.end || range.end > text.size()) abort();
    (void)variant_parse_error_report(text, error, range);
    return;
  }
  if (expected && !value->type().is_subtype_of(*expected)) abort();
  if (!value->is_normal_form()) abort();
  std::string printed = variant_print(*value, true);
  auto again = forward_error(variant_parse(printed, nullptr), &error);
  if (!again || !(*again == *value)) abort();
  (void)variant_print(*value, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  size_t newline = input.find('\n');
  if (newline != std::string_view::npos) {
    if (auto type = YVariantType::parse(input.substr(0, newline))) check(input.substr(newline + 1), &*type);
  }
  return 0;
}
