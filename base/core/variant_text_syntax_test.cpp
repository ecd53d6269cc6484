#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/core/variant_text_tree.h"

namespace yarvel::detail::text_tree {
namespace {

std::string shown(const Failure& f) { return f.message + " at " + std::to_string(f.start) + "-" + std::to_string(f.end); }

// A node and its subtree as text: the kind's name, its flags after "/" when it has any, then a
// leaf's text in quotes or the nodes of the subtree in parentheses.
std::string dump(const Tree& tree, size_t i) {
  const KindInfo& info = kind_info(tree.kind(i));
  std::string out(info.name);
  if (tree.flags(i)) out += "/" + std::to_string(tree.flags(i));
  if (info.shape == Shape::Leaf) return out + " \"" + std::string(tree.text(i)) + "\"";
  out += "(";
  for (size_t child = i + 1; child < tree.next(i); child = tree.next(child)) {
    if (child > i + 1) out += ", ";
    out += dump(tree, child);
  }
  return out + ")";
}

// Every top-level node, so that a Broken node after the value shows too.
std::string dump(const Tree& tree) {
  std::string out;
  for (size_t i = 0; i < tree.size(); i = tree.next(i)) out += (i ? " ; " : "") + dump(tree, i);
  return out;
}

TEST(VariantTextSyntax, ReadsEveryFormIntoItsTree) {
  struct Case {
    const char* text;
    const char* tree;
    size_t end;  // where the first value ends
  } cases[] = {
      {"true", R"(Boolean/1 "true")", 4},
      {" false ", R"(Boolean "false")", 6},
      {"[1, -2.5]", R"(Array(Number "1", Number/3 "-2.5"))", 9},
      {"0x1F", R"(Number/4 "0x1F")", 4},
      {"-017", R"(Number/10 "-017")", 4},
      {"+1e3", R"(Number/1 "+1e3")", 4},
      {"-inf", R"(Special/2 "-inf")", 4},
      {"nan", R"(Special "nan")", 3},
      {R"('a\'b')", R"(String/1 "'a\'b'")", 6},
      {R"("x")", R"(String ""x"")", 3},
      {"b'x'", R"(ByteString "b'x'")", 4},
      {"( 1 , )", R"(Tuple(Number "1"))", 7},
      {"()", "Tuple()", 2},
      {"{1: 'a', 2: 'b'}", R"(Dictionary(Number "1", String "'a'", Number "2", String "'b'"))", 16},
      {"{1, 'a'}", R"(Entry(Number "1", String "'a'"))", 8},
      {"{}", "Dictionary()", 2},
      {"< just nothing >", R"(Variant(Just(Nothing "nothing")))", 16},
      {"@as [ ]", "Annotation(Array())", 7},
      {"@ai @* [1]", R"(Annotation(Annotation(Array(Number "1"))))", 10},
      {"uint32 5", R"(Keyword/5(Number "5"))", 8},
      {"boolean true", R"(Keyword(Boolean/1 "true"))", 12},
  };
  for (const Case& c : cases) {
    Tree tree(c.text);
    std::optional<SyntaxFailure> failure = read_syntax(tree);
    EXPECT_FALSE(failure) << c.text << ": " << failure->failure.message;
    EXPECT_EQ(dump(tree), c.tree) << c.text;
    EXPECT_EQ(tree.end(0), c.end) << c.text;
  }
}

// The reading stops at the first error and leaves a Broken node where it was found.
TEST(VariantTextSyntax, StopsAtTheFirstErrorWithABrokenNode) {
  struct Case {
    std::string text;
    const char* tree;
    Failure failure;
  } cases[] = {
      {"", R"(Broken "")", {"expected a value", 0, 0}},
      {"5 6", R"(Number "5" ; Broken "")", {"expected end of input", 2, 3}},
      {"[1, %, 2]", R"(Array(Number "1", Broken ""))", {"unexpected character", 4, 5}},
      {"(1 2)", R"(Tuple(Number "1", Broken ""))", {"expected ',' or ')'", 3, 4}},
      {"{1: 2, 3}", R"(Dictionary(Number "1", Number "2", Number "3", Broken ""))", {"expected ':'", 8, 9}},
      {"{1, 2, 3}", R"(Entry(Number "1", Number "2", Broken ""))", {"expected '}'", 5, 6}},
      {"<1", R"(Variant(Number "1", Broken ""))", {"expected '>'", 2, 2}},
      {"'open", R"(Broken "")", {"unterminated string constant", 0, 5}},
      {"0x", R"(Broken "")", {"invalid hexadecimal number", 0, 2}},
      {"09", R"(Broken "")", {"invalid octal number", 0, 2}},
      {"1.5.2", R"(Broken "")", {"invalid number", 0, 5}},
      {"@z 1", R"(Broken "")", {"invalid type annotation", 0, 2}},
      {"uint33 1", R"(Broken "")", {"unknown keyword", 0, 6}},
      {"[just %]", R"(Array(Just(Broken "")))", {"unexpected character", 6, 7}},
  };
  for (const Case& c : cases) {
    Tree tree(c.text);
    std::optional<SyntaxFailure> failure = read_syntax(tree);
    ASSERT_TRUE(failure) << c.text;
    EXPECT_EQ(dump(tree), c.tree) << c.text;
    EXPECT_EQ(shown(failure->failure), shown(c.failure)) << c.text;
  }
}

// A bracketed value cut short by the end of the text ends there, not past it.
TEST(VariantTextSyntax, AValueCutShortEndsAtTheEndOfTheText) {
  for (std::string_view text : {"[1, ", "(1,", "( 1 , ", "{1: 2", "<1", "[[1]", "[just "}) {
    // Exactly the text's bytes, so that a read past them is caught by the sanitizers too.
    std::unique_ptr<char[]> bytes(new char[text.size()]);
    std::copy(text.begin(), text.end(), bytes.get());
    Tree tree(std::string_view(bytes.get(), text.size()));
    ASSERT_TRUE(read_syntax(tree)) << text;
    EXPECT_EQ(tree.end(0), text.size()) << text;
  }
}

// Nesting too deep right inside "<" is found after the white space when read on to, and before
// it when the value around it is reported as a whole.
TEST(VariantTextSyntax, DeepNestingInsideABoxCoversTheSpaceBeforeIt) {
  const size_t depth = VARIANT_MAX_DEPTH + 1;
  std::string text = std::string(depth, '<') + " 1";
  Tree tree(text);
  std::optional<SyntaxFailure> failure = read_syntax(tree);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->failure.message, "value nested too deeply");
  EXPECT_EQ(failure->failure.start, depth + 1);
  EXPECT_EQ(failure->covered.start, depth);
  EXPECT_EQ(failure->covered.end, depth + 1);
}

}  // namespace
}  // namespace yarvel::detail::text_tree
