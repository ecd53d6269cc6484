// The standard marshallers: for each of the common callback signatures, one marshaller that
// reads the arguments from YValues and one that reads them from a va_list. Both are stamped out
// from one template over per-type traits, which say how a value is read, how it is promoted in a
// va_list, how it is kept alive during the call and how a result is stored.
#define Y_LOG_DOMAIN "Yarvel-YObject"

#include <cstddef>
#include <tuple>
#include <utility>

#include <yarvel/yarvel-object.h>

namespace {

// ---- Argument kinds ----

// A plain value: read from its data field, passed as read.
template <typename C, typename Promoted, C (*Get)(const YValue*)>
struct PlainArg {
  using CType = C;
  static C peek(const YValue* value) { return Get(value); }
  // Variadic arguments arrive promoted, so the read must name the promoted type: FloatArg reads a
  // ydouble and narrows it to yfloat. The list is taken by reference so that each read advances it
  // for the next argument.
  static C from_va(va_list& args) { return static_cast<C>(va_arg(args, Promoted)); }
  // A plain value needs nothing kept alive, so box and unbox do nothing. The pointer kinds below
  // inherit the rest and replace these two.
  static C box(C value, YType) { return value; }
  static void unbox(C, YType) {}
};

// Enums and flags sit in the long-sized fields of the value, unlike plain integers, so they are
// read there and narrowed to the callback's type.
yint peek_enum(const YValue* v) { return static_cast<yint>(v->data[0].v_long); }
yuint peek_flags(const YValue* v) { return static_cast<yuint>(v->data[0].v_ulong); }
yint peek_int(const YValue* v) { return v->data[0].v_int; }
yint peek_char(const YValue* v) { return v->data[0].v_int; }
yuint peek_uint(const YValue* v) { return v->data[0].v_uint; }
ylong peek_long(const YValue* v) { return v->data[0].v_long; }
yulong peek_ulong(const YValue* v) { return v->data[0].v_ulong; }
yfloat peek_float(const YValue* v) { return v->data[0].v_float; }
ydouble peek_double(const YValue* v) { return v->data[0].v_double; }
ypointer peek_pointer(const YValue* v) { return v->data[0].v_pointer; }

using BooleanArg = PlainArg<yboolean, yboolean, peek_int>;
using IntArg = PlainArg<yint, yint, peek_int>;
using UintArg = PlainArg<yuint, yuint, peek_uint>;
using LongArg = PlainArg<ylong, ylong, peek_long>;
using UlongArg = PlainArg<yulong, yulong, peek_ulong>;
using EnumArg = PlainArg<yint, yint, peek_enum>;
using FlagsArg = PlainArg<yuint, yuint, peek_flags>;
using FloatArg = PlainArg<yfloat, ydouble, peek_float>;
using DoubleArg = PlainArg<ydouble, ydouble, peek_double>;
using PointerArg = PlainArg<ypointer, ypointer, peek_pointer>;

// Written out because PlainArg needs a reader that returns exactly CType, while peek_char returns
// the yint the value holds. The narrowing to ychar happens here, on both the value and the va_list
// path.
struct SignedCharArg {
  using CType = ychar;
  static ychar peek(const YValue* v) { return static_cast<ychar>(peek_char(v)); }
  static ychar from_va(va_list& args) { return static_cast<ychar>(va_arg(args, yint)); }
  static ychar box(ychar value, YType) { return value; }
  static void unbox(ychar, YType) {}
};

struct UcharArg {
  using CType = yuchar;
  static yuchar peek(const YValue* v) { return static_cast<yuchar>(v->data[0].v_uint); }
  // A yuchar is promoted to int when passed, and reading it as yuint is allowed because its values
  // fit both types.
  static yuchar from_va(va_list& args) { return static_cast<yuchar>(va_arg(args, yuint)); }
  static yuchar box(yuchar value, YType) { return value; }
  static void unbox(yuchar, YType) {}
};

// The static-scope mark is a bit carried inside the parameter's type, not a separate argument.
bool static_scope(YType type) { return (type & Y_SIGNAL_TYPE_STATIC_SCOPE) != 0; }

// A pointer whose target must outlive the call: copied or referenced during a va_list call
// unless the caller marked it static-scope (objects are referenced regardless).
struct StringArg : PlainArg<ypointer, ypointer, peek_pointer> {
  // unbox has to test the same condition on the same type as box. If they disagreed, a copy would
  // leak or the caller's own string would be freed. Null passes through both untouched.
  static ypointer box(ypointer v, YType t) {
    return !static_scope(t) && v ? y_strdup(static_cast<const ychar*>(v)) : v;
  }
  static void unbox(ypointer v, YType t) {
    if (!static_scope(t) && v) y_free(v);
  }
};

// Takes a reference instead of a copy, so the callback sees the caller's own param spec.
struct ParamArg : PlainArg<ypointer, ypointer, peek_pointer> {
  static ypointer box(ypointer v, YType t) {
    return !static_scope(t) && v ? y_param_spec_ref(static_cast<YParamSpec*>(v)) : v;
  }
  static void unbox(ypointer v, YType t) {
    if (!static_scope(t) && v) y_param_spec_unref(static_cast<YParamSpec*>(v));
  }
};

struct BoxedArg : PlainArg<ypointer, ypointer, peek_pointer> {
  static ypointer box(ypointer v, YType t) {
    // The static-scope bit is masked off because y_boxed_copy and y_boxed_free need the bare boxed
    // type. By this point the bit is known to be clear, so the mask leaves the type as it is.
    return !static_scope(t) && v ? y_boxed_copy(t & ~Y_SIGNAL_TYPE_STATIC_SCOPE, v) : v;
  }
  static void unbox(ypointer v, YType t) {
    if (!static_scope(t) && v) y_boxed_free(t & ~Y_SIGNAL_TYPE_STATIC_SCOPE, v);
  }
};

struct ObjectArg : PlainArg<ypointer, ypointer, peek_pointer> {
  // The type is ignored on purpose of the rule above: even a static-scope object gets a reference
  // for the length of the call.
  static ypointer box(ypointer v, YType) { return v ? y_object_ref(v) : v; }
  static void unbox(ypointer v, YType) {
    if (v) y_object_unref(v);
  }
};

struct VariantArg : PlainArg<ypointer, ypointer, peek_pointer> {
  // The reference taken here through y_variant_ref_sink is the one unbox gives back with
  // y_variant_unref.
  static ypointer box(ypointer v, YType t) {
    return !static_scope(t) && v ? y_variant_ref_sink(static_cast<YVariant*>(v)) : v;
  }
  static void unbox(ypointer v, YType t) {
    if (!static_scope(t) && v) y_variant_unref(static_cast<YVariant*>(v));
  }
};

// ---- Return kinds ----

struct VoidReturn {
  using CType = void;
};

// The setter is a template argument, so its value parameter must have exactly the type the
// callback returns.
template <typename C, void (*Set)(YValue*, C)>
struct SetReturn {
  using CType = C;
  static void store(YValue* value, C result) { Set(value, result); }
};

// Passes the callback's string to the value with y_value_take_string; nothing in the marshaller
// frees it afterwards.
void take_string(YValue* value, ychar* result) { y_value_take_string(value, result); }

using BooleanReturn = SetReturn<yboolean, y_value_set_boolean>;
using StringReturn = SetReturn<ychar*, take_string>;

// ---- The two marshaller bodies ----

void refuse(const char* function, const char* condition) {
  // The function name comes in as an argument so that the warning names the exported marshaller
  // rather than this helper.
  y_return_if_fail_warning(Y_LOG_DOMAIN, function, condition);
}

// Ret comes first, then one trait per argument between the two data pointers. BooleanReturn with
// FlagsArg, for example, makes a callback type of yboolean (*)(ypointer, yuint, ypointer).
template <typename Ret, typename... Args>
struct Marshaller {
  using Callback = typename Ret::CType (*)(ypointer, typename Args::CType..., ypointer);
  // Selects the branch at compile time, since VoidReturn has no store and a void call yields
  // nothing to pass to it.
  static constexpr bool has_result = !std::is_void_v<typename Ret::CType>;

