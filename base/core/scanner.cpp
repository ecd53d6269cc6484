/*
 * Turns characters from a descriptor or a string into tokens with one token of look-ahead.
 * peek_char() refills the buffer on demand and next_char() consumes from it while counting lines.
 * scan() builds a lexeme on top of these two, which peek_next_token() parks in next_ and
 * get_next_token() moves into the current token. Reports are built from that current token, so a
 * token has to be consumed before unexpected_token() can describe it.
 */
#include "base/core/scanner.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/core/text.h"

namespace yarvel {
namespace {

constexpr size_t READ_CHUNK = 4096;

// Classes of a character read as an int (EOF included), through the shared ASCII helpers.
bool is_digit(int c) { return c >= 0 && c < 128 && ascii_isdigit(char(c)); }
// The range check comes before the narrowing to char, so that -1 and bytes from 128 up never reach
// the ASCII helpers.
bool is_hex_digit(int c) { return c >= 0 && c < 128 && ascii_isxdigit(char(c)); }

// A character as it reads in a report: printable ones as themselves, others escaped.
std::string char_text(int c) {
  switch (c) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\'': return "\\'";
    case '\\': return "\\\\";
  }
  if (c >= 0x20 && c < 0x7f) return std::string(1, static_cast<char>(c));
  char hex[8];
  // The mask keeps the result to two hex digits, so byte 0x80 reads as "\x80" and fits the buffer
  // with its terminator.
  std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c) & 0xffu);
  return hex;
}

}  // namespace

Scanner::Scanner(ScannerConfig config) : config_(std::move(config)) {}

Scanner::~Scanner() = default;

// Resets all reading state, including a token that was peeked but not consumed, while
// configuration and message handler stay. A negative descriptor marks the input as done, so no
// read is attempted.
void Scanner::input_file(int fd, std::string_view name) {
  fd_ = fd;
  input_done_ = fd < 0;
  read_error_ = 0;
  buffer_.clear();
  pos_ = 0;
  name_ = name;
  line_ = 1;
  peeked_ = false;
  token_ = SCANNER_TOKEN_NONE;
  text_.clear();
  token_line_ = 1;
}

void Scanner::input_text(std::string_view text, std::string_view name) {
  // Has to come first: it clears the buffer that the next line fills, and with -1 that text is the
  // whole input.
  input_file(-1, name);
  buffer_ = text;
}

