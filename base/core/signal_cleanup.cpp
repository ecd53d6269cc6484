#include "base/core/signal_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace yarvel {

namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr size_t kSlots = 64;

// Each file slot is published with a release store after its path is in place, so that the
// handler (which only calls unlink) never reads a half-written name.
struct PendingRemoval {
  std::atomic<bool> used{false};
  char path[PATH_MAX]{};  // zero from the start: no slot is touched before it is claimed
};
PendingRemoval pending_removals[kSlots];

// A child slot holds the child's pid, or 0 when free.
std::atomic<pid_t> pending_children[kSlots];

// Ends the registered children: SIGTERM to each, then up to a second for them to go, then
// SIGKILL to those still there, each reaped. Only async-signal-safe calls.
void end_children() {
  bool any = false;
  for (std::atomic<pid_t>& slot : pending_children) {
    pid_t pid = slot.load(std::memory_order_acquire);
    if (pid > 0 && ::kill(pid, SIGTERM) == 0) any = true;
  }
  if (!any) return;
  constexpr int kSteps = 100;
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (int i = 0; i <= kSteps; ++i) {
    bool left = false;
    for (std::atomic<pid_t>& slot : pending_children) {
      pid_t pid = slot.load(std::memory_order_acquire);
      if (pid <= 0) continue;
      pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) {
        slot.store(0, std::memory_order_release);
      } else if (i == kSteps) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      } else {
        left = true;
      }
    }
    if (!left) return;
    ::nanosleep(&step, nullptr);
  }
}

void clean_up_and_reraise(int sig) {
  const int saved_errno = errno;
  end_children();
  for (PendingRemoval& slot : pending_removals) {
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
  errno = saved_errno;
  // The handler was installed with SA_RESETHAND and SA_NODEFER: the signal now does what it
  // would have done without us.
  ::raise(sig);
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_handler = clean_up_and_reraise;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int sig : kCleanupSignals) {
      struct sigaction old;
      if (::sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
        ::sigaction(sig, &action, nullptr);
      }
    }
  });
}

}  // namespace

int signal_cleanup_add_file(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  install_handlers();
  static std::mutex claiming;
  std::lock_guard lock(claiming);
  for (size_t i = 0; i < kSlots; ++i) {
    PendingRemoval& slot = pending_removals[i];
    if (slot.used.load(std::memory_order_relaxed)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true, std::memory_order_release);
    return int(i);
  }
  return -1;
}

void signal_cleanup_drop_file(int& slot) {
  if (slot >= 0) pending_removals[slot].used.store(false, std::memory_order_release);
  slot = -1;
}

int signal_cleanup_add_child(pid_t pid) {
  if (pid <= 0) return -1;
  install_handlers();
  for (size_t i = 0; i < kSlots; ++i) {
    pid_t free = 0;
    if (pending_children[i].compare_exchange_strong(free, pid, std::memory_order_acq_rel)) return int(i);
  }
  return -1;
}

void signal_cleanup_drop_child(int& slot) {
  if (slot >= 0) pending_children[slot].store(0, std::memory_order_release);
  slot = -1;
}

}  // namespace yarvel
