#include "yio/yio-querymodules/querymodules.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <yarvel/core/error.h>
#include <yarvel/core/unique_handle.h>
#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/text.h"
#include "base/core/spawn.h"
#include "base/object/module.h"
#include <yarvel/yarvel-object.h>

namespace yarvel {

namespace {

constexpr const char* CACHE_NAME = "yiomodule.cache";
constexpr const char* QUERY_SYMBOL = "y_io_module_query";

using QueryFunc = char** (*)();

// The modules of a directory are queried in a child process, the worker, so that a module that
// crashes, aborts or calls exit() while it is loaded, queried or unloaded ends only the worker.
// The worker queries the modules in order and writes one record per module on its standard
// output:
//   'S'                                 before the module is touched;
//   then, once the module is unloaded again, one of
//   'N'                                 it gives no line (not loadable, no query, null answer);
//   'A' u32 count, count * (u32 length, bytes)   its answer;
// and 'D' after the last module. A record that is missing tells the parent which module ended the
// worker; the parent names it and starts a new worker with the modules after it. A module that
// takes longer than MODULE_TIMEOUT_MS from its 'S' is taken to hang: the parent ends the worker,
// names the module and goes on in the same way. Modules that run in one worker share its type
// system, as they would in a program that loads them.
enum : char {
  RECORD_START = 'S',
  RECORD_NO_LINE = 'N',
  RECORD_ANSWER = 'A',
  RECORD_DONE = 'D',
};

// How long one module may take to be loaded, queried and unloaded.
constexpr int MODULE_TIMEOUT_MS = 10'000;

void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// In the worker: writes `bytes` to the runner, or leaves when the runner has stopped reading.
void send_to_runner(int fd, std::string_view bytes) {
  if (!fd_write_all(fd, bytes)) ::_exit(1);
}

// In the worker: the record of one module.
std::string query_module(const std::string& path) {
  std::string record;
  // Only a regular file can be a module: anything else (a folder, or a FIFO or device that
  // the loader would hang on or read without end) is passed over without being opened.
  std::unique_ptr<Module> module = Module::open(path, nullptr);
  if (!module) return std::string(1, RECORD_NO_LINE);
  auto query = reinterpret_cast<QueryFunc>(module->symbol(QUERY_SYMBOL));
  char** points = query ? query() : nullptr;
  if (!points) return std::string(1, RECORD_NO_LINE);
  std::vector<std::string_view> names;
  for (char** p = points; *p; ++p) names.emplace_back(*p);
  record += RECORD_ANSWER;
  put_u32(record, static_cast<uint32_t>(names.size()));
  for (std::string_view name : names) put_text(record, name);
  for (char** p = points; *p; ++p) std::free(*p);
  std::free(points);
  module.reset();
  return record;
}

// In the worker, which never returns: queries `paths` and writes the records to `answer_fd`.
[[noreturn]] void worker_main(const std::vector<std::string>& paths, int answer_fd) {
  const char start = RECORD_START, done = RECORD_DONE;
  for (const std::string& path : paths) {
    send_to_runner(answer_fd, std::string_view(&start, 1));
    send_to_runner(answer_fd, query_module(path));
  }
  send_to_runner(answer_fd, std::string_view(&done, 1));
  ::_exit(0);
}

// The size of the whole record at the start of `data`, or none when it is not all there yet.
std::optional<size_t> record_size(std::string_view data) {
  if (data.empty()) return std::nullopt;
  if (data[0] != RECORD_ANSWER) return 1;
  size_t size = 1;
  auto u32_at = [&data](size_t at) -> std::optional<uint32_t> {
    if (data.size() < at + 4) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, data.data() + at, 4);
    return v;
  };
  auto count = u32_at(size);
  if (!count) return std::nullopt;
  size += 4;
  for (uint32_t i = 0; i < *count; ++i) {
    auto length = u32_at(size);
    if (!length) return std::nullopt;
    size += 4 + *length;
  }
  if (data.size() < size) return std::nullopt;
  return size;
}

// Reads the records of a worker's output in turn.
struct RecordReader {
  std::string_view data;

