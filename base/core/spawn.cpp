#include "base/core/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/core/file.h"
#include "base/core/signal_cleanup.h"
#include "base/core/tricks.h"

namespace yarvel {
namespace {

// What the child reports on its status pipe when it cannot get to exec.
enum ChildFailure : int { FAIL_EXEC = 1, FAIL_CHDIR = 2, FAIL_STREAMS = 3 };

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end, YError* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    int err = errno;
    return set_error(error, SpawnError::Failed,
                     "Failed to create pipe for communicating with child process (" +
                         errno_text(err) + ")");
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// In the child: writes the failure and its errno to the status pipe and leaves.
[[noreturn]] void child_fail(int status_fd, int stage) {
  int report[2] = {stage, errno};
  ssize_t r;
  do {
    r = ::write(status_fd, report, sizeof report);
  } while (r < 0 && errno == EINTR);
  ::_exit(127);
}

// In the child: connects standard stream `target` as asked. `pipe_fd` is the child's pipe end.
bool child_connect(SpawnStream mode, int target, int pipe_fd) {
  int fd = -1;
  if (mode == SpawnStream::Inherit) return true;
  if (mode == SpawnStream::Null) {
    fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (fd < 0) return false;
  } else {
    fd = pipe_fd;
  }
  int r;
  do {
    r = ::dup2(fd, target);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  // dup2 onto the same number keeps the close-on-exec flag; clear it.
  if (fd == target) ::fcntl(target, F_SETFD, 0);
  else if (mode == SpawnStream::Null) ::close(fd);
  return true;
}

// Everything the child does between its start and exec, prepared by the parent.
struct ChildPlan {
  const char* exec_path = nullptr;
  char** args = nullptr;
  SpawnStream stdin_mode = SpawnStream::Inherit;
  SpawnStream stdout_mode = SpawnStream::Inherit;
  SpawnStream stderr_mode = SpawnStream::Inherit;
  int out_fd = -1, err_fd = -1, status_fd = -1;
  const char* working_directory = nullptr;
  const std::vector<int>* inherit_fds = nullptr;
  const std::function<void()>* setup = nullptr;
  bool light_start = true;  // vfork rather than fork
  sigset_t parent_mask;
  // When set, receives the registration of the child for ending with the parent.
  int* cleanup_slot = nullptr;
};

// In the child. It may share the parent's memory until exec (see start_child), so it only makes
// system calls and writes nothing that the parent reads, except through the status pipe.
[[noreturn]] void child_main(const ChildPlan* data) {
  const ChildPlan& plan = *data;
  // Handlers of the parent must not run here, on its memory: every caught signal goes back to
  // its default action before signals are let through again. SIGPIPE is reset even when
  // ignored, so that the program starts with the usual disposition.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (::sigaction(sig, nullptr, &action) != 0) continue;
    bool caught = (action.sa_flags & SA_SIGINFO)
                      ? action.sa_sigaction != nullptr
                      : (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    if (caught || sig == SIGPIPE) {
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      sigemptyset(&default_action.sa_mask);
      ::sigaction(sig, &default_action, nullptr);
    }
  }
  ::sigprocmask(SIG_SETMASK, &plan.parent_mask, nullptr);
  if (!child_connect(plan.stdin_mode, STDIN_FILENO, -1) ||
      !child_connect(plan.stdout_mode, STDOUT_FILENO, plan.out_fd) ||
      !child_connect(plan.stderr_mode, STDERR_FILENO, plan.err_fd))
    child_fail(plan.status_fd, FAIL_STREAMS);
  if (plan.working_directory && ::chdir(plan.working_directory) != 0)
    child_fail(plan.status_fd, FAIL_CHDIR);
  for (int fd : *plan.inherit_fds) {
    if (::fcntl(fd, F_SETFD, 0) != 0) child_fail(plan.status_fd, FAIL_STREAMS);
  }
  if (plan.setup) (*plan.setup)();
  ::execv(plan.exec_path, plan.args);
  child_fail(plan.status_fd, FAIL_EXEC);
}

// Starts the child with vfork, as posix_spawn does: the child runs in the parent's memory and the
// parent is held until the child has called exec or ended. That spares copying the parent's page
// tables, which makes fork's cost grow with the parent, and the copy-on-write faults after it.
// With a set-up step the child is forked instead (see below).
pid_t start_child(ChildPlan& plan) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &plan.parent_mask);
  // A caller's set-up step is arbitrary code: it runs in a child of its own (fork), where
  // whatever it touches cannot reach the parent's memory.
  pid_t pid = plan.setup || !plan.light_start ? ::fork() : ::vfork();
  if (pid == 0) child_main(&plan);  // does not return
  int err = errno;
  // Registered before signals are let through again, so that none finds the child unknown.
  if (pid > 0 && plan.cleanup_slot) *plan.cleanup_slot = signal_cleanup_add_child(pid);
  ::pthread_sigmask(SIG_SETMASK, &plan.parent_mask, nullptr);
  errno = err;
  return pid;
}

ssize_t read_retry(int fd, void* buffer, size_t size) {
  ssize_t r;
  do {
    r = ::read(fd, buffer, size);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

namespace {

// spawn_async, with the child registered for ending with the parent when `cleanup_slot` is set.
std::optional<SpawnedChild> spawn_start(const std::vector<std::string>& argv,
                                        const SpawnOptions& options, int* cleanup_slot,
                                        YError* error) {
  if (argv.empty() || argv[0].empty()) {
    set_error(error, SpawnError::Failed,
              "Failed to execute child process (no program given)");
    return std::nullopt;
  }
  const std::string& program = argv[0];
  std::string exec_path = program;
  if (options.search_path && program.find('/') == std::string::npos) {
    auto found = find_program_in_path(program);
    if (!found) {
      set_error(error, SpawnError::Failed,
                "Failed to execute child process \"" + program + "\" (" + errno_text(ENOENT) + ")");
      return std::nullopt;
    }
    exec_path = *found;
  }

  // Everything the child needs is made before fork, so that the child only calls exec-safe code.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  UniqueFd status_read, status_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(status_read, status_write, error)) return std::nullopt;
  if (options.stdout_mode == SpawnStream::Pipe && !make_pipe(out_read, out_write, error))
    return std::nullopt;
  if (options.stderr_mode == SpawnStream::Pipe && !make_pipe(err_read, err_write, error))
    return std::nullopt;
  SpawnStream stdin_mode =
      options.stdin_mode == SpawnStream::Pipe ? SpawnStream::Null : options.stdin_mode;

  ChildPlan plan;
  plan.exec_path = exec_path.c_str();
  plan.args = args.data();
  plan.stdin_mode = stdin_mode;
  plan.stdout_mode = options.stdout_mode;
  plan.stderr_mode = options.stderr_mode;
  plan.out_fd = out_write.get();
  plan.err_fd = err_write.get();
  plan.status_fd = status_write.get();
  plan.working_directory =
      options.working_directory.empty() ? nullptr : options.working_directory.c_str();
  plan.inherit_fds = &options.inherit_fds;
  plan.setup = options.child_setup ? &options.child_setup : nullptr;
  plan.cleanup_slot = cleanup_slot;
  static const bool light_start = trick_enabled("vfork");
  plan.light_start = light_start;
  pid_t pid = start_child(plan);
  if (pid < 0) {
    int err = errno;
    set_error(error, SpawnError::Failed,
              "Failed to fork (" + errno_text(err) + ")");
    return std::nullopt;
  }

  // Parent: the status pipe stays silent and closes on a successful exec.
  status_write.reset();
  out_write.reset();
  err_write.reset();
  int report[2] = {0, 0};
  size_t got = 0;
  while (got < sizeof report) {
    ssize_t r = read_retry(status_read.get(), reinterpret_cast<char*>(report) + got, sizeof report - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got == sizeof report) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (cleanup_slot) signal_cleanup_drop_child(*cleanup_slot);
    std::string reason = errno_text(report[1]);
    std::string message;
    switch (report[0]) {
      case FAIL_CHDIR:
        message = "Failed to change to directory \"" + options.working_directory + "\" (" +
                  reason + ")";
        break;
      case FAIL_STREAMS:
        message = "Failed to redirect output or input of child process \"" + program + "\" (" +
                  reason + ")";
        break;
      default:
        message = "Failed to execute child process \"" + program + "\" (" + reason + ")";
        break;
    }
    set_error(error, SpawnError::Failed, message);
    return std::nullopt;
  }

  SpawnedChild child;
  child.pid = pid;
  child.stdout_fd = out_read.release();
  child.stderr_fd = err_read.release();
  return child;
}

}  // namespace

std::optional<SpawnedChild> spawn_async(const std::vector<std::string>& argv,
                                        const SpawnOptions& options, YError* error) {
  return spawn_start(argv, options, nullptr, error);
}

bool spawn_sync(const std::vector<std::string>& argv, const SpawnOptions& options,
                std::string* standard_output, std::string* standard_error, int* wait_status,
                YError* error) {
  // The child is part of the caller's work: a signal that ends the caller ends it too.
  int cleanup_slot = -1;
  auto child = spawn_start(argv, options, &cleanup_slot, error);
  if (!child) return false;
  UniqueFd out(child->stdout_fd), err(child->stderr_fd);
  std::string discard;
  std::string* sinks[2] = {standard_output ? standard_output : &discard,
                           standard_error ? standard_error : &discard};
  if (standard_output) standard_output->clear();
  if (standard_error) standard_error->clear();

  // Drain both pipes together, so that a child filling one of them never blocks.
  UniqueFd* streams[2] = {&out, &err};
  char buffer[4096];
  for (;;) {
    pollfd fds[2];
    int index[2];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!*streams[i]) continue;
      fds[n] = {streams[i]->get(), POLLIN, 0};
      index[n++] = i;
    }
    if (n == 0) break;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      ssize_t r = read_retry(fds[k].fd, buffer, sizeof buffer);
      if (r > 0) sinks[index[k]]->append(buffer, static_cast<size_t>(r));
      else streams[index[k]]->reset();
    }
  }

  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  signal_cleanup_drop_child(cleanup_slot);
  if (r < 0) {
    int e = errno;
    return set_error(error, SpawnError::Failed,
                     "Failed to read exit status of child process \"" + argv[0] + "\" (" +
                         errno_text(e) + ")");
  }
  if (wait_status) *wait_status = status;
  return true;
}

bool spawn_check_wait_status(int wait_status, YError* error) {
  if (WIFEXITED(wait_status)) {
    int code = WEXITSTATUS(wait_status);
    if (code == 0) return true;
    return set_error(error, SpawnError::Exited,
                     "Child process exited with code " + std::to_string(code));
  }
  if (WIFSIGNALED(wait_status)) {
    return set_error(error, SpawnError::Signaled,
                     "Child process killed by signal " + std::to_string(WTERMSIG(wait_status)));
  }
  if (WIFSTOPPED(wait_status)) {
    return set_error(error, SpawnError::Failed,
                     "Child process stopped by signal " + std::to_string(WSTOPSIG(wait_status)));
  }
  return set_error(error, SpawnError::Failed, "Child process exited abnormally");
}

}  // namespace yarvel
