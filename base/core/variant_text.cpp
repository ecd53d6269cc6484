// Text form. Parsing reads the text twice, by recursive descent, and builds no tree:
//   1. the syntax is checked and the type inferred by refining one pattern string with every
//      value (array elements all refine the same place of the pattern), starting from the
//      expected type or "*"; the types of boxed values are kept in text order;
//   2. the text is read again and written straight into the serialised form of that type.
// Patterns are type strings plus N (any number), D (a number with a fraction: only d) and
// S (a string: s, o or g); "*" is still unknown.
// Printing walks the serialised bytes and appends to one string. A NaN prints as "nan" or "-nan";
// the text form carries no NaN payload.
#include "base/core/variant_text.h"

#include <algorithm>
#include <array>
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
// Tokens
// ======================================================================================

enum NumberFlags : uint8_t {
  // Describes the notation and not the value: 2.0 and 1e3 carry it too, and are therefore refused
  // where an integer type is required.
  NUM_FRACTION = 1,  // has '.' or an exponent, or is inf / nan
  NUM_NEGATIVE = 2,
  NUM_HEX = 4,
  // Digits with a leading zero and no fraction: 017 is 15, while a lone 0 stays decimal.
  NUM_OCTAL = 8,
  NUM_SPECIAL = 16,  // inf or nan
};

// Holds the place and shape of a number but no value. The first pass needs no more than that; the
// second lexes the number again and converts it once the final type is known.
struct NumberToken {
  size_t start = 0;
  size_t end = 0;
  uint8_t flags = 0;
};

// Positions in the source text. Escapes are still undecoded, so the length counts a backslash and
// the character after it as two.
struct StringToken {
  size_t start = 0;    // the b of a byte string, or the opening quote
  size_t end = 0;      // past the closing quote
  size_t content = 0;  // between the quotes
  size_t length = 0;
  bool escapes = false;
};

// The byte range [start, end) to blame. Equal bounds mark a place instead of a stretch, as at the
// end of the input.
struct Failure {
  std::string message;
  size_t start = 0;
  size_t end = 0;
};

// Character classes, one table lookup each.
enum : uint8_t { CHAR_SPACE = 1, CHAR_WORD = 2 };
// Filled at compile time. Lookups go through unsigned char, since a negative char would index
// before the table. Bytes of 0x80 and above stay 0 and are neither space nor word characters.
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

// Containers, maybes and variants have no keyword; their types are written as an annotation after
// @.
constexpr Keyword TYPE_KEYWORDS[] = {
    {"boolean", 'b'}, {"byte", 'y'},   {"int16", 'n'},  {"uint16", 'q'},     {"int32", 'i'},
    {"uint32", 'u'},  {"int64", 'x'},  {"uint64", 't'}, {"handle", 'h'},     {"double", 'd'},
    {"string", 's'},  {"objectpath", 'o'}, {"signature", 'g'},
};

char keyword_letter(std::string_view word) {
  for (const Keyword& k : TYPE_KEYWORDS) {
    if (k.word == word) return k.letter;
  }
  return 0;
}

// ======================================================================================
// Patterns
// ======================================================================================

