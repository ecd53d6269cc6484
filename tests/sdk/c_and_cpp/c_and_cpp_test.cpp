// One translation unit that uses the C API of generated code and the C++ API side by side under
// `using namespace yarvel;`: the C types (YVariant, YBytes) and the C++ classes (Variant, Bytes)
// are told apart by their names alone.
#include <yarvel-object.h>
#include <yio/yio.h>

#include <yarvel/core/variant.h>
#include <yarvel/core/variant_text_parse.h>
#include <yarvel/core/variant_text_print.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace yarvel;

namespace {

TEST(CAndCpp, OneValueThroughBothApis) {
  // The C side: a floating value from text, taken over and printed with annotations.
  YVariant* c_value = y_variant_ref_sink(y_variant_new_parsed_text("[uint32 1, 2]"));
  ASSERT_NE(c_value, nullptr);
  ychar* c_text = y_variant_print(c_value);
  // The C++ side: the same text read and printed the same way.
  Result<Variant> value = variant_parse("[uint32 1, 2]");
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(variant_print(*value, true), std::string(c_text));
  y_free(c_text);
  y_variant_unref(c_value);
}

TEST(CAndCpp, BytesOfBothApis) {
  BytesRef bytes = Bytes::copy("abc", 3);
  EXPECT_EQ(bytes->size(), 3u);
  // No bundle is registered here: the C lookup fails with a message, and no YBytes is made.
  char* error = nullptr;
  YBytes* data = y_resources_lookup_data("/no/such/file", Y_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  EXPECT_EQ(data, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::strlen(error), 0u);
  std::free(error);
}

}  // namespace
