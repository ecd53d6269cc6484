// Feeds arbitrary text to the typed-value parser, without and with an expected type. Whatever
// parses must print, with annotations, as text that parses back to the same value; with an
// expected type the value must be of that type.
//
// The syntax tree of every input is checked on its own as well: each subtree lies inside its
// parent, each value's end inside the text, and the value of a text without syntax error ends at
// its last character that is not white space (error ranges are made from these ends).
//
// Input: when the first line is a valid type string, it is the expected type and the rest is
// the text; the whole input is also parsed without a type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <yarvel/core/variant_text.h>

#include "base/core/variant_text_tree.h"

using namespace yarvel;

namespace {

void check(std::string_view text, const VariantType* expected) {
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

// Checks the subtree of node i, which must end by `limit`; returns the index past it.
size_t check_subtree(const detail::text_tree::Tree& tree, size_t i, size_t limit) {
  size_t after = tree.next(i);
  if (after <= i || after > limit || tree.end(i) > tree.source().size() || tree.end(i) < tree.start(i)) abort();
  for (size_t child = i + 1; child < after;) child = check_subtree(tree, child, after);
  return after;
}

void check_tree(std::string_view text) {
  detail::text_tree::Tree tree(text);
  std::optional<detail::text_tree::SyntaxFailure> failure = detail::text_tree::read_syntax(tree);
  for (size_t i = 0; i < tree.size();) i = check_subtree(tree, i, tree.size());
  if (!failure) {
    size_t last = text.size();
    while (last > 0 && ascii_isspace(text[last - 1])) --last;
    if (tree.end(0) != last) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  check_tree(input);
  size_t newline = input.find('\n');
  if (newline != std::string_view::npos) {
    if (auto type = VariantType::parse(input.substr(0, newline))) check(input.substr(newline + 1), &*type);
  }
  return 0;
}
