#include "base/core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cerrno>
#include <cstdlib>

#include "base/core/signal_cleanup.h"
#include "base/core/text.h"
#include "base/core/tricks.h"

namespace yarvel {

namespace {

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

// The system's own limit on the links it follows in one lookup.
constexpr int kMaxLinkHops = 40;

// The temporary files of AtomicFile writers of a target are ".NAME" + kTempMarker + six letters
// or digits: a hidden name that no user picks for a file of their own.
constexpr std::string_view kTempMarker = ".yarvel-tmp-";
constexpr size_t kTempRandom = 6;

std::string temp_template(const std::string& target) {
  return build_filename({path_dirname(target), "." + path_basename(target) + std::string(kTempMarker) +
                                                   std::string(kTempRandom, 'X')});
}

// Makes a new file from `path_template` (whose run of 'X' at [begin, end] is replaced); on
// failure returns an empty descriptor with `err` set and `path_template` unchanged.
UniqueFd make_unique_file(std::string& path_template, size_t begin, size_t end, mode_t mode, int& err) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string candidate = path_template;
  size_t length = end - begin + 1;
  err = EEXIST;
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
    err = errno;
    if (err != EEXIST) break;
  }
  return UniqueFd();
}

// Opens `path` for reading, refusing a directory, and anything but a regular file when `source`
// says so. Opened without blocking when only a regular file will do, so that a FIFO with no
// writer cannot hold the program before it is refused.
UniqueFd open_input(const std::string& path, FileSource source, struct stat* st, YError* error) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (source == FileSource::Regular ? O_NONBLOCK : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    set_error_from_errno(error, errno, "Failed to open file " + string_quoted(path));
    return fd;
  }
  *st = {};
  if (::fstat(fd.get(), st) != 0) {
    set_error_from_errno(error, errno, "Failed to read file " + string_quoted(path));
    return UniqueFd();
  }
  if (S_ISDIR(st->st_mode)) {
    set_error_from_errno(error, EISDIR, "Failed to read file " + string_quoted(path));
    return UniqueFd();
  }
  if (source == FileSource::Regular && !S_ISREG(st->st_mode)) {
    set_error(error, FileError::Failed, "Failed to read file " + string_quoted(path) + ": Not a regular file");
    return UniqueFd();
  }
  return fd;
}

}  // namespace

BytesRef file_map_contents(const std::string& path, YError* error, bool populate) {
  struct stat st;
  UniqueFd fd = open_input(path, FileSource::Regular, &st, error);
  if (!fd) return nullptr;
  return fd_map_contents(fd.get(), path, error, populate);
}

BytesRef fd_map_contents(int fd, const std::string& path, YError* error, bool populate) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    set_error_from_errno(error, errno, "Failed to read file " + string_quoted(path));
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    set_error(error, FileError::Failed, "Failed to read file " + string_quoted(path) + ": Not a regular file");
    return nullptr;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (size == 0) return Bytes::take(std::string());
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
  if (map == MAP_FAILED) {
    set_error_from_errno(error, errno, "Failed to map file " + string_quoted(path));
    return nullptr;
  }
  // The mapping goes when the last holder of the bytes goes.
  std::shared_ptr<const void> keeper(map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
  return Bytes::borrow(map, size, std::move(keeper));
}

std::optional<std::string> file_get_contents(const std::string& path, YError* error, FileSource source,
                                             size_t max_size) {
  struct stat st;
  UniqueFd fd = open_input(path, source, &st, error);
  if (!fd) return std::nullopt;
  auto too_large = [&] {
    set_error(error, FileError::TooLarge, "Failed to read file " + string_quoted(path) + ": " + errno_text(EFBIG));
    return std::nullopt;
  };
  // A regular file is read into a buffer of its size with one read; the file is taken as it was
  // when it was opened, so a read that fills the buffer ends there instead of asking once more
  // for the end. Other files (pipes, devices, those whose size reads 0) are read until the end,
  // into a buffer that grows up to `max_size`; one byte more is then too much.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_size) return too_large();
  std::string contents;
  bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  size_t filled = 0;
  contents.resize(sized ? size_t(st.st_size) : std::min<size_t>(65536, max_size));
  while (true) {
    if (filled == contents.size()) {
      if (sized) break;
      if (filled == max_size) {
        char more;
        ssize_t n;
        do n = ::read(fd.get(), &more, 1);
        while (n < 0 && errno == EINTR);
        if (n > 0) return too_large();
        if (n == 0) break;
        set_error_from_errno(error, errno, "Failed to read file " + string_quoted(path));
        return std::nullopt;
      }
      contents.resize(contents.size() > max_size / 2 ? max_size : contents.size() * 2);
    }
    ssize_t n = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error_from_errno(error, errno, "Failed to read file " + string_quoted(path));
      return std::nullopt;
    }
    if (n == 0) break;
    filled += size_t(n);
  }
  contents.resize(filled);
  return contents;
}

