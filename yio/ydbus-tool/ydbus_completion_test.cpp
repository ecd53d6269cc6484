#include <gtest/gtest.h>

#include "yio/ydbus-tool/ydbus.h"

using namespace yarvel::ydbus;

namespace {

TEST(PickWordAt, FindsTheWordAroundTheCursor) {
  struct Case {
    const char* s;
    size_t cursor;
    Word word;
    long begins_at;
  } cases[] = {
      {"", 0, std::nullopt, -1},
      {"ydbus call --dest", 17, "--dest", 11},  // at the end of the line, directly after a word
      {"ydbus call --dest ", 18, "", 18},       // after a blank at the end: an empty word
      {"ydbus call --dest ", 17, "--dest", 11}, // on the blank after a word
      {"ydbus call --dest", 13, "--dest", 11},  // inside a word
      {"ydbus call --dest", 11, "--dest", 11},  // on its first character
      {"ydbus  call", 6, "", 6},                // between two blanks
      {" x", 0, "", 0},                         // a blank at the start
      {"ydbus call", 5, "ydbus", 0},
  };
  for (const Case& c : cases) {
    long begin = -2;
    EXPECT_EQ(pick_word_at(c.s, c.cursor, &begin), c.word) << c.s << " @" << c.cursor;
    EXPECT_EQ(begin, c.begins_at) << c.s << " @" << c.cursor;
  }
  EXPECT_EQ(pick_word_at("abc", 1, nullptr), "abc");
}

TEST(CompletionRequest, SplitsTheLineAndFindsCurrentAndPreviousWords) {
  struct Case {
    const char* line;
    const char* point;
    Args words;
    Word cur, prev;
  } cases[] = {
      {"ydbus call --dest", "17", {"ydbus", "call", "--dest"}, "--dest", "call"},
      {"ydbus call --dest ", "18", {"ydbus", "call", "--dest"}, "", "--dest"},
      {"ydbus ", "6", {"ydbus"}, "", "ydbus"},
      {"ydbus ca", "8", {"ydbus", "ca"}, "ca", "ydbus"},
      {"ydbus", "0", {"ydbus"}, "ydbus", std::nullopt},
      {"ydbus call 'a b' ", "17", {"ydbus", "call", "a b"}, "", "b'"},
      // Cursor positions outside the line are brought to its ends.
      {"ydbus call", "99", {"ydbus", "call"}, "call", "ydbus"},
      {"ydbus call", "99999999999999999999999", {"ydbus", "call"}, "call", "ydbus"},
      {"ydbus call", "-99999999999999999999999", {"ydbus", "call"}, "ydbus", std::nullopt},
      {"ydbus call", "+4", {"ydbus", "call"}, "ydbus", std::nullopt},
  };
  for (const Case& c : cases) {
    auto request = completion_request(c.line, c.point);
    ASSERT_TRUE(request) << c.line;
    EXPECT_EQ(request->words, c.words) << c.line;
    EXPECT_EQ(request->cur, c.cur) << c.line;
    EXPECT_EQ(request->prev, c.prev) << c.line;
  }
}

TEST(CompletionRequest, RefusesBadPointsAndUnsplittableLines) {
  const char* cases[][2] = {
      {"ydbus call", "4x"}, {"ydbus call", ""}, {"ydbus call", "x"},
      {"ydbus call", "-"},  {"ydbus call", "1 "},
      {"", "0"},            {"   ", "1"},       {"ydbus 'call", "5"},
  };
  for (auto& c : cases) EXPECT_FALSE(completion_request(c[0], c[1])) << c[0] << " " << c[1];
}

TEST(Deadline, CutsEachCallToWhatIsLeft) {
  auto now = std::chrono::steady_clock::now();
  Deadline none, past{now - std::chrono::seconds(1)}, far{now + std::chrono::hours(1)};
  EXPECT_EQ(none.call_timeout_ms(3000), 3000);
  EXPECT_FALSE(none.passed());
  EXPECT_EQ(far.call_timeout_ms(3000), 3000);
  EXPECT_FALSE(far.passed());
  // Past the end a call still gets a timeout, the shortest: 0 would select the default.
  EXPECT_EQ(past.call_timeout_ms(3000), 1);
  EXPECT_TRUE(past.passed());
  int left = far.call_timeout_ms(-1);  // the library's default, cut to the hour
  EXPECT_GT(left, 3'000'000);
  EXPECT_LE(left, 3'600'000);
  EXPECT_EQ(far.earlier(past).end, past.end);
  EXPECT_EQ(past.earlier(far).end, past.end);
  EXPECT_EQ(none.earlier(far).end, far.end);
  EXPECT_EQ(far.earlier(none).end, far.end);
}

TEST(CompletionParentPath, CutsAtTheLastSlash) {
  const char* cases[][2] = {
      {"/org/foo/ba", "/org/foo"}, {"/or", "/"}, {"/", "/"}, {"org", "org"}, {"/org/", "/org"},
  };
  for (auto& c : cases) EXPECT_EQ(completion_parent_path(c[0]), c[1]) << c[0];
}

}  // namespace
