/*
 * Runs a child program with its standard output on a pipe and, on top of that, a private
 * dbus-daemon. Output gathers in buffer_, from which read_line cuts one line per call;
 * wait_for_line repeats that until a line matches. The destructor ends and reaps the child through
 * stop before it closes the pipe. TestBusDaemon writes a configuration, starts the daemon as such
 * a child and takes its first output line as the address.
 */
#include "tests/support/bus_daemon.h"

#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace yarvel::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ChildSetup setup{devnull, out[1], -1, "", {}};
  for (const auto& [name, value] : env) setup.env[name] = value;
  pid_ = fork();
  if (pid_ == 0) exec_child(argv, setup);
  if (devnull >= 0) close(devnull);
  // The parent must drop its write end, or read would not report end of file after the child
  // exits.
  close(out[1]);
  out_ = out[0];
  if (pid_ < 0) {
    close(out_);
    out_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  stop();
  if (out_ >= 0) close(out_);
}

// Buffered lines are returned before the deadline is checked, so they come even with a timeout of
// 0. Reading "a\nb" returns "a" and keeps "b" until its newline arrives; at end of file an
// unterminated rest is not returned.
std::optional<std::string> ChildProcess::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    int r = poll(&fd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool ChildProcess::wait_for_line(const std::string& wanted, int timeout_ms,
                                 std::vector<std::string>* seen) {
  // One deadline covers all lines: once 300 of 1000 ms are used, the next read_line gets at most
  // 700.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    auto line = read_line(static_cast<int>(left));
    if (!line) return false;
    if (seen) seen->push_back(*line);
    if (*line == wanted) return true;
  }
}

int ChildProcess::stop() {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  // Checks up to 200 times, 10 ms apart, so SIGKILL follows after about two seconds.
  for (int i = 0; i < 200; ++i) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      // With pid_ at 0, later calls return the stored status instead of signalling a process id
      // that may be reused.
      pid_ = 0;
      return status_;
    }
    usleep(10'000);
  }
  kill(pid_, SIGKILL);
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  return status_;
}

TestBusDaemon::TestBusDaemon(const std::string& dir, const std::string& service_dir) {
  std::string config = dir + "/bus.conf";
  {
    // The inner block closes the stream, so the configuration is written out before the daemon
    // starts.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        << dir
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n";
    if (!service_dir.empty()) out << "  <servicedir>" << service_dir << "</servicedir>\n";
    out << "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  // With --nofork the daemon stays the direct child, the process that stop signals and reaps.
  daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork",
                                           "--print-address=1"});
  if (auto line = daemon_->read_line(20'000)) address_ = *line;
}

void TestBusDaemon::stop() {
  if (daemon_) daemon_->stop();
}

}  // namespace yarvel::testing
