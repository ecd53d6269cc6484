#include <yarvel/test/testing.h>

#include <unistd.h>


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/core/file.h"
#include "base/core/text.h"
#include "base/test/testlog.h"

namespace yarvel::test {
namespace {

// Both ways of registering end in this form. The fixture is only a size here; run_case allocates
// the block when the case runs.
struct TestCase {
  std::string path;
  size_t fixture_size = 0;
  std::function<void(void*)> setup, test, teardown;
};

// The state of a test program's run.
struct State {
  std::string program = "test";
  bool quiet = false, verbose = false, keep_going = false, list = false;
  bool quick = true, perf = false, undefined = true;
  bool nonfatal_assertions = false;
  std::string seed;
  uint64_t seed_value = 0;
  // -1 means that no log is wanted; log_event then returns before encoding anything.
  int log_fd = -1;
  // Counts only cases that pass the -p and -s filters, in sorted order.
  unsigned long skip_count = 0;
  std::vector<std::string> run_paths, skip_paths;
  std::vector<TestCase> cases;
  std::string bug_base;

  // Encoded events not yet written to log_fd (see flush_log).
  std::string log_pending;
  // Set while the framework works between the code of two cases: events wait in log_pending.
  bool between_cases = false;

  // The case that runs now.
  const TestCase* current = nullptr;
  bool current_failed = false;
  bool current_skipped = false;
  // The random generator of the current case, seeded from the seed and the case's path at its
  // first use (next_random): seeding it costs more than all the rest of an empty case.
  std::mt19937_64 generator;
  uint64_t generator_seed = 0;
  bool generator_seed_pending = false;
};

// Built at the first call, so cases can also be registered from static initialisers, whatever
// order those run in.
State& state() {
  static State s;
  return s;
}

uint64_t next_random() {
  State& s = state();
  // Seeding waits until a case asks for its first number; cases that use no random numbers never
  // pay for it.
  if (s.generator_seed_pending) {
    s.generator.seed(s.generator_seed);
    s.generator_seed_pending = false;
  }
  return s.generator();
}


// Events are collected in State::log_pending and written out before any code of the program
// runs again: before each case's set-up, test and tear-down, and at once for whatever is logged
// from the program's own code. So the log on the descriptor is always complete up to the code
// that runs now, and a program killed outright (SIGKILL, _exit(), a crash) loses nothing it
// logged; the runner sees the case it died in. Between the cases of a run the framework's own
// events (a case's end, skipped cases, the next case's start) go out together in one write.

void flush_log() {
  State& s = state();
  // The log is the runner's to read; a runner that has stopped reading has no use for the rest,
  // and the test goes on without it.
  if (s.log_fd >= 0 && !s.log_pending.empty()) (void)fd_write_all(s.log_fd, s.log_pending);
  s.log_pending.clear();
}

void log_event(TestLogType type, std::initializer_list<std::string_view> strings = {},
               std::initializer_list<long double> numbers = {}) {
  State& s = state();
  if (s.log_fd < 0) return;
  test_log_append(s.log_pending, static_cast<uint32_t>(type),
                  std::span<const std::string_view>(strings.begin(), strings.size()),
                  std::span<const long double>(numbers.begin(), numbers.size()));
  // Inside program code between_cases is false and the event goes out at once; between cases it
  // waits for the next flush.
  if (!s.between_cases) flush_log();
}

// Runs a piece of the program's own code with everything logged so far written out.
template <typename Call>
void run_program_code(Call&& call) {
  // The flush comes first so that the start of a case is on the descriptor before its code can
  // crash. The old between_cases value is put back afterwards, because run_case goes on to log its
  // own events.
  State& s = state();
  flush_log();
  bool between = s.between_cases;
  s.between_cases = false;
  call();
  s.between_cases = between;
}

// Mixes in each byte by xor and then multiplies, wrapping modulo 2^64. The start value h lets
// run_case combine the seed with a path. Bytes are read as unsigned, so text beyond ASCII hashes
// alike whether char is signed or not.
uint64_t hash64(std::string_view text, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

void set_seed(std::string seed) {
  State& s = state();
  s.seed = std::move(seed);
  // "Y1S" and 16 hex digits is the form made up below; any other text is hashed.
  if (s.seed.size() == 19 && s.seed.compare(0, 3, "Y1S") == 0 &&
      s.seed.find_first_not_of("0123456789abcdefABCDEF", 3) == std::string::npos) {
    // The digits after the prefix are the value itself, so a made-up seed given back through
    // --seed restores the same number.
    s.seed_value = std::strtoull(s.seed.c_str() + 3, nullptr, 16);
  } else {
    s.seed_value = hash64(s.seed);
  }
}

// Joins two 32-bit draws into 64 bits. The zero padding matters: set_seed takes the text as a
// number only at exactly 19 characters.
std::string make_seed() {
  std::random_device device;
  uint64_t v = (uint64_t(device()) << 32) ^ device();
  char text[32];
  std::snprintf(text, sizeof text, "Y1S%016" PRIx64, v);
  return text;
}

// Matches whole components: "/a" covers "/a" and "/a/b" but not "/ab", while "/a/" covers "/a/b"
// but not "/a" itself.
bool path_matches(const std::string& path, const std::string& prefix) {
  if (prefix.empty()) return false;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

// An empty list matches nothing, so run has to test separately for the absence of -p, which means
// that all cases are wanted.
bool matches_any(const std::string& path, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes)
    if (path_matches(path, p)) return true;
  return false;
}

// Orders paths component by component, so "/a/b" and everything below it come before "/a/b-c".
bool path_less(const std::string& a, const std::string& b) {
  // i and j stand on the slash that opens a component. For "/a/b/x" and "/a/b-c" the first parts
  // are equal, then "/b" sorts before "/b-c"; plain string order would reverse them, as '-' comes
  // before '/'.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t ei = a.find('/', i + 1), ej = b.find('/', j + 1);
    if (ei == std::string::npos) ei = a.size();
    if (ej == std::string::npos) ej = b.size();
    std::string_view ca(a.data() + i, ei - i), cb(b.data() + j, ej - j);
    if (ca != cb) return ca < cb;
    i = ei;
    j = ej;
  }
  // One path ran out with all components equal, so the parent, which has less left, comes first.
  // Equal paths give false, as sorting requires.
  return a.size() - i < b.size() - j;
}

// The whole text is a printf format, so a literal percent sign added to it would have to be
// doubled.
void usage(const char* program) {
  std::printf(
      "Usage:\n  %s [OPTION...]\n\n"
      "Test options:\n"
      "  -l                            List the test cases instead of running them\n"
      "  -m {perf|slow|thorough|quick} Run test cases according to mode\n"
      "  -m {undefined|no-undefined}   Run or skip test cases with undefined behaviour\n"
      "  -p TESTPATH                   Only run test cases at or below TESTPATH\n"
      "  -s TESTPATH                   Skip test cases at or below TESTPATH\n"
      "  -k, --keep-going              Go on after a failed test case\n"
      "  --seed=SEEDSTRING             Start the random generators with SEEDSTRING\n"
      "  --quiet                       Print nothing per test case\n"
      "  --verbose                     Print messages of the test cases\n",
      program);
}

[[noreturn]] void option_error(const char* format, const char* value) {
  std::fflush(stdout);
  std::fprintf(stderr, format, value);
  std::fputc('\n', stderr);
  std::exit(1);
}

unsigned long parse_count(const char* option, const std::string& value) {
  char* end = nullptr;
  // strtoul reports overflow only through errno, so that is cleared first. It also accepts a minus
  // sign and would turn "-1" into a huge number, hence the test for '-'. Trailing text, as in
  // "12x", is refused through end.
  errno = 0;
  unsigned long v = std::strtoul(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || value[0] == '-')
    option_error((std::string(option) + ": not a number: %s").c_str(), value.c_str());
  return v;
}

// The options add up over several -m: perf leaves quick set, so both can be true, and slow leaves
// perf alone. Only quick resets both.
void set_mode(const std::string& mode) {
  State& s = state();
  if (mode == "perf") s.perf = true;
  else if (mode == "slow" || mode == "thorough") s.quick = false;
  else if (mode == "quick") {
    s.quick = true;
    s.perf = false;
  } else if (mode == "undefined") s.undefined = true;
  else if (mode == "no-undefined") s.undefined = false;
  else option_error("unknown test mode: -m %s", mode.c_str());
}

void run_case(const TestCase& tc, bool* failed) {
  State& s = state();
  s.current = &tc;
  s.current_failed = false;
  s.current_skipped = false;
  // The seed depends only on the run's seed and the path, so a case draws the same numbers whether
  // it runs alone or after others.
  s.generator_seed = hash64(tc.path, s.seed_value ^ 0x9e3779b97f4a7c15ull);
  s.generator_seed_pending = true;
  log_event(TestLogType::StartCase, {tc.path});
  if (s.verbose) {
    std::printf("# Start of %s\n", tc.path.c_str());
    std::fflush(stdout);
  }

  auto begin = std::chrono::steady_clock::now();
  // max_align_t-aligned zero bytes; at least one so that the pointer is never null.
  std::vector<std::max_align_t> block((tc.fixture_size + sizeof(std::max_align_t) - 1) /
                                          sizeof(std::max_align_t) + 1);
  std::memset(block.data(), 0, block.size() * sizeof(std::max_align_t));
  // No constructor or destructor runs on this block: set-up starts from zero bytes, and tear-down
  // must release whatever the fixture then holds.
  void* fixture = block.data();
  if (tc.setup) run_program_code([&] { tc.setup(fixture); });
  // A skip during set-up suppresses the test, but a non-fatal failure there does not. Tear-down
  // runs in either case, since set-up has already run.
  if (!s.current_skipped && tc.test) run_program_code([&] { tc.test(fixture); });
  if (tc.teardown) run_program_code([&] { tc.teardown(fixture); });
  // The time covers set-up and tear-down as well as the test.
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;

  int status = s.current_failed ? 1 : 0;
  log_event(TestLogType::StopCase, {}, {static_cast<long double>(status), 0.0L, static_cast<long double>(elapsed.count())});
  if (!s.quiet) {
    // Failure outranks skipping: a case that did both is reported as FAIL.
    const char* verdict = s.current_failed ? "FAIL" : s.current_skipped ? "SKIP" : "OK";
    std::printf("%s: %s\n", tc.path.c_str(), verdict);
  }
  // Never set back to false here, so with --keep-going one failure still decides the exit status.
  if (s.current_failed) *failed = true;
  s.current = nullptr;
}

}  // namespace

void init(int* argc, char*** argv) {
  State& s = state();
  char** args = *argv;
  int n = *argc;
  if (n > 0 && args[0]) s.program = args[0];
  std::string seed;

  std::vector<char*> kept;
  if (n > 0) kept.push_back(args[0]);
  for (int i = 1; i < n; ++i) {
    std::string arg = args[i];
    // An option with a value: "--opt=value" or "--opt value".
    auto value_of = [&](const char* name, std::string* value) {
      // The name must be followed by '=' or by nothing: "-p=/a" and "-p" "/a" both match, while
      // "-path" does not. The second form advances i, so the loop does not see the value as an
      // argument of its own.
      size_t len = std::strlen(name);
      if (arg.compare(0, len, name) != 0) return false;
      if (arg.size() == len) {
        if (i + 1 >= n) option_error("%s needs a value", name);
        *value = args[++i];
        return true;
      }
      if (arg[len] != '=') return false;
      *value = arg.substr(len + 1);
      return true;
    };
    std::string value;
    if (arg == "--quiet") {
      s.quiet = true;
      s.verbose = false;
    } else if (arg == "--verbose") {
      s.verbose = true;
      s.quiet = false;
    } else if (arg == "-k" || arg == "--keep-going") {
      s.keep_going = true;
    } else if (arg == "-l") {
      s.list = true;
    } else if (arg == "-h" || arg == "--help") {
      usage(s.program.c_str());
      std::exit(0);
    } else if (value_of("--YTestLogFD", &value)) {
      s.log_fd = static_cast<int>(parse_count("--YTestLogFD", value));
    } else if (value_of("--YTestSkipCount", &value)) {
      s.skip_count = parse_count("--YTestSkipCount", value);
    } else if (value_of("--seed", &value)) {
      seed = value;
    } else if (value_of("-m", &value)) {
      set_mode(value);
    } else if (value_of("-p", &value)) {
      s.run_paths.push_back(value);
    } else if (value_of("-s", &value)) {
      s.skip_paths.push_back(value);
    } else {
      kept.push_back(args[i]);
    }
  }
  // Closes the gaps in place. The program's name and unknown arguments keep their order, and a
  // shortened list gets a new null terminator.
  for (size_t i = 0; i < kept.size(); ++i) args[i] = kept[i];
  if (static_cast<int>(kept.size()) < n) args[kept.size()] = nullptr;
  *argc = static_cast<int>(kept.size());

  // Comes after the loop because the start event needs both the final seed and the log descriptor,
  // which may be given in any order.
  set_seed(seed.empty() ? make_seed() : seed);
  log_event(TestLogType::StartBinary, {s.program, s.seed});
}

void add(std::string path, std::function<void()> test) {
  TestCase tc;
  tc.path = std::move(path);
  // Wraps the callback to ignore its fixture pointer, so run_case needs only one kind of call.
  tc.test = [f = std::move(test)](void*) { f(); };
  state().cases.push_back(std::move(tc));
}

void add_with_fixture(std::string path, size_t size, std::function<void(void*)> setup,
                      std::function<void(void*)> test, std::function<void(void*)> teardown) {
  TestCase tc;
  tc.path = std::move(path);
  tc.fixture_size = size;
  tc.setup = std::move(setup);
  tc.test = std::move(test);
  tc.teardown = std::move(teardown);
  state().cases.push_back(std::move(tc));
}

int run() {
  State& s = state();
  // The cases are put in path order by pointer: moving the cases themselves, with their paths
  // and callbacks, cost more than the comparisons.
  std::vector<const TestCase*> order;
  order.reserve(s.cases.size());
  // The pointers lead into s.cases, so no case may be registered while the run is going: growing
  // the vector would move them.
  for (const TestCase& tc : s.cases) order.push_back(&tc);
  // Stable, so cases with equal paths keep their order of registration. A restarted program must
  // arrive at the same order, because the skip count refers to it.
  std::stable_sort(order.begin(), order.end(), [](const TestCase* a, const TestCase* b) {
    return path_less(a->path, b->path);
  });

  bool failed = false;
  unsigned long started = 0;
  s.between_cases = true;
  log_event(TestLogType::StartSuite, {"/"});
  for (const TestCase* ordered : order) {
    const TestCase& tc = *ordered;
    if (!s.run_paths.empty() && !matches_any(tc.path, s.run_paths)) continue;
    // Stands after the -p filter but before the -s one, so a listing still includes cases that -s
    // would skip.
    if (s.list) {
      log_event(TestLogType::ListCase, {tc.path});
      // The runner prints the list from the log; alone, the program prints it itself.
      if (s.log_fd < 0) std::printf("%s\n", tc.path.c_str());
      continue;
    }
    if (matches_any(tc.path, s.skip_paths)) {
      log_event(TestLogType::SkipCase, {tc.path});
      if (!s.quiet) std::printf("%s: SKIP\n", tc.path.c_str());
      continue;
    }
    // Cases that already ran before a restart.
    if (++started <= s.skip_count) continue;
    run_case(tc, &failed);
    if (failed && !s.keep_going) break;
  }
  log_event(TestLogType::StopSuite);
  s.between_cases = false;
  // The last case's end and the suite's end are still waiting in the buffer, as no further program
  // code follows to flush them.
  flush_log();
  std::fflush(stdout);
  return failed ? 1 : 0;
}

bool quick() { return state().quick; }
bool slow() { return !state().quick; }
bool perf() { return state().perf; }
bool undefined() { return state().undefined; }
bool verbose() { return state().verbose; }
bool quiet() { return state().quiet; }
bool list_mode() { return state().list; }
const std::string& seed() { return state().seed; }

uint32_t rand_int() { return static_cast<uint32_t>(next_random() >> 32); }

int32_t rand_int_range(int32_t begin, int32_t end) {
  // An empty or reversed range gives begin and draws no number.
  if (end <= begin) return begin;
  // The width is computed in 64 bits because it can exceed int32_t. For [-5, 5) it is 10, and a
  // draw of 23 gives -5 + 3 = -2.
  uint64_t span = uint64_t(int64_t(end) - int64_t(begin));
  return static_cast<int32_t>(int64_t(begin) + int64_t(next_random() % span));
}

// Keeps 53 bits, just what a double holds exactly, and scales them by 2^-53. The largest result is
// (2^53 - 1) / 2^53, so 1 is never reached.
double rand_double() { return static_cast<double>(next_random() >> 11) * 0x1.0p-53; }

// Goes to the log whether or not --verbose is set; only the console line depends on that.
void message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = string_vprintf(format, args);
  va_end(args);
  log_event(TestLogType::Message, {text});
  if (state().verbose) std::printf("# %s\n", text.c_str());
}

