// Parsing runs in three steps over one representation of the text:
//   1. SyntaxReader reads the text once, by recursive descent, into a Tree: a flat list of nodes
//      in text order, each with its text range and the index just past its subtree. A syntax error
//      stops the reading and leaves a Broken node where it happened, so that what was read before
//      it can still be checked;
//   2. TypeInference refines one pattern string with every node, starting from the expected type
//      or "*" (array elements all refine the same place of the pattern), and resolves it to a
//      definite type; a node that does not fit is reported with its range, unless it holds the
//      syntax error, which is then reported instead. The types of boxed values are kept by node;
//   3. ValueWriter writes the nodes as the serialised form of that type, checking what only the
//      type decides (number ranges, string contents, nesting through boxed values).
// Errors come in that order: the first syntax or type error in text order, then the first value
// error. Patterns are type strings plus N (any number), D (a number with a fraction: only d) and
// S (a string: s, o or g); "*" is still unknown.
#include <yarvel/core/variant_text_parse.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "base/core/huge_pages.h"

#include "base/core/little_endian.h"
#include "base/core/serialised_builder.h"
#include "base/core/variant_serialised.h"
#include "base/core/variant_text_number.h"

namespace yarvel {

using detail::TypeNode;
using detail::TypeRef;
using namespace detail;  // number flags

namespace {

// The message of a value that nests deeper than VARIANT_MAX_DEPTH, which alone of the parse
// errors has a code of its own (VariantError::TooDeep).
constexpr const char* NESTED_TOO_DEEPLY = "value nested too deeply";


// ======================================================================================
// Nodes
// ======================================================================================

enum class Kind : uint8_t {
  // Leaves
  Boolean,     // flags: 1 for true
  Number,      // flags: NUM_FRACTION, NUM_NEGATIVE, NUM_HEX, NUM_OCTAL
  Special,     // inf, nan; flags: NUM_NEGATIVE
  String,      // 'text' "text"; flags: HAS_ESCAPES
  ByteString,  // b'text'; flags: HAS_ESCAPES
  Nothing,
  Broken,      // where the syntax error was found
  // Nodes followed by their subtree
  Array,       // [..]: the elements
  Tuple,       // (..): the items
  Dictionary,  // {..}: key, value, key, value, ...
  Entry,       // {k, v}: the key and the value
  Variant,     // <..>: the boxed value
  Just,        // just: the value
  Annotation,  // @TYPE: the annotated value
  Keyword,     // a type keyword (flags: its index in TYPE_KEYWORDS): the annotated value
};

constexpr uint8_t HAS_ESCAPES = 1;

// The text as a list of nodes in text order, kept small since there is one for every value:
// each node is a start offset and one word (the end of a leaf; the index just past the subtree
// of any other node), with its kind and flags in a byte of their own. Offsets are 32 bits;
// longer texts are refused up front.
class Tree {
 public:
  Tree(std::string_view text) : text_(text) {
    spans_.reserve(text.size() / 4 + 4);
    tags_.reserve(text.size() / 4 + 4);
    advise_huge_pages(spans_.data(), spans_.capacity() * sizeof(Span));
    advise_huge_pages(tags_.data(), tags_.capacity());
  }

  size_t size() const { return spans_.size(); }
  Kind kind(size_t i) const { return static_cast<Kind>(tags_[i] & 15); }
  uint8_t flags(size_t i) const { return static_cast<uint8_t>(tags_[i] >> 4); }
  static bool is_leaf(Kind kind) { return kind <= Kind::Broken; }
  size_t start(size_t i) const { return spans_[i].start; }
  // The index just past the subtree of node i.
  size_t next(size_t i) const { return is_leaf(kind(i)) ? i + 1 : spans_[i].word; }
  // The end of the value of node i (annotations span the value they annotate).
  size_t end(size_t i) const;
  // The text of a leaf.
  std::string_view text(size_t i) const { return text_.substr(start(i), spans_[i].word - start(i)); }

  size_t add(Kind kind, size_t start, size_t word, uint8_t flags = 0) {
    spans_.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(word)});
    tags_.push_back(static_cast<uint8_t>(static_cast<uint8_t>(kind) | flags << 4));
    return spans_.size() - 1;
  }
  // Node i's subtree is everything added since it.
  void close(size_t i) { spans_[i].word = static_cast<uint32_t>(spans_.size()); }
  void set_kind(size_t i, Kind kind) { tags_[i] = static_cast<uint8_t>((tags_[i] & ~15) | static_cast<uint8_t>(kind)); }

 private:
  struct Span {
    uint32_t start;
    uint32_t word;
  };
  std::string_view text_;
  std::vector<Span> spans_;
  std::vector<uint8_t> tags_;
};

bool is_space(char c);


