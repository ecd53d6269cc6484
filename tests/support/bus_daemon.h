// Test support for everything that talks to a message bus: a child process whose standard output
// is read line by line, and a private dbus-daemon on a socket in a directory of the test. Both are
// stopped and reaped when the object goes, on every path out of a test.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yarvel::testing {

class ChildProcess {
 public:
  /// Starts argv[0] (looked up in PATH) with its standard output on a pipe to this process and
  /// its standard error inherited; `env` is set in the child on top of this environment.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  /// The next line of standard output (without its newline), or none when the child closed it
  /// or nothing came within `timeout_ms`.
  std::optional<std::string> read_line(int timeout_ms);

  /// Reads lines until one equals `wanted` (true) or none comes in time (false); the lines read
  /// are appended to *seen when given.
  bool wait_for_line(const std::string& wanted, int timeout_ms, std::vector<std::string>* seen = nullptr);

  /// Ends the child (SIGTERM, then SIGKILL when it does not go) and reaps it; returns its wait
  /// status.
  int stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
  std::string buffer_;
};

/// A private session-type message bus listening in `dir`; services described by ".service"
/// files in `service_dir` (when given) can be started on demand.
class TestBusDaemon {
 public:
  explicit TestBusDaemon(const std::string& dir, const std::string& service_dir = {});
  /// The address to connect to; empty when the daemon did not start.
  const std::string& address() const { return address_; }
  /// Ends the daemon, as a bus that dies under its clients.
  void stop();

 private:
  std::optional<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace yarvel::testing
