#include "base/core/variant_serialised.h"

#include <gtest/gtest.h>

#include <yarvel/core/variant.h>
#include <yarvel/core/variant_text.h>

namespace yarvel {
namespace {

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  char buffer[4];
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    std::snprintf(buffer, sizeof buffer, "%02x", b);
    out += buffer;
  }
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

Variant parse(std::string_view text) {
  YError error;
  auto value = forward_error(variant_parse(text, nullptr), &error);
  EXPECT_TRUE(value) << text << ": " << error.message;
  return value ? *value : Variant::new_tuple({});
}

std::vector<uint8_t> stored(const Variant& value) {
  std::vector<uint8_t> out(value.size());
  value.store(out.data());
  return out;
}

TEST(VariantSerialised, NormalFormLayout) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"true", "01"},
      {"int16 -2", "fe ff"},
      {"uint32 0x01020304", "04 03 02 01"},
      {"1.0", "00 00 00 00 00 00 f0 3f"},
      {"'ab'", "61 62 00"},
      {"objectpath '/'", "2f 00"},
      {"()", "00"},
      {"(byte 1, 2)", "01 00 00 00 02 00 00 00"},    // member aligned
      {"(2, byte 1)", "02 00 00 00 01 00 00 00"},    // size rounded up to the alignment
      {"(byte 1, byte 2, byte 3)", "01 02 03"},
      {"[true, false]", "01 00"},
      {"['a', 'bc']", "61 00 62 63 00 02 05"},       // strings, then their ends
      {"('ab', 7)", "61 62 00 00 07 00 00 00 03"},   // the string's end at the very end
      {"('a', 'b', 'c')", "61 00 62 00 63 00 04 02"}, // offsets in reverse order
      {"(uint32 3, uint32 1, b'hi')", "03 00 00 00 01 00 00 00 68 69"},
      {"<7>", "07 00 00 00 00 69"},
      {"just 7", "07 00 00 00"},
      {"@mi nothing", ""},
      {"just 'a'", "61 00 00"},                      // variable-size child: one more zero
      {"@as []", ""},
      {"{'a': <byte 1>}", "61 00 00 00 00 00 00 00 01 00 79 02 0c"},
      {"[(1, 'x'), (2, 'yz')]", "01 00 00 00 78 00 00 00 02 00 00 00 79 7a 00 06 0f"},
  };
  for (const Case& c : cases) {
    Variant value = parse(c.text);
    EXPECT_EQ(hex(stored(value)), c.bytes) << c.text;
    EXPECT_TRUE(value.is_normal_form()) << c.text;
  }
}

TEST(VariantSerialised, OffsetWidthGrowsWithTheContainer) {
  // 100 strings of three bytes: 300 bytes of content, so each offset takes two bytes.
  std::vector<std::string> strings(100, "xy");
  Variant value = Variant::new_strv(strings);
  ASSERT_EQ(value.size(), 300u + 200u);
  EXPECT_EQ(hex(value.data().subspan(300, 4)), "03 00 06 00");
  // Just under the limit a single byte does: 84 strings of 2 bytes + 84 offsets = 252.
  Variant small = Variant::new_strv(std::vector<std::string>(84, "x"));
  EXPECT_EQ(small.size(), 252u);
  // 85 strings would make 255 = 2^8 - 1, still one byte; 86 make 258, so two bytes.
  EXPECT_EQ(Variant::new_strv(std::vector<std::string>(85, "x")).size(), 255u);
  EXPECT_EQ(Variant::new_strv(std::vector<std::string>(86, "x")).size(), 172u + 172u);
  for (size_t n : {85u, 86u, 300u}) {
    Variant read = *Variant::from_bytes("as", Bytes::copy(Variant::new_strv(std::vector<std::string>(n, "x")).data()));
    EXPECT_EQ(read.n_children(), n);
    EXPECT_EQ(read.child(n - 1).get_string(), "x");
    EXPECT_TRUE(read.is_normal_form());
  }
}

// Outside bytes that are truncated, overlapping or otherwise hostile read as defaults.
TEST(VariantSerialised, HostileBytesReadAsDefaults) {
  struct Case {
    const char* type;
    const char* bytes;
    const char* text;
  } cases[] = {
      {"s", "61 62", "''"},                                // no terminator
      {"s", "61 00 62 00", "''"},                          // inner NUL
      {"s", "ff 00", "''"},                                // not UTF-8
      {"s", "", "''"},
      {"o", "61 00", "objectpath '/'"},
      {"g", "7a 00", "signature ''"},
      {"i", "01 02", "0"},                                 // wrong size
      {"b", "02", "true"},
      {"(yi)", "01 02 03", "(byte 0x00, 0)"},
      {"as", "61 00 05", "@as []"},                        // offset beyond the end
      {"as", "61 00 62 00 04 04", "['', '']"},              // overlapping elements
      {"as", "61 00 62 00 02 ff", "@as []"},               // offset table past the end
      {"ai", "01 02 03 04 05", "@ai []"},                  // not a whole number of elements
      {"v", "01 00 7a", "<()>"},                           // invalid type string
      {"v", "01 00 2a", "<()>"},                           // indefinite type
      {"v", "01 02 03", "<()>"},                           // no separator
      {"mi", "01 02", "@mi nothing"},
      {"ms", "61 62", "just ''"},                          // the last byte is dropped
      {"(si)", "61 62 00 00 07 00 00 00 09", "('', 25185)"},
      {"a{sv}", "ff ff ff", "@a{sv} {}"},
  };
  for (const Case& c : cases) {
    auto value = Variant::from_bytes(c.type, Bytes::take(unhex(c.bytes)));
    ASSERT_TRUE(value) << c.type;
    EXPECT_EQ(variant_print(*value, true), c.text) << c.type << " " << c.bytes;
    // The normal form of what was read is itself normal and reads the same.
    Variant normal = value->normal_form();
    EXPECT_TRUE(normal.is_normal_form());
    auto again = Variant::from_bytes(c.type, Bytes::copy(normal.data()));
    EXPECT_TRUE(again->is_normal_form()) << c.type << " " << c.bytes;
    EXPECT_EQ(*again, *value);
    EXPECT_EQ(variant_print(*again, true), c.text);
  }
  // Bytes that only look like a value are not in normal form.
  EXPECT_FALSE(Variant::from_bytes("b", Bytes::take(unhex("02")))->is_normal_form());
  EXPECT_FALSE(Variant::from_bytes("(yi)", Bytes::take(unhex("01 05 00 00 02 00 00 00")))->is_normal_form());
  EXPECT_TRUE(Variant::from_bytes("(yi)", Bytes::take(unhex("01 00 00 00 02 00 00 00")))->is_normal_form());
}

