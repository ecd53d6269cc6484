// ytester: runs test programs built on the test framework, one after another, reads the binary
// test log each one writes to its report pipe, and turns it into console lines and an XML report.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/result.h>
#include <yarvel/core/unique_handle.h>
#include "base/core/log.h"
#include "base/test/testlog.h"

namespace yarvel {

/// Why ytester stops: a command line or a report file it cannot use, and, in fatal mode, the
/// first failure of a run.
enum class YtesterError {
  UnknownMode,    // "-m" with a word that is no mode
  ReportOpen,     // the report file cannot be opened
  PipeFailed,     // the report pipe of a program cannot be made (fatal mode)
  SpawnFailed,    // a program cannot be started (fatal mode)
  CaseFailed,     // a test case failed (fatal mode)
  ProgramFailed,  // a program failed outside its test cases (fatal mode)
};
/// The domain of YtesterError codes.
constexpr ErrorDomain error_domain(YtesterError) { return {"yarvel-ytester"}; }

/// True for the stops that end a run with the termination signal and nothing more said (a
/// failed case or program), false for the errors whose message is shown as a fatal error.
inline bool stops_silently(const YError& error) {
  return error.is(YtesterError::CaseFailed) || error.is(YtesterError::ProgramFailed);
}

/// What the command line chose for a run.
struct RunnerOptions {
  bool quiet = false;           // no per-program console lines
  bool verbose = false;         // one console line per test case
  bool list_tests = false;      // ask the programs for their case lists
  bool subtest_quiet = true;    // pass --quiet to the programs
  bool subtest_verbose = false; // pass --verbose to the programs
  bool mode_fatal = true;       // stop at the first failure (cleared by --keep-going)
  bool mode_quick = true;
  bool mode_perf = false;
  bool mode_undefined = true;
  const char* seedstr = nullptr;
  std::vector<const char*> subtest_paths;  // newest first, as each -p is put in front
  std::vector<const char*> skipped_paths;
  std::vector<const char*> subtest_args;
  const char* output_filename = nullptr;
  bool selftest = false;
  bool fatal_warnings = false;  // --y-fatal-warnings: the driver makes warnings fatal
};

/// The XML report file and what of it is still to be written.
struct ReportWriter {
  UniqueFd log_fd;             // the report file, when there is one
  std::string report_buffer;  // report text not yet written to log_fd
  // The report file is opened at once but emptied only once the first test program is on its way
  // (or before anything is written): truncating a large earlier report takes a while, which is
  // better spent while the program starts.
  bool report_truncate_pending = false;
  size_t report_offset = 0;  // bytes of report written to log_fd
  unsigned log_indent = 0;
  int report_write_errno = 0;  // the first failed write of the report, then no more writes
};

/// The test program that runs now, and what its test log has said so far.
struct CurrentChild {
  bool subtest_running = false;
  bool subtest_io_pending = false;
  int subtest_exitstatus = 0;
  std::optional<std::string> subtest_last_seed;
  bool log_corrupt = false;     // the test log held bytes that are no message: the rest is dropped
  bool log_cut_short = false;   // the test log ended inside a message
  std::string open_case_path;   // the path of the case opened last
  size_t report_bytes_read = 0; // read from the report pipe in the current loop iteration
};

/// The state of one ytester run: its options, its report, the current program and the counts.
struct Runner {
  RunnerOptions options;
  ReportWriter report;
  CurrentChild child;

  // The testbinary element of the current run is open (written, not yet closed), since when.
  bool testbinary_open = false;
  std::chrono::steady_clock::time_point testbinary_start;
  int testcase_open = 0;
  unsigned testcase_count = 0;
  unsigned testcase_fail_count = 0;
  unsigned program_fail_count = 0;  // programs whose verdict was FAIL