void bug_base(std::string_view uri) { state().bug_base = std::string(uri); }

void bug(std::string_view id) {
  const std::string& base = state().bug_base;
  std::string uri = base.find("%s") == std::string::npos ? base + std::string(id)
                                                         : string_substitute(base.c_str(), {id});
  // The finished text is passed as an argument, not as the format, because it may contain percent
  // signs.
  message("Bug Reference: %s", uri.c_str());
}

// Uses up args; the two callers start the list and end it afterwards.
static void result(TestLogType type, double value, const char* format, va_list args) {
  std::string text = string_vprintf(format, args);
  log_event(type, {text}, {static_cast<long double>(value)});
  if (state().verbose)
    std::printf("# %s result: %s = %.16g\n", type == TestLogType::MinResult ? "min" : "max",
                text.c_str(), value);
}

void minimized_result(double value, const char* format, ...) {
  va_list args;
  va_start(args, format);
  result(TestLogType::MinResult, value, format, args);
  va_end(args);
}

void maximized_result(double value, const char* format, ...) {
  va_list args;
  va_start(args, format);
  result(TestLogType::MaxResult, value, format, args);
  va_end(args);
}

// Only sets the flag and does not leave the test: the caller must return by itself. The reason is
// printed with a length because a string_view need not end in a null byte.
void skip(std::string_view reason) {
  State& s = state();
  s.current_skipped = true;
  std::string text = "skipped: " + std::string(reason);
  log_event(TestLogType::Message, {text});
  if (s.verbose) std::printf("# skipped: %.*s\n", int(reason.size()), reason.data());
}