// Length of the one pattern at pattern[pos].
size_t pattern_length(std::string_view pattern, size_t pos) {
  // The letters a and m are prefixes, so a pattern cannot end on them, and an open bracket keeps
  // it going until it is closed. In "a{sv}i" at 0 the loop passes a, opens at {, closes at } and
  // returns 5. The pattern must be complete at pos, because its own letters are what stops the
  // loop.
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

bool is_number_letter(char c) {
  switch (c) {
    case 'y': case 'n': case 'q': case 'i': case 'u': case 'x': case 't': case 'h': case 'd':
      return true;
    default:
      return false;
  }
}
bool is_string_letter(char c) { return c == 's' || c == 'o' || c == 'g'; }

// Unifies the one patterns at a[ia] and b[ib] into `out`; advances both.
bool unify(std::string_view a, size_t& ia, std::string_view b, size_t& ib, std::string& out) {
  // The more specific side wins, letter by letter: "a*" with "a{sv}" gives "a{sv}", and N with u
  // gives u. After a failure `out` holds part of a result, so callers merge into a separate string
  // and replace the pattern on success.
  char x = a[ia];
  char y = b[ib];
  if (x == '*') {
    // An unknown takes over the whole pattern opposite, which may be many letters long, so the two
    // positions advance by different amounts.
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
  // N gives way to whatever number letter it meets, D only to d. Two different concrete letters
  // fail, so i against u is an error and nothing is widened.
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
    // S yields to a concrete string letter, but s, o and g do not turn into each other.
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
    // Members are unified pairwise until one side closes. (i) against (ii) fails whichever side is
    // shorter, because a closing bracket then meets a letter.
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

// Placeholders are shown as the types they would default to, so "aN" reads as 'ai' in the message.
// An unknown part stays a '*'.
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

// ======================================================================================
// Writing helpers
// ======================================================================================

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives one to four bytes, with six bits in each continuation byte: U+00E9 becomes c3 a9. The
// caller has to refuse surrogates and values above 0x10ffff first, as unescape() does.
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
  // The serialised form is little-endian, so a big-endian host reverses its copy before appending
  // it.
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    auto* b = reinterpret_cast<uint8_t*>(&value);
    std::reverse(b, b + sizeof(T));
  }
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// ======================================================================================
// The parser: two passes over the text
// ======================================================================================

bool exact_decimal(std::string_view text, double& value);

// One object serves both passes. refine() runs first and leaves the types of boxed values in
// boxed_; after resolve() and rewind(), emit() goes through the text again, makes the same
// decisions and relies on the syntax already checked. emit() must therefore not run without a
// successful refine().
class TextParser {
 public:
  TextParser(std::string_view text, std::string& out) : text_(text), out_(out) {}

  // Empty until a step fails. variant_parse() reads it whenever a pass returns false, so a step
  // that returns false must have set it.
  std::optional<Failure> failure;

  // First pass: checks the syntax and refines the pattern at pattern[ppos] with the value at the
  // current position.
  bool refine(std::string& pattern, size_t& ppos, size_t depth);
  // The definite type of a whole pattern; `start`, `end` is the value it was refined with.
  TypeRef resolve(std::string& pattern, size_t start, size_t end);
  // Second pass: writes the value at the current position as `type`.
  bool emit(const TypeNode* type);

  // boxed_ is kept, because the second pass reads it from its first slot.
  void rewind() { pos_ = 0; next_boxed_ = 0; }
  [[gnu::always_inline]] void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  size_t pos() const { return pos_; }

 private:
  // The first failure stays in place while the recursion unwinds, so the report names the original
  // cause. The result is always false, which lets callers return it directly.
  bool fail(std::string message, size_t start, size_t end) {
    if (!failure) failure = Failure{std::move(message), start, end};
    return false;
  }
  // Ends a one-byte range at the current position, or an empty one at the end of the text.
  size_t here_end() const { return pos_ < text_.size() ? pos_ + 1 : pos_; }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool lex_number(NumberToken& token);
  bool lex_string(StringToken& token, size_t start);
  std::string_view lex_word() {
    size_t start = pos_;
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  bool lex_annotation(TypeRef& type);
  // Whether the value here reads as a maybe on its own (just, nothing, or an "@m..." annotation).
  bool maybe_shaped() const;

  bool skip(size_t depth);
  bool mismatch(const std::string& pattern, size_t ppos, size_t start, size_t depth, const char* got);

  bool refine_number(const NumberToken& token, std::string& pattern, size_t& ppos);
  bool refine_braces(std::string& pattern, size_t& ppos, size_t depth);

  bool emit_number(const NumberToken& token, char letter);
  bool integer_magnitude(const NumberToken& token, uint64_t& magnitude);
  bool unescape(const StringToken& token);
  bool emit_string(const StringToken& token, char letter);
  bool emit_offsets(size_t base, size_t mark, bool reverse);

  std::string_view text_;
  // Belongs to the caller. During the second pass its length is also the current offset, from
  // which alignment and framing are worked out.
  std::string& out_;
  size_t pos_ = 0;
  std::vector<TypeRef> boxed_;  // types of boxed values in text order: filled by refine, read by emit
  size_t next_boxed_ = 0;
  // One stack serves all open containers. Each notes its size on entry as a mark, and
  // emit_offsets() writes and drops what lies above that mark, so an inner container leaves the
  // outer one's offsets alone.
  std::vector<size_t> ends_;    // framing offsets being collected, per open container
};

// Tries plain decimals first and otherwise starts again with the full grammar: sign, inf and nan,
// hexadecimal, octal, fraction and exponent. On success pos_ stands behind the number.
bool TextParser::lex_number(NumberToken& token) {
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
    // A leading zero counts as plain only when it stands alone, because 017 is octal. 0.5 still
    // qualifies, as its whole part is the single digit 0.
    bool integral = p > digits && (*digits != '0' || p - digits == 1);
    if (integral && p < end && *p == '.') {
      const char* fraction = ++p;
      while (p < end && static_cast<unsigned>(*p - '0') < 10) ++p;
      integral = p > fraction;
      quick |= NUM_FRACTION;
    }
    // The next character decides: 0x1f and 1e5 stop at a word character and 1.2.3 at a dot, so
    // they fall through to the full scan. pos_ has not moved yet, which lets that scan start from
    // the beginning.
    if (integral && (p == end || (!is_word_char(*p) && *p != '.'))) {
      pos_ = static_cast<size_t>(p - text_.data());
      token = {start, pos_, quick};
      return true;
    }
  }
  uint8_t flags = 0;
  if (text_[pos_] == '-' || text_[pos_] == '+') {
    if (text_[pos_] == '-') flags |= NUM_NEGATIVE;
    ++pos_;
  }
  size_t word_start = pos_;
  if (pos_ < text_.size() && (text_[pos_] == 'i' || text_[pos_] == 'n')) {
    std::string_view word = lex_word();
    if (word == "inf" || word == "nan") {
      token = {start, pos_, static_cast<uint8_t>(flags | NUM_FRACTION | NUM_SPECIAL)};
      return true;
    }
    // Some other word starting with i or n. Stepping back makes the digit scan below find nothing
    // and report an invalid number.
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
    // Digits on one side of the point are enough, so 5. and .5 pass while a lone sign or point
    // does not.
    if (!integral_digits && !fraction_digits) return fail("invalid number", start, std::max(pos_, start + 1));
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      flags |= NUM_FRACTION;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      size_t e = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == e) return fail("invalid number", start, pos_);
    }
    // A leading zero means octal only without a fraction or exponent: 010 is 8, 010.5 is decimal
    // and 08 is an error.
    if (!(flags & NUM_FRACTION) && pos_ - digits > 1 && text_[digits] == '0') {
      for (size_t i = digits; i < pos_; ++i) {
        if (text_[i] > '7') return fail("invalid octal number", start, pos_);
      }
      flags |= NUM_OCTAL;
    }
  }
  // Takes in whatever is glued to the number, so 12abc is reported as one invalid number and not
  // as 12 followed by a stray word.
  if (pos_ < text_.size() && (is_word_char(text_[pos_]) || text_[pos_] == '.')) {
    while (pos_ < text_.size() && (is_word_char(text_[pos_]) || text_[pos_] == '.')) ++pos_;
    return fail("invalid number", start, pos_);
  }
  token = {start, pos_, flags};
  return true;
}

// `start` is passed in because a byte string begins at its b, one place before the quote at pos_.
// The string ends at the same kind of quote that opened it; the other kind may stand inside
// unescaped.
bool TextParser::lex_string(StringToken& token, size_t start) {
  char quote = text_[pos_];
  size_t content = ++pos_;
  bool escapes = false;
  while (true) {
    while (pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\\') ++pos_;
    if (pos_ >= text_.size()) return fail("unterminated string constant", start, text_.size());
    if (text_[pos_] == quote) break;
    escapes = true;
    // Stepping over both keeps an escaped quote from ending the string and ensures that unescape()
    // finds a character after each backslash.
    pos_ += 2;  // the backslash and the escaped character
    if (pos_ > text_.size()) return fail("unterminated string constant", start, text_.size());
  }
  token = {start, pos_ + 1, content, pos_ - content, escapes};
  ++pos_;
  return true;
}

// string_scan() measures the type string behind the @. A length of 0 means there is none, and the
// error then covers the text up to the next space.
bool TextParser::lex_annotation(TypeRef& type) {
  size_t start = pos_++;
  size_t length = YVariantType::string_scan(text_.substr(pos_));
  if (length == 0) {
    size_t end = pos_;
    while (end < text_.size() && !is_space(text_[end])) ++end;
    return fail("invalid type annotation", start, std::max(end, start + 1));
  }
  type = detail::type_node_parse(text_.substr(pos_, length));
  pos_ += length;
  return true;
}

// Looks ahead without moving pos_. refine() and emit() both ask this, so they agree on where a
// bare value stands for a maybe: under the type mi, the text 5 reads as just 5. An annotation of
// another type, as in @i 5, counts as bare too.
bool TextParser::maybe_shaped() const {
  size_t at = pos_;
  // "@m..." is a maybe; "@*" leaves it to the value it annotates.
  while (at + 1 < text_.size() && text_[at] == '@' && text_[at + 1] == '*') {
    at += 2;
    while (at < text_.size() && is_space(text_[at])) ++at;
  }
  if (at >= text_.size()) return false;
  if (text_[at] == '@') return at + 1 < text_.size() && text_[at + 1] == 'm';
  auto word_is = [&](std::string_view w) {
    // The word must also end here, so justx is not taken for just.
    return text_.substr(at, w.size()) == w &&
           (at + w.size() >= text_.size() || !is_word_char(text_[at + w.size()]));
  };
  return word_is("just") || word_is("nothing");
}

// Syntax only: moves past one value.
bool TextParser::skip(size_t depth) {
  // Follows the grammar of refine() but leaves patterns and boxed_ alone, so it can pass over a
  // value that does not fit. The depth is checked before anything else, since each nested value
  // costs another level of recursion.
  if (depth > VARIANT_MAX_DEPTH) return fail("value nested too deeply", pos_, here_end());
  skip_space();
  if (pos_ >= text_.size()) return fail("expected a value", pos_, pos_);
  char c = text_[pos_];
  if (c == '[' || c == '(') {
    char close = c == '[' ? ']' : ')';
    ++pos_;
    skip_space();
    if (at(close)) {
      ++pos_;
      return true;
    }
    while (true) {
      if (!skip(depth + 1)) return false;
      skip_space();
      if (at(',')) {
        ++pos_;
        skip_space();
        // A tuple may end with a comma, as in (1,). In an array the next skip() meets the closing
        // bracket and fails.
        if (c == '(' && at(')')) {
          ++pos_;
          return true;
        }
        continue;
      }
      if (at(close)) {
        ++pos_;
        return true;
      }
      return fail(std::string("expected ',' or '") + close + "'", pos_, here_end());
    }
  }
  if (c == '{') {
    ++pos_;
    skip_space();
    if (at('}')) {
      ++pos_;
      return true;
    }
    if (!skip(depth + 1)) return false;
    skip_space();
    // A comma after the first value means a dictionary entry with exactly one more value; a
    // dictionary has a colon here.
    if (at(',')) {
      ++pos_;
      if (!skip(depth + 1)) return false;
      skip_space();
      if (!at('}')) return fail("expected '}'", pos_, here_end());
      ++pos_;
      return true;
    }
    while (true) {
      if (!at(':')) return fail("expected ':'", pos_, here_end());
      ++pos_;
      if (!skip(depth + 1)) return false;
      skip_space();
      if (at('}')) {
        ++pos_;
        return true;
      }
      if (!at(',')) return fail("expected ',' or '}'", pos_, here_end());
      ++pos_;
      if (!skip(depth + 1)) return false;
      skip_space();
    }
  }
  if (c == '<') {
    ++pos_;
    if (!skip(depth + 1)) return false;
    skip_space();
    if (!at('>')) return fail("expected '>'", pos_, here_end());
    ++pos_;
    return true;
  }
  StringToken string;
  if (c == '\'' || c == '"') return lex_string(string, pos_);
  if (c == 'b' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '\'' || text_[pos_ + 1] == '"')) {
    size_t start = pos_++;
    return lex_string(string, start);
  }
  NumberToken number;
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') return lex_number(number);
  if (c == '@') {
    TypeRef type;
    return lex_annotation(type) && skip(depth + 1);
  }
  if (is_word_char(c)) {
    size_t start = pos_;
    std::string_view word = lex_word();
    if (word == "true" || word == "false" || word == "nothing" || word == "inf" || word == "nan") return true;
    if (word != "just" && !keyword_letter(word)) return fail("unknown keyword", start, pos_);
    // The same limit is checked on entry to the next call; testing it here makes the error point
    // at the keyword.
    if (depth >= VARIANT_MAX_DEPTH) return fail("value nested too deeply", start, pos_);
    return skip(depth + 1);
  }
  return fail("unexpected character", pos_, pos_ + 1);
}

