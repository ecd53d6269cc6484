// Variant: an immutable typed value, shared by reference count.
//
// Every value is held in its serialised form (the table files' value layout): a type and a
// range of shared bytes. Values built here are always in normal form; values made over outside
// bytes (a table file, a mapped bundle) are read in place, without copying, and defensively:
// whatever the bytes hold, reading never goes out of bounds, and a part that does not make sense
// reads as its type's default (0, false, "", "/" for an object path, an empty container, the unit
// boxed in a variant). Copying a Variant only adds a reference.
//
// Text form (parse, print): variant_text.h. Reading back into C++ values (get<T>): variant_read.h.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <yarvel/core/result.h>
#include <yarvel/core/variant_bytes.h>
#include <yarvel/core/variant_type.h>

namespace yarvel {

namespace detail {
struct VariantAccess;
}

/// An immutable typed value (see the top of this file); copying it only adds a reference.
class Variant {
 public:
  /// A value's class: its type letter.
  enum class Class : char {
    Boolean = 'b', Byte = 'y', Int16 = 'n', Uint16 = 'q', Int32 = 'i', Uint32 = 'u',
    Int64 = 'x', Uint64 = 't', Handle = 'h', Double = 'd', String = 's', ObjectPath = 'o',
    Signature = 'g', Variant = 'v', Maybe = 'm', Array = 'a', Tuple = '(', DictEntry = '{',
  };

  ///@{
  /// A value of a basic type other than the strings.
  static Variant new_boolean(bool value);
  static Variant new_byte(uint8_t value);
  static Variant new_int16(int16_t value);
  static Variant new_uint16(uint16_t value);
  static Variant new_int32(int32_t value);
  static Variant new_uint32(uint32_t value);
  static Variant new_int64(int64_t value);
  static Variant new_uint64(uint64_t value);
  static Variant new_handle(int32_t value);
  static Variant new_double(double value);
  ///@}
  /// A string: valid UTF-8 without NUL (else a critical warning and the empty string).
  static Variant new_string(std::string_view text);
  /// An object path (is_object_path; else a critical warning and "/").
  static Variant new_object_path(std::string_view path);
  /// A signature: zero or more complete definite types (is_signature; else critical and "").
  static Variant new_signature(std::string_view signature);

  /// Whether `text` is a valid object path ("/", or "/" and elements of [A-Za-z0-9_] joined by "/").
  static bool is_object_path(std::string_view text);
  /// Whether `text` is a valid signature: zero or more complete definite types.
  static bool is_signature(std::string_view text);

  // ---- Containers ----
  /// `child` boxed in a value of type "v".
  static Variant new_variant(const Variant& child);
  /// Just `child` (of type `element`), or nothing when child is absent.
  static Variant new_maybe(const VariantType& element, const std::optional<Variant>& child);
  /// An array of `element` values; every child must be of that type (a critical warning and
  /// the empty array otherwise). An empty array keeps its element type.
  static Variant new_array(const VariantType& element, std::span<const Variant> children);
  /// The same from a list of children.
  static Variant new_array(const VariantType& element, std::initializer_list<Variant> children) {
    return new_array(element, std::span<const Variant>(children.begin(), children.size()));
  }
  /// A tuple of the children, in order; no children make the unit "()".
  static Variant new_tuple(std::span<const Variant> children);
  /// The same from a list of children.
  static Variant new_tuple(std::initializer_list<Variant> children) {
    return new_tuple(std::span<const Variant>(children.begin(), children.size()));
  }
  /// A dictionary entry; `key` must be of a basic type.
  static Variant new_dict_entry(const Variant& key, const Variant& value);
  /// "ay" with these bytes.
  static Variant new_bytes(std::span<const uint8_t> bytes);
  /// "as" of these strings.
  static Variant new_strv(std::span<const std::string> strings);
  /// The same from a list of strings.
  static Variant new_strv(std::initializer_list<std::string_view> strings);
  /// "au" whose elements are these words (stored little-endian).
  static Variant new_uint32_array(std::span<const uint32_t> words);
  /// An array of a fixed-size `element` type from `n` elements serialised back to back at `data`.
  static Variant new_fixed_array(const VariantType& element, const void* data, size_t n);

