/*
 * Implements typed values kept in serialised form: building, reading, comparing and normalising
 * them, plus builders that collect children or keyed entries first. A value is a type, a shared
 * Bytes, a slice of those bytes, a trusted flag and a nesting depth. Building ends in make(),
 * which hands a finished buffer to Bytes and marks the value trusted; a child taken out shares its
 * parent's Bytes and inherits the flag. Untrusted bytes are read as they come, with defaults in
 * place of malformed parts, while comparing for equality, hashing and storing go through
 * normal_form(). A failed precondition yields a fallback value of a fitting type where there is
 * one.
 */
#include <yarvel/core/variant.h>

#include "base/core/variant_access.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "base/core/little_endian.h"
#include "base/core/log.h"
#include "base/core/text.h"
#include "base/core/variant_serialised.h"

namespace yarvel {

using Access = detail::VariantAccess;

using detail::Slice;
using detail::TypeNode;
using detail::TypeRef;

// ---- Bytes ----

namespace {

// A new empty Bytes with its reference count in the same allocation, as std::make_shared
// makes them: one allocation where a Bytes and its count apart took two. `Held` holds the
// Bytes as its member `bytes`; it is declared inside each factory of Bytes, since only a class
// declared there may call the private constructor.
template <typename Held>
std::shared_ptr<Bytes> make_bytes() {
  std::shared_ptr<Held> held = std::make_shared<Held>();
  // The aliasing constructor shares the count of `held` but points at its member, so the whole
  // Held lives until the last reference to the Bytes goes.
  return std::shared_ptr<Bytes>(held, &held->bytes);
}

}  // namespace

BytesRef Bytes::copy(const void* data, size_t size) {
  struct Held { Bytes bytes; };
  std::shared_ptr<Bytes> bytes = make_bytes<Held>();
  bytes->owned_.assign(static_cast<const char*>(data), size);
  // The pointer is taken only after the assignment, which may reallocate. A short string keeps its
  // characters inside the string object itself, so a filled Bytes must stay where it is: moving it
  // would leave data_ pointing at the old place.
  bytes->data_ = reinterpret_cast<const uint8_t*>(bytes->owned_.data());
  bytes->size_ = size;
  return bytes;
}

BytesRef Bytes::take(std::string&& data) {
  struct Held { Bytes bytes; };
  std::shared_ptr<Bytes> bytes = make_bytes<Held>();
  bytes->owned_ = std::move(data);
  // Read from owned_ after the move, not from `data` before it: the characters of a short string
  // are copied into the new object and change their address.
  bytes->data_ = reinterpret_cast<const uint8_t*>(bytes->owned_.data());
  bytes->size_ = bytes->owned_.size();
  return bytes;
}

BytesRef Bytes::take(std::vector<uint8_t>&& data) {
  struct Held { Bytes bytes; };
  std::shared_ptr<Bytes> bytes = make_bytes<Held>();
  bytes->owned_vector_ = std::move(data);
  // An empty vector may give a null pointer here, so code that uses data_ must look at size_
  // first.
  bytes->data_ = bytes->owned_vector_.data();
  bytes->size_ = bytes->owned_vector_.size();
  return bytes;
}

// Copies nothing: the memory must stay valid and unchanged for as long as the Bytes is in use. The
// Bytes holds `keeper` until it is destroyed; with a null keeper, the caller alone answers for the
// lifetime.
BytesRef Bytes::borrow(const void* data, size_t size, std::shared_ptr<const void> keeper) {
  struct Held { Bytes bytes; };
  std::shared_ptr<Bytes> bytes = make_bytes<Held>();
  bytes->data_ = static_cast<const uint8_t*>(data);
  bytes->size_ = size;
  bytes->keeper_ = std::move(keeper);
  return bytes;
}

namespace {

// A number of the serialised form; data of the wrong size reads as zero.
template <typename T>
T load(const uint8_t* data, size_t size) {
  return size == sizeof(T) ? load_le<T>(data) : T{};
}

// The buffer must already be the normal form of `type`. The final `true` marks the value trusted,
// after which get_string() skips validation and operator== compares raw bytes, so a malformed
// buffer would go unnoticed.
Variant make(const TypeRef& type, std::string&& buffer) {
  BytesRef bytes = Bytes::take(std::move(buffer));
  return Access::make(Access::type(type), bytes, bytes->data(), bytes->size(), true);
}

Variant make(char letter, std::string&& buffer) { return make(detail::type_node_basic(letter), std::move(buffer)); }

template <typename T>
Variant make_number(char letter, T value) {
  // The width of T decides how many bytes are written and must be the one the getter for `letter`
  // loads; with another width, load() would return zero.
  std::string buffer;
  append_le(buffer, value);
  return make(letter, std::move(buffer));
}

Slice slice_of(const Variant& value) { return {value.data().data(), value.data().size()}; }

// Appends the normal form of `value` to `out` (whose length is aligned for it).
void append_value(const Variant& value, std::string& out) {
  detail::write_normal(Access::node(value.type()), slice_of(value), value.is_trusted(),
                       Access::depth(value), out);
}

// The default value of a definite type: the normal form of no bytes at all.
Variant default_of(const TypeRef& type) {
  std::string buffer;
  detail::write_normal(type.get(), {}, false, 0, buffer);
  return make(type, std::move(buffer));
}

// The serialised array of `children`, all of type `element`.
Variant build_array(const TypeRef& element, std::span<const Variant> children) {
  std::string out;
  // Only fixed sizes are known in advance: three elements of 4 bytes reserve 12.
  if (element->fixed_size) out.reserve(children.size() * element->fixed_size);
  SerialisedBuilder array(out, SerialisedBuilder::Kind::Array);
  // Each child goes through begin_member, append_value and end_member in that order. begin_member
  // takes the alignment and returns the string to append to; end_member must know whether the size
  // is fixed, because only members of varying size need their end recorded.
  for (const Variant& child : children) {
    append_value(child, array.begin_member(element->alignment));
    array.end_member(element->fixed_size != 0);
  }
  array.finish();
  return make(detail::type_node_array(element), std::move(out));
}

// Serves tuples and dictionary entries alike. The children must match the items of `type` in
// number, order and kind, since nothing is checked here: new_tuple and new_dict_entry derive the
// type from the children, and VariantBuilder::end() fills up missing items first.
Variant build_tuple(const TypeRef& type, std::span<const Variant> children) {
  std::string out;
  SerialisedBuilder tuple(out, SerialisedBuilder::Kind::Tuple);
  for (size_t i = 0; i < children.size(); ++i) {
    const TypeNode* member = type->children[i].get();
    append_value(children[i], tuple.begin_member(member->alignment));
    tuple.end_member(member->fixed_size != 0);
  }
  tuple.finish();
  return make(type, std::move(out));
}

bool check_class(const Variant& value, char letter) { return value.type().letter() == letter; }

}  // namespace

// ---- Basic values ----

Variant Variant::new_boolean(bool value) { return make_number<uint8_t>('b', value ? 1 : 0); }
Variant Variant::new_byte(uint8_t value) { return make_number('y', value); }
Variant Variant::new_int16(int16_t value) { return make_number('n', value); }
Variant Variant::new_uint16(uint16_t value) { return make_number('q', value); }
Variant Variant::new_int32(int32_t value) { return make_number('i', value); }
Variant Variant::new_uint32(uint32_t value) { return make_number('u', value); }
Variant Variant::new_int64(int64_t value) { return make_number('x', value); }
Variant Variant::new_uint64(uint64_t value) { return make_number('t', value); }
// Stored in four bytes just like an 'i'; only the type letter tells them apart, so get_int32()
// refuses a handle.
Variant Variant::new_handle(int32_t value) { return make_number('h', value); }
Variant Variant::new_double(double value) { return make_number('d', value); }

Variant Variant::new_string(std::string_view text) {
  // A zero byte ends a string in the serialised form, so one inside the text would cut it short
  // for a reader.
  bool valid = text.find('\0') == std::string_view::npos && detail::utf8_valid(text);
  // The empty string is one zero byte, not an empty buffer, because the terminator is part of the
  // form.
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, valid, make('s', std::string(1, '\0')));
  std::string buffer;
  buffer.reserve(text.size() + 1);
  buffer.append(text);
  buffer.push_back('\0');
  return make('s', std::move(buffer));
}