size_t Tree::end(size_t i) const {
  while (!is_leaf(kind(i))) {
    Kind k = kind(i);
    if (k == Kind::Just || k == Kind::Annotation || k == Kind::Keyword) {
      ++i;
      continue;
    }
    // A bracketed value ends at its closing bracket: past the last value inside, white space,
    // and for a tuple an optional final comma.
    size_t at = start(i) + 1;
    size_t after = next(i);
    for (size_t child = i + 1; child < after; child = next(child)) {
      if (next(child) == after) at = end(child);
    }
    while (is_space(text_[at])) ++at;
    if (k == Kind::Tuple && text_[at] == ',') {
      ++at;
      while (is_space(text_[at])) ++at;
    }
    return at + 1;
  }
  return spans_[i].word;
}

struct Failure {
  std::string message;
  size_t start = 0;
  size_t end = 0;
};

// A syntax error. `covered` is the range reported when the error lies inside a value that is
// reported as not fitting its type: the value is then read as a whole, which finds the error
// from the outside (it differs only for nesting too deep right inside "<", which is found
// before the white space after "<" from the outside and after it from the inside).
struct SyntaxFailure {
  Failure failure;
  Failure covered;
};

// Character classes, one table lookup each.
enum : uint8_t { CHAR_SPACE = 1, CHAR_WORD = 2 };
constexpr std::array<uint8_t, 256> CHAR_CLASSES = [] {
  std::array<uint8_t, 256> classes{};
  for (char c : std::string_view(" \t\n\r\f\v")) classes[static_cast<unsigned char>(c)] = CHAR_SPACE;
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      classes[c] = CHAR_WORD;
    }
  }
  return classes;
}();
bool is_space(char c) { return CHAR_CLASSES[static_cast<unsigned char>(c)] == CHAR_SPACE; }
bool is_word_char(char c) { return CHAR_CLASSES[static_cast<unsigned char>(c)] == CHAR_WORD; }

struct Keyword {
  std::string_view word;
  char letter;
};

constexpr Keyword TYPE_KEYWORDS[] = {
    {"boolean", 'b'}, {"byte", 'y'},   {"int16", 'n'},  {"uint16", 'q'},     {"int32", 'i'},
    {"uint32", 'u'},  {"int64", 'x'},  {"uint64", 't'}, {"handle", 'h'},     {"double", 'd'},
    {"string", 's'},  {"objectpath", 'o'}, {"signature", 'g'},
};

