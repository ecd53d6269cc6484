/*
 * Exercises the assertion macros and data_file() from GoogleTest, outside any case of the
 * library's own runner. Assertions are wrapped in callables, run with stderr captured, and judged
 * by the text they leave there: a failure must contain the expected message and a success must
 * write nothing. The tests share process-wide state, since the nonfatal switch and the failed flag
 * outlive the test that sets them, as do changes to the environment.
 */
#include <yarvel/test/testing.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <string_view>

namespace yarvel {
namespace {

// Captures at the level of the descriptor, which is needed because assertion_failed() writes
// straight to STDERR_FILENO and not through stdio. Captures cannot nest, so f must not start one
// itself.
std::string stderr_of(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

TEST(TestAssertions, FailuresShowBothValues) {
  // Without this the first failing row would end the process, as assertion_failed() calls
  // std::abort() after reporting.
  test::set_nonfatal_assertions();
  YError set;
  // The text matters: the pointer form of the check takes an error with an empty message as no
  // error.
  set_error(&set, FileError::NotFound, "no such file");
  struct Case {
    std::function<void()> run;
    // Only a part of the output, since file, line and function come before it.
    const char* message;
  };
  const Case cases[] = {
      {[] { Y_ASSERT_CMPINT(2 - 5, ==, 3); }, "assertion failed (2 - 5 == 3): (-3 == 3)"},
      {[] { Y_ASSERT_CMPUINT(7u, <, 2u); }, "assertion failed (7u < 2u): (7 < 2)"},
      {[] { Y_ASSERT_CMPHEX(0xabu, ==, 0x10u); }, "(0x000000ab == 0x00000010)"},
      {[] { Y_ASSERT_CMPFLOAT(0.5, >, 1.25); }, "assertion failed (0.5 > 1.25): (0.5 > 1.25)"},
      {[] { Y_ASSERT_CMPSTR("a\"b", ==, "ab"); }, "(\"a\\\"b\" == \"ab\")"},
      {[] { Y_ASSERT_CMPSTR(nullptr, ==, "x"); }, "(NULL == \"x\")"},
      {[] { Y_ASSERT_TRUE(1 > 2); }, "'1 > 2' should be true"},
      {[] { Y_ASSERT_FALSE(2 > 1); }, "'2 > 1' should be false"},
      {[] { Y_ASSERT(sizeof(int) == 1); }, "assertion failed: (sizeof(int) == 1)"},
      {[&set] { Y_ASSERT_NO_ERROR(&set); }, "assertion failed (&set == NULL): no such file"},
      {[&set] { Y_ASSERT_NO_ERROR(Status(set)); },
       "assertion failed (Status(set) succeeds): no such file (domain yarvel-file, code 1)"},
      // A failure without a message is still a failure.
      {[] { Y_ASSERT_NO_ERROR(Result<int>(YError{})); },
       "assertion failed (Result<int>(YError{}) succeeds):  (domain yarvel-general, code 0)"},
  };
  for (const auto& c : cases) {
    std::string err = stderr_of(c.run);
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("ERROR:", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // Nothing here resets the flag between rows, so this shows that at least one failure was
  // recorded, not that each was.
  EXPECT_TRUE(test::failed());
}

TEST(TestAssertions, StringsOfEveryKindCompareByteByByte) {
  test::set_nonfatal_assertions();
  const std::string owned = "abc";
  const std::string_view view = owned;
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would be just "a".
  const std::string with_nul("a\0b", 3);
  const char* null = nullptr;
  struct Case {
    std::function<void()> run;
    const char* message;  // nullptr: the assertion holds
  };
  // NULL against text compares as 0 - 1 = -1, so it sorts first. An empty view counts as text even
  // though its data pointer is null, giving 1 - 0 = 1 against NULL.
  const Case cases[] = {
      {[&] { Y_ASSERT_CMPSTR(owned, ==, "abc"); }, nullptr},
      {[&] { Y_ASSERT_CMPSTR(view, ==, owned); }, nullptr},
      {[&] { Y_ASSERT_CMPSTR("abd", >, view); }, nullptr},
      {[&] { Y_ASSERT_CMPSTR(view.substr(0, 2), ==, "ab"); }, nullptr},
      {[&] { Y_ASSERT_CMPSTR(null, <, view); }, nullptr},
      {[&] { Y_ASSERT_CMPSTR(std::string_view(), !=, null); }, nullptr},
      // Bytes past a NUL count, and bytes above 0x7f sort after ASCII as strcmp sorts them.
      {[&] { Y_ASSERT_CMPSTR(with_nul, >, "a"); }, nullptr},
      {[&] { Y_ASSERT_CMPSTR("\xe9", >, "z"); }, nullptr},
      {[&] { Y_ASSERT_CMPSTR(view, ==, "abd"); }, "assertion failed (view == \"abd\"): (\"abc\" == \"abd\")"},
      {[&] { Y_ASSERT_CMPSTR(with_nul, ==, "a"); }, "(\"a\\000b\" == \"a\")"},
      {[&] { Y_ASSERT_CMPSTR(owned, ==, null); }, "(\"abc\" == NULL)"},
      {[&] { Y_ASSERT_CMPSTR(std::string_view(), ==, null); }, "(\"\" == NULL)"},
  };
  for (const auto& c : cases) {
    std::string err = stderr_of(c.run);
    if (!c.message) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
}

TEST(TestDataFiles, UnderTheFoldersTheBuildNamesElseBesideTheProgram) {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // Stops here on a failed readlink(), whose -1 would become a huge length in the cast below.
  ASSERT_GT(n, 0);
  std::string program(self, static_cast<size_t>(n));
  std::string program_dir = program.substr(0, program.rfind('/'));

  setenv("YARVEL_TEST_SOURCE_DIR", "/src/app/tests", 1);
  setenv("YARVEL_TEST_BUILD_DIR", "/build/app/tests", 1);
  EXPECT_EQ(test::data_file("input/one.txt"), "/src/app/tests/input/one.txt");
  EXPECT_EQ(test::data_file("made.bin", test::DataDir::Build), "/build/app/tests/made.bin");
  // A trailing slash on the folder must not be doubled in the result.
  setenv("YARVEL_TEST_SOURCE_DIR", "/src/app/tests/", 1);
  EXPECT_EQ(test::data_file("one.txt"), "/src/app/tests/one.txt");

  // Run by hand, without the variables: beside the program.
  setenv("YARVEL_TEST_SOURCE_DIR", "", 1);
  // One variable is empty and the other unset, so both halves of the test in data_file() lead to
  // the fallback.
  unsetenv("YARVEL_TEST_BUILD_DIR");
  EXPECT_EQ(test::data_file("one.txt"), program_dir + "/one.txt");
  EXPECT_EQ(test::data_file("made.bin", test::DataDir::Build), program_dir + "/made.bin");
  unsetenv("YARVEL_TEST_SOURCE_DIR");
}

TEST(TestAssertions, PassingAssertionsAreSilent) {
  YError unset;
  std::string err = stderr_of([&] {
    Y_ASSERT_CMPINT(-1, <, 0);
    Y_ASSERT_CMPUINT(3u, >=, 3u);
    // In double arithmetic the sum is 0.30000000000000004, so this holds only if values are
    // compared without a tolerance.
    Y_ASSERT_CMPFLOAT(0.1 + 0.2, !=, 0.3);
    Y_ASSERT_CMPSTR("a", <, "b");
    Y_ASSERT_CMPSTR(nullptr, ==, nullptr);
    Y_ASSERT_TRUE(true);
    Y_ASSERT_FALSE(false);
    Y_ASSERT_NO_ERROR(nullptr);
    Y_ASSERT_NO_ERROR(&unset);
    Y_ASSERT_NO_ERROR(Status());
    Y_ASSERT_NO_ERROR(Result<int>(3));
  });
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace yarvel
