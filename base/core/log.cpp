/*
 * Formats a log message into one line on standard error, or hands its parts to an installed
 * handler. The printf-style entry points and the report of a refused precondition both end in
 * log_message, the one place that compares the level with the fatal set and aborts. The fatal set,
 * program name and handler are process-wide, so a change affects every later message.
 */
#include "base/core/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/core/text.h"

namespace yarvel {
namespace {

unsigned fatal_mask = LOG_LEVEL_ERROR;
std::string program_name = "yarvel";
LogHandler handler;

}  // namespace

unsigned log_fatal_mask() { return fatal_mask; }

unsigned log_set_fatal_mask(unsigned mask) {
  unsigned previous = fatal_mask;
  // Error is put back whatever the caller passes: a mask of 0 still leaves LOG_LEVEL_ERROR fatal.
  fatal_mask = mask | LOG_LEVEL_ERROR;
  return previous;
}

void log_make_warnings_fatal() {
  unsigned mask = log_fatal_mask();
  mask |= LOG_LEVEL_WARNING | LOG_LEVEL_CRITICAL;
  log_set_fatal_mask(mask);
}

void log_set_program_name(std::string_view name) {
  auto slash = name.rfind('/');
  // Keeps what follows the last slash, so "/usr/bin/prog" becomes "prog"; a name without a slash
  // is kept whole.
  program_name = std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

const std::string& log_program_name() { return program_name; }

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LOG_LEVEL_ERROR: return "ERROR";
    case LOG_LEVEL_CRITICAL: return "CRITICAL";
    case LOG_LEVEL_WARNING: return "WARNING";
    case LOG_LEVEL_MESSAGE: return "Message";
    case LOG_LEVEL_INFO: return "INFO";
    case LOG_LEVEL_DEBUG: return "DEBUG";
  }
  // Reached when the value is not exactly one of the levels, such as two level bits combined.
  return "LOG";
}

void log_message(std::string_view domain, LogLevel level, std::string_view message) {
  if (handler) {
    handler(domain, level, message);
  } else {
    std::string line = program_name;
    line += '[';
    line += std::to_string(getpid());
    line += "]: ";
    if (!domain.empty()) {
      line += domain;
      line += '-';
    }
    line += log_level_name(level);
    line += ": ";
    line += message;
    line += '\n';
    // Pushes out buffered standard output first, so that earlier normal output does not turn up
    // after this line.
    std::fflush(stdout);
    // One write, so that lines of concurrent processes do not interleave.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  // Outside the branch above, so a fatal level aborts even when a handler took the message.
  if (level & fatal_mask) std::abort();
}

void log_vprintf(std::string_view domain, LogLevel level, const char* format, va_list args) {
  log_message(domain, level, string_vprintf(format, args));
}

void log_printf(std::string_view domain, LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vprintf(domain, level, format, args);
  va_end(args);
}

void log_return_if_fail_warning(std::string_view domain, std::string_view operation,
                                std::string_view condition) {
  std::string text(operation);
  text += ": assertion '";
  text += condition;
  text += "' failed";
  log_message(domain, LOG_LEVEL_CRITICAL, text);
}

void log_set_handler(LogHandler h) { handler = std::move(h); }

}  // namespace yarvel
