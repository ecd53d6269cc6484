#include "yarvel/ytester/ytester.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/core/error.h"
#include "base/core/i18n.h"
#include "base/core/log.h"
#include "base/core/main_loop.h"
#include "base/core/spawn.h"
#include "yarvel/ytester/report.h"

namespace yarvel {
namespace {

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

// Reads the report pipe; false ends the watch.
bool child_report_cb(Runner& runner, int fd, unsigned condition, TestLogDecoder& decoder) {
  static TestLogMessage message;  // reused, so that handling a message allocates nothing
  bool first_read_eof = false;
  bool first = true;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    size_t length = n > 0 ? static_cast<size_t>(n) : 0;
    if (first && (condition & IO_IN) && length == 0) first_read_eof = true;
    first = false;
    if (length > 0 && !runner.log_corrupt) {
      YError error;
      if (decoder.push(buffer, length, &error)) {
        while (decoder.pop(message)) test_log_msg(runner, message);
      } else {
        // Everything before the bad bytes has been handled; the rest of the stream is dropped.
        while (decoder.pop(message)) test_log_msg(runner, message);
        runner.log_corrupt = true;
        flush_report(runner);
        log_printf(LOG_DOMAIN_CORE, LOG_LEVEL_WARNING, "%s", error.message.c_str());
      }
    }
    if (length == 0) break;
  }
  if (first_read_eof || (condition & (IO_ERR | IO_HUP))) {
    runner.subtest_io_pending = false;
    return false;
  }
  return true;
}

void child_watch_cb(Runner& runner, int wait_status) {
  runner.subtest_exitstatus = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  runner.subtest_running = false;
}

void unset_cloexec_fdp(const int* fdp) {
  int r;
  do {
    r = ::fcntl(*fdp, F_SETFD, 0);
  } while (r < 0 && errno == EINTR);
}

}  // namespace

void terminate() {
  // Lines already printed must not be lost with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  ::kill(::getpid(), SIGTERM);
  std::abort();
}

void test_log_printfe(Runner& runner, const char* format, ...) {
  if (runner.log_fd < 0) return;
  va_list args;
  va_start(args, format);
  append_format_escaped(runner.report_buffer, format, args);
  va_end(args);
  if (runner.report_buffer.size() >= REPORT_BUFFER_SIZE) flush_report(runner);
}

