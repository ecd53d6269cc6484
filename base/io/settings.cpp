/*
 * Gives checked access to the settings of one schema at one path, on top of a backend that other
 * objects may share. A read tries the delayed changes, then the store, then the schema's default.
 * A write is checked against the schema, then either kept in the delayed set or handed to the
 * backend. Children opened in delayed mode share their parent's set, and the object that called
 * delay() is the one that can apply it. Change handlers hang on a single backend subscription,
 * made at the first connect and ended by the destructor.
 */
#include <yarvel/io/settings.h>

#include <algorithm>

#include "base/core/log.h"
#include <yarvel/core/variant_text.h>

namespace yarvel {

namespace {

// A value the key's range refuses, with the range: "Value 12 is out of range for key
// 'tab-width' (1 to 8)", "(one of 'tabs', 'spaces')" for members or choices, "(flags 'bold',
// 'italic')" for flags.
std::string out_of_range_text(std::string_view key, const SettingsSchemaKey& schema_key,
                              const Variant& value) {
  std::string text = "Value ";
  variant_print_append(value, false, text);
  text += " is out of range for key '" + std::string(key) + "'";
  // The range is a pair of a kind and a boxed detail: (minimum, maximum) for "range", the list of
  // names for "enum" and "flags". Any other kind ends the message after the key.
  Variant range = schema_key.range();
  std::string_view kind = range.child(0).get_string();
  Variant detail = range.child(1).get_variant();
  if (kind == "range") {
    text += " (";
    variant_print_append(detail.child(0), false, text);
    text += " to ";
    variant_print_append(detail.child(1), false, text);
    text += ")";
  } else if (kind == "enum" || kind == "flags") {
    text += kind == "enum" ? " (one of " : " (flags ";
    for (size_t i = 0; i < detail.n_children(); ++i) {
      if (i > 0) text += ", ";
      variant_print_append(detail.child(i), false, text);
    }
    text += ")";
  }
  return text;
}

}  // namespace

// Paths are joined by plain appending, so both slashes must be there: "/" and "/org/app/" pass,
// while "", "/org/app", "org/app/" and "/org//app/" are refused.
bool settings_path_is_valid(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.back() == '/' &&
         path.find("//") == std::string_view::npos;
}

Result<std::shared_ptr<Settings>> Settings::create(std::shared_ptr<const SettingsSchema> schema,
                                                   std::optional<std::string> path,
                                                   std::shared_ptr<SettingsBackend> backend) {
  if (!schema) return make_error(SettingsError::NoSchema, "No schema given");
  if (!path) path = schema->path();
  if (!path) {
    return make_error(SettingsError::Failed,
                      "Schema '" + schema->id() + "' is relocatable: a path is needed");
  }
  if (!settings_path_is_valid(*path)) {
    return make_error(SettingsError::Failed, "Invalid settings path '" + *path + "'");
  }
  auto settings = std::shared_ptr<Settings>(new Settings());
  settings->schema_ = std::move(schema);
  settings->path_ = std::move(*path);
  // No backend means the process-wide default one.
  settings->backend_ = backend ? std::move(backend) : SettingsBackend::get_default();
  return settings;
}

Result<std::shared_ptr<Settings>> Settings::for_schema(std::string_view schema_id,
                                                       std::optional<std::string> path) {
  std::shared_ptr<SettingsSchema> schema =
      SettingsSchemaSource::get_default()->lookup(schema_id, true);
  if (!schema) {
    return make_error(SettingsError::NoSchema, "No such schema '" + std::string(schema_id) + "'");
  }
  return create(std::move(schema), std::move(path), nullptr);
}

Settings::~Settings() {
  // The subscribed callback holds a bare `this`, so it must be gone before the object is. Zero
  // stands for no subscription.
  if (subscription_) backend_->unsubscribe(subscription_);
}

Result<std::shared_ptr<Settings>> Settings::get_child(std::string_view name) const {
  std::optional<std::string> id = schema_->child_schema_id(name);
  if (!id) {
    return make_error(SettingsError::NoSchema,
                      "Schema '" + schema_id() + "' has no child '" + std::string(name) + "'");
  }
  std::shared_ptr<const SettingsSchema> child =
      schema_->source() ? schema_->source()->lookup(*id, true) : nullptr;
  if (!child) return make_error(SettingsError::NoSchema, "No such schema '" + *id + "'");
  std::optional<std::string> path = child->path();
  // A child schema with a path of its own keeps it. A relocatable one goes below this object:
  // "/org/app/" and the child "window" give "/org/app/window/".
  if (!path) path = path_ + std::string(name) + "/";
  Result<std::shared_ptr<Settings>> settings = create(std::move(child), std::move(path), backend_);
  // The child shares the change set but does not become its owner: its writes wait for the
  // parent's apply(), and its own apply() does nothing.
  if (settings && pending()) (*settings)->delayed_ = delayed_;
  return settings;
}

Variant Settings::get_value(std::string_view key) const {
  std::optional<SettingsSchemaKey> schema_key = schema_->get_key(key);
  if (!schema_key) {
    log_return_if_fail_warning(LOG_DOMAIN_YIO, "Settings::get_value", "schema has the key");
    return Variant::new_tuple({});
  }
  std::optional<Variant> stored;
  // Tells a delayed reset, whose value is nullopt, from no delayed change at all. The reset must
  // hide what the store still holds and lead to the default.
  bool kept = false;
  if (const Delayed* delayed = pending()) {
    auto change = delayed->changes.find({path_, std::string(key)});
    if (change != delayed->changes.end()) {
      stored = change->second;
      kept = true;
    }
  }
  if (!kept) stored = backend_->read(path_, std::string(key), schema_key->value_type());
  if (stored) {
    // Aliases are resolved before the range is checked, so a stored alias reads as the member it
    // names. A stored value that the range refuses gives the default, not an error.
    Variant resolved = schema_key->resolve_aliases(*stored);
    if (schema_key->range_check(resolved)) return resolved;
  }
  return schema_key->default_value();
}

Status Settings::set_value(std::string_view key, const Variant& value) {
  YError error;
  std::optional<SettingsSchemaKey> schema_key = schema_->get_key(key, &error);
  if (!schema_key) return error;
  if (!(value.type() == schema_key->value_type())) return schema_key->type_mismatch(value.type_string());
  if (!schema_key->range_check(value)) {
    return make_error(SettingsError::OutOfRange, out_of_range_text(key, *schema_key, value));
  }
  // Checked in delayed mode too, so a locked key is refused here and not first at apply().
  if (!is_writable(key)) return make_error(SettingsError::NotWritable, "The key is not writable");
  return write({{path_, std::string(key), value}});
}

// Returns the schema key if its range is of the given kind. The message knows two kinds: whatever
// is not "enum" is worded as flags.
Result<SettingsSchemaKey> Settings::key_of_kind(std::string_view key, std::string_view kind) const {
  YError error;
  std::optional<SettingsSchemaKey> schema_key = schema_->get_key(key, &error);
  if (!schema_key) return error;
  if (schema_key->range().child(0).get_string() != kind) {
    return make_error(SettingsError::TypeMismatch,
                      "Key '" + std::string(key) + "' is not " +
                          (kind == "enum" ? "an enumerated key" : "a flags key"));
  }
  return std::move(*schema_key);
}

Result<std::string> Settings::get_enum(std::string_view key) const {
  Result<SettingsSchemaKey> schema_key = key_of_kind(key, "enum");
  if (!schema_key.ok()) return std::move(schema_key).error();
  return get<std::string>(key);
}

Status Settings::set_enum(std::string_view key, std::string_view nick) {
  Result<SettingsSchemaKey> schema_key = key_of_kind(key, "enum");
  if (!schema_key.ok()) return std::move(schema_key).status();
  // The nick is not looked up here: set_value() refuses an unknown one as out of range.
  return set_value(key, Variant::new_string(nick));
}

Result<std::vector<std::string>> Settings::get_flags(std::string_view key) const {
  Result<SettingsSchemaKey> schema_key = key_of_kind(key, "flags");
  if (!schema_key.ok()) return std::move(schema_key).error();
  return get<std::vector<std::string>>(key);
}

Status Settings::set_flags(std::string_view key, const std::vector<std::string>& nicks) {
  Result<SettingsSchemaKey> schema_key = key_of_kind(key, "flags");
  if (!schema_key.ok()) return std::move(schema_key).status();
  return set_value(key, Variant::new_strv(nicks));
}

Status Settings::reset(std::string_view key) {
  if (!schema_->has_key(key)) {
    return make_error(SettingsError::NoKey, "No such key '" + std::string(key) + "'");
  }
  if (!is_writable(key)) return make_error(SettingsError::NotWritable, "The key is not writable");
  // A change without a value asks the backend to drop the stored one, so that reads fall back to
  // the default.
  return write({{path_, std::string(key), std::nullopt}});
}

Status Settings::write(std::vector<SettingsChange> changes) {
  if (Delayed* delayed = pending()) {
    for (SettingsChange& change : changes) {
      // A later change of the same key replaces the earlier one, so apply() writes only the last
      // value.
      delayed->changes.insert_or_assign({change.path, change.key}, std::move(change.value));
      // The backend knows nothing of a delayed change, so this object's handlers are told
      // directly.
      emit_changed(change.key);
    }
    return {};
  }
  return backend_->write(changes);
}

bool Settings::is_writable(std::string_view key) const {
  return backend_->is_writable(path_, std::string(key));
}

void Settings::delay() {
  // A second call by the owner keeps the changes collected so far. A child that merely shares its
  // parent's set goes on and starts one of its own.
  if (delay_owner_ && pending()) return;
  delayed_ = std::make_shared<Delayed>();
  delay_owner_ = true;
}

bool Settings::has_unapplied() const {
  return delay_owner_ && pending() && !delayed_->changes.empty();
}

Status Settings::apply() {
  if (!delay_owner_ || !pending()) return {};
  // The set is taken out before the backend writes: handlers that run during the write then read
  // the store, and what they set goes there directly.
  std::shared_ptr<Delayed> delayed = std::move(delayed_);
  delay_owner_ = false;
  // Children opened in this delayed mode write to the store from now on.
  delayed->open = false;
  if (delayed->changes.empty()) return {};
  std::vector<SettingsChange> changes;
  for (auto& [where, value] : delayed->changes) {
    changes.push_back({where.first, where.second, std::move(value)});
  }
  delayed->changes.clear();
  // All changes go in one call, so the key file store locks and replaces its file once.
  return backend_->write(changes);
}

unsigned Settings::connect_changed(std::string_view key, ChangedCallback callback) {
  unsigned id = next_handler_++;
  handlers_.push_back({id, std::string(key), std::move(callback)});
  if (!subscription_) {
    subscription_ = backend_->subscribe([this](const std::string& path, const std::string& key) {
      // The backend reports changes at every path, so those of other paths and of keys the schema
      // lacks are dropped here.
      if (path == path_ && schema_->has_key(key)) emit_changed(key);
    });
  }
  return id;
}

void Settings::disconnect(unsigned id) {
  // An unknown id is ignored. The backend subscription stays even when the last handler goes.
  std::erase_if(handlers_, [id](const Handler& h) { return h.id == id; });
}

void Settings::emit_changed(const std::string& key) {
  // Handlers may connect or disconnect while they run: call those present now, by id.
  std::vector<unsigned> ids;
  for (const Handler& h : handlers_) {
    // A handler connected with an empty key hears of all keys.
    if (h.key.empty() || h.key == key) ids.push_back(h.id);
  }
  for (unsigned id : ids) {
    auto h = std::find_if(handlers_.begin(), handlers_.end(),
                          [id](const Handler& x) { return x.id == id; });
    // A handler that an earlier one disconnected is skipped, and one connected meanwhile is not
    // called for this change.
    if (h != handlers_.end()) {
      // Called through a copy: a handler that disconnects itself would otherwise destroy the
      // function that is running.
      ChangedCallback callback = h->callback;
      callback(*this, key);
    }
  }
}

void Settings::sync() { backend_->sync(); }

}  // namespace yarvel
