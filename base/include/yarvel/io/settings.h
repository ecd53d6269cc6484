// Settings objects: the values of one schema's keys at one settings path, read from and written
// to a settings store, with range checks, locks, delayed apply and change notification.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/variant.h>
#include <yarvel/io/settings_backend.h>
#include <yarvel/io/settings_schema.h>

namespace yarvel {

/// The settings of one schema at one path in one store: reading, writing and resetting keys,
/// delayed writes, and change notification.
class Settings {
 public:
  /// The settings of `schema` at `path` (the schema's own path when none; a relocatable schema
  /// needs one) in `backend` (the default store when null). Fails (SettingsError::Failed) for a
  /// missing path, or a path that does not start and end with "/" or holds "//".
  static std::shared_ptr<Settings> create(std::shared_ptr<const SettingsSchema> schema,
                                          std::optional<std::string> path = std::nullopt,
                                          std::shared_ptr<SettingsBackend> backend = nullptr,
                                          YError* error = nullptr);
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  /// The id of the schema.
  const std::string& schema_id() const { return schema_->id(); }
  /// The schema.
  const std::shared_ptr<const SettingsSchema>& schema() const { return schema_; }
  /// The settings path, starting and ending with "/".
  const std::string& path() const { return path_; }

  /// The schema's key names, in ascending order.
  std::vector<std::string> list_keys() const { return schema_->list_keys(); }
  /// The schema's child names, in ascending order.
  std::vector<std::string> list_children() const { return schema_->list_children(); }
  /// The settings of child `name`: its schema at the child's own path when it has one, else at
  /// this path followed by the name and "/". A child opened while this object is in delayed mode
  /// shares that mode: its writes and resets are kept with this object's and written by apply().
  std::shared_ptr<Settings> get_child(std::string_view name, YError* error = nullptr) const;

  /// The value of `key`: the stored one when it is valid for the key (aliases read as their
  /// targets), else the default. An unknown key is a refused precondition (the unit "()").
  YVariant get_value(std::string_view key) const;
  /// Writes `value` for `key`. Fails with SettingsError::NoKey, OutOfRange (wrong type or
  /// outside the key's range) or NotWritable (locked), or with the store's error.
  bool set_value(std::string_view key, const YVariant& value, YError* error);
  /// Resets `key` to its default (removes the stored value).
  bool reset(std::string_view key, YError* error = nullptr);
  /// Whether `key` may be written (it is not locked).
  bool is_writable(std::string_view key) const;

  /// From now on, writes and resets are kept here until apply().
  void delay();
  /// Writes the kept changes (with those of the children opened since delay()) in one go and
  /// leaves delayed mode. Does nothing on an object that was not put into delayed mode itself.
  bool apply(YError* error = nullptr);
  /// Whether changes are kept that apply() has not written yet.
  bool has_unapplied() const;

  /// Called after the value of a key changed, in this process or (while the default main context
  /// runs) in another.
  using ChangedCallback = std::function<void(Settings& settings, const std::string& key)>;
  /// Connects to "changed" (every key, `key` empty) or "changed::KEY". Returns an id.
  unsigned connect_changed(std::string_view key, ChangedCallback callback);
  /// Removes the connection `id` made by connect_changed().
  void disconnect(unsigned id);

  /// Waits until every write made so far has reached the store.
  void sync();

 private:
  Settings() = default;
  void emit_changed(const std::string& key);
  bool write(std::vector<SettingsChange> changes, YError* error);

  std::shared_ptr<const SettingsSchema> schema_;
  std::string path_;
  std::shared_ptr<SettingsBackend> backend_;
  // The changes kept in delayed mode, by path and key: owned by the object that called delay()
  // and shared with the children opened from it since. Once applied it is closed, and the
  // children write straight to the store again.
  struct Delayed {
    bool open = true;
    std::map<std::pair<std::string, std::string>, std::optional<YVariant>> changes;
  };
  std::shared_ptr<Delayed> delayed_;  // the delayed mode this object takes part in, or null
  bool delay_owner_ = false;          // this object called delay()
  // The delayed changes this object's writes go to while they are kept, or null.
  Delayed* pending() const { return delayed_ && delayed_->open ? delayed_.get() : nullptr; }
  struct Handler {
    unsigned id;
    std::string key;  // empty: every key
    ChangedCallback callback;
  };
  std::vector<Handler> handlers_;
  unsigned next_handler_ = 1;
  unsigned subscription_ = 0;
};

/// Whether `path` is a valid settings path: starts and ends with "/", holds no "//".
bool settings_path_is_valid(std::string_view path);

}  // namespace yarvel
