// Black-box tests of ytester: it runs a sample test program (tests/ytester/sample.cpp) whose
// behaviour is chosen with --test-arg, and the console, exit status and XML report are checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

using yarvel::testing::read_file;
using yarvel::testing::run_tool;
using yarvel::testing::TempDir;
using yarvel::testing::ToolOptions;
using yarvel::testing::ToolResult;
using Strings = std::vector<std::string>;

const std::string YTESTER = YARVEL_TOOL_ytester;
const std::string SAMPLE = YARVEL_TOOL_ytester_sample;

// Replaces what changes from run to run: process ids, durations, seeds.
std::string normalize(std::string text) {
  // Each pattern is replaced by a fixed word, so whole outputs can be compared with ==. The pid
  // pattern also turns "(pid=0)" into "(pid=N)", so a test that cares about the zero must look at
  // the raw text.
  text = std::regex_replace(text, std::regex("\\(pid=[0-9]+\\)"), "(pid=N)");
  text = std::regex_replace(text, std::regex("<duration>[0-9.]+</duration>"), "<duration>D</duration>");
  // A seed is replaced when "Y1S" is followed by 16 lower-case hex digits. A seed given by hand,
  // such as abc, stays as it is.
  text = std::regex_replace(text, std::regex("Y1S[0-9a-f]{16}"), "SEED");
  // This covers the pid in message prefixes: "ytester[4711]: " becomes "ytester[N]: ". Any other
  // bracketed decimal number in the text is replaced too.
  text = std::regex_replace(text, std::regex("\\[[0-9]+\\]"), "[N]");
  return text;
}

// The arguments are taken by value because the program path is put in front of them. No shell is
// involved, so they need no quoting. Tests that need redirection, a umask or run options call
// run_tool themselves.
ToolResult ytester(Strings args) {
  args.insert(args.begin(), YTESTER);
  return run_tool(args);
}

// The status in a ToolResult follows the shell's convention for a process ended by a signal:
// SIGABRT (6) gives 134 and SIGTERM (15) gives 143. It therefore cannot be mistaken for the plain
// exit statuses 0 and 1.
int killed_by(int signal) { return 128 + signal; }

// Checks that `path` is well-formed XML, as a reader of the report would take it.
void expect_well_formed(const std::string& path) {
  // With --noout xmllint parses the file and prints no copy of it. The tests that call this need
  // xmllint on the machine.
  ToolResult lint = run_tool({"xmllint", "--noout", path});
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(lint.err, "");
}

