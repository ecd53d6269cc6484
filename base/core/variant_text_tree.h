// The text form of a typed value is parsed in three steps over one representation of the text,
// each in a file of its own:
//   1. read_syntax (variant_text_syntax.cpp) reads the text once, by recursive descent, into
//      a Tree: a flat list of nodes in text order, each with its text range and the index just
//      past its subtree. A syntax error stops the reading and leaves a Broken node where it
//      happened, so that what was read before it can still be checked;
//   2. infer_type (variant_text_infer.cpp) refines one pattern string with every node,
//      starting from the expected type or "*", and resolves it to a definite type; a node that
//      does not fit is reported with its range, unless it holds the syntax error, which is then
//      reported instead. The types of boxed values are kept by node;
//   3. write_value (variant_text_write.cpp) writes the nodes as the serialised form of that
//      type, checking what only the type decides (number ranges, string contents, nesting
//      through boxed values).
// Errors come in that order: the first syntax or type error in text order, then the first value
// error.
//
// A new syntax form is a new Kind: describe_kind and the switches over Kind in the steps have no
// default and those files are built with -Werror=switch, so each step that does not handle it
// fails to compile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/text.h"
#include "base/core/variant_serialised.h"

namespace yarvel::detail::text_tree {

/// The syntax forms. Flags say more about some (see each).
enum class Kind : uint8_t {
  Boolean,     // true, false; flags: 1 for true
  Number,      // flags: NumberFlags (NUM_FRACTION, NUM_NEGATIVE, NUM_HEX, NUM_OCTAL)
  Special,     // inf, nan; flags: NUM_NEGATIVE
  String,      // 'text' "text"; flags: HAS_ESCAPES
  ByteString,  // b'text'; flags: HAS_ESCAPES
  Nothing,     // nothing
  Broken,      // where the syntax error was found
  Array,       // [..]: the elements
  Tuple,       // (..): the items
  Dictionary,  // {..}: key, value, key, value, ...
  Entry,       // {k, v}: the key and the value
  Variant,     // <..>: the boxed value
  Just,        // just: the value
  Annotation,  // @TYPE: the annotated value
  Keyword,     // a type keyword (flags: its index in TYPE_KEYWORDS): the annotated value
};

/// Flag of String and ByteString: the text holds a backslash.
inline constexpr uint8_t HAS_ESCAPES = 1;

/// How a node relates to the nodes after it.
enum class Shape : uint8_t {
  Leaf,       // no subtree; the node's text is the whole value
  Prefix,     // one value follows, which the node's value spans
  Bracketed,  // the values inside, then a closing bracket
};

/// What every kind is: its name (for dumps of a tree), its shape, and how a value of this kind
/// is named in a message that it does not fit ("expected ..., got a tuple").
struct KindInfo {
  std::string_view name;
  Shape shape;
  std::string_view described;
};

constexpr KindInfo describe_kind(Kind kind) {
  switch (kind) {
    case Kind::Boolean: return {"Boolean", Shape::Leaf, "a boolean"};
    case Kind::Number: return {"Number", Shape::Leaf, "a number"};
    case Kind::Special: return {"Special", Shape::Leaf, "a number"};
    case Kind::String: return {"String", Shape::Leaf, "a string"};
    case Kind::ByteString: return {"ByteString", Shape::Leaf, "a byte string"};
    case Kind::Nothing: return {"Nothing", Shape::Leaf, "a maybe"};
    case Kind::Broken: return {"Broken", Shape::Leaf, ""};
    case Kind::Array: return {"Array", Shape::Bracketed, "an array"};
    case Kind::Tuple: return {"Tuple", Shape::Bracketed, "a tuple"};
    case Kind::Dictionary: return {"Dictionary", Shape::Bracketed, "a dictionary"};
    case Kind::Entry: return {"Entry", Shape::Bracketed, "a dictionary entry"};
    case Kind::Variant: return {"Variant", Shape::Bracketed, "a variant"};
    case Kind::Just: return {"Just", Shape::Prefix, "a maybe"};
    case Kind::Annotation: return {"Annotation", Shape::Prefix, "a typed value"};
    case Kind::Keyword: return {"Keyword", Shape::Prefix, "a typed value"};
  }
  return {};
}

/// The number of kinds: every value below it is a kind, and it is none.
inline constexpr size_t KIND_COUNT = 15;

inline constexpr auto KIND_INFO = [] {
  std::array<KindInfo, KIND_COUNT> table{};
  for (size_t k = 0; k < KIND_COUNT; ++k) table[k] = describe_kind(static_cast<Kind>(k));
  return table;
}();
static_assert(describe_kind(static_cast<Kind>(KIND_COUNT)).name.empty(), "KIND_COUNT is behind the kinds");
static_assert([] {
  for (const KindInfo& info : KIND_INFO) {
    if (info.name.empty()) return false;
  }
  return true;
}(), "KIND_COUNT is past the kinds");

constexpr const KindInfo& kind_info(Kind kind) { return KIND_INFO[static_cast<size_t>(kind)]; }

/// A type keyword and the type letter it stands for.
struct TypeKeyword {
  std::string_view word;
  char letter;
};

inline constexpr TypeKeyword TYPE_KEYWORDS[] = {
    {"boolean", 'b'}, {"byte", 'y'},   {"int16", 'n'},  {"uint16", 'q'},     {"int32", 'i'},
    {"uint32", 'u'},  {"int64", 'x'},  {"uint64", 't'}, {"handle", 'h'},     {"double", 'd'},
    {"string", 's'},  {"objectpath", 'o'}, {"signature", 'g'},
};

/// The type letters a string value can take.
constexpr bool is_string_letter(char c) { return c == 's' || c == 'o' || c == 'g'; }

/// The text as a list of nodes in text order, kept small since there is one for every value:
/// each node is a start offset and one word (the end of a leaf; the index just past the subtree
/// of any other node), its kind and its flags. Offsets are 32 bits; longer texts are refused
/// before a tree is made.
class Tree {
 public:
  /// An empty tree for `text`, with room for the nodes a text of that size usually has.
  explicit Tree(std::string_view text);

