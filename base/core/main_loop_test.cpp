#include <yarvel/core/main_loop.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace yarvel {
namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    close_write();
    if (r >= 0) ::close(r);
  }
  void write(const std::string& s) { ASSERT_EQ(::write(w, s.data(), s.size()), (ssize_t)s.size()); }
  void close_write() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

pid_t fork_child(int (*body)()) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

TEST(MainLoop, OnlyTheMostUrgentReadyPriorityIsDispatched) {
  MainContext context;
  Pipe pipe;
  std::vector<std::string> order;
  context.add_idle([&] { order.push_back("idle"); return false; });
  context.add_fd_watch(pipe.r, IO_IN, [&](int fd, unsigned) {
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 1);
    order.push_back(std::string("fd:") + c);
    return true;
  }, PRIORITY_DEFAULT - 1);
  context.add_timeout(0, [&] { order.push_back("timeout"); return false; }, PRIORITY_DEFAULT + 1);
  pipe.write("ab");

  // The descriptor stays ready for two iterations and keeps the others waiting.
  while (context.iteration(false)) {
  }
  EXPECT_EQ(order, (std::vector<std::string>{"fd:a", "fd:b", "timeout", "idle"}));
  EXPECT_FALSE(context.pending());
}

TEST(MainLoop, FdWatchReportsInputThenHangUp) {
  MainContext context;
  Pipe pipe;
  std::vector<unsigned> seen;
  std::string data;
  context.add_fd_watch(pipe.r, IO_IN | IO_ERR | IO_HUP, [&](int fd, unsigned conditions) {
    seen.push_back(conditions);
    char buffer[16];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) data.append(buffer, n);
    return !(conditions & IO_HUP);
  });
  EXPECT_FALSE(context.pending());
  pipe.write("hi");
  EXPECT_TRUE(context.pending());
  EXPECT_TRUE(context.iteration(true));
  pipe.close_write();
  EXPECT_TRUE(context.iteration(true));
  EXPECT_FALSE(context.iteration(false));  // the watch removed itself
  EXPECT_EQ(data, "hi");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], unsigned(IO_IN));
  EXPECT_TRUE(seen[1] & IO_HUP);
}

TEST(MainLoop, ChildWatchDeliversWaitStatusOnce) {
  struct Case {
    int (*body)();
    bool exited;
    int value;  // exit code or signal
  };
  const Case cases[] = {
      {[] { return 0; }, true, 0},
      {[] { return 3; }, true, 3},
      {[] { ::kill(::getpid(), SIGKILL); return 0; }, false, SIGKILL},
  };
  for (const auto& c : cases) {
    MainContext context;
    int calls = 0, status = 0;
    pid_t pid = fork_child(c.body);
    context.add_child_watch(pid, [&](pid_t p, int s) {
      EXPECT_EQ(p, pid);
      status = s;
      ++calls;
    });
    while (calls == 0) context.iteration(true);
    EXPECT_FALSE(context.iteration(false));
    EXPECT_EQ(calls, 1);
    if (c.exited) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.value);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.value);
    }
    // Reaped: no zombie is left behind.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  }
}

TEST(MainLoop, PendingDoesNotLoseAChildsEnd) {
  MainContext context;
  bool ended = false;
  pid_t pid = fork_child([] { return 7; });
  context.add_child_watch(pid, [&](pid_t, int s) { ended = WEXITSTATUS(s) == 7; });
  // A pending() that lost the child's end never turns true: the wait fails at its deadline.
  ASSERT_TRUE(yarvel::testing::wait_until([&] { return context.pending(); }));
  EXPECT_TRUE(context.iteration(false));
  EXPECT_TRUE(ended);
}

TEST(MainLoop, RemovedSourcesAreNotCalled) {
  MainContext context;
  int a = 0, b = 0;
  SourceId second = 0;
  // The first idle removes the second before it runs in the same iteration.
  context.add_idle([&] { ++a; context.remove(second); return true; });
  second = context.add_idle([&] { ++b; return true; });
  context.iteration(false);
  context.iteration(false);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(context.remove(second));
  EXPECT_FALSE(context.remove(12345));
}

TEST(MainLoop, SourcesAddedDuringDispatchRunLater) {
  MainContext context;
  std::vector<int> order;
  context.add_idle([&] {
    order.push_back(1);
    context.add_idle([&] { order.push_back(2); return false; });
    return false;
  });
  while (context.iteration(false)) {
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainLoop, RunUntilQuitWithRepeatingTimeout) {
  MainContext context;
  MainLoop loop(&context);
  int ticks = 0;
  context.add_timeout(1, [&] {
    if (++ticks == 3) loop.quit();
    return true;
  });
  loop.run();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(loop.is_running());
}

TEST(MainLoop, ModifiedFdWatchWaitsForNewConditions) {
  MainContext context;
  Pipe pipe;
  int writable = 0;
  SourceId id = context.add_fd_watch(pipe.w, 0, [&](int, unsigned c) {
    if (c & IO_OUT) ++writable;
    return true;
  });
  EXPECT_FALSE(context.pending());
  EXPECT_TRUE(context.modify_fd_watch(id, IO_OUT));
  EXPECT_TRUE(context.iteration(false));
  EXPECT_EQ(writable, 1);
}

}  // namespace
}  // namespace yarvel