  static void pick_data(YClosure* closure, ypointer instance, ypointer& data1, ypointer& data2) {
    if (Y_CCLOSURE_SWAP_DATA(closure)) {
      data1 = closure->data;
      data2 = instance;
    } else {
      data1 = instance;
      data2 = closure->data;
    }
  }

  // A non-null marshal_data replaces the closure's own callback for this call. The stored pointer
  // is untyped, so the function behind it must really have the Callback signature.
  static Callback callback_of(YClosure* closure, ypointer marshal_data) {
    auto* cc = reinterpret_cast<YCClosure*>(closure);
    return reinterpret_cast<Callback>(marshal_data ? marshal_data : cc->callback);
  }

  template <size_t... I>
  static void call_values(YClosure* closure, YValue* return_value, const YValue* param_values,
                          ypointer marshal_data, std::index_sequence<I...>) {
    ypointer data1, data2;
    pick_data(closure, y_value_peek_pointer(param_values + 0), data1, data2);
    Callback callback = callback_of(closure, marshal_data);
    if constexpr (has_result) {
      Ret::store(return_value, callback(data1, Args::peek(param_values + 1 + I)..., data2));
    } else {
      callback(data1, Args::peek(param_values + 1 + I)..., data2);
    }
  }

  // Checks before the callback runs that a result has somewhere to go and that the count includes
  // the instance: VOID__UINT_POINTER needs exactly 3 values.
  static void generic(const char* name, YClosure* closure, YValue* return_value,
                      yuint n_param_values, const YValue* param_values, ypointer marshal_data) {
    if (has_result && !return_value) return refuse(name, "return_value != NULL");
    if (n_param_values != sizeof...(Args) + 1) return refuse(name, "n_param_values matches the signature");
    call_values(closure, return_value, param_values, marshal_data, std::index_sequence_for<Args...>{});
  }

