#include "base/core/variant.h"

#include "base/core/log.h"
#include "base/core/variant_serialised.h"

namespace yarvel {

namespace {
const uint8_t ZERO[8] = {};
YVariant unit() { return YVariant(YVariantType("()"), nullptr, ZERO, 1, true); }
}  // namespace

YBytesRef YBytes::copy(const void*, size_t) { return nullptr; }
YBytesRef YBytes::take(std::string&&) { return nullptr; }
YBytesRef YBytes::take(std::vector<uint8_t>&&) { return nullptr; }
YBytesRef YBytes::borrow(const void*, size_t, std::shared_ptr<const void>) { return nullptr; }

YVariant YVariant::new_boolean(bool) { return unit(); }
YVariant YVariant::new_byte(uint8_t) { return unit(); }
YVariant YVariant::new_int16(int16_t) { return unit(); }
YVariant YVariant::new_uint16(uint16_t) { return unit(); }
YVariant YVariant::new_int32(int32_t) { return unit(); }
YVariant YVariant::new_uint32(uint32_t) { return unit(); }
YVariant YVariant::new_int64(int64_t) { return unit(); }
YVariant YVariant::new_uint64(uint64_t) { return unit(); }
YVariant YVariant::new_handle(int32_t) { return unit(); }
YVariant YVariant::new_double(double) { return unit(); }
YVariant YVariant::new_string(std::string_view) { return unit(); }
YVariant YVariant::new_object_path(std::string_view) { return unit(); }
YVariant YVariant::new_signature(std::string_view) { return unit(); }
bool YVariant::is_object_path(std::string_view) { return false; }
bool YVariant::is_signature(std::string_view) { return false; }
YVariant YVariant::new_variant(const YVariant&) { return unit(); }
YVariant YVariant::new_maybe(const YVariantType&, const std::optional<YVariant>&) { return unit(); }
YVariant YVariant::new_array(const YVariantType&, std::span<const YVariant>) { return unit(); }
YVariant YVariant::new_tuple(std::span<const YVariant>) { return unit(); }
YVariant YVariant::new_dict_entry(const YVariant&, const YVariant&) { return unit(); }
YVariant YVariant::new_bytes(std::span<const uint8_t>) { return unit(); }
YVariant YVariant::new_strv(std::span<const std::string>) { return unit(); }
YVariant YVariant::new_strv(std::initializer_list<std::string_view>) { return unit(); }
YVariant YVariant::new_uint32_array(std::span<const uint32_t>) { return unit(); }
YVariant YVariant::new_fixed_array(const YVariantType&, const void*, size_t) { return unit(); }
std::optional<YVariant> YVariant::from_bytes(const YVariantType&, YBytesRef, size_t, size_t, bool,
                                             YError*) {
  return std::nullopt;
}
bool YVariant::get_boolean() const { return false; }
uint8_t YVariant::get_byte() const { return 0; }
int16_t YVariant::get_int16() const { return 0; }
uint16_t YVariant::get_uint16() const { return 0; }
int32_t YVariant::get_int32() const { return 0; }
uint32_t YVariant::get_uint32() const { return 0; }
int64_t YVariant::get_int64() const { return 0; }
uint64_t YVariant::get_uint64() const { return 0; }
int32_t YVariant::get_handle() const { return 0; }
double YVariant::get_double() const { return 0; }
std::string_view YVariant::get_string() const { return {}; }
YVariant YVariant::get_variant() const { return unit(); }
std::optional<YVariant> YVariant::get_maybe() const { return std::nullopt; }
size_t YVariant::n_children() const { return 0; }
YVariant YVariant::child(size_t) const { return unit(); }
std::vector<YVariant> YVariant::children() const { return {}; }
std::optional<YVariant> YVariant::lookup(std::string_view) const { return std::nullopt; }
std::span<const uint8_t> YVariant::get_bytes() const { return {}; }
std::vector<uint32_t> YVariant::get_uint32_array() const { return {}; }
std::vector<std::string> YVariant::get_strv() const { return {}; }
bool YVariant::operator==(const YVariant&) const { return false; }
size_t YVariant::hash() const { return 0; }
int YVariant::compare(const YVariant&, const YVariant&) { return 0; }
size_t YVariant::size() const { return 0; }
void YVariant::store(void*) const {}
YVariant YVariant::normal_form() const { return *this; }
bool YVariant::is_normal_form() const { return false; }
YVariant YVariant::byteswap() const { return *this; }

YVariantBuilder::YVariantBuilder(const YVariantType& type) : type_(type) {}
YVariantBuilder YVariantBuilder::tuple() { return YVariantBuilder(); }
void YVariantBuilder::add(const YVariant& child) { children_.push_back(child); }
YVariant YVariantBuilder::end() const { return unit(); }

YVariantDict::YVariantDict(const YVariant&) {}
void YVariantDict::insert(std::string_view, const YVariant&) {}
std::optional<YVariant> YVariantDict::lookup(std::string_view) const { return std::nullopt; }
bool YVariantDict::contains(std::string_view) const { return false; }
bool YVariantDict::remove(std::string_view) { return false; }
YVariant YVariantDict::end() const { return unit(); }

}  // namespace yarvel