  /// The whole text.
  std::string_view source() const { return text_; }
  size_t size() const { return nodes_.size(); }
  Kind kind(size_t i) const { return nodes_[i].kind; }
  uint8_t flags(size_t i) const { return nodes_[i].flags; }
  size_t start(size_t i) const { return nodes_[i].start; }
  /// The index just past the subtree of node i.
  size_t next(size_t i) const { return kind_info(kind(i)).shape == Shape::Leaf ? i + 1 : nodes_[i].word; }
  /// The end of the value of node i (a prefix spans the value it stands before); at most the
  /// end of the text, also for a node that holds the syntax error.
  size_t end(size_t i) const;
  /// The text of a leaf.
  std::string_view text(size_t i) const { return text_.substr(start(i), nodes_[i].word - start(i)); }
  /// Whether the value at node i reads as a maybe on its own (just, nothing, or an "@m..."
  /// annotation; "@*" leaves it to the value it annotates).
  bool maybe_shaped(size_t i) const;

  /// Adds a node; `word` is a leaf's end (a node with a subtree gets its end from close()).
  size_t add(Kind kind, size_t start, size_t word, uint8_t flags = 0) {
    nodes_.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(word), kind, flags});
    return nodes_.size() - 1;
  }
  /// Node i's subtree is everything added since it.
  void close(size_t i) { nodes_[i].word = static_cast<uint32_t>(nodes_.size()); }
  void set_kind(size_t i, Kind kind) { nodes_[i].kind = kind; }

 private:
  struct Node {
    uint32_t start;
    uint32_t word;
    Kind kind;
    uint8_t flags;
  };
  std::string_view text_;
  std::vector<Node> nodes_;
};

/// The message of a value that nests deeper than VARIANT_MAX_DEPTH, which alone of the parse
/// errors has a code of its own (VariantError::TooDeep).
inline constexpr const char* NESTED_TOO_DEEPLY = "value nested too deeply";

/// A message and the byte range of the text it is about.
struct Failure {
  std::string message;
  size_t start = 0;
  size_t end = 0;
};

/// A syntax error. `covered` is the range reported when the error lies inside a value that is
/// reported as not fitting its type: the value is then read as a whole, which finds the error
/// from the outside (it differs only for nesting too deep right inside "<", which is found
/// before the white space after "<" from the outside and after it from the inside).
struct SyntaxFailure {
  Failure failure;
  Failure covered;
};

/// Reads the one value of the whole text (with white space around it) into `tree`, which must
/// be empty. Returns the syntax error, if any; the tree then ends with a Broken node.
std::optional<SyntaxFailure> read_syntax(Tree& tree);

/// The type of a boxed value, by the index of its Variant node.
struct BoxedType {
  size_t node;
  TypeRef type;
};

/// What the type step found: the type of the whole value and of every boxed value inside it
/// (in node order), or the first syntax or type error in text order.
struct Inference {
  TypeRef type;
  std::vector<BoxedType> boxed;
  std::optional<Failure> failure;
};

/// Infers the type of the value read into `tree` (with `syntax`, what read_syntax returned),
/// starting from `expected`: a type string, "*" parts unknown.
Inference infer_type(const Tree& tree, const std::optional<SyntaxFailure>& syntax, std::string_view expected);

/// Appends the serialised form of the value in `tree` as `type` (with the types of its boxed
/// values) to `out`. Returns the first value error, if any (`out` is then unspecified).
std::optional<Failure> write_value(const Tree& tree, const TypeNode* type, const std::vector<BoxedType>& boxed,
                                   std::string& out);

}  // namespace yarvel::detail::text_tree
