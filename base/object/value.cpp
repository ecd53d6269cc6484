// YValue: one value of any registered type. Each fundamental kind lives in one field of data[0]
// (the field the generated value-peek macros read directly); data[1].v_uint marks strings and
// boxed values that are borrowed rather than owned.
#include <cstdlib>
#include <cstring>

#include "base/core/log.h"
#include "base/object/type.h"
#include <yarvel/yarvel-object.h>

namespace {

using yarvel::LOG_DOMAIN_YOBJECT;

constexpr yuint VALUE_NOCOPY = 1;

bool value_holds(const YValue* value, YType type) {
  return value && y_type_is_a(value->y_type, type);
}

// Refuses a call on a value of the wrong type, with the usual critical message.
bool check(const YValue* value, YType type, const char* function, const char* condition) {
  if (value_holds(value, type)) return true;
  yarvel::log_return_if_fail_warning(LOG_DOMAIN_YOBJECT, function, condition);
  return false;
}

#define CHECK_HOLDS(value, type, condition) check((value), (type), __func__, condition)

// Releases what the value owns; leaves the fields as they were.
void value_release(YValue* value) {
  YType fundamental = y_type_fundamental(value->y_type);
  ypointer p = value->data[0].v_pointer;
  bool borrowed = value->data[1].v_uint & VALUE_NOCOPY;
  switch (fundamental) {
    case Y_TYPE_STRING:
      if (!borrowed) y_free(p);
      break;
    case Y_TYPE_BOXED:
      if (p && !borrowed) y_boxed_free(value->y_type, p);
      break;
    case Y_TYPE_PARAM:
      if (p) y_param_spec_unref(static_cast<YParamSpec*>(p));
      break;
    case Y_TYPE_OBJECT:
      if (p) y_object_unref(p);
      break;
    case Y_TYPE_VARIANT:
      if (p) y_variant_unref(static_cast<YVariant*>(p));
      break;
    default:
      break;
  }
}

void clear_data(YValue* value) { std::memset(value->data, 0, sizeof value->data); }

}  // namespace

extern "C" {

YValue* y_value_init(YValue* value, YType type) {
  if (!value || value->y_type != 0) {
    yarvel::log_return_if_fail_warning(LOG_DOMAIN_YOBJECT, __func__, "value is unset");
    return value;
  }
  YType fundamental = y_type_fundamental(type);
  if (fundamental == 0 || fundamental == Y_TYPE_NONE || fundamental == Y_TYPE_INTERFACE) {
    yarvel::log_return_if_fail_warning(LOG_DOMAIN_YOBJECT, __func__, "type is a value type");
    return value;
  }
  value->y_type = type;
  clear_data(value);
  return value;
}

void y_value_unset(YValue* value) {
  if (!value) return;
  if (value->y_type) value_release(value);
  value->y_type = 0;
  clear_data(value);
}

YValue* y_value_reset(YValue* value) {
  if (!value) return value;
  value_release(value);
  clear_data(value);
  return value;
}

yboolean y_value_holds(const YValue* value, YType type) { return value_holds(value, type); }

// ---- Plain numbers ----

#define Y_NUMBER_ACCESSORS(kind, ctype, type, field, condition)                 \
  void y_value_set_##kind(YValue* value, ctype v) {                            \
    if (CHECK_HOLDS(value, type, condition)) value->data[0].field = v;          \
  }                                                                            \
  ctype y_value_get_##kind(const YValue* value) {                              \
    return CHECK_HOLDS(value, type, condition) ? (ctype) value->data[0].field : (ctype) 0; \
  }