  bool take(char kind) {
    if (data.empty() || data[0] != kind) return false;
    data.remove_prefix(1);
    return true;
  }
  std::optional<uint32_t> u32() {
    if (data.size() < 4) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    data.remove_prefix(4);
    return v;
  }
  std::optional<std::string_view> text() {
    auto length = u32();
    if (!length || data.size() < *length) return std::nullopt;
    std::string_view t = data.substr(0, *length);
    data.remove_prefix(*length);
    return t;
  }
};

// What ended a worker, for the message that names the module it was querying.
std::string describe_end(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    return "was killed by signal " + std::to_string(sig) + " (" + ::strsignal(sig) + ")";
  }
  if (WIFEXITED(wait_status)) return "exited with code " + std::to_string(WEXITSTATUS(wait_status));
  return "ended abnormally";
}

// A name that a cache line cannot hold: the line, the list and the name part are cut at these.
bool is_valid_point_name(std::string_view name) {
  return name.find_first_of("\n,:") == std::string_view::npos;
}

// Runs a worker over `batch` and collects its output up to its 'D' record or its end, or up to
// a module that takes longer than MODULE_TIMEOUT_MS (*overran), when the worker is ended.
// *wait_status receives how the worker ended. False when it could not be started. `err` is
// flushed first, as the worker inherits what is buffered.
bool run_worker(const std::vector<std::string>& batch, std::FILE* err, std::string& output,
                int* wait_status, bool* overran, YError* error) {
  using Clock = std::chrono::steady_clock;
  SpawnOptions options;
  options.stdout_mode = SpawnStream::Pipe;
  options.child_setup = [&batch] {
    // Only the worker's answers go to the parent: what the modules print goes to standard
    // error, and no other descriptor of the parent stays open (the one that reports the
    // child's start among them, which would otherwise hold the parent until the worker ends).
    int answer_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answer_fd < 0) ::_exit(1);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::close_range(3, static_cast<unsigned>(answer_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(answer_fd) + 1, ~0u, 0);
    worker_main(batch, answer_fd);
  };
  // The worker is the set-up step itself and ends there: the program named here is never run.
  // Whatever the worker inherits in stdio buffers must not be written twice.
  std::fflush(stdout);
  std::fflush(err);
  auto child = spawn_async({"/proc/self/exe"}, options, error);
  if (!child) return false;
  UniqueFd answers(child->stdout_fd);
  *overran = false;
  // Read up to the 'D' record rather than to the pipe's end, which a process the module left
  // behind may hold open.
  size_t scanned = 0;
  bool done = false;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(MODULE_TIMEOUT_MS);
  char buffer[4096];
  while (!done) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{answers.get(), POLLIN, 0};
    int r = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      *overran = true;
      ::kill(child->pid, SIGKILL);
      break;
    }
    ssize_t n = r < 0 ? -1 : ::read(answers.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    while (auto size = record_size(std::string_view(output).substr(scanned))) {
      if (output[scanned] == RECORD_START)
        deadline = Clock::now() + std::chrono::milliseconds(MODULE_TIMEOUT_MS);
      done = output[scanned] == RECORD_DONE;
      scanned += *size;
      if (done) break;
    }
  }
  while (::waitpid(child->pid, wait_status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// Appends the cache line of module `name` at `path` for the answer in `reader`.
bool add_answer(RecordReader& reader, const std::string& path, const char* name,
                std::string& cache, std::FILE* err) {
  auto count = reader.u32();
  if (!count) return false;
  std::string line = std::string(name) + ": ";
  bool first = true;
  for (uint32_t i = 0; i < *count; ++i) {
    auto point = reader.text();
    if (!point) return false;
    if (!is_valid_point_name(*point)) {
      std::fprintf(err,
                   "Module %s answers the extension point name %s, which holds a line break, "
                   "comma or colon: left out of the cache\n",
                   path.c_str(), string_quoted(*point, true).c_str());
      continue;
    }
    if (!first) line += ',';
    line += *point;
    first = false;
  }
  cache += line + '\n';
  return true;
}

// Queries the modules `names` of `dirname` and appends their cache lines.
void query_modules(const std::string& dirname, const std::vector<std::string>& names,
                   std::string& cache, std::FILE* err) {
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(build_filename({dirname, name}));
  size_t next = 0;
  while (next < paths.size()) {
    std::vector<std::string> batch(paths.begin() + static_cast<std::ptrdiff_t>(next), paths.end());
    std::string output;
    int wait_status = 0;
    bool overran = false;
    YError error;
    if (!run_worker(batch, err, output, &wait_status, &overran, &error)) {
      std::fprintf(err, "Unable to query the modules of %s: %s\n", dirname.c_str(),
                   error.message.c_str());
      return;
    }
    RecordReader reader{output};
    size_t done = 0;
    bool started = false;
    while (done < batch.size()) {
      started = reader.take(RECORD_START);
      if (!started) break;
      const std::string& path = batch[done];
      if (reader.take(RECORD_NO_LINE)) {
      } else if (!reader.take(RECORD_ANSWER) ||
                 !add_answer(reader, path, names[next + done].c_str(), cache, err)) {
        break;
      }
      started = false;
      ++done;
    }
    if (done == batch.size()) return;
    if (!started) {
      // The worker ended before it got to a module: nothing to blame a module for.
      std::fprintf(err, "Unable to query the modules of %s: the query process %s\n",
                   dirname.c_str(), describe_end(wait_status).c_str());
      return;
    }
    if (overran)
      std::fprintf(err, "Unable to query module %s: no answer within %d seconds, the query "
                   "process was ended\n", batch[done].c_str(), MODULE_TIMEOUT_MS / 1000);
    else
      std::fprintf(err, "Unable to query module %s: the query process %s while it was loaded\n",
                   batch[done].c_str(), describe_end(wait_status).c_str());
    next += done + 1;
  }
}

// Whether what stands at `path` cannot be a cache this tool wrote, so that it is not removed:
// a FIFO, device or socket, or a link to anything but a regular file. A folder is no cache
// either, but trying to remove it says why it stays.
bool is_foreign_file(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

bool is_valid_module_name(std::string_view name) {
  return name.size() >= 6 && name.substr(0, 3) == "lib" && name.substr(name.size() - 3) == ".so";
}

void query_dir(const std::string& dirname, std::FILE* err) {
  if (!Module::supported()) return;
  std::optional<std::vector<std::string>> listed = list_directory(dirname, nullptr);
  if (!listed) {
    std::fprintf(err, "Unable to open directory %s: %s\n", dirname.c_str(), std::strerror(errno));
    return;
  }
  std::vector<std::string> names;
  for (const std::string& name : *listed) {
    if (!is_valid_module_name(name)) continue;
    // The name starts the module's cache line, up to ": ".
    if (name.find_first_of("\n:") != std::string_view::npos) {
      std::fprintf(err, "Module %s has a line break or colon in its name: not loaded\n",
                   string_quoted(build_filename({dirname, name}), true).c_str());
      continue;
    }
    names.push_back(name);
  }
  std::string cache;
  query_modules(dirname, names, cache, err);

  std::string cache_path = build_filename({dirname, CACHE_NAME});
  if (!cache.empty()) {
    YError error;
    if (!file_set_contents(cache_path, cache, &error)) {
      std::fprintf(err, "Unable to create %s: %s\n", cache_path.c_str(), error.message.c_str());
    }
  } else if (!is_foreign_file(cache_path) && unlink(cache_path.c_str()) != 0 && errno != ENOENT) {
    std::fprintf(err, "Unable to unlink %s: %s\n", cache_path.c_str(), std::strerror(errno));
  }
}

int querymodules_main(int argc, char** argv) {
  init_program(argv[0]);
  if (argc < 2) {
    std::printf("Usage: yio-querymodules <directory1> [<directory2> ...]\n");
    std::printf("Will update yiomodule.cache in the listed directories\n");
    return 1;
  }
  // Modules may register types below the object type: the registry must be set up first.
  (void)y_type_name(Y_TYPE_OBJECT);
  for (int i = 1; i < argc; ++i) query_dir(argv[i], stderr);
  return 0;
}

}  // namespace yarvel