// The search goes on one character after the start of the last match, not after its end, so
// overlapping matches count: "aa" is found twice in "aaa". The tests pass tags and paths that
// cannot overlap themselves.
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(Ytester, UsageHelpAndVersion) {
  // Without arguments the usage text goes to standard output as it does for --help, but the status
  // is 1, since no program was named.
  ToolResult none = ytester({});
  EXPECT_EQ(none.status, 1);
  // rfind with position 0 can match at the start of the text only, so comparing its result with 0
  // tests for a prefix. The same idiom comes back in later tests.
  EXPECT_EQ(none.out.rfind("Usage:\nytester [OPTIONS] testprogram...\n\nHelp Options:\n", 0), 0u);
  EXPECT_NE(none.out.find("  --verbose                     Report success per testcase\n"),
            std::string::npos);
  ToolResult help = ytester({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, none.out);
  ToolResult version = ytester({"-v"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("ytester version [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

TEST(Ytester, PassingProgramReport) {
  TempDir dir;
  std::string report = dir.file("report.xml");
  // Without -k the run is in fatal mode, where a first failure would end the runner by a signal.
  // Status 0 therefore also shows that no failure was seen.
  ToolResult r = ytester({"-o", report, "--test-arg=pass", SAMPLE});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nPASS: " + SAMPLE + "\n");
  EXPECT_EQ(r.err, "");
  // Builds the block of one passed case, with the indentation it has inside a testbinary element.
  // The duration is written as D because the report is normalized before it is compared.
  auto testcase = [](const std::string& path) {
    return "    <testcase path=\"" + path + "\">\n"
           "      <duration>D</duration>\n"
           "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>\n"
           "    </testcase>\n";
  };
  // The whole report is compared, so an extra, missing or reordered element fails the test. The
  // cases stand in path order, with /pass/one/deeper right after /pass/one.
  EXPECT_EQ(normalize(read_file(report)),
            "<?xml version=\"1.0\"?>\n"
            "<ytester>\n"
            "  <testbinary path=\"" + SAMPLE + "\">\n"
            "    <binary file=\"" + SAMPLE + "\"/>\n"
            "    <random-seed>SEED</random-seed>\n" +
                testcase("/pass/fixture") + testcase("/pass/one") + testcase("/pass/one/deeper") +
                testcase("/pass/two") +
            "    <duration>D</duration>\n"
            "  </testbinary>\n"
            "</ytester>\n");
}

TEST(Ytester, WithoutReportFileOnlyTheConsole) {
  TempDir dir;
  yarvel::testing::ToolOptions options;
  // The runner works in a fresh, empty directory. A report written under some default name in the
  // current directory would show up there and break the is_empty check at the end.
  options.cwd = dir.path();
  ToolResult r = run_tool({YTESTER, "--test-arg=pass", SAMPLE}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nPASS: " + SAMPLE + "\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Ytester, ArgumentVectorOfTheTestProgram) {
  // Both spellings of an option with a value are used, "-m perf" and "-m=no-undefined", "-p=/a"
  // and "-p /b". The expected vector shows them all in the "=" form.
  ToolResult r = ytester({"-k", "-q", "-m", "perf", "-m=no-undefined", "--seed=abc", "-p=/a",
                          "-p", "/b", "-s=/c", "--test-arg=x", "--test-arg=args", SAMPLE});
  EXPECT_EQ(r.status, 0);
  std::smatch m;
  // The smatch refers into r.out instead of copying it, so r must live as long as m is used. The
  // captured group ends at the newline, because "." does not match one.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("ARGS: (.*)\n")));
  // The order differs by option. --test-arg and -p values arrive reversed (x, args becomes "args
  // x"; /a, /b becomes "-p=/b -p=/a"), while modes keep their order after a leading -m=quick. The
  // log descriptor's number varies from run to run, so any digits are accepted.
  EXPECT_TRUE(std::regex_match(std::string(m[1]),
                               std::regex("args x --quiet --keep-going -m=quick -m=perf "
                                          "-m=no-undefined --seed=abc --YTestLogFD=[0-9]+ "
                                          "-p=/b -p=/a -s=/c")))
      << m[1];
}

TEST(Ytester, VerboseLinePerCase) {
  // Selecting /pass/one also selects /pass/one/deeper below it, but neither /pass/fixture nor
  // /pass/two.
  ToolResult r = ytester({"--verbose", "-p=/pass/one", "--test-arg=pass", SAMPLE});
  EXPECT_EQ(r.status, 0);
  // The path with its colon is padded to 68 columns, then come a space and the verdict.
  // "/pass/one:" has 10 characters and gets 58 spaces. A label longer than 68 would make the
  // unsigned subtraction wrap and the string constructor throw, so keep paths given to this lambda
  // short.
  auto line = [](const std::string& path, const char* verdict) {
    std::string label = path + ":";
    return "  " + label + std::string(68 - label.size(), ' ') + " " + verdict + "\n";
  };
  EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\n" + line("/pass/one", "OK") +
                                  line("/pass/one/deeper", "OK") + "PASS: " + SAMPLE + "\n");
}

// On one terminal, a failed assertion stands where it happened: after the lines of the cases
// before, once, on standard error.
TEST(Ytester, ErrorsStandAmongTheCaseLines) {
  // The shell joins standard error to standard output, so both arrive in one stream and their
  // order can be checked. YTESTER becomes $0 and the rest "$@", which keeps arguments intact.
  // Thanks to exec the runner replaces the shell, and the status seen is its own.
  ToolResult r = run_tool({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", YTESTER, "--verbose", "-k",
                           "--test-arg=fail", SAMPLE});
  EXPECT_EQ(r.status, 1);
  std::string out = normalize(r.out);
  // If the line of /fail/a is missing, first_ok is npos, the largest size_t, and the less-than
  // check below fails as it should.
  size_t first_ok = out.find("  /fail/a:"), error = out.find("ERROR:");
  ASSERT_NE(error, std::string::npos) << out;
  EXPECT_LT(first_ok, error) << out;
  // The error begins on the line already opened for /fail/b, right after the padding. "/fail/b:"
  // has 8 characters, hence 68 - 8 = 60 spaces.
  EXPECT_NE(out.find("  /fail/b:" + std::string(68 - 8, ' ') + " ERROR:"), std::string::npos) << out;
  // After the message come the case's verdict, the seed needed to repeat the run, and then the
  // next case, which runs because of -k.
  EXPECT_NE(out.find("(2 == 3)\nFAIL\nYTester: last random seed: SEED\n  /fail/c:"),
            std::string::npos)
      << out;
  // The program and the runner could each print the failure; one occurrence shows that it is not
  // doubled.
  EXPECT_EQ(count(out, "ERROR:"), 1u) << out;
}

TEST(Ytester, ListAndSkipPaths) {
  // Listing prints bare paths in path order. The output is compared without normalize, so a
  // console line with a pid or a verdict would fail the check.
  ToolResult list = ytester({"-q", "-l", "--test-arg=pass", SAMPLE});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "/pass/fixture\n/pass/one\n/pass/one/deeper\n/pass/two\n");

  TempDir dir;
  std::string report = dir.file("r.xml");
  // Skipping /pass/one takes /pass/one/deeper with it. Skipped cases still appear in the report,
  // as closed elements with skipped="1" and no duration or status, and /pass/two after them opens
  // normally.
  ToolResult skip = ytester({"-q", "-o", report, "-s=/pass/one", "--test-arg=pass", SAMPLE});
  EXPECT_EQ(skip.status, 0);
  std::string xml = read_file(report);
  EXPECT_NE(xml.find("    <testcase path=\"/pass/one\" skipped=\"1\"/>\n"
                     "    <testcase path=\"/pass/one/deeper\" skipped=\"1\"/>\n"
                     "    <testcase path=\"/pass/two\">\n"),
            std::string::npos)
      << xml;
}

TEST(Ytester, FailingCaseInKeepGoingMode) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  struct Case {
    const char* scenario;
    const char* verdict;  // the program's verdict follows its exit code
  };
  // The two scenarios differ in how the program exits after the same failed case. With
  // "fail-exit0" the console says PASS for the program, yet the run still ends with status 1.
  for (const Case& c : {Case{"fail", "FAIL"}, Case{"fail-exit0", "PASS"}}) {
    // Both rounds write to the same report path, so the second round also relies on the runner
    // replacing the earlier report.
    ToolResult r = ytester({"-k", "-o", report, std::string("--test-arg=") + c.scenario, SAMPLE});
    EXPECT_EQ(r.status, 1) << c.scenario;  // a failed case is counted either way
    EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nYTester: last random seed: SEED\n" +
                                    c.verdict + ": " + SAMPLE + "\n");
    // The message holds the expression as written, then the values it was evaluated with: 1 + 1 ==
    // 3 failed as 2 == 3.
    EXPECT_NE(r.err.find("assertion failed (1 + 1 == 3): (2 == 3)"), std::string::npos) << r.err;
    std::string xml = normalize(read_file(report));
    // The failure reaches two places: standard error, checked above, and an error element that
    // stands first inside the case.
    EXPECT_NE(xml.find("    <testcase path=\"/fail/b\">\n"
                       "      <error>ERROR:"),
              std::string::npos)
        << xml;
    // The case ran to its end in the program and is recorded with exit-status 1. /fail/c follows
    // in the same testbinary element, so no restart was needed.
    EXPECT_NE(xml.find("assertion failed (1 + 1 == 3): (2 == 3)</error>\n"
                       "      <duration>D</duration>\n"
                       "      <status exit-status=\"1\" n-forks=\"0\" result=\"failed\"/>\n"
                       "    </testcase>\n"
                       "    <testcase path=\"/fail/c\">\n"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("</ytester>\n"), std::string::npos);
  }
}

TEST(Ytester, FailureInFatalModeTerminatesTheRunner) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  // SAMPLE is given twice so that there is a second program which must not start. The single
  // "<testbinary " counted below proves that it did not.
  ToolResult r = ytester({"-o", report, "--test-arg=fail", SAMPLE, SAMPLE});
  EXPECT_EQ(r.status, killed_by(SIGTERM));
  // The console line written before the end is not lost; the report is closed where the run
  // ended, so that it can be read.
  EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nYTester: last random seed: SEED\n");
  std::string xml = normalize(read_file(report));
  // The open elements are closed from the inside out: the case, then the program with its
  // duration, then the root. Without this the file would break off in the middle and xmllint would
  // reject it.
  EXPECT_TRUE(xml.ends_with("result=\"failed\"/>\n"
                            "    </testcase>\n"
                            "    <duration>D</duration>\n"
                            "  </testbinary>\n"
                            "</ytester>\n"))
      << xml;
  EXPECT_EQ(xml.find("/fail/c"), std::string::npos);
  EXPECT_EQ(count(xml, "<testbinary "), 1u);
  expect_well_formed(report);

  // Whichever way the run ends at its first failure: a program dead inside a case, a program
  // that fails outside its cases, one that cannot be started.
  struct Case {
    // The arguments that follow "-o report". The first one also names the case in failure
    // messages, so the list must not be empty.
    Strings args;
    int status;
    // The text the normalized report must end with. It shows which elements were open when the run
    // ended: a case, only the program, or a program that never got as far as a binary or
    // random-seed element.
    std::string tail;
  } cases[] = {
      {{"--test-arg=crash", SAMPLE}, killed_by(SIGTERM),
       "result=\"failed\"/>\n    </testcase>\n    <duration>D</duration>\n  </testbinary>\n</ytester>\n"},
      {{"--test-arg=early-exit", SAMPLE}, killed_by(SIGTERM),
       "    <duration>D</duration>\n  </testbinary>\n</ytester>\n"},
      {{dir.file("missing-program")}, killed_by(SIGABRT),
       "<testbinary path=\"" + dir.file("missing-program") + "\">\n"
       "    <duration>D</duration>\n  </testbinary>\n</ytester>\n"},
  };
  for (const Case& c : cases) {
    Strings args{"-o", report};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult ended = ytester(args);
    // A failing program ends the runner with SIGTERM, while one that cannot be started is an error
    // of the run itself and ends it with SIGABRT.
    EXPECT_EQ(ended.status, c.status) << c.args[0];
    xml = normalize(read_file(report));
    EXPECT_TRUE(xml.ends_with(c.tail)) << c.args[0] << "\n" << xml;
    expect_well_formed(report);
  }
}

// Every way a run ends before its last program, as one terminal shows it (standard output and
// error together): the last lines before the end, the end's own message, and the status or
// signal it ends with.
TEST(Ytester, HowARunEndsEarly) {
  TempDir dir;
  // The directory no/such does not exist, so opening the report there fails with "No such file or
  // directory" even for a user with full rights.
  const std::string missing = dir.file("missing"), unopenable = dir.file("no/such/r.xml");
  const std::string test = "TEST: " + SAMPLE + "... (pid=N)\n", seed = "YTester: last random seed: SEED\n";
  // L stands for the line number in sample.cpp, which the replacement in the loop below puts
  // there.
  const std::string assertion = "ERROR:sample.cpp:L:operator(): assertion failed "
                                "(1 + 1 == 3): (2 == 3)\n";
  // The same column rule as in VerboseLinePerCase, with the colon counted apart: 67 minus the path
  // length. "/mixed/1-pass" has 13 characters and gets 54 spaces.
  auto verbose = [](const std::string& path) { return "  " + path + ":" + std::string(67 - path.size(), ' ') + " "; };
  struct Case {
    Strings args;
    int status;
    // The complete normalized output, compared with ==. The order of the lines is part of the
    // expectation, and a message printed twice or lost fails the case. The first entry also shows
    // that a bad mode ends the run before --help prints anything.
    std::string output;
  } cases[] = {
      {{"-m", "fast", "--help", SAMPLE}, killed_by(SIGABRT), "ytester[N]: Yarvel-ERROR: unknown test mode: -m fast\n"},
      {{SAMPLE, "-m"}, killed_by(SIGABRT), "ytester[N]: Yarvel-ERROR: unknown test mode: -m \n"},
      {{"-o", unopenable, SAMPLE}, killed_by(SIGABRT),
       "ytester[N]: Yarvel-ERROR: Failed to open log file '" + unopenable + "': No such file or directory\n"},
      {{missing, SAMPLE}, killed_by(SIGABRT),
       "TEST: " + missing + "... (pid=N)\nytester[N]: Yarvel-ERROR: Failed to execute test binary: " + missing +
           ": Failed to execute child process \"" + missing + "\" (No such file or directory)\n"},
      {{"-q", "--test-arg=fail", SAMPLE, SAMPLE}, killed_by(SIGTERM), assertion + seed},
      {{"--verbose", "--test-arg=mixed", SAMPLE}, killed_by(SIGTERM),
       test + verbose("/mixed/1-pass") + "OK\n" + verbose("/mixed/2-fail") + assertion.substr(0, assertion.find("(2")) +
           "(2 == 3)\nFAIL\n" + seed},
      {{"--test-arg=killed", SAMPLE}, killed_by(SIGTERM), test + seed},
      {{"--test-arg=pass-exit1", SAMPLE, SAMPLE}, killed_by(SIGTERM), test + "FAIL: " + SAMPLE + "\n"},
      // Warnings made fatal end the run where they are said.
      {{"-k", "--y-fatal-warnings", "--test-arg=garbage", SAMPLE}, killed_by(SIGABRT),
       test + "ytester[N]: Yarvel-WARNING: corrupt test log stream: bad signature\n"},
      {{"-k", "--y-fatal-warnings", "--test-arg=ignore-skip", SAMPLE}, killed_by(SIGABRT),
       test + seed + "(pid=N)\n" + seed + "ytester[N]: Yarvel-WARNING: Not restarting test binary " + SAMPLE +
           ": it ended inside test case /ignore/2 again\n"},
  };
  for (const Case& c : cases) {
    Strings args{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", YTESTER};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = run_tool(args);
    // The directory and the line number are dropped, so neither the build location nor an edit of
    // sample.cpp changes the expectation: "ERROR:/src/sample.cpp:42:" becomes
    // "ERROR:sample.cpp:L:". Messages of the runner contain "ERROR:" too, but not followed by such
    // a file position, so they stay whole.
    std::string output = std::regex_replace(normalize(r.out), std::regex("ERROR:[^\n]*/sample\\.cpp:[0-9]+:"),
                                            "ERROR:sample.cpp:L:");
    // The failure message reads the first two arguments, so each entry of cases must have at least
    // two.
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(output, c.output) << c.args[0] << " " << c.args[1];
  }
}

TEST(Ytester, CrashInThirdCaseRestartsAfterIt) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  ToolResult r = ytester({"-k", "-o", report, "--test-arg=crash", SAMPLE});
  // The restart writes only its "(pid=N)" on the console, with no second "TEST:" line, and one
  // verdict covers both runs.
  EXPECT_EQ(r.status, 1);
  // The crashed run fails, the second run passes: the verdict is FAIL.
  EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nYTester: last random seed: SEED\n"
                              "(pid=N)\nFAIL: " + SAMPLE + "\n");
  std::string xml = normalize(read_file(report));
  std::string empty_case_tail =
      "      <duration>D</duration>\n"
      "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>\n"
      "    </testcase>\n";
  // A case that passed without logging anything; the tail it shares with the others is held in
  // empty_case_tail.
  auto passed = [&](int i) {
    return "    <testcase path=\"/crash/" + std::to_string(i) + "\">\n" + empty_case_tail;
  };
  std::smatch m;
  // The message has "<" escaped, so [^<]* runs up to the closing tag, across line breaks if there
  // are any. The text is kept in its escaped form, because it is put back into an expected piece
  // of XML below.
  ASSERT_TRUE(std::regex_search(xml, m, std::regex("<error>(ERROR:[^<]*)</error>"))) << xml;
  std::string error = m[1];
  EXPECT_NE(error.find("assertion failed (&quot;left&quot; == &quot;right&quot;)"), std::string::npos);
  // The program logs the arguments it received. The expected text stops before the descriptor's
  // number, which is not fixed; --YTestSkipCount is looked for separately, in the second run.
  std::string first_args = "arguments: crash --quiet --keep-going -m=quick --YTestLogFD=";
  std::string head =
      "<?xml version=\"1.0\"?>\n"
      "<ytester>\n"
      "  <testbinary path=\"" + SAMPLE + "\">\n"
      "    <binary file=\"" + SAMPLE + "\"/>\n"
      "    <random-seed>SEED</random-seed>\n"
      "    <message>\n" + first_args;
  ASSERT_EQ(xml.rfind(head, 0), 0u) << xml;
  // The first run ends in case 3, which the program never finished. It is closed with exit-status
  // -256, unlike the 1 of a failed case that did finish. The restart then opens a second
  // testbinary element for the same path, with its own seed and messages.
  EXPECT_NE(xml.find("    </message>\n" + passed(1) + passed(2) +
                     "    <testcase path=\"/crash/3\">\n"
                     "      <error>" + error + "</error>\n"
                     "      <duration>D</duration>\n"
                     "      <status exit-status=\"-256\" n-forks=\"0\" result=\"failed\"/>\n"
                     "    </testcase>\n"
                     "    <duration>D</duration>\n"
                     "  </testbinary>\n"
                     "  <testbinary path=\"" + SAMPLE + "\">\n"
                     "    <binary file=\"" + SAMPLE + "\"/>\n"
                     "    <random-seed>SEED</random-seed>\n"
                     "    <message>\n"),
            std::string::npos)
      << xml;
  // The second run was told to skip the three cases already started.
  EXPECT_TRUE(std::regex_search(xml, std::regex("--YTestLogFD=[0-9]+ --YTestSkipCount=3\n")));
  // Three cases were started in the first run, so the second passes over three and reports 4 and 5
  // alone.
  EXPECT_NE(xml.find("    </message>\n" + passed(4) + passed(5) +
                     "    <duration>D</duration>\n"
                     "  </testbinary>\n"
                     "</ytester>\n"),
            std::string::npos)
      << xml;
  // Looking from /crash/3 onward shows that the second run does not mention case 1 again, not even
  // as skipped.
  EXPECT_EQ(xml.find("/crash/1", xml.find("/crash/3")), std::string::npos);
  expect_well_formed(report);
}

TEST(Ytester, CrashOnASignalKeepsWhatWasLogged) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  ToolResult r = ytester({"-k", "-o", report, "--test-arg=crash-signal", SAMPLE});
  EXPECT_EQ(r.status, 1);
  std::string xml = normalize(read_file(report));
  // The message of case 2 was logged before the crash and must be in the report in full. Case 3
  // has no error element here, since the program died of a signal without reporting a failed
  // assertion.
  EXPECT_NE(xml.find("    <testcase path=\"/crash/2\">\n"
                     "      <message>\nfrom the child\n      </message>\n"
                     "      <duration>D</duration>\n"
                     "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>\n"
                     "    </testcase>\n"
                     "    <testcase path=\"/crash/3\">\n"
                     "      <duration>D</duration>\n"
                     "      <status exit-status=\"-256\" n-forks=\"0\" result=\"failed\"/>\n"),
            std::string::npos)
      << xml;
  // Every case appears once, and the restart carried on after the crashed one.
  for (const char* path : {"/crash/1\"", "/crash/2\"", "/crash/3\"", "/crash/4\"", "/crash/5\""}) {
    // The closing quote belongs to the search text, so a path matches as a whole attribute value
    // and not as the beginning of a longer one.
    size_t first = xml.find(path);
    EXPECT_NE(first, std::string::npos) << path;
    EXPECT_EQ(xml.find(path, first + 1), std::string::npos) << path;
  }
  // The second search starts one past the first hit and must find nothing, so the message was not
  // logged twice. That it is there at all was checked above.
  EXPECT_EQ(xml.find("from the child", xml.find("from the child") + 1), std::string::npos);
  EXPECT_TRUE(std::regex_search(xml, std::regex("--YTestSkipCount=3\n")));
}

