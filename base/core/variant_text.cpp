// Text form. Parsing runs in three passes over an arena of nodes (no allocation per node):
//   1. recursive descent turns the text into nodes with their byte ranges;
//   2. the type is inferred by refining one pattern string against every node (array elements
//      all refine the same place of the pattern), starting from the expected type or "*";
//   3. the nodes are written straight into the serialised form of that type.
// Patterns are type strings plus N (any number), D (a number with a fraction: only d) and
// S (a string: s, o or g); "*" is still unknown.
// Printing walks the serialised bytes and appends to one string. A NaN prints as "nan" or "-nan";
// the text form carries no NaN payload.
#include "base/core/variant_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>

#include "base/core/variant_serialised.h"

namespace yarvel {

using detail::Slice;
using detail::TypeNode;
using detail::TypeRef;

namespace {

// ======================================================================================
// Pass 1: nodes
// ======================================================================================

enum class Kind : uint8_t {
  Boolean, Number, String, ByteString, Array, Tuple, Dict, DictEntry, Variant, Just, Nothing, Typed,
};

enum NumberFlags : uint8_t {
  NUM_FRACTION = 1,  // has '.' or an exponent, or is inf / nan
  NUM_NEGATIVE = 2,
  NUM_HEX = 4,
  NUM_OCTAL = 8,
  NUM_SPECIAL = 16,  // inf or nan
};

struct Node {
  Kind kind;
  uint8_t flags = 0;      // numbers: NumberFlags; booleans: the value; strings: has escapes
  uint32_t start = 0;     // byte range of the whole node
  uint32_t end = 0;
  uint32_t first = 0;     // children: index into the child list; strings: content start
  uint32_t count = 0;     // children: how many; strings: content length; typed: type index
};

struct Failure {
  std::string message;
  size_t start = 0;
  size_t end = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Parser {
  std::string_view text;
  size_t pos = 0;
  std::vector<Node> nodes;
  std::vector<uint32_t> children;  // child lists, contiguous per node
  std::vector<uint32_t> stack;     // children being collected
  std::vector<TypeRef> types;      // annotation types
  std::optional<Failure> failure;

  bool fail(std::string message, size_t start, size_t end) {
    if (!failure) failure = Failure{std::move(message), start, end};
    return false;
  }

  void skip_space() {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  }

  uint32_t add(Node node) {
    nodes.push_back(node);
    return static_cast<uint32_t>(nodes.size() - 1);
  }

  // Moves the children collected since `mark` into the child list of node `index`.
  void finish_children(uint32_t index, size_t mark) {
    nodes[index].first = static_cast<uint32_t>(children.size());
    nodes[index].count = static_cast<uint32_t>(stack.size() - mark);
    children.insert(children.end(), stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    stack.resize(mark);
  }

  bool value(uint32_t& out, size_t depth);
  bool number(uint32_t& out);
  bool string(uint32_t& out, Kind kind, size_t start);
  bool word(uint32_t& out, size_t depth);
  bool sequence(uint32_t& out, size_t depth, char open);
  bool braces(uint32_t& out, size_t depth);
};

bool Parser::number(uint32_t& out) {
  size_t start = pos;
  uint8_t flags = 0;
  if (text[pos] == '-' || text[pos] == '+') {
    if (text[pos] == '-') flags |= NUM_NEGATIVE;
    ++pos;
  }
  size_t word_start = pos;
  if (pos < text.size() && (text[pos] == 'i' || text[pos] == 'n')) {
    while (pos < text.size() && is_word_char(text[pos])) ++pos;
    std::string_view word = text.substr(word_start, pos - word_start);
    if (word == "inf" || word == "nan") {
      out = add({Kind::Number, static_cast<uint8_t>(flags | NUM_FRACTION | NUM_SPECIAL),
                 static_cast<uint32_t>(start), static_cast<uint32_t>(pos)});
      return true;
    }
    pos = word_start;
  }
  if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    pos += 2;
    size_t digits = pos;
    while (pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == digits) return fail("invalid hexadecimal number", start, pos);
    flags |= NUM_HEX;
  } else {
    size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    bool integral_digits = pos > digits;
    bool fraction_digits = false;
    if (pos < text.size() && text[pos] == '.') {
      flags |= NUM_FRACTION;
      ++pos;
      size_t f = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      fraction_digits = pos > f;
    }
    if (!integral_digits && !fraction_digits) return fail("invalid number", start, std::max(pos, start + 1));
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
      flags |= NUM_FRACTION;
      ++pos;
      if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
      size_t e = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      if (pos == e) return fail("invalid number", start, pos);
    }
    if (!(flags & NUM_FRACTION) && pos - digits > 1 && text[digits] == '0') {
      for (size_t i = digits; i < pos; ++i) {
        if (text[i] > '7') return fail("invalid octal number", start, pos);
      }
      flags |= NUM_OCTAL;
    }
  }
  if (pos < text.size() && (is_word_char(text[pos]) || text[pos] == '.')) {
    while (pos < text.size() && (is_word_char(text[pos]) || text[pos] == '.')) ++pos;
    return fail("invalid number", start, pos);
  }
  out = add({Kind::Number, flags, static_cast<uint32_t>(start), static_cast<uint32_t>(pos)});
  return true;
}

bool Parser::string(uint32_t& out, Kind kind, size_t start) {
  char quote = text[pos];
  size_t content = ++pos;
  uint8_t escapes = 0;
  while (true) {
    while (pos < text.size() && text[pos] != quote && text[pos] != '\\') ++pos;
    if (pos >= text.size()) return fail("unterminated string constant", start, text.size());
    if (text[pos] == quote) break;
    escapes = 1;
    pos += 2;  // the backslash and the escaped character
    if (pos > text.size()) return fail("unterminated string constant", start, text.size());
  }
  Node node{kind, escapes, static_cast<uint32_t>(start), static_cast<uint32_t>(pos + 1)};
  node.first = static_cast<uint32_t>(content);
  node.count = static_cast<uint32_t>(pos - content);
  ++pos;
  out = add(node);
  return true;
}

struct Keyword {
  std::string_view word;
  char letter;
};

constexpr Keyword TYPE_KEYWORDS[] = {
    {"boolean", 'b'}, {"byte", 'y'},   {"int16", 'n'},  {"uint16", 'q'},     {"int32", 'i'},
    {"uint32", 'u'},  {"int64", 'x'},  {"uint64", 't'}, {"handle", 'h'},     {"double", 'd'},
    {"string", 's'},  {"objectpath", 'o'}, {"signature", 'g'},
};

bool Parser::word(uint32_t& out, size_t depth) {
  size_t start = pos;
  while (pos < text.size() && is_word_char(text[pos])) ++pos;
  std::string_view w = text.substr(start, pos - start);
  auto here = [&](Kind kind, uint8_t flags = 0) {
    return add({kind, flags, static_cast<uint32_t>(start), static_cast<uint32_t>(pos)});
  };
  if (w == "true" || w == "false") {
    out = here(Kind::Boolean, w == "true");
    return true;
  }
  if (w == "nothing") {
    out = here(Kind::Nothing);
    return true;
  }
  if (w == "inf" || w == "nan") {
    out = here(Kind::Number, NUM_FRACTION | NUM_SPECIAL);
    return true;
  }
  bool is_just = w == "just";
  char letter = 0;
  for (const Keyword& k : TYPE_KEYWORDS) {
    if (k.word == w) letter = k.letter;
  }
  if (!is_just && !letter) return fail("unknown keyword", start, pos);
  if (depth >= VARIANT_MAX_DEPTH) return fail("value nested too deeply", start, pos);
  uint32_t child;
  skip_space();
  if (!value(child, depth + 1)) return false;
  Node node{is_just ? Kind::Just : Kind::Typed, 0, static_cast<uint32_t>(start), nodes[child].end};
  if (is_just) {
    out = add(node);
    stack.push_back(child);
    finish_children(out, stack.size() - 1);
  } else {
    node.count = static_cast<uint32_t>(types.size());
    types.push_back(detail::type_node_basic(letter));
    out = add(node);
    stack.push_back(child);
    uint32_t count = nodes[out].count;
    finish_children(out, stack.size() - 1);
    nodes[out].count = count;  // a typed node has one child; count holds the type index
  }
  return true;
}

// Arrays "[a, b]" and tuples "(a, b)", "(a,)", "()".
bool Parser::sequence(uint32_t& out, size_t depth, char open) {
  size_t start = pos++;
  char close = open == '[' ? ']' : ')';
  size_t mark = stack.size();
  skip_space();
  bool trailing_comma = false;
  if (pos < text.size() && text[pos] == close) {
    ++pos;
  } else {
    while (true) {
      uint32_t child;
      if (!value(child, depth + 1)) return false;
      stack.push_back(child);
      skip_space();
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        skip_space();
        if (open == '(' && pos < text.size() && text[pos] == ')') {
          trailing_comma = true;
          ++pos;
          break;
        }
        continue;
      }
      if (pos < text.size() && text[pos] == close) {
        ++pos;
        break;
      }
      return fail(std::string("expected ',' or '") + close + "'", pos, pos < text.size() ? pos + 1 : pos);
    }
  }
  (void)trailing_comma;
  out = add({open == '[' ? Kind::Array : Kind::Tuple, 0, static_cast<uint32_t>(start), static_cast<uint32_t>(pos)});
  finish_children(out, mark);
  return true;
}

// Dictionaries "{k: v, ...}", "{}" and dictionary entries "{k, v}".
bool Parser::braces(uint32_t& out, size_t depth) {
  size_t start = pos++;
  size_t mark = stack.size();
  skip_space();
  Kind kind = Kind::Dict;
  if (pos < text.size() && text[pos] == '}') {
    ++pos;
  } else {
    uint32_t key;
    if (!value(key, depth + 1)) return false;
    stack.push_back(key);
    skip_space();
    if (pos < text.size() && text[pos] == ',') {
      kind = Kind::DictEntry;
      ++pos;
      skip_space();
      uint32_t val;
      if (!value(val, depth + 1)) return false;
      stack.push_back(val);
      skip_space();
      if (pos >= text.size() || text[pos] != '}') {
        return fail("expected '}'", pos, pos < text.size() ? pos + 1 : pos);
      }
      ++pos;
    } else {
      while (true) {
        if (pos >= text.size() || text[pos] != ':') {
          return fail("expected ':'", pos, pos < text.size() ? pos + 1 : pos);
        }
        ++pos;
        skip_space();
        uint32_t val;
        if (!value(val, depth + 1)) return false;
        stack.push_back(val);
        skip_space();
        if (pos < text.size() && text[pos] == '}') {
          ++pos;
          break;
        }
        if (pos >= text.size() || text[pos] != ',') {
          return fail("expected ',' or '}'", pos, pos < text.size() ? pos + 1 : pos);
        }
        ++pos;
        skip_space();
        if (!value(key, depth + 1)) return false;
        stack.push_back(key);
        skip_space();
      }
    }
  }
  out = add({kind, 0, static_cast<uint32_t>(start), static_cast<uint32_t>(pos)});
  finish_children(out, mark);
  return true;
}

bool Parser::value(uint32_t& out, size_t depth) {
  if (depth > VARIANT_MAX_DEPTH) return fail("value nested too deeply", pos, pos + 1);
  skip_space();
  if (pos >= text.size()) return fail("expected a value", pos, pos);
  char c = text[pos];
  switch (c) {
    case '[':
    case '(':
      return sequence(out, depth, c);
    case '{':
      return braces(out, depth);
    case '<': {
      size_t start = pos++;
      uint32_t child;
      if (!value(child, depth + 1)) return false;
      skip_space();
      if (pos >= text.size() || text[pos] != '>') {
        return fail("expected '>'", pos, pos < text.size() ? pos + 1 : pos);
      }
      ++pos;
      out = add({Kind::Variant, 0, static_cast<uint32_t>(start), static_cast<uint32_t>(pos)});
      stack.push_back(child);
      finish_children(out, stack.size() - 1);
      return true;
    }
    case '\'':
    case '"':
      return string(out, Kind::String, pos);
    case '@': {
      size_t start = pos++;
      size_t length = YVariantType::string_scan(text.substr(pos));
      if (length == 0) {
        size_t end = pos;
        while (end < text.size() && !is_space(text[end])) ++end;
        return fail("invalid type annotation", start, std::max(end, start + 1));
      }
      TypeRef type = detail::type_node_parse(text.substr(pos, length));
      pos += length;
      uint32_t child;
      if (!value(child, depth + 1)) return false;
      Node node{Kind::Typed, 0, static_cast<uint32_t>(start), nodes[child].end};
      uint32_t index = static_cast<uint32_t>(types.size());
      types.push_back(std::move(type));
      out = add(node);
      stack.push_back(child);
      finish_children(out, stack.size() - 1);
      nodes[out].count = index;
      return true;
    }
    default:
      break;
  }
  if (c == 'b' && pos + 1 < text.size() && (text[pos + 1] == '\'' || text[pos + 1] == '"')) {
    size_t start = pos++;
    return string(out, Kind::ByteString, start);
  }
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') return number(out);
  if (is_word_char(c)) return word(out, depth);
  return fail(std::string("unexpected character"), pos, pos + 1);
}

// ======================================================================================
// Pass 2: type inference
// ======================================================================================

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
    } else if (c == 'a' || c == 'm') {
      continue;
    }
  } while (open > 0 || pattern[pos - 1] == 'a' || pattern[pos - 1] == 'm');
  return pos - start;
}