  /// A tuple from C++ values, item by item: bool → b, char and uint8_t → y, int16_t → n,
  /// uint16_t → q, int → i, unsigned → u, int64_t → x, uint64_t → t, double → d,
  /// string-like → s (the text is copied at once, so a borrowed string is fine),
  /// std::vector<std::string> → as, std::span<const uint8_t> / std::vector<uint8_t> → ay,
  /// Variant → itself ("@" in a format). So the records "(y(ys))", "(y@au)", "(uuay)" and
  /// "(sav@a{sv})" read make_tuple('l', make_tuple('m', text)), make_tuple('e', words),
  /// make_tuple(size, flags, bytes), make_tuple(name, array, dict).
  template <typename... Items>
  static Variant make_tuple(const Items&... items) {
    if constexpr (sizeof...(Items) == 0) {
      return new_tuple(std::span<const Variant>());
    } else {
      const Variant children[] = {Variant::from(items)...};
      return new_tuple(std::span<const Variant>(children, sizeof...(Items)));
    }
  }

  ///@{
  /// A value from a C++ value, converted as make_tuple converts its items.
  static Variant from(const Variant& value) { return value; }
  static Variant from(bool value) { return new_boolean(value); }
  static Variant from(char value) { return new_byte(static_cast<uint8_t>(value)); }
  static Variant from(uint8_t value) { return new_byte(value); }
  static Variant from(int16_t value) { return new_int16(value); }
  static Variant from(uint16_t value) { return new_uint16(value); }
  static Variant from(int32_t value) { return new_int32(value); }
  static Variant from(uint32_t value) { return new_uint32(value); }
  static Variant from(int64_t value) { return new_int64(value); }
  static Variant from(uint64_t value) { return new_uint64(value); }
  static Variant from(long long value) { return new_int64(static_cast<int64_t>(value)); }
  static Variant from(unsigned long long value) { return new_uint64(static_cast<uint64_t>(value)); }
  static Variant from(double value) { return new_double(value); }
  static Variant from(std::string_view text) { return new_string(text); }
  static Variant from(const std::string& text) { return new_string(text); }
  static Variant from(const char* text) { return new_string(text); }
  static Variant from(const std::vector<std::string>& strings) { return new_strv(strings); }
  static Variant from(std::span<const uint8_t> bytes) { return new_bytes(bytes); }
  static Variant from(const std::vector<uint8_t>& bytes) { return new_bytes(bytes); }
  ///@}

  // ---- Values over serialised bytes ----
  /// A value of definite `type` over `size` bytes of `bytes` from `offset` (whole when size is
  /// npos), read in place. With `trusted`, the caller promises the bytes are in normal form
  /// (bytes this library wrote); otherwise they are read defensively. A range outside the bytes,
  /// or an indefinite type, fails (VariantError::TypeMismatch).
  static Result<Variant> from_bytes(const VariantType& type, BytesRef bytes, size_t offset = 0,
                                     size_t size = std::string::npos, bool trusted = false);

  // ---- Type ----
  /// The value's type.
  const VariantType& type() const { return type_; }
  /// The value's type string.
  const std::string& type_string() const { return type_.str(); }
  /// The value's class, the first letter of its type.
  Class classify() const { return static_cast<Class>(type_.letter()); }
  /// Whether the value's type is a subtype of `pattern`.
  bool is_of_type(const VariantType& pattern) const { return type_.is_subtype_of(pattern); }
  /// Whether the value is a variant, array, maybe, tuple or dictionary entry.
  bool is_container() const { return type_.is_container(); }
  /// Whether the value is of a basic type.
  bool is_basic() const { return type_.is_basic(); }

  // ---- Reading basic values (the wrong class logs a critical warning and gives 0 / "") ----
  ///@{
  /// The number or boolean held; another class is a refused precondition (critical, 0).
  bool get_boolean() const;
  uint8_t get_byte() const;
  int16_t get_int16() const;
  uint16_t get_uint16() const;
  int32_t get_int32() const;
  uint32_t get_uint32() const;
  int64_t get_int64() const;
  uint64_t get_uint64() const;
  int32_t get_handle() const;
  double get_double() const;
  ///@}
  /// The text of a string, object path or signature; valid while this value lives.
  std::string_view get_string() const;