// The value at `start` does not fit the pattern: finds where it ends and reports it.
bool TextParser::mismatch(const std::string& pattern, size_t ppos, size_t start, size_t depth, const char* got) {
  // A syntax error inside the value takes precedence: skip() records it and the complaint about
  // the type is never made. Otherwise the range runs from the start of the value to where skip()
  // stopped.
  pos_ = start;
  if (!skip(depth)) return false;
  std::string_view expected = std::string_view(pattern).substr(ppos, pattern_length(pattern, ppos));
  return fail("expected " + readable(expected) + ", got " + got, start, pos_);
}

// A fraction turns * or N into D, and an integer is accepted where N, D or a number letter stands.
// In [1, 2.5] the first element leaves N, the second makes it D, and the array becomes ad.
bool TextParser::refine_number(const NumberToken& token, std::string& pattern, size_t& ppos) {
  char c = pattern[ppos];
  if (c == '*') pattern[ppos] = c = (token.flags & NUM_FRACTION) ? 'D' : 'N';
  if (token.flags & NUM_FRACTION) {
    if (c == 'N') {
      pattern[ppos] = 'D';
    } else if (is_number_letter(c) && c != 'd') {
      return fail(std::string("not an integer, as type '") + c + "' requires", token.start, token.end);
    } else if (c != 'D' && c != 'd') {
      return mismatch(pattern, ppos, token.start, 0, "a number");
    }
  } else if (c != 'N' && c != 'D' && !is_number_letter(c)) {
    return mismatch(pattern, ppos, token.start, 0, "a number");
  }
  ++ppos;
  return true;
}

