/*
 * Parses values from their text form, reads them as C++ types with get<T>() and get_struct(), and
 * compares either the result or the exact mismatch message. Two helpers carry most cases: parse()
 * turns text into a value and mismatch() turns a failed read into its message. The later tests
 * walk children and dictionary entries with range-for, where it matters how long the container
 * lives.
 */
#include <yarvel/core/variant_read.h>

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

#include <yarvel/core/variant_text.h>

namespace yarvel {
namespace {

// A text that does not parse is recorded as a failure and replaced by the empty tuple, so the
// calling test goes on without dereferencing an error.
Variant parse(std::string_view text) {
  Result<Variant> value = variant_parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Variant::new_tuple({});
}

// The message a mismatch gives, or "" when the read succeeded.
template <typename T>
std::string mismatch(std::string_view text) {
  // The text fixes the stored type and T the type asked for, so a plain 5 is an 'i' whatever T is.
  Result<T> read = parse(text).get<T>();
  if (read.ok()) return "";
  EXPECT_TRUE(read.error().is(VariantError::TypeMismatch)) << text;
  return read.error().message;
}

TEST(VariantRead, BasicValuesReadAsTheirOwnTypeOnly) {
  EXPECT_EQ(*parse("true").get<bool>(), true);
  EXPECT_EQ(*parse("byte 0xfe").get<uint8_t>(), 0xfe);
  EXPECT_EQ(*parse("int16 -3").get<int16_t>(), -3);
  EXPECT_EQ(*parse("uint16 65535").get<uint16_t>(), 65535);
  EXPECT_EQ(*parse("-7").get<int32_t>(), -7);
  // Too large for an int32, whose maximum is 2147483647, so the value depends on the unsigned
  // type.
  EXPECT_EQ(*parse("uint32 4000000000").get<uint32_t>(), 4000000000u);
  EXPECT_EQ(*parse("int64 -9000000000").get<int64_t>(), -9000000000);
  EXPECT_EQ(*parse("uint64 18446744073709551615").get<uint64_t>(), UINT64_MAX);
  // long long and int64_t can be distinct C++ types of the same width, and both must read an 'x'.
  EXPECT_EQ(*parse("int64 5").get<long long>(), 5);
  EXPECT_EQ(*parse("2.5").get<double>(), 2.5);
  EXPECT_EQ(*parse("'text'").get<std::string>(), "text");
  // Object paths and signatures read as text too, so std::string is not tied to the letter 's'.
  EXPECT_EQ(*parse("objectpath '/a/b'").get<std::string>(), "/a/b");
  // The parsed temporary lives until the whole comparison is done, so the view may point into it.
  EXPECT_EQ(*parse("signature 'a{sv}'").get<std::string_view>(), "a{sv}");
  // Asking for a Variant gives the box itself, and get_variant() then opens it.
  EXPECT_EQ(parse("<5>").get<Variant>()->get_variant(), Variant::new_int32(5));

  // No conversion between numbers, booleans and text, however harmless it would be.
  EXPECT_EQ(mismatch<uint32_t>("5"), "Expected a value of type 'u', got one of type 'i'");
  EXPECT_EQ(mismatch<int64_t>("5"), "Expected a value of type 'x', got one of type 'i'");
  EXPECT_EQ(mismatch<double>("5"), "Expected a value of type 'd', got one of type 'i'");
  EXPECT_EQ(mismatch<bool>("byte 1"), "Expected a value of type 'b', got one of type 'y'");
  // The message names only 's', although paths and signatures would also have been accepted.
  EXPECT_EQ(mismatch<std::string>("5"), "Expected a value of type 's', got one of type 'i'");
  EXPECT_EQ(mismatch<int32_t>("'5'"), "Expected a value of type 'i', got one of type 's'");
  // A handle carries an int32 but keeps its own letter, so it does not read as a number.
  EXPECT_EQ(mismatch<int32_t>("handle 5"), "Expected a value of type 'i', got one of type 'h'");
  // A box is not opened on the way to its content.
  EXPECT_EQ(mismatch<int32_t>("<5>"), "Expected a value of type 'i', got one of type 'v'");
}

TEST(VariantRead, Containers) {
  EXPECT_EQ(*parse("[1, 2, 3]").get<std::vector<int32_t>>(), (std::vector<int32_t>{1, 2, 3}));
  // An empty array has no element to infer a type from, hence the annotation.
  EXPECT_EQ(*parse("@as []").get<std::vector<std::string>>(), std::vector<std::string>{});
  EXPECT_EQ(*parse("[objectpath '/a', '/b']").get<std::vector<std::string>>(),
            (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(*parse("[[1], [2, 3]]").get<std::vector<std::vector<int32_t>>>(),
            (std::vector<std::vector<int32_t>>{{1}, {2, 3}}));

  using Map = std::map<std::string, int32_t>;
  // The entries are written out of order to show that std::map sorts them and the stored order
  // does not matter.
  EXPECT_EQ(*parse("{'b': 2, 'a': 1}").get<Map>(), (Map{{"a", 1}, {"b", 2}}));
  // A repeated key keeps its first value, as a lookup finds it.
  EXPECT_EQ(*parse("{'a': 1, 'a': 2}").get<Map>(), (Map{{"a", 1}}));
  using Hash = std::unordered_map<uint32_t, std::vector<bool>>;
  EXPECT_EQ(*parse("{uint32 7: [true, false]}").get<Hash>(), (Hash{{7u, {true, false}}}));

  EXPECT_EQ(*parse("@mi 4").get<std::optional<int32_t>>(), std::optional<int32_t>(4));
  EXPECT_EQ(*parse("@mi nothing").get<std::optional<int32_t>>(), std::nullopt);
  // The outer optional is set and the inner one empty. std::in_place is needed because nullopt
  // alone would leave the outer one empty.
  EXPECT_EQ(*parse("@mmi just nothing").get<std::optional<std::optional<int32_t>>>(),
            std::optional<std::optional<int32_t>>(std::in_place, std::nullopt));

  using Record = std::tuple<std::string, std::vector<uint32_t>, std::optional<bool>>;
  // Containers nest inside a tuple, each item read by the type at its own position.
  EXPECT_EQ(*parse("('x', [uint32 1, 2], @mb nothing)").get<Record>(),
            Record("x", {1u, 2u}, std::nullopt));
  EXPECT_EQ(*parse("()").get<std::tuple<>>(), std::tuple<>());

  // A dictionary of boxed values reads its values as variants, to be unboxed one by one.
  auto properties = *parse("{'width': <3>, 'name': <'n'>}").get<std::map<std::string, Variant>>();
  // The map gives back boxes, so each value needs get_variant() before its own typed read.
  EXPECT_EQ(*properties.at("width").get_variant().get<int32_t>(), 3);
  EXPECT_EQ(*properties.at("name").get_variant().get<std::string>(), "n");
}

TEST(VariantRead, AMismatchAnywhereInsideFailsTheWholeRead) {
  struct Case {
    std::string text;
    std::string message;  // of the read below
  } cases[] = {
      {"[uint32 1]", "Expected a value of type 'ai', got one of type 'au'"},
      {"{'a': uint32 1}", "Expected a value of type 'ai', got one of type 'a{su}'"},
      {"@mu 1", "Expected a value of type 'ai', got one of type 'mu'"},
      {"[(1, 2)]", "Expected a value of type 'ai', got one of type 'a(ii)'"},
  };
  // Each text is read as std::vector<int32_t>, so 'ai' is expected throughout. The messages give
  // the whole types, not just the element that differs: [uint32 1] reports 'au', not 'u'.
  for (const Case& c : cases) EXPECT_EQ(mismatch<std::vector<int32_t>>(c.text), c.message) << c.text;

  using Pair = std::tuple<int32_t, int32_t>;
  // The matching case comes first, so the failures below are down to the changed items alone.
  EXPECT_EQ(mismatch<Pair>("(1, 2)"), "");
  // The trailing comma makes this a tuple of one item. Too few and too many items both fail; extra
  // ones are not ignored.
  EXPECT_EQ(mismatch<Pair>("(1,)"), "Expected a value of type '(ii)', got one of type '(i)'");
  EXPECT_EQ(mismatch<Pair>("(1, 2, 3)"), "Expected a value of type '(ii)', got one of type '(iii)'");
  EXPECT_EQ(mismatch<Pair>("(1, '2')"), "Expected a value of type '(ii)', got one of type '(is)'");
  using Map = std::map<std::string, int32_t>;
  EXPECT_EQ(mismatch<Map>("[('a', 1)]"),
            "Expected a value of type 'a{si}', got one of type 'a(si)'");
  using AnyAndBool = std::tuple<Variant, bool>;
  // A Variant item accepts any type and appears as '*' in the message. Here [1] fits it, and the
  // read fails because 2 is an 'i' where a 'b' is wanted.
  EXPECT_EQ(mismatch<AnyAndBool>("([1], 2)"),
            "Expected a value of type '(*b)', got one of type '(aii)'");
}

// The fields stand in the same order as the item types the test passes to get_struct().
struct Window {
  std::string title;
  int32_t width;
  std::vector<std::string> tags;
};

TEST(VariantRead, StructsReadThroughTheirTuple) {
  Result<Window> window =
      parse("('main', 640, ['a', 'b'])").get_struct<Window, std::string, int32_t, std::vector<std::string>>();
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(window.ok()) << window.error().message;
  EXPECT_EQ(window->title, "main");
  EXPECT_EQ(window->width, 640);
  EXPECT_EQ(window->tags, (std::vector<std::string>{"a", "b"}));

  // Only the middle item has the wrong type, which is enough to give no Window at all.
  Result<Window> wrong =
      parse("('main', uint32 640, @as [])").get_struct<Window, std::string, int32_t, std::vector<std::string>>();
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "Expected a value of type '(sias)', got one of type '(suas)'");
}

TEST(VariantRead, IteratingArraysAndDictionaries) {
  Variant array = parse("[3, 4, 5]");
  int32_t sum = 0;
  for (const Variant& element : array) sum += *element.get<int32_t>();
  EXPECT_EQ(sum, 12);

  Variant strings = parse("['first', 'second']");
  std::vector<std::string_view> views;
  for (const Variant& element : strings) views.push_back(element.get_string());
  // Views into children stay valid while the container lives.
  EXPECT_EQ(views, (std::vector<std::string_view>{"first", "second"}));
  // Reading the whole array as views must give the same texts as visiting its children.
  EXPECT_EQ(*strings.get<std::vector<std::string_view>>(), views);

  std::vector<std::string> seen;
  // Before C++23 the parsed temporary is gone once the loop starts, so this loop needs entries()
  // to keep the data alive by itself.
  for (auto [key, value] : parse("{'a': <1>, 'b': <'x'>}").entries()) {
    seen.push_back(std::string(key.get_string()) + "=" + variant_print(value.get_variant(), false));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b='x'"}));

  // Values that are not dictionaries have no entries; a tuple's items and a maybe's child are
  // its children.
  for (const char* text : {"[1, 2]", "5", "('a', 1)", "@a{sv} {}"}) {
    // The entries outlive the parsed value here as well. The last text is a dictionary, but an
    // empty one, so its range is empty too.
    Variant::Entries entries = parse(text).entries();
    EXPECT_TRUE(entries.begin() == entries.end()) << text;
  }
  std::vector<std::string> items;
  // The parsed value is itself the range, so the loop keeps it alive until the end.
  for (const Variant& item : parse("(1, 'b', [true])")) items.push_back(item.type_string());
  EXPECT_EQ(items, (std::vector<std::string>{"i", "s", "ab"}));
}

}  // namespace
}  // namespace yarvel