int keyword_index(std::string_view word) {
  for (size_t k = 0; k < std::size(TYPE_KEYWORDS); ++k) {
    if (TYPE_KEYWORDS[k].word == word) return static_cast<int>(k);
  }
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ======================================================================================
// Step 1: the syntax
// ======================================================================================

class SyntaxReader {
 public:
  SyntaxReader(std::string_view text, Tree& tree) : text_(text), tree_(tree) {}

  // Reads the one value of the whole text, with white space around it.
  bool read();

  std::optional<SyntaxFailure> failure;

 private:
  bool fail(std::string message, size_t start, size_t end) {
    return fail_covered(message, start, end, start, end);
  }
  bool fail_covered(const std::string& message, size_t start, size_t end, size_t covered_start,
                    size_t covered_end);
  size_t end_of_char(size_t at) const { return at < text_.size() ? at + 1 : at; }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  [[gnu::always_inline]] void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  size_t open(Kind kind, size_t start, uint8_t flags = 0) { return tree_.add(kind, start, 0, flags); }
  bool leaf(Kind kind, size_t start, uint8_t flags = 0) {
    tree_.add(kind, start, pos_, flags);
    return true;
  }

  // One value, with its annotations, at nesting `depth`. `unspaced` is where the white space
  // before it began when it matters for a nesting error (after "<").
  bool value(size_t depth, size_t unspaced = std::string_view::npos);
  bool sequence(Kind kind, char close_char, size_t depth);
  bool braces(size_t depth);
  bool boxed(size_t depth);
  bool number();
  bool string(Kind kind, size_t start);
  bool annotation();
  std::string_view word() {
    size_t start = pos_;
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::string_view text_;
  Tree& tree_;
  size_t pos_ = 0;
};

bool SyntaxReader::fail_covered(const std::string& message, size_t start, size_t end, size_t covered_start,
                                size_t covered_end) {
  if (!failure) {
    failure = SyntaxFailure{{message, start, end}, {message, covered_start, covered_end}};
    tree_.add(Kind::Broken, start, start);
  }
  return false;
}

bool SyntaxReader::read() {
  skip_space();
  if (!value(0)) return false;
  skip_space();
  if (pos_ != text_.size()) return fail("expected end of input", pos_, text_.size());
  return true;
}

bool SyntaxReader::value(size_t depth, size_t unspaced) {
  if (depth > VARIANT_MAX_DEPTH) {
    size_t outside = unspaced == std::string_view::npos ? pos_ : unspaced;
    return fail_covered(NESTED_TOO_DEEPLY, pos_, end_of_char(pos_), outside, end_of_char(outside));
  }
  // Annotations add no nesting: they are read in a loop, and each one's node spans the value
  // it annotates.
  size_t first_annotation = tree_.size();
  size_t annotations = 0;
  auto finish = [&](bool ok) {
    for (size_t k = first_annotation; k < first_annotation + annotations; ++k) tree_.close(k);
    return ok;
  };
  while (true) {
    skip_space();
    if (pos_ >= text_.size()) return finish(fail("expected a value", pos_, pos_));
    size_t start = pos_;
    char c = text_[pos_];
    switch (c) {
      case '[': return finish(sequence(Kind::Array, ']', depth));
      case '(': return finish(sequence(Kind::Tuple, ')', depth));
      case '{': return finish(braces(depth));
      case '<': return finish(boxed(depth));
      case '\'':
      case '"': return finish(string(Kind::String, start));
      case '@':
        if (!annotation()) return finish(false);
        ++annotations;
        continue;
      default:
        break;
    }
    if (c == 'b' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '\'' || text_[pos_ + 1] == '"')) {
      ++pos_;
      return finish(string(Kind::ByteString, start));
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') return finish(number());
    if (!is_word_char(c)) return finish(fail("unexpected character", pos_, pos_ + 1));
    std::string_view w = word();
    if (w == "true" || w == "false") return finish(leaf(Kind::Boolean, start, w == "true"));
    if (w == "inf" || w == "nan") return finish(leaf(Kind::Special, start));
    if (w == "nothing") return finish(leaf(Kind::Nothing, start));
    if (w == "just") {
      if (depth >= VARIANT_MAX_DEPTH) return finish(fail(NESTED_TOO_DEEPLY, start, pos_));
      size_t index = open(Kind::Just, start);
      bool ok = value(depth + 1);
      tree_.close(index);
      return finish(ok);
    }
    int keyword = keyword_index(w);
    if (keyword < 0) return finish(fail("unknown keyword", start, pos_));
    open(Kind::Keyword, start, static_cast<uint8_t>(keyword));
    ++annotations;
  }
}

// Arrays "[a, b]" and tuples "(a, b)", "(a,)".
bool SyntaxReader::sequence(Kind kind, char close_char, size_t depth) {
  size_t index = open(kind, pos_);
  ++pos_;
  skip_space();
  bool ok = true;
  if (at(close_char)) {
    ++pos_;
  } else {
    while (true) {
      if (!value(depth + 1)) {
        ok = false;
        break;
      }
      skip_space();
      if (at(',')) {
        ++pos_;
        if (kind == Kind::Tuple) {
          skip_space();
          if (at(')')) {
            ++pos_;
            break;
          }
        }
        continue;
      }
      if (at(close_char)) {
        ++pos_;
        break;
      }
      ok = fail(std::string("expected ',' or '") + close_char + "'", pos_, end_of_char(pos_));
      break;
    }
  }
  tree_.close(index);
  return ok;
}

// Dictionaries "{k: v, ...}", "{}" and dictionary entries "{k, v}".
bool SyntaxReader::braces(size_t depth) {
  size_t index = open(Kind::Dictionary, pos_);
  auto body = [&]() {
    ++pos_;
    skip_space();
    if (at('}')) {
      ++pos_;
      return true;
    }
    if (!value(depth + 1)) return false;
    skip_space();
    if (at(',')) {
      tree_.set_kind(index, Kind::Entry);
      ++pos_;
      if (!value(depth + 1)) return false;
      skip_space();
      if (!at('}')) return fail("expected '}'", pos_, end_of_char(pos_));
      ++pos_;
      return true;
    }
    while (true) {
      if (!at(':')) return fail("expected ':'", pos_, end_of_char(pos_));
      ++pos_;
      if (!value(depth + 1)) return false;
      skip_space();
      if (at('}')) {
        ++pos_;
        return true;
      }
      if (!at(',')) return fail("expected ',' or '}'", pos_, end_of_char(pos_));
      ++pos_;
      if (!value(depth + 1)) return false;
      skip_space();
    }
  };
  bool ok = body();
  tree_.close(index);
  return ok;
}

bool SyntaxReader::boxed(size_t depth) {
  size_t index = open(Kind::Variant, pos_);
  ++pos_;
  size_t unspaced = pos_;
  skip_space();
  bool ok = value(depth + 1, unspaced);
  if (ok) {
    skip_space();
    if (at('>')) {
      ++pos_;
    } else {
      ok = fail("expected '>'", pos_, end_of_char(pos_));
    }
  }
  tree_.close(index);
  return ok;
}

bool SyntaxReader::number() {
  size_t start = pos_;
  {
    // Plain decimals ("7", "-12", "1.5"), the common case, in one quick scan.
    const char* p = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    uint8_t quick = 0;
    if (p < end && *p == '-') {
      quick |= NUM_NEGATIVE;
      ++p;
    }
    const char* digits = p;
    while (p < end && static_cast<unsigned>(*p - '0') < 10) ++p;
    bool integral = p > digits && (*digits != '0' || p - digits == 1);
    if (integral && p < end && *p == '.') {
      const char* fraction = ++p;
      while (p < end && static_cast<unsigned>(*p - '0') < 10) ++p;
      integral = p > fraction;
      quick |= NUM_FRACTION;
    }
    if (integral && (p == end || (!is_word_char(*p) && *p != '.'))) {
      pos_ = static_cast<size_t>(p - text_.data());
      return leaf(Kind::Number, start, quick);
    }
  }
  uint8_t flags = 0;
  if (text_[pos_] == '-' || text_[pos_] == '+') {
    if (text_[pos_] == '-') flags |= NUM_NEGATIVE;
    ++pos_;
  }
  size_t word_start = pos_;
  if (pos_ < text_.size() && (text_[pos_] == 'i' || text_[pos_] == 'n')) {
    std::string_view w = word();
    if (w == "inf" || w == "nan") return leaf(Kind::Special, start, flags & NUM_NEGATIVE);
    pos_ = word_start;
  }
  if (pos_ + 1 < text_.size() && text_[pos_] == '0' && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
    pos_ += 2;
    size_t digits = pos_;
    while (pos_ < text_.size() && hex_value(text_[pos_]) >= 0) ++pos_;
    if (pos_ == digits) return fail("invalid hexadecimal number", start, pos_);
    flags |= NUM_HEX;
  } else {
    size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    bool integral_digits = pos_ > digits;
    bool fraction_digits = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      flags |= NUM_FRACTION;
      ++pos_;
      size_t f = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      fraction_digits = pos_ > f;
    }
    if (!integral_digits && !fraction_digits) return fail("invalid number", start, std::max(pos_, start + 1));
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      flags |= NUM_FRACTION;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      size_t e = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == e) return fail("invalid number", start, pos_);
    }
    if (!(flags & NUM_FRACTION) && pos_ - digits > 1 && text_[digits] == '0') {
      for (size_t i = digits; i < pos_; ++i) {
        if (text_[i] > '7') return fail("invalid octal number", start, pos_);
      }
      flags |= NUM_OCTAL;
    }
  }
  if (pos_ < text_.size() && (is_word_char(text_[pos_]) || text_[pos_] == '.')) {
    while (pos_ < text_.size() && (is_word_char(text_[pos_]) || text_[pos_] == '.')) ++pos_;
    return fail("invalid number", start, pos_);
  }
  return leaf(Kind::Number, start, flags);
}

