/** @file
 * yarvel-object.h: the C interface of the Yarvel object layer.
 *
 * The basic C types, the type registry (YType), the generic value holder YValue, closures and
 * the standard marshallers, parameter specifications, reference-counted objects, boxed types,
 * and the few memory and variant calls that marshallers need. Code written by
 * yarvel-genmarshal includes this header and links with libyarvel-object.
 *
 * Plain C99 (and valid C++). Defining Y_ENABLE_DEBUG before the marshaller code makes the
 * generated value-peek macros go through the checked y_value_get_*() calls instead of reading
 * the YValue fields directly.
 */
#ifndef YARVEL_OBJECT_H
#define YARVEL_OBJECT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "core/api.h"
#include "ymacros.h"

/** Copies a va_list so that it can be walked twice. */
#ifndef Y_VA_COPY
#define Y_VA_COPY(ap1, ap2) va_copy(ap1, ap2)
#endif

Y_BEGIN_DECLS
YARVEL_API_BEGIN

/* ---- Basic types ---- */

/** @{ */
/** The C types that generated code is written in: the C types they are named after. */
typedef int yint;
typedef unsigned int yuint;
typedef long ylong;
typedef unsigned long yulong;
typedef int64_t yint64;
typedef uint64_t yuint64;
typedef yint yboolean;
typedef char ychar;
typedef unsigned char yuchar;
typedef signed char yschar;
typedef float yfloat;
typedef double ydouble;
typedef void *ypointer;
typedef const void *yconstpointer;
typedef size_t ysize;
/** @} */

/** @{ */
/** The values of a yboolean. */
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
/** @} */

/* ---- Memory ---- */

/** Returns a newly allocated copy of str (NULL for NULL); free it with y_free(). */
ychar *y_strdup(const ychar *str);
/** Returns `size` newly allocated zero bytes; free them with y_free(). */
void *y_malloc0(ysize size);
/** Frees memory of the object layer; NULL is allowed. */
void y_free(ypointer mem);

/* ---- Refused preconditions ---- */

/** The log domain of refused preconditions; define it before the header to name one. */
#ifndef Y_LOG_DOMAIN
#define Y_LOG_DOMAIN ((const char *) 0)
#endif

/** Logs the critical message "FUNCTION: assertion 'EXPR' failed" in log_domain. */
void y_return_if_fail_warning(const char *log_domain, const char *function, const char *expression);

