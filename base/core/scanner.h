// Scanner: a configurable tokenizer for small line- or statement-oriented text formats. It reads
// from a file descriptor (in chunks, so that a pipe is consumed as it arrives) or from a string,
// skips blanks and comments as configured, and hands out one token at a time with one token of
// look-ahead. Tokens are single characters (their own code, 1..255), end of input, identifiers,
// numbers, strings, or an error token for malformed input (an unterminated string or comment).
//
// Error reports name the input and the line of the offending token:
//   input.list:3: error: unexpected character ',', expected type name
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace yarvel {

/// Token codes. 1..255 stand for that character; the named codes lie above.
enum ScannerToken : int {
  SCANNER_TOKEN_EOF = 0,
  SCANNER_TOKEN_NONE = 256,  // no token (also: "nothing was expected", i.e. success)
  SCANNER_TOKEN_ERROR,       // malformed input; text() says what
  SCANNER_TOKEN_INT,
  SCANNER_TOKEN_FLOAT,
  SCANNER_TOKEN_STRING,
  SCANNER_TOKEN_IDENTIFIER,
};

struct ScannerConfig {
  /// Characters skipped between tokens.
  std::string skip_characters = " \t\n";
  /// Characters an identifier may start with, and may continue with.
  std::string identifier_first = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string identifier_nth = "abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  /// Single-line comments run from the first character of this pair up to and including the
  /// second one (usually a line feed). Empty: no single-line comments.
  std::string comment_single = "#\n";
  /// Skip C-style block comments.
  bool skip_comment_multi = true;
  /// Whether a one-character word is an identifier; when false it is a character token.
  bool identifier_1char = false;
  bool scan_numbers = true;
  bool scan_strings = true;  // '...' (verbatim) and "..." (with backslash escapes)
};

class Scanner {
 public:
  /// Receives every report: the whole message (without line feed) and whether it is an error.
  using MessageHandler = std::function<void(std::string_view message, bool is_error)>;

  explicit Scanner(ScannerConfig config = {});
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  /// Starts reading from `fd` (not owned, not closed); line numbers restart at 1.
  void input_file(int fd, std::string_view name);
  /// Starts reading from `text`, which is copied.
  void input_text(std::string_view text, std::string_view name);

  /// The next token, consumed.
  int get_next_token();
  /// The next token, left in place.
  int peek_next_token();

  /// The last token that get_next_token() returned, and its text: the identifier, the number's
  /// digits, the string's contents, or the error message of an error token.
  int token() const { return token_; }
  const std::string& text() const { return text_; }
  /// The line the last token started on, counted from 1.
  unsigned token_line() const { return token_line_; }
  /// The line of the read position, counted from 1.
  unsigned line() const { return line_; }
  /// True when nothing but end of input is left.
  bool eof();
  const std::string& input_name() const { return name_; }
  /// The errno of a failed read of the descriptor (0 if none); the input ends there.
  int read_error() const { return read_error_; }

  void set_message_handler(MessageHandler handler) { handler_ = std::move(handler); }

  /// Reports the last token as unexpected: "NAME:LINE: error: unexpected X, expected Y".
  /// `expected` is a token code; `identifier_description` names what an expected identifier is
  /// (e.g. "type name"); is_error chooses "error" or "warning".
  void unexpected_token(int expected, std::string_view identifier_description, bool is_error);

  /// How a token is named in reports ("character ','", "end of line", "identifier 'FOO'").
  static std::string describe_token(int token, std::string_view text);

 private:
  struct Lexeme {
    int token = SCANNER_TOKEN_NONE;
    std::string text;
    unsigned line = 1;
  };

  int peek_char(size_t ahead = 0);
  int next_char();
  bool in_set(const std::string& set, int c) const;
  Lexeme scan();
  void scan_number(Lexeme& lexeme);
  void scan_string(Lexeme& lexeme, char quote);

  ScannerConfig config_;
  int fd_ = -1;
  bool input_done_ = true;
  int read_error_ = 0;
  std::string buffer_;
  size_t pos_ = 0;
  std::string name_;
  unsigned line_ = 1;

  bool peeked_ = false;
  Lexeme next_;
  int token_ = SCANNER_TOKEN_NONE;
  std::string text_;
  unsigned token_line_ = 1;
  MessageHandler handler_;
};

}  // namespace yarvel
