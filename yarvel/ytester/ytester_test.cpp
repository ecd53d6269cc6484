/*
 * Tests the runner in three layers, each reaching further into it. Command lines go through
 * parse_args, and the resulting options through build_test_argv, with no process started. Single
 * test log messages are then handed straight to test_log_msg on a fixture whose report, console
 * and diagnostics are captured, so the exact text can be compared. Last, small shell scripts stand
 * in for test programs and replay an encoded log through the real pipe, which covers launch_test
 * and its fatal stops. The fixture runs in keep-going mode, so tests of fatal behaviour switch it
 * on or make a Runner of their own.
 */
#include "yarvel/ytester/ytester.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/core/log.h"

namespace yarvel {
namespace {

// Parses a command line; `args` excludes the program name.
struct Parsed {
  // Owns the characters that argv points to. It must not change once argv is built, and it has to
  // live as long as the options are read, since their const char* values may point here too.
  std::vector<std::string> storage;
  std::vector<char*> argv;
  Runner runner;
  ParseOutcome outcome = ParseOutcome::Run;
  YError error;  // when the command line was refused
  std::vector<std::string> rest;

  // The program name goes in before any pointer is taken, because an insert can move the strings.
  // argc leaves out the closing nullptr, as for main, and parse_args lowers it to what remains.
  // After a refusal, outcome and rest keep their defaults, so only error means anything.
  explicit Parsed(std::vector<std::string> args) : storage(std::move(args)) {
    storage.insert(storage.begin(), "ytester");
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    Result<ParseOutcome> parsed = parse_args(runner, &argc, argv.data());
    if (!parsed) {
      error = std::move(parsed).error();
      return;
    }
    outcome = *parsed;
    for (int i = 1; i < argc; ++i) rest.push_back(argv[i]);
  }
};

using Strings = std::vector<std::string>;

// Comparing const char* vectors directly would compare addresses; as strings they compare by
// content.
Strings to_strings(const std::vector<const char*>& v) { return Strings(v.begin(), v.end()); }

TEST(YtesterArgs, OptionsAndProgramPaths) {
  Parsed p({"-k", "-p", "/a", "-p=/b", "./one", "-s=/c", "--test-arg=x", "--test-arg", "y",
            "-mfoo", "--unknown", "-o", "first.xml", "-o=second.xml", "--seed=S1", "-l", "two"});
  EXPECT_EQ(p.outcome, ParseOutcome::Run);
  EXPECT_FALSE(p.runner.options.mode_fatal);
  // Repeated list options come out newest first: "/a" then "/b" gives {"/b", "/a"}, and the test
  // arguments x, y below give {"y", "x"}. A repeated single value such as -o keeps the last one
  // instead.
  EXPECT_EQ(to_strings(p.runner.options.subtest_paths), (Strings{"/b", "/a"}));
  EXPECT_EQ(to_strings(p.runner.options.skipped_paths), (Strings{"/c"}));
  EXPECT_EQ(to_strings(p.runner.options.subtest_args), (Strings{"y", "x"}));
  EXPECT_STREQ(p.runner.options.output_filename, "second.xml");
  EXPECT_STREQ(p.runner.options.seedstr, "S1");
  EXPECT_TRUE(p.runner.options.list_tests);
  // "-mfoo" is not the -m option, and unknown words are programs too.
  EXPECT_EQ(p.rest, (Strings{"./one", "-mfoo", "--unknown", "two"}));
}

// Each option also clears the other: after "-q --verbose", quiet is false again and not merely
// outvoted.
TEST(YtesterArgs, QuietAndVerboseLastOneWins) {
  struct Case {
    Strings args;
    bool quiet, verbose;
  };
  const Case cases[] = {
      {{"-q", "--verbose"}, false, true},
      {{"--verbose", "--quiet"}, true, false},
      {{"--verbose", "-q", "--verbose"}, false, true},
  };
  for (const auto& c : cases) {
    Parsed p(c.args);
    EXPECT_EQ(p.runner.options.quiet, c.quiet);
    EXPECT_EQ(p.runner.options.verbose, c.verbose);
  }
}

// The modes are separate flags, not one choice. "perf" leaves quick as it was, so alone it gives
// quick and perf together, and after "slow" it gives perf without quick. "quick" clears perf, and
// the undefined flag changes independently of both.
TEST(YtesterArgs, Modes) {
  struct Case {
    Strings args;
    bool quick, perf, undefined;
  };
  const Case cases[] = {
      {{}, true, false, true},
      {{"-m", "perf"}, true, true, true},
      {{"-m=slow"}, false, false, true},
      {{"-m=thorough"}, false, false, true},
      {{"-m=perf", "-m=quick"}, true, false, true},
      {{"-m=slow", "-m", "perf"}, false, true, true},
      {{"-m=no-undefined"}, true, false, false},
      {{"-m=no-undefined", "-m=undefined"}, true, false, true},
  };
  for (const auto& c : cases) {
    Parsed p(c.args);
    EXPECT_EQ(p.runner.options.mode_quick, c.quick);
    EXPECT_EQ(p.runner.options.mode_perf, c.perf);
    EXPECT_EQ(p.runner.options.mode_undefined, c.undefined);
  }
}

// A value option with nothing after it is still taken out of argv, so "-o" does not end up as a
// program path.
TEST(YtesterArgs, ValueOptionAtTheEndIsConsumedWithoutEffect) {
  Parsed p({"prog", "-o"});
  EXPECT_EQ(p.runner.options.output_filename, nullptr);
  EXPECT_EQ(p.rest, (Strings{"prog"}));
  Parsed q({"prog", "-p"});
  EXPECT_TRUE(q.runner.options.subtest_paths.empty());
}

// Unlike -o or -p, a final "-m" is not dropped: its missing value counts as an empty mode word,
// which gives the same message as an explicit "". The first row shows that the error wins over a
// later --help.
TEST(YtesterArgs, UnknownModeIsAnError) {
  struct Case {
    Strings args;
    std::string message;
  };
  const Case cases[] = {
      {{"-m=fast", "--help"}, "unknown test mode: -m fast"},
      {{"prog", "-m"}, "unknown test mode: -m "},
      {{"-m", "", "-v"}, "unknown test mode: -m "},
  };
  for (const Case& c : cases) {
    Parsed p(c.args);
    EXPECT_TRUE(p.error.is(YtesterError::UnknownMode)) << c.message;
    EXPECT_EQ(p.error.message, c.message);
  }
}

// Parsing only records the wish. The process-wide fatal mask must be the same before and after, or
// parsing would change how later warnings in this process behave.
TEST(YtesterArgs, FatalWarningsAreLeftToTheDriver) {
  unsigned before = log_fatal_mask();
  Parsed p({"--y-fatal-warnings", "prog"});
  EXPECT_TRUE(p.runner.options.fatal_warnings);
  EXPECT_EQ(log_fatal_mask(), before);
  EXPECT_EQ(p.rest, (Strings{"prog"}));
}

// Options before the switch take effect (-k clears mode_fatal), the switch itself is removed, and
// everything after it stays in argv untouched, even words that are runner options.
TEST(YtesterArgs, SelftestStopsOptionProcessing) {
  Parsed p({"-k", "--ytester-selftest", "-p", "/x", "--verbose"});
  EXPECT_TRUE(p.runner.options.selftest);
  EXPECT_FALSE(p.runner.options.mode_fatal);
  EXPECT_FALSE(p.runner.options.verbose);
  EXPECT_TRUE(p.runner.options.subtest_paths.empty());
  EXPECT_EQ(p.rest, (Strings{"-p", "/x", "--verbose"}));
}

TEST(YtesterArgs, HelpAndVersion) {
  EXPECT_EQ(Parsed({"prog", "--help"}).outcome, ParseOutcome::Help);
  EXPECT_EQ(Parsed({"-h"}).outcome, ParseOutcome::Help);
  EXPECT_EQ(Parsed({"-v"}).outcome, ParseOutcome::Version);
  EXPECT_EQ(Parsed({"--version"}).outcome, ParseOutcome::Version);
}

TEST(YtesterArgv, OrderOfEntries) {
  Parsed plain({"prog"});
  // Skip count 0 adds no --YTestSkipCount entry, and --quiet is there because subtest_quiet is on
  // by default, independent of the runner's own quiet option.
  EXPECT_EQ(build_test_argv(plain.runner, "./t", 0, 7),
            (Strings{"./t", "--quiet", "-m=quick", "--YTestLogFD=7"}));

  Parsed all({"-k", "-m=slow", "-m=perf", "-m=no-undefined", "-l", "--seed=R", "-p=/a", "-p=/b",
              "-s=/c", "-s=/d", "--test-arg=1", "--test-arg=2", "prog"});
  // Test arguments come right after the program name, ahead of the runner's own flags. They and
  // the paths keep the newest-first order of the options, so "1" then "2" is passed as "2", "1".
  EXPECT_EQ(build_test_argv(all.runner, "t", 3, 9),
            (Strings{"t", "2", "1", "--quiet", "--keep-going", "-m=slow", "-m=perf",
                     "-m=no-undefined", "-l", "--seed=R", "--YTestLogFD=9", "--YTestSkipCount=3",
                     "-p=/b", "-p=/a", "-s=/d", "-s=/c"}));
}

// A runner whose report and console are captured in memory.
class RunnerFixture : public ::testing::Test {
 protected:
  // The report goes to an anonymous memory file, which gives the runner a real descriptor without
  // a path to clean up. Fatal mode is turned off so that a failure is counted and the test can go
  // on sending messages.
  void SetUp() override {
    runner.report.log_fd.reset(::memfd_create("report", 0));
    runner.console = std::tmpfile();
    runner.options.mode_fatal = false;
    // Each diagnostic is kept as "LEVEL: message", so tests can check the level and the text in
    // one comparison. The sink refers to the fixture, which must outlive every Runner it is copied
    // to.
    runner.diagnostics = [this](LogLevel level, std::string_view message) {
      diagnostics.push_back(std::string(log_level_name(level)) + ": " + std::string(message));
    };
  }
  void TearDown() override {
    runner.report.log_fd.reset();
    std::fclose(runner.console);
  }
  // Flushes first, because text below a full block is still in report_buffer. pread takes its own
  // offset and leaves the descriptor's position alone, so reading does not disturb later writes.
  std::string report() {
    flush_report(runner);
    std::string out;
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = ::pread(runner.report.log_fd.get(), buffer, sizeof buffer, offset)) > 0) {
      out.append(buffer, n);
      offset += n;
    }
    return out;
  }
  // The first `size` bytes of the report file, without flushing what is collected.
  std::string report_prefix(size_t size) {
    std::string out(size, '\0');
    ssize_t n = ::pread(runner.report.log_fd.get(), out.data(), size, 0);
    // Cuts the string to what was really read, so a short read shows up as a mismatch instead of
    // as trailing zero bytes; a failed read gives an empty string.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  // The flush and rewind are needed because the same stream was just written to. The character is
  // held in an int so that EOF stays distinct from a 0xFF byte.
  std::string console() {
    std::fflush(runner.console);
    std::rewind(runner.console);
    std::string out;
    int c;
    while ((c = std::fgetc(runner.console)) != EOF) out += static_cast<char>(c);
    return out;
  }
  // Hands a message straight to the runner, with no encoding, pipe or process between, so tests
  // can also send types and field counts that a normal program would not.
  void msg(TestLogType type, Strings strings = {}, std::vector<long double> numbers = {}) {
    TestLogMessage m;
    m.type = static_cast<uint32_t>(type);
    m.strings = std::move(strings);
    m.numbers = std::move(numbers);
    test_log_msg(runner, m);
  }

  Runner runner;
  Strings diagnostics;
};

TEST_F(RunnerFixture, ElementsOfARun) {
  runner.report.log_indent = 4;
  msg(TestLogType::StartBinary, {"./prog", "Y1S0"});
  msg(TestLogType::SkipCase, {"/a/skipped"});
  msg(TestLogType::StartCase, {"/a/<b>"});
  msg(TestLogType::Message, {"hello & bye"});
  // The error text is split at newlines into one element per line. The final newline leaves an
  // empty last piece, which is why two lines give three elements.
  msg(TestLogType::Error, {"one\ntwo\n"});
  msg(TestLogType::MinResult, {"seconds"}, {0.25L});
  msg(TestLogType::MaxResult, {"rate"}, {1e20L});
  // The numbers are exit status, fork count and duration in seconds: {0, 2, 1.5} becomes n-forks
  // 2, duration 1.500000 and, as the status is 0, "success".
  msg(TestLogType::StopCase, {}, {0, 2, 1.5L});
  msg(TestLogType::StartSuite, {"/"});
  msg(TestLogType::None);
  msg(TestLogType::StopSuite);
  msg(static_cast<TestLogType>(99), {"x"});
  EXPECT_EQ(report(),
            "    <binary file=\"./prog\"/>\n"
            "    <random-seed>Y1S0</random-seed>\n"
            "    <testcase path=\"/a/skipped\" skipped=\"1\"/>\n"
            "    <testcase path=\"/a/&lt;b&gt;\">\n"
            "      <message>\n"
            "hello &amp; bye\n"
            "      </message>\n"
            "      <error>one</error>\n"
            "      <error>two</error>\n"
            "      <error></error>\n"
            "      <performance minimize=\"1\" maximize=\"0\" value=\"0.25\">\n"
            "        seconds\n"
            "      </performance>\n"
            "      <performance minimize=\"0\" maximize=\"1\" value=\"1e+20\">\n"
            "        rate\n"
            "      </performance>\n"
            "      <duration>1.500000</duration>\n"
            "      <status exit-status=\"0\" n-forks=\"2\" result=\"success\"/>\n"
            "    </testcase>\n");
  // Every element opened has been closed, so the indent is back at its starting value. The count
  // below is 1 because a skipped case is not counted.
  EXPECT_EQ(runner.report.log_indent, 4u);
  EXPECT_EQ(runner.testcase_count, 1u);
  EXPECT_EQ(runner.testcase_fail_count, 0u);
  EXPECT_EQ(console(), "");
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(RunnerFixture, FailedCaseCountsAndShowsTheSeed) {
  runner.options.verbose = true;
  msg(TestLogType::StartBinary, {"./prog", "Y1SABC"});
  msg(TestLogType::StartCase, {"/short"});
  msg(TestLogType::StopCase, {}, {1, 0, 0});
  // The path has 76 characters, more than the column the result is lined up to. "  /short:" is 9
  // characters and gets 61 spaces, so its result follows column 70; the long path gets neither
  // padding nor the two leading spaces.
  std::string long_path = "/" + std::string(75, 'p');
  msg(TestLogType::StartCase, {long_path});
  msg(TestLogType::StopCase, {}, {0, 0, 0});
  EXPECT_EQ(runner.testcase_fail_count, 1u);
  EXPECT_EQ(console(), "  /short:" + std::string(61, ' ') +
                           " FAIL\nYTester: last random seed: Y1SABC\n" + long_path + ": OK\n");
  EXPECT_NE(report().find("exit-status=\"1\" n-forks=\"0\" result=\"failed\""), std::string::npos);
}

TEST_F(RunnerFixture, LongReportsArriveWhole) {
  // Thousands of cases fill many of the blocks the report is written in; what the file holds
  // while the run goes on is a prefix of the text, and all of it once flushed.
  std::string want;
  // Each case takes about 130 bytes of XML, so 3000 cases come to roughly 390 KB, several times
  // REPORT_BUFFER_SIZE. Every seventh path needs escaping, which shifts where the block boundaries
  // fall.
  for (int i = 0; i < 3000; ++i) {
    std::string path = "/case/" + std::to_string(i) + (i % 7 ? "" : "/<&>");
    std::string escaped = "/case/" + std::to_string(i) + (i % 7 ? "" : "/&lt;&amp;&gt;");
    msg(TestLogType::StartCase, {path});
    // Durations as the framework measures them: doubles, many of them halfway cases.
    double seconds = i * 0.25e-6;
    msg(TestLogType::StopCase, {}, {static_cast<long double>(i % 5 == 0), 0, seconds});
    char duration[32];
    // Steps of a quarter microsecond often land midway between two six-digit values, as 0.0000005
    // does for i = 2. There the exact binary value decides the rounding, so the expected text is
    // made from the same double instead of being written out by hand.
    std::snprintf(duration, sizeof duration, "%.6f", seconds);
    want += "<testcase path=\"" + escaped + "\">\n  <duration>" + duration +
            "</duration>\n  <status exit-status=\"" + std::to_string(i % 5 == 0) +
            "\" n-forks=\"0\" result=\"" + (i % 5 == 0 ? "failed" : "success") +
            "\"/>\n</testcase>\n";
  }
  struct stat st;
  ASSERT_EQ(::fstat(runner.report.log_fd.get(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  // No flush has happened yet, so the file holds only blocks written along the way. They must
  // match the start of the expected text, with nothing lost, repeated or reordered.
  EXPECT_EQ(want.compare(0, st.st_size, report_prefix(st.st_size)), 0);
  EXPECT_EQ(report(), want);
  // Every fifth of the 3000 cases has exit status 1.
  EXPECT_EQ(runner.testcase_fail_count, 600u);
}

TEST_F(RunnerFixture, OutOfOrderCasesAreRefused) {
  msg(TestLogType::StopCase, {}, {0, 0, 0});
  msg(TestLogType::StartCase, {"/a"});
  msg(TestLogType::StartCase, {"/b"});
  EXPECT_EQ(diagnostics,
            (Strings{"CRITICAL: testcase_close: assertion 'testcase_open > 0' failed",
                     "CRITICAL: test_log_msg: assertion 'testcase_open == 0' failed"}));
  EXPECT_EQ(report(), "<testcase path=\"/a\">\n");
  // The refused "/b" is still counted although it leaves nothing in the report, while the stray
  // stop adds nothing to the count.
  EXPECT_EQ(runner.testcase_count, 2u);
}

// Each message here lacks a field its type needs, such as the seed of a start or the third number
// of a stop. It is dropped without a diagnostic, unlike a message that comes in the wrong order.
TEST_F(RunnerFixture, MessagesWithTooFewFieldsAreIgnored) {
  msg(TestLogType::StartBinary, {"only-one"});
  msg(TestLogType::StartCase, {});
  msg(TestLogType::StopCase, {}, {0, 0});
  msg(TestLogType::MinResult, {"no value"});
  msg(TestLogType::Error, {});
  EXPECT_EQ(report(), "");
  EXPECT_TRUE(diagnostics.empty());
}

// The numbers arrive as long doubles, and converting one that is out of range to an integer is
// undefined in C++. So 1e300 becomes the largest int, and -5 becomes 0 for the unsigned fork
// count.
TEST_F(RunnerFixture, HostileNumbersAreClamped) {
  msg(TestLogType::StartCase, {"/a"});
  msg(TestLogType::StopCase, {}, {1e300L, -5, 0});
  EXPECT_NE(report().find("exit-status=\"2147483647\" n-forks=\"0\" result=\"failed\""),
            std::string::npos);
}

// An indent of 120 is written as 100 spaces, on the opening and the closing line alike. The
// message text itself is not indented.
TEST_F(RunnerFixture, IndentationStopsAtOneHundred) {
  runner.report.log_indent = 120;
  msg(TestLogType::Message, {"m"});
  EXPECT_EQ(report(), std::string(100, ' ') + "<message>\nm\n" + std::string(100, ' ') +
                          "</message>\n");
}

TEST_F(RunnerFixture, ListEntriesGoToTheConsole) {
  msg(TestLogType::ListCase, {"/x/y"});
  EXPECT_EQ(console(), "/x/y\n");
  EXPECT_EQ(report(), "");
}

TEST_F(RunnerFixture, FailureInFatalModeStopsTheRun) {
  runner.options.mode_fatal = true;
  msg(TestLogType::StartCase, {"/a"});
  msg(TestLogType::StopCase, {}, {1, 0, 0});
  EXPECT_TRUE(runner.stop.error().is(YtesterError::CaseFailed)) << runner.stop.error().message;
  // The failure is counted even though it stops the run.
  EXPECT_EQ(runner.testcase_fail_count, 1u);
}

// A test program: a script that writes the given test log to the descriptor it is handed and
// exits with the given status.
std::string write_program(const std::string& dir, const std::string& name, const std::string& log,
                          int status) {
  // The log is binary, so it lies in its own file, which the script copies with cat. The script
  // finds its descriptor by cutting the argument up to the first "=": "--YTestLogFD=9" gives 9.
  // The log path stands in single quotes, so dir and name must contain none.
  std::string log_path = dir + "/" + name + ".log", path = dir + "/" + name;
  FILE* out = std::fopen(log_path.c_str(), "w");
  std::fwrite(log.data(), 1, log.size(), out);
  std::fclose(out);
  out = std::fopen(path.c_str(), "w");
  std::fprintf(out,
               "#!/bin/sh\n"
               "for a; do case $a in --YTestLogFD=*) fd=${a#*=};; esac; done\n"
               "cat '%s' >/proc/self/fd/$fd\n"
               "exit %d\n",
               log_path.c_str(), status);
  // The script must be closed before it is run: this writes out the buffered text, and Linux
  // refuses to execute a file that is still open for writing.
  std::fclose(out);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Joins the messages into one byte string, as a program would write them in a row. The views point
// into the messages of the list, which outlive the call.
std::string encode(std::initializer_list<TestLogMessage> messages) {
  std::string out;
  for (const TestLogMessage& m : messages) {
    std::vector<std::string_view> strings(m.strings.begin(), m.strings.end());
    test_log_append(out, m.type, strings, m.numbers);
  }
  return out;
}

TestLogMessage event(TestLogType type, Strings strings = {}, std::vector<long double> numbers = {}) {
  return TestLogMessage{static_cast<uint32_t>(type), std::move(strings), std::move(numbers)};
}

// In fatal mode the first failure comes back to the caller, wherever it is found, with nothing
// read, written or printed after it; the report is left for the caller to close.
TEST_F(RunnerFixture, FatalStopsAreReturned) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/ytester-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const TestLogMessage start = event(TestLogType::StartBinary, {"prog", "Y1S7"});
  const std::string fails_then_passes = write_program(
      dir, "fails-then-passes",
      encode({start, event(TestLogType::StartCase, {"/a"}), event(TestLogType::StopCase, {}, {1, 0, 0}),
              event(TestLogType::StartCase, {"/b"}), event(TestLogType::StopCase, {}, {0, 0, 0})}),
      1);
  // The exit status is 0 here; it is the case left open at the end of the log that makes this a
  // failed case.
  const std::string ends_inside = write_program(
      dir, "ends-inside", encode({start, event(TestLogType::StartCase, {"/a"})}), 0);
  // An empty log has no case to blame, so exit status 3 counts against the program itself.
  const std::string exits_3 = write_program(dir, "exits-3", "", 3);
  const std::string missing = dir + "/missing";
  struct Case {
    std::string program;
    YtesterError stop;
    std::string console;  // after "TEST: PROGRAM... "
    bool testbinary_open;  // the run's element is left open: the stop came inside the run
  } cases[] = {
      {fails_then_passes, YtesterError::CaseFailed, "(pid=N)\nYTester: last random seed: Y1S7\n", true},
      {ends_inside, YtesterError::CaseFailed, "(pid=N)\nYTester: last random seed: Y1S7\n", true},
      {exits_3, YtesterError::ProgramFailed, "(pid=N)\nFAIL: " + exits_3 + "\n", false},
      {missing, YtesterError::SpawnFailed, "(pid=0)\n", true},
  };
  for (const Case& c : cases) {
    // A new Runner is in fatal mode by default and starts without an earlier stop or counts. It
    // borrows the fixture's console and sink, so console() and diagnostics also see what it
    // prints.
    Runner fatal;
    fatal.report.log_fd.reset(::memfd_create("report", 0));
    fatal.console = runner.console;
    fatal.diagnostics = runner.diagnostics;
    // Empties the shared console file, so that a longer output of the previous program leaves no
    // tail behind. The rewind comes first because it also writes out anything still buffered.
    std::rewind(runner.console);
    ASSERT_EQ(::ftruncate(::fileno(runner.console), 0), 0);
    Status status = launch_test(fatal, c.program);
    EXPECT_TRUE(status.error().is(c.stop)) << c.program << ": " << status.error().message;
    EXPECT_EQ(fatal.testbinary_open, c.testbinary_open) << c.program;
    // Hides the varying process number but leaves "pid=0" alone, since the pattern needs a first
    // digit from 1 to 9. That keeps a failed start distinguishable from a real process.
    std::string shown = std::regex_replace(console(), std::regex("pid=[1-9][0-9]*"), "pid=N");
    EXPECT_EQ(shown, "TEST: " + c.program + "... " + c.console);
    close_report(fatal);
    // report() reads through the fixture's runner, so the descriptors are exchanged around the
    // call. This works because close_report has already written all of this run's text and the
    // fixture's runner has nothing collected, which report() would otherwise flush into the wrong
    // file. The second swap gives each runner its own file back.
    std::swap(fatal.report.log_fd, runner.report.log_fd);
    std::string xml = report();
    std::swap(fatal.report.log_fd, runner.report.log_fd);
    // The log does contain "/b" after the failing case, so its absence shows that nothing after
    // the stop was handled.
    EXPECT_EQ(xml.find("/b"), std::string::npos) << xml;
    EXPECT_TRUE(xml.ends_with("</testbinary>\n</ytester>\n")) << xml;
  }
  EXPECT_EQ(launch_test(runner, missing).error().message,
            "");  // keep-going mode: no stop
  // The four fatal runs shared this sink, so a count of one also shows that they sent no
  // diagnostics; their failures came back only as the Status.
  EXPECT_EQ(diagnostics.size(), 1u);
  // rfind with position 0 tests for a prefix. The rest of the message is left unchecked.
  EXPECT_EQ(diagnostics.at(0).rfind("WARNING: Failed to execute test binary: " + missing +
                                    ": Failed to execute child process", 0),
            0u);
  // And in fatal mode the same text is the stop's.
  Runner fatal;
  // This Runner prints to stdout by default, so quiet keeps its program line out of the test's own
  // output.
  fatal.options.quiet = true;
  // "WARNING: " is 9 characters, the prefix that the fixture's sink put in front of the message.
  EXPECT_EQ(launch_test(fatal, missing).error().message, diagnostics.at(0).substr(9));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace yarvel