/** @{ */
/** Returns from the function (with `val`) after logging the refusal when `expr` is false. */
#define y_return_if_fail(expr)                                                     \
  do {                                                                             \
    if (!(expr)) {                                                                 \
      y_return_if_fail_warning(Y_LOG_DOMAIN, __func__, #expr);                     \
      return;                                                                      \
    }                                                                              \
  } while (0)

#define y_return_val_if_fail(expr, val)                                            \
  do {                                                                             \
    if (!(expr)) {                                                                 \
      y_return_if_fail_warning(Y_LOG_DOMAIN, __func__, #expr);                     \
      return (val);                                                                \
    }                                                                              \
  } while (0)
/** @} */

/* ---- Type registry ----
 *
 * A type identifier is a number whose low two bits are zero. Fundamental types have the
 * identifiers 0 .. 1020 (fundamental number shifted left by 2); derived types lie above. 0 is
 * the invalid type. Every type has a unique name, a parent (0 for a fundamental) and children. */

/** A type identifier. */
typedef size_t YType;

/** How far a fundamental number is shifted into its identifier. */
#define Y_TYPE_FUNDAMENTAL_SHIFT 2
/** The largest fundamental number. */
#define Y_TYPE_FUNDAMENTAL_MAX 255
/** The identifier of fundamental number `x`. */
#define Y_TYPE_MAKE_FUNDAMENTAL(x) ((YType) ((x) << Y_TYPE_FUNDAMENTAL_SHIFT))

/** @{ */
/** The fundamental types; Y_TYPE_INVALID (0) is no type. */
#define Y_TYPE_INVALID Y_TYPE_MAKE_FUNDAMENTAL(0)
#define Y_TYPE_NONE Y_TYPE_MAKE_FUNDAMENTAL(1)
#define Y_TYPE_INTERFACE Y_TYPE_MAKE_FUNDAMENTAL(2)
#define Y_TYPE_CHAR Y_TYPE_MAKE_FUNDAMENTAL(3)
#define Y_TYPE_UCHAR Y_TYPE_MAKE_FUNDAMENTAL(4)
#define Y_TYPE_BOOLEAN Y_TYPE_MAKE_FUNDAMENTAL(5)
#define Y_TYPE_INT Y_TYPE_MAKE_FUNDAMENTAL(6)
#define Y_TYPE_UINT Y_TYPE_MAKE_FUNDAMENTAL(7)
#define Y_TYPE_LONG Y_TYPE_MAKE_FUNDAMENTAL(8)
#define Y_TYPE_ULONG Y_TYPE_MAKE_FUNDAMENTAL(9)
#define Y_TYPE_INT64 Y_TYPE_MAKE_FUNDAMENTAL(10)
#define Y_TYPE_UINT64 Y_TYPE_MAKE_FUNDAMENTAL(11)
#define Y_TYPE_ENUM Y_TYPE_MAKE_FUNDAMENTAL(12)
#define Y_TYPE_FLAGS Y_TYPE_MAKE_FUNDAMENTAL(13)
#define Y_TYPE_FLOAT Y_TYPE_MAKE_FUNDAMENTAL(14)
#define Y_TYPE_DOUBLE Y_TYPE_MAKE_FUNDAMENTAL(15)
#define Y_TYPE_STRING Y_TYPE_MAKE_FUNDAMENTAL(16)
#define Y_TYPE_POINTER Y_TYPE_MAKE_FUNDAMENTAL(17)
#define Y_TYPE_BOXED Y_TYPE_MAKE_FUNDAMENTAL(18)
#define Y_TYPE_PARAM Y_TYPE_MAKE_FUNDAMENTAL(19)
#define Y_TYPE_OBJECT Y_TYPE_MAKE_FUNDAMENTAL(20)
#define Y_TYPE_VARIANT Y_TYPE_MAKE_FUNDAMENTAL(21)
/** @} */

/** Set in a signal parameter's type when the value is known to outlive the emission, so that
 * marshallers need not copy it. Never part of a real type identifier. */
#define Y_SIGNAL_TYPE_STATIC_SCOPE ((YType) 1)

/** The type registered under name, or 0. */
YType y_type_from_name(const char *name);
/** The type's name, or NULL for an identifier no type has. */
const char *y_type_name(YType type);
/** The type's parent, or 0 for a fundamental type. */
YType y_type_parent(YType type);
/** The fundamental type the type derives from (itself for a fundamental type). */
YType y_type_fundamental(YType type);
/** Whether type is is_a_type or derived from it. */
yboolean y_type_is_a(YType type, YType is_a_type);
/** The direct children in registration order, terminated by 0; free with y_free(). n_children
 * (may be NULL) receives their number. */
YType *y_type_children(YType type, yuint *n_children);
/** Registers a type below parent (not 0); instance_size is the size of an object instance for
 * types below Y_TYPE_OBJECT (at least sizeof (YObject)), else 0. Returns 0 if name is taken. */
YType y_type_register_static(YType parent, const char *name, ysize instance_size);

/* ---- Values ---- */

/** A value of any registered type: its type and the value's storage. */
typedef struct _YValue YValue;
struct _YValue {
  YType y_type;  /**< The value's type; 0 for a value without one. */
  union {
    yint v_int;
    yuint v_uint;
    ylong v_long;
    yulong v_ulong;
    yint64 v_int64;
    yuint64 v_uint64;
    yfloat v_float;
    ydouble v_double;
    ypointer v_pointer;
  } data[2];  /**< The storage; which member is used depends on the type. */
};

/** An empty YValue, to be given a type with y_value_init(). */
#define Y_VALUE_INIT { 0, { { 0 }, { 0 } } }

/** A parameter specification: a name and a value type. */
typedef struct _YParamSpec YParamSpec;
/** A reference-counted object instance. */
typedef struct _YObject YObject;
/** A typed value of the base library, reference counted. */
typedef struct _YVariant YVariant;

/** Gives a zeroed value (y_type 0) the type and its default (0, NULL). Returns value. */
YValue *y_value_init(YValue *value, YType type);
/** Releases what the value holds and zeroes it (y_type 0). */
void y_value_unset(YValue *value);
/** Releases what the value holds and sets the type's default, keeping the type. */
YValue *y_value_reset(YValue *value);
/** Whether the value holds a value of type, or of a type derived from it. */
yboolean y_value_holds(const YValue *value, YType type);

/** @{ */
/** Sets or gets the value held by a value of that type (or one derived from it); a value of
 * another type is a refused precondition. */
void y_value_set_boolean(YValue *value, yboolean v_boolean);
yboolean y_value_get_boolean(const YValue *value);
void y_value_set_char(YValue *value, ychar v_char);
void y_value_set_schar(YValue *value, yschar v_char);
yschar y_value_get_schar(const YValue *value);
void y_value_set_uchar(YValue *value, yuchar v_uchar);
yuchar y_value_get_uchar(const YValue *value);
void y_value_set_int(YValue *value, yint v_int);
yint y_value_get_int(const YValue *value);
void y_value_set_uint(YValue *value, yuint v_uint);
yuint y_value_get_uint(const YValue *value);
void y_value_set_long(YValue *value, ylong v_long);
ylong y_value_get_long(const YValue *value);
void y_value_set_ulong(YValue *value, yulong v_ulong);
yulong y_value_get_ulong(const YValue *value);
void y_value_set_int64(YValue *value, yint64 v_int64);
yint64 y_value_get_int64(const YValue *value);
void y_value_set_uint64(YValue *value, yuint64 v_uint64);
yuint64 y_value_get_uint64(const YValue *value);
void y_value_set_enum(YValue *value, yint v_enum);
yint y_value_get_enum(const YValue *value);
void y_value_set_flags(YValue *value, yuint v_flags);
yuint y_value_get_flags(const YValue *value);
void y_value_set_float(YValue *value, yfloat v_float);
yfloat y_value_get_float(const YValue *value);
void y_value_set_double(YValue *value, ydouble v_double);
ydouble y_value_get_double(const YValue *value);
/** @} */

/** @{ */
/** Strings: set copies, set_static borrows, take adopts memory from y_strdup()/y_malloc0();
 * get borrows and dup copies. */
void y_value_set_string(YValue *value, const ychar *v_string);
void y_value_set_static_string(YValue *value, const ychar *v_string);
void y_value_take_string(YValue *value, ychar *v_string);
const ychar *y_value_get_string(const YValue *value);
ychar *y_value_dup_string(const YValue *value);
/** @} */

/** @{ */
/** Sets or gets the pointer held by a value of a pointer type. */
void y_value_set_pointer(YValue *value, ypointer v_pointer);
ypointer y_value_get_pointer(const YValue *value);
/** @} */

/** @{ */
/** Reference-holding kinds: set takes a new reference (or copy), set_static borrows, take adopts
 * the caller's; get borrows. */
void y_value_set_param(YValue *value, YParamSpec *param);
void y_value_take_param(YValue *value, YParamSpec *param);
YParamSpec *y_value_get_param(const YValue *value);
void y_value_set_boxed(YValue *value, yconstpointer v_boxed);
void y_value_set_static_boxed(YValue *value, yconstpointer v_boxed);
void y_value_take_boxed(YValue *value, yconstpointer v_boxed);
ypointer y_value_get_boxed(const YValue *value);
void y_value_set_object(YValue *value, ypointer v_object);
void y_value_take_object(YValue *value, ypointer v_object);
ypointer y_value_get_object(const YValue *value);
void y_value_set_variant(YValue *value, YVariant *variant);
void y_value_take_variant(YValue *value, YVariant *variant);
YVariant *y_value_get_variant(const YValue *value);
/** @} */

/** The pointer a value of a pointer-holding type holds (NULL otherwise), unchecked. */
ypointer y_value_peek_pointer(const YValue *value);

/* ---- Closures ---- */

/** A callback with its data and the marshaller that calls it with values. */
typedef struct _YClosure YClosure;
/** A closure over a C function. */
typedef struct _YCClosure YCClosure;
/** A C function of any signature, cast for storage. */
typedef void (*YCallback)(void);
/** Releases a closure's data. */
typedef void (*YClosureNotify)(ypointer data, YClosure *closure);
/** Calls a closure's callback with the values in `param_values`, storing its result in
 * `return_value` (may be NULL). */
typedef void (*YClosureMarshal)(YClosure *closure, YValue *return_value, yuint n_param_values,
                                const YValue *param_values, ypointer invocation_hint,
                                ypointer marshal_data);
/** Calls a closure's callback with `instance` and the arguments in `args`. */
typedef void (*YVaClosureMarshal)(YClosure *closure, YValue *return_value, ypointer instance,
                                  va_list args, ypointer marshal_data, int n_params,
                                  YType *param_types);

struct _YClosure {
  yuint ref_count;               /**< The number of references. */
  yuint derivative_flag; /**< set: call the callback with the data first (swapped) */
  YClosureMarshal marshal;       /**< Calls the callback with values. */
  YVaClosureMarshal va_marshal;  /**< Calls the callback with a va_list, or NULL. */
  ypointer data;                 /**< The callback's data. */
  YClosureNotify destroy_data;   /**< Releases the data, or NULL. */
};

struct _YCClosure {
  YClosure closure;   /**< The closure part. */
  ypointer callback;  /**< The C function. */
};

/** Whether the closure passes its data as the first callback argument and the instance last. */
#define Y_CCLOSURE_SWAP_DATA(cclosure) (((YClosure *) (cclosure))->derivative_flag)
/** Casts a function to a YCallback. */
#define Y_CALLBACK(f) ((YCallback) (f))

/** A closure calling callback (instance, ..., user_data); reference count 1. */
YClosure *y_cclosure_new(YCallback callback, ypointer user_data, YClosureNotify destroy_data);
/** The same with user_data first and the instance last. */
YClosure *y_cclosure_new_swap(YCallback callback, ypointer user_data, YClosureNotify destroy_data);
/** Adds a reference; returns `closure`. */
YClosure *y_closure_ref(YClosure *closure);
/** Drops a reference; the last one calls destroy_data and frees the closure. */
void y_closure_unref(YClosure *closure);
/** Sets the marshaller that calls the callback with values. */
void y_closure_set_marshal(YClosure *closure, YClosureMarshal marshal);
/** Sets the marshaller that calls the callback with a va_list. */
void y_closure_set_va_marshal(YClosure *closure, YVaClosureMarshal va_marshal);
/** Calls the closure's marshaller; param_values[0] holds the instance. */
void y_closure_invoke(YClosure *closure, YValue *return_value, yuint n_param_values,
                      const YValue *param_values, ypointer invocation_hint);
/** Calls the closure's va_list marshaller with the instance and the remaining arguments. */
void y_closure_invoke_va(YClosure *closure, YValue *return_value, ypointer instance, va_list args,
                         int n_params, YType *param_types);

/* ---- Standard marshallers ---- */

/** Declares the standard marshaller `y_cclosure_marshal_NAME` and its va_list form `...v`, for
 * callbacks of the signature its name spells (RETURN__ARGUMENTS). */
#define Y_STANDARD_MARSHALLER(name)                                                          \
  void y_cclosure_marshal_##name(YClosure *closure, YValue *return_value, yuint n_param_values, \
                                 const YValue *param_values, ypointer invocation_hint,      \
                                 ypointer marshal_data);                                    \
  void y_cclosure_marshal_##name##v(YClosure *closure, YValue *return_value, ypointer instance, \
                                    va_list args, ypointer marshal_data, int n_params,      \
                                    YType *param_types);

