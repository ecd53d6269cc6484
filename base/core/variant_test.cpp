/*
 * Checks the typed value class from the caller's side: making and reading basic values,
 * containers, builders, dictionaries, equality, ordering and reading from outside bytes. Many
 * tests build a value through one route and compare its type string or its annotated text, so a
 * failure may also come from the text printer or parser. Tests of refused calls swap in a log
 * handler for their duration and count the critical messages, since a refusal gives a default
 * value and a message rather than an error result.
 */
#include <yarvel/core/variant.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/core/log.h"
#include <yarvel/core/variant_text.h>

namespace yarvel {
namespace {

// Collects refused preconditions instead of printing them.
class CriticalCatcher {
 public:
  // The handler captures this, so the catcher must stay at one address for as long as the handler
  // is set.
  CriticalCatcher() {
    log_set_handler([this](std::string_view, LogLevel level, std::string_view message) {
      // The message arrives as a view, so it is copied into a string that can be read after the
      // log call returns. Other levels are dropped to keep the counts exact.
      if (level == LOG_LEVEL_CRITICAL) messages.emplace_back(message);
    });
  }
  // The destructor body runs before messages is destroyed, so the handler holding this is gone
  // first. It sets an empty handler, not the former one, so catchers must not overlap.
  ~CriticalCatcher() { log_set_handler({}); }
  std::vector<std::string> messages;
};

// Annotations put the type into the text, so one string comparison covers type and value, even for
// an empty array such as "@aas []".
std::string annotated(const Variant& value) { return variant_print(value, true); }

// The numbers sit at or near the ends of their ranges, where a wrong width or sign shows:
// 4000000000 does not fit an int32. Handles are also classified, because they are stored in four
// bytes just like an int32.
TEST(Variant, BasicValuesKeepTheirClassAndValue) {
  EXPECT_TRUE(Variant::new_boolean(true).get_boolean());
  EXPECT_EQ(Variant::new_boolean(true).classify(), Variant::Class::Boolean);
  EXPECT_EQ(Variant::new_byte(200).get_byte(), 200);
  EXPECT_EQ(Variant::new_int16(-300).get_int16(), -300);
  EXPECT_EQ(Variant::new_uint16(65535).get_uint16(), 65535);
  EXPECT_EQ(Variant::new_int32(INT32_MIN).get_int32(), INT32_MIN);
  EXPECT_EQ(Variant::new_uint32(4000000000u).get_uint32(), 4000000000u);
  EXPECT_EQ(Variant::new_int64(INT64_MIN).get_int64(), INT64_MIN);
  EXPECT_EQ(Variant::new_uint64(UINT64_MAX).get_uint64(), UINT64_MAX);
  EXPECT_EQ(Variant::new_handle(3).get_handle(), 3);
  EXPECT_EQ(Variant::new_handle(3).classify(), Variant::Class::Handle);
  EXPECT_EQ(Variant::new_double(-2.5).get_double(), -2.5);
  EXPECT_EQ(Variant::new_string("héllo").get_string(), "héllo");
  EXPECT_EQ(Variant::new_object_path("/a/b_1").get_string(), "/a/b_1");
  EXPECT_EQ(Variant::new_object_path("/a/b_1").classify(), Variant::Class::ObjectPath);
  EXPECT_EQ(Variant::new_signature("a{sv}i").get_string(), "a{sv}i");
}

// The empty string is a signature of no types but not a path, and "ii" shows that a signature may
// hold several types in a row. "a" lacks its element type and "a*" is indefinite, so both are
// refused.
TEST(Variant, PathsAndSignatures) {
  struct Case {
    const char* text;
    bool path;
    bool signature;
  } cases[] = {
      {"/", true, false},     {"/a/b", true, false}, {"/a/", false, false}, {"//", false, false},
      {"a", false, false},    {"/a-b", false, false}, {"", false, true},    {"ii", false, true},
      {"a{sv}(i)", false, true}, {"a", false, false}, {"a*", false, false}, {"{sv}", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Variant::is_object_path(c.text), c.path) << c.text;
    EXPECT_EQ(Variant::is_signature(c.text), c.signature) << c.text;
  }
}

TEST(Variant, RefusedPreconditionsGiveDefaults) {
  CriticalCatcher catcher;
  // The length is given because a view made from the plain literal would end at the inner NUL and
  // hold just "a".
  EXPECT_EQ(Variant::new_string(std::string_view("a\0b", 3)).get_string(), "");
  EXPECT_EQ(Variant::new_string("\xff").get_string(), "");
  EXPECT_EQ(Variant::new_object_path("no/slash").get_string(), "/");
  EXPECT_EQ(Variant::new_int32(5).get_uint32(), 0u);
  EXPECT_EQ(Variant::new_string("x").get_int32(), 0);
  // One element of the wrong type empties the whole array, not just its own place; the declared
  // type "ai" stays.
  Variant mixed = Variant::new_array("i", {Variant::new_int32(1), Variant::new_string("x")});
  EXPECT_EQ(mixed.type_string(), "ai");
  EXPECT_EQ(mixed.n_children(), 0u);
  // Past the end of a tuple there is no item type to use, and the result has the tuple's own type.
  // An empty array still knows its element type, so the next line reads an int32 0.
  EXPECT_EQ(Variant::new_tuple({Variant::new_int32(1)}).child(3).type_string(), "(i)");
  EXPECT_EQ(Variant::new_array("i", {}).child(0).get_int32(), 0);
  EXPECT_EQ(Variant::compare(Variant::new_int32(1), Variant::new_uint32(2)), 0);
  // One message for each refused call above. The get_int32 on the empty array's child adds none,
  // which shows that the child really is an int32.
  EXPECT_EQ(catcher.messages.size(), 9u);
}

TEST(Variant, Containers) {
  Variant array = Variant::new_array("s", {Variant::new_string("a"), Variant::new_string("bc")});
  EXPECT_EQ(array.type_string(), "as");
  ASSERT_EQ(array.n_children(), 2u);
  EXPECT_EQ(array.child(1).get_string(), "bc");
  EXPECT_EQ(array.get_strv(), (std::vector<std::string>{"a", "bc"}));

  // With no elements to look at, the type can come only from the element type passed in.
  Variant empty = Variant::new_array("(ia{sv})", {});
  EXPECT_EQ(empty.type_string(), "a(ia{sv})");
  EXPECT_EQ(empty.n_children(), 0u);

  Variant boxed = Variant::new_variant(array);
  EXPECT_EQ(boxed.type_string(), "v");
  EXPECT_EQ(boxed.n_children(), 1u);
  EXPECT_EQ(boxed.get_variant(), array);

  Variant just = Variant::new_maybe("s", Variant::new_string("x"));
  ASSERT_TRUE(just.get_maybe().has_value());
  EXPECT_EQ(just.get_maybe()->get_string(), "x");
  Variant nothing = Variant::new_maybe("s", std::nullopt);
  EXPECT_EQ(nothing.type_string(), "ms");
  EXPECT_FALSE(nothing.get_maybe().has_value());

  Variant entry = Variant::new_dict_entry(Variant::new_uint32(1), Variant::new_string("one"));
  EXPECT_EQ(entry.type_string(), "{us}");
  EXPECT_EQ(entry.child(1).get_string(), "one");

  Variant unit = Variant::new_tuple({});
  EXPECT_EQ(unit.type_string(), "()");
  // The unit is stored as one zero byte, not as nothing.
  EXPECT_EQ(unit.size(), 1u);

  const uint8_t raw[] = {0, 1, 2, 255};
  Variant bytes = Variant::new_bytes(raw);
  EXPECT_EQ(bytes.type_string(), "ay");
  EXPECT_EQ(std::vector<uint8_t>(bytes.get_bytes().begin(), bytes.get_bytes().end()),
            std::vector<uint8_t>(raw, raw + 4));

  const uint32_t words[] = {0x00ff6162, 0xff000000};
  Variant au = Variant::new_uint32_array(words);
  EXPECT_EQ(au.get_uint32_array(), std::vector<uint32_t>(words, words + 2));
  // Little-endian words: the bytes of the block are the words' bytes in order.
  const uint8_t expected[] = {0x62, 0x61, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff};
  EXPECT_EQ(std::vector<uint8_t>(au.data().begin(), au.data().end()),
            std::vector<uint8_t>(expected, expected + 8));

  const int16_t pairs[] = {1, -1, 2, -2};
  // The count is in elements, not numbers: four int16 values make two "(nn)" pairs of four bytes
  // each, with no padding between them.
  Variant fixed = Variant::new_fixed_array("(nn)", pairs, 2);
  // Only the first pair carries annotations, since the elements of an array share one type.
  EXPECT_EQ(annotated(fixed), "[(int16 1, int16 -1), (2, -2)]");
}

TEST(Variant, BuildersAssembleItemByItem) {
  VariantBuilder tuple = VariantBuilder::tuple();
  tuple.add_value('e');
  tuple.add(Variant::new_uint32_array(std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(annotated(tuple.end()), "(byte 0x65, [uint32 1, 2])");

  VariantBuilder array(VariantType("a(is)"));
  for (int i = 0; i < 3; ++i) array.add(Variant::make_tuple(i, std::to_string(i)));
  EXPECT_EQ(annotated(array.end()), "[(0, '0'), (1, '1'), (2, '2')]");

  VariantBuilder empty(VariantType("aas"));
  EXPECT_EQ(annotated(empty.end()), "@aas []");

  CriticalCatcher catcher;
  VariantBuilder typed(VariantType("(is)"));
  // The refused string does not use up a place: the 5 that follows still becomes the "i" item, and
  // end() fills the missing "s" with ''.
  typed.add(Variant::new_string("wrong"));
  typed.add_value(5);
  EXPECT_EQ(annotated(typed.end()), "(5, '')");
  EXPECT_EQ(catcher.messages.size(), 2u);  // the refused add, then the missing item
}

// The C++ argument type picks the item type: a char gives y, 3u gives u, and a byte vector gives
// "ay" with its trailing zero kept. A value passed as an argument becomes a member as it is,
// without a box.
TEST(Variant, SmallRecordFormats) {
  struct Case {
    Variant value;
    const char* type;
    const char* text;
  };
  // Several rows below call end() on this one dictionary and expect the same entry each time, so
  // end() must leave the entries in place.
  VariantDict options;
  options.insert("x", Variant::new_int32(1));
  std::vector<std::string> names{"a", "b"};
  std::vector<uint8_t> content{'h', 'i', 0};
  std::string text = "msg";
  const Case cases[] = {
      {Variant::make_tuple('l', Variant::make_tuple('m', std::string_view(text))), "(y(ys))",
       "(byte 0x6c, (byte 0x6d, 'msg'))"},
      {Variant::make_tuple('e', Variant::new_uint32_array(std::vector<uint32_t>{7})), "(yau)",
       "(byte 0x65, [uint32 7])"},
      {Variant::make_tuple(3u, 0u, content), "(uuay)", "(uint32 3, uint32 0, [byte 0x68, 0x69, 0x00])"},
      {Variant::make_tuple("name", Variant::new_array("v", {}), options.end()), "(sav@a{sv})",
       "('name', @av [], {'x': <1>})"},
      {Variant::make_tuple("a"), "(s)", "('a',)"},
      {Variant::make_tuple("a", "b"), "(ss)", "('a', 'b')"},
      {Variant::make_tuple(names, options.end()), "(as@a{sv})", "(['a', 'b'], {'x': <1>})"},
      {Variant::make_tuple(options.end()), "(@a{sv})", "({'x': <1>},)"},
      {Variant::make_tuple(true, int16_t{-1}, uint64_t{9}, 1.5), "(bntd)", "(true, int16 -1, uint64 9, 1.5)"},
  };
  for (const Case& c : cases) {
    std::string type = c.type;
    // The @ marks belong to the format notation, not to type strings: "(sav@a{sv})" is compared as
    // "(sava{sv})".
    type.erase(std::remove(type.begin(), type.end(), '@'), type.end());
    EXPECT_EQ(c.value.type_string(), type) << c.type;
    EXPECT_EQ(annotated(c.value), c.text) << c.type;
  }
}

TEST(Variant, DictionaryLookupAndReplace) {
  VariantDict dict;
  dict.insert("b", Variant::new_string("first"));
  dict.insert("a", Variant::new_int32(1));
  dict.insert("b", Variant::new_string("second"));
  EXPECT_EQ(dict.size(), 2u);
  Variant value = dict.end();
  // Replacing "b" keeps its first position, so it still comes before "a" although its new value
  // was inserted last.
  EXPECT_EQ(annotated(value), "{'b': <'second'>, 'a': <1>}");
  ASSERT_TRUE(value.lookup("a").has_value());
  EXPECT_EQ(value.lookup("a")->get_int32(), 1);  // unboxed
  EXPECT_FALSE(value.lookup("c").has_value());

  VariantDict again(value);
  EXPECT_TRUE(again.remove("b"));
  EXPECT_FALSE(again.remove("b"));
  EXPECT_FALSE(again.contains("b"));
  EXPECT_EQ(annotated(again.end()), "{'a': <1>}");
  EXPECT_EQ(annotated(VariantDict().end()), "@a{sv} {}");

  // Values that are not variants are returned as they are.
  auto plain = variant_parse("{'k': 5}");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->lookup("k")->get_int32(), 5);
}

TEST(Variant, EqualityAndHash) {
  Variant a = Variant::make_tuple(1, "x");
  Variant b = *variant_parse("(1, 'x')");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, Variant::make_tuple(2, "x"));
  EXPECT_NE(Variant::new_int32(1), Variant::new_uint32(1));  // same bytes, another type
  // Both arrays hold no bytes at all, so only the element type can tell them apart.
  EXPECT_NE(Variant::new_array("s", {}), Variant::new_array("i", {}));
  // A value read from outside bytes equals the value it encodes.
  auto outside = Variant::from_bytes(a.type(), Bytes::copy(a.data()));
  ASSERT_TRUE(outside);
  // Bytes read without a trust argument count as untrusted, yet the checks below require that this
  // changes neither equality nor the hash.
  EXPECT_FALSE(outside->is_trusted());
  EXPECT_EQ(*outside, a);
  EXPECT_EQ(outside->hash(), a.hash());
}

// Results must be exactly -1, 0 or 1, and swapping the operands must flip the sign. The extremes
// catch shortcuts: 4000000000 read as an int32 is -294967296, and -32768 minus 32767 wraps to 1 in
// 16 bits.
TEST(Variant, CompareOrdersNumbersAndStrings) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"int32 -5", "int32 3", -1},        {"uint32 4000000000", "uint32 1", 1},
      {"int64 -1", "int64 -1", 0},        {"byte 0xff", "byte 0x00", 1},
      {"-inf", "0.0", -1},                {"2.5", "2.25", 1},
      {"'abc'", "'abd'", -1},             {"'b'", "'ab'", 1},
      {"false", "true", -1},              {"uint64 18446744073709551615", "uint64 0", 1},
      {"int16 -32768", "int16 32767", -1}, {"objectpath '/a'", "objectpath '/a'", 0},
  };
  for (const Case& c : cases) {
    auto a = variant_parse(c.a);
    auto b = variant_parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(Variant::compare(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(Variant::compare(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(Variant, ValuesOverSharedBytesKeepTheOwnerAlive) {
  auto released = std::make_shared<bool>(false);
  Variant original = Variant::make_tuple(7u, "payload");
  std::optional<Variant> child;
  {
    std::string buffer(reinterpret_cast<const char*>(original.data().data()), original.size());
    // The deleter must free the string itself besides setting the flag. It holds its own reference
    // to the flag, so it can run after this scope has ended.
    auto keeper = std::shared_ptr<std::string>(new std::string(std::move(buffer)), [released](std::string* s) {
      *released = true;
      delete s;
    });
    // The keeper is handed over as the owner of the borrowed memory; the bytes themselves are not
    // copied.
    BytesRef bytes = Bytes::borrow(keeper->data(), keeper->size(), keeper);
    auto value = Variant::from_bytes(original.type(), bytes);
    ASSERT_TRUE(value);
    child = value->child(1);
    // Read in place: the child's text lies inside the borrowed buffer.
    EXPECT_GE(child->get_string().data(), keeper->data());
    EXPECT_LT(child->get_string().data(), keeper->data() + keeper->size());
  }
  // The keeper, the bytes and the parent value are gone by now, so the child alone keeps the
  // buffer alive.
  EXPECT_FALSE(*released);
  EXPECT_EQ(child->get_string(), "payload");
  // Dropping the last reference runs the deleter at once, which the next line observes.
  child.reset();
  EXPECT_TRUE(*released);
}

TEST(Variant, FromBytesChecksTheRange) {
  BytesRef bytes = Bytes::copy("abc", 3);
  // Five bytes from offset 2 would end at 7 in a block of 3. Such a range is an error, unlike
  // bytes within range that do not fit their type, which read as a default.
  Result<Variant> outside = Variant::from_bytes("s", bytes, 2, 5, false);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().is(VariantError::TypeMismatch));
  Result<Variant> indefinite = Variant::from_bytes("a*", bytes, 0, 3, false);
  ASSERT_FALSE(indefinite.ok());
  EXPECT_EQ(indefinite.error().message, "type 'a*' is not definite");
  // Without a length the value runs to the end of the block: 3 bytes less the offset 1 leaves 2.
  auto tail = Variant::from_bytes("ay", bytes, 1);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->get_bytes().size(), 2u);
}

}  // namespace
}  // namespace yarvel
