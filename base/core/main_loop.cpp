#include <yarvel/core/main_loop.h>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace yarvel {

using Clock = std::chrono::steady_clock;

struct MainContext::Source {
  enum Kind { Fd, Child, Timeout, Idle };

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
  bool child_done = false;
  int wait_status = 0;
  ChildCallback child_callback;

  // Timeout and idle.
  unsigned interval_ms = 0;
  Clock::time_point deadline;
  SourceCallback callback;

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
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

MainContext::MainContext() = default;
MainContext::~MainContext() {
  for (auto& [id, source] : sources_) source->destroyed = true;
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

SourceId MainContext::add_idle(SourceCallback callback, int priority) {
  auto source = std::make_shared<Source>();
  source->kind = Source::Idle;
  source->callback = std::move(callback);
  source->priority = priority;
  return add(std::move(source));
}

bool MainContext::remove(SourceId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return false;
  it->second->destroyed = true;
  sources_.erase(it);
  return true;
}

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
      case Source::Fd:
        break;
    }
  }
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
  int n = ::poll(fds.data(), fds.size(), wait_ms);
  if (n > 0) {
    for (size_t i = 0; i < fds.size(); ++i) {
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

  std::erase_if(ready, [&](const std::shared_ptr<Source>& s) { return s->priority != best; });
  std::sort(ready.begin(), ready.end(),
            [](const auto& a, const auto& b) { return a->sequence < b->sequence; });
  return ready;
}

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
        source->deadline = Clock::now() + std::chrono::milliseconds(source->interval_ms);
        break;
      case Source::Idle:
        keep = source->callback();
        break;
    }
    if (!keep && !source->destroyed) remove(source->id);
  }
  return !ready.empty();
}

MainLoop::MainLoop(MainContext* context)
    : context_(context ? context : &MainContext::default_context()) {}

void MainLoop::run() {
  running_ = true;
  while (running_) context_->iteration(true);
}

void MainLoop::quit() { running_ = false; }

}  // namespace yarvel
