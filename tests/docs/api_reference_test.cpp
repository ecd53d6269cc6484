// The API reference: Doxygen, run with the build's configuration and warnings as errors, accepts
// the public headers, and the same configuration fails on a public declaration that has no
// contract comment, in C++ and in C.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

using yarvel::testing::read_file;
using yarvel::testing::run_tool;
using yarvel::testing::TempDir;
using yarvel::testing::ToolOptions;
using yarvel::testing::ToolResult;

namespace {

// Runs Doxygen with the build's configuration, warnings failing the run, writing into `output`
// and reading the folder `input` when it is given (else the public headers, as configured).
ToolResult run_doxygen(const std::string& output, const std::string& input = "") {
  ToolOptions options;
  options.input = read_file(std::string(YARVEL_BINARY_DIR) + "/docs/Doxyfile");
  EXPECT_FALSE(options.input.empty());
  options.input += "\nWARN_AS_ERROR = FAIL_ON_WARNINGS\nOUTPUT_DIRECTORY = " + output + "\n";
  // The namespaces are documented in a file of their own, without which Doxygen would not
  // look at the free functions in them.
  if (!input.empty())
    options.input += "INPUT = " + std::string(YARVEL_SOURCE_DIR) + "/docs/api/namespaces.dox " +
                     input + "\nUSE_MDFILE_AS_MAINPAGE =\n";
  return run_tool({YARVEL_DOXYGEN, "-"}, options);
}

TEST(ApiReference, PublicHeadersAreDocumented) {
  TempDir dir;
  ToolResult r = run_doxygen(dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(yarvel::testing::file_exists(dir.file("html/index.html")));
}

TEST(ApiReference, UndocumentedDeclarationsFail) {
  struct Case {
    std::string name;
    std::string header;
    std::vector<std::string> undocumented;  // empty: the run passes
  };
  const std::vector<Case> cases = {
      {"class.h",
       "namespace yarvel {\n/// A thing.\nclass Thing {\n public:\n  /// Its size.\n"
       "  int size() const;\n  int weight() const;\n};\n/// Makes one.\nThing make();\n"
       "Thing copy(const Thing& thing);\n}\n",
       {"weight", "copy"}},
      {"c.h",
       "/** @file\n * A C header. */\n/** Opens one. */\nint y_open(void);\nint y_close(int fd);\n",
       {"y_close"}},
      // One comment over a bracketed run documents each declaration of the run.
      {"grouped.h",
       "/** @file\n * A C header. */\n/** @{ */\n/** Reads or writes one. */\nint y_get(void);\n"
       "void y_set(int value);\n/** @} */\n",
       {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("in/" + c.name, c.header);
    ToolResult r = run_doxygen(dir.file("out"), dir.file("in"));
    if (c.undocumented.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.name;
      continue;
    }
    EXPECT_NE(r.status, 0) << c.name;
    for (const std::string& member : c.undocumented)
      EXPECT_NE(r.err.find("Member " + member + "("), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("Member size("), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Member y_open("), std::string::npos) << r.err;
  }
}

}  // namespace
