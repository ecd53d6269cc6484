/*
 * Checks the tokenizer with a line-oriented configuration in which line feeds are tokens.
 * tokens_of() flattens a whole input into short words, so a table row can state code, text and
 * line together. The other tests drive a Scanner directly to check look-ahead, reading from a pipe
 * with a change of input, and the exact wording of reports.
 */
#include "base/core/scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace yarvel {
namespace {

// The configuration of a line-oriented list format: blanks skipped, line feed a token.
ScannerConfig line_config() {
  ScannerConfig config;
  // Leaving the line feed out of the skipped set is what makes it a token. The other defaults
  // stay, among them that a one-letter word is a character.
  config.skip_characters = " \t\r";
  return config;
}

// Every token of `text` as "CODE:TEXT@LINE" words, for compact comparisons.
std::vector<std::string> tokens_of(std::string_view text, ScannerConfig config = line_config()) {
  Scanner scanner(config);
  scanner.input_text(text, "t");
  std::vector<std::string> out;
  for (;;) {
    int token = scanner.get_next_token();
    // End of input is not recorded, so an expected list ends with the last real token.
    if (token == SCANNER_TOKEN_EOF) break;
    std::string word;
    switch (token) {
      case SCANNER_TOKEN_IDENTIFIER: word = "id"; break;
      case SCANNER_TOKEN_INT: word = "int"; break;
      case SCANNER_TOKEN_FLOAT: word = "float"; break;
      case SCANNER_TOKEN_STRING: word = "str"; break;
      case SCANNER_TOKEN_ERROR: word = "error"; break;
      case '\n': word = "nl"; break;
      default: word = "c"; break;
    }
    // A line feed's text is left out to keep the expected words on one line: "nl:@1".
    out.push_back(word + ":" + (token == '\n' ? "" : scanner.text()) + "@" +
                  std::to_string(scanner.token_line()));
    // Stops at the first error, so in the NUL case the "B1" after the bad byte is not part of the
    // expected list.
    if (token == SCANNER_TOKEN_ERROR) break;
  }
  return out;
}

TEST(Scanner, Tokens) {
  struct Case {
    // A string_view, because the NUL case needs an explicit length of 5; a plain C string would
    // end at the NUL.
    std::string_view input;
    std::vector<std::string> tokens;
  } cases[] = {
      {"VOID:INT,BOOL\n", {"id:VOID@1", "c::@1", "id:INT@1", "c:,@1", "id:BOOL@1", "nl:@1"}},
      {" \t\rAb_9 x\n", {"id:Ab_9@1", "c:x@1", "nl:@1"}},  // a lone letter is a character
      {"_\n", {"c:_@1", "nl:@1"}},
      {"9A\n", {"int:9@1", "c:A@1", "nl:@1"}},
      {"12 0x1f 1.5 2e3 .5\n", {"int:12@1", "int:0x1f@1", "float:1.5@1", "float:2e3@1", "float:.5@1", "nl:@1"}},
      {"'a\\b' \"q\\\"x\"\n", {"str:a\\b@1", "str:q\"x@1", "nl:@1"}},
      // A "#" comment takes its line feed with it; block comments may span lines.
      {"# note\nA1 # tail\nB1\n", {"id:A1@2", "id:B1@3", "nl:@3"}},
      {"A1 /* x\ny */ B1\n", {"id:A1@1", "id:B1@2", "nl:@2"}},
      {"\n\nA1", {"nl:@1", "nl:@2", "id:A1@3"}},
      {"A1 /* open", {"id:A1@1", "error:unterminated comment@1"}},
      {"\"open", {"error:unterminated string constant@1"}},
      {std::string_view("A1\0B1", 5), {"id:A1@1", "error:unexpected null character@1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.input), c.tokens) << c.input;
}

// Two peeks in a row must give the same token, and the following get must return it as well. eof()
// stays false while ":" is left, and reading at the end yields the EOF token.
TEST(Scanner, PeekLeavesTokenInPlace) {
  Scanner scanner(line_config());
  scanner.input_text("AB:", "t");
  EXPECT_EQ(scanner.peek_next_token(), SCANNER_TOKEN_IDENTIFIER);
  EXPECT_EQ(scanner.peek_next_token(), SCANNER_TOKEN_IDENTIFIER);
  EXPECT_EQ(scanner.get_next_token(), SCANNER_TOKEN_IDENTIFIER);
  EXPECT_EQ(scanner.text(), "AB");
  EXPECT_FALSE(scanner.eof());
  EXPECT_EQ(scanner.get_next_token(), ':');
  EXPECT_TRUE(scanner.eof());
  EXPECT_EQ(scanner.get_next_token(), SCANNER_TOKEN_EOF);
}

TEST(Scanner, ReadsDescriptorAcrossChunksAndRestartsLines) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A long identifier straddles the scanner's read chunks.
  std::string word(10000, 'W');
  std::string text = "\n" + word + "\n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // With the write end closed, the scanner's read gets end of file after the data; otherwise it
  // would wait for more.
  close(fds[1]);

  Scanner scanner(line_config());
  scanner.input_text("A1\nB1\n", "first");
  // Drains the first input, which leaves its line count at 3 and EOF as the current token, so the
  // switch below has state to reset.
  while (scanner.get_next_token() != SCANNER_TOKEN_EOF) {
  }
  scanner.input_file(fds[0], "second");
  EXPECT_EQ(scanner.get_next_token(), '\n');
  EXPECT_EQ(scanner.get_next_token(), SCANNER_TOKEN_IDENTIFIER);
  // The word is longer than two full read chunks, so it comes out whole only if refilling keeps
  // the unconsumed part of the buffer.
  EXPECT_EQ(scanner.text(), word);
  EXPECT_EQ(scanner.token_line(), 2u);
  EXPECT_EQ(scanner.input_name(), "second");
  // The scanner does not own the descriptor, so the test closes it.
  close(fds[0]);
}

TEST(Scanner, UnexpectedTokenReport) {
  struct Case {
    const char* input;
    int expected;
    bool is_error;
    const char* message;
  } cases[] = {
      {"/*\n\n*/ :", SCANNER_TOKEN_IDENTIFIER, true, "in.list:3: error: unexpected character ':', expected type name"},
      {"\n", SCANNER_TOKEN_IDENTIFIER, true, "in.list:1: error: unexpected end of line, expected type name"},
      {"AB", ':', true, "in.list:1: error: unexpected identifier 'AB', expected character ':'"},
      {"", '\n', false, "in.list:1: warning: unexpected end of file, expected end of line"},
      {"7", ',', true, "in.list:1: error: unexpected number '7', expected character ','"},
      {"'s'", SCANNER_TOKEN_NONE, true, "in.list:1: error: unexpected string constant \"s\""},
      {"/*", SCANNER_TOKEN_IDENTIFIER, true, "in.list:1: error: unterminated comment, expected type name"},
  };
  for (const Case& c : cases) {
    Scanner scanner(line_config());
    std::vector<std::pair<std::string, bool>> reports;
    // The message arrives as a view, so it is stored as a string that outlives the call.
    scanner.set_message_handler(
        [&](std::string_view message, bool is_error) { reports.emplace_back(message, is_error); });
    scanner.input_text(c.input, "in.list");
    // The report describes the last consumed token, so one has to be fetched first.
    scanner.get_next_token();
    scanner.unexpected_token(c.expected, "type name", c.is_error);
    ASSERT_EQ(reports.size(), 1u) << c.input;
    EXPECT_EQ(reports[0].first, c.message);
    EXPECT_EQ(reports[0].second, c.is_error);
  }
}

}  // namespace
}  // namespace yarvel
