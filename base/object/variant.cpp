// The C handle of a typed value: a YVariant with a reference count of its own and a floating
// flag, so that C code can hand a fresh value to a taker that sinks it.
#define Y_LOG_DOMAIN "Yarvel-YObject"

#include <cstring>
#include <new>

#include <yarvel/core/variant.h>
#include <yarvel/core/variant_text.h>
#include <yarvel/yarvel-object.h>

struct _YVariant {
  yarvel::Variant value;
  yuint ref_count;
  bool floating;
};

extern "C" {

YVariant* y_variant_new_parsed_text(const ychar* text) {
  y_return_val_if_fail(text != NULL, nullptr);
  yarvel::Result<yarvel::Variant> value = yarvel::variant_parse(text);
  if (!value) return nullptr;
  return new _YVariant{std::move(*value), 1, true};
}

YVariant* y_variant_ref(YVariant* value) {
  y_return_val_if_fail(value != NULL && value->ref_count > 0, nullptr);
  ++value->ref_count;
  return value;
}

YVariant* y_variant_ref_sink(YVariant* value) {
  y_return_val_if_fail(value != NULL && value->ref_count > 0, nullptr);
  if (value->floating)
    value->floating = false;
  else
    ++value->ref_count;
  return value;
}

void y_variant_unref(YVariant* value) {
  y_return_if_fail(value != NULL && value->ref_count > 0);
  if (--value->ref_count == 0) delete value;
}

yboolean y_variant_is_floating(YVariant* value) {
  y_return_val_if_fail(value != NULL, FALSE);
  return value->floating ? TRUE : FALSE;
}

ychar* y_variant_print(YVariant* value) {
  y_return_val_if_fail(value != NULL, nullptr);
  return y_strdup(yarvel::variant_print(value->value, true).c_str());
}

}  // extern "C"