Y_NUMBER_ACCESSORS(boolean, yboolean, Y_TYPE_BOOLEAN, v_int, "Y_VALUE_HOLDS_BOOLEAN (value)")
Y_NUMBER_ACCESSORS(schar, yschar, Y_TYPE_CHAR, v_int, "Y_VALUE_HOLDS_CHAR (value)")
Y_NUMBER_ACCESSORS(uchar, yuchar, Y_TYPE_UCHAR, v_uint, "Y_VALUE_HOLDS_UCHAR (value)")
Y_NUMBER_ACCESSORS(int, yint, Y_TYPE_INT, v_int, "Y_VALUE_HOLDS_INT (value)")
Y_NUMBER_ACCESSORS(uint, yuint, Y_TYPE_UINT, v_uint, "Y_VALUE_HOLDS_UINT (value)")
Y_NUMBER_ACCESSORS(long, ylong, Y_TYPE_LONG, v_long, "Y_VALUE_HOLDS_LONG (value)")
Y_NUMBER_ACCESSORS(ulong, yulong, Y_TYPE_ULONG, v_ulong, "Y_VALUE_HOLDS_ULONG (value)")
Y_NUMBER_ACCESSORS(int64, yint64, Y_TYPE_INT64, v_int64, "Y_VALUE_HOLDS_INT64 (value)")
Y_NUMBER_ACCESSORS(uint64, yuint64, Y_TYPE_UINT64, v_uint64, "Y_VALUE_HOLDS_UINT64 (value)")
// Enumerations and flags sit in the long fields, as the direct peek macros read them.
Y_NUMBER_ACCESSORS(enum, yint, Y_TYPE_ENUM, v_long, "Y_VALUE_HOLDS_ENUM (value)")
Y_NUMBER_ACCESSORS(flags, yuint, Y_TYPE_FLAGS, v_ulong, "Y_VALUE_HOLDS_FLAGS (value)")
Y_NUMBER_ACCESSORS(float, yfloat, Y_TYPE_FLOAT, v_float, "Y_VALUE_HOLDS_FLOAT (value)")
Y_NUMBER_ACCESSORS(double, ydouble, Y_TYPE_DOUBLE, v_double, "Y_VALUE_HOLDS_DOUBLE (value)")
#undef Y_NUMBER_ACCESSORS

void y_value_set_char(YValue* value, ychar v_char) {
  y_value_set_schar(value, static_cast<yschar>(v_char));
}

// ---- Strings ----

static void set_string(YValue* value, ychar* text, bool borrowed) {
  value_release(value);
  value->data[0].v_pointer = text;
  value->data[1].v_uint = borrowed ? VALUE_NOCOPY : 0;
}

void y_value_set_string(YValue* value, const ychar* v_string) {
  if (CHECK_HOLDS(value, Y_TYPE_STRING, "Y_VALUE_HOLDS_STRING (value)"))
    set_string(value, y_strdup(v_string), false);
}

void y_value_set_static_string(YValue* value, const ychar* v_string) {
  if (CHECK_HOLDS(value, Y_TYPE_STRING, "Y_VALUE_HOLDS_STRING (value)"))
    set_string(value, const_cast<ychar*>(v_string), true);
}

void y_value_take_string(YValue* value, ychar* v_string) {
  if (CHECK_HOLDS(value, Y_TYPE_STRING, "Y_VALUE_HOLDS_STRING (value)"))
    set_string(value, v_string, false);
  else
    y_free(v_string);
}

const ychar* y_value_get_string(const YValue* value) {
  if (!CHECK_HOLDS(value, Y_TYPE_STRING, "Y_VALUE_HOLDS_STRING (value)")) return nullptr;
  return static_cast<const ychar*>(value->data[0].v_pointer);
}

ychar* y_value_dup_string(const YValue* value) { return y_strdup(y_value_get_string(value)); }

// ---- Pointers ----

void y_value_set_pointer(YValue* value, ypointer v_pointer) {
  if (CHECK_HOLDS(value, Y_TYPE_POINTER, "Y_VALUE_HOLDS_POINTER (value)"))
    value->data[0].v_pointer = v_pointer;
}

ypointer y_value_get_pointer(const YValue* value) {
  return CHECK_HOLDS(value, Y_TYPE_POINTER, "Y_VALUE_HOLDS_POINTER (value)")
             ? value->data[0].v_pointer : nullptr;
}

// ---- Parameter specifications ----

void y_value_take_param(YValue* value, YParamSpec* param) {
  if (!CHECK_HOLDS(value, Y_TYPE_PARAM, "Y_VALUE_HOLDS_PARAM (value)")) {
    if (param) y_param_spec_unref(param);
    return;
  }
  value_release(value);
  value->data[0].v_pointer = param;
}

void y_value_set_param(YValue* value, YParamSpec* param) {
  if (CHECK_HOLDS(value, Y_TYPE_PARAM, "Y_VALUE_HOLDS_PARAM (value)"))
    y_value_take_param(value, param ? y_param_spec_ref(param) : nullptr);
}

