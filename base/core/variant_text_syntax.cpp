// Step 1 of parsing the text form: the syntax, read by recursive descent into a Tree.
#include <algorithm>
#include <string>

#include "base/core/variant_text_number.h"
#include "base/core/variant_text_tree.h"

namespace yarvel::detail::text_tree {

namespace {

// Returns the position in TYPE_KEYWORDS, or -1 for an unknown word. value() stores the position in
// a node's eight flag bits, so the table must not outgrow them.
int keyword_index(std::string_view word) {
  for (size_t k = 0; k < std::size(TYPE_KEYWORDS); ++k) {
    if (TYPE_KEYWORDS[k].word == word) return static_cast<int>(k);
  }
  return -1;
}

// All the readers share the cursor pos_ and move it past what they accept. A container's node is
// added before its children and closed after them, on failure too. A reader that returns false has
// already recorded the failure, so callers just pass false up.
class SyntaxReader {
 public:
  explicit SyntaxReader(Tree& tree) : text_(tree.source()), tree_(tree) {}

  // Reads the one value of the whole text, with white space around it.
  bool read();

  std::optional<SyntaxFailure> failure;

 private:
  // Always returns false, so a reader can report and leave in one statement.
  bool fail(std::string message, size_t start, size_t end) {
    return fail_covered(message, start, end, start, end);
  }
  bool fail_covered(const std::string& message, size_t start, size_t end, size_t covered_start,
                    size_t covered_end);
  // Gives a one-byte range for an error at a character, and an empty one at the end of the text.
  size_t end_of_char(size_t at) const { return at < text_.size() ? at + 1 : at; }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void skip_space() {
    while (pos_ < text_.size() && ascii_isspace(text_[pos_])) ++pos_;
  }

