// Reads arbitrary bytes as a serialised typed value. Reading must stay in bounds whatever the
// bytes; the normal form of what was read must be normal and read back the same; swapping twice
// must give the value back; the annotated print must parse back; and bytes that are already in normal form must store back unchanged.
//
// Input: a type string, one zero byte, then the value's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <yarvel/core/variant_text.h>

using namespace yarvel;

namespace {

void walk(const Variant& value, int depth) {
  if (depth > 3) return;
  switch (value.classify()) {
    case Variant::Class::String:
    case Variant::Class::ObjectPath:
    case Variant::Class::Signature:
      (void)value.get_string();
      break;
    case Variant::Class::Variant:
      walk(value.get_variant(), depth + 1);
      break;
    default:
      if (value.is_container()) {
        size_t n = value.n_children();
        for (size_t i = 0; i < n && i < 8; ++i) walk(value.child(i), depth + 1);
        if (value.type().is_dictionary() && value.type().element().key().letter() == 's') (void)value.lookup("a");
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  if (!zero) return 0;
  auto type = VariantType::parse(std::string_view(reinterpret_cast<const char*>(data), zero - data));
  if (!type || !type->is_definite()) return 0;
  size_t offset = static_cast<size_t>(zero - data) + 1;
  // A private copy of exactly the value's bytes, so the sanitizer sees any read past them.
  std::vector<uint8_t> bytes(data + offset, data + size);
  auto value = Variant::from_bytes(*type, Bytes::take(std::move(bytes)));
  if (!value) abort();

  std::string printed = variant_print(*value, true);
  (void)variant_print(*value, false);
  walk(*value, 0);

  Variant normal = value->normal_form();
  if (!normal.is_normal_form() || !(normal == *value)) abort();
  auto reread = Variant::from_bytes(*type, Bytes::copy(normal.data()));
  if (!reread || !reread->is_normal_form() || variant_print(*reread, true) != printed) abort();

  std::vector<uint8_t> stored(value->size());
  value->store(stored.data());
  if (stored.size() != normal.size() || (stored.size() && std::memcmp(stored.data(), normal.data().data(), stored.size()))) abort();
  if (value->is_normal_form()) {
    if (stored.size() != size - offset || (stored.size() && std::memcmp(stored.data(), data + offset, stored.size()))) abort();
  }

  if (!(value->byteswap().byteswap() == normal)) abort();

  // The annotated text reads back as the same type and prints the same (NaN payloads aside, the
  // value is the same: the text form has no way to write them).
  auto parsed = variant_parse(printed, nullptr);
  if (!parsed || !(parsed->type() == *type) || variant_print(*parsed, true) != printed) abort();
  return 0;
}
