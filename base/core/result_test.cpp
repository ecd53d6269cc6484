/*
 * Checks how an error travels through Status, Result and forward_error, from the function that
 * fails to a caller that wants an out parameter. check_positive makes the failure, describe passes
 * it up as a Result, and the tests expect the same code and message at each stage.
 */
#include <yarvel/core/result.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace yarvel;

namespace {

YError not_found(std::string message) {
  YError error;
  set_error(&error, FileError::NotFound, std::move(message));
  return error;
}

// Zero counts as a failure too. The YError converts to a Status on return, and the empty braces
// mean success.
Status check_positive(int n) {
  if (n <= 0) return not_found("not positive: " + std::to_string(n));
  return {};
}

// Passes a failure of check_positive on as its own, as callers up a chain do.
Result<std::string> describe(int n) {
  Status status = check_positive(n);
  // The failed Status converts to a Result that carries the same error, so the message still reads
  // "not positive: 0" for describe(0).
  if (!status.ok()) return status;
  return std::string(n, '*');
}

TEST(Status, SuccessHoldsNoErrorAndFailureKeepsIt) {
  Status success;
  EXPECT_TRUE(success.ok());
  EXPECT_EQ(success.error().message, "");
  // A Status is to stay as small as one pointer; an extra data member would break this.
  EXPECT_EQ(sizeof(Status), sizeof(void*));

  Status failure = check_positive(-2);
  ASSERT_FALSE(failure.ok());
  EXPECT_TRUE(failure.error().is(FileError::NotFound));
  EXPECT_EQ(failure.error().message, "not positive: -2");
}

TEST(Status, CopiesAreIndependentAndMovesCarryTheError) {
  Status original = check_positive(0);
  Status copy = original;
  // Overwriting the source shows that the copy has an error of its own and does not share the
  // original's.
  original = Status();
  EXPECT_TRUE(original.ok());
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().message, "not positive: 0");

  Status moved = std::move(copy);
  ASSERT_FALSE(moved.ok());
  YError taken = std::move(moved).error();
  EXPECT_EQ(taken.message, "not positive: 0");

  Status assigned;
  assigned = check_positive(-1);
  Status& self = assigned;
  // Self-assignment must keep the error: releasing the old one before copying from the source
  // would lose it.
  assigned = self;
  EXPECT_EQ(assigned.error().message, "not positive: -1");
}

TEST(Result, HoldsTheValueOrTheError) {
  struct Case {
    int n;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {3, true, "***"},
      {1, true, "*"},
      {0, false, "not positive: 0"},
      {-5, false, "not positive: -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Result<std::string> r = describe(c.n);
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    EXPECT_EQ(static_cast<bool>(r.status()), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.text);
      EXPECT_EQ(r->size(), c.text.size());
      EXPECT_EQ(r.value(), c.text);
      EXPECT_TRUE(r.status().ok());
      EXPECT_EQ(r.error().message, "");
    } else {
      EXPECT_TRUE(r.error().is(FileError::NotFound));
      EXPECT_EQ(r.error().message, c.text);
      EXPECT_EQ(r.status().error().message, c.text);
      EXPECT_EQ(r.value_or("fallback"), "fallback");
    }
  }
}

TEST(Result, MovesTheValueOut) {
  // unique_ptr cannot be copied, so this compiles only if the value is moved in and out.
  Result<std::unique_ptr<int>> r(std::make_unique<int>(7));
  ASSERT_TRUE(r.ok());
  std::unique_ptr<int> p = std::move(r).value();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 7);
}

// A Status comes back as a bool and a Result as an optional. Success leaves the error variable as
// it was, so callers must test the return value, not the message. A null pointer discards the
// error, but the failure is still returned.
TEST(ForwardError, FillsTheOutParameterOnlyOnFailure) {
  YError error;
  error.message = "untouched";
  EXPECT_TRUE(forward_error(check_positive(4), &error));
  EXPECT_EQ(error.message, "untouched");
  EXPECT_FALSE(forward_error(check_positive(-4), &error));
  EXPECT_EQ(error.message, "not positive: -4");
  EXPECT_FALSE(forward_error(check_positive(-4), nullptr));

  std::optional<std::string> value = forward_error(describe(2), &error);
  EXPECT_EQ(value, "**");
  value = forward_error(describe(-3), &error);
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(error.message, "not positive: -3");
}

}  // namespace
