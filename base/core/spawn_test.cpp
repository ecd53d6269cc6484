/*
 * Runs real programs such as /bin/sh and /bin/cat through spawn_sync and spawn_async and compares
 * their output, wait status and error text with exact expectations. The spawn_sync cases collect
 * streams through pipes, and some hand the status on to spawn_check_wait_status, since spawn_sync
 * does not judge how the child ended. The descriptor cases use spawn_async, so they read the pipe
 * and reap the child themselves. The signal case changes state of the whole test process and puts
 * it back before its first check of the result.
 */
#include "base/core/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "base/core/file.h"

namespace yarvel {
namespace {

// A wait status holds the exit code in its second byte, and low bits of zero mean a normal exit:
// exited(3) is 0x300.
int exited(int code) { return code << 8; }

// The statuses are built by hand, so no child is started. A bare signal number is the status of a
// process killed by that signal without a core dump, hence SIGKILL gives "signal 9".
TEST(Spawn, WaitStatusBecomesError) {
  struct Case {
    int status;
    bool ok;
    SpawnError code;
    const char* message;
  };
  const Case cases[] = {
      {exited(0), true, SpawnError::Failed, ""},
      {exited(3), false, SpawnError::Exited, "Child process exited with code 3"},
      {exited(255), false, SpawnError::Exited, "Child process exited with code 255"},
      {SIGKILL, false, SpawnError::Signaled, "Child process killed by signal 9"},
  };
  for (const auto& c : cases) {
    YError error;
    EXPECT_EQ(spawn_check_wait_status(c.status, &error), c.ok) << c.message;
    // A successful row leaves the error unset, so its code and message columns are only
    // placeholders.
    if (!c.ok) {
      EXPECT_TRUE(error.is(c.code));
      EXPECT_EQ(error.message, c.message);
    }
  }
}

TEST(Spawn, ArgumentsReachTheChildExactly) {
  std::string out;
  int status = -1;
  YError error;
  SpawnOptions options;
  options.stdout_mode = SpawnStream::Pipe;
  // After -c and the script, "sh" becomes $0 and the loop sees the four arguments that follow. If
  // a shell had read them again on the way, $HOME would be expanded, * matched against files and
  // "a b" split.
  ASSERT_TRUE(spawn_sync({"/bin/sh", "-c", "for a; do echo \"[$a]\"; done", "sh", "a b", "$HOME",
                          "*", ""},
                         options, &out, nullptr, &status, &error))
      << error.message;
  EXPECT_EQ(out, "[a b]\n[$HOME]\n[*]\n[]\n");
  // A null error is enough here because exit code 0 returns before any error is set.
  EXPECT_TRUE(spawn_check_wait_status(status, nullptr));
}

TEST(Spawn, CollectsBothStreamsAndTheExitCode) {
  std::string out, err;
  int status = -1;
  SpawnOptions options;
  options.stdout_mode = SpawnStream::Pipe;
  options.stderr_mode = SpawnStream::Pipe;
  // More than a pipe holds on both streams: reading only one of them would deadlock.
  ASSERT_TRUE(spawn_sync({"/bin/sh", "-c",
                          "head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2; exit 3"},
                         options, &out, &err, &status, nullptr));
  // The output is all zero bytes, so the full size also shows that data is appended by length and
  // not cut at a NUL.
  EXPECT_EQ(out.size(), 200000u);
  EXPECT_EQ(err.size(), 100000u);
  YError error;
  // spawn_sync returned true although the script exits with 3; the code becomes an error only in
  // this call.
  EXPECT_FALSE(spawn_check_wait_status(status, &error));
  EXPECT_EQ(error.message, "Child process exited with code 3");
}

TEST(Spawn, NullStreamsDiscardOutput) {
  std::string err;
  int status = -1;
  SpawnOptions options;
  options.stdout_mode = SpawnStream::Null;
  options.stderr_mode = SpawnStream::Pipe;
  // cat then reads end of file at once; with an inherited terminal it would wait for input.
  options.stdin_mode = SpawnStream::Null;
  ASSERT_TRUE(spawn_sync({"/bin/sh", "-c", "echo out; cat; echo err >&2"}, options, nullptr, &err,
                         &status, nullptr));
  EXPECT_EQ(err, "err\n");
}

TEST(Spawn, StartFailuresNameTheProgramAndReason) {
  struct Case {
    std::vector<std::string> argv;
    bool search_path;
    std::string working_directory;
    std::string message;
  };
  // Rows one, two and four fail in the child's execv, row three in the parent's PATH search before
  // any child exists. Row five fails in chdir, which comes before exec, so its message names the
  // directory and not the program.
  const Case cases[] = {
      {{"/nonexistent/prog"}, false, "",
       "Failed to execute child process \"/nonexistent/prog\" (No such file or directory)"},
      {{"sh", "-c", "true"}, false, "",
       "Failed to execute child process \"sh\" (No such file or directory)"},
      {{"no-such-program-here"}, true, "",
       "Failed to execute child process \"no-such-program-here\" (No such file or directory)"},
      {{"/etc/passwd"}, false, "",
       "Failed to execute child process \"/etc/passwd\" (Permission denied)"},
      {{"/bin/true"}, false, "/nonexistent-dir",
       "Failed to change to directory \"/nonexistent-dir\" (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.search_path = c.search_path;
    options.working_directory = c.working_directory;
    YError error;
    // There is no child left to wait for: spawn_start reaps one that reported a failure before it
    // returns.
    EXPECT_FALSE(spawn_async(c.argv, options, &error));
    EXPECT_TRUE(error.is(SpawnError::Failed));
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(Spawn, SearchPathAndWorkingDirectory) {
  std::string out;
  int status = -1;
  SpawnOptions options;
  options.search_path = true;
  options.working_directory = "/";
  options.stdout_mode = SpawnStream::Pipe;
  ASSERT_TRUE(spawn_sync({"sh", "-c", "pwd"}, options, &out, nullptr, &status, nullptr));
  EXPECT_EQ(out, "/\n");
}

TEST(Spawn, DescriptorsReachTheChildThroughTheListOrTheSetUpStep) {
  // Either way an otherwise close-on-exec descriptor is handed to the program, and only to it.
  struct Case {
    const char* way;
    // The lambdas capture nothing, so they convert to plain function pointers. The inner
    // child_setup lambda copies fd, because it runs only after hand_over has returned.
    void (*hand_over)(SpawnOptions&, int fd);
  } cases[] = {
      {"inherit_fds", [](SpawnOptions& options, int fd) { options.inherit_fds = {fd}; }},
      {"child_setup",
       [](SpawnOptions& options, int fd) { options.child_setup = [fd] { ::fcntl(fd, F_SETFD, 0); }; }},
  };
  for (const auto& c : cases) {
    int fds[2];
    // Close-on-exec on both ends means the shell can write to the pipe only if the hand-over
    // cleared the flag.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    int write_end = fds[1];
    SpawnOptions options;
    c.hand_over(options, write_end);
    std::string script = "echo through >&" + std::to_string(write_end);
    YError error;
    auto child = spawn_async({"/bin/sh", "-c", script}, options, &error);
    ASSERT_TRUE(child) << c.way << ": " << error.message;
    // The child clears the flag in its own descriptor table, so the parent's must still be set,
    // whichever way was used.
    EXPECT_EQ(::fcntl(write_end, F_GETFD), FD_CLOEXEC) << c.way;
    ::close(write_end);
    // The parent's write end is closed by now, so a child that ends without writing gives end of
    // file below instead of blocking the read for ever.
    char buffer[32] = {};
    ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    int status = -1;
    // spawn_async leaves the child unreaped, so the test must wait for it.
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "through\n") << c.way;
    EXPECT_TRUE(spawn_check_wait_status(status, nullptr)) << c.way;
  }

  // A descriptor that is not open cannot be handed over: the start fails and says so.
  SpawnOptions options;
  // The number is assumed not to be open in the test process; fcntl then fails in the child, which
  // reports it as a stream failure.
  options.inherit_fds = {1000};
  YError error;
  EXPECT_FALSE(spawn_async({"/bin/true"}, options, &error));
  EXPECT_TRUE(error.message.starts_with("Failed to redirect output or input of child process \"/bin/true\""))
      << error.message;
}

// The signal masks of /proc/self/status ("SigBlk:", "SigIgn:", ...) of a process.
unsigned long long status_mask(const std::string& status, const std::string& field) {
  size_t at = status.find(field + ":");
  // With every bit set, a missing field fails the checks below that expect a clear bit or an exact
  // mask.
  if (at == std::string::npos) return ~0ull;
  // Skips the name and the colon; strtoull passes over the white space and stops at the end of the
  // hexadecimal digits.
  return std::strtoull(status.c_str() + at + field.size() + 1, nullptr, 16);
}

TEST(Spawn, ChildStartsWithTheParentsMaskAndDefaultSignalPipe) {
  // Ignored signals stay ignored in the child, except SIGPIPE; signals the parent blocks stay
  // blocked, and no others (the parent blocks everything only while it starts the child).
  struct sigaction ignore {}, old_pipe, old_usr2;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_usr2), 0);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

  std::string out;
  int status = -1;
  SpawnOptions options;
  options.stdout_mode = SpawnStream::Pipe;
  // The result is kept and asserted only after the mask and dispositions are restored, since a
  // failed ASSERT returns at once and would leave them changed for later tests.
  bool started = spawn_sync({"/bin/cat", "/proc/self/status"}, options, &out, nullptr, &status,
                            nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ASSERT_TRUE(started);
  // Signal n is bit n - 1 in these masks, so signal 1 is the lowest bit.
  auto bit = [](int sig) { return 1ull << (sig - 1); };
  unsigned long long ignored = status_mask(out, "SigIgn");
  EXPECT_TRUE(ignored & bit(SIGUSR2)) << out;
  EXPECT_FALSE(ignored & bit(SIGPIPE)) << out;
  // Equality, not a single bit test: if the full mask set by start_child leaked into the program,
  // more bits would show. It also relies on the test process blocking nothing else.
  EXPECT_EQ(status_mask(out, "SigBlk"), bit(SIGUSR1)) << out;
}

TEST(Spawn, FindProgramInPath) {
  EXPECT_TRUE(find_program_in_path("sh"));
  // A path with a slash is expected back unchanged.
  EXPECT_EQ(find_program_in_path("/bin/sh"), std::optional<std::string>("/bin/sh"));
  EXPECT_FALSE(find_program_in_path("no-such-program-here"));
  EXPECT_FALSE(find_program_in_path(""));
}

}  // namespace
}  // namespace yarvel
