// Files and paths: whole-file reading and mapping, the atomic whole-file writer every tool uses to replace a
// file, unique and temporary files, path joining and program lookup in PATH.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/unique_handle.h>
#include <yarvel/core/variant_bytes.h>

namespace yarvel {

/// What an input may be: only a regular file (the default, for inputs that must be files), or
/// anything that can be read, pipes and devices included (for inputs such as /dev/stdin).
enum class FileSource { Regular, Any };

/// The whole contents of the file at `path`. Errors are FileError values with messages such as
/// "Failed to open file 'a.txt': No such file or directory". With FileSource::Regular, anything
/// that is not a regular file (a FIFO, a device) is refused without being read, with
/// "Failed to read file 'fifo': Not a regular file". A file of more than `max_size` bytes fails
/// with FileError::TooLarge ("Failed to read file 'big': File too large"): a regular file before
/// it is read, anything else as soon as that much has come.
std::optional<std::string> file_get_contents(const std::string& path, YError* error,
                                             FileSource source = FileSource::Regular,
                                             size_t max_size = SIZE_MAX);

/// The regular file at `path`, mapped read-only: its pages are read when first touched, so a
/// large or sparse file costs what is looked at (`populate` reads it all in at once). Refuses
/// what is not a regular file without blocking, with the errors of file_get_contents; an empty
/// file gives empty bytes. Null on error.
BytesRef file_map_contents(const std::string& path, YError* error, bool populate = false);

/// The same for a file already open on `fd` (which stays open and stays the caller's); `path`
/// only names the file in errors.
BytesRef fd_map_contents(int fd, const std::string& path, YError* error, bool populate = false);

/// The one owner of a file that is to go: removed when the object goes or remove() is called,
/// and by a handler of SIGINT, SIGTERM, SIGHUP and SIGXFSZ should one of them end the process
/// first (a signal the program handles or ignores itself is left to it). Holds nothing, and
/// removes nothing, until hold().
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { remove(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  /// Removes the file held before, if any, and takes charge of `path`.
  void hold(std::string path);
  /// Removes the file now; nothing is held afterwards.
  void remove();
  /// Lets the file stay, for good: nothing is held afterwards.
  void keep();
  /// The path held, or an empty one.
  const std::string& path() const { return path_; }
  /// Whether no path is held.
  bool empty() const { return path_.empty(); }

 private:
  std::string path_;
  int slot_ = -1;  // its place in the table the signal handler reads, or -1
};

/// Writes the file at `path` in pieces and puts it in place at the end, atomically:
/// - a regular file (or none) is replaced: the data goes to a temporary file
///   ".NAME.yarvel-tmp-XXXXXX" beside it, which commit() syncs and renames over `path`. Until
///   then, and whenever the writing fails or is abandoned, the old file stays as it was. A
///   symbolic link is resolved first (path_resolve_links), so that the file it points to is
///   replaced and the link stays a link; a loop of links fails and changes nothing;
/// - a target that exists and is not a regular file (a device such as /dev/null, a FIFO, a
///   terminal) is written through in place: replacing it would destroy the node.
/// The writer holds an exclusive flock() on its temporary file for as long as the file exists,
/// which tells atomic_file_remove_abandoned() that it is still at work. The temporary file is
/// removed when the object goes without commit(), and when the process is ended by SIGINT,
/// SIGTERM, SIGHUP or SIGXFSZ meanwhile. A new file gets `mode` when given, otherwise 0666 less
/// the umask. Errors name `path` as it was given, never the temporary file.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Starts writing `path`. Returns false on error.
  [[nodiscard]] bool open(const std::string& path, YError* error, std::optional<mode_t> mode = std::nullopt);
  /// Appends `data`. Returns false on error; the target is then left as it was.
  [[nodiscard]] bool write(std::string_view data, YError* error);
  /// Puts what was written in place of the target. Returns false on error.
  [[nodiscard]] bool commit(YError* error);

 private:
  bool fail(YError* error, int err, const std::string& what);
  void abandon();

  std::string name_;    // the path as the caller gave it, for messages
  std::string target_;  // where the data goes: `name_` with its links resolved
  PendingFile temp_;   // the temporary file; none when writing through the target in place
  UniqueFd fd_;
  // Bytes handed on at once: few for a small file, whose sync comes soon, and more as the file
  // grows, so that a large file is not sent in many small pieces.
  static constexpr uint64_t kFirstQueueStep = uint64_t{512} << 10;
  static constexpr uint64_t kLargestQueueStep = uint64_t{8} << 20;
  uint64_t written_ = 0;  // bytes written so far
  uint64_t queued_ = 0;   // bytes handed to the disk's queue so far
};

/// Replaces the file at `path` with `contents` through an AtomicFile. Returns false on error.
[[nodiscard]] bool file_set_contents(const std::string& path, std::string_view contents, YError* error,
                                     std::optional<mode_t> mode = std::nullopt);

/// Removes the temporary files that AtomicFile writers of `target` (a path without links, as
/// path_resolve_links gives it) left behind when they were killed: only files with the writer's
/// own name pattern, of this user, whose writer no longer holds its lock on them. A writer
/// creates its file an instant before it locks it, so call this only while holding the lock
/// that every writer of `target` takes for the whole write.
void atomic_file_remove_abandoned(const std::string& target);

/// Follows `path`, when it is a symbolic link, through every link of the chain to the path it
/// ends at, which may not exist yet; `path` itself when it is no link (or cannot be examined: the
/// caller's own open says why). A loop, or a chain longer than the system follows, fails with
/// "Failed to open file 'PATH': Too many levels of symbolic links". Only the last component is
/// followed: directories in the path stay as they are, and the system resolves them.
std::optional<std::string> path_resolve_links(const std::string& path, YError* error);

/// A new file of one's own for intermediate data, removed when the object goes, and when the
/// process is ended by SIGINT, SIGTERM, SIGHUP or SIGXFSZ while it exists.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  /// Creates the file from `path_template` as file_make_unique does. Returns false on error.
  [[nodiscard]] bool create(std::string path_template, YError* error, mode_t mode = 0600);
  const std::string& path() const { return path_.path(); }
  /// The open descriptor of the file (read-write), or -1 after close().
  int fd() const { return fd_.get(); }
  /// Closes the descriptor; the file stays until the object goes.
  void close() { fd_.reset(); }

