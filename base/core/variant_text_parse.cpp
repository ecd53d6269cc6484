// The entry point of the text parser: the three steps of variant_text_tree.h in turn.

#include "base/core/variant_access.h"
#include <yarvel/core/variant_text_parse.h>

#include <limits>
#include <string>

#include "base/core/huge_pages.h"
#include "base/core/variant_text_tree.h"

namespace yarvel {

// A syntax error is handed to infer_type instead of being returned at once, since a type error
// earlier in the text takes precedence. Value errors come last: "[256, %]" as "ay" reports the
// '%'.
Result<Variant> variant_parse(std::string_view text, const VariantType* expected,
                               VariantTextRange* range) {
  using namespace detail::text_tree;
  // The message is what tells too deep nesting from other failures, so it must stay the shared
  // constant.
  auto failed = [&](const Failure& f) -> Result<Variant> {
    YError error;
    set_error(&error, f.message == NESTED_TOO_DEEPLY ? VariantError::TooDeep : VariantError::Parse,
              f.message);
    if (range) *range = {f.start, f.end};
    return error;
  };
  if (text.size() >= std::numeric_limits<uint32_t>::max()) return failed({"text too long", 0, text.size()});
  Tree tree(text);
  std::optional<SyntaxFailure> syntax = read_syntax(tree);
  // Without an expected type, "*" leaves the type open.
  Inference inference = infer_type(tree, syntax, expected ? expected->str() : "*");
  if (inference.failure) return failed(*inference.failure);
  std::string out;
  out.reserve(text.size() * 2 + 16);
  advise_huge_pages(out.data(), out.capacity());
  // The boxed values' types found by the inference are passed along, because "v" alone does not
  // tell them.
  if (auto failure = write_value(tree, inference.type.get(), inference.boxed, out)) return failed(*failure);
  BytesRef bytes = Bytes::take(std::move(out));
  return detail::VariantAccess::make(detail::VariantAccess::type(inference.type), bytes,
                                     bytes->data(), bytes->size(), true);
}

}  // namespace yarvel
