#include <gtest/gtest.h>

#include <string>

#include "base/core/variant_text_tree.h"

namespace yarvel::detail::text_tree {
namespace {

std::string shown(const Failure& f) { return f.message + " at " + std::to_string(f.start) + "-" + std::to_string(f.end); }

struct Written {
  std::string hex;  // the bytes written
  std::optional<Failure> failure;
};

// Writes `text` as `type`, with the boxed types the type step finds for `inferred_as` (the same
// type unless a test hands the writer a type the tree does not have).
Written write(std::string_view text, const char* type, const char* inferred_as = nullptr) {
  Tree tree(text);
  std::optional<SyntaxFailure> syntax = read_syntax(tree);
  EXPECT_FALSE(syntax) << text;
  Inference inference = infer_type(tree, syntax, inferred_as ? inferred_as : type);
  EXPECT_FALSE(inference.failure) << text;
  std::string out;
  Written written{"", write_value(tree, type_node_parse(type).get(), inference.boxed, out)};
  for (unsigned char c : out) {
    static const char digits[] = "0123456789abcdef";
    written.hex += digits[c >> 4];
    written.hex += digits[c & 15];
  }
  return written;
}

TEST(VariantTextWrite, WritesTheSerialisedFormOfTheType) {
  struct Case {
    const char* text;
    const char* type;
    const char* hex;
  } cases[] = {
      {"true", "b", "01"},
      {"0x7f", "y", "7f"},
      {"256", "n", "0001"},
      {"-1", "x", "ffffffffffffffff"},
      {"017", "u", "0f000000"},
      {"1.5", "d", "000000000000f83f"},
      {"-0x10", "d", "00000000000030c0"},
      {"-inf", "d", "000000000000f0ff"},
      {R"('a\u00e9\U0001F600')", "s", "61c3a9f09f988000"},
      {R"('\n\t\\\'\q')", "s", "0a095c277100"},
      {"'/a'", "o", "2f6100"},
      {R"(b'a\x')", "ay", "6178"},
      {"[1, 2]", "an", "01000200"},
      {"['a', 'bc']", "as", "61006263000205"},
      {"(1, 'x')", "(ys)", "017800"},
      {"('x', 1)", "(sy)", "78000102"},
      {"{'a': 1}", "a{si}", "61000000010000000209"},
      {"{1, true}", "{yb}", "0101"},
      {"<uint32 1>", "v", "010000000075"},
      {"just 'x'", "ms", "780000"},
      {"5", "mi", "05000000"},
      {"nothing", "mi", ""},
      {"[]", "as", ""},
  };
  for (const Case& c : cases) {
    Written written = write(c.text, c.type);
    EXPECT_FALSE(written.failure) << c.text << ": " << written.failure->message;
    EXPECT_EQ(written.hex, c.hex) << c.text;
  }
}

TEST(VariantTextWrite, RefusesWhatOnlyTheTypeDecides) {
  struct Case {
    std::string text;
    const char* type;
    Failure failure;
    const char* inferred_as = nullptr;
  } cases[] = {
      {"256", "y", {"number out of range for type 'y'", 0, 3}},
      {"-1", "t", {"number out of range for type 't'", 0, 2}},
      {"99999999999999999999", "x", {"number out of range", 0, 20}},
      {"1e400", "d", {"number out of range for type 'd'", 0, 5}},
      {"[1, 300]", "ay", {"number out of range for type 'y'", 4, 7}},
      {"'a'", "o", {"not a valid object path", 0, 3}},
      {"'a{'", "g", {"not a valid signature", 0, 4}},
      {std::string("'a\0b'", 5), "s", {"strings may not contain NUL characters", 0, 5}},
      {"'\xff'", "s", {"invalid UTF-8 in string", 0, 3}},
      {R"('\u12')", "s", {"invalid unicode escape", 1, 5}},
      {R"('\u12x4')", "s", {"invalid unicode escape", 1, 7}},
      {R"('\ud800')", "s", {"invalid unicode character", 1, 7}},
      {R"('\U00110000')", "s", {"invalid unicode character", 1, 11}},
      // The steps before agreed on the type; a tree that is not of it is refused, not written.
      {"5", "s", {"value does not match its inferred type", 0, 1}, "i"},
      {"(1, 2)", "(i)", {"value does not match its inferred type", 0, 6}, "(ii)"},
      {"{1: 2}", "{ii}", {"value does not match its inferred type", 0, 6}, "a{ii}"},
      {"'x'", "ay", {"value does not match its inferred type", 0, 3}, "s"},
  };
  for (const Case& c : cases) {
    Written written = write(c.text, c.type, c.inferred_as);
    ASSERT_TRUE(written.failure) << c.text;
    EXPECT_EQ(shown(*written.failure), shown(c.failure)) << c.text;
  }
}

// Values read back boxed values only VARIANT_MAX_DEPTH levels deep: the writer, which knows
// the depth a boxed value sits at, refuses one that would read back as the unit. A dictionary is
// two levels of its type for one pair of braces, so the syntax lets it through.
TEST(VariantTextWrite, RefusesABoxedValueNestedPastTheLimit) {
  auto dictionaries = [](size_t n) {
    std::string text;
    for (size_t k = 0; k < n; ++k) text += "{1: ";
    return text + "1" + std::string(n, '}');
  };
  const size_t fits = (VARIANT_MAX_DEPTH - 1) / 2;
  EXPECT_FALSE(write("<" + dictionaries(fits) + ">", "v").failure);
  std::string deeper = "(<" + dictionaries(fits + 1) + ">,)";
  Written written = write(deeper, "(v)");
  ASSERT_TRUE(written.failure);
  EXPECT_EQ(written.failure->message, "value nested too deeply");
  EXPECT_EQ(written.failure->start, 1u);
  EXPECT_EQ(written.failure->end, deeper.size() - 2);
}

}  // namespace
}  // namespace yarvel::detail::text_tree