Y_STANDARD_MARSHALLER(VOID__VOID)
Y_STANDARD_MARSHALLER(VOID__BOOLEAN)
Y_STANDARD_MARSHALLER(VOID__CHAR)
Y_STANDARD_MARSHALLER(VOID__UCHAR)
Y_STANDARD_MARSHALLER(VOID__INT)
Y_STANDARD_MARSHALLER(VOID__UINT)
Y_STANDARD_MARSHALLER(VOID__LONG)
Y_STANDARD_MARSHALLER(VOID__ULONG)
Y_STANDARD_MARSHALLER(VOID__ENUM)
Y_STANDARD_MARSHALLER(VOID__FLAGS)
Y_STANDARD_MARSHALLER(VOID__FLOAT)
Y_STANDARD_MARSHALLER(VOID__DOUBLE)
Y_STANDARD_MARSHALLER(VOID__STRING)
Y_STANDARD_MARSHALLER(VOID__PARAM)
Y_STANDARD_MARSHALLER(VOID__BOXED)
Y_STANDARD_MARSHALLER(VOID__POINTER)
Y_STANDARD_MARSHALLER(VOID__OBJECT)
Y_STANDARD_MARSHALLER(VOID__VARIANT)
Y_STANDARD_MARSHALLER(VOID__UINT_POINTER)
/** These two return a yboolean; their names use the short spelling BOOL. */
Y_STANDARD_MARSHALLER(BOOL__FLAGS)
Y_STANDARD_MARSHALLER(STRING__OBJECT_POINTER)
Y_STANDARD_MARSHALLER(BOOL__BOXED_BOXED)
#undef Y_STANDARD_MARSHALLER