YParamSpec* y_value_get_param(const YValue* value) {
  return CHECK_HOLDS(value, Y_TYPE_PARAM, "Y_VALUE_HOLDS_PARAM (value)")
             ? static_cast<YParamSpec*>(value->data[0].v_pointer) : nullptr;
}

// ---- Boxed values ----

static void set_boxed(YValue* value, ypointer boxed, bool borrowed) {
  value_release(value);
  value->data[0].v_pointer = boxed;
  value->data[1].v_uint = borrowed ? VALUE_NOCOPY : 0;
}

void y_value_take_boxed(YValue* value, yconstpointer v_boxed) {
  if (CHECK_HOLDS(value, Y_TYPE_BOXED, "Y_VALUE_HOLDS_BOXED (value)"))
    set_boxed(value, const_cast<ypointer>(v_boxed), false);
}

void y_value_set_boxed(YValue* value, yconstpointer v_boxed) {
  if (CHECK_HOLDS(value, Y_TYPE_BOXED, "Y_VALUE_HOLDS_BOXED (value)"))
    set_boxed(value, v_boxed ? y_boxed_copy(value->y_type, v_boxed) : nullptr, false);
}

void y_value_set_static_boxed(YValue* value, yconstpointer v_boxed) {
  if (CHECK_HOLDS(value, Y_TYPE_BOXED, "Y_VALUE_HOLDS_BOXED (value)"))
    set_boxed(value, const_cast<ypointer>(v_boxed), true);
}

ypointer y_value_get_boxed(const YValue* value) {
  return CHECK_HOLDS(value, Y_TYPE_BOXED, "Y_VALUE_HOLDS_BOXED (value)")
             ? value->data[0].v_pointer : nullptr;
}

// ---- Objects ----

void y_value_take_object(YValue* value, ypointer v_object) {
  if (!CHECK_HOLDS(value, Y_TYPE_OBJECT, "Y_VALUE_HOLDS_OBJECT (value)")) {
    if (v_object) y_object_unref(v_object);
    return;
  }
  value_release(value);
  value->data[0].v_pointer = v_object;
}

void y_value_set_object(YValue* value, ypointer v_object) {
  if (CHECK_HOLDS(value, Y_TYPE_OBJECT, "Y_VALUE_HOLDS_OBJECT (value)"))
    y_value_take_object(value, v_object ? y_object_ref(v_object) : nullptr);
}

ypointer y_value_get_object(const YValue* value) {
  return CHECK_HOLDS(value, Y_TYPE_OBJECT, "Y_VALUE_HOLDS_OBJECT (value)")
             ? value->data[0].v_pointer : nullptr;
}

// ---- Variants ----

void y_value_take_variant(YValue* value, YVariant* variant) {
  if (!CHECK_HOLDS(value, Y_TYPE_VARIANT, "Y_VALUE_HOLDS_VARIANT (value)")) {
    if (variant) y_variant_unref(variant);
    return;
  }
  // A floating value becomes the holder's own reference.
  if (variant && y_variant_is_floating(variant)) y_variant_ref_sink(variant);
  value_release(value);
  value->data[0].v_pointer = variant;
}

void y_value_set_variant(YValue* value, YVariant* variant) {
  if (CHECK_HOLDS(value, Y_TYPE_VARIANT, "Y_VALUE_HOLDS_VARIANT (value)"))
    y_value_take_variant(value, variant ? y_variant_ref_sink(variant) : nullptr);
}

YVariant* y_value_get_variant(const YValue* value) {
  return CHECK_HOLDS(value, Y_TYPE_VARIANT, "Y_VALUE_HOLDS_VARIANT (value)")
             ? static_cast<YVariant*>(value->data[0].v_pointer) : nullptr;
}

ypointer y_value_peek_pointer(const YValue* value) {
  if (!value) return nullptr;
  switch (y_type_fundamental(value->y_type)) {
    case Y_TYPE_STRING: case Y_TYPE_POINTER: case Y_TYPE_BOXED: case Y_TYPE_PARAM:
    case Y_TYPE_OBJECT: case Y_TYPE_VARIANT:
      return value->data[0].v_pointer;
  }
  return nullptr;
}

}  // extern "C"