TEST(Ytester, ManyMessagesAndResults) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  ToolResult r = ytester({"-o", report, "--test-arg=results", SAMPLE});
  EXPECT_EQ(r.status, 0);
  std::string xml = normalize(read_file(report));
  // The expected text for the case is built in the order in which the program logs: 200 messages,
  // then two performance results, then the duration. A lost, repeated or swapped message breaks
  // the match.
  std::string expected_case = "    <testcase path=\"/results/many\">\n";
  for (int i = 0; i < 200; ++i)
    expected_case += "      <message>\nmessage " + std::to_string(i) +
                     (i % 2 ? " &lt;odd&gt;" : " &lt;even&gt;") + "\n      </message>\n";
  expected_case +=
      "      <performance minimize=\"1\" maximize=\"0\" value=\"0.125\">\n"
      "        time in seconds\n"
      "      </performance>\n"
      "      <performance minimize=\"0\" maximize=\"1\" value=\"1000000\">\n"
      "        items per second\n"
      "      </performance>\n"
      "      <duration>D</duration>\n";
  // What is logged outside a case stands directly under testbinary, before the first case and
  // indented two spaces less than the same elements inside one.
  EXPECT_NE(xml.find("    <random-seed>SEED</random-seed>\n"
                     "    <message>\noutside a case\n    </message>\n"
                     "    <performance minimize=\"1\" maximize=\"0\" value=\"2.5\">\n"
                     "      outside\n"
                     "    </performance>\n" + expected_case),
            std::string::npos)
      << xml;
}