Variant Variant::new_object_path(std::string_view path) {
  // The explicit length 2 keeps the terminator; without it the constructor would stop at the zero
  // byte and make a one-byte string.
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, is_object_path(path), make('o', std::string("/\0", 2)));
  std::string buffer(path);
  buffer.push_back('\0');
  return make('o', std::move(buffer));
}

Variant Variant::new_signature(std::string_view signature) {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, is_signature(signature), make('g', std::string(1, '\0')));
  std::string buffer(signature);
  buffer.push_back('\0');
  return make('g', std::move(buffer));
}

// Accepts "/" alone, or elements of letters, digits and underscores, each after a single slash.
// `after_slash` is true while the current element is still empty, so "/a//b" fails at its third
// slash and "/a/" fails at the end.
bool Variant::is_object_path(std::string_view text) {
  if (text.empty() || text[0] != '/') return false;
  if (text.size() == 1) return true;
  bool after_slash = true;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '/') {
      if (after_slash) return false;
      after_slash = true;
    } else if (ascii_isword(c)) {
      after_slash = false;
    } else {
      return false;
    }
  }
  return !after_slash;
}

// Cuts one complete type after another off the front: "sa{sv}" goes as "s", then "a{sv}". Empty
// text is a valid signature. A length of 0 has to end the loop, since nothing would be removed and
// it would never finish.
bool Variant::is_signature(std::string_view text) {
  while (!text.empty()) {
    size_t length = VariantType::string_scan(text);
    if (length == 0) return false;
    if (text.substr(0, length).find('*') != std::string_view::npos) return false;
    text.remove_prefix(length);
  }
  return true;
}

