// YError: the one error value of the library and the tools. Operations that can fail take a
// YError* out-parameter (which may be null) and return false or an empty optional; the caller
// decides whether to print the message, roll back, or stop. Tools print only the message.
#pragma once

#include <string>
#include <string_view>

namespace yarvel {

/// The family of an error; each has its own enumeration of codes.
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

/// Codes of ErrorDomain::Markup.
enum class MarkupError { Parse, UnknownElement, UnknownAttribute, MissingAttribute, InvalidContent };
/// Codes of ErrorDomain::File.
enum class FileError { Failed, NotFound, Exists, Access, IsDirectory, NotDirectory, TooLarge };
/// Codes of ErrorDomain::Option.
enum class OptionError { UnknownOption, BadValue, Failed };
/// Codes of ErrorDomain::Variant; TooDeep: a text whose value nests deeper than a value may
/// (otherwise a Parse error).
enum class VariantError { Parse, TypeMismatch, TooDeep };
/// Codes of ErrorDomain::Spawn.
enum class SpawnError { Failed, Exited, Signaled };
/// Codes of ErrorDomain::Table.
enum class TableError { Invalid, NotFound, TooLarge };
/// Codes of ErrorDomain::Resource.
enum class ResourceError { NotFound, Internal };
/// Codes of ErrorDomain::Settings.
enum class SettingsError { NoSchema, NoKey, NotWritable, OutOfRange, Failed };
/// Codes of ErrorDomain::Bus.
enum class BusError { Failed, Timeout, Remote };

/// A failure: its domain, its code within the domain, and the message a tool prints.
struct YError {
  ErrorDomain domain = ErrorDomain::Failed;  ///< The family of the code.
  int code = 0;                              ///< A value of the domain's code enumeration.
  std::string message;                       ///< Text for the user, complete in itself.

  /// Whether this error is code `c` of domain `d`.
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
