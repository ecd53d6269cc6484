// Settings stores. A store maps (settings path, key) to a value; a path names one settings
// object ("/org/example/editor/") and ends in "/".
//
// The default store is a key file, $XDG_CONFIG_HOME/yarvel/settings (mode 0600 in a 0700
// directory), one group per settings path, each value in the annotated text form. A write takes
// an exclusive lock (a "settings.lock" file beside the store), re-reads the file, applies the
// change, writes a temporary file, syncs it and renames it over the store: no concurrent writer's
// change is lost and a reader never sees half a file. A store that is a symbolic link is locked,
// written and watched at the file its links end at, so that stores linked to one file share one
// lock; the link stays a link, an existing store keeps its mode, and a loop of links fails the
// write. A write that changes nothing leaves the file alone. Directories the store needs are
// made with mode 0700. Writers killed while writing leave temporary files; the next write removes
// those whose writer is certainly gone. The store's directory is watched through the main loop
// (or, while it does not exist, the nearest directory above it), so changes made by other
// processes are reported too.
//
// Without XDG_CONFIG_HOME the store is below the home directory (user_home_dir); with no home
// directory at all nothing is stored, and a write fails saying so.
//
// YSETTINGS_BACKEND=memory selects a store that lives only in the process.
//
// A key is not writable when the locks file ($YSETTINGS_LOCKS, default
// /etc/yarvel/settings.locks) lists its full path ("/org/example/editor/font") or a prefix of it
// ending in "/", one entry a line. A locks file that is missing, or cannot be read (a warning
// names it then), locks nothing.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/result.h>
#include <yarvel/core/variant.h>

namespace yarvel {

/// One change to the store: a new value, or none to reset the key to its default.
struct SettingsChange {
  std::string path;               ///< The settings path.
  std::string key;                ///< The key under the path.
  std::optional<Variant> value;  ///< The new value; none resets the key.
};

/// A store of settings values by path and key, shared by the settings objects that use it.
class SettingsBackend {
 public:
  virtual ~SettingsBackend() = default;

  /// The store used when none is named: selected by $YSETTINGS_BACKEND ("memory", or the key file
  /// store otherwise). One per process.
  static std::shared_ptr<SettingsBackend> get_default();
  /// A store that lives only in this process, empty at first.
  static std::shared_ptr<SettingsBackend> new_memory();
  /// The key file store at `file`; the lock file and the watched directory are beside it (beside
  /// its target when it is a link).
  static std::shared_ptr<SettingsBackend> new_keyfile(std::string file);

  /// The stored value of `key` under `path`, read as `type`; none when nothing is stored or the
  /// stored text is not a value of that type.
  virtual std::optional<Variant> read(const std::string& path, const std::string& key,
                                       const VariantType& type) = 0;
  /// Applies all `changes` in one write; on failure nothing changed.
  virtual Status write(const std::vector<SettingsChange>& changes) = 0;
  /// Whether a value may be written for `key` under `path` (the locks file).
  bool is_writable(const std::string& path, const std::string& key);
  /// Waits until every write made so far has reached the store (writes here are synchronous, so
  /// this returns at once; it is kept so that callers need not know that).
  virtual void sync() {}

  /// Called with the path and key of every value that changed, by this process or another.
  using ChangeCallback = std::function<void(const std::string& path, const std::string& key)>;
  /// Registers `callback`; returns an id for unsubscribe(). Changes from other processes are
  /// seen while the default main context runs.
  unsigned subscribe(ChangeCallback callback);
  /// Removes the subscription `id`.
  void unsubscribe(unsigned id);

 protected:
  /// Calls every subscriber with the path and key of a changed value.
  void notify(const std::string& path, const std::string& key);
  /// Called when the first subscriber arrives: start watching for outside changes.
  virtual void start_watching() {}

 private:
  std::vector<std::pair<unsigned, ChangeCallback>> subscribers_;
  unsigned next_id_ = 1;
  bool watching_ = false;
  bool locks_warned_ = false;
};

/// Whether the locks text (one full key path or path prefix ending in "/" per line) locks `key`
/// under `path`.
bool settings_locks_match(std::string_view locks_text, std::string_view path, std::string_view key);

}  // namespace yarvel

YARVEL_API_END
