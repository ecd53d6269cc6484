// Reading typed values back into C++ values: Variant::get<T>() checks the value's type against
// the type T reads, then converts it, so a value of another type is an error instead of a
// critical warning and a default.
//
//   bool b        int16_t n     int32_t i     int64_t x     double d
//   uint8_t y     uint16_t q    uint32_t u    uint64_t t
//   std::string, std::string_view   s, o or g (a view stays valid while the value lives)
//   Variant                        any type, the value itself
//   std::vector<T>                  aT
//   std::map<K, V>, std::unordered_map<K, V>   a{KV} (a repeated key keeps its first value)
//   std::optional<T>                mT
//   std::tuple<T1, ..., Tn>         (T1...Tn)
//
// A "v" is read as Variant (its get_variant() gives the boxed value); a handle ("h") has no C++
// type of its own and is read with get_handle(). A struct is read through a tuple of its members'
// types with get_struct<S, T1, ..., Tn>(), which builds S{t1, ..., tn}.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <yarvel/core/result.h>
#include <yarvel/core/variant.h>

namespace yarvel {

/// The error of reading `value` as the type `expected`, a type string ("*" for any type):
/// VariantError::TypeMismatch, naming both types.
YError variant_read_mismatch(const Variant& value, const std::string& expected);

// How get<T>() reads each T. What it is made of is inline and calls only what the library
// exports, since every application instantiates it.
namespace detail {

/// How a C++ type reads a value: match() consumes, from the front of a type string, one complete
/// type that the C++ type can read (false when it cannot); describe() appends the type string it
/// reads ("*" for any, "s" for the three string types); read() converts a value whose type
/// matched.
template <typename T, typename = void>
struct VariantReader;


template <char Letter, typename T, T (Variant::*Get)() const>
struct VariantBasicReader {
  static bool match(std::string_view& type) {
    if (type.empty() || type.front() != Letter) return false;
    type.remove_prefix(1);
    return true;
  }
  static void describe(std::string& out) { out += Letter; }
  static T read(const Variant& value) { return (value.*Get)(); }
};

template <> struct VariantReader<bool> : VariantBasicReader<'b', bool, &Variant::get_boolean> {};
template <> struct VariantReader<uint8_t> : VariantBasicReader<'y', uint8_t, &Variant::get_byte> {};
template <> struct VariantReader<int16_t> : VariantBasicReader<'n', int16_t, &Variant::get_int16> {};
template <> struct VariantReader<uint16_t> : VariantBasicReader<'q', uint16_t, &Variant::get_uint16> {};
template <> struct VariantReader<int32_t> : VariantBasicReader<'i', int32_t, &Variant::get_int32> {};
template <> struct VariantReader<uint32_t> : VariantBasicReader<'u', uint32_t, &Variant::get_uint32> {};
template <> struct VariantReader<int64_t> : VariantBasicReader<'x', int64_t, &Variant::get_int64> {};
template <> struct VariantReader<uint64_t> : VariantBasicReader<'t', uint64_t, &Variant::get_uint64> {};
template <> struct VariantReader<double> : VariantBasicReader<'d', double, &Variant::get_double> {};

/// long long and unsigned long long, where they are not the types of int64_t and uint64_t.
template <typename T>
struct VariantReader<T, std::enable_if_t<(std::is_same_v<T, long long> ||
                                          std::is_same_v<T, unsigned long long>) &&
                                         !std::is_same_v<T, int64_t> && !std::is_same_v<T, uint64_t>>> {
  using Same = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
  static bool match(std::string_view& type) { return VariantReader<Same>::match(type); }
  static void describe(std::string& out) { VariantReader<Same>::describe(out); }
  static T read(const Variant& value) { return static_cast<T>(VariantReader<Same>::read(value)); }
};

template <typename T>
struct VariantReader<T, std::enable_if_t<std::is_same_v<T, std::string> ||
                                         std::is_same_v<T, std::string_view>>> {
  static bool match(std::string_view& type) {
    if (type.empty() || (type.front() != 's' && type.front() != 'o' && type.front() != 'g')) {
      return false;
    }
    type.remove_prefix(1);
    return true;
  }
  static void describe(std::string& out) { out += 's'; }
  static T read(const Variant& value) { return T(value.get_string()); }
};

template <>
struct VariantReader<Variant> {
  static bool match(std::string_view& type) {
    size_t length = VariantType::string_scan(type);
    if (length == 0) return false;
    type.remove_prefix(length);
    return true;
  }
  static void describe(std::string& out) { out += '*'; }
  static Variant read(const Variant& value) { return value; }
};

/// The type of a container of one element type: the letter `Letter` followed by T's type.
template <char Letter, typename T>
struct VariantPrefixedReader {
  static bool match(std::string_view& type) {
    if (type.empty() || type.front() != Letter) return false;
    type.remove_prefix(1);
    return VariantReader<T>::match(type);
  }
  static void describe(std::string& out) {
    out += Letter;
    VariantReader<T>::describe(out);
  }
};

template <typename T>
struct VariantReader<std::vector<T>> : VariantPrefixedReader<'a', T> {
  static std::vector<T> read(const Variant& value) {
    std::vector<T> out;
    out.reserve(value.n_children());
    for (const Variant& element : value) out.push_back(VariantReader<T>::read(element));
    return out;
  }
};

template <typename Map, typename K, typename V>
struct VariantMapReader {
  static bool match(std::string_view& type) {
    if (type.substr(0, 2) != "a{") return false;
    type.remove_prefix(2);
    if (!VariantReader<K>::match(type) || !VariantReader<V>::match(type)) return false;
    if (type.empty() || type.front() != '}') return false;
    type.remove_prefix(1);
    return true;
  }
  static void describe(std::string& out) {
    out += "a{";
    VariantReader<K>::describe(out);
    VariantReader<V>::describe(out);
    out += '}';
  }
  static Map read(const Variant& value) {
    Map out;
    for (const Variant& entry : value) {
      out.emplace(VariantReader<K>::read(entry.child(0)), VariantReader<V>::read(entry.child(1)));
    }
    return out;
  }
};

template <typename K, typename V, typename C, typename A>
struct VariantReader<std::map<K, V, C, A>>
    : VariantMapReader<std::map<K, V, C, A>, K, V> {};
template <typename K, typename V, typename H, typename E, typename A>
struct VariantReader<std::unordered_map<K, V, H, E, A>>
    : VariantMapReader<std::unordered_map<K, V, H, E, A>, K, V> {};

template <typename T>
struct VariantReader<std::optional<T>> : VariantPrefixedReader<'m', T> {
  static std::optional<T> read(const Variant& value) {
    std::optional<Variant> child = value.get_maybe();
    if (!child) return std::nullopt;
    return VariantReader<T>::read(*child);
  }
};

template <typename... Items>
struct VariantReader<std::tuple<Items...>> {
  static bool match(std::string_view& type) {
    if (type.empty() || type.front() != '(') return false;
    type.remove_prefix(1);
    if (!(VariantReader<Items>::match(type) && ...)) return false;
    if (type.empty() || type.front() != ')') return false;
    type.remove_prefix(1);
    return true;
  }
  static void describe(std::string& out) {
    out += '(';
    (VariantReader<Items>::describe(out), ...);
    out += ')';
  }
  static std::tuple<Items...> read(const Variant& value) {
    return read(value, std::index_sequence_for<Items...>());
  }
  template <size_t... I>
  static std::tuple<Items...> read(const Variant& value, std::index_sequence<I...>) {
    return std::tuple<Items...>(VariantReader<Items>::read(value.child(I))...);
  }
};

}  // namespace detail

template <typename T>
Result<T> Variant::get() const {
  std::string_view type = type_string();
  if (!detail::VariantReader<T>::match(type) || !type.empty()) {
    std::string expected;
    detail::VariantReader<T>::describe(expected);
    return variant_read_mismatch(*this, expected);
  }
  return detail::VariantReader<T>::read(*this);
}

template <typename Struct, typename... Members>
Result<Struct> Variant::get_struct() const {
  Result<std::tuple<Members...>> items = get<std::tuple<Members...>>();
  if (!items.ok()) return std::move(items).error();
  return std::apply([](Members&... members) { return Struct{std::move(members)...}; }, *items);
}

}  // namespace yarvel

YARVEL_API_END
