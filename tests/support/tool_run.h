// Runs a program of the suite for a black-box test and captures what it did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yarvel::testing {

struct ToolResult {
  std::string out;   // standard output
  std::string err;   // standard error
  int status = -1;   // exit status, or 128 + signal number when killed
  long max_rss_kb = 0;  // the most memory the program held at once
};

struct ToolOptions {
  std::string input;                                 // standard input
  std::string cwd;                                   // working directory ("" = inherit)
  std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
  int timeout_seconds = 60;                          // killed after this long
};

/// How a child started by a test is set up before it runs its program.
struct ChildSetup {
  int stdin_fd = -1;   // put on descriptor 0, 1 and 2; -1 keeps the parent's
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::string cwd;                                        // "" keeps the parent's
  std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
};

/// The child's half of starting a program, right after fork(): applies `setup` and executes
/// argv[0] (looked up in PATH) with the arguments argv[1..]. Exits with 126 when the working
/// directory cannot be entered and 127 when the program cannot be run.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const ChildSetup& setup);

/// `kb` as the bound of address space to give a program (`ulimit -v`), or "unlimited" in a
/// sanitizer build, whose programs reserve vast address space of their own.
std::string address_space_limit(const std::string& kb);

/// Runs argv[0] with the arguments argv[1..] (no shell) and waits for it.
ToolResult run_tool(const std::vector<std::string>& argv, const ToolOptions& options = {});

/// A fresh directory under $TMPDIR, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string file(const std::string& name) const;
  /// Writes `contents` to path()/name (creating parent folders) and returns the full path.
  std::string write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

/// Checks `condition` every millisecond until it holds (true) or `deadline` has passed (false).
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(30));

/// The number of the system call that process or thread `id` is blocked in, or -1 when it runs
/// or cannot be seen.
long blocked_in_syscall(pid_t id);

/// Whether process `pid` watches the directory `path` with inotify.
bool watches_directory(pid_t pid, const std::string& path);

/// The user whose rights a test takes to be bound by file permissions: "nobody" (or 65534).
struct PlainUser {
  uid_t uid;
  gid_t gid;
};
PlainUser plain_user();

/// Runs `body` where file permissions bind: in this process, or, when it is the super-user (as
/// CI is), in a child that has given up the super-user's rights for those of plain_user().
/// Returns what `body` returns, or says why the child gave no answer.
std::string run_unprivileged(const std::function<std::string()>& body);

/// The whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace yarvel::testing
