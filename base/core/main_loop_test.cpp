/*
 * Drives the main loop with real pipes, forked children, raised signals and threads, and checks
 * which callbacks ran, how often and in what order. Each test makes its own contexts, and the
 * callbacks record what they see in local variables captured by reference. Signal tests wait
 * through iterate_until(), whose timeout ends a wait for a signal that does not come. Signal
 * dispositions belong to the whole process, so these tests rely on a context giving back its
 * watches when it ends.
 */
#include <yarvel/core/main_loop.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tool_run.h"

namespace yarvel {
namespace {

// The write end can be closed early to cause a hang-up; setting it to -1 keeps the destructor from
// closing it twice.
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
  // _exit() ends the child at once, without running the parent's exit handlers, flushing its
  // copied buffers or going on with the tests.
  if (pid == 0) ::_exit(body());
  return pid;
}

TEST(MainLoop, OnlyTheMostUrgentReadyPriorityIsDispatched) {
  MainContext context;
  Pipe pipe;
  std::vector<std::string> order;
  context.add_idle([&] { order.push_back("idle"); return false; });
  // One byte is read per call, so with "ab" written the descriptor is ready twice. Its priority,
  // one below the default, makes it the most urgent of the three.
  context.add_fd_watch(pipe.r, IO_IN, [&](int fd, unsigned) {
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 1);
    order.push_back(std::string("fd:") + c);
    return true;
  }, PRIORITY_DEFAULT - 1);
  // Expired from the start, yet it runs only after both descriptor calls; the expected order also
  // shows that an idle is by default less urgent than this.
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
  // Closing the only write end of the emptied pipe raises IO_HUP, which makes the callback return
  // false.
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
  // The third child kills itself before its return, which covers an end by signal rather than by
  // exit code.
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
  // pending() has already reaped the child, so the status must come from the source, not from a
  // second waitpid().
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
  // Both idles are in the first ready list; the second is skipped there and absent from the next,
  // so `a` reaches 2 and `b` stays 0.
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
  // The ready list is made before any callback runs, so the inner idle waits for the second
  // iteration; the third finds nothing and ends the loop.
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
    // The timeout would go on, so it is quit() that ends the run, right after the third tick.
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
  // The write end of an empty pipe is writable at once, but with no conditions asked for that is
  // not reported.
  SourceId id = context.add_fd_watch(pipe.w, 0, [&](int, unsigned c) {
    if (c & IO_OUT) ++writable;
    return true;
  });
  EXPECT_FALSE(context.pending());
  EXPECT_TRUE(context.modify_fd_watch(id, IO_OUT));
  EXPECT_TRUE(context.iteration(false));
  EXPECT_EQ(writable, 1);
}


// Iterates `context` until `done` holds; fails the test after a generous deadline instead of
// hanging.
void iterate_until(MainContext& context, const std::function<bool()>& done) {
  bool expired = false;
  // Besides setting the flag, the timeout ends a blocking iteration, without which the loop
  // condition would not be looked at again.
  SourceId deadline = context.add_timeout(10000, [&] { expired = true; return false; });
  while (!done() && !expired) context.iteration(true);
  EXPECT_FALSE(expired) << "the awaited condition did not come";
  // The callback refers to the local `expired`, so it has to go before the function returns; if it
  // has fired, this does nothing.
  context.remove(deadline);
}

// The handler that `signum` has now.
void (*disposition(int signum))(int) {
  struct sigaction now = {};
  ::sigaction(signum, nullptr, &now);
  return now.sa_handler;
}

TEST(MainLoopSignals, DeliveriesReachTheWatchesOfEveryContextOnTheirLoop) {
  MainContext first, second;
  std::vector<int> seen_first, seen_second;
  ASSERT_TRUE(first.add_signal_watch(SIGUSR1, [&](int s) { seen_first.push_back(s); return true; }).ok());
  ASSERT_TRUE(first.add_signal_watch(SIGHUP, [&](int s) { seen_first.push_back(s); return true; }).ok());
  ASSERT_TRUE(second.add_signal_watch(SIGUSR1, [&](int s) { seen_second.push_back(s); return true; }).ok());

  // Delivered at once, but called back only when the loop runs; two deliveries before the loop
  // looks make one call.
  ASSERT_EQ(::raise(SIGUSR1), 0);
  ASSERT_EQ(::raise(SIGUSR1), 0);
  EXPECT_TRUE(seen_first.empty());
  iterate_until(first, [&] { return !seen_first.empty(); });
  EXPECT_FALSE(first.iteration(false));
  EXPECT_EQ(seen_first, std::vector<int>{SIGUSR1});
  // Each context has its own pending bits, so the first one's call did not use up this delivery.
  iterate_until(second, [&] { return !seen_second.empty(); });
  EXPECT_EQ(seen_second, std::vector<int>{SIGUSR1});

  ASSERT_EQ(::raise(SIGHUP), 0);
  iterate_until(first, [&] { return seen_first.size() == 2; });
  EXPECT_EQ(seen_first, (std::vector<int>{SIGUSR1, SIGHUP}));
  // The handler wakes this context for SIGHUP too, but no watch here matches, so the iteration
  // finds nothing ready.
  EXPECT_FALSE(second.iteration(false));
}