bool is_number_letter(char c) { return std::strchr("ynqiuxthd", c) != nullptr && c != 0; }
bool is_string_letter(char c) { return c == 's' || c == 'o' || c == 'g'; }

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
  auto number_like = [](char c) { return c == 'N' || c == 'D' || is_number_letter(c); };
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

struct Inference {
  Parser& p;

  const Node& node(uint32_t i) const { return p.nodes[i]; }
  uint32_t child(uint32_t i, uint32_t k) const { return p.children[p.nodes[i].first + k]; }

  static const char* describe(Kind kind) {
    switch (kind) {
      case Kind::Boolean: return "a boolean";
      case Kind::Number: return "a number";
      case Kind::String: return "a string";
      case Kind::ByteString: return "a byte string";
      case Kind::Array: return "an array";
      case Kind::Tuple: return "a tuple";
      case Kind::Dict: return "a dictionary";
      case Kind::DictEntry: return "a dictionary entry";
      case Kind::Variant: return "a variant";
      case Kind::Just:
      case Kind::Nothing: return "a maybe";
      case Kind::Typed: return "a typed value";
    }
    return "a value";
  }

  static std::string readable(std::string_view pattern) {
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

  bool mismatch(uint32_t i, const std::string& pattern, size_t pos) {
    const Node& n = node(i);
    std::string_view expected = std::string_view(pattern).substr(pos, pattern_length(pattern, pos));
    return p.fail("expected " + readable(expected) + ", got " + describe(n.kind), n.start, n.end);
  }

  // The pattern a node fixes on its own, with its children still unknown.
  std::string skeleton(uint32_t i) const {
    const Node& n = node(i);
    switch (n.kind) {
      case Kind::Boolean: return "b";
      case Kind::Number: return (n.flags & NUM_FRACTION) ? "D" : "N";
      case Kind::String: return "S";
      case Kind::ByteString: return "ay";
      case Kind::Array: return "a*";
      case Kind::Tuple: return "(" + std::string(n.count, '*') + ")";
      case Kind::Dict: return "a{**}";
      case Kind::DictEntry: return "{**}";
      case Kind::Variant: return "v";
      case Kind::Just:
      case Kind::Nothing: return "m*";
      case Kind::Typed: return p.types[n.count]->str;
    }
    return "*";
  }

  static bool maybe_shaped(const Parser& p, const Node& n) {
    return n.kind == Kind::Just || n.kind == Kind::Nothing ||
           (n.kind == Kind::Typed && p.types[n.count]->letter == 'm');
  }

  // Refines the one pattern at pattern[pos] with node i; on return pos is past it.
  bool refine(uint32_t i, std::string& pattern, size_t& pos) {
    const Node& n = node(i);
    char c = pattern[pos];
    if (c == '*') {
      pattern.replace(pos, 1, skeleton(i));
      c = pattern[pos];
    }
    if (c == 'm' && !maybe_shaped(p, n)) {  // a bare value where a maybe is expected
      ++pos;
      return refine(i, pattern, pos);
    }
    switch (n.kind) {
      case Kind::Boolean:
        if (c != 'b') return mismatch(i, pattern, pos);
        ++pos;
        return true;
      case Kind::Number:
        if (n.flags & NUM_FRACTION) {
          if (c == 'N') {
            pattern[pos] = 'D';
          } else if (is_number_letter(c) && c != 'd') {
            return p.fail(std::string("not an integer, as type '") + c + "' requires", n.start, n.end);
          } else if (c != 'D' && c != 'd') {
            return mismatch(i, pattern, pos);
          }
        } else if (c != 'N' && c != 'D' && !is_number_letter(c)) {
          return mismatch(i, pattern, pos);
        }
        ++pos;
        return true;
      case Kind::String:
        if (c != 'S' && !is_string_letter(c)) return mismatch(i, pattern, pos);
        ++pos;
        return true;
      case Kind::Variant:
        if (c != 'v') return mismatch(i, pattern, pos);
        ++pos;
        return true;
      case Kind::ByteString:
        if (c != 'a') return mismatch(i, pattern, pos);
        {
          char e = pattern[pos + 1];
          if (e == '*' || e == 'N') pattern[pos + 1] = 'y';
          else if (e != 'y') return mismatch(i, pattern, pos);
        }
        pos += 2;
        return true;
      case Kind::Array: {
        if (c != 'a') return mismatch(i, pattern, pos);
        size_t element = pos + 1;
        for (uint32_t k = 0; k < n.count; ++k) {
          size_t at = element;
          if (!refine(child(i, k), pattern, at)) return false;
        }
        pos = element + pattern_length(pattern, element);
        return true;
      }
      case Kind::Dict: {
        if (c == 'a' && pattern[pos + 1] == '*') pattern.replace(pos + 1, 1, "{**}");
        if (c != 'a' || pattern[pos + 1] != '{') return mismatch(i, pattern, pos);
        size_t key = pos + 2;
        for (uint32_t k = 0; k + 1 < n.count; k += 2) {
          size_t at = key;
          if (!refine(child(i, k), pattern, at)) return false;
          if (!refine(child(i, k + 1), pattern, at)) return false;
        }
        pos = pos + pattern_length(pattern, pos);
        return true;
      }
      case Kind::Tuple:
      case Kind::DictEntry: {
        char open = n.kind == Kind::Tuple ? '(' : '{';
        char close = n.kind == Kind::Tuple ? ')' : '}';
        if (c != open) return mismatch(i, pattern, pos);
        size_t start = pos;
        size_t at = pos + 1;
        for (uint32_t k = 0; k < n.count; ++k) {
          if (pattern[at] == close) return mismatch(i, pattern, start);
          if (!refine(child(i, k), pattern, at)) return false;
        }
        if (pattern[at] != close) return mismatch(i, pattern, start);
        pos = at + 1;
        return true;
      }
      case Kind::Just: {
        if (c != 'm') return mismatch(i, pattern, pos);
        ++pos;
        return refine(child(i, 0), pattern, pos);
      }
      case Kind::Nothing:
        if (c != 'm') return mismatch(i, pattern, pos);
        pos += 1 + pattern_length(pattern, pos + 1);
        return true;
      case Kind::Typed: {
        const std::string& type = p.types[n.count]->str;
        size_t length = pattern_length(pattern, pos);
        std::string merged;
        size_t ia = 0;
        size_t ib = pos;
        if (!unify(type, ia, pattern, ib, merged)) return mismatch(i, pattern, pos);
        pattern.replace(pos, length, merged);
        size_t at = pos;
        if (!refine(child(i, 0), pattern, at)) return false;
        pos = at;
        return true;
      }
    }
    return false;
  }

  // The definite type of node i (with `expected` as the starting pattern, or none).
  TypeRef infer(uint32_t i, const TypeNode* expected) {
    std::string pattern = expected ? expected->str : "*";
    size_t pos = 0;
    if (!refine(i, pattern, pos)) return nullptr;
    for (char& c : pattern) {
      if (c == 'N') c = 'i';
      else if (c == 'D') c = 'd';
      else if (c == 'S') c = 's';
      else if (c == '*') {
        const Node& n = node(i);
        p.fail("unable to infer the type of the value; add a type annotation", n.start, n.end);
        return nullptr;
      }
    }
    TypeRef type = detail::type_node_parse(pattern);
    if (!type) {
      const Node& n = node(i);
      p.fail("dictionary keys must be of a basic type", n.start, n.end);
    }
    return type;
  }
};

// ======================================================================================
// Pass 3: writing the serialised form
// ======================================================================================

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

template <typename T>
void append_le(std::string& out, T value) {
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    auto* b = reinterpret_cast<uint8_t*>(&value);
    std::reverse(b, b + sizeof(T));
  }
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

struct Writer {
  Parser& p;
  Inference& inference;
  std::string& out;