TEST(VariantSerialised, NestedVariantsAreCapped) {
  // A million boxes inside each other in two megabytes: reading must not recurse that deep.
  std::string bytes = unhex("07 00 00 00 00 69");
  bytes.reserve(2 << 20);
  for (int i = 0; i < (1 << 20); ++i) bytes.append("\0v", 2);
  auto value = Variant::from_bytes("v", Bytes::take(std::move(bytes)));
  ASSERT_TRUE(value);
  std::string text = variant_print(*value, true);
  EXPECT_NE(text.find("<()>"), std::string::npos);
  EXPECT_LE(text.size(), 2 * VARIANT_MAX_DEPTH + 8);
  Variant normal = value->normal_form();
  EXPECT_TRUE(normal.is_normal_form());
  // Unboxing one level at a time reaches the unit at the cap.
  Variant inner = *value;
  size_t levels = 0;
  while (inner.type().is_variant() && levels < 1000) {
    inner = inner.get_variant();
    ++levels;
  }
  EXPECT_EQ(inner.type_string(), "()");
  EXPECT_LE(levels, VARIANT_MAX_DEPTH + 1);
}

TEST(VariantSerialised, NestingAcrossBoxesIsCappedAsAWhole) {
  // Each box holds a type nested 100 deep; 60 of them in a row nest 6000 levels in all, and
  // reading them must stop at the cap rather than recurse that far.
  Variant value = Variant::new_int32(1);
  for (int box = 0; box < 60; ++box) {
    for (int level = 0; level < 100; ++level) value = Variant::new_array(value.type(), {value});
    value = Variant::new_variant(value);
  }
  auto outside = Variant::from_bytes("v", Bytes::copy(value.data()));
  std::string text = variant_print(*outside, true);
  EXPECT_NE(text.find("<()>"), std::string::npos);
  EXPECT_LE(text.size(), 4 * VARIANT_MAX_DEPTH);
  EXPECT_TRUE(outside->normal_form().is_normal_form());
  EXPECT_EQ(outside->byteswap().byteswap(), outside->normal_form());
}

TEST(VariantSerialised, ByteswapSwapsNumbersNotFraming) {
  Variant value = parse("[(uint16 0x0102, 'a', <int64 1>)]");
  Variant swapped = value.byteswap();
  EXPECT_EQ(variant_print(swapped, true), "[(uint16 513, 'a', <int64 72057594037927936>)]");
  EXPECT_EQ(swapped.size(), value.size());
  EXPECT_EQ(swapped.byteswap(), value);
  const uint32_t words[] = {1, 0x01020304};
  EXPECT_EQ(Variant::new_uint32_array(words).byteswap().get_uint32_array(),
            (std::vector<uint32_t>{0x01000000, 0x04030201}));
}

// Each boundary of the encoding goes out and back the same; what is no character reads as none.
TEST(Utf8, EncodesAndDecodesEveryLengthAndRefusesWhatIsNoCharacter) {
  struct Encoded {
    uint32_t code_point;
    std::string_view bytes;
  } encoded[] = {
      {0x24, "\x24"},          {0x7f, "\x7f"},
      {0x80, "\xc2\x80"},      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},  {0x2400, "\xe2\x90\x80"},   {0xffff, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"}, {0x10ffff, "\xf4\x8f\xbf\xbf"},
  };
  for (const Encoded& e : encoded) {
    std::string out = "x";
    detail::utf8_append(out, e.code_point);
    EXPECT_EQ(out.substr(1), e.bytes) << std::hex << e.code_point;
    uint32_t decoded = 0;
    EXPECT_EQ(detail::utf8_decode(std::string(e.bytes) + "\x80", &decoded), e.bytes.size()) << std::hex << e.code_point;
    EXPECT_EQ(decoded, e.code_point);
    EXPECT_TRUE(detail::utf8_valid(out));
  }
  const std::string_view refused[] = {
      "",                  // nothing
      "\x80",              // a continuation byte first
      "\xc0\x80",          // overlong
      "\xe0\x9f\xbf",      // overlong
      "\xf0\x8f\xbf\xbf",  // overlong
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xf5\x80\x80\x80",  // no such lead byte
      "\xe2\x82",          // cut short
      "\xe2\x28\xa1",      // not a continuation
  };
  for (std::string_view bytes : refused) {
    uint32_t decoded = 0;
    EXPECT_EQ(detail::utf8_decode(bytes, &decoded), 0u) << testing::PrintToString(std::string(bytes));
    if (!bytes.empty()) {
      EXPECT_FALSE(detail::utf8_valid("abcdefgh" + std::string(bytes))) << testing::PrintToString(std::string(bytes));
    }
  }
}

}  // namespace
}  // namespace yarvel
