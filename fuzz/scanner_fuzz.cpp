// Feeds arbitrary bytes to the marshaller generator's input reading. The bytes are read twice:
// from a string, and from a descriptor that delivers them in small, uneven pieces (a sequenced
// packet socket fed by a thread), so that every token and comment can straddle a read. Both
// readings must give the same tokens with the same texts and lines, and the generator must
// write the same code and report the same faults from both; any input ends with at most one
// scanner report, no overfull pad, and a failed input exactly when something was reported.
//
// The fuzz programs link only the base libraries, so the generator's one source file is compiled
// in here.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/core/log.h"
#include "base/core/scanner.h"
#include "yobject/yarvel-genmarshal/genmarshal.cpp"

using namespace yarvel;
using namespace yarvel::genmarshal;

namespace {

constexpr const char* INPUT_NAME = "fuzz.list";

// Writes `data` into one end of a packet socket, in pieces of 1 to 67 bytes, from a thread; the
// other end reads one piece per read. Closing the reading end first (a reader that stops early)
// ends the writer with EPIPE.
class PieceFeeder {
 public:
  explicit PieceFeeder(std::string_view data) {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
    writer_ = std::thread([this, data] {
      unsigned state = static_cast<unsigned>(data.size()) * 2654435761u + 1;
      size_t at = 0;
      while (at < data.size()) {
        state = state * 1103515245u + 12345u;
        size_t piece = std::min<size_t>(1 + (state >> 16) % 67, data.size() - at);
        ssize_t n = ::send(fds_[1], data.data() + at, piece, MSG_NOSIGNAL);
        if (n < 0) break;  // the reader is gone
        at += static_cast<size_t>(n);
      }
      ::close(fds_[1]);
    });
  }
  ~PieceFeeder() {
    ::close(fds_[0]);
    writer_.join();
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2];
  std::thread writer_;
};

struct Token {
  int code;
  std::string text;
  unsigned line;
  bool operator==(const Token&) const = default;
};

bool in(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Every token up to the end of input. Each token but the end consumes at least one byte, so a
// reading that hands out more tokens than there are bytes is stuck.
std::vector<Token> tokens_of(Scanner& scanner, std::string_view data, bool peek_first) {
  ScannerConfig config = list_scanner_config();
  std::vector<Token> tokens;
  unsigned line = 1;
  for (;;) {
    if (peek_first) {
      int peeked = scanner.peek_next_token();
      if (scanner.peek_next_token() != peeked) std::abort();
    }
    int code = scanner.get_next_token();
    if (code == SCANNER_TOKEN_EOF) {
      if (!scanner.eof() || scanner.get_next_token() != SCANNER_TOKEN_EOF) std::abort();
      break;
    }
    const std::string& text = scanner.text();
    if (scanner.token_line() < line) std::abort();
    line = scanner.token_line();
    if (code == SCANNER_TOKEN_IDENTIFIER) {
      if (text.size() < 2 || !in(config.identifier_first.c_str(), text[0])) std::abort();
      for (char c : text)
        if (!in(config.identifier_nth.c_str(), c)) std::abort();
    } else if (code > 0 && code < 256) {
      if (text.size() != 1 || static_cast<unsigned char>(text[0]) != code) std::abort();
      if (in(config.skip_characters.c_str(), text[0])) std::abort();
    }
    tokens.push_back({code, text, scanner.token_line()});
    if (tokens.size() > data.size()) std::abort();
  }
  size_t line_feeds = 0;
  for (char c : data) line_feeds += c == '\n';
  if (line > line_feeds + 1) std::abort();
  return tokens;
}

struct Run {
  std::string out;
  bool input_failed = false;
  bool pad_overflowed = false;
  std::vector<std::string> reports;
  std::vector<std::string> warnings;
  bool operator==(const Run&) const = default;
};

Run generate(const Settings& settings, Scanner& scanner) {
  Run run;
  scanner.set_message_handler([&](std::string_view message, bool is_error) {
    if (!is_error) std::abort();
    run.reports.emplace_back(message);
  });
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  if (!out) std::abort();
  {
    // The scanner given to read_input reports its own lines; the generator only warns.
    Generator generator(settings, out, [&](const Diagnostic& diagnostic) {
      if (diagnostic.kind != Diagnostic::Kind::Warning) std::abort();
      run.warnings.push_back(diagnostic.message);
    });
    generator.write_preamble();
    generator.read_input(scanner);
    generator.write_postamble();
    run.input_failed = generator.outcome().input_failed;
    run.pad_overflowed = generator.outcome().pad_overflowed;
  }
  std::fclose(out);
  run.out.assign(buffer, size);
  std::free(buffer);
  return run;
}

void check(const Run& run) {
  if (run.pad_overflowed) std::abort();      // no C type of the tables overflows a pad
  if (run.reports.size() > 1) std::abort();  // the rest of a faulty input is skipped
  if (run.input_failed != !(run.reports.empty() && run.warnings.empty())) std::abort();
  std::string lead = std::string(INPUT_NAME) + ":";
  for (const std::string& report : run.reports) {
    if (report.rfind(lead, 0) != 0) std::abort();
    size_t digits = report.find_first_not_of("0123456789", lead.size());
    if (digits == lead.size() || report.compare(digits, 9, ": error: ") != 0) std::abort();
  }
  for (const std::string& warning : run.warnings)
    if (warning.rfind("unknown type: ", 0) != 0) std::abort();
}

}  // namespace

// The generator hands its problems to its caller: nothing may reach the message log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log_set_handler([](std::string_view, LogLevel, std::string_view) { std::abort(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Scanner from_text(list_scanner_config());
  from_text.input_text(text, INPUT_NAME);
  std::vector<Token> expected = tokens_of(from_text, text, false);
  {
    PieceFeeder feeder(text);
    Scanner from_pieces(list_scanner_config());
    from_pieces.input_file(feeder.fd(), INPUT_NAME);
    if (tokens_of(from_pieces, text, (size & 1) != 0) != expected) std::abort();
    if (from_pieces.read_error() != 0) std::abort();
  }

  // The options vary with the size, so that every input meets both the standard marshallers
  // and none, and each part of the output; the generator reads the input as it reads a file.
  Settings settings;
  settings.gen_cheader = (size & 2) == 0;
  settings.gen_cbody = (size & 4) == 0;
  settings.gen_valist = (size & 8) == 0;
  settings.std_includes = (size & 16) == 0;
  settings.gen_internal = (size & 32) != 0;

  Scanner scanner(list_scanner_config());
  scanner.input_text(text, INPUT_NAME);
  Run run = generate(settings, scanner);
  check(run);
  {
    PieceFeeder feeder(text);
    Scanner from_pieces(list_scanner_config());
    from_pieces.input_file(feeder.fd(), INPUT_NAME);
    if (!(generate(settings, from_pieces) == run)) std::abort();
  }
  return 0;
}