TEST(Ytester, ProgramKilledOutrightInsideACaseKeepsItsLog) {
  // Nothing the case logged is lost, and the runner restarts after the case it died in. The
  // program's verdict follows its exit codes (_exit(0) leaves with success).
  for (auto [scenario, verdict] : {std::pair{"killed", "FAIL"}, std::pair{"exit-inside", "PASS"}}) {
    TempDir dir;
    std::string report = dir.file("r.xml");
    ToolResult r = ytester({"-k", "-o", report, std::string("--test-arg=") + scenario, SAMPLE});
    // As with "fail-exit0" above, a verdict of PASS does not make the run succeed: the case left
    // unfinished counts as failed.
    EXPECT_EQ(r.status, 1) << scenario;
    EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nYTester: last random seed: SEED\n"
                                "(pid=N)\n" + verdict + ": " + SAMPLE + "\n")
        << scenario;
    std::string xml = normalize(read_file(report));
    // "last words" must have been read from the log although the program had no chance to close
    // it. The restart begins with /killed/3, so the case that died is not tried again.
    EXPECT_NE(xml.find("    <testcase path=\"/killed/2\">\n"
                       "      <message>\nlast words\n      </message>\n"
                       "      <duration>D</duration>\n"
                       "      <status exit-status=\"-256\" n-forks=\"0\" result=\"failed\"/>\n"
                       "    </testcase>\n"
                       "    <duration>D</duration>\n"
                       "  </testbinary>\n"
                       "  <testbinary path=\"" + SAMPLE + "\">\n"
                       "    <binary file=\"" + SAMPLE + "\"/>\n"
                       "    <random-seed>SEED</random-seed>\n"
                       "    <testcase path=\"/killed/3\">\n"),
              std::string::npos)
        << scenario << "\n" << xml;
    for (const char* path : {"\"/killed/1\"", "\"/killed/2\"", "\"/killed/3\""})
      EXPECT_EQ(count(xml, path), 1u) << scenario << " " << path;
    expect_well_formed(report);
  }
}