// ---- Containers ----

Variant Variant::new_variant(const Variant& child) {
  // The layout is the child, a zero byte, then the child's type string: the int32 5 becomes 05 00
  // 00 00 00 and 'i', six bytes. As a type string holds no zero byte, the last one marks where the
  // child ends. The child starts at offset 0, which suits any alignment.
  std::string out;
  append_value(child, out);
  out.push_back('\0');
  out += child.type_string();
  return make('v', std::move(out));
}

// An absent child is an empty buffer. A present child of fixed size is just its own bytes, so a
// byte 7 takes one byte.
Variant Variant::new_maybe(const VariantType& element, const std::optional<Variant>& child) {
  TypeRef type = detail::type_node_maybe(Access::shared_node(element));
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, element.is_definite(), make(type, std::string()));
  std::string out;
  if (child) {
    Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, child->type() == element, make(type, std::string()));
    append_value(*child, out);
    // A child of varying size may itself serialise to nothing, as an empty array does; the extra
    // zero byte keeps that apart from an absent child.
    if (!element.fixed_size()) out.push_back('\0');
  }
  return make(type, std::move(out));
}

// The element type is passed separately because an empty span has no child to take it from. One
// child of another type makes the whole result an empty array, which serialises to no bytes.
Variant Variant::new_array(const VariantType& element, std::span<const Variant> children) {
  bool types_match = element.is_definite();
  for (const Variant& child : children) types_match = types_match && child.type() == element;
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, types_match,
                       make(detail::type_node_array(Access::shared_node(element)), std::string()));
  return build_array(Access::shared_node(element), children);
}

