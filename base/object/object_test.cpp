/*
 * Drives the C object interface as a caller would: the type registry, values, variants and
 * closures. Values are checked through their accessors and also by reading data[0], which pins the
 * field each kind is stored in. Ownership shows in reference counts and in global counters that
 * the copy, free and destroy callbacks raise, while refused calls show as lines in a LogCapture.
 * The closure tests send arguments through a marshaller to a callback that overwrites last_call,
 * which the test then compares. These globals outlive a test, so one that relies on a starting
 * value must set it first.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/log.h"
#include <yarvel/yarvel-object.h>

namespace yarvel {
namespace {

// Collects the critical and warning lines of the log while alive.
class LogCapture {
 public:
  LogCapture() {
    // The handler holds `this`, so it has to be replaced before the capture dies; the destructor
    // does that. The message is a view, hence the copy into a string.
    log_set_handler([this](std::string_view, LogLevel, std::string_view message) {
      lines.emplace_back(message);
    });
  }
  ~LogCapture() { log_set_handler({}); }
  std::vector<std::string> lines;
};

TEST(TypeRegistry, FundamentalsHaveFixedNumbersAndNames) {
  struct Case {
    YType type;
    unsigned number;
    const char* name;
  } cases[] = {
      {Y_TYPE_NONE, 1, "void"},     {Y_TYPE_INT, 6, "yint"},        {Y_TYPE_STRING, 16, "ychararray"},
      {Y_TYPE_BOXED, 18, "YBoxed"}, {Y_TYPE_OBJECT, 20, "YObject"}, {Y_TYPE_VARIANT, 21, "YVariant"},
  };
  for (const Case& c : cases) {
    // A fundamental type is its number shifted left by two: YObject, number 20, is 80. That leaves
    // the two low bits clear.
    EXPECT_EQ(c.type, YType{c.number} << 2);
    EXPECT_STREQ(y_type_name(c.type), c.name);
    EXPECT_EQ(y_type_from_name(c.name), c.type);
    EXPECT_EQ(y_type_fundamental(c.type), c.type);
    EXPECT_EQ(y_type_parent(c.type), 0u);
  }
  EXPECT_EQ(y_type_name(Y_TYPE_INVALID), nullptr);
  EXPECT_EQ(y_type_name(Y_TYPE_MAKE_FUNDAMENTAL(200)), nullptr);
  // An extra flag bit makes a different number, and the name lookup does not strip it.
  EXPECT_EQ(y_type_name(Y_TYPE_OBJECT | Y_SIGNAL_TYPE_STATIC_SCOPE), nullptr);
  EXPECT_EQ(y_type_from_name("NoSuchType"), 0u);
}

TEST(TypeRegistry, DerivedTypesAndChildren) {
  // A name can be registered once per process, so other tests must not reuse these three.
  YType animal = y_type_register_static(Y_TYPE_OBJECT, "TestAnimal", sizeof(YObject));
  YType cat = y_type_register_static(animal, "TestCat", 0);
  YType dog = y_type_register_static(animal, "TestDog", 0);
  ASSERT_NE(animal, 0u);
  // Derived types are numbered above the whole fundamental range, so the two kinds cannot collide.
  EXPECT_GT(animal, Y_TYPE_MAKE_FUNDAMENTAL(Y_TYPE_FUNDAMENTAL_MAX));
  EXPECT_EQ(animal & 3u, 0u);
  EXPECT_EQ(y_type_from_name("TestCat"), cat);
  EXPECT_EQ(y_type_parent(dog), animal);
  EXPECT_EQ(y_type_fundamental(dog), Y_TYPE_OBJECT);
  EXPECT_TRUE(y_type_is_a(cat, Y_TYPE_OBJECT));
  EXPECT_FALSE(y_type_is_a(cat, dog));

  yuint n = 0;
  YType* children = y_type_children(animal, &n);
  // Fatal on a mismatch, because the lines below index the array. Children come in registration
  // order with a 0 after the last.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(children[0], cat);
  EXPECT_EQ(children[1], dog);
  EXPECT_EQ(children[2], 0u);
  y_free(children);
  children = y_type_children(cat, &n);
  // A type without children still yields an array to read and free, holding just the closing 0.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(children[0], 0u);
  y_free(children);

  // Opened only now, so that the count covers just the two refusals: a name already taken and a
  // parent that is not registered.
  LogCapture log;
  EXPECT_EQ(y_type_register_static(Y_TYPE_OBJECT, "TestCat", 0), 0u);
  EXPECT_EQ(y_type_register_static(12345 << 2, "TestOrphan", 0), 0u);
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST(Value, NumbersRoundTripThroughTheirFields) {
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_INT);
  y_value_set_int(&v, -7);
  EXPECT_EQ(y_value_get_int(&v), -7);
  EXPECT_EQ(v.data[0].v_int, -7);
  // Needed before each new y_value_init, which refuses a value whose type is still set.
  y_value_unset(&v);

  // Enumerations and flags are read by the direct peek macros from the long fields.
  y_value_init(&v, Y_TYPE_ENUM);
  y_value_set_enum(&v, -3);
  // Read as a long, so the sign must have been carried into the whole field.
  EXPECT_EQ(v.data[0].v_long, -3);
  y_value_unset(&v);
  y_value_init(&v, Y_TYPE_FLAGS);
  // Bit 31 is set to catch a detour through a signed int, which would fill the upper half of a
  // 64-bit long with ones.
  y_value_set_flags(&v, 0x80000001u);
  EXPECT_EQ(v.data[0].v_ulong, 0x80000001ul);
  EXPECT_EQ(y_value_get_flags(&v), 0x80000001u);
  y_value_unset(&v);

  y_value_init(&v, Y_TYPE_CHAR);
  // The setter casts to yschar, so -5 survives even where plain char is unsigned.
  y_value_set_char(&v, -5);
  EXPECT_EQ(y_value_get_schar(&v), -5);
  EXPECT_EQ(v.data[0].v_int, -5);
  y_value_unset(&v);
  y_value_init(&v, Y_TYPE_UINT64);
  y_value_set_uint64(&v, UINT64_MAX);
  EXPECT_EQ(y_value_get_uint64(&v), UINT64_MAX);
  y_value_unset(&v);
  y_value_init(&v, Y_TYPE_FLOAT);
  y_value_set_float(&v, 1.5f);
  EXPECT_EQ(v.data[0].v_float, 1.5f);
  y_value_unset(&v);
}

TEST(Value, WrongTypeIsRefusedWithCritical) {
  LogCapture log;
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_INT);
  y_value_set_int(&v, 4);
  EXPECT_EQ(y_value_get_uint(&v), 0u);
  // A refused setter leaves the value alone, so the 4 stored above is still there.
  y_value_set_string(&v, "x");
  EXPECT_EQ(y_value_get_int(&v), 4);
  ASSERT_EQ(log.lines.size(), 2u);
  // The function name comes from __func__ in the accessor, so renaming an accessor changes this
  // text.
  EXPECT_EQ(log.lines[0], "y_value_get_uint: assertion 'Y_VALUE_HOLDS_UINT (value)' failed");
  y_value_init(&v, Y_TYPE_INT);  // already initialised
  EXPECT_EQ(log.lines.size(), 3u);
  y_value_unset(&v);
}

TEST(Value, StringsAreCopiedTakenOrBorrowed) {
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_STRING);
  char text[] = "hello";
  y_value_set_string(&v, text);
  // Changing the source afterwards tells a copy from a borrowed pointer: the value must still read
  // "hello".
  text[0] = 'j';
  EXPECT_STREQ(y_value_get_string(&v), "hello");
  // Frees the "hello" copy and stores the address of text itself, which the pointer comparison
  // confirms.
  y_value_set_static_string(&v, text);
  EXPECT_EQ(y_value_get_string(&v), text);
  y_value_take_string(&v, y_strdup("taken"));  // the borrowed text is not freed
  EXPECT_STREQ(static_cast<const char*>(y_value_peek_pointer(&v)), "taken");
  y_value_unset(&v);  // frees "taken" (ASan checks the leak)
  EXPECT_EQ(v.y_type, 0u);
}

int boxed_copies = 0;
int boxed_frees = 0;
ypointer int_box_copy(ypointer p) {
  ++boxed_copies;
  auto* copy = static_cast<int*>(y_malloc0(sizeof(int)));
  *copy = *static_cast<int*>(p);
  return copy;
}
void int_box_free(ypointer p) {
  ++boxed_frees;
  y_free(p);
}
YType int_box_type() {
  // The static registers the type on first use only; a second registration would find the name
  // taken and return 0.
  static YType type = y_boxed_type_register_static("TestIntBox", int_box_copy, int_box_free);
  return type;
}

TEST(Value, ReferenceKindsHoldAndReleaseTheirReferences) {
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_OBJECT);
  auto* object = static_cast<YObject*>(y_object_new(Y_TYPE_OBJECT));
  y_value_set_object(&v, object);
  // One reference is the test's and one the value's. Unsetting the value drops its own, leaving 1
  // for the y_object_unref below.
  EXPECT_EQ(object->ref_count, 2u);
  y_value_unset(&v);
  EXPECT_EQ(object->ref_count, 1u);
  y_object_unref(object);

  y_value_init(&v, Y_TYPE_PARAM);
  YParamSpec* pspec = y_param_spec_new("width", Y_TYPE_INT);
  y_value_take_param(&v, pspec);
  // Taking hands over the creator's reference, so the count stays 1 and the test must not unref
  // pspec itself.
  EXPECT_EQ(pspec->ref_count, 1u);
  EXPECT_EQ(y_value_get_param(&v), pspec);
  y_value_unset(&v);  // drops the last reference

  boxed_copies = boxed_frees = 0;
  int seven = 7;
  y_value_init(&v, int_box_type());
  y_value_set_boxed(&v, &seven);
  EXPECT_NE(y_value_get_boxed(&v), &seven);
  EXPECT_EQ(*static_cast<int*>(y_value_get_boxed(&v)), 7);
  // Replacing the copy frees it, which is the one free counted below; the borrowed pointer adds
  // neither a copy nor a free.
  y_value_set_static_boxed(&v, &seven);
  EXPECT_EQ(y_value_get_boxed(&v), &seven);
  y_value_unset(&v);
  EXPECT_EQ(boxed_copies, 1);
  EXPECT_EQ(boxed_frees, 1);  // the static one is not freed
}

TEST(Variant, FloatingReferenceIsSunkOnce) {
  YVariant* variant = y_variant_new_parsed_text("uint32 5");
  ASSERT_NE(variant, nullptr);
  EXPECT_TRUE(y_variant_is_floating(variant));
  // Sinking a floating variant claims the existing reference instead of adding one, so the test
  // now owns exactly one.
  EXPECT_EQ(y_variant_ref_sink(variant), variant);
  EXPECT_FALSE(y_variant_is_floating(variant));
  y_variant_ref_sink(variant);  // a second sink adds a reference
  y_variant_unref(variant);
  char* text = y_variant_print(variant);
  EXPECT_STREQ(text, "uint32 5");
  y_free(text);

  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_VARIANT);
  // The variant no longer floats, so the value adds a reference of its own and the test can drop
  // its one next.
  y_value_set_variant(&v, variant);
  y_variant_unref(variant);  // the value still holds one
  EXPECT_EQ(y_value_get_variant(&v), variant);
  y_value_unset(&v);
  EXPECT_EQ(y_variant_new_parsed_text("[1,"), nullptr);
}

// ---- Closures and the standard marshallers ----

struct Call {
  ypointer first = nullptr;
  ypointer last = nullptr;
  unsigned number = 0;
  ypointer pointer = nullptr;
  std::string text;
};
// The callbacks are plain functions and cannot capture a test's locals, so they report through
// this global.
Call last_call;

void on_uint_pointer(ypointer first, yuint number, ypointer pointer, ypointer last) {
  last_call = {first, last, number, pointer, ""};
}

yboolean on_flags(ypointer first, yuint flags, ypointer last) {
  last_call = {first, last, flags, nullptr, ""};
  return flags == 3;
}

ychar* on_object_pointer(ypointer first, ypointer object, ypointer pointer, ypointer last) {
  // Records the count as seen during the call, which shows whether the marshaller holds a
  // reference of its own.
  last_call = {first, last, static_cast<YObject*>(object)->ref_count, pointer, ""};
  // Allocated, because the marshaller hands the string to the return value, which frees it.
  return y_strdup("result");
}

void on_string(ypointer first, ypointer text, ypointer last) {
  // Keeps the characters as well as the address, since a copy made for the call may be gone once
  // it returns.
  last_call = {first, last, 0, text, static_cast<const char*>(text)};
}

int destroyed = 0;
void count_destroy(ypointer, YClosure*) { ++destroyed; }

// A va_list call from the emitter's side.
void invoke_va(YClosure* closure, YValue* return_value, ypointer instance, int n_params,
               YType* param_types, ...) {
  va_list args;
  va_start(args, param_types);
  y_closure_invoke_va(closure, return_value, instance, args, n_params, param_types);
  va_end(args);
}

TEST(Closure, StandardMarshallerPassesValuesAndSwapsData) {
  int instance = 0, user = 0, target = 0;
  YValue params[3] = {Y_VALUE_INIT, Y_VALUE_INIT, Y_VALUE_INIT};
  // The first parameter is the instance; the remaining ones are the arguments in the marshaller's
  // name, UINT and POINTER.
  y_value_init(&params[0], Y_TYPE_POINTER);
  y_value_set_pointer(&params[0], &instance);
  y_value_init(&params[1], Y_TYPE_UINT);
  y_value_set_uint(&params[1], 42);
  y_value_init(&params[2], Y_TYPE_POINTER);
  y_value_set_pointer(&params[2], &target);

  for (bool swap : {false, true}) {
    destroyed = 0;
    YClosure* closure = (swap ? y_cclosure_new_swap : y_cclosure_new)(
        Y_CALLBACK(on_uint_pointer), &user, count_destroy);
    y_closure_set_marshal(closure, y_cclosure_marshal_VOID__UINT_POINTER);
    last_call = {};
    y_closure_invoke(closure, nullptr, 3, params, nullptr);
    // Unswapped, the callback gets the instance first and the user data last; swapped, the two
    // trade places while the middle arguments stay put.
    EXPECT_EQ(last_call.first, swap ? (ypointer) &user : (ypointer) &instance);
    EXPECT_EQ(last_call.last, swap ? (ypointer) &instance : (ypointer) &user);
    EXPECT_EQ(last_call.number, 42u);
    EXPECT_EQ(last_call.pointer, &target);
    y_closure_unref(closure);
    // The only reference is gone, so the destroy notice must have run, and just once per closure.
    EXPECT_EQ(destroyed, 1);
  }
}

TEST(Closure, StandardMarshallerStoresResultAndChecksCount) {
  YValue params[2] = {Y_VALUE_INIT, Y_VALUE_INIT};
  y_value_init(&params[0], Y_TYPE_POINTER);
  y_value_init(&params[1], Y_TYPE_FLAGS);
  // on_flags returns true only for 3, so a true result proves that the flags arrived and the
  // result was stored.
  y_value_set_flags(&params[1], 3);
  YValue result = Y_VALUE_INIT;
  y_value_init(&result, Y_TYPE_BOOLEAN);
  YClosure* closure = y_cclosure_new(Y_CALLBACK(on_flags), nullptr, nullptr);
  y_closure_set_marshal(closure, y_cclosure_marshal_BOOL__FLAGS);
  y_closure_invoke(closure, &result, 2, params, nullptr);
  EXPECT_TRUE(y_value_get_boolean(&result));

  LogCapture log;
  last_call = {};
  // One value is too few, since the signature needs the instance and the flags. The next call has
  // enough values but nowhere to store the boolean.
  y_closure_invoke(closure, &result, 1, params, nullptr);
  y_closure_invoke(closure, nullptr, 2, params, nullptr);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "y_cclosure_marshal_BOOL__FLAGS: assertion 'n_param_values matches the signature' failed");
  EXPECT_EQ(log.lines[1], "y_cclosure_marshal_BOOL__FLAGS: assertion 'return_value != NULL' failed");
  // Had the callback run, number would be 3 rather than the 0 set by the reset above.
  EXPECT_EQ(last_call.number, 0u);  // the callback was not called
  y_closure_unref(closure);
}

TEST(Closure, StandardVaMarshallerBoxesUnlessStaticScope) {
  // STRING__OBJECT_POINTER: the object is referenced during the call, the string result taken.
  auto* object = static_cast<YObject*>(y_object_new(Y_TYPE_OBJECT));
  int target = 0;
  YValue result = Y_VALUE_INIT;
  y_value_init(&result, Y_TYPE_STRING);
  YType types[2] = {Y_TYPE_OBJECT | Y_SIGNAL_TYPE_STATIC_SCOPE, Y_TYPE_POINTER};
  YClosure* closure = y_cclosure_new(Y_CALLBACK(on_object_pointer), nullptr, nullptr);
  y_closure_set_va_marshal(closure, y_cclosure_marshal_STRING__OBJECT_POINTERv);
  invoke_va(closure, &result, nullptr, 2, types, (ypointer) object, (ypointer) &target);
  // The test's reference plus the one held for the call make 2; the count is back to 1 afterwards.
  EXPECT_EQ(last_call.number, 2u);  // referenced even with the static-scope bit
  EXPECT_EQ(last_call.pointer, &target);
  EXPECT_EQ(object->ref_count, 1u);
  EXPECT_STREQ(y_value_get_string(&result), "result");
  y_value_unset(&result);
  y_object_unref(object);
  y_closure_unref(closure);

  // VOID__STRING: a copy unless static scope.
  char text[] = "words";
  closure = y_cclosure_new(Y_CALLBACK(on_string), nullptr, nullptr);
  y_closure_set_va_marshal(closure, y_cclosure_marshal_VOID__STRINGv);
  YType plain = Y_TYPE_STRING, scoped = Y_TYPE_STRING | Y_SIGNAL_TYPE_STATIC_SCOPE;
  invoke_va(closure, nullptr, nullptr, 1, &plain, (ypointer) text);
  // Only the address is compared, as the copy may already be freed; the characters are checked in
  // the saved text.
  EXPECT_NE(last_call.pointer, text);
  EXPECT_EQ(last_call.text, "words");
  invoke_va(closure, nullptr, nullptr, 1, &scoped, (ypointer) text);
  // With the static-scope bit the callback receives the caller's own buffer, without a copy.
  EXPECT_EQ(last_call.pointer, text);
  y_closure_unref(closure);
}

}  // namespace
}  // namespace yarvel