  // Works in a fixed order: read the arguments, box them, call, unbox, then store a result. The
  // reads come first because a va_list can only be walked front to back.
  template <size_t... I>
  static void call_va(YClosure* closure, YValue* return_value, ypointer instance, va_list args,
                      ypointer marshal_data, YType* param_types, std::index_sequence<I...>) {
    va_list args_copy;
    // Reading from a copy leaves the caller's list where it was. A local is also needed because
    // va_list is an array type on some platforms, where the parameter is really a pointer and
    // could not bind to from_va's reference.
    va_copy(args_copy, args);
    // Braces evaluate left to right, so the arguments are read in order.
    std::tuple<typename Args::CType...> values{Args::from_va(args_copy)...};
    va_end(args_copy);
    ((std::get<I>(values) = Args::box(std::get<I>(values), param_types[I])), ...);

    ypointer data1, data2;
    pick_data(closure, instance, data1, data2);
    Callback callback = callback_of(closure, marshal_data);
    if constexpr (has_result) {
      // The result waits in a local while the arguments are unboxed, so a returned pointer must
      // remain valid once the boxed copies are gone.
      auto result = callback(data1, std::get<I>(values)..., data2);
      (Args::unbox(std::get<I>(values), param_types[I]), ...);
      Ret::store(return_value, result);
    } else {
      callback(data1, std::get<I>(values)..., data2);
      (Args::unbox(std::get<I>(values), param_types[I]), ...);
    }
  }

