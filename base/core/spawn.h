// Child processes: the one way the project starts another program. The argument vector is passed
// exactly as given (no shell); the program is looked up in PATH only when asked. A start failure
// names the program and the system's reason; an unsuccessful end becomes an error with
// spawn_check_wait_status().
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <yarvel/core/error.h>

namespace yarvel {

/// Errors of child processes.
enum class SpawnError { Failed, Exited, Signaled };
/// The domain of SpawnError codes.
constexpr ErrorDomain error_domain(SpawnError) { return {"yarvel-spawn"}; }

/// What a child's standard stream is connected to.
enum class SpawnStream {
  Inherit,  // the parent's stream
  Null,     // /dev/null
  Pipe,     // a pipe to the parent (spawn_async hands back the parent's end; spawn_sync collects)
};

struct SpawnOptions {
  bool search_path = false;        // look argv[0] up in PATH when it has no "/"
  std::string working_directory;   // "" keeps the parent's
  SpawnStream stdin_mode = SpawnStream::Inherit;   // Pipe is not offered for standard input
  SpawnStream stdout_mode = SpawnStream::Inherit;
  SpawnStream stderr_mode = SpawnStream::Inherit;
  /// Descriptors the program receives open, as the numbers they have here: their close-on-exec
  /// flag is cleared in the child only. Unlike child_setup, keeps the light start (vfork).
  std::vector<int> inherit_fds;
  /// Runs in the child after fork and before exec. Only async-signal-safe calls belong here
  /// (clearing a close-on-exec flag, dup2, setpgid, ...).
  std::function<void()> child_setup;
};

struct SpawnedChild {
  pid_t pid = 0;
  int stdout_fd = -1;  // parent's read end when stdout_mode is Pipe, else -1 (caller closes it)
  int stderr_fd = -1;  // likewise for standard error
};

/// Starts argv[0] with the arguments argv[1..] and returns at once. The child is not reaped:
/// wait for it with a child watch of the main loop or waitpid(). Start failures (including a
/// program that cannot be executed) are reported here:
/// `Failed to execute child process "PROG" (No such file or directory)`.
[[nodiscard]] std::optional<SpawnedChild> spawn_async(const std::vector<std::string>& argv,
                                        const SpawnOptions& options, YError* error);

/// Starts the program and waits for it. When a signal that would end this process (SIGINT,
/// SIGTERM, SIGHUP, SIGXFSZ at their default disposition) comes meanwhile, the child is ended
/// first. Streams in Pipe mode are collected into *standard_output
/// and *standard_error (when non-null). *wait_status receives the status as waitpid gives it.
/// False only when the program could not be started or waited for; the end is not judged here.
[[nodiscard]] bool spawn_sync(const std::vector<std::string>& argv, const SpawnOptions& options,
                std::string* standard_output, std::string* standard_error, int* wait_status,
                YError* error);

/// True for a normal exit with code 0; otherwise sets a SpawnError: Exited with
/// "Child process exited with code 3", or Signaled with "Child process killed by signal 9".
[[nodiscard]] bool spawn_check_wait_status(int wait_status, YError* error);

}  // namespace yarvel
