// VariantType: the type of a typed value, written as a type string.
//
//   b y n q i u x t h d s o g   boolean, byte, int16, uint16, int32, uint32, int64, uint64,
//                               handle, double, string, object path, signature (the basic types)
//   v                           a boxed value of any type
//   aT                          array of T
//   mT                          maybe T (nothing, or just one T)
//   (T1...Tn)                   tuple; "()" is the unit
//   {KV}                        dictionary entry; K must be a basic type
//   *                           any type (only in patterns: an expected type, a subtype test)
//
// A type is a small shared handle: copying it is cheap and it never changes. Nesting is capped at
// 128 levels so that hostile type strings cannot exhaust the stack.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/result.h>

namespace yarvel {

/// Errors of typed values: text that does not parse, a value of the wrong type, a text whose
/// value nests deeper than a value may.
enum class VariantError { Parse, TypeMismatch, TooDeep };
/// The domain of VariantError codes.
constexpr ErrorDomain error_domain(VariantError) { return {"yarvel-variant"}; }

namespace detail {
struct TypeNode;
struct VariantAccess;
}

/// Deepest container nesting accepted in a type string and in a value, counting every container
/// level of its type and every boxed value (as values are read back). The text form refuses
/// values nested deeper; its brackets, "<" and "just" never nest deeper than the value they write.
inline constexpr size_t VARIANT_MAX_DEPTH = 128;

/// Whether `letter` is the type letter of a number (byte, the integers, handle, double).
constexpr bool variant_type_letter_is_number(char letter) {
  switch (letter) {
    case 'y': case 'n': case 'q': case 'i': case 'u': case 'x': case 't': case 'h': case 'd':
      return true;
    default:
      return false;
  }
}

/// The type of a typed value (see the top of this file); cheap to copy, never changes.
class VariantType {
 public:
  /// Whether `text` is exactly one valid type string.
  static bool string_is_valid(std::string_view text);
  /// Length of the one complete type at the start of `text`; 0 when no valid type starts there.
  static size_t string_scan(std::string_view text);
  /// The type of a type string from outside; an invalid string fails (VariantError::Parse).
  static Result<VariantType> parse(std::string_view text);

  /// The type of a type string known to be valid (a literal in the code). An invalid string is a
  /// program error: it is logged as an error, which ends the program.
  VariantType(const char* text);  // NOLINT: literals convert implicitly
  /// The same for a string view.
  explicit VariantType(std::string_view text);

  /// The type "aT" of arrays of `element`.
  static VariantType array_of(const VariantType& element);
  /// The type "mT" of maybes of `element`.
  static VariantType maybe_of(const VariantType& element);
  /// The tuple type of `items`, in order ("()" for none).
  static VariantType tuple_of(std::span<const VariantType> items);
  /// `key` must be a basic type (a program error otherwise).
  static VariantType dict_entry_of(const VariantType& key, const VariantType& value);

  /// The type string.
  const std::string& str() const;
  /// The first letter: a basic letter, 'v', 'a', 'm', '(', '{' or '*'.
  char letter() const;

  /// No "*" anywhere in the type.
  bool is_definite() const;
  /// One of b y n q i u x t h d s o g.
  bool is_basic() const;
  /// v, arrays, maybes, tuples and dictionary entries.
  bool is_container() const;
  ///@{
  /// Whether the type is of that kind: "v", "aT", "mT", a tuple, a dictionary entry.
  bool is_variant() const;
  bool is_array() const;
  bool is_maybe() const;
  bool is_tuple() const;
  bool is_dict_entry() const;
  ///@}
  /// An array of dictionary entries ("a{..}").
  bool is_dictionary() const;
  /// Whether every value of this type is also of `pattern` ("*" matches any type).
  bool is_subtype_of(const VariantType& pattern) const;

  /// The element type of an array or maybe.
  VariantType element() const;
  /// The number of items of a tuple or dictionary entry (2).
  size_t n_items() const;
  /// Item `index` of a tuple or dictionary entry.
  VariantType item(size_t index) const;
  /// All items of a tuple or dictionary entry, in order.
  std::vector<VariantType> items() const;
  ///@{
  /// The key and value types of a dictionary entry.
  VariantType key() const;
  VariantType value() const;
  ///@}

  /// The serialised size of every value of a fixed-size type; 0 for a variable-size type.
  size_t fixed_size() const;
  /// The alignment of the type's serialised form (1, 2, 4 or 8).
  size_t alignment() const;

  /// Whether both are the same type string.
  bool operator==(const VariantType& other) const;
  /// A hash of the type string, equal for equal types.
  size_t hash() const;

 private:
  // The value implementation reads and makes types through their parsed nodes
  // (base/core/variant_access.h).
  friend struct detail::VariantAccess;

  explicit VariantType(std::shared_ptr<const detail::TypeNode> node) : node_(std::move(node)) {}
  const detail::TypeNode* node() const { return node_.get(); }
  const std::shared_ptr<const detail::TypeNode>& shared_node() const { return node_; }

  std::shared_ptr<const detail::TypeNode> node_;
};

}  // namespace yarvel

/// @cond
// Lets the type key unordered containers.
template <>
struct std::hash<yarvel::VariantType> {
  size_t operator()(const yarvel::VariantType& type) const { return type.hash(); }
};
/// @endcond

YARVEL_API_END
