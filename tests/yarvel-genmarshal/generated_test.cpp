// Calls the marshallers that yarvel-genmarshal wrote for all_types.list (compiled as C in two
// builds: direct field access, and checked getters under Y_ENABLE_DEBUG) through closures, with
// YValues and with va_lists, and checks what the callback received and what was stored.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/core/log.h"
#include "debug_marshal.h"
#include "direct_marshal.h"

namespace {

// The values index both tables in MarshallerSet, so a new signature must go in at the same
// position here and in both lists of MARSHALLER_SET. DOUBLE__MIXED and VOID__REFS are short names
// for the two five-argument signatures, and N_SIGS gives the table size.
enum Sig {
  VOID__VOID, VOID__NONE, NONE__INT, BOOLEAN__BOOLEAN, BOOL__BOOL, CHAR__CHAR, UCHAR__UCHAR,
  INT__INT, UINT__UINT, LONG__LONG, ULONG__ULONG, INT64__INT64, UINT64__UINT64, ENUM__ENUM,
  FLAGS__FLAGS, FLOAT__FLOAT, DOUBLE__DOUBLE, STRING__STRING, PARAM__PARAM, BOXED__BOXED,
  POINTER__POINTER, OBJECT__OBJECT, VARIANT__VARIANT, DOUBLE__MIXED, VOID__REFS, VOID__UINT_POINTER,
  N_SIGS
};

// The marshallers of one build. For a given Sig, generic takes an array of YValues and va takes a
// va_list, and both must lead to the same callback arguments.
struct MarshallerSet {
  const char* name;
  YClosureMarshal generic[N_SIGS];
  YVaClosureMarshal va[N_SIGS];
};

// Aliases (VOID__NONE, NONE__INT, BOOL__BOOL) exist only as #defines of the generic names; their
// va_list marshallers are those of the canonical names.
#define MARSHALLER_SET(p)                                                                      \
  MarshallerSet {                                                                              \
    #p,                                                                                        \
    {p##_VOID__VOID, p##_VOID__NONE, p##_NONE__INT, p##_BOOLEAN__BOOLEAN, p##_BOOL__BOOL,      \
     p##_CHAR__CHAR, p##_UCHAR__UCHAR, p##_INT__INT, p##_UINT__UINT, p##_LONG__LONG,           \
     p##_ULONG__ULONG, p##_INT64__INT64, p##_UINT64__UINT64, p##_ENUM__ENUM, p##_FLAGS__FLAGS, \
     p##_FLOAT__FLOAT, p##_DOUBLE__DOUBLE, p##_STRING__STRING, p##_PARAM__PARAM,               \
     p##_BOXED__BOXED, p##_POINTER__POINTER, p##_OBJECT__OBJECT, p##_VARIANT__VARIANT,         \
     p##_DOUBLE__CHAR_UCHAR_FLOAT_INT64_ENUM, p##_VOID__STRING_BOXED_PARAM_OBJECT_VARIANT,     \
     p##_VOID__UINT_POINTER},                                                                  \
    {p##_VOID__VOIDv, p##_VOID__VOIDv, p##_VOID__INTv, p##_BOOLEAN__BOOLEANv,                  \
     p##_BOOLEAN__BOOLEANv, p##_CHAR__CHARv, p##_UCHAR__UCHARv, p##_INT__INTv, p##_UINT__UINTv, \
     p##_LONG__LONGv, p##_ULONG__ULONGv, p##_INT64__INT64v, p##_UINT64__UINT64v,               \
     p##_ENUM__ENUMv, p##_FLAGS__FLAGSv, p##_FLOAT__FLOATv, p##_DOUBLE__DOUBLEv,               \
     p##_STRING__STRINGv, p##_PARAM__PARAMv, p##_BOXED__BOXEDv, p##_POINTER__POINTERv,         \
     p##_OBJECT__OBJECTv, p##_VARIANT__VARIANTv, p##_DOUBLE__CHAR_UCHAR_FLOAT_INT64_ENUMv,     \
     p##_VOID__STRING_BOXED_PARAM_OBJECT_VARIANTv, p##_VOID__UINT_POINTERv}                    \
  }

// The order matters: the last test uses SETS[0] as the direct-access build. The names come from
// the macro argument, and that test also compares them as strings.
const MarshallerSet SETS[] = {MARSHALLER_SET(test_direct_marshal), MARSHALLER_SET(test_debug_marshal)};

// ---- Fixtures ----

int boxed_copies = 0;
// Both counters are global because the boxed type's hooks are plain functions; a test that reads
// them has to zero them first.
int boxed_frees = 0;
ypointer int_box_copy(ypointer p) {
  ++boxed_copies;
  // Allocated with y_malloc0 because int_box_free releases it with y_free.
  auto* copy = static_cast<int*>(y_malloc0(sizeof(int)));
  *copy = *static_cast<int*>(p);
  return copy;
}
void int_box_free(ypointer p) {
  ++boxed_frees;
  y_free(p);
}
// The function-local static makes the registration run once, on first use; later calls return the
// same type id, as a type name can be registered only once.
YType int_box_type() {
  static YType type = y_boxed_type_register_static("GeneratedTestIntBox", int_box_copy, int_box_free);
  return type;
}

// Only the address matters: it is a pointer value that the tests can recognise again.
int pointer_marker = 0;

// Owns one reference to each of the object, the pspec and the variant, which the destructor drops.
// The reference counts expected in the va_list scope test start from this single reference.
struct Fixtures {
  YObject* object = static_cast<YObject*>(y_object_new(Y_TYPE_OBJECT));
  YParamSpec* pspec = y_param_spec_new("width", Y_TYPE_INT);
  // A new variant is floating, and the first ref_sink takes it over. Sinking it here makes the
  // reference the fixture's own, so later calls that sink the variant add a reference instead of
  // taking this one.
  YVariant* variant = y_variant_ref_sink(y_variant_new_parsed_text("('x', uint32 7)"));
  // A plain member, not heap memory, so it must never reach int_box_free; the tests hand it over
  // as a static boxed value or let it be copied.
  int boxed = 41;
  ~Fixtures() {
    y_object_unref(object);
    y_param_spec_unref(pspec);
    y_variant_unref(variant);
  }
};

std::string print_variant(YVariant* variant) {
  if (!variant) return "(null variant)";
  char* text = y_variant_print(variant);
  std::string out = text;
  // The printed text belongs to the caller, so it is freed once std::string has its own copy.
  y_free(text);
  return out;
}

std::string describe_double(double d) {
  char text[32];
  // %g keeps six significant digits and drops trailing zeros, so 1.25 gives "1.25" and -2.5e300
  // gives "-2.5e+300". The test values are chosen to survive that rounding.
  std::snprintf(text, sizeof text, "%g", d);
  return text;
}

// The value a YValue holds, as text.
std::string describe(const YValue* v) {
  // Switching on the fundamental type lets a derived type such as GeneratedTestIntBox land in the
  // Y_TYPE_BOXED case.
  switch (y_type_fundamental(v->y_type)) {
    case Y_TYPE_BOOLEAN: return y_value_get_boolean(v) ? "true" : "false";
    case Y_TYPE_CHAR: return std::to_string(y_value_get_schar(v));
    case Y_TYPE_UCHAR: return std::to_string(y_value_get_uchar(v));
    case Y_TYPE_INT: return std::to_string(y_value_get_int(v));
    case Y_TYPE_UINT: return std::to_string(y_value_get_uint(v));
    case Y_TYPE_LONG: return std::to_string(y_value_get_long(v));
    case Y_TYPE_ULONG: return std::to_string(y_value_get_ulong(v));
    case Y_TYPE_INT64: return std::to_string(y_value_get_int64(v));
    case Y_TYPE_UINT64: return std::to_string(y_value_get_uint64(v));
    case Y_TYPE_ENUM: return std::to_string(y_value_get_enum(v));
    case Y_TYPE_FLAGS: return std::to_string(y_value_get_flags(v));
    case Y_TYPE_FLOAT: return describe_double(y_value_get_float(v));
    case Y_TYPE_DOUBLE: return describe_double(y_value_get_double(v));
    case Y_TYPE_STRING: return std::string("'") + y_value_get_string(v) + "'";
    case Y_TYPE_PARAM: return std::string("param ") + y_value_get_param(v)->name;
    case Y_TYPE_BOXED: return "box " + std::to_string(*static_cast<int*>(y_value_get_boxed(v)));
    case Y_TYPE_POINTER: return y_value_get_pointer(v) == &pointer_marker ? "marker" : "other";
    // Prints the type name stored in the instance itself, not the type the YValue was initialised
    // with.
    case Y_TYPE_OBJECT: return y_type_name(static_cast<YObject*>(y_value_get_object(v))->y_type);
    case Y_TYPE_VARIANT: return print_variant(y_value_get_variant(v));
  }
  return "?";
}

// ---- Callbacks ----

struct Seen {
  ypointer data1 = nullptr;
  ypointer data2 = nullptr;
  // Lets a test tell a callback that ran once from one that was skipped or ran twice.
  int calls = 0;
  std::string args;
};
// Global because the callbacks are plain C function pointers and cannot capture anything. It holds
// the latest call only, so it is reset before a run whose count matters.
Seen seen;

// Shared by the callbacks in this file: it overwrites the pointers and the text but adds to the
// count.
void record(ypointer d1, ypointer d2, std::string args) {
  seen.data1 = d1;
  seen.data2 = d2;
  ++seen.calls;
  seen.args = std::move(args);
}

// std::to_string has no char overload, so a ychar is promoted to int and -7 prints as "-7" and not
// as a character. A yboolean prints as "1", where describe gives "true".
template <typename T> std::string as_number(T v) { return std::to_string(v); }
std::string as_double(ydouble v) { return describe_double(v); }
std::string as_float(yfloat v) { return describe_double(v); }
// This and the helpers below take ypointer because they serve as template arguments of echo, whose
// Describe parameter must match the callback's argument type exactly.
std::string as_string(ypointer v) { return std::string("'") + static_cast<const char*>(v) + "'"; }
std::string as_param(ypointer v) { return std::string("param ") + static_cast<YParamSpec*>(v)->name; }
std::string as_boxed(ypointer v) { return "box " + std::to_string(*static_cast<int*>(v)); }
std::string as_pointer(ypointer v) { return v == &pointer_marker ? "marker" : "other"; }
std::string as_object(ypointer v) { return y_type_name(static_cast<YObject*>(v)->y_type); }
std::string as_variant(ypointer v) { return print_variant(static_cast<YVariant*>(v)); }

// Plain values own nothing, so the argument can be returned as it is. The pointer case uses it
// too, since Y_TYPE_POINTER holds a bare address.
template <typename T> T same(T v) { return v; }
// The result YValue is unset after each call and releases what it holds, so this callback and the
// four below return a fresh copy or an extra reference. Returning the argument itself would
// release something the callback does not own.
ychar* dup_string(ypointer v) { return y_strdup(static_cast<const char*>(v)); }
YParamSpec* ref_param(ypointer v) { return y_param_spec_ref(static_cast<YParamSpec*>(v)); }
ypointer copy_boxed(ypointer v) { return y_boxed_copy(int_box_type(), v); }
YObject* ref_object(ypointer v) { return static_cast<YObject*>(y_object_ref(v)); }
YVariant* ref_variant(ypointer v) { return y_variant_ref(static_cast<YVariant*>(v)); }

// Records its data and argument and returns Result (argument).
template <typename R, typename A, std::string (*Describe)(A), R (*Result)(A)>
R echo(ypointer d1, A a, ypointer d2) {
  // The description is taken as text before Result runs, so seen stays valid after the marshaller
  // has freed its copy of the argument.
  record(d1, d2, Describe(a));
  return Result(a);
}

// The counterpart of echo for signatures without a result; it leaves nothing for the marshaller to
// store.
template <typename A, std::string (*Describe)(A)>
void sink(ypointer d1, A a, ypointer d2) {
  record(d1, d2, Describe(a));
}

void no_args(ypointer d1, ypointer d2) { record(d1, d2, ""); }

// A va_list call from the emitter's side.
void call_va(YVaClosureMarshal marshal, YClosure* closure, YValue* result, ypointer instance,
             int n_params, YType* types, ...) {
  // A va_list can only be started inside a variadic function, which is why this wrapper exists.
  // Reading begins after types, so the optional values are exactly the signature's arguments,
  // without the instance.
  va_list args;
  va_start(args, types);
  // The nullptr is marshal_data, which leaves the closure's own callback as the function to call.
  marshal(closure, result, instance, args, nullptr, n_params, types);
  va_end(args);
}

using VaPass = std::function<void(YVaClosureMarshal, YClosure*, YValue*, ypointer, YType*)>;

// T must be a type that survives default argument promotion, because it has to match what the
// marshaller reads from the va_list. The table therefore passes a CHAR as yint and a FLOAT as
// ydouble.
template <typename T>
VaPass pass(T value) {
  // Captures the value by copy, so the returned function can run many times after pass has
  // returned. For pointers only the address is copied, and the target must still be alive.
  return [value](YVaClosureMarshal m, YClosure* c, YValue* r, ypointer instance, YType* types) {
    call_va(m, c, r, instance, 1, types, value);
  };
}

// One signature with a single sample value, given twice: set_arg puts it in a YValue and va_pass
// sends it through a va_list. expected_arg is compared with the text from the as_ helpers and
// expected_result with the text from describe, so a TRUE boolean is "1" in one and "true" in the
// other.
struct Case {
  Sig sig;
  YCallback callback;
  YType arg_type;  // 0: the signature takes no value
  std::function<void(YValue*)> set_arg;
  VaPass va_pass;
  YType result_type;  // 0: no result
  std::string expected_arg;
  std::string expected_result;
};

// The cases keep raw pointers into f, so the fixtures must outlive the returned vector.
std::vector<Case> single_cases(Fixtures& f) {
  auto* object = f.object;
  auto* pspec = f.pspec;
  auto* variant = f.variant;
  int* boxed = &f.boxed;
  // Many values sit where a wrong width or sign would show: 250 does not fit a signed char,
  // 4000000000 exceeds a signed 32-bit int, -5000000000 needs a 64-bit long, and 0x80000005 has
  // the top bit set and must print as 2147483653. The extra parentheses around echo<...> keep its
  // commas from splitting the Y_CALLBACK macro argument.
  return {
      {VOID__VOID, Y_CALLBACK(no_args), 0, nullptr,
       [](YVaClosureMarshal m, YClosure* c, YValue* r, ypointer i, YType* t) { call_va(m, c, r, i, 0, t); },
       0, "", ""},
      {VOID__NONE, Y_CALLBACK(no_args), 0, nullptr,
       [](YVaClosureMarshal m, YClosure* c, YValue* r, ypointer i, YType* t) { call_va(m, c, r, i, 0, t); },
       0, "", ""},
      {NONE__INT, Y_CALLBACK((sink<yint, as_number<yint>>)), Y_TYPE_INT,
       [](YValue* v) { y_value_set_int(v, -12); }, pass<yint>(-12), 0, "-12", ""},
      {BOOLEAN__BOOLEAN, Y_CALLBACK((echo<yboolean, yboolean, as_number<yboolean>, same<yboolean>>)),
       Y_TYPE_BOOLEAN, [](YValue* v) { y_value_set_boolean(v, TRUE); }, pass<yboolean>(TRUE),
       Y_TYPE_BOOLEAN, "1", "true"},
      {BOOL__BOOL, Y_CALLBACK((echo<yboolean, yboolean, as_number<yboolean>, same<yboolean>>)),
       Y_TYPE_BOOLEAN, [](YValue* v) { y_value_set_boolean(v, TRUE); }, pass<yboolean>(TRUE),
       Y_TYPE_BOOLEAN, "1", "true"},
      {CHAR__CHAR, Y_CALLBACK((echo<ychar, ychar, as_number<ychar>, same<ychar>>)), Y_TYPE_CHAR,
       [](YValue* v) { y_value_set_char(v, -7); }, pass<yint>(-7), Y_TYPE_CHAR, "-7", "-7"},
      {UCHAR__UCHAR, Y_CALLBACK((echo<yuchar, yuchar, as_number<yuchar>, same<yuchar>>)), Y_TYPE_UCHAR,
       [](YValue* v) { y_value_set_uchar(v, 250); }, pass<yuint>(250), Y_TYPE_UCHAR, "250", "250"},
      {INT__INT, Y_CALLBACK((echo<yint, yint, as_number<yint>, same<yint>>)), Y_TYPE_INT,
       [](YValue* v) { y_value_set_int(v, -2000000000); }, pass<yint>(-2000000000), Y_TYPE_INT,
       "-2000000000", "-2000000000"},
      {UINT__UINT, Y_CALLBACK((echo<yuint, yuint, as_number<yuint>, same<yuint>>)), Y_TYPE_UINT,
       [](YValue* v) { y_value_set_uint(v, 4000000000u); }, pass<yuint>(4000000000u), Y_TYPE_UINT,
       "4000000000", "4000000000"},
      {LONG__LONG, Y_CALLBACK((echo<ylong, ylong, as_number<ylong>, same<ylong>>)), Y_TYPE_LONG,
       [](YValue* v) { y_value_set_long(v, -5000000000L); }, pass<ylong>(-5000000000L), Y_TYPE_LONG,
       "-5000000000", "-5000000000"},
      {ULONG__ULONG, Y_CALLBACK((echo<yulong, yulong, as_number<yulong>, same<yulong>>)), Y_TYPE_ULONG,
       [](YValue* v) { y_value_set_ulong(v, 9000000000UL); }, pass<yulong>(9000000000UL), Y_TYPE_ULONG,
       "9000000000", "9000000000"},
      {INT64__INT64, Y_CALLBACK((echo<yint64, yint64, as_number<yint64>, same<yint64>>)), Y_TYPE_INT64,
       [](YValue* v) { y_value_set_int64(v, INT64_MIN); }, pass<yint64>(INT64_MIN), Y_TYPE_INT64,
       "-9223372036854775808", "-9223372036854775808"},
      {UINT64__UINT64, Y_CALLBACK((echo<yuint64, yuint64, as_number<yuint64>, same<yuint64>>)),
       Y_TYPE_UINT64, [](YValue* v) { y_value_set_uint64(v, UINT64_MAX); }, pass<yuint64>(UINT64_MAX),
       Y_TYPE_UINT64, "18446744073709551615", "18446744073709551615"},
      {ENUM__ENUM, Y_CALLBACK((echo<yint, yint, as_number<yint>, same<yint>>)), Y_TYPE_ENUM,
       [](YValue* v) { y_value_set_enum(v, -3); }, pass<yint>(-3), Y_TYPE_ENUM, "-3", "-3"},
      {FLAGS__FLAGS, Y_CALLBACK((echo<yuint, yuint, as_number<yuint>, same<yuint>>)), Y_TYPE_FLAGS,
       [](YValue* v) { y_value_set_flags(v, 0x80000005u); }, pass<yuint>(0x80000005u), Y_TYPE_FLAGS,
       "2147483653", "2147483653"},
      {FLOAT__FLOAT, Y_CALLBACK((echo<yfloat, yfloat, as_float, same<yfloat>>)), Y_TYPE_FLOAT,
       [](YValue* v) { y_value_set_float(v, 1.25f); }, pass<ydouble>(1.25), Y_TYPE_FLOAT, "1.25", "1.25"},
      {DOUBLE__DOUBLE, Y_CALLBACK((echo<ydouble, ydouble, as_double, same<ydouble>>)), Y_TYPE_DOUBLE,
       [](YValue* v) { y_value_set_double(v, -2.5e300); }, pass<ydouble>(-2.5e300), Y_TYPE_DOUBLE,
       "-2.5e+300", "-2.5e+300"},
      {STRING__STRING, Y_CALLBACK((echo<ychar*, ypointer, as_string, dup_string>)), Y_TYPE_STRING,
       [](YValue* v) { y_value_set_static_string(v, "text"); }, pass<ypointer>((ypointer) "text"),
       Y_TYPE_STRING, "'text'", "'text'"},
      {PARAM__PARAM, Y_CALLBACK((echo<YParamSpec*, ypointer, as_param, ref_param>)), Y_TYPE_PARAM,
       [pspec](YValue* v) { y_value_set_param(v, pspec); }, pass<ypointer>(pspec), Y_TYPE_PARAM,
       "param width", "param width"},
      {BOXED__BOXED, Y_CALLBACK((echo<ypointer, ypointer, as_boxed, copy_boxed>)), int_box_type(),
       [boxed](YValue* v) { y_value_set_static_boxed(v, boxed); }, pass<ypointer>(boxed), int_box_type(),
       "box 41", "box 41"},
      {POINTER__POINTER, Y_CALLBACK((echo<ypointer, ypointer, as_pointer, same<ypointer>>)),
       Y_TYPE_POINTER, [](YValue* v) { y_value_set_pointer(v, &pointer_marker); },
       pass<ypointer>(&pointer_marker), Y_TYPE_POINTER, "marker", "marker"},
      {OBJECT__OBJECT, Y_CALLBACK((echo<YObject*, ypointer, as_object, ref_object>)), Y_TYPE_OBJECT,
       [object](YValue* v) { y_value_set_object(v, object); }, pass<ypointer>(object), Y_TYPE_OBJECT,
       "YObject", "YObject"},
      {VARIANT__VARIANT, Y_CALLBACK((echo<YVariant*, ypointer, as_variant, ref_variant>)),
       Y_TYPE_VARIANT, [variant](YValue* v) { y_value_set_variant(v, variant); },
       pass<ypointer>(variant), Y_TYPE_VARIANT, "('x', uint32 7)", "('x', uint32 7)"},
  };
}

// Like user_data below, it is used only for its address, which tells the two pointers apart in
// data1 and data2.
int instance = 0;
int user_data = 0;

// Runs `body` with a plain and with a swapped closure around `callback`, checking that data1
// and data2 arrive in the right order.
void with_closures(YCallback callback, const std::function<void(YClosure*)>& body) {
  // The swapped run comes last, so whatever a test reads from seen after with_closures returns is
  // from that run.
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "plain");
    YClosure* closure = (swap ? y_cclosure_new_swap : y_cclosure_new)(callback, &user_data, nullptr);
    // Reset for each closure, so the expected count of one covers exactly this run; body must
    // therefore cause a single callback.
    seen = {};
    body(closure);
    EXPECT_EQ(seen.calls, 1);
    // Plain closures deliver (instance, user_data) and swapped ones (user_data, instance), with
    // the signature's arguments between them in both cases.
    EXPECT_EQ(seen.data1, swap ? (ypointer) &user_data : (ypointer) &instance);
    EXPECT_EQ(seen.data2, swap ? (ypointer) &instance : (ypointer) &user_data);
    y_closure_unref(closure);
  }
}

// Runs each of the 23 single-value cases through two builds, two calling routes and two closure
// kinds, which makes eight calls per case. The multi-argument signatures have tests of their own
// below.
TEST(GeneratedMarshallers, EveryTypeThroughValuesAndVaList) {
  Fixtures fixtures;
  for (const MarshallerSet& set : SETS) {
    for (const Case& c : single_cases(fixtures)) {
      SCOPED_TRACE(std::string(set.name) + " signature #" + std::to_string(c.sig));
      // Slot 0 carries the instance and slot 1 the argument; slot 1 stays uninitialised when the
      // signature takes none.
      YValue params[2] = {Y_VALUE_INIT, Y_VALUE_INIT};
      y_value_init(&params[0], Y_TYPE_POINTER);
      y_value_set_pointer(&params[0], &instance);
      if (c.arg_type) {
        y_value_init(&params[1], c.arg_type);
        c.set_arg(&params[1]);
      }
      // No static-scope flag is set here, so the va_list route handles strings, boxed values and
      // the like by copy or reference.
      YType types[1] = {c.arg_type};
      for (bool use_va : {false, true}) {
        SCOPED_TRACE(use_va ? "va_list" : "values");
        with_closures(c.callback, [&](YClosure* closure) {
          YValue result = Y_VALUE_INIT;
          // The marshaller stores into an already typed value, so the type is set first.
          // Signatures without a result get a null return_value instead.
          if (c.result_type) y_value_init(&result, c.result_type);
          YValue* rv = c.result_type ? &result : nullptr;
          // The routes count differently: the YValue form includes the instance and gets 2 or 1,
          // while the va_list form counts arguments only and gets 1 or 0.
          if (use_va)
            c.va_pass(set.va[c.sig], closure, rv, &instance, types);
          else
            set.generic[c.sig](closure, rv, c.arg_type ? 2 : 1, params, nullptr, nullptr);
          EXPECT_EQ(seen.args, c.expected_arg);
          if (c.result_type) {
            EXPECT_EQ(describe(&result), c.expected_result);
          }
          // Drops the copy or reference that the callback returned; without it each string, boxed,
          // param, object and variant case would leak.
          y_value_unset(&result);
        });
      }
      y_value_unset(&params[1]);
    }
  }
}

void on_uint_pointer(ypointer d1, yuint n, ypointer p, ypointer d2) {
  record(d1, d2, std::to_string(n) + " " + as_pointer(p));
}

// Takes the narrow types ychar, yuchar and yfloat, although a va_list carries them as int and
// double, so the va_list marshaller has to convert them back before the call.
ydouble on_mixed(ypointer d1, ychar c, yuchar uc, yfloat f, yint64 i64, yint e, ypointer d2) {
  record(d1, d2, std::to_string(c) + " " + std::to_string(uc) + " " + describe_double(f) + " " +
                     std::to_string(i64) + " " + std::to_string(e));
  // Exactly representable in binary, so the test can compare the stored double with EXPECT_EQ.
  return 0.5;
}

// Uses a different value and type in each position, so an exchanged or skipped argument changes
// the recorded text.
TEST(GeneratedMarshallers, ArgumentsKeepTheirPositions) {
  for (const MarshallerSet& set : SETS) {
    SCOPED_TRACE(set.name);
    YValue params[6] = {Y_VALUE_INIT, Y_VALUE_INIT, Y_VALUE_INIT, Y_VALUE_INIT, Y_VALUE_INIT, Y_VALUE_INIT};
    y_value_set_pointer(y_value_init(&params[0], Y_TYPE_POINTER), &instance);
    y_value_set_char(y_value_init(&params[1], Y_TYPE_CHAR), -1);
    y_value_set_uchar(y_value_init(&params[2], Y_TYPE_UCHAR), 2);
    y_value_set_float(y_value_init(&params[3], Y_TYPE_FLOAT), 3.5f);
    y_value_set_int64(y_value_init(&params[4], Y_TYPE_INT64), -4000000000LL);
    y_value_set_enum(y_value_init(&params[5], Y_TYPE_ENUM), 5);
    // Describes the five arguments only; the instance in params[0] has no entry.
    YType types[5] = {Y_TYPE_CHAR, Y_TYPE_UCHAR, Y_TYPE_FLOAT, Y_TYPE_INT64, Y_TYPE_ENUM};
    for (bool use_va : {false, true}) {
      with_closures(Y_CALLBACK(on_mixed), [&](YClosure* closure) {
        YValue result = Y_VALUE_INIT;
        y_value_init(&result, Y_TYPE_DOUBLE);
        // The literals are already in promoted form: int for CHAR and ENUM, unsigned for UCHAR,
        // double for FLOAT and long long for INT64. The YValue call passes 6, the five arguments
        // plus the instance.
        if (use_va)
          call_va(set.va[DOUBLE__MIXED], closure, &result, &instance, 5, types, -1, 2u, 3.5, -4000000000LL, 5);
        else
          set.generic[DOUBLE__MIXED](closure, &result, 6, params, nullptr, nullptr);
        EXPECT_EQ(seen.args, "-1 2 3.5 -4000000000 5");
        EXPECT_EQ(y_value_get_double(&result), 0.5);
      });
    }

    // VOID:UINT,POINTER is the object layer's own marshaller behind a #define.
    y_value_unset(&params[1]);
    // A YValue must be unset before it can be initialised with another type, so slots 1 and 2 are
    // cleared before they are reused.
    y_value_unset(&params[2]);
    y_value_set_uint(y_value_init(&params[1], Y_TYPE_UINT), 9);
    y_value_set_pointer(y_value_init(&params[2], Y_TYPE_POINTER), &pointer_marker);
    // Equal addresses show that the generated name is an alias and not a second copy of the
    // function.
    EXPECT_EQ(set.generic[VOID__UINT_POINTER], y_cclosure_marshal_VOID__UINT_POINTER);
    with_closures(Y_CALLBACK(on_uint_pointer), [&](YClosure* closure) {
      // Unlike the direct calls above, this installs the marshaller on the closure and lets
      // y_closure_invoke call it.
      y_closure_set_marshal(closure, set.generic[VOID__UINT_POINTER]);
      // A count of 3 covers the instance, the uint and the pointer; the slots after them still
      // hold values from the first half and are not part of this call.
      y_closure_invoke(closure, nullptr, 3, params, nullptr);
      EXPECT_EQ(seen.args, "9 marker");
    });
  }
}

// What the callback of VOID:STRING,BOXED,PARAM,OBJECT,VARIANT saw of its arguments.
struct RefsSeen {
  // This address and the boxed one are kept for comparison only. Where the marshaller made a copy,
  // it is freed by the time the test looks, so they must not be dereferenced.
  ypointer string = nullptr;
  ypointer boxed = nullptr;
  // Counts are captured inside the callback, because the marshaller gives its references back
  // before the test can look.
  yuint pspec_refs = 0;
  yuint object_refs = 0;
  bool variant_floating = false;
};
// Overwritten by each call of on_refs, so checks made after with_closures see the swapped run.
RefsSeen refs_seen;

void on_refs(ypointer d1, ypointer s, ypointer b, ypointer p, ypointer o, ypointer v, ypointer d2) {
  record(d1, d2, as_string(s) + " " + as_boxed(b));
  refs_seen = {s, b, static_cast<YParamSpec*>(p)->ref_count, static_cast<YObject*>(o)->ref_count,
               v && y_variant_is_floating(static_cast<YVariant*>(v)) != FALSE};
}

TEST(GeneratedMarshallers, VaListCopiesUnlessStaticScope) {
  Fixtures f;
  // A local array has an address of its own, so comparing pointers shows whether the callback got
  // this buffer or a copy.
  char text[] = "words";
  for (const MarshallerSet& set : SETS) {
    for (bool static_scope : {false, true}) {
      SCOPED_TRACE(std::string(set.name) + (static_scope ? " static scope" : " copied"));
      // The flag is a bit or-ed into each type id; it tells the marshaller that the arguments
      // outlive the call, so copying can be skipped.
      YType scope = static_scope ? Y_SIGNAL_TYPE_STATIC_SCOPE : 0;
      YType types[5] = {Y_TYPE_STRING | scope, int_box_type() | scope, Y_TYPE_PARAM | scope,
                        Y_TYPE_OBJECT | scope, Y_TYPE_VARIANT | scope};
      // Reset before with_closures and not inside it, so the totals below cover both closures.
      boxed_copies = boxed_frees = 0;
      with_closures(Y_CALLBACK(on_refs), [&](YClosure* closure) {
        // A floating variant is taken over by the marshaller's sink, unless the scope is static.
        YVariant* floating = y_variant_new_parsed_text("[1, 2]");
        // The arguments are cast to ypointer so that each one travels through the variadic call as
        // the pointer type the marshaller reads.
        call_va(set.va[VOID__REFS], closure, nullptr, &instance, 5, types, (ypointer) text,
                (ypointer) &f.boxed, (ypointer) f.pspec, (ypointer) f.object, (ypointer) floating);
        EXPECT_EQ(refs_seen.variant_floating, static_scope);
        // With static scope the variant is still floating after the call, so the test sinks it and
        // then frees it. In the other case the marshaller has already sunk and released it, and
        // touching it here would use freed memory.
        if (static_scope) y_variant_unref(y_variant_ref_sink(floating));
      });
      EXPECT_EQ(seen.args, "'words' box 41");
      // Both sides are booleans: the address must match with static scope and must differ without
      // it.
      EXPECT_EQ(refs_seen.string == text, static_scope);
      EXPECT_EQ(refs_seen.boxed == &f.boxed, static_scope);
      // One reference is the fixture's own; the second is the one the marshaller holds during the
      // call when the scope is not static.
      EXPECT_EQ(refs_seen.pspec_refs, static_scope ? 1u : 2u);
      EXPECT_EQ(refs_seen.object_refs, 2u);  // objects are referenced in any scope
      EXPECT_EQ(boxed_copies, static_scope ? 0 : 2);  // one per closure
      // Each copy made for a call must be freed by the end of that call, so the two counters agree
      // in both scopes.
      EXPECT_EQ(boxed_frees, boxed_copies);
      // Back to the fixture's single reference, so nothing taken for the calls was left behind.
      EXPECT_EQ(f.pspec->ref_count, 1u);
      EXPECT_EQ(f.object->ref_count, 1u);
    }
  }
}

// Hands a UINT value to the INT marshaller of each build to show where they differ, then checks
// the two preconditions that stop a call before the callback.
TEST(GeneratedMarshallers, CheckedGettersRefuseWrongValueTypes) {
  std::vector<std::string> criticals;
  // The handler keeps a reference to the local vector, so it is replaced at the end of the test,
  // before criticals goes away.
  yarvel::log_set_handler([&](std::string_view, yarvel::LogLevel, std::string_view message) {
    criticals.emplace_back(message);
  });
  YValue params[2] = {Y_VALUE_INIT, Y_VALUE_INIT};
  y_value_set_pointer(y_value_init(&params[0], Y_TYPE_POINTER), &instance);
  // The type is wrong on purpose: the signature expects an INT. 77 reads the same as signed or
  // unsigned, which makes the direct build's result predictable.
  y_value_set_uint(y_value_init(&params[1], Y_TYPE_UINT), 77);
  YValue result = Y_VALUE_INIT;
  y_value_init(&result, Y_TYPE_INT);
  for (const MarshallerSet& set : SETS) {
    // The vector is shared by both builds, so it is emptied to count the messages of this one
    // alone.
    criticals.clear();
    YClosure* closure = y_cclosure_new(
        Y_CALLBACK((echo<yint, yint, as_number<yint>, same<yint>>)), nullptr, nullptr);
    set.generic[INT__INT](closure, &result, 2, params, nullptr, nullptr);
    y_closure_unref(closure);
    if (std::string(set.name) == "test_debug_marshal") {
      ASSERT_EQ(criticals.size(), 1u);
      EXPECT_EQ(criticals[0], "y_value_get_int: assertion 'Y_VALUE_HOLDS_INT (value)' failed");
      // A failed getter reports the error and yields 0, and the marshaller goes on, so the
      // callback still runs, with 0 in place of 77.
      EXPECT_EQ(seen.args, "0");
    } else {
      EXPECT_TRUE(criticals.empty());
      EXPECT_EQ(seen.args, "77");  // the field is read as it is
    }
  }
  // A wrong number of values is refused before the callback runs.
  criticals.clear();
  // The loop above left a call recorded, so it is cleared before checking that no callback runs.
  seen = {};
  YClosure* closure = y_cclosure_new(Y_CALLBACK((echo<yint, yint, as_number<yint>, same<yint>>)), nullptr, nullptr);
  // The first call gives only the instance where two values are needed; the second has the right
  // count but nowhere to store the INT result.
  SETS[0].generic[INT__INT](closure, &result, 1, params, nullptr, nullptr);
  SETS[0].generic[INT__INT](closure, nullptr, 2, params, nullptr, nullptr);
  y_closure_unref(closure);
  EXPECT_EQ(seen.calls, 0);
  ASSERT_EQ(criticals.size(), 2u);
  // The messages arrive in call order, so index 0 belongs to the wrong count and index 1 to the
  // missing return value.
  EXPECT_NE(criticals[0].find("'n_param_values == 2'"), std::string::npos);
  EXPECT_NE(criticals[1].find("'return_value != NULL'"), std::string::npos);
  yarvel::log_set_handler({});
  y_value_unset(&result);
}

}  // namespace