/* ---- Parameter specifications ---- */

struct _YParamSpec {
  const ychar *name;   /**< owned */
  YType value_type;    /**< The type of the values it describes. */
  yuint ref_count;     /**< The number of references. */
};

/** A parameter specification named name for values of value_type; reference count 1. */
YParamSpec *y_param_spec_new(const ychar *name, YType value_type);
/** Adds a reference; returns `pspec`. */
YParamSpec *y_param_spec_ref(YParamSpec *pspec);
/** Drops a reference; the last one frees it. */
void y_param_spec_unref(YParamSpec *pspec);

/* ---- Objects ---- */

/** Releases what an object instance holds before its memory is freed. */
typedef void (*YObjectFinalizeFunc)(YObject *object);

struct _YObject {
  YType y_type;     /**< The instance's type. */
  yuint ref_count;  /**< The number of references. */
  YObjectFinalizeFunc finalize; /**< called before the memory is freed; may be NULL */
};

/** A zeroed instance of type (Y_TYPE_OBJECT or a type below it); reference count 1. */
ypointer y_object_new(YType type);
/** Adds a reference; returns `object`. */
ypointer y_object_ref(ypointer object);
/** Drops a reference; the last one calls finalize and frees the instance. */
void y_object_unref(ypointer object);

/* ---- Boxed types ---- */