// On success ppos stands behind the part of the pattern this value filled, and pos_ behind the
// value. The pattern can grow on the way, so callers hold indexes into it and measure its length
// afresh.
bool TextParser::refine(std::string& pattern, size_t& ppos, size_t depth) {
  if (depth > VARIANT_MAX_DEPTH) return fail("value nested too deeply", pos_, here_end());
  skip_space();
  if (pos_ >= text_.size()) return fail("expected a value", pos_, pos_);
  // Steps over the m and lets the value refine what lies under it. The depth stays the same
  // because no text was used up; emit() makes the same choice and adds the framing of a just.
  if (pattern[ppos] == 'm' && !maybe_shaped()) {  // a bare value where a maybe is expected
    ++ppos;
    return refine(pattern, ppos, depth);
  }
  size_t start = pos_;
  char c = text_[pos_];
  switch (c) {
    case '[': {
      if (pattern[ppos] == '*') pattern.replace(ppos, 1, "a*");
      if (pattern[ppos] != 'a') return mismatch(pattern, ppos, start, depth, "an array");
      size_t element = ppos + 1;
      ++pos_;
      skip_space();
      if (at(']')) {
        ++pos_;
      } else {
        while (true) {
          // Elements all start at the same place of the pattern, so each narrows what the earlier
          // ones left: [1, uint32 2] goes from aN to au, and the 1 is later written as a uint32.
          size_t item = element;
          if (!refine(pattern, item, depth + 1)) return false;
          skip_space();
          if (at(',')) {
            ++pos_;
            continue;
          }
          if (at(']')) {
            ++pos_;
            break;
          }
          return fail("expected ',' or ']'", pos_, here_end());
        }
      }
      // After an empty array the element may still be unknown, and its length is then that of the
      // single *.
      ppos = element + pattern_length(pattern, element);
      return true;
    }
    case '(': {
      // A tuple can gain members only where the pattern was unknown. (1, 'a') passes through (),
      // (*), (N), (N*) and (NS). A second tuple in the same array meets the finished pattern and
      // must have the same number of members.
      bool open = pattern[ppos] == '*';
      if (open) pattern.replace(ppos, 1, "()");
      if (pattern[ppos] != '(') return mismatch(pattern, ppos, start, depth, "a tuple");
      size_t tuple = ppos;
      size_t item = ppos + 1;
      ++pos_;
      skip_space();
      if (at(')')) {
        ++pos_;
      } else {
        while (true) {
          if (pattern[item] == ')') {
            if (!open) return mismatch(pattern, tuple, start, depth, "a tuple");
            // The new unknown goes in front of the closing bracket, exactly where item already
            // points.
            pattern.insert(item, 1, '*');
          }
          if (!refine(pattern, item, depth + 1)) return false;
          skip_space();
          if (at(',')) {
            ++pos_;
            skip_space();
            if (at(')')) {
              ++pos_;
              break;
            }
            continue;
          }
          if (at(')')) {
            ++pos_;
            break;
          }
          return fail("expected ',' or ')'", pos_, here_end());
        }
      }
      // The text closed before the pattern did, so members are missing.
      if (pattern[item] != ')') return mismatch(pattern, tuple, start, depth, "a tuple");
      ppos = item + 1;
      return true;
    }
    case '{':
      return refine_braces(pattern, ppos, depth);
    case '<': {
      if (pattern[ppos] == '*') pattern[ppos] = 'v';
      if (pattern[ppos] != 'v') return mismatch(pattern, ppos, start, depth, "a variant");
      // The slot is claimed before the content is read, so an outer box comes before those inside
      // it, which is the order emit() meets them in. For <(<1>, 'a')> slot 0 holds (vs) and slot 1
      // holds i.
      size_t slot = boxed_.size();
      boxed_.emplace_back();
      ++pos_;
      skip_space();
      size_t inner_start = pos_;
      // The type v says nothing about the content, which therefore starts from an unknown pattern.
      // It is resolved as soon as the content ends, since no later value can refine it.
      std::string inner = "*";
      size_t inner_pos = 0;
      if (!refine(inner, inner_pos, depth + 1)) return false;
      TypeRef type = resolve(inner, inner_start, pos_);
      if (!type) return false;
      boxed_[slot] = std::move(type);
      skip_space();
      if (!at('>')) return fail("expected '>'", pos_, here_end());
      ++pos_;
      ++ppos;
      return true;
    }
    case '@': {
      TypeRef type;
      if (!lex_annotation(type)) return false;
      size_t length = pattern_length(pattern, ppos);
      // The annotation is merged with what is already known, and the value is then read against
      // the result. This is how @as [] gets an element type that the text alone would leave open.
      std::string merged;
      size_t ia = 0;
      size_t ib = ppos;
      if (!unify(type->str, ia, pattern, ib, merged)) return mismatch(pattern, ppos, start, depth, "a typed value");
      pattern.replace(ppos, length, merged);
      return refine(pattern, ppos, depth + 1);
    }
    case '\'':
    case '"': {
      StringToken token;
      if (!lex_string(token, pos_)) return false;
      // S leaves the kind of string open, because a neighbour can still decide it: ['/a',
      // objectpath '/b'] becomes ao.
      if (pattern[ppos] == '*') pattern[ppos] = 'S';
      if (pattern[ppos] != 'S' && !is_string_letter(pattern[ppos])) {
        return mismatch(pattern, ppos, start, depth, "a string");
      }
      ++ppos;
      return true;
    }
    default:
      break;
  }
  if (c == 'b' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '\'' || text_[pos_ + 1] == '"')) {
    StringToken token;
    ++pos_;
    if (!lex_string(token, start)) return false;
    if (pattern[ppos] == '*') pattern.replace(ppos, 1, "ay");
    if (pattern[ppos] != 'a') return mismatch(pattern, ppos, start, depth, "a byte string");
    char e = pattern[ppos + 1];
    // An earlier neighbour may have left the element open, as in [[1, 2], b'ab'], where N is
    // narrowed to y and the numbers are written as bytes.
    if (e == '*' || e == 'N') pattern[ppos + 1] = 'y';
    else if (e != 'y') return mismatch(pattern, ppos, start, depth, "a byte string");
    ppos += 2;
    return true;
  }
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
    NumberToken token;
    return lex_number(token) && refine_number(token, pattern, ppos);
  }
  if (!is_word_char(c)) return fail("unexpected character", pos_, pos_ + 1);
  std::string_view word = lex_word();
  if (word == "true" || word == "false") {
    if (pattern[ppos] == '*') pattern[ppos] = 'b';
    if (pattern[ppos] != 'b') return mismatch(pattern, ppos, start, depth, "a boolean");
    ++ppos;
    return true;
  }
  if (word == "inf" || word == "nan") {
    NumberToken token{start, pos_, NUM_FRACTION | NUM_SPECIAL};
    return refine_number(token, pattern, ppos);
  }
  if (word == "nothing") {
    if (pattern[ppos] == '*') pattern.replace(ppos, 1, "m*");
    if (pattern[ppos] != 'm') return mismatch(pattern, ppos, start, depth, "a maybe");
    // The word tells nothing about the element, so the pattern under the m is passed over
    // unchanged, even if it is still unknown.
    ppos += 1 + pattern_length(pattern, ppos + 1);
    return true;
  }
  bool just = word == "just";
  char letter = just ? 0 : keyword_letter(word);
  if (!just && !letter) return fail("unknown keyword", start, pos_);
  if (depth >= VARIANT_MAX_DEPTH) return fail("value nested too deeply", start, pos_);
  if (just) {
    if (pattern[ppos] == '*') pattern.replace(ppos, 1, "m*");
    if (pattern[ppos] != 'm') return mismatch(pattern, ppos, start, depth, "a maybe");
    ++ppos;
    return refine(pattern, ppos, depth + 1);
  }
  std::string merged;
  size_t ia = 0;
  size_t ib = ppos;
  // A keyword works like an annotation of one letter: it is merged into the pattern and the value
  // behind it is refined next.
  const std::string& type = detail::type_node_basic(letter)->str;
  if (!unify(type, ia, pattern, ib, merged)) return mismatch(pattern, ppos, start, depth, "a typed value");
  pattern.replace(ppos, pattern_length(pattern, ppos), merged);
  return refine(pattern, ppos, depth + 1);
}