void fail() { state().current_failed = true; }
bool failed() { return state().current_failed; }
void set_nonfatal_assertions() { state().nonfatal_assertions = true; }

void assertion_failed(const char* file, int line, const char* function, const std::string& message) {
  State& s = state();
  std::string text = std::string("ERROR:") + file + ":" + std::to_string(line) + ":" + function +
                     ": " + message;
  // Under a runner, which reads the test log, the runner shows the message among the lines it
  // prints for the cases: written here at once, it would reach the terminal ahead of the lines
  // the runner has yet to print for the cases before.
  if (s.log_fd < 0) {
    std::fflush(stdout);
    (void)fd_write_all(STDERR_FILENO, text + "\n");  // nowhere left to say that this failed
  }
  log_event(TestLogType::Error, {text});
  s.current_failed = true;
  if (!s.nonfatal_assertions) std::abort();
}

std::string describe(long long v) { return std::to_string(v); }
std::string describe(unsigned long long v) { return std::to_string(v); }

std::string describe(long double v) {
  char text[64];
  // Nine significant digits: 1 and 1.0000000001 both print as 1, so a failed comparison can show
  // two equal texts.
  std::snprintf(text, sizeof text, "%.9Lg", v);
  return text;
}

std::string describe_hex(unsigned long long v) {
  char text[32];
  // Pads to at least eight digits, so 255 becomes 0x000000ff; larger values simply grow longer.
  std::snprintf(text, sizeof text, "0x%08llx", v);
  return text;
}