// A quoted string at pos_; `start` is its opening quote, or the b of a byte string.
bool SyntaxReader::string(Kind kind, size_t start) {
  char quote = text_[pos_];
  ++pos_;
  bool escapes = false;
  while (true) {
    while (pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\\') ++pos_;
    if (pos_ >= text_.size()) return fail("unterminated string constant", start, text_.size());
    if (text_[pos_] == quote) break;
    escapes = true;
    pos_ += 2;  // the backslash and the escaped character
    if (pos_ > text_.size()) return fail("unterminated string constant", start, text_.size());
  }
  ++pos_;
  return leaf(kind, start, escapes ? HAS_ESCAPES : 0);
}

bool SyntaxReader::annotation() {
  size_t start = pos_++;
  size_t length = YVariantType::string_scan(text_.substr(pos_));
  if (length == 0) {
    size_t end = pos_;
    while (end < text_.size() && !is_space(text_[end])) ++end;
    return fail("invalid type annotation", start, std::max(end, start + 1));
  }
  open(Kind::Annotation, start);
  pos_ += length;
  return true;
}

// ======================================================================================
// Patterns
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
    }
  } while (open > 0 || pattern[pos - 1] == 'a' || pattern[pos - 1] == 'm');
  return pos - start;
}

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

// Whether the value at `index` reads as a maybe on its own (just, nothing, or an "@m..."
// annotation; "@*" leaves it to the value it annotates).
bool maybe_shaped(std::string_view text, const Tree& tree, size_t index) {
  while (tree.kind(index) == Kind::Annotation && text[tree.start(index) + 1] == '*') ++index;
  Kind kind = tree.kind(index);
  if (kind == Kind::Annotation) return text[tree.start(index) + 1] == 'm';
  return kind == Kind::Just || kind == Kind::Nothing;
}

// ======================================================================================
// Step 2: the type
// ======================================================================================