void flush_report(Runner& runner) {
  const std::string& text = runner.report_buffer;
  size_t done = 0;
  while (runner.log_fd >= 0 && done < text.size()) {
    ssize_t r = ::write(runner.log_fd, text.data() + done, text.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // a report that cannot be written is given up silently
    done += static_cast<size_t>(r);
  }
  runner.report_buffer.clear();
}

std::vector<std::string> build_test_argv(const Runner& runner, const std::string& program,
                                         unsigned skip_count, int report_fd) {
  std::vector<std::string> argv;
  argv.reserve(13 + runner.subtest_args.size() + runner.subtest_paths.size() +
               runner.skipped_paths.size());
  argv.push_back(program);
  for (const char* a : runner.subtest_args) argv.push_back(a);
  if (runner.subtest_quiet) argv.push_back("--quiet");
  if (runner.subtest_verbose) argv.push_back("--verbose");
  if (!runner.mode_fatal) argv.push_back("--keep-going");
  argv.push_back(runner.mode_quick ? "-m=quick" : "-m=slow");
  if (runner.mode_perf) argv.push_back("-m=perf");
  if (!runner.mode_undefined) argv.push_back("-m=no-undefined");
  if (runner.list_tests) argv.push_back("-l");
  if (runner.seedstr) argv.push_back(std::string("--seed=") + runner.seedstr);
  argv.push_back("--YTestLogFD=" + std::to_string(report_fd));
  if (skip_count) argv.push_back("--YTestSkipCount=" + std::to_string(skip_count));
  for (const char* p : runner.subtest_paths) argv.push_back(std::string("-p=") + p);
  for (const char* s : runner.skipped_paths) argv.push_back(std::string("-s=") + s);
  return argv;
}

void testcase_close(Runner& runner, long double duration, int exit_status, unsigned n_forks) {
  if (runner.testcase_open <= 0) {
    flush_report(runner);
    log_return_if_fail_warning(LOG_DOMAIN_CORE, "testcase_close", "testcase_open > 0");
    return;
  }
  test_log_printfe(runner, "%s<duration>%.6Lf</duration>\n", std::string(sindent(runner.log_indent)).c_str(),
                   duration);
  test_log_printfe(runner, "%s<status exit-status=\"%d\" n-forks=\"%d\" result=\"%s\"/>\n",
                   std::string(sindent(runner.log_indent)).c_str(), exit_status, static_cast<int>(n_forks),
                   exit_status ? "failed" : "success");
  runner.log_indent -= 2;
  test_log_printfe(runner, "%s</testcase>\n", std::string(sindent(runner.log_indent)).c_str());
  runner.testcase_open = 0;
  if (runner.verbose) console(runner, "%s\n", exit_status ? "FAIL" : "OK");
  if (exit_status) {
    if (runner.subtest_last_seed)
      console(runner, "YTester: last random seed: %s\n", runner.subtest_last_seed->c_str());
    runner.testcase_fail_count++;
    if (runner.mode_fatal) {
      flush_report(runner);
      terminate();
    }
  }
}

void test_log_msg(Runner& runner, const TestLogMessage& msg) {
  // The indentation views are not terminated at their end, so each is copied first.
  auto indent = [&](unsigned n) { return std::string(sindent(n)); };
  const auto& s = msg.strings;
  const auto& n = msg.numbers;
  switch (msg.kind()) {
    case TestLogType::Error: {
      if (s.empty()) return;
      std::string_view text = s[0];
      for (;;) {
        size_t nl = text.find('\n');
        std::string piece(text.substr(0, nl));
        test_log_printfe(runner, "%s<error>%s</error>\n", indent(runner.log_indent).c_str(),
                         piece.c_str());
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
      }
      break;
    }
    case TestLogType::StartBinary:
      if (s.size() < 2) return;
      test_log_printfe(runner, "%s<binary file=\"%s\"/>\n", indent(runner.log_indent).c_str(),
                       s[0].c_str());
      runner.subtest_last_seed = s[1];
      test_log_printfe(runner, "%s<random-seed>%s</random-seed>\n",
                       indent(runner.log_indent).c_str(), runner.subtest_last_seed->c_str());
      break;
    case TestLogType::ListCase:
      if (s.empty()) return;
      console(runner, "%s\n", s[0].c_str());
      break;
    case TestLogType::SkipCase:
      if (s.empty()) return;
      test_log_printfe(runner, "%s<testcase path=\"%s\" skipped=\"1\"/>\n",
                       indent(runner.log_indent).c_str(), s[0].c_str());
      break;
    case TestLogType::StartCase: {
      if (s.empty()) return;
      runner.testcase_count++;
      if (runner.verbose) {
        std::string label = s[0] + ":";
        char left[128];
        std::string padded;
        int len = std::snprintf(left, sizeof left, "%-68s", label.c_str());
        padded = len >= 0 && static_cast<size_t>(len) < sizeof left ? std::string(left) : label;
        console(runner, "%70s ", padded.c_str());
      }
      if (runner.testcase_open != 0) {
        flush_report(runner);
        log_return_if_fail_warning(LOG_DOMAIN_CORE, "test_log_msg", "testcase_open == 0");
        return;
      }
      runner.testcase_open = 1;
      test_log_printfe(runner, "%s<testcase path=\"%s\">\n", indent(runner.log_indent).c_str(),
                       s[0].c_str());
      runner.log_indent += 2;
      break;
    }
    case TestLogType::StopCase:
      if (n.size() < 3) return;
      testcase_close(runner, n[2], to_int(n[0]), to_unsigned(n[1]));
      break;
    case TestLogType::MinResult:
    case TestLogType::MaxResult: {
      if (s.empty() || n.empty()) return;
      bool minimize = msg.kind() == TestLogType::MinResult;
      test_log_printfe(runner, "%s<performance minimize=\"%d\" maximize=\"%d\" value=\"%.16Lg\">\n",
                       indent(runner.log_indent).c_str(), minimize ? 1 : 0, minimize ? 0 : 1, n[0]);
      test_log_printfe(runner, "%s%s\n", indent(runner.log_indent + 2).c_str(), s[0].c_str());
      test_log_printfe(runner, "%s</performance>\n", indent(runner.log_indent).c_str());
      break;
    }
    case TestLogType::Message:
      if (s.empty()) return;
      test_log_printfe(runner, "%s<message>\n%s\n%s</message>\n", indent(runner.log_indent).c_str(),
                       s[0].c_str(), indent(runner.log_indent).c_str());
      break;
    default:
      break;
  }
}

bool launch_test_binary(Runner& runner, const std::string& program, unsigned skip_count) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    int err = errno;
    flush_report(runner);
    log_printf(LOG_DOMAIN_CORE, runner.mode_fatal ? LOG_LEVEL_ERROR : LOG_LEVEL_WARNING,
               "Failed to open pipe for test binary: %s: %s", program.c_str(),
               errno_text(err).c_str());
    return false;
  }
  int read_fd = fds[0];
  int write_fd = fds[1];
  // A roomy pipe lets the program write its log without waiting for the runner at each page.
  (void)::fcntl(write_fd, F_SETPIPE_SZ, 1 << 20);

  std::vector<std::string> argv = build_test_argv(runner, program, skip_count, write_fd);
  SpawnOptions options;
  options.child_setup = [&write_fd] { unset_cloexec_fdp(&write_fd); };
  YError error;
  auto child = spawn_async(argv, options, &error);
  ::close(write_fd);
  if (!runner.quiet)
    console(runner, "(pid=%lu)\n", child ? static_cast<unsigned long>(child->pid) : 0ul);
  if (!child) {
    ::close(read_fd);
    flush_report(runner);
    log_printf(LOG_DOMAIN_CORE, runner.mode_fatal ? LOG_LEVEL_ERROR : LOG_LEVEL_WARNING,
               "Failed to execute test binary: %s: %s", argv[0].c_str(), error.message.c_str());
    return false;
  }

  runner.subtest_running = true;
  runner.subtest_io_pending = true;
  runner.log_corrupt = false;
  TestLogDecoder decoder;

  MainContext& context = MainContext::default_context();
  ::fcntl(read_fd, F_SETFL, ::fcntl(read_fd, F_GETFL) | O_NONBLOCK);
  SourceId pipe_watch = context.add_fd_watch(
      read_fd, IO_IN | IO_ERR | IO_HUP,
      [&](int fd, unsigned condition) { return child_report_cb(runner, fd, condition, decoder); },
      PRIORITY_DEFAULT - 1);
  // Less urgent than the pipe, so that log data is handled before the child's end.
  context.add_child_watch(
      child->pid, [&](pid_t, int wait_status) { child_watch_cb(runner, wait_status); },
      PRIORITY_DEFAULT + 1);

  bool pending = context.pending();
  while (runner.subtest_running || runner.subtest_io_pending || pending) {
    // A descendant may hold the pipe open after the program ended: stop waiting for it.
    if (!runner.subtest_running && runner.subtest_io_pending && !pending) break;
    context.iteration(true);
    pending = context.pending();
  }
  if (runner.subtest_io_pending) context.remove(pipe_watch);
  ::close(read_fd);
  return true;
}