// Dictionaries "{k: v, ...}", "{}" and dictionary entries "{k, v}".
bool TextParser::refine_braces(std::string& pattern, size_t& ppos, size_t depth) {
  // A dictionary and an entry look alike up to the separator after the first key, so that key is
  // refined before the kind is known. A comma then means an entry and a colon a dictionary.
  size_t start = pos_;
  size_t braces = ppos;
  char first = pattern[ppos];
  // This trial reading must leave no trace: pos_ goes back and a failure it recorded is dropped,
  // so that mismatch() can report from its own reading.
  auto kind_here = [&]() {
    // Which of the two the text holds, to name it in a mismatch.
    size_t saved = pos_;
    pos_ = start + 1;
    skip_space();
    bool entry = false;
    if (!at('}') && skip(depth + 1)) {
      skip_space();
      entry = at(',');
    }
    failure.reset();
    pos_ = saved;
    return entry ? "a dictionary entry" : "a dictionary";
  };
  // Gives an unknown array element the shape of an entry, so that places for key and value exist
  // before they are refined.
  if (first == 'a' && pattern[ppos + 1] == '*') pattern.replace(ppos + 1, 1, "{**}");
  bool want_dict = first == 'a' && pattern[ppos + 1] == '{';
  if (first != '*' && first != '{' && !want_dict) return mismatch(pattern, ppos, start, depth, kind_here());
  ++pos_;
  skip_space();
  if (at('}')) {  // the empty dictionary
    ++pos_;
    if (first == '*') pattern.replace(ppos, 1, "a{**}");
    else if (!want_dict) return mismatch(pattern, ppos, start, depth, "a dictionary");
    ppos += pattern_length(pattern, ppos);
    return true;
  }
  size_t key_at;
  size_t value_at;
  bool entry;
  if (first == '*') {
    // With nothing known the key gets a string of its own, because the separator decides whether
    // it is wrapped in { or a{. For {'k': 5} the key S gives a{S*}, with key_at 2 and value_at 3.
    std::string key = "*";
    size_t k = 0;
    if (!refine(key, k, depth + 1)) return false;
    skip_space();
    entry = at(',');
    pattern.replace(ppos, 1, (entry ? "{" : "a{") + key + "*}");
    key_at = ppos + (entry ? 1 : 2);
    value_at = key_at + key.size();
  } else {
    key_at = ppos + (want_dict ? 2 : 1);
    // Starts at the key; refine() moves it past the key and so onto the value.
    value_at = key_at;
    if (!refine(pattern, value_at, depth + 1)) return false;
    skip_space();
    entry = at(',');
    // Equal flags mean that text and pattern disagree: an entry where a dictionary is wanted, or
    // the reverse.
    if (entry == want_dict) return mismatch(pattern, ppos, start, depth, kind_here());
  }
  if (entry) {
    ++pos_;
    if (!refine(pattern, value_at, depth + 1)) return false;
    skip_space();
    if (!at('}')) return fail("expected '}'", pos_, here_end());
    ++pos_;
    // Measured from the opening again, as refining may have changed the length of the pattern.
    ppos = braces + pattern_length(pattern, braces);
    return true;
  }
  while (true) {
    if (!at(':')) return fail("expected ':'", pos_, here_end());
    ++pos_;
    if (!refine(pattern, value_at, depth + 1)) return false;
    skip_space();
    if (at('}')) {
      ++pos_;
      break;
    }
    if (!at(',')) return fail("expected ',' or '}'", pos_, here_end());
    ++pos_;
    // Further pairs refine the same two places. Setting the index back to the key lets refine()
    // carry it to the value again.
    value_at = key_at;
    if (!refine(pattern, value_at, depth + 1)) return false;
    skip_space();
  }
  ppos = braces + pattern_length(pattern, braces);
  return true;
}

// Open placeholders fall back to i, d and s in place. A * that is left means the text never fixed
// that part, as with a bare []. If the finished string does not parse, a key is blamed: {(1, 2):
// 3} gives a{(ii)i}, whose key is a tuple.
TypeRef TextParser::resolve(std::string& pattern, size_t start, size_t end) {
  for (char& c : pattern) {
    if (c == 'N') {
      c = 'i';
    } else if (c == 'D') {
      c = 'd';
    } else if (c == 'S') {
      c = 's';
    } else if (c == '*') {
      fail("unable to infer the type of the value; add a type annotation", start, end);
      return nullptr;
    }
  }
  TypeRef type = detail::type_node_parse(pattern);
  if (!type) fail("dictionary keys must be of a basic type", start, end);
  return type;
}

bool TextParser::unescape(const StringToken& token) {
  // Decodes straight into out_ and copies the stretches between backslashes whole. It adds no
  // terminator and does not check the result, because byte strings want just the bytes;
  // emit_string() does the rest for text.
  std::string_view content = text_.substr(token.content, token.length);
  if (!token.escapes) {
    out_.append(content);
    return true;
  }
  size_t i = 0;
  while (i < content.size()) {
    size_t slash = content.find('\\', i);
    if (slash == std::string_view::npos) {
      out_.append(content.substr(i));
      break;
    }
    out_.append(content.substr(i, slash - i));
    // A character is sure to follow, since lex_string() stepped over backslashes in pairs.
    char e = content[slash + 1];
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
        // Failure ranges refer to the whole text, so the offset of the content is added.
        size_t at = token.content + slash;
        if (i + digits > content.size()) return fail("invalid unicode escape", at, token.content + content.size());
        for (size_t k = 0; k < digits; ++k) {
          int h = hex_value(content[i + k]);
          if (h < 0) return fail("invalid unicode escape", at, at + 2 + digits);
          cp = (cp << 4) | static_cast<uint32_t>(h);
        }
        // Surrogates have no UTF-8 form and a NUL would end a string early. Each escape is judged
        // alone, so two surrogates are not combined into one character.
        if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
          return fail("invalid unicode character", at, at + 2 + digits);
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

bool TextParser::emit_string(const StringToken& token, char letter) {
  size_t start = out_.size();
  if (!unescape(token)) return false;
  std::string_view written(out_.data() + start, out_.size() - start);
  // A NUL byte can stand in the text itself, as lex_string() lets it pass.
  if (std::memchr(written.data(), 0, written.size()) != nullptr) {
    return fail("strings may not contain NUL characters", token.start, token.end);
  }
  if (letter == 's' && !detail::utf8_valid(written)) return fail("invalid UTF-8 in string", token.start, token.end);
  if (letter == 'o' && !YVariant::is_object_path(written)) {
    return fail("not a valid object path", token.start, token.end);
  }
  if (letter == 'g' && !YVariant::is_signature(written)) return fail("not a valid signature", token.start, token.end);
  out_.push_back('\0');
  return true;
}

bool TextParser::integer_magnitude(const NumberToken& token, uint64_t& magnitude) {
  std::string_view text = text_.substr(token.start, token.end - token.start);
  size_t at = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Nineteen digits reach at most 9999999999999999999, below 2^64 at about 1.8 * 10^19. Twenty
  // digits, as in UINT64_MAX, go to from_chars(), which reports overflow.
  if (!(token.flags & (NUM_HEX | NUM_OCTAL)) && text.size() - at <= 19) {
    // Up to 19 decimal digits cannot overflow 64 bits.
    uint64_t value = 0;
    for (size_t i = at; i < text.size(); ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    magnitude = value;
    return true;
  }
  int base = 10;
  if (token.flags & NUM_HEX) {
    base = 16;
    // from_chars() takes bare digits in base 16, so the 0x is left out.
    at += 2;
  } else if (token.flags & NUM_OCTAL) {
    base = 8;
    at += 1;
  }
  auto result = std::from_chars(text.data() + at, text.data() + text.size(), magnitude, base);
  if (result.ec == std::errc::result_out_of_range) return fail("number out of range", token.start, token.end);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return fail("invalid number", token.start, token.end);
  }
  return true;
}

// The final letter decides how the digits are read, so range errors appear in this pass and not in
// refine(): byte 300 has valid syntax and fails here.
bool TextParser::emit_number(const NumberToken& token, char letter) {
  std::string_view text = text_.substr(token.start, token.end - token.start);
  if (letter == 'd') {
    double value;
    if (token.flags & NUM_SPECIAL) {
      std::string_view word = text.substr(text[0] == '-' || text[0] == '+' ? 1 : 0);
      value = word == "inf" ? HUGE_VAL : std::nan("");
      if (token.flags & NUM_NEGATIVE) value = -value;
    } else if (token.flags & (NUM_HEX | NUM_OCTAL)) {
      uint64_t magnitude;
      if (!integer_magnitude(token, magnitude)) return false;
      value = static_cast<double>(magnitude);
      if (token.flags & NUM_NEGATIVE) value = -value;
    } else if (!exact_decimal(text, value)) {
      std::string_view digits = text;
      // from_chars() accepts a minus sign but no plus.
      if (digits[0] == '+') digits.remove_prefix(1);
      auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (result.ec == std::errc::result_out_of_range) {
        return fail("number out of range for type 'd'", token.start, token.end);
      }
      if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return fail("invalid number", token.start, token.end);
      }
    }
    append_le(out_, value);
    return true;
  }
  if (token.flags & NUM_FRACTION) {
    return fail(std::string("not an integer, as type '") + letter + "' requires", token.start, token.end);
  }
  uint64_t magnitude;
  if (!integer_magnitude(token, magnitude)) return false;
  // A negative zero counts as zero, so -0 also fits the unsigned types.
  bool negative = (token.flags & NUM_NEGATIVE) && magnitude != 0;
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
  // -(low + 1) + 1 is the magnitude of the lowest value, reached without negating it, which would
  // overflow for INT64_MIN. For n it is 32767 + 1, so -32768 fits and -32769 does not. Types with
  // low 0 refuse negative numbers.
  bool fits = negative ? (low < 0 && magnitude <= static_cast<uint64_t>(-(low + 1)) + 1) : magnitude <= high;
  if (!fits) return fail(std::string("number out of range for type '") + letter + "'", token.start, token.end);
  // Two's complement in 64 bits, cut to the width of the type below: -2 becomes 0xfffffffffffffffe
  // and, as an int16, the bytes fe ff.
  uint64_t bits = negative ? ~magnitude + 1 : magnitude;
  switch (letter) {
    case 'y': out_.push_back(static_cast<char>(bits)); break;
    case 'n': case 'q': append_le(out_, static_cast<uint16_t>(bits)); break;
    case 'i': case 'u': case 'h': append_le(out_, static_cast<uint32_t>(bits)); break;
    default: append_le(out_, bits); break;
  }
  return true;
}

// A short decimal ("-1.5", "42", "0.125"): with at most 15 digits the digits and the power of ten
// are exact doubles, so one division gives the correctly rounded value. False for other forms.
bool exact_decimal(std::string_view text, double& value) {
  static const double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint64_t mantissa = 0;
  int digits = 0;
  int scale = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    // Leading zeros are not counted as digits but do add to the scale: 0.125 gives mantissa 125
    // with three digits and scale 3, hence 125 / 1000.
    if (mantissa) ++digits;
    if (point) ++scale;
    // Keeps the scale inside powers[], whose last index is 15, and the mantissa far from overflow.
    // The caller then turns to from_chars().
    if (digits > 15 || scale > 15) return false;
  }
  value = static_cast<double>(mantissa) / powers[scale];
  // Negating the double and not the mantissa keeps the sign of -0.0.
  if (negative) value = -value;
  return true;
}

