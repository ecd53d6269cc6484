// Black-box tests of yobject-query: qualifiers, options, usage and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

using yarvel::testing::run_tool;
using yarvel::testing::ToolResult;

// Runs the yobject-query program as a child and checks its exit status, standard output and
// standard error. Most runs go through one helper that puts the program's path before the
// arguments; the full-device test goes through a shell instead, to redirect output. Expected usage
// errors are compared with what a separate -h run prints, so the table proves only that the texts
// agree, and the last test pins parts of the wording.
ToolResult query(std::vector<std::string> args) {
  args.insert(args.begin(), YARVEL_TOOL_yobject_query);
  return run_tool(args);
}

// Order matters: the froots cases compare the whole output, so a missing or reordered name fails
// them.
const char* const FUNDAMENTALS[] = {
    "void", "YInterface", "ychar", "yuchar", "yboolean", "yint", "yuint", "ylong", "yulong", "yint64",
    "yuint64", "YEnum", "YFlags", "yfloat", "ydouble", "ychararray", "ypointer", "YBoxed", "YParam",
    "YObject", "YVariant",
};

// The lead starts the spacer lines as well as the name lines. With lead "> " and spacing 1, the
// first root gives "> |" and then "> `void".
std::string froots(const std::string& lead, unsigned spacing) {
  std::string out;
  for (const char* name : FUNDAMENTALS) {
    for (unsigned i = 0; i < spacing; ++i) out += lead + "|\n";
    out += lead + "`" + name + "\n";
  }
  return out;
}

std::string usage() { return query({"-h"}).err; }

TEST(YobjectQuery, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    bool usage;  // the usage text on standard error
    int status;
  } cases[] = {
      {{}, "", true, 1},
      {{"-n"}, "", true, 1},  // no qualifier
      {{"tree", "-h"}, "", true, 0},
      {{"tree", "--help"}, "", true, 0},
      {{"tree", "-x"}, "", true, 1},
      {{"tree"}, " YObject\n", false, 0},
      {{"tree", "-b", "::"}, ":: YObject\n", false, 0},
      {{"tree", "-r", "YVariant", "-s"}, " YVariant\n", false, 0},
      {{"tree", "-r", "NoSuchType"}, "", false, 0},
      {{"froots", "-n"}, froots("", 1), false, 0},
      {{"froots"}, froots("", 1), false, 0},
      {{"froots", "-s", "0", "-b", "> "}, froots("> ", 0), false, 0},
      {{"froots", "tree", "-s", "2"}, " YObject\n" + froots("", 2), false, 0},  // the tree comes first
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ToolResult r = query(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.usage ? usage() : "");
  }
}

// A tree that cannot be written is a failure with a diagnostic, not a silent success.
TEST(YobjectQuery, UnwritableOutputFails) {
  for (const char* qualifier : {"tree", "froots"}) {
    // The shell receives the program as $0 and the qualifier as $1; exec replaces the shell, so
    // the status is the program's own.
    ToolResult r = run_tool({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", YARVEL_TOOL_yobject_query, qualifier});
    EXPECT_EQ(r.status, 1) << qualifier;
    EXPECT_EQ(r.err, "Failed to write output: No space left on device\n") << qualifier;
  }
}

TEST(YobjectQuery, UsageText) {
  std::string text = usage();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("usage: yobject-query <qualifier> [-r <type>] [-{i|b} \"\"] [-s #] [-{h|x|y}]\n", 0), 0u);
  EXPECT_NE(text.find("qualifiers:\n       froots   iterate over fundamental roots\n"
                      "       tree     print type tree\n"),
            std::string::npos);
}

}  // namespace
