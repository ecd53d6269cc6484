#include <yarvel/test/testing.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace yarvel {
namespace {

std::string stderr_of(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

TEST(TestAssertions, FailuresShowBothValues) {
  test::set_nonfatal_assertions();
  YError set;
  set_error(&set, FileError::NotFound, "no such file");
  struct Case {
    std::function<void()> run;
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
  };
  for (const auto& c : cases) {
    std::string err = stderr_of(c.run);
    EXPECT_EQ(err.rfind("ERROR:", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_TRUE(test::failed());
}

TEST(TestAssertions, PassingAssertionsAreSilent) {
  YError unset;
  std::string err = stderr_of([&] {
    Y_ASSERT_CMPINT(-1, <, 0);
    Y_ASSERT_CMPUINT(3u, >=, 3u);
    Y_ASSERT_CMPFLOAT(0.1 + 0.2, !=, 0.3);
    Y_ASSERT_CMPSTR("a", <, "b");
    Y_ASSERT_CMPSTR(nullptr, ==, nullptr);
    Y_ASSERT_TRUE(true);
    Y_ASSERT_FALSE(false);
    Y_ASSERT_NO_ERROR(nullptr);
    Y_ASSERT_NO_ERROR(&unset);
  });
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace yarvel
