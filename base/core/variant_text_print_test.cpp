/*
 * Checks the text form of a table of values, with annotations on and off. Each value goes through
 * variant_print twice and then through variant_print_append on a string that already holds text.
 * The rows cover prefixes, quoting and escapes, special doubles and empty containers.
 */
#include <yarvel/core/variant_text_print.h>

#include <gtest/gtest.h>

#include <cmath>

namespace yarvel {
namespace {

TEST(VariantTextPrint, PrintingWithAndWithoutAnnotations) {
  // The two texts are equal for types that never take a prefix, such as int32, boolean, double and
  // string.
  struct Case {
    Variant value;
    const char* annotated;
    const char* plain;
  };
  // In the uint32 array only the first element is prefixed, while an empty array inside a tuple or
  // entry still names its type with @.
  const Case cases[] = {
      {Variant::new_uint32(5), "uint32 5", "5"},
      {Variant::new_int64(-1), "int64 -1", "-1"},
      {Variant::new_byte(5), "byte 0x05", "0x05"},
      {Variant::new_int16(3), "int16 3", "3"},
      {Variant::new_handle(0), "handle 0", "0"},
      {Variant::new_int32(-12), "-12", "-12"},
      {Variant::new_boolean(false), "false", "false"},
      {Variant::new_double(1), "1.0", "1.0"},
      {Variant::new_double(1e100), "1e+100", "1e+100"},
      {Variant::new_double(-0.0), "-0.0", "-0.0"},
      {Variant::new_double(0.1), "0.1", "0.1"},
      {Variant::new_double(-HUGE_VAL), "-inf", "-inf"},
      {Variant::new_object_path("/a"), "objectpath '/a'", "'/a'"},
      {Variant::new_signature("as"), "signature 'as'", "'as'"},
      {Variant::new_string("it's"), "\"it's\"", "\"it's\""},
      {Variant::new_string("it's \"q\""), "\"it's \\\"q\\\"\"", "\"it's \\\"q\\\"\""},
      {Variant::new_string("\x01\x7f\\"), "'\\u0001\\u007f\\\\'", "'\\u0001\\u007f\\\\'"},
      {Variant::new_array("s", {}), "@as []", "[]"},
      {Variant::new_array("{sv}", {}), "@a{sv} {}", "{}"},
      {Variant::new_maybe("i", std::nullopt), "@mi nothing", "nothing"},
      {Variant::new_array("u", {Variant::new_uint32(1), Variant::new_uint32(2)}), "[uint32 1, 2]", "[1, 2]"},
      {Variant::new_variant(Variant::new_uint32(1)), "<uint32 1>", "<1>"},
      {Variant::new_tuple({Variant::new_array("i", {})}), "(@ai [],)", "([],)"},
      {Variant::new_dict_entry(Variant::new_byte(1), Variant::new_array("s", {})), "{byte 0x01, @as []}",
       "{0x01, []}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(variant_print(c.value, true), c.annotated);
    EXPECT_EQ(variant_print(c.value, false), c.plain);
    // The existing "x=" must survive in front of the printed value.
    std::string appended = "x=";
    variant_print_append(c.value, true, appended);
    EXPECT_EQ(appended, std::string("x=") + c.annotated);
  }
}

}  // namespace
}  // namespace yarvel