  const Node& node(uint32_t i) const { return p.nodes[i]; }
  uint32_t child(uint32_t i, uint32_t k) const { return p.children[p.nodes[i].first + k]; }

  // Unescapes the content of a string node into out.
  bool unescape(const Node& n, bool bytes) {
    std::string_view content = p.text.substr(n.first, n.count);
    if (!n.flags) {
      out.append(content);
      return true;
    }
    size_t i = 0;
    while (i < content.size()) {
      size_t slash = content.find('\\', i);
      if (slash == std::string_view::npos) {
        out.append(content.substr(i));
        break;
      }
      out.append(content.substr(i, slash - i));
      char e = content[slash + 1];
      i = slash + 2;
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'v': out.push_back('\v'); break;
        case 'a': out.push_back('\a'); break;
        case 'u':
        case 'U': {
          size_t digits = e == 'u' ? 4 : 8;
          uint32_t cp = 0;
          size_t at = n.first + slash;
          if (i + digits > content.size()) {
            return p.fail("invalid unicode escape", at, n.first + content.size());
          }
          for (size_t k = 0; k < digits; ++k) {
            int h = hex_value(content[i + k]);
            if (h < 0) return p.fail("invalid unicode escape", at, at + 2 + digits);
            cp = (cp << 4) | static_cast<uint32_t>(h);
          }
          if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return p.fail("invalid unicode character", at, at + 2 + digits);
          }
          append_utf8(out, cp);
          i += digits;
          break;
        }
        default:
          // \\, \', \" and any other character stand for themselves.
          out.push_back(e);
          break;
      }
    }
    (void)bytes;
    return true;
  }

  bool write_string(uint32_t i, char letter) {
    const Node& n = node(i);
    size_t start = out.size();
    if (!unescape(n, false)) return false;
    std::string_view text(out.data() + start, out.size() - start);
    if (text.find('\0') != std::string_view::npos) {
      return p.fail("strings may not contain NUL characters", n.start, n.end);
    }
    if (letter == 's' && !detail::utf8_valid(text)) return p.fail("invalid UTF-8 in string", n.start, n.end);
    if (letter == 'o' && !YVariant::is_object_path(text)) {
      return p.fail("not a valid object path", n.start, n.end);
    }
    if (letter == 'g' && !YVariant::is_signature(text)) return p.fail("not a valid signature", n.start, n.end);
    out.push_back('\0');
    return true;
  }

  bool write_number(uint32_t i, char letter) {
    const Node& n = node(i);
    std::string_view token = p.text.substr(n.start, n.end - n.start);
    if (letter == 'd') {
      double value;
      if (n.flags & NUM_SPECIAL) {
        std::string_view word = token.substr(token[0] == '-' || token[0] == '+' ? 1 : 0);
        value = word == "inf" ? HUGE_VAL : std::nan("");
        if (n.flags & NUM_NEGATIVE) value = -value;
      } else if (n.flags & (NUM_HEX | NUM_OCTAL)) {
        uint64_t magnitude;
        if (!integer_magnitude(n, token, magnitude)) return false;
        value = static_cast<double>(magnitude);
        if (n.flags & NUM_NEGATIVE) value = -value;
      } else {
        std::string_view digits = token;
        if (digits[0] == '+') digits.remove_prefix(1);
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (result.ec == std::errc::result_out_of_range) {
          return p.fail("number out of range for type 'd'", n.start, n.end);
        }
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
          return p.fail("invalid number", n.start, n.end);
        }
      }
      append_le(out, value);
      return true;
    }
    if (n.flags & NUM_FRACTION) {
      return p.fail(std::string("not an integer, as type '") + letter + "' requires", n.start, n.end);
    }
    uint64_t magnitude;
    if (!integer_magnitude(n, token, magnitude)) return false;
    bool negative = (n.flags & NUM_NEGATIVE) && magnitude != 0;
    int64_t low;
    uint64_t high;
    switch (letter) {
      case 'y': low = 0; high = 0xff; break;
      case 'n': low = INT16_MIN; high = INT16_MAX; break;
      case 'q': low = 0; high = 0xffff; break;
      case 'i': case 'h': low = INT32_MIN; high = INT32_MAX; break;
      case 'u': low = 0; high = 0xffffffffu; break;
      case 'x': low = INT64_MIN; high = INT64_MAX; break;
      default: low = 0; high = UINT64_MAX; break;
    }
    bool fits = negative ? (low < 0 && magnitude <= static_cast<uint64_t>(-(low + 1)) + 1) : magnitude <= high;
    if (!fits) return p.fail(std::string("number out of range for type '") + letter + "'", n.start, n.end);
    uint64_t bits = negative ? ~magnitude + 1 : magnitude;
    switch (letter) {
      case 'y': append_le(out, static_cast<uint8_t>(bits)); break;
      case 'n': case 'q': append_le(out, static_cast<uint16_t>(bits)); break;
      case 'i': case 'u': case 'h': append_le(out, static_cast<uint32_t>(bits)); break;
      default: append_le(out, bits); break;
    }
    return true;
  }

  bool integer_magnitude(const Node& n, std::string_view token, uint64_t& magnitude) {
    size_t at = (token[0] == '-' || token[0] == '+') ? 1 : 0;
    int base = 10;
    if (n.flags & NUM_HEX) {
      base = 16;
      at += 2;
    } else if (n.flags & NUM_OCTAL) {
      base = 8;
      at += 1;
    }
    auto result = std::from_chars(token.data() + at, token.data() + token.size(), magnitude, base);
    if (result.ec == std::errc::result_out_of_range) return p.fail("number out of range", n.start, n.end);
    if (result.ec != std::errc() || result.ptr != token.data() + token.size()) {
      return p.fail("invalid number", n.start, n.end);
    }
    return true;
  }

  // Writes the members of a tuple-like node (children first..first+count) as `type`.
  bool write_members(uint32_t i, const TypeNode* type, uint32_t from, uint32_t count) {
    size_t base = out.size();
    size_t ends[8];  // most tuples have few offsets; the rest go to `more`
    std::vector<size_t> more;
    size_t n_ends = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const TypeNode* member = type->children[k].get();
      detail::align_to(out, member->alignment);
      if (!write(child(i, from + k), member)) return false;
      if (!member->fixed_size && k + 1 < count) {
        if (n_ends < 8) ends[n_ends++] = out.size() - base;
        else more.push_back(out.size() - base);
      }
    }
    if (type->fixed_size) {
      out.resize(base + type->fixed_size, '\0');
      return true;
    }
    size_t total = n_ends + more.size();
    size_t width = detail::offset_width_for_content(out.size() - base, total);
    for (size_t k = more.size(); k-- > 0;) detail::write_offset(out, more[k], width);
    for (size_t k = n_ends; k-- > 0;) detail::write_offset(out, ends[k], width);
    return true;
  }

  bool write(uint32_t i, const TypeNode* type) {
    const Node& n = node(i);
    if (type->letter == 'm' && !Inference::maybe_shaped(p, n)) {
      const TypeNode* element = type->children[0].get();
      if (!write(i, element)) return false;
      if (!element->fixed_size) out.push_back('\0');
      return true;
    }
    switch (n.kind) {
      case Kind::Boolean:
        out.push_back(n.flags ? 1 : 0);
        return true;
      case Kind::Number:
        return write_number(i, type->letter);
      case Kind::String:
        return write_string(i, type->letter);
      case Kind::ByteString:
        return unescape(n, true);
      case Kind::Typed:
        return write(child(i, 0), type);
      case Kind::Nothing:
        return true;
      case Kind::Just: {
        const TypeNode* element = type->children[0].get();
        if (!write(child(i, 0), element)) return false;
        if (!element->fixed_size) out.push_back('\0');
        return true;
      }
      case Kind::Variant: {
        TypeRef inner = inference.infer(child(i, 0), nullptr);
        if (!inner) return false;
        if (!write(child(i, 0), inner.get())) return false;
        out.push_back('\0');
        out += inner->str;
        return true;
      }
      case Kind::Array:
      case Kind::Dict: {
        const TypeNode* element = type->children[0].get();
        size_t base = out.size();
        uint32_t step = n.kind == Kind::Dict ? 2 : 1;
        if (element->fixed_size) {
          for (uint32_t k = 0; k < n.count; k += step) {
            if (step == 2) {
              if (!write_members(i, element, k, 2)) return false;
            } else if (!write(child(i, k), element)) {
              return false;
            }
          }
          return true;
        }
        std::vector<size_t> ends;
        ends.reserve(n.count / step);
        for (uint32_t k = 0; k < n.count; k += step) {
          detail::align_to(out, element->alignment);
          if (step == 2) {
            if (!write_members(i, element, k, 2)) return false;
          } else if (!write(child(i, k), element)) {
            return false;
          }
          ends.push_back(out.size() - base);
        }
        size_t width = detail::offset_width_for_content(out.size() - base, ends.size());
        for (size_t end : ends) detail::write_offset(out, end, width);
        return true;
      }
      case Kind::Tuple:
      case Kind::DictEntry:
        return write_members(i, type, 0, n.count);
    }
    return false;
  }
};