// Returns the character `ahead` places after the read position, or -1 past the end, without
// consuming it. A refill may move pos_, so callers must not keep buffer indexes across a call;
// offsets relative to pos_ stay right.
int Scanner::peek_char(size_t ahead) {
  while (pos_ + ahead >= buffer_.size() && !input_done_) {
    // Drop what has been consumed before growing the buffer.
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[READ_CHUNK];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read error ends the input like end of file; read_error() tells the two apart.
      if (n < 0) read_error_ = errno;
      input_done_ = true;
      break;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  if (pos_ + ahead >= buffer_.size()) return -1;
  // Going through unsigned char keeps byte 0xff at 255, distinct from the -1 that means end of
  // input.
  return static_cast<unsigned char>(buffer_[pos_ + ahead]);
}

// Consumes one character and is the place where lines are counted, so anything that may be a line
// feed must be consumed through here.
int Scanner::next_char() {
  int c = peek_char();
  if (c < 0) return c;
  ++pos_;
  if (c == '\n') ++line_;
  return c;
}

bool Scanner::in_set(const std::string& set, int c) const {
  // Excludes 0 as well as -1, so neither a NUL byte nor the end of input can match a set.
  return c > 0 && set.find(static_cast<char>(c)) != std::string::npos;
}

bool Scanner::eof() {
  if (peeked_) return next_.token == SCANNER_TOKEN_EOF;
  // Looks at the raw input: a trailing blank or comment still makes this false, though the next
  // token would be the end of file.
  return peek_char() < 0;
}

int Scanner::peek_next_token() {
  if (!peeked_) {
    next_ = scan();
    peeked_ = true;
  }
  return next_.token;
}

int Scanner::get_next_token() {
  peek_next_token();
  peeked_ = false;
  token_ = next_.token;
  // Moving the text out is fine because next_ is assigned anew by the next scan().
  text_ = std::move(next_.text);
  token_line_ = next_.line;
  return token_;
}

Scanner::Lexeme Scanner::scan() {
  Lexeme lexeme;
  for (;;) {
    int c = peek_char();
    // Taken anew on each round, so a token gets the line it starts on and an unterminated comment
    // the line of its opening.
    lexeme.line = line_;
    if (c < 0) {
      lexeme.token = SCANNER_TOKEN_EOF;
      return lexeme;
    }
    if (in_set(config_.skip_characters, c)) {
      next_char();
      continue;
    }
    if (config_.comment_single.size() == 2 && c == static_cast<unsigned char>(config_.comment_single[0])) {
      int end = static_cast<unsigned char>(config_.comment_single[1]);
      next_char();
      // The end character is consumed too. Where line feeds are tokens, a "#" comment therefore
      // yields no end-of-line token for its line. End of input also closes such a comment, without
      // an error.
      for (int d = next_char(); d >= 0 && d != end; d = next_char()) {
      }
      continue;
    }
    if (config_.skip_comment_multi && c == '/' && peek_char(1) == '*') {
      next_char();
      next_char();
      bool closed = false;
      for (int d = next_char(); d >= 0; d = next_char()) {
        if (d == '*' && peek_char() == '/') {
          next_char();
          closed = true;
          break;
        }
      }
      if (!closed) {
        lexeme.token = SCANNER_TOKEN_ERROR;
        lexeme.text = "unterminated comment";
        return lexeme;
      }
      continue;
    }
    break;
  }

  int c = peek_char();
  if (in_set(config_.identifier_first, c)) {
    size_t length = 1;
    while (in_set(config_.identifier_nth, peek_char(length))) ++length;
    // A single letter falls through when one-character identifiers are off and ends up as a
    // character token below.
    if (length > 1 || config_.identifier_1char) {
      lexeme.token = SCANNER_TOKEN_IDENTIFIER;
      lexeme.text = buffer_.substr(pos_, length);
      // Skips next_char() and its line count, so the identifier sets must not contain a line feed.
      pos_ += length;
      return lexeme;
    }
  }
  if (config_.scan_numbers && (is_digit(c) || (c == '.' && is_digit(peek_char(1))))) {
    scan_number(lexeme);
    return lexeme;
  }
  if (config_.scan_strings && (c == '"' || c == '\'')) {
    next_char();
    scan_string(lexeme, static_cast<char>(c));
    return lexeme;
  }
  next_char();
  if (c == 0) {
    // Code 0 means end of input, so a NUL byte cannot be a character token.
    lexeme.token = SCANNER_TOKEN_ERROR;
    lexeme.text = "unexpected null character";
    return lexeme;
  }
  lexeme.token = c;
  lexeme.text = std::string(1, static_cast<char>(c));
  return lexeme;
}

// Collects the digits as written and converts nothing. A sign in front is not included. Prefix and
// exponent are taken only if a digit follows: "0x" gives the number "0" and leaves "x", and "2e+"
// gives "2" and leaves "e+". A trailing point is accepted, so "1." is a float.
void Scanner::scan_number(Lexeme& lexeme) {
  lexeme.token = SCANNER_TOKEN_INT;
  if (peek_char() == '0' && (peek_char(1) == 'x' || peek_char(1) == 'X') && is_hex_digit(peek_char(2))) {
    lexeme.text += static_cast<char>(next_char());
    lexeme.text += static_cast<char>(next_char());
    while (is_hex_digit(peek_char())) lexeme.text += static_cast<char>(next_char());
    return;
  }
  while (is_digit(peek_char())) lexeme.text += static_cast<char>(next_char());
  if (peek_char() == '.') {
    lexeme.token = SCANNER_TOKEN_FLOAT;
    lexeme.text += static_cast<char>(next_char());
    while (is_digit(peek_char())) lexeme.text += static_cast<char>(next_char());
  }
  int e = peek_char();
  if ((e == 'e' || e == 'E') &&
      (is_digit(peek_char(1)) || ((peek_char(1) == '+' || peek_char(1) == '-') && is_digit(peek_char(2))))) {
    lexeme.token = SCANNER_TOKEN_FLOAT;
    lexeme.text += static_cast<char>(next_char());
    // The look-ahead above has made sure that a non-digit here is the sign of the exponent.
    if (!is_digit(peek_char())) lexeme.text += static_cast<char>(next_char());
    while (is_digit(peek_char())) lexeme.text += static_cast<char>(next_char());
  }
}

// Expects the opening quote to be consumed already. Escapes count only in double quotes, so a
// single-quoted string cannot contain its own quote. An unlisted escape stands for the character
// itself, which covers \" and \\.
void Scanner::scan_string(Lexeme& lexeme, char quote) {
  for (;;) {
    int c = next_char();
    if (c < 0) {
      lexeme.token = SCANNER_TOKEN_ERROR;
      // Replaces the partial contents, because the text of an error token is its message.
      lexeme.text = "unterminated string constant";
      return;
    }
    if (c == quote) break;
    if (c == '\\' && quote == '"') {
      int e = next_char();
      switch (e) {
        case 'n': c = '\n'; break;
        case 't': c = '\t'; break;
        case 'r': c = '\r'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case -1: continue;  // reported as unterminated on the next round
        default: c = e; break;
      }
    }
    lexeme.text += static_cast<char>(c);
  }
  lexeme.token = SCANNER_TOKEN_STRING;
}

std::string Scanner::describe_token(int token, std::string_view text) {
  switch (token) {
    case SCANNER_TOKEN_EOF: return "end of file";
    case SCANNER_TOKEN_NONE: return "nothing";
    case SCANNER_TOKEN_ERROR: return std::string(text);
    case SCANNER_TOKEN_INT: return "number '" + std::string(text) + "'";
    case SCANNER_TOKEN_FLOAT: return "number '" + std::string(text) + "'";
    case SCANNER_TOKEN_STRING: return "string constant \"" + std::string(text) + "\"";
    case SCANNER_TOKEN_IDENTIFIER:
      return text.empty() ? "identifier" : "identifier '" + std::string(text) + "'";
    case '\n': return "end of line";
  }
  return "character '" + char_text(token) + "'";
}

void Scanner::unexpected_token(int expected, std::string_view identifier_description, bool is_error) {
  std::string message = name_;
  message += ':';
  message += std::to_string(token_line_);
  message += is_error ? ": error: " : ": warning: ";
  // An error token's text already says what is wrong, so it takes the place of the "unexpected
  // ..." wording.
  if (token_ == SCANNER_TOKEN_ERROR) {
    message += text_;
  } else {
    message += "unexpected ";
    message += describe_token(token_, text_);
  }
  if (expected != SCANNER_TOKEN_NONE) {
    message += ", expected ";
    if (expected == SCANNER_TOKEN_IDENTIFIER && !identifier_description.empty())
      message += identifier_description;
    else
      message += describe_token(expected, "");
  }
  if (handler_) handler_(message, is_error);
}

}  // namespace yarvel
