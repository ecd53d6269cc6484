// The message log: one line per message on standard error, in a log domain ("Yarvel",
// "Yarvel-YIO", "Yarvel-Genmarshal", ...) at a level. Levels in the fatal set abort the process
// after the line is written; error is always fatal.
//
// Line format:  PROGRAM[PID]: DOMAIN-LEVEL: message
// e.g.          yarvel-genmarshal[4711]: Yarvel-Genmarshal-WARNING: unknown type: FOO
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace yarvel {

enum LogLevel : unsigned {
  LOG_LEVEL_ERROR = 1u << 0,
  LOG_LEVEL_CRITICAL = 1u << 1,
  LOG_LEVEL_WARNING = 1u << 2,
  LOG_LEVEL_MESSAGE = 1u << 3,
  LOG_LEVEL_INFO = 1u << 4,
  LOG_LEVEL_DEBUG = 1u << 5,
};

inline constexpr std::string_view LOG_DOMAIN_CORE = "Yarvel";
inline constexpr std::string_view LOG_DOMAIN_YIO = "Yarvel-YIO";
inline constexpr std::string_view LOG_DOMAIN_GENMARSHAL = "Yarvel-Genmarshal";

/// The levels that abort the process; error is always among them.
unsigned log_fatal_mask();
/// Replaces the fatal set (error stays in it) and returns the previous set.
unsigned log_set_fatal_mask(unsigned mask);
/// Adds warning and critical to the fatal set ("--y-fatal-warnings").
void log_make_warnings_fatal();

/// The program name shown at the start of every line (default: "yarvel").
void log_set_program_name(std::string_view name);
const std::string& log_program_name();

/// Writes one message. Returns only when the level is not fatal.
void log_message(std::string_view domain, LogLevel level, std::string_view message);
void log_printf(std::string_view domain, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void log_vprintf(std::string_view domain, LogLevel level, const char* format, va_list args);

/// Logs the critical warning of a refused precondition: "OPERATION: assertion 'CONDITION' failed".
void log_return_if_fail_warning(std::string_view domain, std::string_view operation,
                                std::string_view condition);

/// Tests catch lines with this: while installed, lines go to the handler instead of standard
/// error (fatal levels still abort). Pass an empty function to restore the default.
using LogHandler = std::function<void(std::string_view domain, LogLevel level, std::string_view message)>;
void log_set_handler(LogHandler handler);

/// The level's name as it appears in a line ("WARNING", "CRITICAL", ...).
std::string_view log_level_name(LogLevel level);

}  // namespace yarvel

/// Refuses a precondition: logs a critical warning in LOG_DOMAIN and returns (with VALUE).
#define Y_RETURN_IF_FAIL(domain, expr)                                         \
  do {                                                                         \
    if (!(expr)) {                                                             \
      ::yarvel::log_return_if_fail_warning((domain), __func__, #expr);         \
      return;                                                                  \
    }                                                                          \
  } while (0)
#define Y_RETURN_VAL_IF_FAIL(domain, expr, value)                              \
  do {                                                                         \
    if (!(expr)) {                                                             \
      ::yarvel::log_return_if_fail_warning((domain), __func__, #expr);         \
      return (value);                                                          \
    }                                                                          \
  } while (0)