std::string describe(const char* s) {
  if (!s) return "NULL";
  return describe(std::string_view(s));
}

std::string describe(std::string_view s) {
  std::string out = "\"";
  for (char byte : s) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string data_file(std::string_view name, DataDir where) {
  const char* root = std::getenv(where == DataDir::Source ? "YARVEL_TEST_SOURCE_DIR"
                                                          : "YARVEL_TEST_BUILD_DIR");
  std::string folder = root && *root ? root : program_directory().value_or(".");
  return build_filename({folder, name});
}

void assert_string(const char* file, int line, const char* function, const char* expression,
                   StringOperand a, std::string_view op, StringOperand b) {
  // NULL sorts before every string and equals only NULL; text compares byte by byte.
  int cmp = (!a.null && !b.null) ? a.text.compare(b.text) : (a.null ? 0 : 1) - (b.null ? 0 : 1);
  bool ok = op == "==" ? cmp == 0 : op == "!=" ? cmp != 0 : op == "<" ? cmp < 0
          : op == "<=" ? cmp <= 0 : op == ">" ? cmp > 0 : op == ">=" ? cmp >= 0 : false;
  if (ok) return;
  assertion_failed(file, line, function,
                   std::string("assertion failed (") + expression + "): (" +
                       (a.null ? "NULL" : describe(a.text)) + " " + std::string(op) + " " +
                       (b.null ? "NULL" : describe(b.text)) + ")");
}

namespace {

std::string error_detail(const YError& error) {
  return error.message + " (domain " + std::string(error.domain.name) + ", code " +
         std::to_string(error.code) + ")";
}

}  // namespace

void assert_no_error(const char* file, int line, const char* function, const char* expression,
                     const YError* error) {
  if (!error || error->message.empty()) return;
  assertion_failed(file, line, function,
                   std::string("assertion failed (") + expression +
                       " == NULL): " + error_detail(*error));
}

void assert_no_error(const char* file, int line, const char* function, const char* expression,
                     const Status& status) {
  if (status.ok()) return;
  assertion_failed(file, line, function,
                   std::string("assertion failed (") + expression + " succeeds): " +
                       error_detail(status.error()));
}

}  // namespace yarvel::test
