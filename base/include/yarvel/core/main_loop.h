// The main loop: a main context holds event sources (descriptor watches, child watches, timeouts,
// idle callbacks), each with a priority; one iteration waits for the sources to become ready and
// dispatches the ready ones of the most urgent priority. A loop object runs iterations until it is
// told to quit. Everything runs in one thread; callbacks may add and remove sources freely.
//
// Priorities are integers, smaller is more urgent. Within one priority, sources run in the order
// they were added.
//
// Two ways in from outside the loop's thread: Unix signals, delivered to signal watches as
// callbacks on the loop, and invoke(), which any thread may call to have a function run on the
// loop (both wake a waiting iteration through an eventfd).
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <yarvel/core/result.h>

namespace yarvel {

///@{
/// Priorities of sources: a lower number is more urgent.
inline constexpr int PRIORITY_HIGH = -100;
inline constexpr int PRIORITY_DEFAULT = 0;
inline constexpr int PRIORITY_HIGH_IDLE = 100;
inline constexpr int PRIORITY_DEFAULT_IDLE = 200;
inline constexpr int PRIORITY_LOW = 300;
///@}

/// Conditions of a descriptor watch (the poll(2) bits).
enum IOCondition : unsigned {
  IO_IN = 0x001,    // data to read (or end of stream)
  IO_PRI = 0x002,   // urgent data
  IO_OUT = 0x004,   // writing will not block
  IO_ERR = 0x008,   // error condition (always reported)
  IO_HUP = 0x010,   // hung up (always reported)
  IO_NVAL = 0x020,  // descriptor not open (always reported)
};

/// Identifies a source in its context; 0 is never a valid id.
using SourceId = unsigned;

/// Called with the descriptor and the conditions that hold; return false to remove the watch.
using FdCallback = std::function<bool(int fd, unsigned conditions)>;
/// Called once with the process id and its wait status (as waitpid gives it); the child is reaped.
using ChildCallback = std::function<void(pid_t pid, int wait_status)>;
/// Return false to remove the source.
using SourceCallback = std::function<bool()>;
/// Called with the signal number; return false to remove the watch.
using SignalCallback = std::function<bool(int signum)>;

/// A set of event sources (descriptors, child processes, timeouts, idle callbacks) and the
/// dispatching of those that are ready, most urgent priority first.
class MainContext {
 public:
  /// A context without sources.
  MainContext();
  ~MainContext();
  MainContext(const MainContext&) = delete;
  MainContext& operator=(const MainContext&) = delete;

  /// The context that the tools use when none is named.
  static MainContext& default_context();

  /// Watches `fd` for `conditions` (IO_ERR, IO_HUP and IO_NVAL are always reported).
  SourceId add_fd_watch(int fd, unsigned conditions, FdCallback callback,
                        int priority = PRIORITY_DEFAULT);
  /// Changes the conditions an existing descriptor watch waits for. False for an unknown id.
  bool modify_fd_watch(SourceId id, unsigned conditions);

  /// Watches for the end of child process `pid` (a child of this process that nobody else reaps).
  /// The callback reaps it and the source goes away after it ran.
  SourceId add_child_watch(pid_t pid, ChildCallback callback, int priority = PRIORITY_DEFAULT);

  /// Calls `callback` every `interval_ms` milliseconds while it returns true.
  SourceId add_timeout(unsigned interval_ms, SourceCallback callback,
                       int priority = PRIORITY_DEFAULT);

  /// Calls `callback` whenever nothing more urgent is ready, while it returns true.
  SourceId add_idle(SourceCallback callback, int priority = PRIORITY_DEFAULT_IDLE);

  /// Calls `callback` on this context after the process received `signum` (SIGINT, SIGTERM,
  /// SIGHUP, SIGUSR1, SIGUSR2 or SIGWINCH), once for any number of deliveries since the last
  /// call, until it returns false. While a signal has a watch in any context it no longer ends
  /// the process; the disposition it had before returns when its last watch goes. Other signals
  /// fail (GeneralError).
  Result<SourceId> add_signal_watch(int signum, SignalCallback callback,
                                    int priority = PRIORITY_DEFAULT);

  /// Runs `function` once on this context, in the thread that iterates it; callable from any
  /// thread, and a waiting iteration wakes up for it. Functions run in the order they were given,
  /// at the default priority.
  void invoke(std::function<void()> function);
  /// Makes a waiting iteration return soon; callable from any thread.
  void wakeup();

  /// Removes a source; its callback is not called again. False for an unknown id.
  bool remove(SourceId id);

  /// Whether a source is ready now (nothing is dispatched).
  bool pending();

  /// Runs one iteration: waits (when `may_block`) until a source is ready, then dispatches the
  /// ready sources of the most urgent priority. Returns whether anything was dispatched.
  bool iteration(bool may_block);

  /// One registered source (defined by the implementation).
  struct Source;

 private:
  // Collects the ready sources of the most urgent ready priority, polling with `timeout_ms`
  // (-1 waits for ever, 0 only looks).
  YARVEL_INTERNAL std::vector<std::shared_ptr<Source>> collect_ready(int timeout_ms);
  YARVEL_INTERNAL SourceId add(std::shared_ptr<Source> source);

  // Takes what arrived from outside the loop's thread (signals, invoked functions) and marks the
  // sources that it makes ready.
  YARVEL_INTERNAL void take_wakeups(
      const std::function<void(const std::shared_ptr<Source>&)>& mark);

  std::map<SourceId, std::shared_ptr<Source>> sources_;
  SourceId next_id_ = 1;
  uint64_t next_sequence_ = 0;
  // The eventfd that wakes the context, the functions invoked on it and its place among the
  // contexts that watch signals.
  struct YARVEL_INTERNAL Wake;
  std::unique_ptr<Wake> wake_;
};

/// Runs the iterations of a context until told to stop.
class MainLoop {
 public:
  /// A loop over `context` (the default context when null).
  explicit MainLoop(MainContext* context = nullptr);

  /// Iterates, blocking, until quit() is called.
  void run();
  /// Makes run() return after the current iteration; callable from any thread.
  void quit();
  /// Whether run() is iterating.
  bool is_running() const { return running_; }
  /// The context this loop iterates.
  MainContext& context() { return *context_; }

 private:
  MainContext* context_;
  std::atomic<bool> running_ = false;
};

}  // namespace yarvel

YARVEL_API_END
