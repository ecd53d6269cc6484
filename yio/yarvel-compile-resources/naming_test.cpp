/*
 * Checks the name derivations against tables of inputs and expected results, with one test for
 * each function, comparing text only.
 */
#include "yio/yarvel-compile-resources/naming.h"

#include <gtest/gtest.h>

namespace yarvel {
namespace {

// Rows that share an input show what the source flag changes, and the "x/app.XML" row pins down
// that suffixes are matched with regard to case.
TEST(Naming, DerivesTarget) {
  struct Case {
    const char* input;
    bool source;
    const char* target;
  } cases[] = {
      {"data/app.yresource.xml", false, "data/app.yresource"},
      {"data/app.yresource.xml", true, "data/app.c"},
      {"app.yresource.xml", false, "./app.yresource"},
      {"app.yresource.xml", true, "./app.c"},
      {"/abs/dir/app.xml", false, "/abs/dir/app.yresource"},
      {"/app.xml", true, "/app.c"},
      {"x/app.yresource", false, "x/app.yresource"},
      {"x/app.txt", false, "x/app.txt.yresource"},
      {"x/app.txt", true, "x/app.txt.c"},
      {"x/app.XML", false, "x/app.XML.yresource"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(derive_target(c.input, c.source), c.target) << c.input << " " << c.source;
}

// The last row has nothing before its first dot, so an empty identifier is an accepted result.
TEST(Naming, DerivesCName) {
  struct Case {
    const char* input;
    const char* c_name;
  } cases[] = {
      {"my-app.yresource.xml", "my_app"},
      {"dir.d/my-app.yresource.xml", "my_app"},
      {"9lives.yresource.xml", "lives"},
      {"+9lives.yresource.xml", "9lives"},  // positions count in the file name, not the result
      {"-9.xml", "_9"},
      {"_foo.xml", "_foo"},
      {"a b$c.xml", "abc"},
      {"caf\xc3\xa9.xml", "caf"},
      {".hidden.xml", ""},
  };
  // The input is streamed so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(derive_c_name(c.input), c.c_name) << c.input;
}

// Only the leading run goes: a trailing underscore stays, and a name made of underscores alone
// becomes empty.
TEST(Naming, StripsLeadingUnderscores) {
  EXPECT_EQ(strip_leading_underscores("__foo_"), "foo_");
  EXPECT_EQ(strip_leading_underscores("foo"), "foo");
  EXPECT_EQ(strip_leading_underscores("__"), "");
}

}  // namespace
}  // namespace yarvel