// Writes the framing offsets collected since `mark` (relative to `base`) and drops them.
bool TextParser::emit_offsets(size_t base, size_t mark, bool reverse) {
  // The width covers content and offsets together, so it is known only after the last member. 85
  // strings of two bytes, terminators included, make 170 + 85 = 255 and take one byte per offset;
  // 86 would make 258 and take two.
  size_t n = ends_.size() - mark;
  size_t width = detail::offset_width_for_content(out_.size() - base, n);
  if (reverse) {
    for (size_t k = ends_.size(); k-- > mark;) detail::write_offset(out_, ends_[k], width);
  } else {
    for (size_t k = mark; k < ends_.size(); ++k) detail::write_offset(out_, ends_[k], width);
  }
  // Back at the mark, the offsets of the enclosing container are on top again.
  ends_.resize(mark);
  return true;
}

// Syntax is not checked a second time: separators and closing brackets are stepped over unseen.
// What can still fail is content, such as a number out of range or an invalid path. out_ must
// already be aligned for `type`.
bool TextParser::emit(const TypeNode* type) {
  skip_space();
  if (type->letter == 'm' && !maybe_shaped()) {
    const TypeNode* element = type->children[0].get();
    if (!emit(element)) return false;
    // The extra zero keeps a present but empty child apart from nothing: just an empty as is one
    // zero byte, while nothing has no bytes.
    if (!element->fixed_size) out_.push_back('\0');
    return true;
  }
  char c = text_[pos_];
  switch (c) {
    case '[': {
      const TypeNode* element = type->children[0].get();
      size_t base = out_.size();
      size_t mark = ends_.size();
      ++pos_;
      skip_space();
      if (at(']')) {
        ++pos_;
        return true;
      }
      while (true) {
        // Padding belongs to neither neighbour's end offset. In [(1, 'x'), (2, 'yz')] the first
        // tuple ends at 6, the second starts at 8 and ends at 15, and the offsets are 06 0f.
        detail::align_to(out_, element->alignment);
        if (!emit(element)) return false;
        if (!element->fixed_size) ends_.push_back(out_.size() - base);
        skip_space();
        if (at(',')) {
          ++pos_;
          continue;
        }
        ++pos_;  // ']'
        break;
      }
      return element->fixed_size || emit_offsets(base, mark, false);
    }
    case '(': {
      size_t base = out_.size();
      size_t mark = ends_.size();
      size_t n = type->children.size();
      ++pos_;
      skip_space();
      if (at(')')) {
        ++pos_;
      } else {
        for (size_t k = 0;; ++k) {
          const TypeNode* member = type->children[k].get();
          detail::align_to(out_, member->alignment);
          if (!emit(member)) return false;
          // The last member's end is left out, as it follows from the size of the container. ('a',
          // 'b', 'c') keeps the ends 2 and 4, which are written in reverse as 04 02.
          if (!member->fixed_size && k + 1 < n) ends_.push_back(out_.size() - base);
          skip_space();
          if (at(',')) {
            ++pos_;
            skip_space();
            if (at(')')) {
              ++pos_;
              break;
            }
            continue;
          }
          ++pos_;  // ')'
          break;
        }
      }
      if (type->fixed_size) {
        // Fills the tail with zeros up to the fixed size: (2, byte 1) grows from 5 to 8 bytes, and
        // the unit () from nothing to a single zero byte.
        out_.resize(base + type->fixed_size, '\0');
        return true;
      }
      return emit_offsets(base, mark, true);
    }
    case '{': {
      ++pos_;
      skip_space();
      if (at('}')) {
        ++pos_;
        return true;
      }
      bool dict = type->letter == 'a';
      const TypeNode* entry = dict ? type->children[0].get() : type;
      size_t base = out_.size();
      size_t mark = ends_.size();
      while (true) {
        size_t entry_base = out_.size();
        // An entry writes and drops its key's offset before the dictionary records where the entry
        // ends, so the two levels do not mix on the shared stack.
        size_t entry_mark = ends_.size();
        const TypeNode* key = entry->children[0].get();
        const TypeNode* value = entry->children[1].get();
        if (!emit(key)) return false;
        if (!key->fixed_size) ends_.push_back(out_.size() - entry_base);
        skip_space();
        ++pos_;  // ':' or ','
        detail::align_to(out_, value->alignment);
        if (!emit(value)) return false;
        if (entry->fixed_size) {
          out_.resize(entry_base + entry->fixed_size, '\0');
        } else {
          emit_offsets(entry_base, entry_mark, true);
        }
        skip_space();
        if (!dict) {
          ++pos_;  // '}'
          return true;
        }
        if (!entry->fixed_size) ends_.push_back(out_.size() - base);
        if (at('}')) {
          ++pos_;
          break;
        }
        ++pos_;  // ','
        skip_space();
        // Aligns between entries only, so no padding follows the last one; the first entry starts
        // where the caller aligned the dictionary.
        detail::align_to(out_, entry->alignment);
      }
      return entry->fixed_size || emit_offsets(base, mark, false);
    }
    case '<': {
      // Slots are taken in the order refine() claimed them. boxed_ does not grow in this pass, so
      // the reference stays valid through the nested emit().
      const TypeRef& inner = boxed_[next_boxed_++];
      ++pos_;
      if (!emit(inner.get())) return false;
      // The zero parts the child's bytes from its type string: <7> is 07 00 00 00, then 00, then
      // 69.
      out_.push_back('\0');
      out_ += inner->str;
      skip_space();
      ++pos_;  // '>'
      return true;
    }
    case '@': {
      TypeRef annotation;
      // Lexed only to step over it, as refine() has already merged it into the type.
      lex_annotation(annotation);
      return emit(type);
    }
    case '\'':
    case '"': {
      StringToken token;
      lex_string(token, pos_);
      return emit_string(token, type->letter);
    }
    default:
      break;
  }
  if (c == 'b' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '\'' || text_[pos_ + 1] == '"')) {
    StringToken token;
    size_t start = pos_++;
    lex_string(token, start);
    // Bytes have a fixed size, so neither a terminator nor offsets follow: b'hi' is just 68 69.
    return unescape(token);
  }
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
    NumberToken token;
    lex_number(token);
    return emit_number(token, type->letter);
  }
  size_t start = pos_;
  std::string_view word = lex_word();
  if (word == "true" || word == "false") {
    out_.push_back(word == "true" ? 1 : 0);
    return true;
  }
  if (word == "inf" || word == "nan") return emit_number({start, pos_, NUM_FRACTION | NUM_SPECIAL}, type->letter);
  if (word == "nothing") return true;
  if (word == "just") {
    const TypeNode* element = type->children[0].get();
    if (!emit(element)) return false;
    if (!element->fixed_size) out_.push_back('\0');
    return true;
  }
  return emit(type);  // a type keyword
}