/** Copies a boxed value. */
typedef ypointer (*YBoxedCopyFunc)(ypointer boxed);
/** Frees a boxed value. */
typedef void (*YBoxedFreeFunc)(ypointer boxed);

/** Registers a boxed type below Y_TYPE_BOXED; 0 if the name is taken. */
YType y_boxed_type_register_static(const ychar *name, YBoxedCopyFunc boxed_copy,
                                   YBoxedFreeFunc boxed_free);
/** A copy of src_boxed made by the type's copy function (NULL for NULL). */
ypointer y_boxed_copy(YType boxed_type, yconstpointer src_boxed);
/** Frees `boxed` with the type's free function. */
void y_boxed_free(YType boxed_type, ypointer boxed);

/* ---- Variants ----
 * A YVariant made by the C API starts with a floating reference: the first y_variant_ref_sink()
 * takes it over, later ones add a reference. */

/** A floating variant holding the value written in text form (NULL when it does not parse). */
YVariant *y_variant_new_parsed_text(const ychar *text);
/** Adds a reference; returns `value`. */
YVariant *y_variant_ref(YVariant *value);
/** Takes over the floating reference, or adds one when there is none; returns `value`. */
YVariant *y_variant_ref_sink(YVariant *value);
/** Drops a reference; the last one frees the variant. */
void y_variant_unref(YVariant *value);
/** Whether the variant still has its floating reference. */
yboolean y_variant_is_floating(YVariant *value);
/** The value's text form with type annotations; free with y_free(). */
ychar *y_variant_print(YVariant *value);

YARVEL_API_END
Y_END_DECLS

#endif /* YARVEL_OBJECT_H */