bool fd_write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {  // no progress and no reason: a further try would spin
      errno = ENOSPC;
      return false;
    }
    data.remove_prefix(size_t(n));
  }
  return true;
}

bool fd_write_file_range(int out, int in, off_t offset, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::sendfile(out, in, &offset, data.size());
    if (n < 0 && errno == EINTR) continue;
    // A destination the kernel cannot copy into (a file opened for appending, some devices)
    // is written from memory, from where the copy stopped.
    if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (n < 0) return false;
    if (n == 0) break;  // the file has become shorter than the bytes: the rest comes from memory
    data.remove_prefix(size_t(n));
  }
  return fd_write_all(out, data);
}

void PendingFile::hold(std::string path) {
  remove();
  path_ = std::move(path);
  slot_ = signal_cleanup_add_file(path_);
}

void PendingFile::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  keep();
}

void PendingFile::keep() {
  // Given up after the file is gone or in place, so that no signal in between misses it.
  signal_cleanup_drop_file(slot_);
  path_.clear();
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
  // The name goes before the descriptor, whose lock tells sweepers that the file is in use.
  temp_.remove();
  fd_.reset();
}

bool AtomicFile::fail(YError* error, int err, const std::string& what) {
  abandon();
  return set_error_from_errno(error, err, what);
}

bool AtomicFile::open(const std::string& path, YError* error, std::optional<mode_t> mode) {
  abandon();
  written_ = queued_ = 0;
  name_ = path;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    target_ = path;
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd_) return set_error_from_errno(error, errno, "Failed to open file " + string_quoted(path));
    return true;
  }
  std::optional<std::string> target = path_resolve_links(path, error);
  if (!target) return false;
  target_ = std::move(*target);
  std::string temp = temp_template(target_);
  int err = 0;
  // Opened with 0666 so that the umask applies unless an explicit mode is asked for.
  fd_ = make_unique_file(temp, temp.size() - kTempRandom, temp.size() - 1, mode ? *mode : 0666, err);
  if (!fd_) return set_error_from_errno(error, err, "Failed to create file " + string_quoted(name_));
  temp_.hold(std::move(temp));
  // Nobody else has the new file open yet, so the lock is granted at once. Where a file system
  // has no locks, a sweeper cannot lock the file either and so never takes it for abandoned.
  (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
  if (mode && ::fchmod(fd_.get(), *mode) != 0) return fail(error, errno, "Failed to set the mode of " + string_quoted(name_));
  return true;
}

bool AtomicFile::write(std::string_view data, YError* error) {
  if (!fd_) return set_error(error, FileError::Failed, "Failed to write file " + string_quoted(name_));
  if (!fd_write_all(fd_.get(), data)) return fail(error, errno, "Failed to write file " + string_quoted(name_));
  // The bytes of a file are sent on to the disk while the rest is still being made, so that
  // the sync before the rename waits for the last of them only. The first piece is small and
  // each one after it a quarter of all before it, up to a limit: a file of a few megabytes has
  // most of its bytes on their way when its sync comes, and a large one is sent in large pieces.
  // Where the call is not supported, the sync does all of it, as it would anyway.
  written_ += data.size();
  static const bool queue_early = trick_enabled("sync-ranges");
  const uint64_t step = std::clamp(queued_ / 4, kFirstQueueStep, kLargestQueueStep);
  if (queue_early && !temp_.empty() && written_ - queued_ >= step) {
    ::sync_file_range(fd_.get(), off_t(queued_), off_t(written_ - queued_), SYNC_FILE_RANGE_WRITE);
    queued_ = written_;
  }
  return true;
}

