#include "base/core/file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace yarvel {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

std::string quoted(std::string_view path) {
  std::string text = "'";
  text += path;
  text += "'";
  return text;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Random bytes for unique names; the kernel's generator, or a clock-and-pid mix when that is
// not available (uniqueness is enforced by O_EXCL in any case).
void fill_random(unsigned char* buffer, size_t size) {
  ssize_t got = getrandom(buffer, size, GRND_NONBLOCK);
  if (got == ssize_t(size)) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  static uint64_t counter = 0;
  uint64_t state = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20) ^ (uint64_t(getpid()) << 40) ^
                   (++counter * 0x9E3779B97F4A7C15ull);
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    buffer[i] = static_cast<unsigned char>(state);
  }
}

}  // namespace

std::optional<std::string> file_get_contents(const std::string& path, YError* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    set_error_from_errno(error, errno, "Failed to open file " + quoted(path));
    return std::nullopt;
  }
  struct stat st = {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    set_error_from_errno(error, EISDIR, "Failed to read file " + quoted(path));
    return std::nullopt;
  }
  // A regular file is read into a buffer of its size with one read; the file is taken as it was
  // when it was opened, so a read that fills the buffer ends there instead of asking once more
  // for the end. Other files (pipes, devices, those whose size reads 0) are read until the end.
  std::string contents;
  bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  size_t filled = 0;
  contents.resize(sized ? size_t(st.st_size) : 65536);
  while (true) {
    if (filled == contents.size()) {
      if (sized) break;
      contents.resize(contents.size() * 2);
    }
    ssize_t n = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error_from_errno(error, errno, "Failed to read file " + quoted(path));
      return std::nullopt;
    }
    if (n == 0) break;
    filled += size_t(n);
  }
  contents.resize(filled);
  return contents;
}

bool file_set_contents(const std::string& path, std::string_view contents, YError* error,
                       std::optional<mode_t> mode) {
  std::string temp = path + ".XXXXXX";
  // Opened with 0666 so that the umask applies unless an explicit mode is asked for.
  UniqueFd fd = file_make_unique(temp, error, mode ? *mode : 0666);
  if (!fd) return false;

  auto fail = [&](int err, std::string what) {
    fd.reset();
    ::unlink(temp.c_str());
    return set_error_from_errno(error, err, what);
  };
  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(errno, "Failed to set the mode of " + quoted(temp));
  if (!write_all(fd.get(), contents)) return fail(errno, "Failed to write file " + quoted(temp));
  if (::fsync(fd.get()) != 0) return fail(errno, "Failed to write file " + quoted(temp));
  if (::close(fd.release()) != 0) return fail(errno, "Failed to close file " + quoted(temp));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail(errno, "Failed to rename file " + quoted(temp) + " to " + quoted(path));
  }
  // Make the rename itself durable; a failure here does not undo the replacement.
  UniqueFd dir(::open(path_dirname(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return true;
}

UniqueFd file_make_unique(std::string& path_template, YError* error, mode_t mode) {
  size_t end = path_template.find_last_of('X');
  size_t begin = end;
  if (end != std::string::npos) {
    while (begin > 0 && path_template[begin - 1] == 'X') --begin;
  }
  // The run must lie in the last path component.
  size_t slash = path_template.rfind('/');
  if (end == std::string::npos || end - begin + 1 < 6 || (slash != std::string::npos && slash > begin)) {
    set_error(error, ErrorDomain::File, FileError::Failed,
              "Template " + quoted(path_template) + " does not contain XXXXXX");
    return UniqueFd();
  }
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string candidate = path_template;
  size_t length = end - begin + 1;
  int last_errno = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[64];
    for (size_t done = 0; done < length; done += sizeof random) {
      size_t n = std::min(sizeof random, length - done);
      fill_random(random, n);
      for (size_t i = 0; i < n; ++i) candidate[begin + done + i] = letters[random[i] % 62];
    }
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      path_template = candidate;
      return UniqueFd(fd);
    }
    last_errno = errno;
    if (last_errno != EEXIST) break;
  }
  set_error_from_errno(error, last_errno, "Failed to create file " + quoted(candidate));
  return UniqueFd();
}

std::string temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

UniqueFd file_open_tmp(std::string* path_out, YError* error, std::string_view name_template) {
  if (name_template.empty()) name_template = "yarvel-XXXXXX";
  if (name_template.find('/') != std::string_view::npos) {
    set_error(error, ErrorDomain::File, FileError::Failed,
              "Template " + quoted(name_template) + " must not contain a '/'");
    return UniqueFd();
  }
  std::string path = build_filename({temporary_directory(), name_template});
  UniqueFd fd = file_make_unique(path, error);
  if (fd && path_out) *path_out = path;
  return fd;
}

std::string build_path(std::string_view separator, std::initializer_list<std::string_view> elements) {
  std::string result;
  bool started = false;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!started || separator.empty()) {
      result += element;
      started = true;
      continue;
    }
    while (result.size() >= separator.size() &&
           std::string_view(result).substr(result.size() - separator.size()) == separator) {
      result.resize(result.size() - separator.size());
    }
    while (element.substr(0, separator.size()) == separator) element.remove_prefix(separator.size());
    result += separator;
    result += element;
  }
  return result;
}

std::string build_filename(std::initializer_list<std::string_view> elements) {
  return build_path("/", elements);
}

std::string path_dirname(std::string_view path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // trailing separators
  size_t slash = path.substr(0, end).rfind('/');
  if (slash == std::string_view::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string path_basename(std::string_view path) {
  if (path.empty()) return ".";
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  size_t slash = path.substr(0, end).rfind('/');
  size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(begin, end - begin));
}

bool path_is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_program_in_path(std::string_view program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::string path(program);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view search = env ? env : "/bin:/usr/bin";
  while (true) {
    size_t colon = search.find(':');
    std::string_view dir = search.substr(0, colon);
    std::string candidate = build_filename({dir.empty() ? std::string_view(".") : dir, program});
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    search.remove_prefix(colon + 1);
  }
}

}  // namespace yarvel
