// YError: the one error value of the library and the tools. The public C++ API returns it inside
// a Status or Result<T> (<yarvel/core/result.h>); internal code and the tools pass a YError*
// out-parameter (which may be null) and return false or an empty optional. The caller decides
// whether to print the message, roll back, or stop. Tools print only the message.
//
// Error codes are enums that belong to the module that defines them. Each module declares its
// enum beside a `constexpr ErrorDomain error_domain(TheEnum)`, found by argument-dependent
// lookup, so that any code reads `set_error(error, SettingsError::NoKey, ...)` and
// `e.is(SettingsError::NoKey)` without a central list of modules.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <string>
#include <string_view>

namespace yarvel {

/// The family of an error code, known by its name. Names are compared, not addresses, so a
/// domain is the same on both sides of a shared library boundary.
struct ErrorDomain {
  std::string_view name;  ///< A name of its own, such as "yarvel-file".
  /// Same name, same domain.
  friend constexpr bool operator==(ErrorDomain a, ErrorDomain b) { return a.name == b.name; }
};

/// Errors that belong to no more particular family; their code is Failed (0).
enum class GeneralError { Failed };
/// The domain of GeneralError codes.
constexpr ErrorDomain error_domain(GeneralError) { return {"yarvel-general"}; }

/// Errors of files and other operating-system calls, chosen from the errno value.
enum class FileError { Failed, NotFound, Exists, Access, IsDirectory, NotDirectory, TooLarge };
/// The domain of FileError codes.
constexpr ErrorDomain error_domain(FileError) { return {"yarvel-file"}; }

/// An error: its domain, a code of that domain, and a message for the user.
struct YError {
  ErrorDomain domain = error_domain(GeneralError::Failed);  ///< The family of the code.
  int code = 0;         ///< A value of the domain's code enumeration.
  std::string message;  ///< Text for the user, complete in itself.

  /// True when this error has the domain and the value of `c`.
  template <typename Code>
  bool is(Code c) const { return domain == error_domain(c) && code == static_cast<int>(c); }
};

/// Fills *error (when error is non-null) and returns false, so that a failing path reads
/// `return set_error(error, FileError::NotFound, "...");`.
template <typename Code>
bool set_error(YError* error, Code code, std::string message) {
  if (error) {
    error->domain = error_domain(code);
    error->code = static_cast<int>(code);
    error->message = std::move(message);
  }
  return false;
}

/// A YError with `code` and `message`, to return as a failed Status or Result:
/// `return make_error(SettingsError::NoKey, "...");`.
template <typename Code>
YError make_error(Code code, std::string message) {
  return YError{error_domain(code), static_cast<int>(code), std::move(message)};
}

/// The same with the domain and code given apart, to pass on another error's kind.
inline bool set_error(YError* error, ErrorDomain domain, int code, std::string message) {
  if (error) {
    error->domain = domain;
    error->code = code;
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

YARVEL_API_END
