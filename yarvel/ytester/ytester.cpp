#include "yarvel/ytester/ytester.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <span>

#include <yarvel/core/error.h>
#include "base/core/file.h"
#include "base/core/text.h"
#include "base/core/tricks.h"
#include <yarvel/core/main_loop.h>
#include "base/core/spawn.h"
#include "yarvel/ytester/report.h"

namespace yarvel {
namespace {

// A file cut to nothing is written out by ext4 (and XFS) as soon as it is closed, so that a crash
// cannot leave it empty: for a report of a megabyte, a tenth of a millisecond at the end of
// every run, when nothing else is left to do. Cut to its first byte instead, which the report's
// first write replaces at once, the file is written back as any other.
const bool truncate_to_first_byte = trick_enabled("report-first-byte");

// A number from the test log as an int, clamped, so that a hostile value cannot overflow.
int to_int(long double v) {
  if (std::isnan(v)) return -1;
  if (v >= static_cast<long double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<long double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

unsigned to_unsigned(long double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= static_cast<long double>(UINT_MAX)) return UINT_MAX;
  return static_cast<unsigned>(v);
}

void console(Runner& runner, const char* format, ...) __attribute__((format(printf, 2, 3)));
void console(Runner& runner, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(runner.console, format, args);
  va_end(args);
  // The test programs write to the same terminal; keep the order in which things happened.
  std::fflush(runner.console);
}

// Hands a diagnostic to the driver's sink, with the report written out first: the sink may end
// the process (warnings made fatal), and the report must then hold everything so far.
void diagnose(Runner& runner, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void diagnose(Runner& runner, LogLevel level, const char* format, ...) {
  flush_report(runner);
  if (!runner.diagnostics) return;
  va_list args;
  va_start(args, format);
  std::string text = string_vprintf(format, args);
  va_end(args);
  runner.diagnostics(level, text);
}

// The critical diagnostic of a message that comes out of order.
void refuse_precondition(Runner& runner, const char* operation, const char* condition) {
  diagnose(runner, LOG_LEVEL_CRITICAL, "%s: assertion '%s' failed", operation, condition);
}

// Shows an error that the program logged, on standard error, in its place among the console
// lines: the program leaves that to the runner, which alone knows when the lines before it are out.
void console_error(Runner& runner, std::string_view text) {
  std::fflush(runner.console);
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), runner.errors);
  std::fflush(runner.errors);
}

// Reads the report pipe, straight into the decoder; false ends the watch.
bool child_report_cb(Runner& runner, int fd, unsigned condition, TestLogDecoder& decoder) {
  TestLogView message;  // read in place: handling a message copies and allocates nothing
  bool first_read_eof = false;
  bool first = true;
  for (;;) {
    // After a corrupt stream the bytes are read all the same, and dropped.
    std::span<char> buffer = decoder.prepare(REPORT_READ_SIZE);
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    size_t length = n > 0 ? static_cast<size_t>(n) : 0;
    if (first && (condition & IO_IN) && length == 0) first_read_eof = true;
    first = false;
    if (length > 0) runner.child.report_bytes_read += length;
    if (length > 0 && !runner.child.log_corrupt) {
      YError error;
      bool pushed = decoder.commit(length, &error);
      // Everything before bad bytes is handled; the rest of the stream is dropped.
      while (runner.stop.ok() && decoder.pop(message)) test_log_msg(runner, message);
      // A failure in fatal mode ends the run here: nothing more is read or said.
      if (!runner.stop.ok()) return true;
      if (!pushed) {
        runner.child.log_corrupt = true;
        diagnose(runner, LOG_LEVEL_WARNING, "%s", error.message.c_str());
      }
    }
    // A short read took in all there was: the rest comes with the next wake, after the runner
    // has let the program write on for a while, not in a race with each of its writes.
    if (length < buffer.size()) break;
  }
  if (first_read_eof || (condition & (IO_ERR | IO_HUP))) {
    runner.child.subtest_io_pending = false;
    return false;
  }
  return true;
}

void child_watch_cb(Runner& runner, int wait_status) {
  runner.child.subtest_exitstatus = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  runner.child.subtest_running = false;
}

// Lets the program write on for READ_GATHER_MICROSECONDS, or less when the pipe's last writer
// closes it first: no events are asked for, so the program's writes do not end the wait, only
// the pipe's end (POLLHUP) does, and the runner takes in the rest and reaps the program at once.
void gather_wait(int read_fd) {
  pollfd end_of_pipe{read_fd, 0, 0};
  timespec wait{0, static_cast<long>(READ_GATHER_MICROSECONDS) * 1000};
  (void)::ppoll(&end_of_pipe, 1, &wait, nullptr);
}

}  // namespace

void test_log_printfe(Runner& runner, const char* format, ...) {
  if (!runner.report.log_fd) return;
  va_list args;
  va_start(args, format);
  append_format_escaped(runner.report.report_buffer, format, args);
  va_end(args);
  report_written(runner);
}

namespace {

// Writes the first `size` bytes of the collected report text and drops them from the buffer.
void write_report(Runner& runner, size_t size) {
  std::string& text = runner.report.report_buffer;
  size_t done = 0;
  bool failed = false;
  if (runner.report.log_fd && runner.report.report_write_errno == 0) {
    if (fd_write_all(runner.report.log_fd.get(), std::string_view(text).substr(0, size))) {
      done = size;
    } else {
      // Reported once; the run goes on, and its exit status says the report is incomplete.
      runner.report.report_write_errno = errno;
      failed = true;
      // The file holds what was written and no more, not the first byte of what it held before.
      if (runner.report.report_offset == 0 && truncate_to_first_byte) {
        off_t written = ::lseek(runner.report.log_fd.get(), 0, SEEK_CUR);
        (void)::ftruncate(runner.report.log_fd.get(), written > 0 ? written : 0);
      }
    }
  }
  runner.report.report_offset += done;
  text.erase(0, size);
  // Said once the text is dealt with: no more report is written after a failed write.
  if (failed)
    diagnose(runner, LOG_LEVEL_WARNING, "Failed to write log file '%s': %s",
             runner.options.output_filename ? runner.options.output_filename : "",
             errno_text(runner.report.report_write_errno).c_str());
}

}  // namespace

void truncate_report(Runner& runner) {
  if (!runner.report.report_truncate_pending) return;
  runner.report.report_truncate_pending = false;
  // Fails harmlessly for what cannot be truncated (a pipe, a terminal, /dev/null).
  int r;
  do {
    r = ::ftruncate(runner.report.log_fd.get(), truncate_to_first_byte ? 1 : 0);
  } while (r < 0 && errno == EINTR);
  write_report(runner, runner.report.report_buffer.size());
}

void report_written(Runner& runner) {
  if (runner.report.report_buffer.size() < REPORT_BUFFER_SIZE) return;
  if (runner.report.log_fd) truncate_report(runner);
  // Up to a block boundary of the file only, so that the writes stay aligned: the page cache
  // takes them in larger pieces. The rest waits for the next block or for flush_report.
  size_t end = runner.report.report_offset + runner.report.report_buffer.size();
  end -= end % REPORT_BUFFER_SIZE;
  if (end > runner.report.report_offset) write_report(runner, end - runner.report.report_offset);
}

void flush_report(Runner& runner) {
  if (runner.report.log_fd) truncate_report(runner);
  write_report(runner, runner.report.report_buffer.size());
}

std::vector<std::string> build_test_argv(const Runner& runner, const std::string& program,
                                         unsigned skip_count, int report_fd) {
  std::vector<std::string> argv;
  argv.reserve(13 + runner.options.subtest_args.size() + runner.options.subtest_paths.size() +
               runner.options.skipped_paths.size());
  argv.push_back(program);
  for (const char* a : runner.options.subtest_args) argv.push_back(a);
  if (runner.options.subtest_quiet) argv.push_back("--quiet");
  if (runner.options.subtest_verbose) argv.push_back("--verbose");
  if (!runner.options.mode_fatal) argv.push_back("--keep-going");
  argv.push_back(runner.options.mode_quick ? "-m=quick" : "-m=slow");
  if (runner.options.mode_perf) argv.push_back("-m=perf");
  if (!runner.options.mode_undefined) argv.push_back("-m=no-undefined");
  if (runner.options.list_tests) argv.push_back("-l");
  if (runner.options.seedstr) argv.push_back(std::string("--seed=") + runner.options.seedstr);
  argv.push_back("--YTestLogFD=" + std::to_string(report_fd));
  if (skip_count) argv.push_back("--YTestSkipCount=" + std::to_string(skip_count));
  for (const char* p : runner.options.subtest_paths) argv.push_back(std::string("-p=") + p);
  for (const char* s : runner.options.skipped_paths) argv.push_back(std::string("-s=") + s);
  return argv;
}

void testcase_close(Runner& runner, long double duration, int exit_status, unsigned n_forks) {
  if (runner.testcase_open <= 0) {
    refuse_precondition(runner, "testcase_close", "testcase_open > 0");
    return;
  }
  // Written directly rather than through test_log_printfe, as this runs once per test case; the
  // text is exactly what the formats
  //   "%s<duration>%.6Lf</duration>\n"
  //   "%s<status exit-status=\"%d\" n-forks=\"%d\" result=\"%s\"/>\n"
  //   "%s</testcase>\n"
  // give, none of the substituted values needing an escape.
  if (runner.report.log_fd) {
    std::string& out = runner.report.report_buffer;
    std::string_view indent = sindent(runner.report.log_indent);
    std::string_view outer = sindent(runner.report.log_indent - 2);
    char text[3 * 100 + 128];
    char* p = text;
    auto put = [&p](std::string_view piece) {
      std::memcpy(p, piece.data(), piece.size());
      p += piece.size();
    };
    put(indent);
    put("<duration>");
    if (char* end = write_fixed(p, duration, 6)) {
      p = end;
    } else {
      out.append(text, p);
      p = text;
      append_fixed(out, duration, 6);
    }
    put("</duration>\n");
    put(indent);
    put("<status exit-status=\"");
    p = std::to_chars(p, p + 11, exit_status).ptr;
    put("\" n-forks=\"");
    p = std::to_chars(p, p + 11, static_cast<int>(n_forks)).ptr;
    put(exit_status ? "\" result=\"failed\"/>\n" : "\" result=\"success\"/>\n");
    put(outer);
    put("</testcase>\n");
    out.append(text, p);
    report_written(runner);
  }
  runner.report.log_indent -= 2;
  runner.testcase_open = 0;
  if (runner.options.verbose) console(runner, "%s\n", exit_status ? "FAIL" : "OK");
  if (exit_status) {
    if (runner.child.subtest_last_seed)
      console(runner, "YTester: last random seed: %s\n", runner.child.subtest_last_seed->c_str());
    runner.testcase_fail_count++;
    if (runner.options.mode_fatal)
      runner.stop = make_error(YtesterError::CaseFailed,
                               "test case " + runner.child.open_case_path + " failed");
  }
}

namespace {

// The fields of a message alike from a decoded copy and from a view into the decoder.
size_t string_count(const TestLogMessage& m) { return m.strings.size(); }
size_t number_count(const TestLogMessage& m) { return m.numbers.size(); }
std::string_view string_at(const TestLogMessage& m, size_t i) { return m.strings[i]; }
long double number_at(const TestLogMessage& m, size_t i) { return m.numbers[i]; }
size_t string_count(const TestLogView& m) { return m.n_strings; }
size_t number_count(const TestLogView& m) { return m.n_numbers; }
std::string_view string_at(const TestLogView& m, size_t i) { return m.string(uint32_t(i)); }
long double number_at(const TestLogView& m, size_t i) { return m.number(uint32_t(i)); }

// Adds "INDENT BEFORE TEXT AFTER" to the report with only TEXT escaped. The fields of a message
// go this way rather than through a "%s" conversion: they may hold any bytes, NUL included.
void report_text(Runner& runner, unsigned indent, std::string_view before, std::string_view text,
                 std::string_view after) {
  if (!runner.report.log_fd) return;
  std::string& out = runner.report.report_buffer;
  out += sindent(indent);
  out += before;
  append_xml_escaped(out, text);
  out += after;
  report_written(runner);
}

template <typename Message>
void handle_message(Runner& runner, const Message& msg) {
  size_t n_strings = string_count(msg);
  unsigned indent = runner.report.log_indent;
  switch (msg.kind()) {
    case TestLogType::Error: {
      if (n_strings < 1) return;
      std::string_view text = string_at(msg, 0);
      console_error(runner, text);
      for (;;) {
        size_t nl = text.find('\n');
        report_text(runner, indent, "<error>", text.substr(0, nl), "</error>\n");
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
      }
      break;
    }
    case TestLogType::StartBinary:
      if (n_strings < 2) return;
      report_text(runner, indent, "<binary file=\"", string_at(msg, 0), "\"/>\n");
      runner.child.subtest_last_seed = std::string(string_at(msg, 1));
      report_text(runner, indent, "<random-seed>", *runner.child.subtest_last_seed, "</random-seed>\n");
      break;
    case TestLogType::ListCase:
      if (n_strings < 1) return;
      console(runner, "%s\n", std::string(string_at(msg, 0)).c_str());
      break;
    case TestLogType::SkipCase:
      if (n_strings < 1) return;
      report_text(runner, indent, "<testcase path=\"", string_at(msg, 0), "\" skipped=\"1\"/>\n");
      break;
    case TestLogType::StartCase: {
      if (n_strings < 1) return;
      runner.testcase_count++;
      std::string_view path = string_at(msg, 0);
      if (runner.options.verbose) {
        std::string label = std::string(path) + ":";
        char left[128];
        std::string padded;
        int len = std::snprintf(left, sizeof left, "%-68s", label.c_str());
        padded = len >= 0 && static_cast<size_t>(len) < sizeof left ? std::string(left) : label;
        console(runner, "%70s ", padded.c_str());
      }
      if (runner.testcase_open != 0) {
        refuse_precondition(runner, "test_log_msg", "testcase_open == 0");
        return;
      }
      runner.testcase_open = 1;
      runner.child.open_case_path.assign(path);
      // "%s<testcase path=\"%s\">\n"
      report_text(runner, indent, "<testcase path=\"", path, "\">\n");
      runner.report.log_indent += 2;
      break;
    }
    case TestLogType::StopCase:
      if (number_count(msg) < 3) return;
      testcase_close(runner, number_at(msg, 2), to_int(number_at(msg, 0)),
                     to_unsigned(number_at(msg, 1)));
      break;
    case TestLogType::MinResult:
    case TestLogType::MaxResult: {
      if (n_strings < 1 || number_count(msg) < 1) return;
      bool minimize = msg.kind() == TestLogType::MinResult;
      test_log_printfe(runner, "%s<performance minimize=\"%d\" maximize=\"%d\" value=\"%.16Lg\">\n",
                       sindent(indent).data(), minimize ? 1 : 0, minimize ? 0 : 1,
                       number_at(msg, 0));
      report_text(runner, indent + 2, "", string_at(msg, 0), "\n");
      test_log_printfe(runner, "%s</performance>\n", sindent(indent).data());
      break;
    }
    case TestLogType::Message:
      if (n_strings < 1) return;
      // "%s<message>\n%s\n%s</message>\n": the text stands on lines of its own, unindented.
      report_text(runner, indent, "<message>\n", string_at(msg, 0), "\n");
      report_text(runner, indent, "</message>\n", "", "");
      break;
    default:
      break;
  }
}

}  // namespace

void test_log_msg(Runner& runner, const TestLogMessage& msg) { handle_message(runner, msg); }
void test_log_msg(Runner& runner, const TestLogView& msg) { handle_message(runner, msg); }

bool launch_test_binary(Runner& runner, const std::string& program, unsigned skip_count) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::string text =
        "Failed to open pipe for test binary: " + program + ": " + errno_text(errno);
    // In fatal mode the error ends the run; else it is a warning and the run counts as failed.
    if (runner.options.mode_fatal) {
      runner.stop = make_error(YtesterError::PipeFailed, text);
    } else {
      diagnose(runner, LOG_LEVEL_WARNING, "%s", text.c_str());
    }
    return false;
  }
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // A roomy pipe lets the program write its log without waiting for the runner at each page.
  (void)::fcntl(write_end.get(), F_SETPIPE_SZ, 1 << 20);

  std::vector<std::string> argv = build_test_argv(runner, program, skip_count, write_end.get());
  SpawnOptions options;
  options.inherit_fds = {write_end.get()};
  YError error;
  auto child = spawn_async(argv, options, &error);
  write_end.reset();
  if (runner.report.log_fd) truncate_report(runner);
  if (!runner.options.quiet)
    console(runner, "(pid=%lu)\n", child ? static_cast<unsigned long>(child->pid) : 0ul);
  if (!child) {
    std::string text = "Failed to execute test binary: " + argv[0] + ": " + error.message;
    if (runner.options.mode_fatal) {
      runner.stop = make_error(YtesterError::SpawnFailed, text);
    } else {
      diagnose(runner, LOG_LEVEL_WARNING, "%s", text.c_str());
    }
    return false;
  }

  runner.child.subtest_running = true;
  runner.child.subtest_io_pending = true;
  runner.child.log_corrupt = false;
  runner.child.log_cut_short = false;
  TestLogDecoder decoder;

  MainContext& context = MainContext::default_context();
  const int read_fd = read_end.get();
  ::fcntl(read_fd, F_SETFL, ::fcntl(read_fd, F_GETFL) | O_NONBLOCK);
  SourceId pipe_watch = context.add_fd_watch(
      read_fd, IO_IN | IO_ERR | IO_HUP,
      [&](int fd, unsigned condition) {
        return child_report_cb(runner, fd, condition, decoder);
      },
      PRIORITY_DEFAULT - 1);
  // Less urgent than the pipe, so that log data is handled before the child's end.
  SourceId child_watch = context.add_child_watch(
      child->pid, [&](pid_t, int wait_status) { child_watch_cb(runner, wait_status); },
      PRIORITY_DEFAULT + 1);

  bool pending = context.pending();
  while (runner.stop.ok() &&
         (runner.child.subtest_running || runner.child.subtest_io_pending || pending)) {
    // A descendant may hold the pipe open after the program ended: stop waiting for it.
    if (!runner.child.subtest_running && runner.child.subtest_io_pending && !pending) break;
    runner.child.report_bytes_read = 0;
    context.iteration(true);
    // A program writes its log a little at a time (before each case at least). Waking for each
    // piece would cost the runner more than the program spends on it: after a short read, let
    // the program write on for a moment and take in what it wrote together.
    // Once the pipe has ended there is nothing more to gather.
    if (runner.stop.ok() && runner.child.subtest_running && runner.child.subtest_io_pending &&
        runner.child.report_bytes_read > 0 && runner.child.report_bytes_read < REPORT_READ_SIZE / 2)
      gather_wait(read_fd);
    pending = context.pending();
  }
  if (runner.child.subtest_io_pending) context.remove(pipe_watch);
  // A run stopped by a failure leaves the program to itself, unreaped: the watches go with the
  // state they point to.
  if (runner.child.subtest_running) context.remove(child_watch);
  read_end.reset();
  runner.child.log_cut_short = !runner.child.log_corrupt && decoder.buffered() > 0;
  return true;
}

