/*
 * Runs programs as child processes and collects their output, exit status and peak memory, with
 * helpers for scratch directories, waiting, looking into /proc and shedding root rights. run_tool
 * makes three pipes and forks; exec_child puts the child's ends on descriptors 0 to 2, while the
 * parent serves its own ends from one poll loop and then reaps the child. run_unprivileged forks
 * in a similar way, but runs a callback in the child and brings its string back through a pipe.
 */
#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace yarvel::testing {

void exec_child(const std::vector<std::string>& argv, const ChildSetup& setup) {
  // The copy dup2 makes is not close-on-exec, so it survives execvp while the O_CLOEXEC pipe ends
  // behind it close.
  if (setup.stdin_fd >= 0) dup2(setup.stdin_fd, 0);
  if (setup.stdout_fd >= 0) dup2(setup.stdout_fd, 1);
  if (setup.stderr_fd >= 0) dup2(setup.stderr_fd, 2);
  if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : setup.env) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp failed. _exit skips the exit handlers and stdio buffers copied from
  // the parent, which would otherwise run or be flushed twice.
  _exit(127);
}

std::string address_space_limit(const std::string& kb) {
#if defined(__SANITIZE_ADDRESS__)
  return "unlimited";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return "unlimited";
#endif
#endif
  return kb;
}

ToolResult run_tool(const std::vector<std::string>& argv, const ToolOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  const ChildSetup setup{in[0], out[1], err[1], options.cwd, options.env};
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(argv, setup);
  // The parent must drop its copies of the child's ends: with a write end still open here, the
  // reads below would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child may exit without reading its input; write then fails with EPIPE and the input is
  // closed, instead of SIGPIPE ending the test program.
  signal(SIGPIPE, SIG_IGN);
  ToolResult result;
  size_t written = 0;
  int in_fd = in[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of input larger than the pipe's buffer could stall here while the child is
    // itself stalled on output nobody reads.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    // Only descriptors still open are polled, so a slot's index varies and the code below tells
    // them apart by descriptor value.
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()).count());
    // A child killed here is still reaped below and reports 128 + 9 = 137.
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, n, left) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing after the last byte gives the child its end of input; a failed write gives up on
        // the rest.
        if (w < 0 || written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out[0] ? result.out : result.err;
      bool& open = fds[i].fd == out[0] ? out_open : err_open;
      if (r > 0) sink.append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR) open = false;
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  struct rusage usage = {};
  // wait4 also yields the resource usage of this one child, and is retried when a signal
  // interrupts it.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kb = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so tmpl then holds the
  // real path.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/yarvel-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so that removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only on the next increment, after its mode is changed. Links
    // are skipped because chmod would follow them to a target that may lie outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  std::string full = file(name);
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  // The temporary stream closes at the end of this statement, so the contents are written out
  // before the path is returned.
  std::ofstream(full, std::ios::binary) << contents;
  return full;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so it is checked at least once even with a zero
  // deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    usleep(1000);
  }
  return true;
}

long blocked_in_syscall(pid_t id) {
  // "running", or the call's number and arguments; empty when the caller may not look.
  std::string state = read_file("/proc/" + std::to_string(id) + "/syscall");
  // Besides "running", this turns away a leading minus sign; a line starting "232 0x4" gives 232.
  if (state.empty() || state[0] < '0' || state[0] > '9') return -1;
  return std::strtol(state.c_str(), nullptr, 10);
}

bool watches_directory(pid_t pid, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // Each inotify descriptor lists its watches as "inotify wd:N ino:INODE sdev:... ", in hex.
  std::ostringstream inode;
  // The spaces on both sides keep inode 1a from matching 1a2; the search adds one to the line's
  // end for the same reason.
  inode << " ino:" << std::hex << st.st_ino << ' ';
  std::error_code ec;
  const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo";
  for (std::filesystem::directory_iterator it(fdinfo, ec), end; !ec && it != end; it.increment(ec)) {
    std::istringstream lines(read_file(it->path()));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("inotify ", 0) == 0 && (line + ' ').find(inode.str()) != std::string::npos)
        return true;
  }
  return false;
}

PlainUser plain_user() {
  if (const passwd* entry = getpwnam("nobody")) return {entry->pw_uid, entry->pw_gid};
  return {65534, 65534};
}

std::string run_unprivileged(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const PlainUser user = plain_user();
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    // Leaving uid 0 for good also clears every capability.
    std::string answer = "could not give up the super-user's rights";
    // The groups must go first, since setuid takes away the right to change them. The last
    // setuid(0) has to fail, which proves that the way back is closed.
    if (setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0 &&
        setuid(0) != 0) {
      answer = body();
    }
    (void)!write(fds[1], answer.data(), answer.size());
    _exit(0);
  }
  close(fds[1]);
  std::string answer;
  char buf[4096];
  // The answer is read to end of file before waiting, because a child with more to write than the
  // pipe holds would otherwise never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) answer.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the unprivileged child died";
  return answer;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // For a file that did not open this inserts nothing, and the result is "".
  ss << in.rdbuf();
  return ss.str();
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace yarvel::testing