struct BoxedType {
  size_t node;
  TypeRef type;
};

class TypeInference {
 public:
  TypeInference(std::string_view text, const Tree& tree, const std::optional<SyntaxFailure>& syntax)
      : text_(text), tree_(tree), syntax_(syntax) {}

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
  bool mismatch(const std::string& pattern, size_t ppos, size_t index, const char* got);
  // A node left after a container's last value can only be the syntax error.
  bool trailing(size_t child, size_t end) { return child < end ? refine_broken() : true; }
  bool refine_broken() { return syntax_error(); }

  bool refine_number(std::string& pattern, size_t& ppos, size_t index);
  bool refine_braces(std::string& pattern, size_t& ppos, size_t index);
  bool refine_annotation(std::string& pattern, size_t& ppos, size_t index);

  std::string_view text_;
  const Tree& tree_;
  const std::optional<SyntaxFailure>& syntax_;
};

bool TypeInference::mismatch(const std::string& pattern, size_t ppos, size_t index, const char* got) {
  if (broken(index)) {
    if (!failure) failure = syntax_->covered;
    return false;
  }
  std::string_view expected = std::string_view(pattern).substr(ppos, pattern_length(pattern, ppos));
  return fail("expected " + readable(expected) + ", got " + got, tree_.start(index), tree_.end(index));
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
      return mismatch(pattern, ppos, index, "a number");
    }
  } else if (c != 'N' && c != 'D' && !variant_type_letter_is_number(c)) {
    return mismatch(pattern, ppos, index, "a number");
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
    type = after.substr(0, YVariantType::string_scan(after));
  }
  std::string merged;
  size_t ia = 0;
  size_t ib = ppos;
  if (!unify(type, ia, pattern, ib, merged)) return mismatch(pattern, ppos, index, "a typed value");
  pattern.replace(ppos, pattern_length(pattern, ppos), merged);
  return true;
}