// Needs no check, since the type is put together from the children themselves. An empty span gives
// the unit value "()".
Variant Variant::new_tuple(std::span<const Variant> children) {
  std::vector<TypeRef> items;
  items.reserve(children.size());
  for (const Variant& child : children) items.push_back(Access::shared_node(child.type()));
  return build_tuple(detail::type_node_tuple(items), children);
}

Variant Variant::new_dict_entry(const Variant& key, const Variant& value) {
  TypeRef type = detail::type_node_dict_entry(Access::shared_node(key.type()),
                                              Access::shared_node(value.type()));
  // The fallback is default_of and not an empty buffer: unlike an array, an entry has a key and a
  // value even by default, and these may take up bytes.
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, key.is_basic(), default_of(type));
  const Variant children[] = {key, value};
  return build_tuple(type, children);
}

Variant Variant::new_bytes(std::span<const uint8_t> bytes) {
  // Parsed once, on the first call. Any bytes at all are a normal "ay", so the copy can be marked
  // trusted without looking at them.
  static const TypeRef type = detail::type_node_parse("ay");
  return make(type, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Variant Variant::new_strv(std::span<const std::string> strings) {
  std::vector<Variant> children;
  children.reserve(strings.size());
  // Text that new_string refuses becomes an empty string, so the array keeps its length and the
  // later strings keep their positions.
  for (const std::string& text : strings) children.push_back(new_string(text));
  return build_array(detail::type_node_basic('s'), children);
}

Variant Variant::new_strv(std::initializer_list<std::string_view> strings) {
  std::vector<Variant> children;
  children.reserve(strings.size());
  for (std::string_view text : strings) children.push_back(new_string(text));
  return build_array(detail::type_node_basic('s'), children);
}

Variant Variant::new_uint32_array(std::span<const uint32_t> words) {
  static const TypeRef type = detail::type_node_parse("au");
  std::string out;
  out.reserve(words.size() * 4);
  // Words of 4 bytes follow one another without padding, so the array can be written directly,
  // without a Variant for each word.
  for (uint32_t word : words) append_le(out, word);
  return make(type, std::move(out));
}

// `n` counts elements, not bytes: 3 elements of 4 bytes read 12 bytes from `data`. The bytes are
// copied as they are, so numbers must already be in the little-endian order that the getters
// expect.
Variant Variant::new_fixed_array(const VariantType& element, const void* data, size_t n) {
  TypeRef type = detail::type_node_array(Access::shared_node(element));
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, element.is_definite() && element.fixed_size() > 0,
                       make(type, std::string()));
  std::string out(static_cast<const char*>(data), n * element.fixed_size());
  BytesRef bytes = Bytes::take(std::move(out));
  // Raw elements may hold booleans other than 0 and 1 or padding that is not zero; only plain
  // numbers are known to be in normal form.
  char letter = element.letter();
  bool plain = element.is_basic() && letter != 'b';
  Variant raw(Access::type(type), bytes, bytes->data(), bytes->size(), plain);
  return plain ? raw : raw.normal_form();
}

// Makes a value over part of `bytes` without copying; the value keeps a reference to them. The
// contents are not examined: `trusted` is the caller's promise that the slice is in normal form.
Result<Variant> Variant::from_bytes(const VariantType& type, BytesRef bytes, size_t offset,
                                      size_t size, bool trusted) {
  YError error;
  if (!type.is_definite()) {
    set_error(&error, VariantError::TypeMismatch, "type '" + type.str() + "' is not definite");
    return error;
  }
  size_t total = bytes ? bytes->size() : 0;
  // npos stands for everything after `offset`. An offset past the end gives 0 here instead of
  // wrapping around, and the next check refuses it.
  if (size == std::string::npos) size = offset <= total ? total - offset : 0;
  // Subtracting avoids the overflow that offset + size could run into, and is itself in range
  // because offset > total is tested first. With 10 bytes and offset 4, a size of 7 exceeds the 6
  // left.
  if (offset > total || size > total - offset) {
    set_error(&error, VariantError::TypeMismatch, "the value's bytes lie outside the data");
    return error;
  }
  // Must come before `bytes` is moved from below, which leaves it null.
  const uint8_t* data = bytes ? bytes->data() + offset : nullptr;
  return Variant(type, std::move(bytes), data, size, trusted);
}

// ---- Reading ----

bool Variant::get_boolean() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'b'), false);
  // Any byte other than zero reads as true; a slice that is not exactly one byte long reads as
  // false.
  return size_ == 1 && data_[0] != 0;
}
// The number getters work alike: the type letter must match exactly, with no conversion between
// widths, and load() turns a slice of the wrong size into zero.
uint8_t Variant::get_byte() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'y'), 0);
  return load<uint8_t>(data_, size_);
}
int16_t Variant::get_int16() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'n'), 0);
  return load<int16_t>(data_, size_);
}
uint16_t Variant::get_uint16() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'q'), 0);
  return load<uint16_t>(data_, size_);
}
int32_t Variant::get_int32() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'i'), 0);
  return load<int32_t>(data_, size_);
}
uint32_t Variant::get_uint32() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'u'), 0);
  return load<uint32_t>(data_, size_);
}
int64_t Variant::get_int64() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'x'), 0);
  return load<int64_t>(data_, size_);
}
uint64_t Variant::get_uint64() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 't'), 0);
  return load<uint64_t>(data_, size_);
}
int32_t Variant::get_handle() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'h'), 0);
  return load<int32_t>(data_, size_);
}
double Variant::get_double() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'd'), 0.0);
  return load<double>(data_, size_);
}