// ======================================================================================
// Printing
// ======================================================================================

// Fast form of the common doubles with few decimals (1.5, 0.25, 1234.125): the same text as the
// shortest round-trip form, found without the general algorithm. Returns 0 when it does not apply.
size_t short_decimal(double value, char* buffer) {
  static const double powers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-3 && magnitude < 1e15)) return 0;
  for (int k = 0; k < 7; ++k) {
    double scaled = magnitude * powers[k];
    if (scaled >= 9007199254740992.0) return 0;
    auto digits = static_cast<uint64_t>(scaled);
    if (static_cast<double>(digits) != scaled) continue;
    // The decimal digits / 10^k reads back as exactly this double: both divisions round once.
    if (static_cast<double>(digits) / powers[k] != magnitude || digits % 10 == 0) return 0;
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, digits).ptr;
    int n = static_cast<int>(end - text);
    // Up to 15 significant digits every decimal reads back uniquely, so these digits are the
    // shortest ones; longer ones are left to the general algorithm.
    if (n > 15) return 0;
    // Plain notation only where it is not longer than the exponent form (the shortest form
    // prefers plain notation on a tie).
    int plain = n > k ? n + (k ? 1 : 0) : k + 2;
    int exponent = n + (n > 1 ? 1 : 0) + 4;
    if (plain > exponent) return 0;
    char* out = buffer;
    if (value < 0) *out++ = '-';
    if (n > k) {
      std::memcpy(out, text, static_cast<size_t>(n - k));
      out += n - k;
      if (k) {
        *out++ = '.';
        std::memcpy(out, text + n - k, static_cast<size_t>(k));
        out += k;
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int z = n; z < k; ++z) *out++ = '0';
      std::memcpy(out, text, static_cast<size_t>(n));
      out += n;
    }
    return static_cast<size_t>(out - buffer);
  }
  return 0;
}