  // ---- Reading containers ----
  /// The boxed value of a variant.
  Variant get_variant() const;
  /// The child of a maybe, or none for nothing.
  std::optional<Variant> get_maybe() const;
  /// The number of children: elements of an array, items of a tuple or dict entry (2), 1 for a
  /// variant and for just, 0 for nothing and for basic values.
  size_t n_children() const;
  /// Child `index` (< n_children(); else a critical warning and the element type's default).
  Variant child(size_t index) const;
  /// All children in order.
  std::vector<Variant> children() const;
  /// In an array of dictionary entries with string keys ("a{s*}"): the value of the first entry
  /// with key `key`, unboxed when the value type is "v"; none when there is no such entry.
  std::optional<Variant> lookup(std::string_view key) const;
  /// The bytes of an "ay" (valid while this value lives).
  std::span<const uint8_t> get_bytes() const;
  /// The elements of an "au".
  std::vector<uint32_t> get_uint32_array() const;
  /// The elements of an array of a fixed-size type, back to back as stored (valid while this
  /// value lives; not necessarily aligned): empty when the bytes are not a whole number of
  /// elements. Zero-copy; numbers are little-endian.
  std::span<const uint8_t> get_fixed_array() const;
  /// The elements of an "as", "ao" or "ag".
  std::vector<std::string> get_strv() const;

  // ---- Reading into C++ values (variant_read.h) ----
  /// The value as the C++ type T (bool, the integer types, double, std::string, vectors, maps,
  /// optionals, tuples, Variant); a value of a type T does not read fails with
  /// VariantError::TypeMismatch.
  template <typename T>
  Result<T> get() const;
  /// A struct built as Struct{m1, ..., mn} from a tuple value read as std::tuple<Members...>.
  template <typename Struct, typename... Members>
  Result<Struct> get_struct() const;

  // ---- Iterating over children ----
  /// Walks the children of a container in order, each as child(i) gives it.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;  ///< Read once, forwards.
    using value_type = Variant;                        ///< A child.
    using difference_type = std::ptrdiff_t;             ///< A distance in children.
    using pointer = void;                               ///< Children are made on demand.
    using reference = Variant;                         ///< A child, by value.
    /// An iterator that points nowhere.
    Iterator() = default;
    /// Child `index` of `container`.
    Iterator(const Variant* container, size_t index) : container_(container), index_(index) {}
    /// The child pointed at.
    Variant operator*() const { return container_->child(index_); }
    /// Moves to the next child.
    Iterator& operator++() { ++index_; return *this; }
    /// Moves to the next child, giving the iterator as it was.
    Iterator operator++(int) { Iterator before = *this; ++index_; return before; }
    /// Whether both point at the same child.
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
   private:
    const Variant* container_ = nullptr;
    size_t index_ = 0;
  };
  /// The first child: `for (const Variant& element : array)` visits every child.
  Iterator begin() const { return Iterator(this, 0); }
  /// Past the last child.
  Iterator end() const { return Iterator(this, n_children()); }

  /// The entries of a dictionary ("a{KV}") as (key, value) pairs, in order.
  class Entries;
  /// The entries of this dictionary: `for (auto [key, value] : dict.entries())`. A value that is
  /// not a dictionary has none.
  Entries entries() const;

  // ---- Comparing ----
  /// Same type and same value (doubles compare by their bits, so NaN equals NaN of same bits).
  bool operator==(const Variant& other) const;
  /// A hash of type and value, equal for equal values.
  size_t hash() const;
  /// Orders two values of one basic type: numbers by value, booleans false < true, strings byte
  /// by byte. Returns <0, 0 or >0; values of different or non-basic types are a refused
  /// precondition (critical warning, 0).
  static int compare(const Variant& a, const Variant& b);

  // ---- Serialised form ----
  /// Size in bytes of the normal form.
  size_t size() const;
  /// Writes the normal form (size() bytes) to `dest`.
  void store(void* dest) const;
  /// The normal form as a value (this value when it is already in normal form).
  Variant normal_form() const;
  /// Whether the held bytes are exactly the normal form of the value.
  bool is_normal_form() const;
  /// The same value with every number byte-swapped (framing stays little-endian).
  Variant byteswap() const;
  /// The bytes held, exactly as the value was made over them (normal form for values built here
  /// and for trusted bytes); valid while this value lives.
  std::span<const uint8_t> data() const { return {data_, size_}; }
  /// The shared owner of data() (may be null for an empty value).
  const BytesRef& bytes() const { return bytes_; }
  /// Whether the held bytes are known to be in normal form.
  bool is_trusted() const { return trusted_; }

 private:
  // The library's own readers make values over bytes they have checked (variant_serialised.h).
  friend struct detail::VariantAccess;

