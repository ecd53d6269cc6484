/// @file
/// The test framework for test programs. A program registers test cases by path, optionally with
/// a fixture (set-up, test, tear-down around a zero-filled block of a given size), and runs them in
/// path order:
///
/// @code
///   int main(int argc, char** argv) {
///     yarvel::test::init(&argc, &argv);
///     yarvel::test::add("/parser/empty", test_empty);
///     yarvel::test::add_fixture<Buffer>("/parser/large", buffer_setup, test_large, buffer_teardown);
///     return yarvel::test::run();
///   }
/// @endcode
///
/// Options it reads (and removes from argv): --quiet, --verbose, -k/--keep-going,
/// -m=quick|slow|thorough|perf|undefined|no-undefined, -l (list the cases), --seed=SEED,
/// -p=PATH (run only cases at or below PATH; repeatable), -s=PATH (skip them; repeatable),
/// --YTestLogFD=N (write the binary test log that the runner reads to descriptor N) and
/// --YTestSkipCount=N (do not run the first N cases that would run: the runner restarts a program
/// after a crash with the number of cases already started). Values may also follow as the next
/// argument. -h/--help prints the options.
///
/// Whenever the program's own code runs (a case's set-up, test or tear-down, or anything outside
/// run()), everything logged before it is already written to the test log, so a program that dies
/// in any way, SIGKILL and _exit() included, leaves a log that ends in the case it died in. Only
/// the framework's events between two cases are written together, in one piece.
///
/// A failed assertion writes its message to the test log and, unless assertions were made
/// non-fatal, aborts the program. Without a test log it writes the message to standard error;
/// with one, the runner reading the log shows it, in order with what it prints for the cases. Without --keep-going the run stops after
/// the first failed case. run() returns 0 when no case failed, else 1.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <yarvel/core/error.h>
#include <yarvel/core/result.h>

