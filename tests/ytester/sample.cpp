// A test program on the test framework whose behaviour is chosen by its first argument, for the
// black-box tests of ytester (which hands the argument over with --test-arg).
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <yarvel/test/testing.h>

namespace test = yarvel::test;

namespace {

struct Counter {
  int value;
};

void counter_setup(Counter* c) {
  Y_ASSERT_CMPINT(c->value, ==, 0);
  c->value = 41;
}
void counter_test(Counter* c) { Y_ASSERT_CMPINT(++c->value, ==, 42); }
void counter_teardown(Counter* c) { Y_ASSERT_CMPINT(c->value, ==, 42); }

void nothing() {}

std::string raw_arguments(int argc, char** argv) {
  std::string all;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) all += ' ';
    all += argv[i];
  }
  return all;
}

// The report descriptor given on the command line, or -1.
int report_fd(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--YTestLogFD=", 13) == 0) return std::atoi(argv[i] + 13);
  return -1;
}

// Drops --YTestSkipCount from the command line: a program that does not skip what it is told to.
void drop_skip_count(int* argc, char** argv) {
  int kept = 0;
  for (int i = 0; i < *argc; ++i)
    if (std::strncmp(argv[i], "--YTestSkipCount=", 17) != 0) argv[kept++] = argv[i];
  argv[kept] = nullptr;
  *argc = kept;
}