 private:
  PendingFile path_;
  UniqueFd fd_;
};

/// Writes all of `data` to the descriptor `fd`, resuming after interruptions and short writes.
/// Returns false, with errno saying why, when the descriptor takes no more; what was written by
/// then stays written. Safe in a child between fork and exec (it only calls write).
[[nodiscard]] bool fd_write_all(int fd, std::string_view data);

/// Writes `data`, which are the bytes of the file open on `in` from `offset` on, to `out`: the
/// kernel copies them from the file (no copy through this process, and into a pipe no copy at
/// all) where the two descriptors allow it, else they are written from memory. Returns false,
/// with errno saying why, when `out` takes no more, like fd_write_all.
[[nodiscard]] bool fd_write_file_range(int out, int in, off_t offset, std::string_view data);

/// Flushes `stream` and tells whether everything written to it reached its destination (a full
/// disk or a closed pipe is an error: "Failed to write output: No space left on device").
[[nodiscard]] bool stream_flush(std::FILE* stream, YError* error);

/// The exit status of a program once it has written its output to `out`: 0, or 1 when that did
/// not all reach its destination, which is then said on `err` (unless `err` is null, for a
/// failure the program has reported already).
[[nodiscard]] int finish_output(std::FILE* out, std::FILE* err);

/// Creates and opens (read-write, close-on-exec, mode 0600 unless given) a new file from
/// `path_template`, whose last run of at least six 'X' characters is replaced with random
/// letters and digits; on success `path_template` holds the name of the file created. A
/// template without such a run is refused (FileError::Failed).
UniqueFd file_make_unique(std::string& path_template, YError* error, mode_t mode = 0600);

/// The names in the directory at `path` ("." and ".." left out), in the order the system lists
/// them. On error returns nullopt with "Error opening directory 'PATH': REASON"; errno then holds
/// the reason, for callers whose message words it differently.
std::optional<std::vector<std::string>> list_directory(const std::string& path, YError* error);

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

/// The folder of the running program (as /proc/self/exe names it), or nullopt when that cannot
/// be read.
std::optional<std::string> program_directory();

/// True when something (of any kind) exists at `path`.
bool file_exists(const std::string& path);

/// Finds an executable regular file named `program`. A name holding a '/' is checked as it is;
/// otherwise each directory of $PATH is tried in order ("/bin:/usr/bin" when PATH is unset; an
/// empty entry means the current directory). Returns the path found, or nullopt.
std::optional<std::string> find_program_in_path(std::string_view program);

}  // namespace yarvel