namespace yarvel::test {

/// Reads the framework's options from the command line and removes them from it.
void init(int* argc, char*** argv);

/// Registers a test case.
void add(std::string path, std::function<void()> test);

/// Registers a test case with a fixture: `size` zero bytes (aligned for any type) passed to
/// set-up, test and tear-down in turn; set-up and tear-down may be empty.
void add_with_fixture(std::string path, size_t size, std::function<void(void*)> setup,
                      std::function<void(void*)> test, std::function<void(void*)> teardown);

/// Registers a test case with a fixture of type `Fixture`, zero-filled, passed to set-up, test
/// and tear-down in turn; set-up and tear-down may be null.
template <typename Fixture>
void add_fixture(std::string path, void (*setup)(Fixture*), void (*test)(Fixture*),
                 void (*teardown)(Fixture*)) {
  auto wrap = [](void (*f)(Fixture*)) -> std::function<void(void*)> {
    if (!f) return {};
    return [f](void* p) { f(static_cast<Fixture*>(p)); };
  };
  add_with_fixture(std::move(path), sizeof(Fixture), wrap(setup), wrap(test), wrap(teardown));
}

/// Runs the registered cases; 0 when none failed, else 1.
int run();

/// Whether the run is quick: the default; -m=slow or -m=thorough clears it.
bool quick();
/// Whether -m=slow or -m=thorough was given.
bool slow();
/// Whether -m=perf was given.
bool perf();
/// Whether cases with undefined behaviour are allowed (the default; -m=no-undefined clears it).
bool undefined();
/// Whether --verbose was given.
bool verbose();
/// Whether --quiet was given.
bool quiet();
/// Whether only the case list is wanted (-l).
bool list_mode();

/// The random seed of this run (given with --seed or made up).
const std::string& seed();
/// Random numbers from a generator seeded anew, from the seed and the path, for every case.
uint32_t rand_int();
/// A number in [begin, end).
int32_t rand_int_range(int32_t begin, int32_t end);
/// A number in [0, 1).
double rand_double();

/// Logs a message for the current case (printed with --verbose).
void message(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Sets the address that bug() appends bug ids to; a "%s" in it is replaced by the id instead.
void bug_base(std::string_view uri);
/// Logs a reference to a bug about the current case.
void bug(std::string_view id);
/// Reports a result whose smaller values are better (e.g. seconds).
void minimized_result(double value, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// Reports a result whose larger values are better (e.g. throughput).
void maximized_result(double value, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// Marks the current case as skipped at run time; it does not count as failed.
void skip(std::string_view reason);
/// Marks the current case as failed and goes on.
void fail();
/// Whether the current case has failed so far.
bool failed();
/// From now on a failed assertion marks the case as failed and returns instead of aborting.
void set_nonfatal_assertions();

/// Where a test's data files are: with its sources (files kept in the source tree) or in its
/// build folder (files the build makes).
enum class DataDir { Source, Build };
/// The path of the data file `name` (relative to the test's folder) of the running test program:
/// under $YARVEL_TEST_SOURCE_DIR or $YARVEL_TEST_BUILD_DIR, which yarvel_add_test sets to the
/// folder of the CMakeLists.txt that registers the test and to its build folder (other build
/// systems set them in the test's environment); where the variable is unset (a program run by
/// hand), under the folder of the program itself.
std::string data_file(std::string_view name, DataDir where = DataDir::Source);

/// One side of a string assertion: any text (std::string, std::string_view, a literal) or a C
/// string that may be NULL, which sorts before every string and equals only NULL.
struct StringOperand {
  /// A C string, or NULL.
  StringOperand(const char* s) : text(s ? s : ""), null(!s) {}  // NOLINT: converts implicitly
  /// Borrowed text (NUL bytes included).
  StringOperand(std::string_view s) : text(s) {}  // NOLINT: converts implicitly
  /// The text of a string (NUL bytes included).
  StringOperand(const std::string& s) : text(s) {}  // NOLINT: converts implicitly
  std::string_view text;  ///< The text; empty for NULL.
  bool null = false;      ///< Whether this is a NULL C string.
};

/// Reports a failed assertion (used by the Y_ASSERT macros).
void assertion_failed(const char* file, int line, const char* function, const std::string& message);
///@{
/// Text of a value in comparison messages.
std::string describe(long long v);
std::string describe(unsigned long long v);
std::string describe(long double v);
std::string describe_hex(unsigned long long v);
std::string describe(const char* s);
std::string describe(std::string_view s);
///@}
/// Compares two strings (null allowed) byte by byte with `op` (==, !=, <, <=, >, >=); reports a
/// failed assertion when the comparison does not hold (used by Y_ASSERT_CMPSTR).
void assert_string(const char* file, int line, const char* function, const char* expression,
                   StringOperand a, std::string_view op, StringOperand b);
/// Reports a failed assertion when `error` is non-null and carries a message (used by
/// Y_ASSERT_NO_ERROR).
void assert_no_error(const char* file, int line, const char* function, const char* expression,
                     const YError* error);
/// Reports a failed assertion when `status` is a failure (used by Y_ASSERT_NO_ERROR).
void assert_no_error(const char* file, int line, const char* function, const char* expression,
                     const Status& status);
/// Reports a failed assertion when `result` is a failure (used by Y_ASSERT_NO_ERROR).
template <typename T>
void assert_no_error(const char* file, int line, const char* function, const char* expression,
                     const Result<T>& result) {
  assert_no_error(file, line, function, expression, result.status());
}

}  // namespace yarvel::test

// Assertions. They are macros so that the message can name the expression, file and line.
/// @cond
#define Y_TEST_CMP_(type, describe, a, op, b)                                                     \
  do {                                                                                            \
    type y_a_ = static_cast<type>(a);                                                             \
    type y_b_ = static_cast<type>(b);                                                             \
    if (!(y_a_ op y_b_))                                                                          \
      ::yarvel::test::assertion_failed(__FILE__, __LINE__, __func__,                              \
                                       "assertion failed (" #a " " #op " " #b "): (" +            \
                                           describe(y_a_) + " " #op " " + describe(y_b_) + ")"); \
  } while (0)

/// @endcond
///@{
/// Fails when `a op b` does not hold for the two compared as integers, unsigned integers
/// (printed in decimal or hexadecimal) or floating-point numbers; the message shows both values.
#define Y_ASSERT_CMPINT(a, op, b) Y_TEST_CMP_(long long, ::yarvel::test::describe, a, op, b)
#define Y_ASSERT_CMPUINT(a, op, b) \
  Y_TEST_CMP_(unsigned long long, ::yarvel::test::describe, a, op, b)
#define Y_ASSERT_CMPHEX(a, op, b) \
  Y_TEST_CMP_(unsigned long long, ::yarvel::test::describe_hex, a, op, b)
#define Y_ASSERT_CMPFLOAT(a, op, b) Y_TEST_CMP_(long double, ::yarvel::test::describe, a, op, b)
///@}
/// Fails when `a op b` does not hold for the two strings (C strings, NULL included,
/// std::string or std::string_view, in any mix), compared byte by byte as strcmp does.
#define Y_ASSERT_CMPSTR(a, op, b) \
  ::yarvel::test::assert_string(__FILE__, __LINE__, __func__, #a " " #op " " #b, (a), #op, (b))
/// Fails when `expr` is false.
#define Y_ASSERT_TRUE(expr)                                                               \
  do {                                                                                    \
    if (!(expr))                                                                          \
      ::yarvel::test::assertion_failed(__FILE__, __LINE__, __func__, "'" #expr "' should be true"); \
  } while (0)
/// Fails when `expr` is true.
#define Y_ASSERT_FALSE(expr)                                                              \
  do {                                                                                    \
    if (expr)                                                                             \
      ::yarvel::test::assertion_failed(__FILE__, __LINE__, __func__, "'" #expr "' should be false"); \
  } while (0)
/// Fails when `expr` is false, naming it.
#define Y_ASSERT(expr)                                                                    \
  do {                                                                                    \
    if (!(expr))                                                                          \
      ::yarvel::test::assertion_failed(__FILE__, __LINE__, __func__, "assertion failed: (" #expr ")"); \
  } while (0)
/// `error` is a YError* (fails when it is non-null and carries a message, i.e. was set), or a
/// Status or Result (fails when it is a failure).
#define Y_ASSERT_NO_ERROR(error) \
  ::yarvel::test::assert_no_error(__FILE__, __LINE__, __func__, #error, (error))

YARVEL_API_END
