#include <gtest/gtest.h>

#include <string>

#include "base/core/variant_text_tree.h"

namespace yarvel::detail::text_tree {
namespace {

std::string shown(const Failure& f) { return f.message + " at " + std::to_string(f.start) + "-" + std::to_string(f.end); }

struct Inferred {
  Inference inference;
  std::string boxed;  // the boxed values' types, in node order, each followed by a space
};

Inferred infer(std::string_view text, std::string_view expected) {
  Tree tree(text);
  std::optional<SyntaxFailure> syntax = read_syntax(tree);
  Inferred out{infer_type(tree, syntax, expected), ""};
  for (const BoxedType& boxed : out.inference.boxed) out.boxed += (boxed.type ? boxed.type->str : "?") + " ";
  return out;
}

TEST(VariantTextInfer, RefinesTheTypeFromValuesAnnotationsAndTheExpectedType) {
  struct Case {
    const char* text;
    const char* expected;
    const char* type;
    const char* boxed;
  } cases[] = {
      {"[1, 2.5]", "*", "ad", ""},
      {"[1, uint32 2]", "*", "au", ""},
      {"[uint32 1, 2]", "*", "au", ""},
      {"[[], [1]]", "*", "aai", ""},
      {"[nothing, just 5]", "*", "ami", ""},
      {"['/a', objectpath '/b']", "*", "ao", ""},
      {"(1, 'x', b'y')", "*", "(isay)", ""},
      {"{'a': <1>, 'b': <[<'x'>]>}", "*", "a{sv}", "i av s "},
      {"{1, true}", "*", "{ib}", ""},
      {"@a{sv} {}", "*", "a{sv}", ""},
      {"@* just 2", "*", "mi", ""},
      // Where the text leaves it open, the expected type decides, even against its look: a
      // number reads as a double, a bare value as a maybe, [..] as a byte string.
      {"7", "d", "d", ""},
      {"5", "mi", "mi", ""},
      {"[0x61, 98]", "ay", "ay", ""},
      {"[1]", "a*", "ai", ""},
      {"(1, [])", "(*as)", "(ias)", ""},
      {"'a'", "o", "o", ""},
      // Ranges are the value step's: the type step accepts a number that does not fit.
      {"256", "y", "y", ""},
  };
  for (const Case& c : cases) {
    Inferred got = infer(c.text, c.expected);
    ASSERT_FALSE(got.inference.failure) << c.text << ": " << got.inference.failure->message;
    EXPECT_EQ(got.inference.type->str, c.type) << c.text;
    EXPECT_EQ(got.boxed, c.boxed) << c.text;
  }
}

TEST(VariantTextInfer, ReportsTheFirstSyntaxOrTypeErrorInTextOrder) {
  const std::string deep_boxes = std::string(VARIANT_MAX_DEPTH + 1, '<') + " 1";
  const size_t inner = VARIANT_MAX_DEPTH + 1;
  struct Case {
    std::string text;
    const char* expected;
    Failure failure;
  } cases[] = {
      {"[]", "*", {"unable to infer the type of the value; add a type annotation", 0, 2}},
      {"<[]>", "*", {"unable to infer the type of the value; add a type annotation", 1, 3}},
      {"{[1]: 2}", "*", {"dictionary keys must be of a basic type", 0, 8}},
      {"[1, 'a']", "*", {"expected a number, got a string", 4, 7}},
      {"[1.5]", "ai", {"not an integer, as type 'i' requires", 1, 4}},
      {"(1, 2)", "(i)", {"expected a value of type '(i)', got a tuple", 0, 6}},
      {"{1, 2}", "a{ii}", {"expected a value of type 'a{ii}', got a dictionary entry", 0, 6}},
      {"{1: 2}", "{ii}", {"expected a value of type '{ii}', got a dictionary", 0, 6}},
      {"@u 5", "i", {"expected a value of type 'i', got a typed value", 0, 4}},
      {"just 1", "i", {"expected a value of type 'i', got a maybe", 0, 6}},
      {"<1>", "s", {"expected a value of type 's', got a variant", 0, 3}},
      {"b'x'", "as", {"expected a value of type 'as', got a byte string", 0, 4}},
      // A syntax error before the first misfit is reported, and after it is not.
      {"[1, %, 'a']", "*", {"unexpected character", 4, 5}},
      {"[1, 'a', %]", "*", {"expected a number, got a string", 4, 7}},
      // A value that does not fit but holds the syntax error reports the syntax error.
      {"(1, 2, (3, %))", "(ii)", {"unexpected character", 11, 12}},
      {"[1] %", "*", {"expected end of input", 4, 5}},
      {"[1] %", "s", {"expected a value of type 's', got an array", 0, 3}},
      {deep_boxes, "*", {"value nested too deeply", inner + 1, inner + 2}},
      {deep_boxes, "i", {"value nested too deeply", inner, inner + 1}},
  };
  for (const Case& c : cases) {
    Inferred got = infer(c.text, c.expected);
    ASSERT_TRUE(got.inference.failure) << c.text;
    EXPECT_FALSE(got.inference.type) << c.text;
    EXPECT_EQ(shown(*got.inference.failure), shown(c.failure)) << c.text;
  }
}

}  // namespace
}  // namespace yarvel::detail::text_tree