// What descriptor `fd` refers to ("pipe:[N]", a path, ...), or "" when it is not open.
std::string descriptor_target(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The program's open descriptors that refer to `target`.
int descriptors_of(const std::string& target) {
  int found = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.' && descriptor_target(std::atoi(entry->d_name)) == target) ++found;
  ::closedir(dir);
  return found;
}

bool has_argument(int argc, char** argv, const char* word) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], word) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string raw = raw_arguments(argc, argv);
  int log_fd = report_fd(argc, argv);
  if (has_argument(argc, argv, "ignore-skip")) drop_skip_count(&argc, argv);
  test::init(&argc, &argv);
  std::string scenario = argc > 1 ? argv[1] : "pass";

  if (scenario == "pass") {
    // Registered out of order: they run in path order.
    test::add("/pass/two", nothing);
    test::add_fixture<Counter>("/pass/fixture", counter_setup, counter_test, counter_teardown);
    test::add("/pass/one", nothing);
    test::add("/pass/one/deeper", nothing);
    return test::run();
  }
  if (scenario == "fail" || scenario == "fail-exit0") {
    test::set_nonfatal_assertions();
    test::add("/fail/a", nothing);
    test::add("/fail/b", [] { Y_ASSERT_CMPINT(1 + 1, ==, 3); });
    test::add("/fail/c", nothing);
    int status = test::run();
    return scenario == "fail" ? status : 0;
  }
  if (scenario == "crash" || scenario == "crash-signal") {
    // The third of five cases dies: on a fatal assertion, or on a signal.
    test::message("arguments: %s", raw.c_str());
    for (int i = 1; i <= 5; ++i) {
      std::string path = "/crash/" + std::to_string(i);
      if (i == 3 && scenario == "crash") {
        test::add(path, [] { Y_ASSERT_CMPSTR("left", ==, "right"); });
      } else if (i == 3) {
        test::add(path, [] { ::raise(SIGILL); });
      } else if (i == 2 && scenario == "crash-signal") {
        // A child of the case logs on its own and leaves through exit(): the parent's
        // unwritten events must not be written twice.
        test::add(path, [] {
          pid_t pid = ::fork();
          if (pid == 0) {
            test::message("from the child");
            std::exit(0);
          }
          ::waitpid(pid, nullptr, 0);
        });
      } else {
        test::add(path, nothing);
      }
    }
    return test::run();
  }
  if (scenario == "mixed") {
    // A case of every outcome: passed, failed, skipped at run time, one the program dies in (the
    // runner starts it again for the rest), and one for the runner to skip (-s).
    test::set_nonfatal_assertions();
    test::add("/mixed/1-pass", [] { test::message("fine"); });
    test::add("/mixed/2-fail", [] {
      Y_ASSERT_CMPINT(1 + 1, ==, 3);
      test::message("after the failure");
    });
    test::add("/mixed/3-skip", [] { test::skip("not here"); });
    test::add("/mixed/4-die", [] {
      test::message("last words");
      ::raise(SIGKILL);
    });
    test::add("/mixed/5-after", nothing);
    test::add("/mixed/6-skipped", nothing);
    return test::run();
  }
  if (scenario == "results") {
    test::add("/results/many", [] {
      for (int i = 0; i < 200; ++i) test::message("message %d <%s>", i, i % 2 ? "odd" : "even");
      test::minimized_result(0.125, "time in seconds");
      test::maximized_result(1e6, "items per second");
    });
    test::message("outside a case");
    test::minimized_result(2.5, "outside");
    return test::run();
  }
  if (scenario == "early-exit") return 3;
  if (scenario == "args") {
    std::printf("ARGS: %s\n", raw.c_str());
    return 0;
  }
  if (scenario == "skip") {
    test::add("/skip/runtime", [] { test::skip("not here"); });
    return test::run();
  }
  if (scenario == "grandchild") {
    // A descendant keeps the report pipe open long after the program ends. Its process id goes
    // to the file named after the scenario, so that the test can end it.
    std::string pid_file = argc > 2 ? argv[2] : "";
    test::add("/grandchild/a", nothing);
    int status = test::run();
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::sleep(600);
      ::_exit(0);
    }
    if (!pid_file.empty()) {
      FILE* out = std::fopen(pid_file.c_str(), "w");
      if (!out) return 2;
      std::fprintf(out, "%d\n", static_cast<int>(pid));
      std::fclose(out);
    }
    return status;
  }
  if (scenario == "garbage") {
    // Bytes that are no test log after the framework's own messages.
    test::add("/garbage/a", nothing);
    int status = test::run();
    if (log_fd >= 0) (void)!::write(log_fd, "this is not a log message", 25);
    return status;
  }
  if (scenario == "killed" || scenario == "exit-inside") {
    // The second of three cases logs a message and is killed outright, or leaves by _exit().
    test::add("/killed/1", nothing);
    test::add("/killed/2", [kill = scenario == "killed"] {
      test::message("last words");
      if (kill) ::raise(SIGKILL);
      ::_exit(0);
    });
    test::add("/killed/3", nothing);
    return test::run();
  }
  if (scenario == "pass-exit1" || scenario == "killed-after") {
    // Every case passes; then the program fails on its own.
    test::add("/after/a", nothing);
    test::run();
    if (scenario == "killed-after") ::raise(SIGKILL);
    return 1;
  }
  if (scenario == "ignore-skip") {
    // Dies in its second case on every run, as it runs from the first case again each time.
    test::add("/ignore/1", nothing);
    test::add("/ignore/2", [] { ::raise(SIGABRT); });
    test::add("/ignore/3", nothing);
    return test::run();
  }
  if (scenario == "corrupt-in-case") {
    // Every case spoils the test log and the program goes on to the end.
    for (int i = 1; i <= 3; ++i)
      test::add("/corrupt/" + std::to_string(i), [log_fd] {
        if (log_fd >= 0) (void)!::write(log_fd, "garbage!", 8);
      });
    return test::run();
  }
  if (scenario == "odd-bytes") {
    // Text that XML cannot carry as it is, in every field that reaches the report; the path
    // holds a NUL byte too, which the log carries.
    using namespace std::string_literals;
    test::add("/odd/nul\0ctl\x01 bad\xff"s, [] {
      const char* odd = "ctl\x01\x1b bad\xff\xc3 amp& end";
      test::message("%s", odd);
      test::minimized_result(1, "%s", odd);
      test::set_nonfatal_assertions();
      Y_ASSERT_CMPSTR("x", ==, "y\xff");
    });
    return test::run();
  }
  if (scenario == "descriptors") {
    // The program holds its log's pipe once, by the write end, and not the report file (whose
    // path may follow the scenario's name).
    std::string report = argc > 2 ? argv[2] : "";
    test::add("/descriptors/log", [log_fd, report] {
      std::string pipe = descriptor_target(log_fd);
      Y_ASSERT_CMPSTR(pipe.substr(0, 6).c_str(), ==, "pipe:[");
      Y_ASSERT_CMPINT(::fcntl(log_fd, F_GETFL) & O_ACCMODE, ==, O_WRONLY);
      Y_ASSERT_CMPINT(descriptors_of(pipe), ==, 1);
      if (!report.empty()) Y_ASSERT_CMPINT(descriptors_of(report), ==, 0);
    });
    return test::run();
  }
  if (scenario == "random") {
    // Cases that print what they draw, one of them drawing nothing.
    for (const char* path : {"/random/a", "/random/b", "/random/c"})
      test::add(path, [path] {
        if (std::strcmp(path, "/random/b") == 0) return;
        uint32_t a = test::rand_int();
        int32_t b = test::rand_int_range(-5, 1000);
        double c = test::rand_double();
        std::printf("%s draws %u %d %.17g\n", path, a, b, c);
      });
    return test::run();
  }
  if (scenario == "many") {
    for (int i = 0; i < 10000; ++i) test::add("/many/" + std::to_string(i), nothing);
    return test::run();
  }
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 2;
}