  size_t open(Kind kind, size_t start, uint8_t flags = 0) { return tree_.add(kind, start, 0, flags); }
  // The node ends at pos_, so call this only after the whole token has been consumed.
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
    while (pos_ < text_.size() && ascii_isword(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::string_view text_;
  Tree& tree_;
  size_t pos_ = 0;
};

bool SyntaxReader::fail_covered(const std::string& message, size_t start, size_t end, size_t covered_start,
                                size_t covered_end) {
  // Only the first failure is kept, along with a Broken node at the place where it happened.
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
  // For "1 2" the error range runs from the 2 to the end of the text.
  if (pos_ != text_.size()) return fail("expected end of input", pos_, text_.size());
  return true;
}

bool SyntaxReader::value(size_t depth, size_t unspaced) {
  if (depth > VARIANT_MAX_DEPTH) {
    // The failure carries two ranges. After "<" the second begins at the white space behind the
    // bracket, while the first begins at the value itself.
    size_t outside = unspaced == std::string_view::npos ? pos_ : unspaced;
    return fail_covered(NESTED_TOO_DEEPLY, pos_, end_of_char(pos_), outside, end_of_char(outside));
  }
  // Annotations add no nesting: they are read in a loop, and each one's node spans the value
  // it annotates.
  size_t first_annotation = tree_.size();
  size_t annotations = 0;
  // The annotation nodes are added one after another before any other node of this value, so a
  // start index and a count are enough to close them all. Every exit from the loop goes through
  // here.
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
    // This must be tested before word() runs, which would take the b as a word. start stays on the
    // b, so the node includes the prefix.
    if (c == 'b' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '\'' || text_[pos_ + 1] == '"')) {
      ++pos_;
      return finish(string(Kind::ByteString, start));
    }
    if (ascii_isdigit(c) || c == '-' || c == '+' || c == '.') return finish(number());
    if (!ascii_isword(c)) return finish(fail("unexpected character", pos_, pos_ + 1));
    std::string_view w = word();
    if (w == "true" || w == "false") return finish(leaf(Kind::Boolean, start, w == "true"));
    if (w == "inf" || w == "nan") return finish(leaf(Kind::Special, start));
    if (w == "nothing") return finish(leaf(Kind::Nothing, start));
    if (w == "just") {
      // Checked here so that the error marks the word "just" and not the value behind it.
      if (depth >= VARIANT_MAX_DEPTH) return finish(fail(NESTED_TOO_DEEPLY, start, pos_));
      size_t index = open(Kind::Just, start);
      bool ok = value(depth + 1);
      tree_.close(index);
      return finish(ok);
    }
    int keyword = keyword_index(w);
    if (keyword < 0) return finish(fail("unknown keyword", start, pos_));
    // A type keyword works like an @ annotation: "uint32 5" gives a Keyword node, and the loop
    // then reads the 5.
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
        // A comma may end a tuple, as in (1,) or (1, 2,), but not an array: in "[1,]" value()
        // meets the bracket and fails with "unexpected character".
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
  // The node starts as a Dictionary because the two forms look alike until the first value has
  // been read. A comma after it, as in {1, 2}, turns the node into an Entry; a colon leaves it as
  // it is.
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
    // Each round begins just after a key. After a comma another key is required, so {1: 2,} is
    // rejected.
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
  // Remembered before the white space is skipped, for the second range of a nesting error.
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

// Checks the spelling and records its form in flags; the digits are not converted here. Of the two
// signs, only minus sets a flag.
bool SyntaxReader::number() {
  size_t start = pos_;
  uint8_t flags = 0;
  if (text_[pos_] == '-' || text_[pos_] == '+') {
    if (text_[pos_] == '-') flags |= NUM_NEGATIVE;
    ++pos_;
  }
  size_t word_start = pos_;
  if (pos_ < text_.size() && (text_[pos_] == 'i' || text_[pos_] == 'n')) {
    std::string_view w = word();
    if (w == "inf" || w == "nan") return leaf(Kind::Special, start, flags & NUM_NEGATIVE);
    // Any other word is given back, and the digit check below then rejects the lone sign.
    pos_ = word_start;
  }
  if (pos_ + 1 < text_.size() && text_[pos_] == '0' && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
    pos_ += 2;
    size_t digits = pos_;
    while (pos_ < text_.size() && ascii_isxdigit(text_[pos_])) ++pos_;
    if (pos_ == digits) return fail("invalid hexadecimal number", start, pos_);
    flags |= NUM_HEX;
  } else {
    // Digits may be missing on one side of the point: "1." and ".5" pass, "." fails.
    size_t digits = pos_;
    while (pos_ < text_.size() && ascii_isdigit(text_[pos_])) ++pos_;
    bool integral_digits = pos_ > digits;
    bool fraction_digits = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      flags |= NUM_FRACTION;
      ++pos_;
      size_t f = pos_;
      while (pos_ < text_.size() && ascii_isdigit(text_[pos_])) ++pos_;
      fraction_digits = pos_ > f;
    }
    if (!integral_digits && !fraction_digits) return fail("invalid number", start, std::max(pos_, start + 1));
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      // An exponent counts as a fraction even without a point, as in 1e3.
      flags |= NUM_FRACTION;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      size_t e = pos_;
      while (pos_ < text_.size() && ascii_isdigit(text_[pos_])) ++pos_;
      if (pos_ == e) return fail("invalid number", start, pos_);
    }
    // A leading zero means octal, so 017 is octal and 08 fails. A single 0 stays decimal, and 01.5
    // is left alone because of its fraction flag.
    if (!(flags & NUM_FRACTION) && pos_ - digits > 1 && text_[digits] == '0') {
      for (size_t i = digits; i < pos_; ++i) {
        if (text_[i] > '7') return fail("invalid octal number", start, pos_);
      }
      flags |= NUM_OCTAL;
    }
  }
  // Takes in the rest of the word so that the error marks all of "12ab" or "1.2.3".
  if (pos_ < text_.size() && (ascii_isword(text_[pos_]) || text_[pos_] == '.')) {
    while (pos_ < text_.size() && (ascii_isword(text_[pos_]) || text_[pos_] == '.')) ++pos_;
    return fail("invalid number", start, pos_);
  }
  return leaf(Kind::Number, start, flags);
}

// A quoted string at pos_; `start` is its opening quote, or the b of a byte string.
bool SyntaxReader::string(Kind kind, size_t start) {
  char quote = text_[pos_];
  ++pos_;
  // Escapes are only noted here, not decoded: the flag tells later steps that the raw text
  // contains some.
  bool escapes = false;
  while (true) {
    while (pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\\') ++pos_;
    if (pos_ >= text_.size()) return fail("unterminated string constant", start, text_.size());
    if (text_[pos_] == quote) break;
    escapes = true;
    pos_ += 2;  // the backslash and the escaped character
    // A backslash as the last character moves pos_ one past the end, which must be caught before
    // the text is indexed again.
    if (pos_ > text_.size()) return fail("unterminated string constant", start, text_.size());
  }
  ++pos_;
  return leaf(kind, start, escapes ? HAS_ESCAPES : 0);
}

bool SyntaxReader::annotation() {
  size_t start = pos_++;
  size_t length = VariantType::string_scan(text_.substr(pos_));
  // A length of 0 means no type follows the @. The error then runs to the next white space, or
  // covers the @ alone if nothing follows it.
  if (length == 0) {
    size_t end = pos_;
    while (end < text_.size() && !ascii_isspace(text_[end])) ++end;
    return fail("invalid type annotation", start, std::max(end, start + 1));
  }
  open(Kind::Annotation, start);
  pos_ += length;
  return true;
}

}  // namespace

// Returns nothing on success. After a failure the tree still holds the nodes read so far and the
// Broken one.
std::optional<SyntaxFailure> read_syntax(Tree& tree) {
  SyntaxReader reader(tree);
  reader.read();
  return std::move(reader.failure);
}

}  // namespace yarvel::detail::text_tree
