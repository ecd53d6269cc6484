#include <yarvel/io/settings_backend.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "base/core/xdg_dirs.h"
#include "base/core/file.h"
#include "base/core/keyfile.h"
#include "base/core/log.h"
#include <yarvel/core/main_loop.h>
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
    if (!error.is(FileError::NotFound) && !locks_warned_) {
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
  std::optional<Variant> read(const std::string& path, const std::string& key,
                               const VariantType& type) override {
    auto group = values_.find(path);
    if (group == values_.end()) return std::nullopt;
    auto entry = group->second.find(key);
    if (entry == group->second.end() || !(entry->second.type() == type)) return std::nullopt;
    return entry->second;
  }

  Status write(const std::vector<SettingsChange>& changes) override {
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
    return {};
  }

 private:
  std::map<std::string, std::map<std::string, Variant>> values_;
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

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a watch of the store's own directory reports: the store replaced, written in place,
// removed, or (through its link) pointed elsewhere, and the directory itself going.
constexpr uint32_t STORE_DIRECTORY_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                            IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What a watch of a directory above a missing one reports: the next directory down being made.
constexpr uint32_t ANCESTOR_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class KeyFileBackend final : public SettingsBackend {
 public:
  explicit KeyFileBackend(std::string file) : file_(std::move(file)) {}

  ~KeyFileBackend() override {
    if (watch_source_) MainContext::default_context().remove(watch_source_);
  }

  std::optional<Variant> read(const std::string& path, const std::string& key,
                               const VariantType& type) override {
    refresh();
    std::optional<std::string> text = loaded_.value(path, key);
    if (!text) return std::nullopt;
    return forward_error(variant_parse(*text, &type), nullptr);
  }

  Status write(const std::vector<SettingsChange>& changes) override {
    return capture_status([&](YError* error) { return write_locked(changes, error); });
  }

 private:
  bool write_locked(const std::vector<SettingsChange>& changes, YError* error) {
    // Everything happens at the file the store's links end at: stores that are links to one
    // file share its lock, and the writers' temporaries, and so the sweep, are beside it.
    std::optional<std::string> target = path_resolve_links(file_, error);
    if (!target) return false;
    struct stat st;
    bool exists = stat(target->c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      // Not a store (a FIFO, a device): nothing is made beside it, not even a lock.
      return set_error(error, FileError::Failed,
                       "Failed to read file '" + file_ + "': Not a regular file");
    }
    if (!make_directories(path_dirname(*target), error)) return false;
    const std::string lock_file = *target + ".lock";
    UniqueFd lock(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
      return set_error_from_errno(error, errno, "Failed to open lock file '" + lock_file + "'");
    }
    while (flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        return set_error_from_errno(error, errno, "Failed to lock '" + lock_file + "'");
      }
    }
    // Every writer of the target holds this lock, so none is between making its temporary file
    // and locking it: an unlocked one is a killed writer's.
    atomic_file_remove_abandoned(*target);
    // Re-read under the lock, so that changes of other writers are kept.
    KeyFile current;
    FileStamp stamp = stamp_of(*target);
    YError load_error;
    if (stamp.exists && !current.load_from_file(file_, &load_error)) {
      // A store damaged by hand is left for its owner to mend, not replaced.
      if (load_error.domain != error_domain(FileError())) {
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
    mode_t mode = stat(target->c_str(), &st) == 0 ? st.st_mode & 07777 : 0600;
    if (changed && !file_set_contents(*target, current.to_text(), error, mode)) return false;
    lock.reset();  // closing the descriptor releases the lock
    adopt(std::move(current), changed ? stamp_of(*target) : stamp);
    return true;
  }

 protected:
  void start_watching() override {
    UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return;
    inotify_fd_ = std::move(fd);
    arm_watches();
    refresh();
    watch_source_ = MainContext::default_context().add_fd_watch(
        inotify_fd_.get(), IO_IN, [this](int, unsigned) {
          // Which event it was does not matter: the watches are set again for the directories
          // as they are now, and the file is read again when it changed.
          char buffer[4096];
          while (::read(inotify_fd_.get(), buffer, sizeof buffer) > 0) {
          }
          arm_watches();
          refresh();
          return true;
        });
  }

 private:
  // The directories to watch, with what to watch each for: the one holding the store's name
  // (where its link may be changed) and the one holding its target, or, for each that does not
  // exist, the nearest directory above it, which tells when the next one down is made.
  std::map<std::string, uint32_t> wanted_watches() const {
    std::vector<std::string> files{file_};
    std::optional<std::string> target = path_resolve_links(file_, nullptr);
    if (target && *target != file_) files.push_back(*target);
    std::map<std::string, uint32_t> wanted;
    for (const std::string& file : files) {
      std::string dir = path_dirname(file);
      uint32_t mask = STORE_DIRECTORY_EVENTS;
      while (!is_directory(dir)) {
        std::string parent = path_dirname(dir);
        if (parent == dir) break;
        dir = std::move(parent);
        mask = ANCESTOR_EVENTS;
      }
      wanted[dir] |= mask;
    }
    return wanted;
  }

  // Sets the watches wanted_watches() names and drops the others. A directory made between
  // looking and watching is seen in the next round.
  void arm_watches() {
    std::map<std::string, uint32_t> armed;
    for (int round = 0; round < 16; ++round) {
      std::map<std::string, uint32_t> wanted = wanted_watches();
      if (wanted == armed) break;
      std::set<int> kept;
      for (const auto& [dir, mask] : wanted) {
        // One directory may be reached by two names (through a link): masks add up.
        int wd = inotify_add_watch(inotify_fd_.get(), dir.c_str(), mask | IN_MASK_ADD);
        if (wd >= 0) kept.insert(wd);
      }
      for (int wd : watches_) {
        if (!kept.contains(wd)) inotify_rm_watch(inotify_fd_.get(), wd);
      }
      watches_ = std::move(kept);
      armed = std::move(wanted);
    }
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

  std::string file_;
  KeyFile loaded_;
  FileStamp stamp_;
  bool loaded_once_ = false;
  UniqueFd inotify_fd_;
  std::set<int> watches_;
  SourceId watch_source_ = 0;
};

// The store of a user without a home directory: nothing is stored, and a write says why.
class UnavailableBackend final : public SettingsBackend {
 public:
  explicit UnavailableBackend(YError why) : why_(std::move(why)) {}

  std::optional<Variant> read(const std::string&, const std::string&, const VariantType&) override {
    return std::nullopt;
  }

  Status write(const std::vector<SettingsChange>&) override { return why_; }

 private:
  YError why_;
};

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
    YError error;
    std::optional<std::string> config = user_config_dir(&error);
    if (!config) return std::shared_ptr<SettingsBackend>(std::make_shared<UnavailableBackend>(std::move(error)));
    return new_keyfile(*config + "/yarvel/settings");
  }());
  return *backend;
}

}  // namespace yarvel