bool TypeInference::refine(std::string& pattern, size_t& ppos, size_t index) {
  while (true) {
    Kind kind = tree_.kind(index);
    if (kind == Kind::Broken) return syntax_error();
    // A bare value where a maybe is expected is just that value.
    while (pattern[ppos] == 'm' && !maybe_shaped(text_, tree_, index)) ++ppos;
    switch (kind) {
      case Kind::Annotation:
      case Kind::Keyword:
        if (!refine_annotation(pattern, ppos, index)) return false;
        ++index;
        continue;
      case Kind::Just:
        if (pattern[ppos] == '*') pattern.replace(ppos, 1, "m*");
        if (pattern[ppos] != 'm') return mismatch(pattern, ppos, index, "a maybe");
        ++ppos;
        ++index;
        continue;
      case Kind::Nothing:
        if (pattern[ppos] == '*') pattern.replace(ppos, 1, "m*");
        if (pattern[ppos] != 'm') return mismatch(pattern, ppos, index, "a maybe");
        ppos += 1 + pattern_length(pattern, ppos + 1);
        return true;
      case Kind::Boolean:
        if (pattern[ppos] == '*') pattern[ppos] = 'b';
        if (pattern[ppos] != 'b') return mismatch(pattern, ppos, index, "a boolean");
        ++ppos;
        return true;
      case Kind::Number:
      case Kind::Special:
        return refine_number(pattern, ppos, index);
      case Kind::String:
        if (pattern[ppos] == '*') pattern[ppos] = 'S';
        if (pattern[ppos] != 'S' && !is_string_letter(pattern[ppos])) {
          return mismatch(pattern, ppos, index, "a string");
        }
        ++ppos;
        return true;
      case Kind::ByteString: {
        if (pattern[ppos] == '*') pattern.replace(ppos, 1, "ay");
        if (pattern[ppos] != 'a') return mismatch(pattern, ppos, index, "a byte string");
        char e = pattern[ppos + 1];
        if (e == '*' || e == 'N') pattern[ppos + 1] = 'y';
        else if (e != 'y') return mismatch(pattern, ppos, index, "a byte string");
        ppos += 2;
        return true;
      }
      case Kind::Array: {
        if (pattern[ppos] == '*') pattern.replace(ppos, 1, "a*");
        if (pattern[ppos] != 'a') return mismatch(pattern, ppos, index, "an array");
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
        if (pattern[ppos] != '(') return mismatch(pattern, ppos, index, "a tuple");
        size_t tuple = ppos;
        size_t item = ppos + 1;
        for (size_t child = index + 1; child < tree_.next(index); child = tree_.next(child)) {
          if (pattern[item] == ')') {
            if (!open) return mismatch(pattern, tuple, index, "a tuple");
            pattern.insert(item, 1, '*');
          }
          if (!refine(pattern, item, child)) return false;
        }
        if (pattern[item] != ')') return mismatch(pattern, tuple, index, "a tuple");
        ppos = item + 1;
        return true;
      }
      case Kind::Dictionary:
      case Kind::Entry:
        return refine_braces(pattern, ppos, index);
      case Kind::Variant: {
        if (pattern[ppos] == '*') pattern[ppos] = 'v';
        if (pattern[ppos] != 'v') return mismatch(pattern, ppos, index, "a variant");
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
  const char* kind_here = entry ? "a dictionary entry" : "a dictionary";
  if (first == 'a' && pattern[ppos + 1] == '*') pattern.replace(ppos + 1, 1, "{**}");
  bool want_dict = first == 'a' && pattern[ppos + 1] == '{';
  if (first != '*' && first != '{' && !want_dict) return mismatch(pattern, ppos, index, kind_here);
  size_t key = index + 1;
  if (key == after) {  // the empty dictionary
    if (first == '*') pattern.replace(ppos, 1, "a{**}");
    else if (!want_dict) return mismatch(pattern, ppos, index, "a dictionary");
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
    if (entry == want_dict) return mismatch(pattern, ppos, index, kind_here);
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

// ======================================================================================
// Step 3: the value
// ======================================================================================

class ValueWriter {
 public:
  ValueWriter(std::string_view text, const Tree& tree, const std::vector<BoxedType>& boxed, std::string& out)
      : text_(text), tree_(tree), boxed_(boxed), out_(out) {}

  // Writes the value at node `index` as `type`, `depth` container levels deep.
  bool write(const TypeNode* type, size_t index, unsigned depth);

  std::optional<Failure> failure;

 private:
  bool fail(std::string message, size_t index) {
    if (!failure) failure = Failure{std::move(message), tree_.start(index), tree_.end(index)};
    return false;
  }
  // The steps before agreed that the node is of `type`; anything else is refused rather than
  // written wrongly.
  bool disagree(size_t index) { return fail("value does not match its inferred type", index); }

  bool write_array(const TypeNode* type, size_t index, unsigned depth);
  bool write_tuple(const TypeNode* type, size_t index, unsigned depth);
  bool write_braces(const TypeNode* type, size_t index, unsigned depth);
  bool write_variant(size_t index, unsigned depth);
  bool write_just(const TypeNode* type, size_t index, unsigned depth);
  bool write_number(size_t index, char letter);
  bool write_string(size_t index, char letter);
  bool unescape(size_t index);

  std::string_view text_;
  const Tree& tree_;
  const std::vector<BoxedType>& boxed_;
  std::string& out_;
  std::vector<size_t> ends_;  // framing offsets of the open containers, for SerialisedBuilder
};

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

bool ValueWriter::write(const TypeNode* type, size_t index, unsigned depth) {
  while (true) {
    if (type->letter == 'm' && !maybe_shaped(text_, tree_, index)) return write_just(type, index, depth);
    switch (tree_.kind(index)) {
      case Kind::Annotation:
      case Kind::Keyword:
        ++index;  // the type already holds what the annotation said
        continue;
      case Kind::Just:
        if (type->letter != 'm') return disagree(index);
        return write_just(type, index + 1, depth);
      case Kind::Nothing:
        return type->letter == 'm' || disagree(index);
      case Kind::Boolean:
        if (type->letter != 'b') return disagree(index);
        out_.push_back(tree_.flags(index) ? 1 : 0);
        return true;
      case Kind::Number:
      case Kind::Special:
        if (!variant_type_letter_is_number(type->letter)) return disagree(index);
        return write_number(index, type->letter);
      case Kind::String:
        if (!is_string_letter(type->letter)) return disagree(index);
        return write_string(index, type->letter);
      case Kind::ByteString:
        if (type->str != "ay") return disagree(index);
        return unescape(index);
      case Kind::Array:
        return write_array(type, index, depth);
      case Kind::Tuple:
        return write_tuple(type, index, depth);
      case Kind::Dictionary:
      case Kind::Entry:
        return write_braces(type, index, depth);
      case Kind::Variant:
        if (type->letter != 'v') return disagree(index);
        return write_variant(index, depth);
      case Kind::Broken:
        break;
    }
    return disagree(index);
  }
}

// Just the value at `index` in a maybe of `type`.
bool ValueWriter::write_just(const TypeNode* type, size_t index, unsigned depth) {
  const TypeNode* element = type->children[0].get();
  if (!write(element, index, depth + 1)) return false;
  if (!element->fixed_size) out_.push_back('\0');
  return true;
}

// Containers are laid out by SerialisedBuilder; the values inside are written straight into the
// same string.
bool ValueWriter::write_array(const TypeNode* type, size_t index, unsigned depth) {
  if (type->letter != 'a') return disagree(index);
  const TypeNode* element = type->children[0].get();
  SerialisedBuilder array(out_, SerialisedBuilder::Kind::Array, ends_);
  size_t after = tree_.next(index);
  for (size_t child = index + 1; child < after; child = tree_.next(child)) {
    array.begin_member(element->alignment);
    if (!write(element, child, depth + 1)) return false;
    array.end_member(element->fixed_size != 0);
  }
  array.finish();
  return true;
}

bool ValueWriter::write_tuple(const TypeNode* type, size_t index, unsigned depth) {
  if (type->letter != '(') return disagree(index);
  SerialisedBuilder tuple(out_, SerialisedBuilder::Kind::Tuple, ends_);
  size_t n = type->children.size();
  size_t k = 0;
  size_t after = tree_.next(index);
  for (size_t child = index + 1; child < after; child = tree_.next(child), ++k) {
    if (k == n) return disagree(index);
    const TypeNode* member = type->children[k].get();
    tuple.begin_member(member->alignment);
    if (!write(member, child, depth + 1)) return false;
    tuple.end_member(member->fixed_size != 0);
  }
  if (k != n) return disagree(index);
  tuple.finish();
  return true;
}

// A dictionary (type "a{..}") or one dictionary entry (type "{..}").
bool ValueWriter::write_braces(const TypeNode* type, size_t index, unsigned depth) {
  bool dict = type->letter == 'a';
  const TypeNode* entry = dict ? type->children[0].get() : type;
  size_t after = tree_.next(index);
  if (entry->letter != '{' || dict != (tree_.kind(index) == Kind::Dictionary) || (!dict && index + 1 == after)) {
    return disagree(index);
  }
  const TypeNode* key = entry->children[0].get();
  const TypeNode* value = entry->children[1].get();
  unsigned inner = depth + (dict ? 2 : 1);
  SerialisedBuilder entries(out_, SerialisedBuilder::Kind::Array, ends_);
  size_t child = index + 1;
  while (child < after) {
    if (dict) entries.begin_member(entry->alignment);
    SerialisedBuilder pair(out_, SerialisedBuilder::Kind::Tuple, ends_);
    pair.begin_member(key->alignment);
    if (!write(key, child, inner)) return false;
    pair.end_member(key->fixed_size != 0);
    child = tree_.next(child);
    if (child == after) return disagree(index);
    pair.begin_member(value->alignment);
    if (!write(value, child, inner)) return false;
    pair.end_member(value->fixed_size != 0);
    pair.finish();
    child = tree_.next(child);
    if (!dict) return child == after || disagree(index);
    entries.end_member(entry->fixed_size != 0);
  }
  entries.finish();
  return true;
}

bool ValueWriter::write_variant(size_t index, unsigned depth) {
  auto found = std::lower_bound(boxed_.begin(), boxed_.end(), index,
                                [](const BoxedType& boxed, size_t at) { return boxed.node < at; });
  if (found == boxed_.end() || found->node != index || !found->type) return disagree(index);
  const TypeRef& inner = found->type;
  // Values read back boxed values only this deep (deeper ones read as the unit).
  if (depth + 1 + inner->depth > VARIANT_MAX_DEPTH) return fail(NESTED_TOO_DEEPLY, index);
  if (!write(inner.get(), index + 1, depth + 1)) return false;
  out_.push_back('\0');
  out_ += inner->str;
  return true;
}

bool ValueWriter::unescape(size_t index) {
  std::string_view quoted = tree_.text(index);
  size_t content = tree_.start(index) + (tree_.kind(index) == Kind::ByteString ? 2 : 1);
  std::string_view text = text_.substr(content, tree_.start(index) + quoted.size() - 1 - content);
  if (!(tree_.flags(index) & HAS_ESCAPES)) {
    out_.append(text);
    return true;
  }
  size_t i = 0;
  while (i < text.size()) {
    size_t slash = text.find('\\', i);
    if (slash == std::string_view::npos) {
      out_.append(text.substr(i));
      break;
    }
    out_.append(text.substr(i, slash - i));
    char e = text[slash + 1];
    i = slash + 2;
    switch (e) {
      case 'n': out_.push_back('\n'); break;
      case 't': out_.push_back('\t'); break;
      case 'r': out_.push_back('\r'); break;
      case 'b': out_.push_back('\b'); break;
      case 'f': out_.push_back('\f'); break;
      case 'v': out_.push_back('\v'); break;
      case 'a': out_.push_back('\a'); break;
      case 'u':
      case 'U': {
        size_t digits = e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        size_t at = content + slash;
        auto fail_escape = [&](const char* message, size_t end) {
          if (!failure) failure = Failure{message, at, end};
          return false;
        };
        if (i + digits > text.size()) return fail_escape("invalid unicode escape", content + text.size());
        for (size_t k = 0; k < digits; ++k) {
          int h = hex_value(text[i + k]);
          if (h < 0) return fail_escape("invalid unicode escape", at + 2 + digits);
          cp = (cp << 4) | static_cast<uint32_t>(h);
        }
        if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
          return fail_escape("invalid unicode character", at + 2 + digits);
        }
        append_utf8(out_, cp);
        i += digits;
        break;
      }
      default:
        // \\, \', \" and any other character stand for themselves.
        out_.push_back(e);
        break;
    }
  }
  return true;
}

bool ValueWriter::write_string(size_t index, char letter) {
  size_t start = out_.size();
  if (!unescape(index)) return false;
  std::string_view written(out_.data() + start, out_.size() - start);
  if (std::memchr(written.data(), 0, written.size()) != nullptr) {
    return fail("strings may not contain NUL characters", index);
  }
  if (letter == 's' && !detail::utf8_valid(written)) return fail("invalid UTF-8 in string", index);
  if (letter == 'o' && !YVariant::is_object_path(written)) return fail("not a valid object path", index);
  if (letter == 'g' && !YVariant::is_signature(written)) return fail("not a valid signature", index);
  out_.push_back('\0');
  return true;
}

bool ValueWriter::write_number(size_t index, char letter) {
  std::string_view text = tree_.text(index);
  uint8_t flags = tree_.flags(index);
  if (tree_.kind(index) == Kind::Special) flags |= NUM_SPECIAL | NUM_FRACTION;
  auto integer_failure = [&](NumberRead read) {
    return fail(read == NumberRead::OutOfRange ? "number out of range" : "invalid number", index);
  };
  if (letter == 'd') {
    double value;
    if (flags & (NUM_HEX | NUM_OCTAL)) {
      uint64_t magnitude;
      NumberRead read = read_integer_magnitude(text, flags, magnitude);
      if (read != NumberRead::Ok) return integer_failure(read);
      value = static_cast<double>(magnitude);
      if (flags & NUM_NEGATIVE) value = -value;
    } else {
      NumberRead read = read_double(text, flags, value);
      if (read == NumberRead::OutOfRange) return fail("number out of range for type 'd'", index);
      if (read != NumberRead::Ok) return fail("invalid number", index);
    }
    append_le(out_, value);
    return true;
  }
  if (flags & NUM_FRACTION) return fail(std::string("not an integer, as type '") + letter + "' requires", index);
  uint64_t magnitude;
  NumberRead read = read_integer_magnitude(text, flags, magnitude);
  if (read != NumberRead::Ok) return integer_failure(read);
  bool negative = (flags & NUM_NEGATIVE) && magnitude != 0;
  if (!integer_fits(letter, negative, magnitude)) {
    return fail(std::string("number out of range for type '") + letter + "'", index);
  }
  uint64_t bits = negative ? ~magnitude + 1 : magnitude;
  switch (letter) {
    case 'y': out_.push_back(static_cast<char>(bits)); break;
    case 'n': case 'q': append_le(out_, static_cast<uint16_t>(bits)); break;
    case 'i': case 'u': case 'h': append_le(out_, static_cast<uint32_t>(bits)); break;
    default: append_le(out_, bits); break;
  }
  return true;
}

}  // namespace

std::optional<YVariant> variant_parse(std::string_view text, const YVariantType* expected, YError* error,
                                      VariantTextRange* range) {
  auto failed = [&](const Failure& f) -> std::optional<YVariant> {
    set_error(error, f.message == NESTED_TOO_DEEPLY ? VariantError::TooDeep : VariantError::Parse,
              f.message);
    if (range) *range = {f.start, f.end};
    return std::nullopt;
  };
  if (text.size() >= std::numeric_limits<uint32_t>::max()) return failed({"text too long", 0, text.size()});
  Tree tree(text);
  SyntaxReader reader(text, tree);
  reader.read();
  TypeInference inference(text, tree, reader.failure);
  std::string pattern = expected ? expected->str() : "*";
  size_t ppos = 0;
  // A syntax error that the value read before it did not run into is the text after the value.
  if (!inference.refine(pattern, ppos, 0) || (reader.failure && !inference.syntax_error())) {
    return failed(*inference.failure);
  }
  TypeRef type = inference.resolve(pattern, 0);
  if (!type) return failed(*inference.failure);
  std::string out;
  out.reserve(text.size() * 2 + 16);
  advise_huge_pages(out.data(), out.capacity());
  ValueWriter writer(text, tree, inference.boxed, out);
  if (!writer.write(type.get(), 0, 0)) return failed(*writer.failure);
  YBytesRef bytes = YBytes::take(std::move(out));
  return YVariant(YVariantType(type), bytes, bytes->data(), bytes->size(), true);
}

}  // namespace yarvel