struct Printer {
  // Output goes straight into `out`'s buffer, grown in large steps; finish() trims it.
  std::string& out;
  char* cur = nullptr;
  char* lim = nullptr;
  bool trusted;
  bool annotations;  // the whole print is annotated: boxed values always carry their types
  std::deque<std::vector<Slice>> scratch;  // one list per nesting level; deque keeps references

  void start(size_t estimate) {
    size_t used = out.size();
    out.resize(used + estimate + 64);
    cur = out.data() + used;
    lim = out.data() + out.size();
  }
  void grow(size_t n) {
    size_t used = static_cast<size_t>(cur - out.data());
    out.resize(std::max(out.size() * 2, used + n + 256));
    cur = out.data() + used;
    lim = out.data() + out.size();
  }
  [[gnu::always_inline]] void put(char c) {
    if (cur == lim) grow(1);
    *cur++ = c;
  }
  [[gnu::always_inline]] void put(std::string_view text) {
    if (static_cast<size_t>(lim - cur) < text.size()) grow(text.size());
    std::memcpy(cur, text.data(), text.size());
    cur += text.size();
  }
  void finish() { out.resize(static_cast<size_t>(cur - out.data())); }

  template <typename T>
  static T load(Slice s) {
    T value{};
    if (s.size != sizeof(T)) return value;
    std::memcpy(&value, s.data, sizeof(T));
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
      auto* b = reinterpret_cast<uint8_t*>(&value);
      std::reverse(b, b + sizeof(T));
    }
    return value;
  }

  template <typename T>
  void integer(T value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    put(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
  }

  void real(double value) {
    if (std::isnan(value)) {
      put(std::signbit(value) ? "-nan" : "nan");
      return;
    }
    if (std::isinf(value)) {
      put(value < 0 ? "-inf" : "inf");
      return;
    }
    char buffer[32];
    size_t length = short_decimal(value, buffer);
    if (length == 0) length = static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
    std::string_view text(buffer, length);
    put(text);
    bool looks_double = false;
    for (char c : text) looks_double = looks_double || c == '.' || c == 'e';
    if (!looks_double) put(".0");
  }

  void quoted(std::string_view text, bool bytes) {
    bool plain = true;
    bool has_single = false;
    for (char ch : text) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7f || c == '\\' || c == '\'' || c == '"') {
        plain = false;
        has_single = has_single || c == '\'';
      }
    }
    if (bytes) put('b');
    if (plain) {
      put('\'');
      put(text);
      put('\'');
      return;
    }
    char quote = has_single ? '"' : '\'';
    put(quote);
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != 0x7f && c != '\\' && c != static_cast<unsigned char>(quote)) continue;
      put(text.substr(run, i - run));
      run = i + 1;
      put('\\');
      switch (c) {
        case '\n': put('n'); break;
        case '\t': put('t'); break;
        case '\r': put('r'); break;
        case '\b': put('b'); break;
        case '\f': put('f'); break;
        case '\v': put('v'); break;
        case '\a': put('a'); break;
        case '\\': case '\'': case '"': put(static_cast<char>(c)); break;
        default: {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "u%04x", c);
          put(buffer);
        }
      }
    }
    put(text.substr(run));
    put(quote);
  }

  std::string_view string_of(char letter, Slice s) {
    if ((trusted && s.size > 0) || detail::string_slice_valid(letter, s)) {
      return {reinterpret_cast<const char*>(s.data), s.size - 1};
    }
    return letter == 'o' ? "/" : "";
  }

  std::vector<Slice>& slices_at(unsigned level) {
    while (scratch.size() <= level) scratch.emplace_back();
    scratch[level].clear();
    return scratch[level];
  }

  void print(const TypeNode* type, Slice s, bool annotate, unsigned depth, unsigned level) {
    switch (type->letter) {
      case 'b': put((s.size == 1 && s.data[0]) ? "true" : "false"); return;
      case 'y': {
        if (annotate) put("byte ");
        uint8_t v = load<uint8_t>(s);
        static const char digits[] = "0123456789abcdef";
        put("0x");
        put(digits[v >> 4]);
        put(digits[v & 15]);
        return;
      }
      case 'n': if (annotate) put("int16 "); integer(load<int16_t>(s)); return;
      case 'q': if (annotate) put("uint16 "); integer(load<uint16_t>(s)); return;
      case 'i': integer(load<int32_t>(s)); return;
      case 'u': if (annotate) put("uint32 "); integer(load<uint32_t>(s)); return;
      case 'x': if (annotate) put("int64 "); integer(load<int64_t>(s)); return;
      case 't': if (annotate) put("uint64 "); integer(load<uint64_t>(s)); return;
      case 'h': if (annotate) put("handle "); integer(load<int32_t>(s)); return;
      case 'd': real(load<double>(s)); return;
      case 's': quoted(string_of('s', s), false); return;
      case 'o': if (annotate) put("objectpath "); quoted(string_of('o', s), false); return;
      case 'g': if (annotate) put("signature "); quoted(string_of('g', s), false); return;
      case 'v': {
        detail::VariantParts parts = detail::variant_parts(s, depth);
        put('<');
        if (parts.type) {
          print(parts.type.get(), parts.child, annotations, depth + 1, level + 1);
        } else {
          put("()");
        }
        put('>');
        return;
      }
      case 'm': {
        std::vector<Slice>& kids = slices_at(level);
        detail::container_children(type, s, kids);
        if (kids.empty()) {
          if (annotate) {
            put('@');
            put(type->str);
            put(' ');
          }
          put("nothing");
          return;
        }
        put("just ");
        Slice only = kids[0];
        print(type->children[0].get(), only, annotate, depth, level + 1);
        return;
      }
      case 'a':
        array(type, s, annotate, depth, level);
        return;
      case '(':
      case '{': {
        std::vector<Slice>& kids = slices_at(level);
        detail::container_children(type, s, kids);
        put(type->letter);
        for (size_t k = 0; k < kids.size(); ++k) {
          if (k) put(", ");
          print(type->children[k].get(), scratch[level][k], annotate, depth, level + 1);
        }
        if (type->letter == '(' && kids.size() == 1) put(',');
        put(type->letter == '(' ? ')' : '}');
        return;
      }
      default:
        return;
    }
  }

  void array(const TypeNode* type, Slice s, bool annotate, unsigned depth, unsigned level) {
    const TypeNode* element = type->children[0].get();
    if (element->letter == 'y' && s.size > 0) {
      bool printable = true;
      for (size_t k = 0; k < s.size && printable; ++k) printable = s.data[k] >= 0x20 && s.data[k] < 0x7f;
      if (printable) {
        quoted({reinterpret_cast<const char*>(s.data), s.size}, true);
        return;
      }
    }
    if (element->fixed_size && element->children.empty() && s.size > 0 && s.size % element->fixed_size == 0) {
      // Numbers and booleans back to back: no framing to read.
      size_t width = element->fixed_size;
      put('[');
      for (size_t at = 0; at < s.size; at += width) {
        if (at) put(", ");
        print(element, {s.data + at, width}, annotate && at == 0, depth, level + 1);
      }
      put(']');
      return;
    }
    std::vector<Slice>& kids = slices_at(level);
    detail::container_children(type, s, kids);
    if (kids.empty()) {
      if (annotate) {
        put('@');
        put(type->str);
        put(' ');
      }
      put(element->letter == '{' ? "{}" : "[]");
      return;
    }
    if (element->letter == '{') {
      put('{');
      for (size_t k = 0; k < scratch[level].size(); ++k) {
        if (k) put(", ");
        std::vector<Slice>& entry = slices_at(level + 1);
        detail::container_children(element, scratch[level][k], entry);
        Slice value = entry[1];
        print(element->children[0].get(), entry[0], annotate && k == 0, depth, level + 2);
        put(": ");
        print(element->children[1].get(), value, annotate && k == 0, depth, level + 2);
      }
      put('}');
      return;
    }
    put('[');
    for (size_t k = 0; k < scratch[level].size(); ++k) {
      if (k) put(", ");
      print(element, scratch[level][k], annotate && k == 0, depth, level + 1);
    }
    put(']');
  }
};

}  // namespace

