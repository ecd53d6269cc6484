// YError: the one error value of the library and the tools. Operations that can fail take a
// YError* out-parameter (which may be null) and return false or an empty optional; the caller
// decides whether to print the message, roll back, or stop. Tools print only the message.
#pragma once

#include <string>
#include <string_view>

namespace yarvel {

enum class ErrorDomain {
  Markup,   // MarkupError codes
  File,     // FileError codes (I/O)
  Option,   // OptionError codes
  Variant,  // VariantError codes
  Spawn,    // SpawnError codes
  Table,    // TableError codes (table files)
  Resource, // ResourceError codes
  Settings, // SettingsError codes
  Bus,      // BusError codes
  Failed,   // anything else; code 0
};

enum class MarkupError { Parse, UnknownElement, UnknownAttribute, MissingAttribute, InvalidContent };
enum class FileError { Failed, NotFound, Exists, Access, IsDirectory, NotDirectory, TooLarge };
enum class OptionError { UnknownOption, BadValue, Failed };
// TooDeep: a text whose value nests deeper than a value may (otherwise a Parse error).
enum class VariantError { Parse, TypeMismatch, TooDeep };
enum class SpawnError { Failed, Exited, Signaled };
enum class TableError { Invalid, NotFound, TooLarge };
enum class ResourceError { NotFound, Internal };
enum class SettingsError { NoSchema, NoKey, NotWritable, OutOfRange, Failed };
enum class BusError { Failed, Timeout, Remote };

struct YError {
  ErrorDomain domain = ErrorDomain::Failed;
  int code = 0;
  std::string message;

  template <typename Code>
  bool is(ErrorDomain d, Code c) const { return domain == d && code == static_cast<int>(c); }
};

/// Fills *error (when error is non-null) and returns false, so that a failing path reads
/// `return set_error(error, ErrorDomain::File, FileError::NotFound, "...");`.
template <typename Code>
bool set_error(YError* error, ErrorDomain domain, Code code, std::string message) {
  if (error) {
    error->domain = domain;
    error->code = static_cast<int>(code);
    error->message = std::move(message);
  }
  return false;
}

/// Puts `prefix` in front of the message of *error, if any (e.g. a file name and ": ").
void prefix_error(YError* error, std::string_view prefix);

/// The text of errno value `err`, as strerror gives it.
std::string errno_text(int err);

/// Fills *error from an errno value: FileError chosen by the value, message "<what>: <strerror>".
bool set_error_from_errno(YError* error, int err, std::string_view what);

}  // namespace yarvel
