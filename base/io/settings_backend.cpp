#include <yarvel/io/settings_backend.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include "base/core/xdg_dirs.h"
#include "base/core/file.h"
#include "base/core/keyfile.h"
#include "base/core/log.h"
#include <yarvel/core/main_loop.h>
#include "base/core/text.h"
#include <yarvel/core/variant_text.h>

namespace yarvel {

// ---- Shared parts ----

bool settings_locks_match(std::string_view locks_text, std::string_view path,
                          std::string_view key) {
  std::string full = std::string(path) + std::string(key);
  while (!locks_text.empty()) {
    size_t end = locks_text.find('\n');
    std::string_view line = locks_text.substr(0, end);
    locks_text.remove_prefix(end == std::string_view::npos ? locks_text.size() : end + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line == full) return true;
    if (line.back() == '/' && full.compare(0, line.size(), line) == 0) return true;
  }
  return false;
}

bool SettingsBackend::is_writable(const std::string& path, const std::string& key) {
  const char* locks = std::getenv("YSETTINGS_LOCKS");
  std::string file = locks && *locks ? locks : "/etc/yarvel/settings.locks";
  YError error;
  std::optional<std::string> text = file_get_contents(file, &error);
  if (!text) {
    // No locks file means nothing is locked. One that is there but cannot be read (a FIFO, a
    // device, no permission) locks nothing either, but its owner should hear of it, once.
    if (!error.is(ErrorDomain::File, FileError::NotFound) && !locks_warned_) {
      locks_warned_ = true;
      log_printf(LOG_DOMAIN_YIO, LOG_LEVEL_WARNING, "Ignoring locks file %s: %s", file.c_str(),
                 error.message.c_str());
    }
    return true;
  }
  return !settings_locks_match(*text, path, key);
}

unsigned SettingsBackend::subscribe(ChangeCallback callback) {
  unsigned id = next_id_++;
  subscribers_.emplace_back(id, std::move(callback));
  if (!watching_) {
    watching_ = true;
    start_watching();
  }
  return id;
}

void SettingsBackend::unsubscribe(unsigned id) {
  std::erase_if(subscribers_, [id](const auto& entry) { return entry.first == id; });
}

void SettingsBackend::notify(const std::string& path, const std::string& key) {
  // A callback may subscribe or unsubscribe: walk a copy.
  auto subscribers = subscribers_;
  for (const auto& [id, callback] : subscribers) callback(path, key);
}

namespace {

// ---- The memory store ----

class MemoryBackend final : public SettingsBackend {
 public:
  std::optional<YVariant> read(const std::string& path, const std::string& key,
                               const YVariantType& type) override {
    auto group = values_.find(path);
    if (group == values_.end()) return std::nullopt;
    auto entry = group->second.find(key);
    if (entry == group->second.end() || !(entry->second.type() == type)) return std::nullopt;
    return entry->second;
  }

  bool write(const std::vector<SettingsChange>& changes, YError*) override {
    std::vector<const SettingsChange*> changed;
    for (const SettingsChange& change : changes) {
      auto& group = values_[change.path];
      auto entry = group.find(change.key);
      if (change.value) {
        if (entry != group.end() && entry->second == *change.value) continue;
        group.insert_or_assign(change.key, *change.value);
      } else {
        if (entry == group.end()) continue;
        group.erase(entry);
      }
      changed.push_back(&change);
    }
    for (const SettingsChange* change : changed) notify(change->path, change->key);
    return true;
  }

 private:
  std::map<std::string, std::map<std::string, YVariant>> values_;
};

// ---- The key file store ----

// What identifies one version of the store file, to know when to read it again.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp stamp_of(const std::string& file) {
  FileStamp stamp;
  struct stat st;
  if (stat(file.c_str(), &st) == 0) {
    stamp.exists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime = st.st_mtim;
  }
  return stamp;
}

// Creates `dir` and its missing parents, each with mode 0700 whatever the umask (a private
// configuration directory); existing directories are left as they are.
bool make_directories(const std::string& dir, YError* error) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return true;
  std::string parent = path_dirname(dir);
  if (parent != dir && !make_directories(parent, error)) return false;
  if (mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return true;
    return set_error_from_errno(error, errno, "Failed to create directory '" + dir + "'");
  }
  // The umask may have taken bits the owner needs to write the store.
  if (chmod(dir.c_str(), 0700) != 0) {
    return set_error_from_errno(error, errno, "Failed to set the mode of directory '" + dir + "'");
  }
  return true;
}