TEST(Ytester, ProgramFailingAfterItsCasesFailsTheRun) {
  // Every case passed, but the program then exits non-zero or is killed: its verdict is FAIL,
  // and so is the run's exit status, in keep-going mode as in fatal mode.
  for (const char* scenario : {"pass-exit1", "killed-after"}) {
    std::string arg = std::string("--test-arg=") + scenario;
    ToolResult r = ytester({"-k", arg, SAMPLE});
    EXPECT_EQ(r.status, 1) << scenario;
    // No "last random seed" line is expected, since no case failed, and no second "(pid=N)", since
    // the program ended outside its cases and there is nothing to carry on with.
    EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nFAIL: " + SAMPLE + "\n");
    ToolResult fatal = ytester({arg, SAMPLE});
    EXPECT_EQ(fatal.status, killed_by(SIGTERM)) << scenario;
  }
}

TEST(Ytester, RestartThatCannotGetFurtherIsNotRepeated) {
  struct Case {
    const char* scenario;
    // How many testbinary elements the report must hold, which is the number of times the program
    // was started.
    size_t runs;
    std::string warning;
    // The number of cases closed with exit-status -256 by the time a fatal warning ends the run.
    // For "ignore-skip" it is 2, as both runs died in /ignore/2 before the runner warned. For
    // "corrupt-in-case" it is 0, as the warning about the corrupt log comes before the open case
    // is closed that way.
    size_t forced_closes_before_first_warning;
  };
  const Case cases[] = {
      // It ignores the skip count: the second run dies in the same case as the first.
      {"ignore-skip", 2,
       "Yarvel-WARNING: Not restarting test binary " + SAMPLE +
           ": it ended inside test case /ignore/2 again\n",
       2},
      // Its log turns corrupt inside a case: where it got to is unknown (and that is said first).
      {"corrupt-in-case", 1,
       "Yarvel-WARNING: Not restarting test binary " + SAMPLE +
           ": its test log is corrupt, so the cases after test case /corrupt/1 cannot be found\n",
       0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string report = dir.file("r.xml");
    yarvel::testing::ToolOptions options;
    // A runner that kept restarting would never return; the bound turns that into a failed test
    // instead of a hang.
    options.timeout_seconds = 20;
    ToolResult r = run_tool({YTESTER, "-k", "-o", report,
                             std::string("--test-arg=") + c.scenario, SAMPLE}, options);
    EXPECT_EQ(r.status, 1) << c.scenario;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    std::string xml = read_file(report);
    EXPECT_EQ(count(xml, "<testbinary "), c.runs) << c.scenario;
    // "</ytester>\n" is 11 characters long. A report shorter than that would make the unsigned
    // position wrap and substr throw.
    EXPECT_EQ(xml.substr(xml.size() - 11), "</ytester>\n");
    expect_well_formed(report);

    // With warnings made fatal the run ends at the first warning, and the report holds all
    // that came before it.
    ToolResult fatal = run_tool({YTESTER, "-k", "--y-fatal-warnings", "-o", report,
                                 std::string("--test-arg=") + c.scenario, SAMPLE}, options);
    EXPECT_EQ(fatal.status, killed_by(SIGABRT)) << c.scenario;
    xml = read_file(report);
    // The fatal run wrote to the same file, so these counts describe that run alone.
    EXPECT_EQ(count(xml, "<testbinary "), c.runs) << c.scenario << "\n" << xml;
    EXPECT_EQ(count(xml, "exit-status=\"-256\""), c.forced_closes_before_first_warning)
        << c.scenario << "\n" << xml;
  }
}

TEST(Ytester, ReportIsWellFormedWhateverTheProgramSends) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  ToolResult r = ytester({"-k", "-o", report, "--test-arg=odd-bytes", SAMPLE});
  EXPECT_EQ(r.status, 1);
  expect_well_formed(report);
  std::string xml = read_file(report);
  // NUL and the other C0 controls show as their pictures, bytes that are not UTF-8 as U+FFFD;
  // nothing after a NUL is lost.
  std::string text = "ctl\u2401\u241b bad\ufffd\ufffd amp&amp; end";
  // A control byte c is shown as the character U+2400 + c, so 0x01 becomes U+2401 and 0x1B becomes
  // U+241B. The same treatment applies to the case path, the message and the performance text, and
  // "&" is escaped as well.
  EXPECT_NE(xml.find("    <testcase path=\"/odd/nul\u2400ctl\u2401 bad\ufffd\">\n"
                     "      <message>\n" + text + "\n      </message>\n"
                     "      <performance minimize=\"1\" maximize=\"0\" value=\"1\">\n"
                     "        " + text + "\n"
                     "      </performance>\n"
                     "      <error>ERROR:"),
            std::string::npos)
      << xml;
  // The values of a failed string comparison pass through the same replacement, and their quotes
  // are escaped.
  EXPECT_NE(xml.find("(&quot;x&quot; == &quot;y\ufffd&quot;)</error>\n"), std::string::npos) << xml;
}

