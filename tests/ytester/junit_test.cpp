// The JUnit stylesheet, applied with xsltproc to real reports of ytester over the sample program,
// and yarvel_add_test(... JUNIT) applying it in a CMake project.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

using yarvel::testing::file_exists;
using yarvel::testing::read_file;
using yarvel::testing::run_tool;
using yarvel::testing::TempDir;
using yarvel::testing::ToolResult;

namespace {

using Strings = std::vector<std::string>;

const std::string YTESTER = YARVEL_TOOL_ytester;
const std::string SAMPLE = YARVEL_TOOL_ytester_sample;

const std::string kStylesheet = std::string(YARVEL_SOURCE_DIR) + "/data/junit/ytester-junit.xsl";

// Runs ytester over the sample program's `scenario` with `options`, keeping going; returns the
// runner's console output and leaves the report in `report`.
std::string run_sample(const std::string& scenario, const std::string& report, Strings options = {}) {
  Strings argv = {YTESTER, "-k", "-o", report, "--test-arg=" + scenario};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(SAMPLE);
  ToolResult r = run_tool(argv);
  return r.out + r.err;
}

// The JUnit form of `report`, given the runner's console output.
std::string junit(const std::string& report, const std::string& console) {
  std::string failed;
  static const std::regex fail_line("(^|\n)(FAIL: [^\n]*)");
  for (std::sregex_iterator it(console.begin(), console.end(), fail_line), end; it != end; ++it)
    failed += (*it)[2].str() + "\n";
  ToolResult r = run_tool({XSLTPROC, "--stringparam", "failed", failed, kStylesheet, report});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// Times vary from run to run, and assertion messages name the sample's source line.
std::string without_variable_parts(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex("time=\"[0-9]+\\.[0-9]{6}\""), "time=\"T\"");
  return std::regex_replace(out, std::regex("ERROR:[^\"\n]*sample\\.cpp:[0-9]+:"), "ERROR:sample.cpp:");
}

// The counts of the root element and of the program's one testsuite.
std::string counts(const std::string& junit_text) {
  static const std::regex root(
      "<testsuites name=\"ytester\" (tests=\"[0-9]+\" failures=\"[0-9]+\" errors=\"[0-9]+\" "
      "skipped=\"[0-9]+\") time=\"[0-9.]+\">\n  <testsuite name=\"ytester-sample\" (tests=\"[0-9]+\" "
      "failures=\"[0-9]+\" errors=\"[0-9]+\" skipped=\"[0-9]+\") time=\"[0-9.]+\">");
  std::smatch m;
  if (!std::regex_search(junit_text, m, root)) return "no testsuites/testsuite in: " + junit_text;
  EXPECT_EQ(m[1], m[2]);
  return m[1];
}

TEST(JUnitReport, EveryOutcomeOfACaseInTheJUnitLayout) {
  TempDir dir;
  std::string report = dir.file("report.xml");
  std::string console = run_sample("mixed", report, {"-s", "/mixed/6-skipped"});
  EXPECT_EQ(without_variable_parts(junit(report, console)),
            R"xml(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="ytester" tests="6" failures="1" errors="1" skipped="2" time="T">
  <testsuite name="ytester-sample" tests="6" failures="1" errors="1" skipped="2" time="T">
    <testcase name="/mixed/1-pass" classname="ytester-sample" time="T">
      <system-out>fine
</system-out>
    </testcase>
    <testcase name="/mixed/2-fail" classname="ytester-sample" time="T">
      <failure type="failed" message="ERROR:sample.cpp:operator(): assertion failed (1 + 1 == 3): (2 == 3)">ERROR:sample.cpp:operator(): assertion failed (1 + 1 == 3): (2 == 3)
after the failure
</failure>
    </testcase>
    <testcase name="/mixed/3-skip" classname="ytester-sample" time="T">
      <skipped message="not here"/>
    </testcase>
    <testcase name="/mixed/4-die" classname="ytester-sample" time="T">
      <error message="the program ended inside this case" type="crash">last words
</error>
    </testcase>
    <testcase name="/mixed/5-after" classname="ytester-sample" time="T"/>
    <testcase name="/mixed/6-skipped" classname="ytester-sample" time="T">
      <skipped message="skipped on the command line"/>
    </testcase>
  </testsuite>
</testsuites>
)xml");
}

TEST(JUnitReport, CountsOfEachKindOfRun) {
  struct Case {
    std::string scenario;
    std::string counts;
  };
  const std::vector<Case> cases = {
      {"pass", R"(tests="4" failures="0" errors="0" skipped="0")"},
      // Two runs: the program dies in its third case and is started again for the other two.
      {"crash", R"(tests="5" failures="0" errors="1" skipped="0")"},
      // Every case passes, and the program fails after them, or before its first.
      {"pass-exit1", R"(tests="2" failures="0" errors="1" skipped="0")"},
      {"early-exit", R"(tests="1" failures="0" errors="1" skipped="0")"},
      // A program whose failed case already shows the failure gets no error of its own.
      {"fail", R"(tests="3" failures="1" errors="0" skipped="0")"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string report = dir.file("report.xml");
    std::string console = run_sample(c.scenario, report);
    std::string text = junit(report, console);
    EXPECT_EQ(counts(text), c.counts) << c.scenario << ":\n" << text;
  }
  TempDir dir;
  run_sample("pass-exit1", dir.file("report.xml"));
  EXPECT_NE(junit(dir.file("report.xml"), "FAIL: " + std::string(SAMPLE) + "\n")
                .find("<testcase name=\"[program]\" classname=\"ytester-sample\" time=\"0.000000\">\n"
                      "      <error message=\"the program failed outside its test cases\"/>"),
            std::string::npos);
}

// yarvel_add_test(... JUNIT file) in a project: the test keeps the runner's verdict and leaves
// the JUnit file beside the report.
TEST(JUnitReport, AddTestWritesTheJUnitFile) {
  struct Case {
    std::string scenario;
    bool passes;
    std::string counts;
    bool installed;  // the stylesheet is found beside the schema folder, as in a prefix
  };
  const std::vector<Case> cases = {
      {"pass", true, R"(tests="4" failures="0" errors="0" skipped="0")", true},
      {"mixed", false, R"(tests="6" failures="1" errors="1" skipped="1")", false},
      {"pass-exit1", false, R"(tests="2" failures="0" errors="1" skipped="0")", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The test program of the project is the sample playing one scenario.
    std::string program = dir.write("program", "#!/bin/sh\nexec '" + std::string(SAMPLE) + "' " +
                                                   c.scenario + " \"$@\"\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    std::string build = dir.file("build");
    Strings configure_args = {
        CMAKE, "-S", std::string(TEST_DATA_DIR) + "/junit-project", "-B", build,
        "-DYTESTER=" + std::string(YTESTER), "-DPROGRAM=" + program,
        "-DFUNCTIONS=" + std::string(YARVEL_SOURCE_DIR) + "/cmake/sdk/YarvelFunctions.cmake"};
    if (c.installed) {
      dir.write("prefix/share/yarvel/ytester-junit.xsl", read_file(kStylesheet));
      configure_args.push_back("-DYARVEL_SCHEMAS_DIR=" + dir.file("prefix/share/yarvel/schemas"));
    } else {
      configure_args.push_back("-DSTYLESHEET=" + kStylesheet);
    }
    ToolResult configure = run_tool(configure_args);
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    ToolResult test = run_tool({CTEST, "--test-dir", build, "--output-on-failure"});
    EXPECT_EQ(test.status == 0, c.passes) << c.scenario << ": " << test.out << test.err;
    std::string junit_file = build + "/reports/program-junit.xml";
    ASSERT_TRUE(file_exists(junit_file)) << c.scenario << ": " << test.out;
    EXPECT_TRUE(file_exists(build + "/program.xml")) << c.scenario;
    std::string text = std::regex_replace(read_file(junit_file), std::regex("testsuite name=\"program\""),
                                          "testsuite name=\"ytester-sample\"");
    EXPECT_EQ(counts(text), c.counts) << c.scenario << ":\n" << text;
  }
}

}  // namespace
