/*
 * Waits for descriptors, child processes, timeouts, idle work, signals and functions from other
 * threads, and calls back when they are ready. Each iteration() asks collect_ready() for the ready
 * sources of the most urgent priority, the lowest number, and dispatches them in the order they
 * were added; a callback that returns false ends its source. invoke(), wakeup() and the signal
 * handler write to the context's eventfd, which is polled with the rest, so they can end a wait.
 * The source map has no lock: add, remove and iterate on one thread, while invoke() and wakeup()
 * may come from others.
 */
#include <yarvel/core/main_loop.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>

namespace yarvel {

using Clock = std::chrono::steady_clock;

// One record for every kind; `kind` tells which group of fields counts. Shared ownership lets a
// source removed in the middle of an iteration live on in that iteration's ready list.
struct MainContext::Source {
  enum Kind { Fd, Child, Timeout, Idle, Signal, Invoke };

  Kind kind = Idle;
  SourceId id = 0;
  int priority = PRIORITY_DEFAULT;
  uint64_t sequence = 0;
  bool destroyed = false;

  // Descriptor watch.
  int fd = -1;
  unsigned conditions = 0;
  unsigned revents = 0;
  FdCallback fd_callback;

  // Child watch: a pidfd when the kernel has them, else the child is polled with waitpid.
  pid_t pid = 0;
  int pidfd = -1;
  // Once true, the child has been reaped and `pid` is not waited for again, as the kernel may
  // reuse the number.
  bool child_done = false;
  int wait_status = 0;
  ChildCallback child_callback;

  // Timeout and idle.
  unsigned interval_ms = 0;
  Clock::time_point deadline;
  SourceCallback callback;

  // Signal watch: the signal arrived since the callback last ran.
  int signum = 0;
  bool signal_seen = false;
  SignalCallback signal_callback;

  ~Source() {
    if (pidfd >= 0) ::close(pidfd);
  }

  // Reaps the child without blocking; true once its status is known.
  bool try_reap() {
    if (child_done) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      wait_status = status;
      child_done = true;
    } else if (r < 0) {
      // Reaped by someone else, or not our child: report it as ended rather than wait for ever.
      wait_status = 0;
      child_done = true;
    }
    return child_done;
  }
};