std::optional<YVariant> variant_parse(std::string_view text, const YVariantType* expected, YError* error,
                                      VariantTextRange* range) {
  Parser parser;
  parser.text = text;
  auto failed = [&]() -> std::optional<YVariant> {
    const Failure& f = *parser.failure;
    set_error(error, ErrorDomain::Variant, VariantError::Parse, f.message);
    if (range) *range = {f.start, f.end};
    return std::nullopt;
  };
  if (text.size() >= UINT32_MAX) {
    parser.fail("text too long", 0, 0);
    return failed();
  }
  parser.nodes.reserve(text.size() / 3 + 4);
  uint32_t root;
  if (!parser.value(root, 0)) return failed();
  parser.skip_space();
  if (parser.pos != text.size()) {
    parser.fail("expected end of input", parser.pos, text.size());
    return failed();
  }
  Inference inference{parser};
  TypeRef type = inference.infer(root, expected ? expected->node() : nullptr);
  if (!type) return failed();
  std::string out;
  out.reserve(text.size());
  Writer writer{parser, inference, out};
  if (!writer.write(root, type.get())) return failed();
  YBytesRef bytes = YBytes::take(std::move(out));
  return YVariant(YVariantType(type), bytes, bytes->data(), bytes->size(), true);
}

std::string variant_parse_error_report(std::string_view text, const YError& error, VariantTextRange range) {
  std::string report = error.message;
  report += ':';
  size_t start = std::min(range.start, text.size());
  size_t end = std::min(std::max(range.end, start), text.size());
  size_t line_start = text.rfind('\n', start == 0 ? 0 : start - 1);
  line_start = (line_start == std::string_view::npos || start == 0) ? 0 : line_start + 1;
  while (true) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    report += "\n  ";
    report.append(line);
    report += "\n  ";
    size_t mark_from = std::max(start, line_start) - line_start;
    size_t mark_to = std::min(end, line_end) - line_start;
    for (size_t k = 0; k < mark_from; ++k) report.push_back(line[k] == '\t' ? '\t' : ' ');
    if (mark_to <= mark_from) {
      report.push_back('^');
    } else {
      report.append(mark_to - mark_from, '^');
    }
    if (end <= line_end || line_end >= text.size()) break;
    line_start = line_end + 1;
  }
  return report;
}

void variant_print_append(const YVariant& value, bool annotate, std::string& out) {
  Printer printer{out, nullptr, nullptr, value.is_trusted(), annotate, {}};
  printer.start(value.data().size());
  printer.print(value.type().node(), {value.data().data(), value.data().size()}, annotate, value.depth(), 0);
  printer.finish();
}

std::string variant_print(const YVariant& value, bool annotate) {
  std::string out;
  variant_print_append(value, annotate, out);
  return out;
}

}  // namespace yarvel
