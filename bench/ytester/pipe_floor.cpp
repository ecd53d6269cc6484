// The least that writing a test log one piece per test case can cost, for bench/ytester/run.
//
//   pipe_floor [CASES]   (default 10,000)
//
// Encodes the test log of a program of CASES empty cases ("/many/0", "/many/1", ...) as the
// test framework writes it: one piece per case (the end of the case before it and its start),
// the first piece with the program's and the suite's start, and the suite's end after the last
// one. Then a child writes the pieces, one write() each, to a 1 MiB pipe that the parent drains
// as ytester does (poll, read all there is, let the writer go on for a while), and again to
// /dev/null. Prints the median of several runs of the encoding, and of the writer's time for
// all the pieces, as
//   encode SECONDS
//   pipe SECONDS
//   null SECONDS
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/test/testlog.h"

using namespace yarvel;

namespace {

// The events a case's end carries: status, number of forks, duration.
constexpr long double STOP_NUMBERS[] = {0.0L, 0.0L, 1.5e-7L};

void append(std::string& out, TestLogType type, std::initializer_list<std::string_view> strings,
            std::span<const long double> numbers = {}) {
  test_log_append(out, static_cast<uint32_t>(type),
                  std::span<const std::string_view>(strings.begin(), strings.size()), numbers);
}

std::vector<std::string> log_pieces(int cases) {
  std::vector<std::string> pieces;
  std::string piece;
  append(piece, TestLogType::StartBinary, {"./ytester-sample", "Y1S0123456789abcdef"});
  append(piece, TestLogType::StartSuite, {"/"});
  for (int i = 0; i < cases; ++i) {
    std::string path = "/many/" + std::to_string(i);
    append(piece, TestLogType::StartCase, {path});
    pieces.push_back(piece);
    piece.clear();
    append(piece, TestLogType::StopCase, {}, STOP_NUMBERS);
  }
  append(piece, TestLogType::StopSuite, {});
  pieces.push_back(piece);
  return pieces;
}

// The child's time for writing every piece to `fd`, reported through `result_fd`.
[[noreturn]] void write_pieces(const std::vector<std::string>& pieces, int fd, int result_fd) {
  auto begin = std::chrono::steady_clock::now();
  for (const std::string& p : pieces)
    if (::write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size())) ::_exit(1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (::write(result_fd, &seconds, sizeof seconds) != sizeof seconds) ::_exit(1);
  ::_exit(0);
}

// Drains `fd` until its writer has gone, as ytester reads a test log.
void drain(int fd) {
  static char buffer[64 * 1024];
  for (;;) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, -1) < 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return;
    if (n > 0 && n < static_cast<ssize_t>(sizeof buffer) / 2) {
      pollfd end{fd, 0, 0};
      timespec gather{0, 500 * 1000};
      ::ppoll(&end, 1, &gather, nullptr);
    }
  }
}

double run_once(const std::vector<std::string>& pieces, bool to_pipe) {
  int result[2], log[2];
  if (::pipe(result) != 0 || ::pipe(log) != 0) std::exit(1);
  ::fcntl(log[1], F_SETPIPE_SZ, 1 << 20);
  ::fcntl(log[0], F_SETFL, O_NONBLOCK);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(log[0]);
    ::close(result[0]);
    int fd = to_pipe ? log[1] : ::open("/dev/null", O_WRONLY);
    write_pieces(pieces, fd, result[1]);
  }
  ::close(log[1]);
  ::close(result[1]);
  drain(log[0]);
  ::close(log[0]);
  double seconds = -1;
  if (::read(result[0], &seconds, sizeof seconds) != sizeof seconds) std::exit(1);
  ::close(result[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (status != 0) std::exit(1);
  return seconds;
}

template <typename Run>
double median_of(Run&& run) {
  std::vector<double> times;
  for (int i = 0; i < 31; ++i) times.push_back(run());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The framework's work for the pieces but the writes: each encoded into one buffer, reused.
double encode_once(const std::vector<std::string>& paths) {
  std::string piece;
  size_t bytes = 0;
  auto begin = std::chrono::steady_clock::now();
  for (const std::string& path : paths) {
    piece.clear();
    append(piece, TestLogType::StopCase, {}, STOP_NUMBERS);
    append(piece, TestLogType::StartCase, {path});
    bytes += piece.size();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return bytes > 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int cases = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::vector<std::string> pieces = log_pieces(cases);
  std::vector<std::string> paths;
  for (int i = 0; i < cases; ++i) paths.push_back("/many/" + std::to_string(i));
  std::printf("encode %.6f\n", median_of([&] { return encode_once(paths); }));
  std::printf("pipe %.6f\n", median_of([&] { return run_once(pieces, true); }));
  std::printf("null %.6f\n", median_of([&] { return run_once(pieces, false); }));
  return 0;
}