std::string_view Variant::get_string() const {
  char c = type_.letter();
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, c == 's' || c == 'o' || c == 'g', std::string_view());
  // The view points into the shared bytes and is good only while a value or BytesRef keeps them
  // alive. The last byte is the terminator, hence size_ - 1, with empty data tested first so that
  // the subtraction cannot wrap.
  if (trusted_ || detail::string_slice_valid(c, {data_, size_})) {
    return size_ ? std::string_view(reinterpret_cast<const char*>(data_), size_ - 1) : std::string_view();
  }
  // An empty string is no valid object path, so a malformed path reads as "/".
  return c == 'o' ? std::string_view("/") : std::string_view();
}

// Splits the bytes into child and type without copying the child. Where no type can be found, the
// result is the unit value. The child counts one level deeper, and that depth travels with it to
// later splitting, normalising and checking.
Variant Variant::get_variant() const {
  static const Variant unit = new_tuple(std::span<const Variant>());
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'v'), unit);
  detail::VariantParts parts = detail::variant_parts({data_, size_}, depth_);
  if (!parts.type) return unit;
  return Variant(Access::type(std::move(parts.type)), bytes_, parts.child.data, parts.child.size,
                  trusted_, depth_ + 1);
}

std::optional<Variant> Variant::get_maybe() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, check_class(*this, 'm'), std::nullopt);
  if (detail::container_n_children(Access::node(type_), {data_, size_}) == 0) return std::nullopt;
  return child(0);
}

size_t Variant::n_children() const {
  return detail::container_n_children(Access::node(type_), {data_, size_});
}

Variant Variant::child(size_t index) const {
  char c = type_.letter();
  if (c == 'v') {
    Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, index == 0, get_variant());
    return get_variant();
  }
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, type_.is_container(), *this);
  const auto& kinds = Access::node(type_)->children;
  // An index past the items of a tuple or entry has no type to take a default from, so the value
  // itself comes back. This must precede kinds[index] below.
  if (c != 'a' && c != 'm') Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, index < kinds.size(), *this);
  // An array or maybe has a single child type for all its children; a tuple or entry has one for
  // each position.
  const TypeRef& child_type = (c == 'a' || c == 'm') ? kinds[0] : kinds[index];
  // Past the end of an array or maybe the child type is still known, so the caller gets its
  // default value.
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, index < n_children(), default_of(child_type));
  Slice slice = detail::container_child(Access::node(type_), {data_, size_}, index);
  return Variant(Access::type(child_type), bytes_, slice.data, slice.size, trusted_, depth_ + 1);
}