TEST(MainLoopSignals, ASignalWakesAWaitingIteration) {
  MainContext context;
  int seen = 0;
  ASSERT_TRUE(context.add_signal_watch(SIGUSR2, [&](int) { ++seen; return true; }).ok());
  // Sent from another thread while this one may already wait in the loop.
  std::thread sender([] { ::kill(::getpid(), SIGUSR2); });
  // Either order works: a signal sent before the wait leaves the eventfd readable, and one sent
  // during it interrupts or wakes the poll.
  iterate_until(context, [&] { return seen == 1; });
  sender.join();
}

TEST(MainLoopSignals, TheLastWatchGivesTheSignalItsOldDispositionBack) {
  ::signal(SIGUSR1, SIG_IGN);
  {
    MainContext context;
    int calls = 0;
    Result<SourceId> kept = context.add_signal_watch(SIGUSR1, [&](int) { ++calls; return true; });
    Result<SourceId> once = context.add_signal_watch(SIGUSR1, [&](int) { ++calls; return false; });
    ASSERT_TRUE(kept.ok() && once.ok());
    EXPECT_NE(disposition(SIGUSR1), SIG_IGN);
    ::raise(SIGUSR1);
    // One delivery calls both watches, giving 2; the next reaches only the one left, giving 3.
    iterate_until(context, [&] { return calls == 2; });
    // The watch that returned false is gone; one is left, so the signal is still handled.
    EXPECT_NE(disposition(SIGUSR1), SIG_IGN);
    ::raise(SIGUSR1);
    iterate_until(context, [&] { return calls == 3; });
    EXPECT_TRUE(context.remove(*kept));
    EXPECT_EQ(disposition(SIGUSR1), SIG_IGN);

    ASSERT_TRUE(context.add_signal_watch(SIGUSR1, [&](int) { return true; }).ok());
  }
  // Ending the context removes its watches.
  EXPECT_EQ(disposition(SIGUSR1), SIG_IGN);
  ::signal(SIGUSR1, SIG_DFL);
}

TEST(MainLoopSignals, OnlySignalsThatAskTheProgramToActCanBeWatched) {
  MainContext context;
  // Whatever handles SIGSEGV now (the sanitizers install a handler) must stay in place.
  const auto segv_before = disposition(SIGSEGV);
  // Numbers such as 0, 65 and -1 must be refused before anything uses them as an index.
  for (int signum : {SIGKILL, SIGSTOP, SIGSEGV, SIGCHLD, 0, 65, -1}) {
    Result<SourceId> watch = context.add_signal_watch(signum, [](int) { return true; });
    ASSERT_FALSE(watch.ok()) << signum;
    EXPECT_TRUE(watch.error().is(GeneralError::Failed));
    EXPECT_EQ(watch.error().message, "Signal " + std::to_string(signum) + " cannot be watched");
  }
  EXPECT_EQ(disposition(SIGSEGV), segv_before);
}

TEST(MainLoopInvoke, FunctionsFromOtherThreadsRunOnTheLoopInTheirOrder) {
  MainContext context;
  MainLoop loop(&context);
  constexpr int THREADS = 4, EACH = 200;
  std::map<int, std::vector<int>> order;  // touched only on the loop's thread
  // Needs no lock or atomic, since the functions that raise it all run on the loop's thread.
  int ran = 0;
  std::thread::id loop_thread = std::this_thread::get_id();
  bool elsewhere = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        context.invoke([&, t, i] {
          elsewhere = elsewhere || std::this_thread::get_id() != loop_thread;
          order[t].push_back(i);
          if (++ran == THREADS * EACH) loop.quit();
        });
      }
    });
  }
  bool expired = false;
  context.add_timeout(10000, [&] { expired = true; loop.quit(); return false; });
  loop.run();
  // A thread may still be returning from its last invoke(), so it is joined while the context
  // exists.
  for (std::thread& thread : threads) thread.join();
  ASSERT_FALSE(expired);
  EXPECT_FALSE(elsewhere);
  for (int t = 0; t < THREADS; ++t) {
    ASSERT_EQ(order[t].size(), size_t{EACH});
    // Order is checked within a thread only; how the four interleave is left open.
    for (int i = 0; i < EACH; ++i) EXPECT_EQ(order[t][i], i);
  }
}

TEST(MainLoopInvoke, QuitFromAnotherThreadEndsAWaitingRun) {
  MainContext context;
  MainLoop loop(&context);
  bool expired = false;
  SourceId deadline = context.add_timeout(10000, [&] { expired = true; loop.quit(); return false; });
  // The loop has nothing else to do: only the wake-up can end its wait before the deadline.
  std::thread quitter;
  // The thread starts from inside the loop because run() sets its flag on entry and would
  // overwrite an earlier quit().
  context.invoke([&] { quitter = std::thread([&] { loop.quit(); }); });
  loop.run();
  quitter.join();
  EXPECT_FALSE(expired);
  context.remove(deadline);
}

}  // namespace
}  // namespace yarvel