namespace {

// Ends the testbinary element of the current run with the run's duration.
void close_testbinary(Runner& runner) {
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - runner.testbinary_start;
  test_log_printfe(runner, "%s<duration>%.6f</duration>\n", sindent(runner.report.log_indent).data(),
                   elapsed.count());
  runner.report.log_indent -= 2;
  test_log_printfe(runner, "%s</testbinary>\n", sindent(runner.report.log_indent).data());
  runner.testbinary_open = false;
}

}  // namespace

Status launch_test(Runner& runner, const std::string& program) {
  bool success = true;
  runner.testcase_count = 0;
  if (!runner.options.quiet) console(runner, "TEST: %s... ", program.c_str());
  // The cases in which runs of this program ended so far.
  std::vector<std::string> ended_inside;
  bool need_restart;
  do {
    test_log_printfe(runner, "%s<testbinary path=\"%s\">\n",
                     sindent(runner.report.log_indent).data(), program.c_str());
    runner.report.log_indent += 2;
    runner.testbinary_open = true;
    runner.testbinary_start = std::chrono::steady_clock::now();
    runner.child.subtest_exitstatus = 0;
    success = launch_test_binary(runner, program, runner.testcase_count) && success;
    if (!runner.stop.ok()) return runner.stop;
    success = success && runner.child.subtest_exitstatus == 0;
    need_restart = runner.testcase_open != 0;
    if (need_restart) {
      testcase_close(runner, 0, -256, 0);
      if (!runner.stop.ok()) return runner.stop;
      const std::string& path = runner.child.open_case_path;
      if (runner.child.log_corrupt || runner.child.log_cut_short) {
        need_restart = false;
        diagnose(runner, LOG_LEVEL_WARNING,
                 "Not restarting test binary %s: its test log is %s, so the cases after "
                 "test case %s cannot be found",
                 program.c_str(), runner.child.log_corrupt ? "corrupt" : "cut short", path.c_str());
      } else if (std::find(ended_inside.begin(), ended_inside.end(), path) !=
                 ended_inside.end()) {
        need_restart = false;
        diagnose(runner, LOG_LEVEL_WARNING,
                 "Not restarting test binary %s: it ended inside test case %s again",
                 program.c_str(), path.c_str());
      } else {
        ended_inside.push_back(path);
      }
    }
    close_testbinary(runner);
    runner.child.subtest_last_seed.reset();
  } while (need_restart);
  if (!success && runner.testcase_count == 0) runner.testcase_fail_count++;
  if (!success) runner.program_fail_count++;
  if (!runner.options.quiet) console(runner, "%s: %s\n", success ? "PASS" : "FAIL", program.c_str());
  if (runner.options.mode_fatal && !success)
    runner.stop = make_error(YtesterError::ProgramFailed, "test binary " + program + " failed");
  return runner.stop;
}