TEST(Ytester, UnwritableReportOrOutputFailsTheRun) {
  // /dev/full can be opened, but writing to it fails with "No space left on device". The program
  // itself passes and the console is complete, so status 1 comes from the report alone.
  ToolResult r = ytester({"-o", "/dev/full", "--test-arg=pass", SAMPLE});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nPASS: " + SAMPLE + "\n");
  EXPECT_EQ(normalize(r.err),
            "ytester[N]: Yarvel-WARNING: Failed to write log file '/dev/full': "
            "No space left on device\n");
  // Help, version and a real run each write to standard output in their own way, and each must
  // notice that the output was lost. Standard error is not redirected, so the reason can still be
  // read there.
  for (const char* arg : {"--help", "--version", SAMPLE.c_str()}) {
    ToolResult full = run_tool({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", YTESTER,
                                "--test-arg=pass", arg});
    EXPECT_EQ(full.status, 1) << arg;
    // The reason is the system's when the failing write was the last one (a run writes its
    // console lines one at a time, and the first failure is found only at the end).
    EXPECT_TRUE(std::regex_match(normalize(full.err),
                                 std::regex("Failed to write output: "
                                            "(No space left on device|Input/output error)\n")))
        << arg << ": " << full.err;
  }
}

TEST(Ytester, ProgramFailingWithoutCases) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  ToolResult r = ytester({"-k", "-o", report, "--test-arg=early-exit", SAMPLE});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nFAIL: " + SAMPLE + "\n");
  // The program announced its binary and seed before it ended, so both are present although no
  // case follows them.
  EXPECT_EQ(normalize(read_file(report)),
            "<?xml version=\"1.0\"?>\n"
            "<ytester>\n"
            "  <testbinary path=\"" + SAMPLE + "\">\n"
            "    <binary file=\"" + SAMPLE + "\"/>\n"
            "    <random-seed>SEED</random-seed>\n"
            "    <duration>D</duration>\n"
            "  </testbinary>\n"
            "</ytester>\n");

  // In fatal mode the same program ends the runner.
  ToolResult fatal = ytester({"--test-arg=early-exit", SAMPLE});
  EXPECT_EQ(fatal.status, killed_by(SIGTERM));
  EXPECT_EQ(normalize(fatal.out), "TEST: " + SAMPLE + "... (pid=N)\nFAIL: " + SAMPLE + "\n");
}