// A temporary file of the store's writer is written and renamed within moments; one this old
// belongs to no writer that is still at work.
constexpr time_t STALE_TEMPORARY_SECONDS = 60;

class KeyFileBackend final : public SettingsBackend {
 public:
  explicit KeyFileBackend(std::string file)
      : file_(std::move(file)), dir_(path_dirname(file_)), lock_file_(dir_ + "/settings.lock") {}

  ~KeyFileBackend() override {
    if (watch_source_) MainContext::default_context().remove(watch_source_);
  }

  std::optional<YVariant> read(const std::string& path, const std::string& key,
                               const YVariantType& type) override {
    refresh();
    std::optional<std::string> text = loaded_.value(path, key);
    if (!text) return std::nullopt;
    return variant_parse(*text, &type);
  }

  bool write(const std::vector<SettingsChange>& changes, YError* error) override {
    if (!make_directories(dir_, error)) return false;
    UniqueFd lock(::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
      return set_error_from_errno(error, errno, "Failed to open lock file '" + lock_file_ + "'");
    }
    while (flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        return set_error_from_errno(error, errno, "Failed to lock '" + lock_file_ + "'");
      }
    }
    remove_stale_temporaries();
    // Re-read under the lock, so that changes of other writers are kept.
    KeyFile current;
    FileStamp stamp = stamp_of(file_);
    YError load_error;
    if (stamp.exists && !current.load_from_file(file_, &load_error)) {
      // A store damaged by hand is left for its owner to mend, not replaced.
      if (load_error.domain != ErrorDomain::File) {
        load_error.message = "Settings file '" + file_ + "' is damaged: " + load_error.message;
      }
      if (error) *error = std::move(load_error);
      return false;
    }
    bool changed = false;
    for (const SettingsChange& change : changes) {
      if (change.value) {
        std::string text = variant_print(*change.value, true);
        if (current.value(change.path, change.key) == text) continue;
        if (!current.set_value(change.path, change.key, text, error)) return false;
        changed = true;
      } else if (current.remove_key(change.path, change.key)) {
        if (current.n_keys(change.path) == 0) current.remove_group(change.path);
        changed = true;
      }
    }
    // Nothing to change (say, resetting keys that hold no value): the store stays as it is.
    // A new store is private; one that exists keeps its mode (behind a link, its target's),
    // as its owner may have chosen it.
    struct stat st;
    mode_t mode = stat(file_.c_str(), &st) == 0 ? st.st_mode & 07777 : 0600;
    if (changed && !file_set_contents(file_, current.to_text(), error, mode)) return false;
    lock.reset();  // closing the descriptor releases the lock
    adopt(std::move(current), changed ? stamp_of(file_) : stamp);
    return true;
  }

 protected:
  void start_watching() override {
    if (!make_directories(dir_, nullptr)) return;
    UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return;
    // The parent tells when the store's directory is made again after being removed or moved
    // away; a watch on the old directory sees nothing of the new one.
    if (inotify_add_watch(fd.get(), path_dirname(dir_).c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
      return;
    }
    inotify_fd_ = std::move(fd);
    if (!watch_directory()) {
      inotify_fd_.reset();
      return;
    }
    refresh();
    watch_source_ = MainContext::default_context().add_fd_watch(
        inotify_fd_.get(), IO_IN, [this](int, unsigned) {
          handle_events();
          refresh();
          return true;
        });
  }

 private:
  // Removes what writers killed while writing the store left behind: the temporary files named
  // after the store ("settings.XXXXXX", six letters or digits) beside it, of this user. Called
  // with the lock held, so no writer of this store is busy with one. A writer of another store
  // whose link leads here holds that store's lock instead: the age rule spares its file.
  void remove_stale_temporaries() {
    std::optional<std::vector<std::string>> names = list_directory(dir_, nullptr);
    if (!names) return;
    const std::string prefix = path_basename(file_) + ".";
    const time_t before = time(nullptr) - STALE_TEMPORARY_SECONDS;
    for (const std::string& name : *names) {
      if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
          !std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return ascii_isalnum(c); })) {
        continue;
      }
      std::string path = dir_ + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
          st.st_mtime > before) {
        continue;
      }
      ::unlink(path.c_str());
    }
  }

  // Watches the store's directory, when there is one; false when it is there but cannot be
  // watched.
  bool watch_directory() {
    directory_watch_ = inotify_add_watch(inotify_fd_.get(), dir_.c_str(),
                                         IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_CREATE |
                                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    return directory_watch_ >= 0 || errno == ENOENT;
  }

  // Reads the pending events; when the directory went, watches the one now in its place.
  void handle_events() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(inotify_fd_.get(), buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        if (event->wd != directory_watch_) continue;
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          inotify_rm_watch(inotify_fd_.get(), directory_watch_);
          directory_watch_ = -1;
        } else if (event->mask & IN_IGNORED) {
          directory_watch_ = -1;
        }
      }
    }
    if (directory_watch_ < 0) watch_directory();
  }

  // Reads the file again when it changed since it was last read, and reports what changed.
  void refresh() {
    FileStamp stamp = stamp_of(file_);
    if (loaded_once_ && stamp == stamp_) return;
    KeyFile fresh;
    if (stamp.exists) {
      YError error;
      if (!fresh.load_from_file(file_, &error)) {
        // A store damaged by hand: keep what was last read rather than dropping every value.
        if (loaded_once_) return;
        log_printf(LOG_DOMAIN_YIO, LOG_LEVEL_WARNING, "Ignoring settings file %s: %s",
                   file_.c_str(), error.message.c_str());
      }
    }
    adopt(std::move(fresh), stamp);
  }

  // Makes `fresh` the known contents and reports every key whose text differs from before.
  void adopt(KeyFile fresh, FileStamp stamp) {
    std::set<std::pair<std::string, std::string>> changed;
    if (loaded_once_) {
      for (const KeyFile* file : {&loaded_, &fresh}) {
        for (const std::string& group : file->groups()) {
          for (const std::string& key : file->keys(group)) {
            if (loaded_.value(group, key) != fresh.value(group, key)) changed.emplace(group, key);
          }
        }
      }
    }
    loaded_ = std::move(fresh);
    stamp_ = stamp;
    loaded_once_ = true;
    for (const auto& [path, key] : changed) notify(path, key);
  }

  std::string file_, dir_, lock_file_;
  KeyFile loaded_;
  FileStamp stamp_;
  bool loaded_once_ = false;
  UniqueFd inotify_fd_;
  int directory_watch_ = -1;  // the watch of dir_, or -1 while there is none
  SourceId watch_source_ = 0;
};

std::string default_store_file() { return user_config_dir() + "/yarvel/settings"; }

}  // namespace

std::shared_ptr<SettingsBackend> SettingsBackend::new_memory() {
  return std::make_shared<MemoryBackend>();
}

std::shared_ptr<SettingsBackend> SettingsBackend::new_keyfile(std::string file) {
  return std::make_shared<KeyFileBackend>(std::move(file));
}

std::shared_ptr<SettingsBackend> SettingsBackend::get_default() {
  // Never destroyed: its watch lives in the default main context, which may go first at exit.
  static auto* backend = new std::shared_ptr<SettingsBackend>([] {
    const char* name = std::getenv("YSETTINGS_BACKEND");
    if (name && std::string_view(name) == "memory") return new_memory();
    return new_keyfile(default_store_file());
  }());
  return *backend;
}

}  // namespace yarvel