// ======================================================================================
// Printing
// ======================================================================================

// Fast form of the common doubles with few decimals (1.5, 0.25, 1234.125): the same text as the
// shortest round-trip form, found without the general algorithm. Returns 0 when it does not apply.
size_t short_decimal(double value, char* buffer) {
  static const double powers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  double magnitude = std::fabs(value);
  // The negated test turns away NaN as well. Zero is below the range and goes to the general
  // algorithm.
  if (!(magnitude >= 1e-3 && magnitude < 1e15)) return 0;
  for (int k = 0; k < 7; ++k) {
    double scaled = magnitude * powers[k];
    // This is 2^53. From there on doubles skip integers, and being whole would say nothing about
    // the decimal digits.
    if (scaled >= 9007199254740992.0) return 0;
    auto digits = static_cast<uint64_t>(scaled);
    // Moves on to one more decimal place until the scaled value is whole: 1.5 fails at k = 0 and
    // gives 15 at k = 1.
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
    // Counts the digits, a point if there are several, and four characters such as e-03. 0.001
    // costs five either way, and the tie keeps it plain.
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
      // Zeros between the point and the first digit: 0.0625 has the three digits 625 at k = 4, so
      // one zero is needed.
      for (int z = n; z < k; ++z) *out++ = '0';
      std::memcpy(out, text, static_cast<size_t>(n));
      out += n;
    }
    return static_cast<size_t>(out - buffer);
  }
  return 0;
}

// Walks type and bytes together and appends text as it goes. start() must come first and finish()
// last, because in between `out` is longer than its content and cur marks the real end.
struct Printer {
  // Output goes straight into `out`'s buffer, grown in large steps; finish() trims it.
  std::string& out;
  char* cur = nullptr;
  char* lim = nullptr;
  bool trusted;
  bool annotations;  // the whole print is annotated: boxed values always carry their types
  std::deque<std::vector<Slice>> scratch;  // one list per nesting level; deque keeps references
  std::FILE* sink = nullptr;  // when set, a full buffer is written there instead of growing

  // Text already in `out` is kept and writing begins behind it. The 64 extra bytes mean that the
  // buffer is never empty, even for a value without bytes.
  void start(size_t estimate) {
    size_t used = out.size();
    out.resize(used + estimate + 64);
    cur = out.data() + used;
    lim = out.data() + out.size();
  }
  // Makes room for n more bytes. With a sink the buffer is written out and reused, and enlarged
  // only if n exceeds all of it; otherwise it at least doubles. Resizing can move the buffer, so
  // cur and lim are set again from the saved offset.
  void grow(size_t n) {
    size_t used = static_cast<size_t>(cur - out.data());
    if (sink) {
      std::fwrite(out.data(), 1, used, sink);
      cur = out.data();
      used = 0;
      if (n <= out.size()) return;
    }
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
  // Cuts off the unused tail. With a sink the remaining text is written first and the buffer is
  // left empty.
  void finish() {
    if (sink) std::fwrite(out.data(), 1, static_cast<size_t>(cur - out.data()), sink);
    out.resize(sink ? 0 : static_cast<size_t>(cur - out.data()));
  }

  // A slice of the wrong size reads as zero. Copying with memcpy() puts no demand on the alignment
  // of the bytes.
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
    // The text has to read back as a double: 3 is printed as 3.0, since a bare 3 would be taken
    // for an integer. 1e+20 is already marked by its e.
    bool looks_double = false;
    for (char c : text) looks_double = looks_double || c == '.' || c == 'e';
    if (!looks_double) put(".0");
  }

