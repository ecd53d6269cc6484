#include <yarvel/core/variant_text_print.h>

#include <gtest/gtest.h>

#include <cmath>

namespace yarvel {
namespace {

TEST(VariantTextPrint, PrintingWithAndWithoutAnnotations) {
  struct Case {
    YVariant value;
    const char* annotated;
    const char* plain;
  };
  const Case cases[] = {
      {YVariant::new_uint32(5), "uint32 5", "5"},
      {YVariant::new_int64(-1), "int64 -1", "-1"},
      {YVariant::new_byte(5), "byte 0x05", "0x05"},
      {YVariant::new_int16(3), "int16 3", "3"},
      {YVariant::new_handle(0), "handle 0", "0"},
      {YVariant::new_int32(-12), "-12", "-12"},
      {YVariant::new_boolean(false), "false", "false"},
      {YVariant::new_double(1), "1.0", "1.0"},
      {YVariant::new_double(1e100), "1e+100", "1e+100"},
      {YVariant::new_double(-0.0), "-0.0", "-0.0"},
      {YVariant::new_double(0.1), "0.1", "0.1"},
      {YVariant::new_double(-HUGE_VAL), "-inf", "-inf"},
      {YVariant::new_object_path("/a"), "objectpath '/a'", "'/a'"},
      {YVariant::new_signature("as"), "signature 'as'", "'as'"},
      {YVariant::new_string("it's"), "\"it's\"", "\"it's\""},
      {YVariant::new_string("it's \"q\""), "\"it's \\\"q\\\"\"", "\"it's \\\"q\\\"\""},
      {YVariant::new_string("\x01\x7f\\"), "'\\u0001\\u007f\\\\'", "'\\u0001\\u007f\\\\'"},
      {YVariant::new_array("s", {}), "@as []", "[]"},
      {YVariant::new_array("{sv}", {}), "@a{sv} {}", "{}"},
      {YVariant::new_maybe("i", std::nullopt), "@mi nothing", "nothing"},
      {YVariant::new_array("u", {YVariant::new_uint32(1), YVariant::new_uint32(2)}), "[uint32 1, 2]", "[1, 2]"},
      {YVariant::new_variant(YVariant::new_uint32(1)), "<uint32 1>", "<1>"},
      {YVariant::new_tuple({YVariant::new_array("i", {})}), "(@ai [],)", "([],)"},
      {YVariant::new_dict_entry(YVariant::new_byte(1), YVariant::new_array("s", {})), "{byte 0x01, @as []}",
       "{0x01, []}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(variant_print(c.value, true), c.annotated);
    EXPECT_EQ(variant_print(c.value, false), c.plain);
    std::string appended = "x=";
    variant_print_append(c.value, true, appended);
    EXPECT_EQ(appended, std::string("x=") + c.annotated);
  }
}

}  // namespace
}  // namespace yarvel
