/*
 * Checks type strings and the types made from them, mostly through tables of cases whose text is
 * printed on failure. The tests cover which strings parse and with what error, how far a scan
 * reads, the nesting cap, derived sizes and alignments, access to parts, composition, and matching
 * against patterns.
 */
#include <yarvel/core/variant_type.h>

#include <gtest/gtest.h>

namespace yarvel {
namespace {

// Both entry points must agree on every string. The refused ones cover missing elements, unclosed
// brackets, two types in a row, and dictionary entries with a missing value, an extra value or a
// key that is not basic.
TEST(VariantType, ValidityOfTypeStrings) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"b", true},       {"s", true},        {"v", true},         {"*", true},
      {"as", true},      {"aas", true},      {"a{sv}", true},     {"{sv}", true},
      {"()", true},      {"(i)", true},      {"(y(ys))", true},   {"(uuay)", true},
      {"mi", true},      {"mmas", true},     {"a*", true},        {"(s*)", true},
      {"", false},       {"a", false},       {"m", false},        {"(", false},
      {"(i", false},     {")", false},       {"ii", false},       {"{}", false},
      {"{s}", false},    {"{svs}", false},   {"{asv}", false},    {"{vs}", false},
      {"{*s}", false},   {"z", false},       {"a{sv", false},     {"r", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VariantType::string_is_valid(c.text), c.valid) << c.text;
    YError error;
    EXPECT_EQ(forward_error(VariantType::parse(c.text), &error).has_value(), c.valid) << c.text;
    // The error is examined just for refused strings; its message must quote the text unchanged,
    // even when that is empty.
    if (!c.valid) {
      EXPECT_TRUE(error.is(VariantError::Parse));
      EXPECT_EQ(error.message, std::string("invalid type string '") + c.text + "'");
    }
  }
}

// Text after the first type is ignored, so "a{sv}i" gives 5 and "(ii)as" gives 4. In "maai" the
// prefixes need an element, so the type runs to the end.
TEST(VariantType, ScanFindsTheFirstCompleteType) {
  struct Case {
    const char* text;
    size_t length;
  } cases[] = {{"ss", 1}, {"a{sv}i", 5}, {"(ii)as", 4}, {"maai", 4}, {"", 0}, {"(i", 0}, {"}", 0}};
  for (const Case& c : cases) EXPECT_EQ(VariantType::string_scan(c.text), c.length) << c.text;
}

TEST(VariantType, NestingIsCapped) {
  // VARIANT_MAX_DEPTH arrays around a leaf are the deepest type accepted: the leaf itself does not
  // count against the cap, but one more array does.
  std::string deep_ok(VARIANT_MAX_DEPTH, 'a');
  deep_ok += "i";
  EXPECT_TRUE(VariantType::string_is_valid(deep_ok));
  std::string too_deep(VARIANT_MAX_DEPTH + 1, 'a');
  too_deep += "i";
  EXPECT_FALSE(VariantType::string_is_valid(too_deep));
  // Deep enough to overflow the stack if the parser had no cap.
  std::string hostile(1 << 20, '(');
  EXPECT_FALSE(VariantType::string_is_valid(hostile));
}

// A size of 0 stands for a varying size, and such types still have an alignment, as (si) does with
// 4. Padding shows in (ty), where 8 + 1 = 9 is rounded up to 16, and in {yq}, where q starts at 2
// and ends at 4.
TEST(VariantType, SizeAndAlignment) {
  struct Case {
    const char* text;
    size_t fixed_size;
    size_t alignment;
  } cases[] = {
      {"b", 1, 1},       {"y", 1, 1},      {"n", 2, 2},       {"q", 2, 2},     {"i", 4, 4},
      {"u", 4, 4},       {"h", 4, 4},      {"x", 8, 8},       {"t", 8, 8},     {"d", 8, 8},
      {"s", 0, 1},       {"o", 0, 1},      {"g", 0, 1},       {"v", 0, 8},     {"ai", 0, 4},
      {"ms", 0, 1},      {"mx", 0, 8},     {"()", 1, 1},      {"(yi)", 8, 4},  {"(iy)", 8, 4},
      {"(yyy)", 3, 1},   {"(ty)", 16, 8},  {"(si)", 0, 4},    {"{yq}", 4, 2},  {"((y)(n))", 4, 2},
      {"(uuay)", 0, 4},  {"a{sv}", 0, 8},
  };
  for (const Case& c : cases) {
    VariantType type(c.text);
    EXPECT_EQ(type.fixed_size(), c.fixed_size) << c.text;
    EXPECT_EQ(type.alignment(), c.alignment) << c.text;
  }
}