TEST(Ytester, ProgramWritingNoLogPasses) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  // /bin/true ignores its arguments, the log descriptor included. With nothing logged, the report
  // has no binary or random-seed element, and the verdict rests on the exit status 0.
  ToolResult r = ytester({"-o", report, "/bin/true"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(normalize(r.out), "TEST: /bin/true... (pid=N)\nPASS: /bin/true\n");
  EXPECT_EQ(normalize(read_file(report)),
            "<?xml version=\"1.0\"?>\n"
            "<ytester>\n"
            "  <testbinary path=\"/bin/true\">\n"
            "    <duration>D</duration>\n"
            "  </testbinary>\n"
            "</ytester>\n");
}

TEST(Ytester, ProgramThatCannotBeStarted) {
  TempDir dir;
  std::string missing = dir.file("missing-program");
  // The missing program comes first, so the output also shows that -k goes on to the next one. The
  // status is still 1 at the end.
  ToolResult r = ytester({"-k", missing, "--test-arg=pass", SAMPLE});
  EXPECT_EQ(r.status, 1);
  // This is checked on the raw output, because normalize would hide that the pid is 0 when no
  // process was started.
  EXPECT_EQ(r.out.rfind("TEST: " + missing + "... (pid=0)\n", 0), 0u);
  EXPECT_EQ(normalize(r.out), "TEST: " + missing + "... (pid=N)\nFAIL: " + missing + "\nTEST: " +
                                  SAMPLE + "... (pid=N)\nPASS: " + SAMPLE + "\n");
  EXPECT_EQ(normalize(r.err), "ytester[N]: Yarvel-WARNING: Failed to execute test binary: " +
                                  missing + ": Failed to execute child process \"" + missing +
                                  "\" (No such file or directory)\n");
  // The same failure that is a warning with -k is an error without it, and ends the runner with
  // SIGABRT.
  ToolResult fatal = ytester({missing});
  EXPECT_EQ(fatal.status, killed_by(SIGABRT));
  EXPECT_NE(fatal.err.find("Yarvel-ERROR: Failed to execute test binary: "), std::string::npos);
}

TEST(Ytester, ReportFile) {
  TempDir dir;
  // Created with 0666 before the umask, truncated, and only the last -o counts.
  std::string first = dir.write("first.xml", "old"), second = dir.write("second.xml", "old");
  // With umask 022 the mode 0666 becomes 0644, which is checked below. The shell is used because
  // the umask must be set in the process that becomes the runner.
  ToolResult r = run_tool({"/bin/sh", "-c", "umask 022; exec \"$0\" \"$@\"", YTESTER, "-o", first,
                           "-o", dir.file("new.xml"), "--test-arg=pass", SAMPLE});
  EXPECT_EQ(r.status, 0);
  // The file named by the earlier -o still has its old content, so it was not even truncated.
  EXPECT_EQ(read_file(first), "old");
  struct stat st;
  ASSERT_EQ(::stat(dir.file("new.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ToolResult t = run_tool({"/bin/sh", "-c", "umask 0; exec \"$0\" \"$@\"", YTESTER, "-k", "-o",
                           second, "--test-arg=early-exit", SAMPLE});
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(read_file(second).rfind("<?xml", 0), 0u);
  // A long earlier report leaves nothing behind.
  std::string long_old = dir.write("long.xml", std::string(300000, 'x'));
  // The old file of 300000 characters is far longer than the new report, so a runner that wrote
  // over it without truncating would leave a tail of x behind.
  ToolResult l = ytester({"-o", long_old, "--test-arg=pass", SAMPLE});
  EXPECT_EQ(l.status, 0);
  std::string report = read_file(long_old);
  EXPECT_EQ(report.rfind("<?xml", 0), 0u);
  // The text searched for is eleven x in a row, since a single x can well occur in a report.
  EXPECT_EQ(report.find('x' + std::string(10, 'x')), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 11), "</ytester>\n");

  ToolResult bad = ytester({"-o", dir.file("no/such/dir.xml"), SAMPLE});
  EXPECT_EQ(bad.status, killed_by(SIGABRT));
  EXPECT_NE(bad.err.find("Yarvel-ERROR: Failed to open log file '" + dir.file("no/such/dir.xml") +
                         "': No such file or directory\n"),
            std::string::npos);
  ToolResult mode = ytester({"-m=fast", SAMPLE});
  EXPECT_EQ(mode.status, killed_by(SIGABRT));
  EXPECT_NE(mode.err.find("Yarvel-ERROR: unknown test mode: -m fast\n"), std::string::npos);
}

TEST(Ytester, SelfTestThroughTheRunner) {
  ToolResult direct = ytester({"--ytester-selftest"});
  EXPECT_EQ(direct.status, 0) << direct.err;

  TempDir dir;
  std::string report = dir.file("r.xml");
  // The runner runs itself as the test program: --test-arg carries --ytester-selftest to the inner
  // ytester, which then acts as a program with cases and logs to the outer one.
  ToolResult r = ytester({"-o", report, "--test-arg=--ytester-selftest", YTESTER});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(normalize(read_file(report))
                .find("    <testcase path=\"/ytester/fixture-test\">\n"
                      "      <message>\nThis is a test message API test message.\n      </message>\n"
                      "      <message>\nBug Reference: http://www.example.com/bugtracker/123\n"
                      "      </message>\n"
                      "      <message>\nBug Reference: "
                      "http://www.example.com/bugtracker?bugnum=456;cmd=showbug\n      </message>\n"
                      "      <duration>D</duration>\n"
                      "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>\n"),
            std::string::npos)
      << read_file(report);

  // Options after --ytester-selftest belong to the self-test's framework.
  ToolResult skipped = ytester({"--ytester-selftest", "-s=/ytester"});
  EXPECT_EQ(skipped.status, 0);
  EXPECT_EQ(skipped.out, "/ytester/fixture-test: SKIP\n");
}

TEST(Ytester, DescendantHoldingThePipeDoesNotStallTheRunner) {
  TempDir dir;
  std::string pid_file = dir.file("grandchild.pid");
  // The descendant sleeps ten minutes; a runner that waited for the pipe's end is killed at the
  // bound and reports 128 + SIGKILL.
  ToolOptions bounded;
  bounded.timeout_seconds = 20;
  // Because --test-arg values arrive reversed, the program sees "grandchild" first and the pid
  // file after it.
  ToolResult r = run_tool({YTESTER, "--test-arg=" + pid_file, "--test-arg=grandchild", SAMPLE},
                          bounded);
  int grandchild = std::atoi(read_file(pid_file).c_str());
  // atoi gives 0 for text without a number, and kill with pid 0 would signal the whole process
  // group of this test. The assertion stops the test before that can happen.
  ASSERT_GT(grandchild, 0) << r.out << r.err;
  ::kill(grandchild, SIGKILL);
  // The descendant is killed before the results are checked, so a failure here does not leave it
  // sleeping.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nPASS: " + SAMPLE + "\n");
}

TEST(Ytester, ProgramHoldsOnlyTheWriteEndOfItsLog) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  // The arguments reach the program in the reverse order: the scenario's name first.
  ToolResult r = ytester({"-o", report, "--test-arg=" + report, "--test-arg=descriptors", SAMPLE});
  // The program's own exit status carries the result of its checks. That its case reached the
  // report shows that the log descriptor itself was usable.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(normalize(r.out), "TEST: " + SAMPLE + "... (pid=N)\nPASS: " + SAMPLE + "\n");
  EXPECT_NE(read_file(report).find("<testcase path=\"/descriptors/log\">"), std::string::npos);
}