  // A value over a range of shared bytes, `depth` container levels below the value it was read
  // from.
  Variant(VariantType type, BytesRef bytes, const uint8_t* data, size_t size, bool trusted,
           unsigned depth = 0)
      : type_(std::move(type)), bytes_(std::move(bytes)), data_(data), size_(size),
        trusted_(trusted), depth_(depth) {}
  // Container levels above this value within the value it was read from; boxed values below
  // VARIANT_MAX_DEPTH levels read as the unit.
  unsigned depth() const { return depth_; }

  VariantType type_;
  BytesRef bytes_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool trusted_ = true;
  unsigned depth_ = 0;
};

/// The entries of a dictionary, as Variant::entries() gives them. The range holds its own
/// reference to the dictionary, so ranging over the entries of a temporary value is safe.
class Variant::Entries {
 public:
  /// Walks the entries, each as a pair of key and value.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;  ///< Read once, forwards.
    using value_type = std::pair<Variant, Variant>;   ///< Key and value.
    using difference_type = std::ptrdiff_t;             ///< A distance in entries.
    using pointer = void;                               ///< Entries are made on demand.
    using reference = value_type;                       ///< An entry, by value.
    /// An iterator that points nowhere.
    Iterator() = default;
    /// Wraps an iterator over the dictionary's entries.
    explicit Iterator(Variant::Iterator at) : at_(at) {}
    /// The key and value of the entry pointed at.
    value_type operator*() const {
      Variant entry = *at_;
      return {entry.child(0), entry.child(1)};
    }
    /// Moves to the next entry.
    Iterator& operator++() { ++at_; return *this; }
    /// Moves to the next entry, giving the iterator as it was.
    Iterator operator++(int) { Iterator before = *this; ++at_; return before; }
    /// Whether both point at the same entry.
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    Variant::Iterator at_;
  };
  /// The entries of `dictionary`; none when it is not a dictionary.
  explicit Entries(Variant dictionary)
      : dictionary_(std::move(dictionary)),
        size_(dictionary_.type().is_dictionary() ? dictionary_.n_children() : 0) {}
  /// The first entry.
  Iterator begin() const { return Iterator(Variant::Iterator(&dictionary_, 0)); }
  /// Past the last entry.
  Iterator end() const { return Iterator(Variant::Iterator(&dictionary_, size_)); }

 private:
  Variant dictionary_;
  size_t size_;
};

inline Variant::Entries Variant::entries() const { return Entries(*this); }

/// Builds a container item by item: an array of a given element type, a tuple (the item types
/// follow the items added), a maybe, or a dictionary entry.
class VariantBuilder {
 public:
  /// For a container type: "aT" (any number of T), "mT" (zero or one T), "(T1..Tn)" (exactly
  /// those items), "{KV}" (a key, then a value). The type must be definite.
  explicit VariantBuilder(const VariantType& type);
  /// A tuple whose item types are those of the items added.
  static VariantBuilder tuple();
  /// Adds the next child. A child of the wrong type, or one too many, is refused (critical).
  void add(const Variant& child);
  /// Adds a child from a C++ value as Variant::from converts it.
  template <typename T>
  void add_value(const T& value) { add(Variant::from(value)); }
  /// The number of children added so far.
  size_t n_children() const { return children_.size(); }
  /// The finished value. Missing tuple items are a refused precondition (they are filled with
  /// their type's default).
  Variant end() const;

 private:
  VariantBuilder() = default;
  std::optional<VariantType> type_;  // none for an open tuple
  std::vector<Variant> children_;
};

/// An "a{sv}" dictionary assembled by key: inserting a key again replaces its value in place;
/// entries keep their first insertion order.
class VariantDict {
 public:
  /// An empty dictionary.
  VariantDict() = default;
  /// Starts from the entries of an "a{sv}" value.
  explicit VariantDict(const Variant& from);
  /// Sets `key` to `value` (boxed in "v" in the result).
  void insert(std::string_view key, const Variant& value);
  /// The value of `key`, or none.
  std::optional<Variant> lookup(std::string_view key) const;
  /// Whether `key` has a value.
  bool contains(std::string_view key) const;
  /// Removes `key`; whether it was there.
  bool remove(std::string_view key);
  /// The number of entries.
  size_t size() const { return entries_.size(); }
  /// The "a{sv}" value.
  Variant end() const;

 private:
  std::vector<std::pair<std::string, Variant>> entries_;
};

}  // namespace yarvel

#include <yarvel/core/variant_read.h>

/// @cond
// Lets the type key unordered containers.
template <>
struct std::hash<yarvel::Variant> {
  size_t operator()(const yarvel::Variant& value) const { return value.hash(); }
};
/// @endcond

YARVEL_API_END
