// Files and paths: whole-file reading, the atomic whole-file writer every tool uses to replace a
// file, unique and temporary files, path joining and program lookup in PATH.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace yarvel {

/// An owned file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  /// Gives up ownership and returns the descriptor.
  int release();
  /// Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// The whole contents of the file at `path`. Errors are FileError values with messages such as
/// "Failed to open file 'a.txt': No such file or directory".
std::optional<std::string> file_get_contents(const std::string& path, YError* error);

/// Replaces the file at `path` with `contents` atomically: the data goes to a new temporary file
/// in the same directory, which is synced and then renamed over `path`. On any failure the
/// temporary file is removed and the old file (if any) is left as it was. The new file gets
/// `mode` when given, otherwise 0666 less the umask. Returns false on error.
bool file_set_contents(const std::string& path, std::string_view contents, YError* error,
                       std::optional<mode_t> mode = std::nullopt);

/// Creates and opens (read-write, close-on-exec, mode 0600 unless given) a new file from
/// `path_template`, whose last run of at least six 'X' characters is replaced with random
/// letters and digits; on success `path_template` holds the name of the file created. A
/// template without such a run is refused (FileError::Failed).
UniqueFd file_make_unique(std::string& path_template, YError* error, mode_t mode = 0600);

/// Creates and opens a new file in the system's temporary directory ($TMPDIR, else /tmp) from
/// `name_template` (a base name holding "XXXXXX"; the default is "yarvel-XXXXXX").
/// `path_out` receives the full name of the file.
UniqueFd file_open_tmp(std::string* path_out, YError* error, std::string_view name_template = {});

/// The system's temporary directory: $TMPDIR when set and not empty, else "/tmp".
std::string temporary_directory();

/// Joins `elements` with `separator`. At each junction the separators ending the left part and
/// those starting the right element are replaced with exactly one separator; empty elements are
/// skipped; leading separators of the first element and trailing ones of the last stay as given.
/// build_path("/", {"/", "org/app/", "/a"}) == "/org/app/a".
std::string build_path(std::string_view separator, std::initializer_list<std::string_view> elements);

/// build_path with the platform's file-name separator "/".
std::string build_filename(std::initializer_list<std::string_view> elements);

/// The directory part of `path` ("." when it has none; "/" for a file in the root).
std::string path_dirname(std::string_view path);
/// The last component of `path`, ignoring trailing separators ("/" for "/", "." for "").
std::string path_basename(std::string_view path);
bool path_is_absolute(std::string_view path);

/// True when something (of any kind) exists at `path`.
bool file_exists(const std::string& path);

/// Finds an executable regular file named `program`. A name holding a '/' is checked as it is;
/// otherwise each directory of $PATH is tried in order ("/bin:/usr/bin" when PATH is unset; an
/// empty entry means the current directory). Returns the path found, or nullopt.
std::optional<std::string> find_program_in_path(std::string_view program);

}  // namespace yarvel