  FILE* console = stdout;
  FILE* errors = stderr;  // where the errors that programs log are shown
  /// Where the runner's warnings and critical diagnostics go, at the moment they arise, so that
  /// they keep their place among the console lines. The driver shows them; without a sink they
  /// are dropped. The report is written out before each, should the sink end the process.
  std::function<void(LogLevel level, std::string_view message)> diagnostics;
  /// In fatal mode, the first failure: set where it is found, after which the runner reads,
  /// writes and prints nothing more and hands it back to its caller (launch_test's result).
  Status stop;
};

enum class ParseOutcome { Run, Help, Version };

/// Reads the options (argv[1..]) into `runner`, leaving only the test program paths (and, after
/// --ytester-selftest, every later argument) in argv, and lowers *argc to match. An unknown test
/// mode is an error (YtesterError::UnknownMode), found before any later argument is read.
[[nodiscard]] Result<ParseOutcome> parse_args(Runner& runner, int* argc, char** argv);

/// The usage text.
std::string usage_text();

/// The argument vector of one run of `program`.
std::vector<std::string> build_test_argv(const Runner& runner, const std::string& program,
                                         unsigned skip_count, int report_fd);

/// Adds format_escaped(format, ...) to the report (nothing without a report). The text is
/// collected and written in large pieces: a report of many small elements would otherwise cost
/// one system call per line.
void test_log_printfe(Runner& runner, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// Called after adding report text: writes out what fills whole REPORT_BUFFER_SIZE blocks.
void report_written(Runner& runner);
/// Writes all the collected report text. Done at the end, and before the runner ends itself or a
/// fatal diagnostic, so that the file holds everything written so far.
void flush_report(Runner& runner);
/// Empties the report file if that is still pending (see ReportWriter::report_truncate_pending).
void truncate_report(Runner& runner);
inline constexpr size_t REPORT_BUFFER_SIZE = 64 * 1024;
/// The most read from the report pipe at once.
inline constexpr size_t REPORT_READ_SIZE = 64 * 1024;
/// How long the runner lets a program write on after a short read of its log.
inline constexpr unsigned READ_GATHER_MICROSECONDS = 500;

/// Closes the open test case in the report and counts it; in fatal mode a failure sets
/// runner.stop (YtesterError::CaseFailed).
void testcase_close(Runner& runner, long double duration, int exit_status, unsigned n_forks);

/// Handles one message of the test log.
void test_log_msg(Runner& runner, const TestLogMessage& message);
/// Same, for a message read in place from the decoder.
void test_log_msg(Runner& runner, const TestLogView& message);

/// One run of `program`; false when the pipe or the process could not be made (in fatal mode
/// that sets runner.stop). Returns at once when a failure sets runner.stop during the run.
[[nodiscard]] bool launch_test_binary(Runner& runner, const std::string& program,
                                      unsigned skip_count);

/// All runs of `program` and its verdict. A run that ends inside a test case is followed by a
/// run that skips the cases started so far, unless that could not get further: the run's test
/// log was corrupt or cut short (it does not tell where the program was), or it ended inside a
/// case in which an earlier run of the program ended too (the program does not skip). A warning
/// says why the program is not started again. In fatal mode the first failure is returned
/// (runner.stop) as soon as it is found, with nothing printed after it.
[[nodiscard]] Status launch_test(Runner& runner, const std::string& program);

/// Opens the report file of "-o" (created with 0666 before the umask; emptied later, see
/// ReportWriter::report_truncate_pending) and writes the document's start. Without "-o" the
/// report text is dropped. Fails with YtesterError::ReportOpen.
[[nodiscard]] Status open_report(Runner& runner);
/// Runs every program in turn (launch_test) until the first stop, which is returned.
[[nodiscard]] Status run_programs(Runner& runner, std::span<char* const> programs);
/// Closes what is open in the report (the current testbinary element, with its duration, and the
/// document) and writes it all, so that a run that ends early leaves a well-formed report.
void close_report(Runner& runner);
/// The exit status that the run's counts give: 1 after a failed case or program, or an
/// incomplete report, else 0.
int run_status(const Runner& runner);

/// The built-in self-test on the test framework; its result is the exit status.
int main_selftest(int argc, char** argv);

}  // namespace yarvel