  // There is no count to check here, so the caller must supply a va_list that matches Args and one
  // param_types entry for each of them, in the same order.
  static void va(const char* name, YClosure* closure, YValue* return_value, ypointer instance,
                 va_list args, ypointer marshal_data, YType* param_types) {
    if (has_result && !return_value) return refuse(name, "return_value != NULL");
    call_va(closure, return_value, instance, args, marshal_data, param_types,
            std::index_sequence_for<Args...>{});
  }
};

}  // namespace

// Defines two functions per signature, the second with a v appended: BOOL__FLAGS gives
// y_cclosure_marshal_BOOL__FLAGS and y_cclosure_marshal_BOOL__FLAGSv. __func__ is expanded inside
// each, so a refused call is reported under its exported name. The traits after the name must
// follow the callback's argument order.
#define Y_DEFINE_MARSHALLER(name, ...)                                                          \
  void y_cclosure_marshal_##name(YClosure* closure, YValue* return_value, yuint n_param_values, \
                                 const YValue* param_values, ypointer, ypointer marshal_data) { \
    Marshaller<__VA_ARGS__>::generic(__func__, closure, return_value, n_param_values,           \
                                     param_values, marshal_data);                               \
  }                                                                                             \
  void y_cclosure_marshal_##name##v(YClosure* closure, YValue* return_value, ypointer instance, \
                                    va_list args, ypointer marshal_data, int,                   \
                                    YType* param_types) {                                       \
    Marshaller<__VA_ARGS__>::va(__func__, closure, return_value, instance, args, marshal_data,  \
                                param_types);                                                   \
  }

extern "C" {
// With no argument traits the packs are empty: the value form expects just the instance, and the
// va_list form reads neither args nor param_types.
Y_DEFINE_MARSHALLER(VOID__VOID, VoidReturn)
Y_DEFINE_MARSHALLER(VOID__BOOLEAN, VoidReturn, BooleanArg)
Y_DEFINE_MARSHALLER(VOID__CHAR, VoidReturn, SignedCharArg)
Y_DEFINE_MARSHALLER(VOID__UCHAR, VoidReturn, UcharArg)
Y_DEFINE_MARSHALLER(VOID__INT, VoidReturn, IntArg)
Y_DEFINE_MARSHALLER(VOID__UINT, VoidReturn, UintArg)
Y_DEFINE_MARSHALLER(VOID__LONG, VoidReturn, LongArg)
Y_DEFINE_MARSHALLER(VOID__ULONG, VoidReturn, UlongArg)
Y_DEFINE_MARSHALLER(VOID__ENUM, VoidReturn, EnumArg)
Y_DEFINE_MARSHALLER(VOID__FLAGS, VoidReturn, FlagsArg)
Y_DEFINE_MARSHALLER(VOID__FLOAT, VoidReturn, FloatArg)
Y_DEFINE_MARSHALLER(VOID__DOUBLE, VoidReturn, DoubleArg)
Y_DEFINE_MARSHALLER(VOID__STRING, VoidReturn, StringArg)
Y_DEFINE_MARSHALLER(VOID__PARAM, VoidReturn, ParamArg)
Y_DEFINE_MARSHALLER(VOID__BOXED, VoidReturn, BoxedArg)
Y_DEFINE_MARSHALLER(VOID__POINTER, VoidReturn, PointerArg)
Y_DEFINE_MARSHALLER(VOID__OBJECT, VoidReturn, ObjectArg)
Y_DEFINE_MARSHALLER(VOID__VARIANT, VoidReturn, VariantArg)
Y_DEFINE_MARSHALLER(VOID__UINT_POINTER, VoidReturn, UintArg, PointerArg)
Y_DEFINE_MARSHALLER(BOOL__FLAGS, BooleanReturn, FlagsArg)
Y_DEFINE_MARSHALLER(STRING__OBJECT_POINTER, StringReturn, ObjectArg, PointerArg)
Y_DEFINE_MARSHALLER(BOOL__BOXED_BOXED, BooleanReturn, BoxedArg, BoxedArg)
}  // extern "C"