void launch_test(Runner& runner, const std::string& program) {
  using Clock = std::chrono::steady_clock;
  bool success = true;
  runner.testcase_count = 0;
  if (!runner.quiet) console(runner, "TEST: %s... ", program.c_str());
  bool need_restart;
  do {
    test_log_printfe(runner, "%s<testbinary path=\"%s\">\n",
                     std::string(sindent(runner.log_indent)).c_str(), program.c_str());
    runner.log_indent += 2;
    Clock::time_point start = Clock::now();
    runner.subtest_exitstatus = 0;
    success = launch_test_binary(runner, program, runner.testcase_count) && success;
    success = success && runner.subtest_exitstatus == 0;
    need_restart = runner.testcase_open != 0;
    if (need_restart) testcase_close(runner, 0, -256, 0);
    std::chrono::duration<double> elapsed = Clock::now() - start;
    test_log_printfe(runner, "%s<duration>%.6f</duration>\n",
                     std::string(sindent(runner.log_indent)).c_str(), elapsed.count());
    runner.log_indent -= 2;
    test_log_printfe(runner, "%s</testbinary>\n", std::string(sindent(runner.log_indent)).c_str());
    runner.subtest_last_seed.reset();
  } while (need_restart);
  if (!success && runner.testcase_count == 0) runner.testcase_fail_count++;
  if (!runner.quiet) console(runner, "%s: %s\n", success ? "PASS" : "FAIL", program.c_str());
  if (runner.mode_fatal && !success) {
    flush_report(runner);
    terminate();
  }
}

int ytester_main(int argc, char** argv) {
  init_program(argc > 0 ? argv[0] : "ytester");
  Runner runner;
  switch (parse_args(runner, &argc, argv)) {
    case ParseOutcome::Help:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case ParseOutcome::Version:
      std::printf("ytester version %d.%d.%d\n", YTESTER_VERSION_MAJOR, YTESTER_VERSION_MINOR,
                  YTESTER_VERSION_MICRO);
      return 0;
    case ParseOutcome::Run:
      break;
  }
  if (runner.selftest) return main_selftest(argc, argv);
  if (argc <= 1) {
    std::fputs(usage_text().c_str(), stdout);
    return 1;
  }
  if (runner.output_filename) {
    // 0666 before the umask, as for any file a user creates.
    runner.log_fd = ::open(runner.output_filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (runner.log_fd < 0) {
      int err = errno;
      log_printf(LOG_DOMAIN_CORE, LOG_LEVEL_ERROR, "Failed to open log file '%s': %s",
                 runner.output_filename, errno_text(err).c_str());
    }
  }
  test_log_printfe(runner, "<?xml version=\"1.0\"?>\n");
  test_log_printfe(runner, "%s<ytester>\n", std::string(sindent(0)).c_str());
  runner.log_indent = 2;
  for (int i = 1; i < argc; ++i) launch_test(runner, argv[i]);
  runner.log_indent = 0;
  test_log_printfe(runner, "%s</ytester>\n", std::string(sindent(0)).c_str());
  flush_report(runner);
  if (runner.log_fd >= 0) ::close(runner.log_fd);
  return runner.testcase_fail_count > 0 ? 1 : 0;
}

}  // namespace yarvel