TEST(Ytester, CorruptLogIsReportedAndDropped) {
  TempDir dir;
  std::string report = dir.file("r.xml");
  ToolResult r = ytester({"-k", "-o", report, "--test-arg=garbage", SAMPLE});
  EXPECT_NE(r.err.find("Yarvel-WARNING: corrupt test log stream: bad signature"), std::string::npos)
      << r.err;
  // The corrupt log costs a warning, not the run: no case was open at that point and the program
  // exited with 0. Compare "corrupt-in-case" above, where an open case makes the run fail.
  EXPECT_EQ(r.status, 0);
  // /garbage/a was complete before the log turned bad and is kept; nothing after that point shows
  // up in the report.
  EXPECT_EQ(normalize(read_file(report)),
            "<?xml version=\"1.0\"?>\n"
            "<ytester>\n"
            "  <testbinary path=\"" + SAMPLE + "\">\n"
            "    <binary file=\"" + SAMPLE + "\"/>\n"
            "    <random-seed>SEED</random-seed>\n"
            "    <testcase path=\"/garbage/a\">\n"
            "      <duration>D</duration>\n"
            "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>\n"
            "    </testcase>\n"
            "    <duration>D</duration>\n"
            "  </testbinary>\n"
            "</ytester>\n");
}

// The framework on its own, without the runner.
TEST(TestFramework, RunsInPathOrderWithSelection) {
  struct Case {
    Strings args;
    std::string out;
    int status;
  };
  // Selection works on whole path elements: /pass/one takes /pass/one/deeper along, while /pass/on
  // selects nothing. The order of -p options does not change the order of running. A skip count
  // passes over the first cases in silence, here fixture and one, whereas -s prints a SKIP line.
  // Without --keep-going a failure stops the program before /fail/c.
  const Case cases[] = {
      {{}, "/pass/fixture: OK\n/pass/one: OK\n/pass/one/deeper: OK\n/pass/two: OK\n", 0},
      {{"-p", "/pass/one"}, "/pass/one: OK\n/pass/one/deeper: OK\n", 0},
      {{"-p=/pass/on"}, "", 0},
      {{"-p=/pass/two", "-p=/pass/fixture"}, "/pass/fixture: OK\n/pass/two: OK\n", 0},
      {{"-s=/pass/one/deeper", "--YTestSkipCount=2"}, "/pass/one/deeper: SKIP\n/pass/two: OK\n", 0},
      {{"-l"}, "/pass/fixture\n/pass/one\n/pass/one/deeper\n/pass/two\n", 0},
      {{"--quiet"}, "", 0},
      {{"skip"}, "/skip/runtime: SKIP\n", 0},
      {{"fail"}, "/fail/a: OK\n/fail/b: FAIL\n", 1},
      {{"fail", "--keep-going"}, "/fail/a: OK\n/fail/b: FAIL\n/fail/c: OK\n", 1},
  };
  for (const auto& c : cases) {
    // The sample is started directly, without a log descriptor, so it prints its own line for each
    // case. With no scenario given it runs the "pass" cases.
    Strings argv = {SAMPLE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ToolResult r = run_tool(argv);
    EXPECT_EQ(r.out, c.out) << c.args.size();
    EXPECT_EQ(r.status, c.status);
  }
  // The framework itself exits with 1 on an unknown mode, where the runner aborts with SIGABRT on
  // the same mistake.
  ToolResult bad = run_tool({SAMPLE, "-m=fast"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "unknown test mode: -m fast\n");
}

TEST(TestFramework, RandomNumbersOfACaseFollowTheSeedAndItsPathOnly) {
  // The draws of each case, by path, from a run of the "random" scenario.
  auto draws = [](Strings args) {
    Strings argv = {SAMPLE, "random", "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult r = run_tool(argv);
    // A fatal ASSERT cannot be used here, because it needs a function that returns void and this
    // lambda returns the map.
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> by_path;
    std::regex line("(/random/[a-z]) draws (.*)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
      by_path[(*it)[1]] = (*it)[2];
    return by_path;
  };
  auto all = draws({"--seed=first"});
  // Looking up a missing path with [] creates an empty string, and two missing paths would compare
  // equal below. Checking the number of entries first keeps the later comparisons from passing on
  // nothing.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all["/random/a"], all["/random/c"]);
  // The same whatever ran before, and whether the case before drew anything.
  EXPECT_EQ(draws({"--seed=first"}), all);
  // Here /random/c runs without /random/a before it, chosen with -p and then by skipping a with
  // -s, and must draw the same numbers as in the full run.
  EXPECT_EQ(draws({"--seed=first", "-p=/random/c"})["/random/c"], all["/random/c"]);
  EXPECT_EQ(draws({"--seed=first", "-s=/random/a"})["/random/c"], all["/random/c"]);
  EXPECT_EQ(draws({"--seed=first", "-p=/random/a"})["/random/a"], all["/random/a"]);
  // Another seed, other numbers.
  EXPECT_NE(draws({"--seed=second"})["/random/c"], all["/random/c"]);
}

}  // namespace
