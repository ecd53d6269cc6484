// Step 2 of parsing the text form: the type of every value, refined from what the values look
// like and what the annotations and the expected type say.
//
// Patterns are type strings plus N (any number), D (a number with a fraction: only d) and S (a
// string: s, o or g); "*" is still unknown. Array elements all refine the same place of the
// pattern.
#include <string>

#include "base/core/variant_text_number.h"
#include "base/core/variant_text_tree.h"

namespace yarvel::detail::text_tree {

namespace {

// Length of the one pattern at pattern[pos].
size_t pattern_length(std::string_view pattern, size_t pos) {
  size_t start = pos;
  size_t open = 0;
  do {
    char c = pattern[pos++];
    if (c == '(' || c == '{') {
      ++open;
    } else if (c == ')' || c == '}') {
      --open;
    }
  } while (open > 0 || pattern[pos - 1] == 'a' || pattern[pos - 1] == 'm');
  return pos - start;
}

// Unifies the one patterns at a[ia] and b[ib] into `out`; advances both.
bool unify(std::string_view a, size_t& ia, std::string_view b, size_t& ib, std::string& out) {
  char x = a[ia];
  char y = b[ib];
  if (x == '*') {
    size_t n = pattern_length(b, ib);
    out.append(b.substr(ib, n));
    ia += 1;
    ib += n;
    return true;
  }
  if (y == '*') {
    size_t n = pattern_length(a, ia);
    out.append(a.substr(ia, n));
    ia += n;
    ib += 1;
    return true;
  }
  auto number_like = [](char c) { return c == 'N' || c == 'D' || variant_type_letter_is_number(c); };
  if (number_like(x) && number_like(y)) {
    char r;
    if (x == y) r = x;
    else if (x == 'N') r = y == 'D' ? 'D' : y;
    else if (y == 'N') r = x == 'D' ? 'D' : x;
    else if (x == 'D' && y == 'd') r = 'd';
    else if (y == 'D' && x == 'd') r = 'd';
    else return false;
    out.push_back(r);
    ++ia;
    ++ib;
    return true;
  }
  auto string_like = [](char c) { return c == 'S' || is_string_letter(c); };
  if (string_like(x) && string_like(y)) {
    if (x != y && x != 'S' && y != 'S') return false;
    out.push_back(x == 'S' ? y : x);
    ++ia;
    ++ib;
    return true;
  }
  if (x != y) return false;
  out.push_back(x);
  ++ia;
  ++ib;
  if (x == 'a' || x == 'm') return unify(a, ia, b, ib, out);
  if (x == '(' || x == '{') {
    while (a[ia] != ')' && a[ia] != '}') {
      if (b[ib] == ')' || b[ib] == '}') return false;
      if (!unify(a, ia, b, ib, out)) return false;
    }
    if (b[ib] != a[ia]) return false;
    out.push_back(a[ia]);
    ++ia;
    ++ib;
  }
  return true;
}

std::string readable(std::string_view pattern) {
  if (pattern == "N") return "a number";
  if (pattern == "D") return "a double";
  if (pattern == "S") return "a string";
  std::string type(pattern);
  for (char& c : type) {
    if (c == 'N') c = 'i';
    else if (c == 'D') c = 'd';
    else if (c == 'S') c = 's';
  }
  return "a value of type '" + type + "'";
}

class TypeInference {
 public:
  TypeInference(const Tree& tree, const std::optional<SyntaxFailure>& syntax)
      : text_(tree.source()), tree_(tree), syntax_(syntax) {}

  // Refines the pattern at pattern[ppos] with the value at node `index`.
  bool refine(std::string& pattern, size_t& ppos, size_t index);
  // The definite type of a whole pattern refined with the value at node `index`.
  TypeRef resolve(std::string& pattern, size_t index);
  // The syntax error, as found when reading on to it.
  bool syntax_error() {
    if (!failure) failure = syntax_->failure;
    return false;
  }

  std::optional<Failure> failure;
  std::vector<BoxedType> boxed;  // by node, in node order

 private:
  bool fail(std::string message, size_t start, size_t end) {
    if (!failure) failure = Failure{std::move(message), start, end};
    return false;
  }
  // Whether the syntax error lies within the value at `index`.
  bool broken(size_t index) const { return syntax_ && tree_.next(index) == tree_.size(); }
  // The value at `index` does not fit the pattern at pattern[ppos].
  bool mismatch(const std::string& pattern, size_t ppos, size_t index);
  // A node left after a container's last value can only be the syntax error.
  bool trailing(size_t child, size_t end) { return child < end ? syntax_error() : true; }

  bool refine_number(std::string& pattern, size_t& ppos, size_t index);
  bool refine_braces(std::string& pattern, size_t& ppos, size_t index);
  bool refine_annotation(std::string& pattern, size_t& ppos, size_t index);