void close_report(Runner& runner) {
  if (runner.testbinary_open) close_testbinary(runner);
  runner.report.log_indent = 0;
  test_log_printfe(runner, "%s</ytester>\n", sindent(0).data());
  flush_report(runner);
}

Status open_report(Runner& runner) {
  if (const char* name = runner.options.output_filename) {
    // 0666 before the umask, as for any file a user creates.
    // Truncated later (truncate_report), before the first byte is written.
    runner.report.log_fd.reset(::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!runner.report.log_fd)
      return make_error(YtesterError::ReportOpen,
                        std::string("Failed to open log file '") + name + "': " + errno_text(errno));
    runner.report.report_truncate_pending = true;
    runner.report.report_buffer.reserve(2 * REPORT_BUFFER_SIZE);
  }
  test_log_printfe(runner, "<?xml version=\"1.0\"?>\n");
  test_log_printfe(runner, "%s<ytester>\n", sindent(0).data());
  runner.report.log_indent = 2;
  return {};
}

Status run_programs(Runner& runner, std::span<char* const> programs) {
  for (const char* program : programs)
    if (Status status = launch_test(runner, program); !status) return status;
  return {};
}

int run_status(const Runner& runner) {
  // A program can fail (exit non-zero, be killed) without a failed test case.
  bool failed = runner.testcase_fail_count > 0 || runner.program_fail_count > 0;
  return failed || runner.report.report_write_errno != 0 ? 1 : 0;
}

}  // namespace yarvel