TEST(VariantType, ClassesAndParts) {
  VariantType dict("a{sv}");
  EXPECT_TRUE(dict.is_array());
  EXPECT_TRUE(dict.is_dictionary());
  EXPECT_TRUE(dict.is_container());
  EXPECT_EQ(dict.element().str(), "{sv}");
  EXPECT_TRUE(dict.element().is_dict_entry());
  EXPECT_EQ(dict.element().key().str(), "s");
  EXPECT_EQ(dict.element().value().str(), "v");

  // The nested tuple counts as one item, so there are three and not four.
  VariantType tuple("(y(ys)as)");
  EXPECT_TRUE(tuple.is_tuple());
  ASSERT_EQ(tuple.n_items(), 3u);
  EXPECT_EQ(tuple.item(1).str(), "(ys)");
  std::vector<std::string> items;
  for (const VariantType& item : tuple.items()) items.push_back(item.str());
  EXPECT_EQ(items, (std::vector<std::string>{"y", "(ys)", "as"}));

  EXPECT_TRUE(VariantType("s").is_basic());
  EXPECT_FALSE(VariantType("v").is_basic());
  EXPECT_TRUE(VariantType("v").is_container());
  EXPECT_TRUE(VariantType("mi").is_maybe());
  EXPECT_EQ(VariantType("mi").element().str(), "i");
  EXPECT_FALSE(VariantType("a*").is_definite());
  EXPECT_TRUE(VariantType("a{sv}").is_definite());
}

// A composed type must be indistinguishable from the parsed one: same string, equal, and same
// hash, although their nodes are built separately.
TEST(VariantType, ComposedTypes) {
  VariantType s("s");
  VariantType v("v");
  EXPECT_EQ(VariantType::array_of(VariantType::dict_entry_of(s, v)).str(), "a{sv}");
  EXPECT_EQ(VariantType::maybe_of(s).str(), "ms");
  const VariantType items[] = {VariantType("y"), VariantType("au")};
  VariantType tuple = VariantType::tuple_of(items);
  EXPECT_EQ(tuple.str(), "(yau)");
  EXPECT_EQ(tuple, VariantType("(yau)"));
  EXPECT_EQ(tuple.hash(), VariantType("(yau)").hash());
  EXPECT_EQ(tuple.alignment(), 4u);
  EXPECT_EQ(VariantType::tuple_of({}).fixed_size(), 1u);
}

// The false cases fix the limits of *: it stands for one item, so (is) does not fit (*), and it is
// no wildcard on the type's side, so a* does not fit as.
TEST(VariantType, Subtypes) {
  struct Case {
    const char* type;
    const char* pattern;
    bool subtype;
  } cases[] = {
      {"i", "i", true},         {"i", "*", true},        {"as", "a*", true},
      {"a{sv}", "a{s*}", true}, {"(is)", "(i*)", true},  {"(is)", "(*)", false},
      {"i", "u", false},        {"as", "ai", false},     {"mi", "m*", true},
      {"(i)", "(ii)", false},   {"a*", "as", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VariantType(c.type).is_subtype_of(VariantType(c.pattern)), c.subtype)
        << c.type << " in " << c.pattern;
  }
}

}  // namespace
}  // namespace yarvel