  std::string_view text_;
  const Tree& tree_;
  const std::optional<SyntaxFailure>& syntax_;
};

bool TypeInference::mismatch(const std::string& pattern, size_t ppos, size_t index) {
  if (broken(index)) {
    if (!failure) failure = syntax_->covered;
    return false;
  }
  std::string_view expected = std::string_view(pattern).substr(ppos, pattern_length(pattern, ppos));
  std::string_view got = kind_info(tree_.kind(index)).described;
  return fail("expected " + readable(expected) + ", got " + std::string(got), tree_.start(index), tree_.end(index));
}

bool TypeInference::refine_number(std::string& pattern, size_t& ppos, size_t index) {
  bool fraction = tree_.kind(index) == Kind::Special || (tree_.flags(index) & NUM_FRACTION);
  char c = pattern[ppos];
  if (c == '*') pattern[ppos] = c = fraction ? 'D' : 'N';
  if (fraction) {
    if (c == 'N') {
      pattern[ppos] = 'D';
    } else if (variant_type_letter_is_number(c) && c != 'd') {
      return fail(std::string("not an integer, as type '") + c + "' requires", tree_.start(index), tree_.end(index));
    } else if (c != 'D' && c != 'd') {
      return mismatch(pattern, ppos, index);
    }
  } else if (c != 'N' && c != 'D' && !variant_type_letter_is_number(c)) {
    return mismatch(pattern, ppos, index);
  }
  ++ppos;
  return true;
}

// "@TYPE" or a type keyword: the pattern here becomes what both allow.
bool TypeInference::refine_annotation(std::string& pattern, size_t& ppos, size_t index) {
  std::string_view type;
  if (tree_.kind(index) == Kind::Keyword) {
    type = detail::type_node_basic(TYPE_KEYWORDS[tree_.flags(index)].letter)->str;
  } else {
    std::string_view after = text_.substr(tree_.start(index) + 1);
    type = after.substr(0, VariantType::string_scan(after));
  }
  std::string merged;
  size_t ia = 0;
  size_t ib = ppos;
  if (!unify(type, ia, pattern, ib, merged)) return mismatch(pattern, ppos, index);
  pattern.replace(ppos, pattern_length(pattern, ppos), merged);
  return true;
}

bool TypeInference::refine(std::string& pattern, size_t& ppos, size_t index) {
  while (true) {
    Kind kind = tree_.kind(index);
    if (kind == Kind::Broken) return syntax_error();
    // A bare value where a maybe is expected is just that value.
    while (pattern[ppos] == 'm' && !tree_.maybe_shaped(index)) ++ppos;
    switch (kind) {
      case Kind::Annotation:
      case Kind::Keyword:
        if (!refine_annotation(pattern, ppos, index)) return false;
        ++index;
        continue;
      case Kind::Just:
        if (pattern[ppos] == '*') pattern.replace(ppos, 1, "m*");
        if (pattern[ppos] != 'm') return mismatch(pattern, ppos, index);
        ++ppos;
        ++index;
        continue;
      case Kind::Nothing:
        if (pattern[ppos] == '*') pattern.replace(ppos, 1, "m*");
        if (pattern[ppos] != 'm') return mismatch(pattern, ppos, index);
        ppos += 1 + pattern_length(pattern, ppos + 1);
        return true;
      case Kind::Boolean:
        if (pattern[ppos] == '*') pattern[ppos] = 'b';
        if (pattern[ppos] != 'b') return mismatch(pattern, ppos, index);
        ++ppos;
        return true;
      case Kind::Number:
      case Kind::Special:
        return refine_number(pattern, ppos, index);
      case Kind::String:
        if (pattern[ppos] == '*') pattern[ppos] = 'S';
        if (pattern[ppos] != 'S' && !is_string_letter(pattern[ppos])) {
          return mismatch(pattern, ppos, index);
        }
        ++ppos;
        return true;
      case Kind::ByteString: {
        if (pattern[ppos] == '*') pattern.replace(ppos, 1, "ay");
        if (pattern[ppos] != 'a') return mismatch(pattern, ppos, index);
        char e = pattern[ppos + 1];
        if (e == '*' || e == 'N') pattern[ppos + 1] = 'y';
        else if (e != 'y') return mismatch(pattern, ppos, index);
        ppos += 2;
        return true;
      }
      case Kind::Array: {
        if (pattern[ppos] == '*') pattern.replace(ppos, 1, "a*");
        if (pattern[ppos] != 'a') return mismatch(pattern, ppos, index);
        size_t element = ppos + 1;
        for (size_t child = index + 1; child < tree_.next(index); child = tree_.next(child)) {
          size_t item = element;
          if (!refine(pattern, item, child)) return false;
        }
        ppos = element + pattern_length(pattern, element);
        return true;
      }
      case Kind::Tuple: {
        bool open = pattern[ppos] == '*';
        if (open) pattern.replace(ppos, 1, "()");
        if (pattern[ppos] != '(') return mismatch(pattern, ppos, index);
        size_t tuple = ppos;
        size_t item = ppos + 1;
        for (size_t child = index + 1; child < tree_.next(index); child = tree_.next(child)) {
          if (pattern[item] == ')') {
            if (!open) return mismatch(pattern, tuple, index);
            pattern.insert(item, 1, '*');
          }
          if (!refine(pattern, item, child)) return false;
        }
        if (pattern[item] != ')') return mismatch(pattern, tuple, index);
        ppos = item + 1;
        return true;
      }
      case Kind::Dictionary:
      case Kind::Entry:
        return refine_braces(pattern, ppos, index);
      case Kind::Variant: {
        if (pattern[ppos] == '*') pattern[ppos] = 'v';
        if (pattern[ppos] != 'v') return mismatch(pattern, ppos, index);
        size_t slot = boxed.size();
        boxed.push_back({index, nullptr});
        size_t inner = index + 1;
        std::string inner_pattern = "*";
        size_t inner_pos = 0;
        if (!refine(inner_pattern, inner_pos, inner)) return false;
        TypeRef type = resolve(inner_pattern, inner);
        if (!type) return false;
        boxed[slot].type = std::move(type);
        if (!trailing(tree_.next(inner), tree_.next(index))) return false;
        ++ppos;
        return true;
      }
      case Kind::Broken:
        break;
    }
    return syntax_error();
  }
}

// Dictionaries "{k: v, ...}", "{}" and dictionary entries "{k, v}".
bool TypeInference::refine_braces(std::string& pattern, size_t& ppos, size_t index) {
  size_t after = tree_.next(index);
  size_t braces = ppos;
  char first = pattern[ppos];
  bool entry = tree_.kind(index) == Kind::Entry;
  if (first == 'a' && pattern[ppos + 1] == '*') pattern.replace(ppos + 1, 1, "{**}");
  bool want_dict = first == 'a' && pattern[ppos + 1] == '{';
  if (first != '*' && first != '{' && !want_dict) return mismatch(pattern, ppos, index);
  size_t key = index + 1;
  if (key == after) {  // the empty dictionary
    if (first == '*') pattern.replace(ppos, 1, "a{**}");
    else if (!want_dict) return mismatch(pattern, ppos, index);
    ppos += pattern_length(pattern, ppos);
    return true;
  }
  size_t key_at;
  size_t value_at;
  if (first == '*') {
    std::string key_pattern = "*";
    size_t k = 0;
    if (!refine(key_pattern, k, key)) return false;
    pattern.replace(ppos, 1, (entry ? "{" : "a{") + key_pattern + "*}");
    key_at = ppos + (entry ? 1 : 2);
    value_at = key_at + key_pattern.size();
  } else {
    key_at = ppos + (want_dict ? 2 : 1);
    value_at = key_at;
    if (!refine(pattern, value_at, key)) return false;
    if (entry == want_dict) return mismatch(pattern, ppos, index);
  }
  size_t child = tree_.next(key);
  if (entry) {
    if (!refine(pattern, value_at, child)) return false;
    if (!trailing(tree_.next(child), after)) return false;
    ppos = braces + pattern_length(pattern, braces);
    return true;
  }
  while (true) {
    if (!refine(pattern, value_at, child)) return false;  // a value
    child = tree_.next(child);
    if (child == after) break;
    value_at = key_at;
    if (!refine(pattern, value_at, child)) return false;  // the next key
    child = tree_.next(child);
  }
  ppos = braces + pattern_length(pattern, braces);
  return true;
}

TypeRef TypeInference::resolve(std::string& pattern, size_t index) {
  auto fail_here = [&](const char* message) {
    fail(message, tree_.start(index), tree_.end(index));
    return nullptr;
  };
  for (char& c : pattern) {
    if (c == 'N') {
      c = 'i';
    } else if (c == 'D') {
      c = 'd';
    } else if (c == 'S') {
      c = 's';
    } else if (c == '*') {
      return fail_here("unable to infer the type of the value; add a type annotation");
    }
  }
  TypeRef type = detail::type_node_parse(pattern);
  if (type) return type;
  // Every other part of a pattern is sound, so the type string is refused either for a key that
  // is not basic or for nesting deeper than a type may.
  for (size_t k = 0; k + 1 < pattern.size(); ++k) {
    if (pattern[k] == '{' && std::string_view("bynqiuxthdsog").find(pattern[k + 1]) == std::string_view::npos) {
      return fail_here("dictionary keys must be of a basic type");
    }
  }
  return fail_here(NESTED_TOO_DEEPLY);
}

}  // namespace

Inference infer_type(const Tree& tree, const std::optional<SyntaxFailure>& syntax, std::string_view expected) {
  TypeInference inference(tree, syntax);
  std::string pattern(expected);
  size_t ppos = 0;
  bool fits = inference.refine(pattern, ppos, 0);
  // A syntax error that the value read before it did not run into is the text after the value.
  if (fits && syntax) fits = inference.syntax_error();
  Inference result;
  if (fits) result.type = inference.resolve(pattern, 0);
  result.failure = std::move(inference.failure);
  if (result.failure) result.type = nullptr;
  result.boxed = std::move(inference.boxed);
  return result;
}

}  // namespace yarvel::detail::text_tree