std::vector<Variant> Variant::children() const {
  std::vector<Variant> result;
  char c = type_.letter();
  if (c == 'v') {
    result.push_back(get_variant());
    return result;
  }
  if (!type_.is_container()) return result;
  std::vector<Slice> slices;
  // Fetches all slices in one call, where a loop over child(i) would count the children again for
  // each index. A basic value has returned an empty vector by now.
  detail::container_children(Access::node(type_), {data_, size_}, slices);
  result.reserve(slices.size());
  for (size_t i = 0; i < slices.size(); ++i) {
    const TypeRef& child_type = (c == 'a' || c == 'm') ? Access::node(type_)->children[0]
                                                       : Access::node(type_)->children[i];
    result.push_back(Variant(Access::type(child_type), bytes_, slices[i].data, slices[i].size,
                              trusted_, depth_ + 1));
  }
  return result;
}

// Walks the entries in order, so the first of several equal keys wins, whereas VariantDict keeps
// the last. A value of type 'v' is unwrapped one level: in an "a{sv}" the caller gets the content,
// in an "a{su}" the number itself.
std::optional<Variant> Variant::lookup(std::string_view key) const {
  const TypeNode* node = Access::node(type_);
  // The order of the tests matters: the children of a node are looked at only once its letter
  // shows that it has them.
  bool string_keys = node->letter == 'a' && node->children[0]->letter == '{' &&
                     node->children[0]->children[0]->letter == 's';
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, string_keys, std::nullopt);
  for (const Variant& entry : children()) {
    Variant entry_key = entry.child(0);
    if (entry_key.get_string() == key) {
      Variant value = entry.child(1);
      return value.type().is_variant() ? value.get_variant() : value;
    }
  }
  return std::nullopt;
}

std::span<const uint8_t> Variant::get_bytes() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, type_.str() == "ay", std::span<const uint8_t>());
  return {data_, size_};
}

std::vector<uint32_t> Variant::get_uint32_array() const {
  std::vector<uint32_t> words;
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, type_.str() == "au", words);
  // A length that does not divide into words makes the whole array malformed: 6 bytes give no
  // words, not one.
  if (size_ % 4 != 0) return words;
  words.resize(size_ / 4);
  // Copying byte by byte works even where data_ is not aligned for uint32_t; the test keeps a null
  // data_ of an empty value away from memcpy.
  if (size_) std::memcpy(words.data(), data_, size_);
  // The copied words are still in little-endian order, so a big-endian host has to turn each one.
  if constexpr (std::endian::native == std::endian::big) {
    for (uint32_t& word : words) word = load<uint32_t>(reinterpret_cast<const uint8_t*>(&word), 4);
  }
  return words;
}

std::span<const uint8_t> Variant::get_fixed_array() const {
  const TypeNode* node = Access::node(type_);
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, node->letter == 'a' && node->children[0]->fixed_size > 0,
                       std::span<const uint8_t>());
  // The bytes are handed out as they are serialised, and the caller divides by the element size.
  // 10 bytes of 4-byte elements are malformed and give an empty span.
  if (size_ % node->children[0]->fixed_size != 0) return {};
  return {data_, size_};
}

std::vector<std::string> Variant::get_strv() const {
  std::vector<std::string> strings;
  const std::string& t = type_.str();
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, t == "as" || t == "ao" || t == "ag", strings);
  // The strings are copies and may outlive the value. A malformed element keeps its place and
  // reads as get_string()'s default.
  for (const Variant& element : children()) strings.emplace_back(element.get_string());
  return strings;
}

