#include "base/core/variant_text_tree.h"

#include <algorithm>

#include "base/core/huge_pages.h"

namespace yarvel::detail::text_tree {

Tree::Tree(std::string_view text) : text_(text) {
  nodes_.reserve(text.size() / 4 + 4);
  advise_huge_pages(nodes_.data(), nodes_.capacity() * sizeof(Node));
}

size_t Tree::end(size_t i) const {
  while (true) {
    switch (kind_info(kind(i)).shape) {
      case Shape::Leaf:
        return nodes_[i].word;
      case Shape::Prefix:
        ++i;
        continue;
      case Shape::Bracketed:
        break;
    }
    // A bracketed value ends at its closing bracket: past the last value inside, white space,
    // and for a tuple an optional final comma. One that holds the syntax error may have none
    // before the end of the text.
    size_t at = start(i) + 1;
    size_t after = next(i);
    for (size_t child = i + 1; child < after; child = next(child)) {
      if (next(child) == after) at = end(child);
    }
    auto skip_space = [&] {
      while (at < text_.size() && ascii_isspace(text_[at])) ++at;
    };
    skip_space();
    if (kind(i) == Kind::Tuple && at < text_.size() && text_[at] == ',') {
      ++at;
      skip_space();
    }
    return std::min(at + 1, text_.size());
  }
}

bool Tree::maybe_shaped(size_t i) const {
  while (kind(i) == Kind::Annotation && text_[start(i) + 1] == '*') ++i;
  if (kind(i) == Kind::Annotation) return text_[start(i) + 1] == 'm';
  return kind(i) == Kind::Just || kind(i) == Kind::Nothing;
}

}  // namespace yarvel::detail::text_tree
