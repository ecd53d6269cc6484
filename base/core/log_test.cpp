/*
 * Tests the log through its handler hook, and through a death test where the real line on standard
 * error and the abort matter. The fatal set and handler outlive a single test, so each test that
 * changes them in this process puts them back.
 */
#include "base/core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace yarvel;

namespace {

struct Captured {
  std::string domain;
  LogLevel level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    log_set_handler([this](std::string_view d, LogLevel l, std::string_view m) {
      lines.push_back({std::string(d), l, std::string(m)});
    });
  }
  // The handler holds a pointer to this object, so it must be uninstalled before the object goes
  // away.
  ~LogCapture() { log_set_handler({}); }
  std::vector<Captured> lines;
};

// A named function, because the macro puts __func__ into the message that the test compares.
void refuse_negative(int n) { Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, n >= 0); }

}  // namespace

TEST(Log, RefusedPreconditionNamesOperationAndCondition) {
  LogCapture capture;
  refuse_negative(-1);
  refuse_negative(1);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].domain, "Yarvel-YIO");
  EXPECT_EQ(capture.lines[0].level, LOG_LEVEL_CRITICAL);
  EXPECT_EQ(capture.lines[0].message, "refuse_negative: assertion 'n >= 0' failed");
}

TEST(Log, FatalSetIsExtendedNotReplaced) {
  // Replaces the set with debug plus the implied error; the next call must add to that.
  unsigned saved = log_set_fatal_mask(LOG_LEVEL_DEBUG);
  log_make_warnings_fatal();
  EXPECT_EQ(log_fatal_mask(), LOG_LEVEL_ERROR | LOG_LEVEL_DEBUG | LOG_LEVEL_WARNING | LOG_LEVEL_CRITICAL);
  log_set_fatal_mask(saved);
  EXPECT_EQ(log_fatal_mask(), LOG_LEVEL_ERROR);
}

// The statement runs in a child process, so the program name and fatal set changed there do not
// reach the other tests.
TEST(LogDeathTest, FatalWarningAbortsAfterTheLine) {
  EXPECT_DEATH(
      {
        log_set_program_name("/usr/bin/prog");
        log_make_warnings_fatal();
        log_message(LOG_DOMAIN_GENMARSHAL, LOG_LEVEL_WARNING, "boom");
      },
      "prog\\[[0-9]+\\]: Yarvel-Genmarshal-WARNING: boom");
}

TEST(Log, NonFatalWarningReturns) {
  LogCapture capture;
  log_printf(LOG_DOMAIN_CORE, LOG_LEVEL_WARNING, "%s %d", "n =", 3);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].message, "n = 3");
}