// ---- Comparing ----

bool Variant::operator==(const Variant& other) const {
  if (!(type_ == other.type_)) return false;
  // Two trusted values are both in normal form, where equal values have equal bytes. Doubles are
  // therefore compared by their bits: 0.0 and -0.0 differ here, though compare() calls them equal.
  if (trusted_ && other.trusted_) {
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
  }
  // normal_form() returns a trusted side as it is, so only an untrusted one is rewritten.
  Variant a = normal_form();
  Variant b = other.normal_form();
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

size_t Variant::hash() const {
  // Hashing the normal form gives values that are equal under operator== the same hash, however
  // their original bytes looked. The type is mixed in because an int32 0 and a uint32 0 have the
  // same bytes.
  Variant normal = normal_form();
  size_t h = type_.hash();
  size_t d = std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(normal.data_), normal.size_));
  return h ^ (d + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

int Variant::compare(const Variant& a, const Variant& b) {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, a.type() == b.type() && a.is_basic(), 0);
  // Only `<` is used, so a NaN is neither less nor greater and comes out as 0 against any double.
  auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (a.type().letter()) {
    case 'b': return order(a.get_boolean(), b.get_boolean());
    case 'y': return order(a.get_byte(), b.get_byte());
    case 'n': return order(a.get_int16(), b.get_int16());
    case 'q': return order(a.get_uint16(), b.get_uint16());
    case 'i': return order(a.get_int32(), b.get_int32());
    case 'u': return order(a.get_uint32(), b.get_uint32());
    case 'x': return order(a.get_int64(), b.get_int64());
    case 't': return order(a.get_uint64(), b.get_uint64());
    case 'h': return order(a.get_handle(), b.get_handle());
    case 'd': return order(a.get_double(), b.get_double());
    // Strings, object paths and signatures end up here and are ordered byte by byte, not by any
    // locale.
    default: {
      int c = a.get_string().compare(b.get_string());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

// ---- Serialised form ----

size_t Variant::size() const { return trusted_ ? size_ : normal_form().size_; }

// `dest` needs room for size() bytes, which is the length of the normal form and may differ from
// that of the bytes the value was made from.
void Variant::store(void* dest) const {
  Variant normal = normal_form();
  if (normal.size_) std::memcpy(dest, normal.data_, normal.size_);
}

Variant Variant::normal_form() const {
  // A trusted value returns itself and shares its bytes. An untrusted one is rewritten on each
  // call and stays untrusted, so a caller that needs the normal form repeatedly should keep the
  // result.
  if (trusted_) return *this;
  std::string out;
  // Only an estimate: filling in defaults or padding can make the normal form longer or shorter
  // than the input.
  out.reserve(size_);
  detail::write_normal(Access::node(type_), {data_, size_}, false, depth_, out);
  return make(Access::shared_node(type_), std::move(out));
}

// A successful check is not remembered: the flag stays as it was, and the next call looks through
// the bytes again.
bool Variant::is_normal_form() const {
  return trusted_ || detail::is_normal(Access::node(type_), {data_, size_}, depth_);
}

Variant Variant::byteswap() const {
  // Swapping starts from the normal form, so that write_swapped works on well-formed bytes and its
  // output can be wrapped as trusted.
  Variant normal = normal_form();
  std::string out;
  detail::write_swapped(Access::node(type_), {normal.data_, normal.size_}, 0, out);
  return make(Access::shared_node(type_), std::move(out));
}

// ---- VariantBuilder ----

VariantBuilder::VariantBuilder(const VariantType& type) : type_(type) {
  // type_ is already set when this check runs, so a builder for "i" still exists after it fails:
  // add() refuses each child and end() returns the default value of the type.
  Y_RETURN_IF_FAIL(LOG_DOMAIN_CORE, type.is_definite() && (type.is_array() || type.is_maybe() ||
                                                           type.is_tuple() || type.is_dict_entry()));
}

// Leaves type_ empty: add() then takes children of any type, and end() derives the tuple's type
// from them.
VariantBuilder VariantBuilder::tuple() { return VariantBuilder(); }

void VariantBuilder::add(const Variant& child) {
  if (!type_) {
    children_.push_back(child);
    return;
  }
  const VariantType& type = *type_;
  bool fits;
  if (type.is_array()) {
    fits = child.type() == type.element();
  } else if (type.is_maybe()) {
    fits = children_.empty() && child.type() == type.element();
  } else if (type.is_tuple() || type.is_dict_entry()) {
    // The count is tested first, since item() has nothing to return past the last one. For "(su)"
    // the second child is held against 'u', and a third is refused.
    fits = children_.size() < type.n_items() && child.type() == type.item(children_.size());
  } else {
    fits = false;
  }
  // A refused child leaves the builder unchanged, so children_ keeps matching the type and end()
  // can build without checking again.
  Y_RETURN_IF_FAIL(LOG_DOMAIN_CORE, fits);
  children_.push_back(child);
}

// Changes nothing in the builder, so more children can be added afterwards and end() called again.
Variant VariantBuilder::end() const {
  if (!type_) return Variant::new_tuple(children_);
  const VariantType& type = *type_;
  if (type.is_array()) return build_array(Access::node(type)->children[0], children_);
  if (type.is_maybe()) {
    return Variant::new_maybe(type.element(),
                               children_.empty() ? std::nullopt : std::optional<Variant>(children_[0]));
  }
  if (type.is_tuple() || type.is_dict_entry()) {
    // Works on a copy, because the defaults added below must not stay in the builder.
    std::vector<Variant> items = children_;
    size_t n = type.n_items();
    if (items.size() < n) {
      // Warns but carries on, so that the result still has the promised type: "(su)" with only its
      // string added gets 0 as its number.
      log_return_if_fail_warning(LOG_DOMAIN_CORE, __func__, "n_children() == type.n_items()");
      for (size_t i = items.size(); i < n; ++i)
        items.push_back(default_of(Access::node(type)->children[i]));
    }
    return build_tuple(Access::shared_node(type), items);
  }
  return default_of(Access::shared_node(type));
}

// ---- VariantDict ----

VariantDict::VariantDict(const Variant& from) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_CORE, from.type_string() == "a{sv}");
  // Each value is taken out of its variant, and end() wraps it again. When a key occurs twice,
  // insert() leaves the later value at the earlier position.
  for (const Variant& entry : from.children()) {
    insert(entry.child(0).get_string(), entry.child(1).get_variant());
  }
}

// Keeps each key only once and the entries in the order of their first insertion; a new value for
// a known key takes over the old place. The search is linear, as in lookup() and remove().
void VariantDict::insert(std::string_view key, const Variant& value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  entries_.emplace_back(std::string(key), value);
}

std::optional<Variant> VariantDict::lookup(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return entry.second;
  }
  return std::nullopt;
}

bool VariantDict::contains(std::string_view key) const { return lookup(key).has_value(); }

bool VariantDict::remove(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      // Erasing invalidates `it`, so the loop has to be left at once; as keys are unique, there is
      // no second match to look for.
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

Variant VariantDict::end() const {
  // Naming the entry type here gives an empty dictionary its type "a{sv}" too. Every entry is
  // built as a string and a variant, so the type check of new_array is not needed.
  static const VariantType entry_type("{sv}");
  std::vector<Variant> entries;
  entries.reserve(entries_.size());
  for (const auto& [key, value] : entries_) {
    entries.push_back(Variant::new_dict_entry(Variant::new_string(key), Variant::new_variant(value)));
  }
  return build_array(Access::shared_node(entry_type), entries);
}

}  // namespace yarvel