  // Double quotes are chosen when the text holds a single quote, which then needs no escape; if
  // both kinds occur, the double ones are escaped. Text without quotes, backslashes or control
  // characters is copied in one piece.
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
      // Such characters stay in the current run, which is copied whole when one needing an escape
      // turns up. Bytes of 0x80 and above are among them, so UTF-8 passes through unchanged.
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
    // The size test keeps an empty slice out of the short cut, where s.size - 1 would wrap around.
    // The last byte is the terminator and is not printed; an invalid string gives the default
    // below.
    if ((trusted && s.size > 0) || detail::string_slice_valid(letter, s)) {
      return {reinterpret_cast<const char*>(s.data), s.size - 1};
    }
    return letter == 'o' ? "/" : "";
  }

  // Hands out one level's list, emptied but with its capacity kept, so siblings reuse the memory.
  // A second call for the same level wipes the first one's content, which is why nested values are
  // printed with a higher level.
  std::vector<Slice>& slices_at(unsigned level) {
    while (scratch.size() <= level) scratch.emplace_back();
    scratch[level].clear();
    return scratch[level];
  }

  // `annotate` asks for types the text would not show by itself and is dropped after the first
  // element of an array. `depth` counts nesting from the value's own depth for the cap in
  // variant_parts(), while `level` starts at 0 and selects the scratch list.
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
          // Uses the setting of the whole print and not `annotate`: each box has a type of its
          // own, so a uint16 in the second box of an array needs its keyword as much as one in the
          // first.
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
        print(type->children[0].get(), only, annotate, depth + 1, level + 1);
        return;
      }
      case 'a':
        array(type, s, annotate, depth, level);
        return;
      case '(':
      case '{': {
        size_t n = type->children.size();
        // Up to eight members need no heap memory. The lists in scratch are left alone, so members
        // can use them freely.
        Slice few[8];
        std::vector<Slice> many;
        Slice* kids = few;
        if (n > 8) {
          many.resize(n);
          kids = many.data();
        }
        detail::tuple_members(type, s, kids);
        put(type->letter);
        for (size_t k = 0; k < n; ++k) {
          if (k) put(", ");
          print(type->children[k].get(), kids[k], annotate, depth + 1, level + 1);
        }
        if (type->letter == '(' && n == 1) put(',');
        put(type->letter == '(' ? ')' : '}');
        return;
      }
      default:
        return;
    }
  }

  // Tries the cheap forms first: printable bytes as b'...', then fixed-size basic elements
  // straight from the slice, and after that the general way through container_children().
  void array(const TypeNode* type, Slice s, bool annotate, unsigned depth, unsigned level) {
    const TypeNode* element = type->children[0].get();
    // A single byte outside 0x20 to 0x7e sends the whole array to the list form: 68 69 prints as
    // b'hi', but 68 69 00 as [byte 0x68, 0x69, 0x00].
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
      if (element->letter == 'd') {  // the common case, without a call per element
        for (size_t at = 0; at < s.size; at += width) {
          if (at) put(", ");
          real(load<double>({s.data + at, width}));
        }
      } else {
        for (size_t at = 0; at < s.size; at += width) {
          if (at) put(", ");
          // Naming the type once is enough, because the parser refines all elements with the same
          // pattern: [uint32 1, 2].
          print(element, {s.data + at, width}, annotate && at == 0, depth + 1, level + 1);
        }
      }
      put(']');
      return;
    }
    std::vector<Slice>& kids = slices_at(level);
    detail::container_children(type, s, kids);
    if (kids.empty()) {
      // An empty array shows no element that could tell its type, so an annotated print puts the
      // type in front, as in @as [].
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
      // The entry list uses level + 1, and key and value print from level + 2 on, so neither the
      // list of entries nor the current entry is overwritten while in use.
      for (size_t k = 0; k < scratch[level].size(); ++k) {
        if (k) put(", ");
        std::vector<Slice>& entry = slices_at(level + 1);
        detail::container_children(element, scratch[level][k], entry);
        Slice value = entry[1];
        print(element->children[0].get(), entry[0], annotate && k == 0, depth + 2, level + 2);
        put(": ");
        print(element->children[1].get(), value, annotate && k == 0, depth + 2, level + 2);
      }
      put('}');
      return;
    }
    put('[');
    for (size_t k = 0; k < scratch[level].size(); ++k) {
      if (k) put(", ");
      print(element, scratch[level][k], annotate && k == 0, depth + 1, level + 1);
    }
    put(']');
  }
};

}  // namespace

// An expected type seeds the pattern, so [] parses under it without an annotation. On failure the
// result is empty, the message goes to `error`, and `range`, when given, receives the bytes to
// blame.
std::optional<YVariant> variant_parse(std::string_view text, const YVariantType* expected, YError* error,
                                      VariantTextRange* range) {
  std::string out;
  TextParser parser(text, out);
  auto failed = [&]() -> std::optional<YVariant> {
    const Failure& f = *parser.failure;
    set_error(error, ErrorDomain::Variant, VariantError::Parse, f.message);
    if (range) *range = {f.start, f.end};
    return std::nullopt;
  };
  // First pass: syntax and type.
  std::string pattern = expected ? expected->str() : "*";
  size_t ppos = 0;
  parser.skip_space();
  size_t start = parser.pos();
  if (!parser.refine(pattern, ppos, 0)) return failed();
  size_t end = parser.pos();
  parser.skip_space();
  // refine() stops behind the first value, so anything left over has to be caught here.
  if (parser.pos() != text.size()) {
    parser.failure = Failure{"expected end of input", parser.pos(), text.size()};
    return failed();
  }
  TypeRef type = parser.resolve(pattern, start, end);
  if (!type) return failed();
  // Second pass: the serialised form, written as the text is read again.
  out.reserve(text.size() * 2 + 16);
  parser.rewind();
  if (!parser.emit(type.get())) return failed();
  // The parser still refers to this string, so it must not be used after the move.
  YBytesRef bytes = YBytes::take(std::move(out));
  return YVariant(YVariantType(type), bytes, bytes->data(), bytes->size(), true);
}

std::string variant_parse_error_report(std::string_view text, const YError& error, VariantTextRange range) {
  std::string report = error.message;
  report += ':';
  // Clamping both ends keeps a range that does not match the text from indexing outside it, and an
  // end before the start becomes an empty range.
  size_t start = std::min(range.start, text.size());
  size_t end = std::min(std::max(range.end, start), text.size());
  size_t line_start = text.rfind('\n', start == 0 ? 0 : start - 1);
  // The newline before start opens the line: in "a\nbc" with start 2 it is at 1, so the line
  // begins at 2. Start 0 is handled apart, because a newline at 0 would otherwise be taken for the
  // one before it.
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
    // Tabs are repeated in the padding, so the marks line up however wide a tab is shown.
    for (size_t k = 0; k < mark_from; ++k) report.push_back(line[k] == '\t' ? '\t' : ' ');
    if (mark_to <= mark_from) {
      report.push_back('^');
    } else {
      report.append(mark_to - mark_from, '^');
    }
    // A range over several lines repeats the text and its marks line by line, up to the line that
    // holds its end.
    if (end <= line_end || line_end >= text.size()) break;
    line_start = line_end + 1;
  }
  return report;
}

// Keeps what `out` already holds. The value's own depth is passed on, so a child taken from deep
// inside another value still counts the levels above it towards the cap.
void variant_print_append(const YVariant& value, bool annotate, std::string& out) {
  Printer printer{out, nullptr, nullptr, value.is_trusted(), annotate, {}};
  printer.start(value.data().size());
  printer.print(value.type().node(), {value.data().data(), value.data().size()}, annotate, value.depth(), 0);
  printer.finish();
}

// The buffer starts with at most 64 KiB plus the slack of start() and is written out whenever it
// is full, so a large value is not held as text in one piece. A single longer string can still
// enlarge it.
void variant_print_to(const YVariant& value, bool annotate, std::FILE* stream) {
  std::string buffer;
  Printer printer{buffer, nullptr, nullptr, value.is_trusted(), annotate, {}, stream};
  printer.start(std::min<size_t>(value.data().size(), 64 * 1024));
  printer.print(value.type().node(), {value.data().data(), value.data().size()}, annotate, value.depth(), 0);
  printer.finish();
}

std::string variant_print(const YVariant& value, bool annotate) {
  std::string out;
  variant_print_append(value, annotate, out);
  return out;
}

}  // namespace yarvel