bool AtomicFile::commit(YError* error) {
  if (!fd_) return set_error(error, FileError::Failed, "Failed to write file " + string_quoted(name_));
  if (temp_.empty()) {  // written in place: a device or FIFO has nothing to sync or rename
    if (::close(fd_.release()) != 0) return set_error_from_errno(error, errno, "Failed to close file " + string_quoted(name_));
    return true;
  }
  if (::fsync(fd_.get()) != 0) return fail(error, errno, "Failed to write file " + string_quoted(name_));
  // Renamed while the descriptor, and so the lock, is still held: a temporary file without its
  // lock is one whose writer has gone. After the sync, closing cannot lose data.
  if (::rename(temp_.path().c_str(), target_.c_str()) != 0) {
    return fail(error, errno, "Failed to replace file " + string_quoted(name_));
  }
  temp_.keep();
  fd_.reset();
  // Make the rename itself durable; a failure here does not undo the replacement.
  UniqueFd dir(::open(path_dirname(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return true;
}

void atomic_file_remove_abandoned(const std::string& target) {
  std::string dir = path_dirname(target);
  std::optional<std::vector<std::string>> names = list_directory(dir, nullptr);
  if (!names) return;
  const std::string prefix = "." + path_basename(target) + std::string(kTempMarker);
  for (const std::string& name : *names) {
    if (name.size() != prefix.size() + kTempRandom || !name.starts_with(prefix) ||
        !std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return ascii_isalnum(c); })) {
      continue;
    }
    std::string path = build_filename({dir, name});
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A live writer holds the lock; getting it proves that the writer is gone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(path.c_str());
  }
}

std::optional<std::string> path_resolve_links(const std::string& path, YError* error) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ELOOP) return current;
      break;
    }
    if (!S_ISLNK(st.st_mode)) return current;
    if (hops == kMaxLinkHops) break;
    std::string target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      set_error_from_errno(error, errno, "Failed to open file " + string_quoted(path));
      return std::nullopt;
    }
    if (size_t(n) >= target.size()) return current;  // changed while being read: let open decide
    target.resize(size_t(n));
    current = path_is_absolute(target) ? target : build_filename({path_dirname(current), target});
  }
  set_error_from_errno(error, ELOOP, "Failed to open file " + string_quoted(path));
  return std::nullopt;
}

bool file_set_contents(const std::string& path, std::string_view contents, YError* error,
                       std::optional<mode_t> mode) {
  AtomicFile file;
  return file.open(path, error, mode) && file.write(contents, error) && file.commit(error);
}

TemporaryFile::~TemporaryFile() {
  fd_.reset();
  path_.remove();
}

bool TemporaryFile::create(std::string path_template, YError* error, mode_t mode) {
  UniqueFd fd = file_make_unique(path_template, error, mode);
  if (!fd) return false;
  path_.hold(std::move(path_template));
  fd_ = std::move(fd);
  return true;
}

bool stream_flush(std::FILE* stream, YError* error) {
  errno = 0;
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return true;
  return set_error_from_errno(error, errno ? errno : EIO, "Failed to write output");
}

int finish_output(std::FILE* out, std::FILE* err) {
  YError error;
  if (stream_flush(out, &error)) return 0;
  if (err != nullptr) std::fprintf(err, "%s\n", error.message.c_str());
  return 1;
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
    set_error(error, FileError::Failed,
              "Template " + string_quoted(path_template) + " does not contain XXXXXX");
    return UniqueFd();
  }
  int err = 0;
  UniqueFd fd = make_unique_file(path_template, begin, end, mode, err);
  if (!fd) set_error_from_errno(error, err, "Failed to create file " + string_quoted(path_template));
  return fd;
}

std::optional<std::vector<std::string>> list_directory(const std::string& path, YError* error) {
  UniqueDir dir(::opendir(path.c_str()));
  if (!dir) {
    int err = errno;
    set_error_from_errno(error, err, "Error opening directory " + string_quoted(path));
    errno = err;
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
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

std::optional<std::string> program_directory() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof path)) return std::nullopt;
  std::string_view program(path, static_cast<size_t>(n));
  if (program.find('/') == std::string_view::npos) return std::nullopt;
  return path_dirname(program);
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
