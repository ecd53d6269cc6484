// Settings objects: the values of one schema's keys at one settings path, read from and written
// to a settings store, with range checks, locks, delayed apply and change notification.
//
//   auto settings = Settings::for_schema("org.example.Editor");
//   if (!settings.ok()) return settings.status();
//   Result<int32_t> width = (*settings)->get<int32_t>("tab-width");
//   Status written = (*settings)->set("tab-width", 4);
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/result.h>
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
  static Result<std::shared_ptr<Settings>> create(
      std::shared_ptr<const SettingsSchema> schema, std::optional<std::string> path = std::nullopt,
      std::shared_ptr<SettingsBackend> backend = nullptr);
  /// The settings of the installed schema `schema_id` (from the default schema source) in the
  /// default store, at the schema's own path or, for a relocatable schema, at `path`. Fails with
  /// SettingsError::NoSchema when no such schema is installed, else as create() fails.
  static Result<std::shared_ptr<Settings>> for_schema(std::string_view schema_id,
                                                      std::optional<std::string> path = std::nullopt);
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
  Result<std::shared_ptr<Settings>> get_child(std::string_view name) const;

  /// The value of `key`: the stored one when it is valid for the key (aliases read as their
  /// targets), else the default. An unknown key is a refused precondition (the unit "()").
  Variant get_value(std::string_view key) const;
  /// Writes `value` for `key`. Fails with SettingsError::NoKey, TypeMismatch (not of the key's
  /// type), OutOfRange (outside the key's range, members, flags or choices; the message names the
  /// key and its range, as "Value 12 is out of range for key 'tab-width' (1 to 8)") or
  /// NotWritable (locked), or with the store's error.
  Status set_value(std::string_view key, const Variant& value);

  // ---- Typed reading and writing ----
  /// The value of `key` (as get_value() reads it) as the C++ type T, for any T that
  /// Variant::get<T>() reads: bool, int32_t, uint32_t, int64_t, uint64_t (and the other integer
  /// widths), double, std::string, std::vector<std::string>, tuples... Fails with
  /// SettingsError::NoKey for a key the schema lacks and TypeMismatch for a key of another type.
  template <typename T>
  Result<T> get(std::string_view key) const;
  /// Writes the C++ value `value` (converted as Variant::from converts it: bool, the integer
  /// widths, double, strings, std::vector<std::string>) for `key`; fails as set_value() fails.
  template <typename T>
  Status set(std::string_view key, const T& value) {
    return set_value(key, Variant::from(value));
  }
  /// The nick of enumerated `key` (a key with members or choices). Fails with NoKey, or with
  /// TypeMismatch for a key that is not enumerated.
  Result<std::string> get_enum(std::string_view key) const;
  /// Writes `nick` for enumerated `key`; a nick that is not one of its values is OutOfRange.
  Status set_enum(std::string_view key, std::string_view nick);
  /// The nicks set in flags `key`. Fails with NoKey, or with TypeMismatch for a key that is not a
  /// flags key.
  Result<std::vector<std::string>> get_flags(std::string_view key) const;
  /// Writes the flags `nicks` for flags `key`; a nick that is not one of its flags is OutOfRange.
  Status set_flags(std::string_view key, const std::vector<std::string>& nicks);
  /// Resets `key` to its default (removes the stored value).
  Status reset(std::string_view key);
  /// Whether `key` may be written (it is not locked).
  bool is_writable(std::string_view key) const;

  /// From now on, writes and resets are kept here until apply().
  void delay();
  /// Writes the kept changes (with those of the children opened since delay()) in one go and
  /// leaves delayed mode. Does nothing on an object that was not put into delayed mode itself.
  Status apply();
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
  YARVEL_INTERNAL void emit_changed(const std::string& key);
  // The key's schema record when it exists and has the string-info kind `kind` ("enum" or
  // "flags"), else the error.
  YARVEL_INTERNAL Result<SettingsSchemaKey> key_of_kind(std::string_view key,
                                                        std::string_view kind) const;
  YARVEL_INTERNAL Status write(std::vector<SettingsChange> changes);

  std::shared_ptr<const SettingsSchema> schema_;
  std::string path_;
  std::shared_ptr<SettingsBackend> backend_;
  // The changes kept in delayed mode, by path and key: owned by the object that called delay()
  // and shared with the children opened from it since. Once applied it is closed, and the
  // children write straight to the store again.
  struct Delayed {
    bool open = true;
    std::map<std::pair<std::string, std::string>, std::optional<Variant>> changes;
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

// Calls only what the library exports: an application's instance of this template links
// against it.
template <typename T>
Result<T> Settings::get(std::string_view key) const {
  // get_value() reads the key's record itself: it is read here again only for an error.
  YError error;
  if (schema_->has_key(key)) {
    Result<T> typed = get_value(key).template get<T>();
    if (typed.ok()) return typed;
  }
  std::optional<SettingsSchemaKey> schema_key = schema_->get_key(key, &error);
  if (!schema_key) return error;
  std::string expected;
  detail::VariantReader<T>::describe(expected);
  return schema_key->type_mismatch(expected);
}

}  // namespace yarvel

YARVEL_API_END
