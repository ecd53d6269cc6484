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

// Set in data[1].v_uint, this bit keeps value_release from freeing a string or box. set_string and
// set_boxed rewrite the word on every store, since a stale mark would leak an owned text or free a
// borrowed one.
constexpr yuint VALUE_NOCOPY = 1;

// A null value holds nothing, so callers get a refusal instead of a crash. The test is y_type_is_a
// rather than equality, so a value of a registered boxed type passes for Y_TYPE_BOXED.
bool value_holds(const YValue* value, YType type) {
  return value && y_type_is_a(value->y_type, type);
}

// Refuses a call on a value of the wrong type, with the usual critical message.
bool check(const YValue* value, YType type, const char* function, const char* condition) {
  if (value_holds(value, type)) return true;
  yarvel::log_return_if_fail_warning(LOG_DOMAIN_YOBJECT, function, condition);
  return false;
}

// A macro, so that __func__ names the public function that was called; inside check it would name
// check itself.
#define CHECK_HOLDS(value, type, condition) check((value), (type), __func__, condition)

// Releases what the value owns; leaves the fields as they were.
void value_release(YValue* value) {
  // Derived types share the ownership rule of their fundamental type, so the choice goes by that.
  // The caller must overwrite or clear data right afterwards, or a second release would free the
  // same pointer again.
  YType fundamental = y_type_fundamental(value->y_type);
  ypointer p = value->data[0].v_pointer;
  bool borrowed = value->data[1].v_uint & VALUE_NOCOPY;
  switch (fundamental) {
    case Y_TYPE_STRING:
      if (!borrowed) y_free(p);
      break;
    case Y_TYPE_BOXED:
      // The value's own type is passed, not the fundamental one, because copy and free functions
      // are registered per boxed type.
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

// The pointer field of a value of `type`, or null (with the critical message) for another type.
ypointer pointer_field(const YValue* value, YType type, const char* function, const char* condition) {
  return check(value, type, function, condition) ? value->data[0].v_pointer : nullptr;
}

// Strings and boxed values: owned, or borrowed (never freed by the value).
void set_pointer_field(YValue* value, ypointer pointer, bool borrowed) {
  value_release(value);
  value->data[0].v_pointer = pointer;
  value->data[1].v_uint = borrowed ? VALUE_NOCOPY : 0;
}

// A fundamental kind whose values hold one counted reference of what they point to.
struct CountedKind {
  YType type;
  const char* condition;
  ypointer (*ref)(ypointer);      // takes a new reference for a value that is given, not taken
  void (*unref)(ypointer);
  void (*adopt)(ypointer);        // makes a taken reference the holder's own; may be null
};

const CountedKind PARAM = {
    Y_TYPE_PARAM, "Y_VALUE_HOLDS_PARAM (value)",
    [](ypointer p) -> ypointer { return y_param_spec_ref(static_cast<YParamSpec*>(p)); },
    [](ypointer p) { y_param_spec_unref(static_cast<YParamSpec*>(p)); }, nullptr};
const CountedKind OBJECT = {
    Y_TYPE_OBJECT, "Y_VALUE_HOLDS_OBJECT (value)", [](ypointer p) { return y_object_ref(p); },
    [](ypointer p) { y_object_unref(p); }, nullptr};
// A floating variant becomes the holder's own reference, given or taken.
const CountedKind VARIANT = {
    Y_TYPE_VARIANT, "Y_VALUE_HOLDS_VARIANT (value)",
    [](ypointer p) -> ypointer { return y_variant_ref_sink(static_cast<YVariant*>(p)); },
    [](ypointer p) { y_variant_unref(static_cast<YVariant*>(p)); },
    [](ypointer p) {
      if (y_variant_is_floating(static_cast<YVariant*>(p))) y_variant_ref_sink(static_cast<YVariant*>(p));
    }};

// The value takes over the reference `p` (released at once if the value is of another type).
void take_counted(const CountedKind& kind, YValue* value, ypointer p, const char* function) {
  if (!check(value, kind.type, function, kind.condition)) {
    if (p) kind.unref(p);
    return;
  }
  if (p && kind.adopt) kind.adopt(p);
  value_release(value);
  value->data[0].v_pointer = p;
}

// The value takes a reference of its own to `p`.
void set_counted(const CountedKind& kind, YValue* value, ypointer p, const char* function) {
  if (check(value, kind.type, function, kind.condition)) take_counted(kind, value, p ? kind.ref(p) : nullptr, function);
}

}  // namespace

extern "C" {

// Needs y_type to be 0: a fresh YValue must be zeroed first and a used one unset. A refused value
// comes back unchanged, so the returned pointer does not show whether the call worked.
YValue* y_value_init(YValue* value, YType type) {
  if (!value || value->y_type != 0) {
    yarvel::log_return_if_fail_warning(LOG_DOMAIN_YOBJECT, __func__, "value is unset");
    return value;
  }
  YType fundamental = y_type_fundamental(type);
  // These are refused before anything is written, so an unset value stays unset and can still be
  // initialised with another type.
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
  // The release has to come before y_type is cleared, because it reads the type to choose how to
  // free. With the type at 0, a repeated unset frees nothing and y_value_init accepts the value
  // again.
  if (value->y_type) value_release(value);
  value->y_type = 0;
  clear_data(value);
}

// Keeps the type, so the setters work without a new y_value_init: afterwards an int reads 0 and a
// string null.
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

// Each of these lines expands to a setter and a getter. On a value of another type the setter
// changes nothing and the getter returns 0. No release is needed before a store, since numbers own
// nothing.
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
  // Plain char is signed on some platforms and unsigned on others. The cast makes the stored
  // integer the same on both: byte 0xE9 is kept as -23, not 233.
  y_value_set_schar(value, static_cast<yschar>(v_char));
}

// ---- Strings ----

void y_value_set_string(YValue* value, const ychar* v_string) {
  if (CHECK_HOLDS(value, Y_TYPE_STRING, "Y_VALUE_HOLDS_STRING (value)"))
    set_pointer_field(value, y_strdup(v_string), false);
}

void y_value_set_static_string(YValue* value, const ychar* v_string) {
  if (CHECK_HOLDS(value, Y_TYPE_STRING, "Y_VALUE_HOLDS_STRING (value)"))
    set_pointer_field(value, const_cast<ychar*>(v_string), true);
}

void y_value_take_string(YValue* value, ychar* v_string) {
  if (CHECK_HOLDS(value, Y_TYPE_STRING, "Y_VALUE_HOLDS_STRING (value)"))
    set_pointer_field(value, v_string, false);
  else
    y_free(v_string);
}

const ychar* y_value_get_string(const YValue* value) {
  return static_cast<const ychar*>(
      pointer_field(value, Y_TYPE_STRING, __func__, "Y_VALUE_HOLDS_STRING (value)"));
}

ychar* y_value_dup_string(const YValue* value) { return y_strdup(y_value_get_string(value)); }

// ---- Pointers ----

void y_value_set_pointer(YValue* value, ypointer v_pointer) {
  // The value never owns a plain pointer: value_release has no case for it, so overwriting one
  // needs no release.
  if (CHECK_HOLDS(value, Y_TYPE_POINTER, "Y_VALUE_HOLDS_POINTER (value)"))
    value->data[0].v_pointer = v_pointer;
}

ypointer y_value_get_pointer(const YValue* value) {
  return pointer_field(value, Y_TYPE_POINTER, __func__, "Y_VALUE_HOLDS_POINTER (value)");
}

// ---- Boxed values ----

void y_value_take_boxed(YValue* value, yconstpointer v_boxed) {
  if (CHECK_HOLDS(value, Y_TYPE_BOXED, "Y_VALUE_HOLDS_BOXED (value)"))
    set_pointer_field(value, const_cast<ypointer>(v_boxed), false);
}

void y_value_set_boxed(YValue* value, yconstpointer v_boxed) {
  if (CHECK_HOLDS(value, Y_TYPE_BOXED, "Y_VALUE_HOLDS_BOXED (value)"))
    set_pointer_field(value, v_boxed ? y_boxed_copy(value->y_type, v_boxed) : nullptr, false);
}

void y_value_set_static_boxed(YValue* value, yconstpointer v_boxed) {
  if (CHECK_HOLDS(value, Y_TYPE_BOXED, "Y_VALUE_HOLDS_BOXED (value)"))
    set_pointer_field(value, const_cast<ypointer>(v_boxed), true);
}

ypointer y_value_get_boxed(const YValue* value) {
  return pointer_field(value, Y_TYPE_BOXED, __func__, "Y_VALUE_HOLDS_BOXED (value)");
}

// ---- Counted references: parameter specifications, objects, variants ----

void y_value_take_param(YValue* value, YParamSpec* param) { take_counted(PARAM, value, param, __func__); }
void y_value_set_param(YValue* value, YParamSpec* param) { set_counted(PARAM, value, param, __func__); }
YParamSpec* y_value_get_param(const YValue* value) {
  return static_cast<YParamSpec*>(pointer_field(value, PARAM.type, __func__, PARAM.condition));
}

void y_value_take_object(YValue* value, ypointer v_object) { take_counted(OBJECT, value, v_object, __func__); }
void y_value_set_object(YValue* value, ypointer v_object) { set_counted(OBJECT, value, v_object, __func__); }
ypointer y_value_get_object(const YValue* value) {
  return pointer_field(value, OBJECT.type, __func__, OBJECT.condition);
}

void y_value_take_variant(YValue* value, YVariant* variant) { take_counted(VARIANT, value, variant, __func__); }
void y_value_set_variant(YValue* value, YVariant* variant) { set_counted(VARIANT, value, variant, __func__); }
YVariant* y_value_get_variant(const YValue* value) {
  return static_cast<YVariant*>(pointer_field(value, VARIANT.type, __func__, VARIANT.condition));
}

// Reads the pointer of any pointer-like kind without a warning. Numbers give null, as does a null
// value, so null does not tell an empty string value from an int.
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
