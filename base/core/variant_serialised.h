// The serialised form of typed values, used inside the value implementation and by the text
// parser, which writes its result straight into this form.
//
// Every type has an alignment and is fixed-size or variable-size:
//   b y: 1 byte (b is 0 or 1); n q: 2; i u h: 4; x t d: 8 (d is IEEE-754 binary64);
//   s o g: the bytes, then one zero byte (alignment 1);
//   v: the child's bytes, a zero byte, then the child's type string (alignment 8);
//   mT: nothing is no bytes; just x is x's bytes, plus a zero byte when T is variable-size;
//   aT, (T..), {KV}: containers, laid out by SerialisedBuilder (serialised_builder.h), which
//       holds the rules for member alignment, padding and framing offsets.
// Numbers are little-endian. The normal form is what the writer below produces.
//
// Reading never trusts outside bytes: a slice that does not fit its type reads as the type's
// default, and nesting (types plus boxed variants) is capped at VARIANT_MAX_DEPTH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/serialised_builder.h"
#include <yarvel/core/variant_type.h>

namespace yarvel::detail {

/// A parsed type: shared by every type handle and value of that type.
struct TypeNode {
  std::string str;
  char letter = 0;
  bool definite = true;
  size_t fixed_size = 0;  // 0: variable-size
  size_t alignment = 1;
  size_t depth = 0;       // container nesting: 0 for a basic type or "*", 1 for "as", ...
  // Element (arrays, maybes) or items (tuples, dict entries); children[0] of "v" is unused.
  std::vector<std::shared_ptr<const TypeNode>> children;
};

using TypeRef = std::shared_ptr<const TypeNode>;

/// The node of a valid type string (cached), or null when it is invalid.
TypeRef type_node_parse(std::string_view text);
/// The node of a basic letter (b y n q i u x t h d s o g v *); null for other letters.
const TypeRef& type_node_basic(char letter);
/// Nodes of composed types.
TypeRef type_node_array(const TypeRef& element);
TypeRef type_node_maybe(const TypeRef& element);
TypeRef type_node_tuple(const std::vector<TypeRef>& items);
TypeRef type_node_dict_entry(const TypeRef& key, const TypeRef& value);

/// A slice of serialised bytes.
struct Slice {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

/// The children of a container slice, defensively: a child whose bytes do not fit is given an
/// empty slice (the reader then sees its type's default). For a variant, the one child slice
/// and its type (null when the boxed type is unusable or nests too deep at `depth`).
void container_children(const TypeNode* type, Slice data, std::vector<Slice>& out);
size_t container_n_children(const TypeNode* type, Slice data);
/// The members of a tuple or dictionary entry, into out[0 .. number of item types).
void tuple_members(const TypeNode* type, Slice data, Slice* out);
Slice container_child(const TypeNode* type, Slice data, size_t index);
struct VariantParts {
  Slice child;
  TypeRef type;  // null: reads as the unit "()"
};
VariantParts variant_parts(Slice data, unsigned depth);

/// Whether a string slice (s, o, g as `letter`) is valid: terminated, no inner NUL, UTF-8, and
/// a valid path or signature for o and g.
bool string_slice_valid(char letter, Slice data);
/// Whether `text` is valid UTF-8.
bool utf8_valid(std::string_view text);
/// The length of the valid UTF-8 sequence at the start of `text`, and its code point in
/// `code_point`; 0 when the text is empty or starts with no valid sequence (overlong forms,
/// surrogates and code points past U+10FFFF included).
size_t utf8_decode(std::string_view text, uint32_t* code_point);
/// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF; surrogates are the caller's
/// to refuse) to `out`.
void utf8_append(std::string& out, uint32_t code_point);

/// Appends the normal form of the value of `type` held in `data` (which may be anything) to
/// `out`, whose length is the value's start (aligned for the type). `trusted` data is copied as
/// it is.
void write_normal(const TypeNode* type, Slice data, bool trusted, unsigned depth, std::string& out);
/// Whether `data` is exactly the normal form of a value of `type`.
bool is_normal(const TypeNode* type, Slice data, unsigned depth);
/// Appends `data` (normal form) with every number byte-swapped.
void write_swapped(const TypeNode* type, Slice data, unsigned depth, std::string& out);

}  // namespace yarvel::detail