namespace {

// poll() reports these whether asked or not, so they are left out of the request and let through
// the filter. The IO_ bits go to poll() unconverted and so have to equal its own.
constexpr unsigned ALWAYS_REPORTED = IO_ERR | IO_HUP | IO_NVAL;
// How often a child without a pidfd is looked at.
constexpr int CHILD_POLL_MS = 10;

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

int ms_until(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  // Rounded up: with 0.4 ms left, rounding down would give a poll of 0 ms and make the loop spin
  // until the deadline, while 1 ms lets it sleep past it.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The contexts that watch signals, as the signal handler reaches them: each claims a slot with
// its eventfd, and the handler marks the signal in every claimed slot and wakes its context. The
// handler uses only lock-free atomics and write(2), which are safe in a signal handler; `busy`
// lets a context that gives its slot up wait for a handler still writing to its descriptor.
struct SignalSlot {
  std::atomic<int> fd{-1};
  std::atomic<uint64_t> pending{0};  // bit N: signal N arrived
  std::atomic<int> busy{0};
};
// A lock hidden inside an atomic could deadlock if the signal interrupted the thread that holds
// it.
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
constexpr size_t SIGNAL_SLOTS = 16;
SignalSlot signal_slots[SIGNAL_SLOTS];
// Guards the claims of slots and the dispositions below; never taken by the handler.
std::mutex signal_mutex;
int signal_watch_count[NSIG];
struct sigaction signal_previous[NSIG];

bool signal_is_watchable(int signum) {
  switch (signum) {
    case SIGINT: case SIGTERM: case SIGHUP: case SIGUSR1: case SIGUSR2: case SIGWINCH:
      return true;
    default:
      return false;
  }
}

void on_signal(int signum) {
  int saved_errno = errno;
  for (SignalSlot& slot : signal_slots) {
    // Raised before the descriptor is read: a context that stores -1 and then sees `busy` at 0
    // knows that no handler still holds its descriptor.
    slot.busy.fetch_add(1);
    int fd = slot.fd.load();
    if (fd >= 0) {
      // The bit goes in before the write, so the loop that wakes finds it. SIGINT, which is 2,
      // sets bit 2, the value 4.
      slot.pending.fetch_or(uint64_t{1} << signum);
      uint64_t one = 1;
      [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
    }
    slot.busy.fetch_sub(1);
  }
  errno = saved_errno;
}

// One watch of `signum` fewer; the last one gives the signal its old disposition back.
void release_signal(int signum) {
  std::lock_guard<std::mutex> lock(signal_mutex);
  if (--signal_watch_count[signum] == 0) ::sigaction(signum, &signal_previous[signum], nullptr);
}

}  // namespace

struct MainContext::Wake {
  int fd = -1;  // eventfd; -1 when none could be made (then it is looked at every iteration)
  std::mutex mutex;
  std::vector<std::function<void()>> invoked;  // guarded by mutex
  // Lets the loop look for waiting functions without the lock; changed only under the mutex,
  // together with the vector.
  std::atomic<bool> has_invoked{false};
  std::shared_ptr<Source> invoke_source;  // ready while functions wait; not in sources_
  int slot = -1;                          // the signal slot claimed, or -1
};

MainContext::MainContext() : wake_(std::make_unique<Wake>()) {
  wake_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wake_->invoke_source = std::make_shared<Source>();
  wake_->invoke_source->kind = Source::Invoke;
  // The first number handed out, so at equal priority invoked functions run before every other
  // source.
  wake_->invoke_source->sequence = next_sequence_++;
}

MainContext::~MainContext() {
  for (auto& [id, source] : sources_) {
    source->destroyed = true;
    if (source->kind == Source::Signal) release_signal(source->signum);
  }
  if (wake_->slot >= 0) {
    std::lock_guard<std::mutex> lock(signal_mutex);
    SignalSlot& slot = signal_slots[wake_->slot];
    // Withdrawn and waited for before the eventfd is closed below; otherwise a handler could write
    // to a descriptor number that has been reused.
    slot.fd.store(-1);
    while (slot.busy.load() != 0) sched_yield();
  }
  if (wake_->fd >= 0) ::close(wake_->fd);
}

MainContext& MainContext::default_context() {
  static MainContext context;
  return context;
}

SourceId MainContext::add(std::shared_ptr<Source> source) {
  source->id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;
  source->sequence = next_sequence_++;
  SourceId id = source->id;
  sources_[id] = std::move(source);
  return id;
}

SourceId MainContext::add_fd_watch(int fd, unsigned conditions, FdCallback callback, int priority) {
  auto source = std::make_shared<Source>();
  source->kind = Source::Fd;
  source->fd = fd;
  source->conditions = conditions;
  source->fd_callback = std::move(callback);
  source->priority = priority;
  return add(std::move(source));
}

bool MainContext::modify_fd_watch(SourceId id, unsigned conditions) {
  auto it = sources_.find(id);
  if (it == sources_.end() || it->second->kind != Source::Fd) return false;
  it->second->conditions = conditions;
  return true;
}

SourceId MainContext::add_child_watch(pid_t pid, ChildCallback callback, int priority) {
  auto source = std::make_shared<Source>();
  source->kind = Source::Child;
  source->pid = pid;
  source->pidfd = pidfd_open(pid);
  source->child_callback = std::move(callback);
  source->priority = priority;
  return add(std::move(source));
}

SourceId MainContext::add_timeout(unsigned interval_ms, SourceCallback callback, int priority) {
  auto source = std::make_shared<Source>();
  source->kind = Source::Timeout;
  source->interval_ms = interval_ms;
  source->deadline = Clock::now() + std::chrono::milliseconds(interval_ms);
  source->callback = std::move(callback);
  source->priority = priority;
  return add(std::move(source));
}

// Ready at every look, so the loop does not sleep while one is there, and less urgent sources wait
// until it is removed.
SourceId MainContext::add_idle(SourceCallback callback, int priority) {
  auto source = std::make_shared<Source>();
  source->kind = Source::Idle;
  source->callback = std::move(callback);
  source->priority = priority;
  return add(std::move(source));
}

Result<SourceId> MainContext::add_signal_watch(int signum, SignalCallback callback, int priority) {
  if (!signal_is_watchable(signum)) {
    return make_error(GeneralError::Failed, "Signal " + std::to_string(signum) + " cannot be watched");
  }
  {
    std::lock_guard<std::mutex> lock(signal_mutex);
    if (wake_->slot < 0) {
      if (wake_->fd < 0) {
        return make_error(GeneralError::Failed, "The main context has no wake-up descriptor");
      }
      for (size_t i = 0; i < SIGNAL_SLOTS && wake_->slot < 0; ++i) {
        if (signal_slots[i].fd.load() >= 0) continue;
        // Bits left from an earlier owner of the slot are cleared before the descriptor makes it
        // visible to the handler.
        signal_slots[i].pending.store(0);
        signal_slots[i].fd.store(wake_->fd);
        wake_->slot = static_cast<int>(i);
      }
      if (wake_->slot < 0) {
        return make_error(GeneralError::Failed, "Too many main contexts watch signals");
      }
    }
    // Only the first watch of a signal in the process installs the handler; doing it again would
    // save on_signal itself as the disposition to restore.
    if (signal_watch_count[signum] == 0) {
      struct sigaction action = {};
      action.sa_handler = on_signal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      if (::sigaction(signum, &action, &signal_previous[signum]) != 0) {
        YError error;
        set_error_from_errno(&error, errno, "Cannot handle signal " + std::to_string(signum));
        return error;
      }
    }
    ++signal_watch_count[signum];
  }
  auto source = std::make_shared<Source>();
  source->kind = Source::Signal;
  source->signum = signum;
  source->signal_callback = std::move(callback);
  source->priority = priority;
  return add(std::move(source));
}

void MainContext::invoke(std::function<void()> function) {
  {
    std::lock_guard<std::mutex> lock(wake_->mutex);
    wake_->invoked.push_back(std::move(function));
    wake_->has_invoked.store(true);
  }
  wakeup();
}

void MainContext::wakeup() {
  if (wake_->fd < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_->fd, &one, sizeof one);
}

void MainContext::take_wakeups(const std::function<void(const std::shared_ptr<Source>&)>& mark) {
  // Drained before the pending bits are taken: a signal in between writes again and wakes the next
  // poll. The other way round, its wake-up would be swallowed and its bit left waiting.
  if (wake_->fd >= 0) {
    uint64_t count;
    [[maybe_unused]] ssize_t drained = ::read(wake_->fd, &count, sizeof count);
  }
  uint64_t signals = wake_->slot >= 0 ? signal_slots[wake_->slot].pending.exchange(0) : 0;
  for (auto& [id, source] : sources_) {
    // With SIGINT pending the bits are 4, and 4 >> 2 ends in 1. A watch already flagged was marked
    // in the first pass, so it is not listed twice.
    if (source->kind == Source::Signal && (signals >> source->signum) & 1 && !source->signal_seen) {
      source->signal_seen = true;
      mark(source);
    }
  }
}

// Works inside callbacks, the source's own included, because iteration() keeps its own references
// and checks `destroyed`. An unknown or already removed id gives false.
bool MainContext::remove(SourceId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return false;
  it->second->destroyed = true;
  if (it->second->kind == Source::Signal) release_signal(it->second->signum);
  sources_.erase(it);
  return true;
}

// Looks first at what is ready without polling, then polls, then keeps only the most urgent. What
// is left out is not lost: its flag, deadline or unread input makes it ready again at the next
// call.
std::vector<std::shared_ptr<MainContext::Source>> MainContext::collect_ready(int timeout_ms) {
  std::vector<std::shared_ptr<Source>> ready;
  int best = INT_MAX;
  auto mark = [&](const std::shared_ptr<Source>& source) {
    ready.push_back(source);
    best = std::min(best, source->priority);
  };

  // Sources that are ready without polling, and the longest the poll may wait.
  Clock::time_point now = Clock::now();
  int wait_ms = timeout_ms;
  auto shorten = [&](int ms) {
    // A negative wait has no limit, so the first bound replaces it: from -1, timeouts due in 50
    // and 10 ms make it 50, then 10.
    if (wait_ms < 0 || ms < wait_ms) wait_ms = ms;
  };
  for (auto& [id, source] : sources_) {
    source->revents = 0;
    switch (source->kind) {
      case Source::Idle:
        mark(source);
        break;
      case Source::Timeout:
        if (source->deadline <= now) mark(source);
        else shorten(ms_until(source->deadline, now));
        break;
      case Source::Child:
        if (source->child_done || (source->pidfd < 0 && source->try_reap())) mark(source);
        else if (source->pidfd < 0) shorten(CHILD_POLL_MS);
        break;
      case Source::Signal:
        if (source->signal_seen) mark(source);
        break;
      case Source::Fd:
      case Source::Invoke:
        break;
    }
  }
  if (wake_->has_invoked.load()) mark(wake_->invoke_source);
  if (!ready.empty()) wait_ms = 0;

  // Poll the descriptors that could still take part: only those at least as urgent as the best
  // source already ready.
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Source>> polled;
  for (auto& [id, source] : sources_) {
    if (source->priority > best) continue;
    if (source->kind == Source::Fd) {
      fds.push_back({source->fd, static_cast<short>(source->conditions & ~ALWAYS_REPORTED), 0});
      polled.push_back(source);
    } else if (source->kind == Source::Child && source->pidfd >= 0 && !source->child_done) {
      fds.push_back({source->pidfd, POLLIN, 0});
      polled.push_back(source);
    }
  }
  // The wake-up descriptor always takes part, last.
  if (wake_->fd >= 0) fds.push_back({wake_->fd, POLLIN, 0});
  int n = ::poll(fds.data(), fds.size(), wait_ms);
  // A signal that interrupted the wait has written to the wake-up descriptor by now.
  if (n < 0 && errno == EINTR) n = ::poll(fds.data(), fds.size(), 0);
  bool woken = wake_->fd < 0 || (n > 0 && (fds.back().revents & POLLIN));
  if (woken) {
    take_wakeups(mark);
    // A function may have come in during the wait; the search keeps the source from being listed
    // twice when the first check already marked it.
    if (wake_->has_invoked.load() &&
        std::find(ready.begin(), ready.end(), wake_->invoke_source) == ready.end()) {
      mark(wake_->invoke_source);
    }
  }
  if (n > 0) {
    for (size_t i = 0; i < polled.size(); ++i) {
      auto& source = polled[i];
      unsigned revents = static_cast<unsigned short>(fds[i].revents);
      if (source->kind == Source::Fd) {
        revents &= source->conditions | ALWAYS_REPORTED;
        if (revents) {
          source->revents = revents;
          mark(source);
        }
      } else if (revents && source->try_reap()) {
        mark(source);
      }
    }
  }

  // Timeouts that expired while waiting.
  if (wait_ms != 0) {
    now = Clock::now();
    for (auto& [id, source] : sources_) {
      if (source->kind == Source::Timeout && source->deadline <= now &&
          std::find(ready.begin(), ready.end(), source) == ready.end()) {
        mark(source);
      }
    }
  }

  // Sources marked before a more urgent one turned up in the poll are dropped: priorities 0, 0 and
  // -1 leave only the -1.
  std::erase_if(ready, [&](const std::shared_ptr<Source>& s) { return s->priority != best; });
  std::sort(ready.begin(), ready.end(),
            [](const auto& a, const auto& b) { return a->sequence < b->sequence; });
  return ready;
}

// Calls no callback. Although the look may reap children and take signal bits, the results stay in
// the sources for the next iteration().
bool MainContext::pending() { return !collect_ready(0).empty(); }

bool MainContext::iteration(bool may_block) {
  auto ready = collect_ready(may_block ? -1 : 0);
  for (auto& source : ready) {
    if (source->destroyed) continue;
    bool keep = true;
    switch (source->kind) {
      case Source::Fd:
        keep = source->fd_callback(source->fd, source->revents);
        break;
      case Source::Child:
        keep = false;
        source->child_callback(source->pid, source->wait_status);
        break;
      case Source::Timeout:
        keep = source->callback();
        // Counted from the end of the callback, so missed ticks do not pile up: with 100 ms and a
        // callback of 30 ms, runs start about 130 ms apart.
        source->deadline = Clock::now() + std::chrono::milliseconds(source->interval_ms);
        break;
      case Source::Idle:
        keep = source->callback();
        break;
      case Source::Signal:
        // Cleared before the call, so a signal noticed by an iteration nested in the callback gets
        // a call of its own.
        source->signal_seen = false;
        keep = source->signal_callback(source->signum);
        break;
      case Source::Invoke: {
        std::vector<std::function<void()>> functions;
        {
          std::lock_guard<std::mutex> lock(wake_->mutex);
          // Taken out under the lock and run without it, so a function can call invoke() itself;
          // what it adds runs in a later iteration.
          functions.swap(wake_->invoked);
          wake_->has_invoked.store(false);
        }
        for (auto& function : functions) function();
        break;
      }
    }
    if (!keep && !source->destroyed) remove(source->id);
  }
  return !ready.empty();
}

MainLoop::MainLoop(MainContext* context)
    : context_(context ? context : &MainContext::default_context()) {}

void MainLoop::run() {
  // Set here, so quit() takes effect only after run() has begun.
  running_ = true;
  while (running_) context_->iteration(true);
}

void MainLoop::quit() {
  // Cleared before the wake-up, so the loop that wakes sees it and stops.
  running_ = false;
  context_->wakeup();
}

}  // namespace yarvel
