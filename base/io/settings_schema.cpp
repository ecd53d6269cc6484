#include <yarvel/io/settings_schema.h>

#include <libintl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/core/xdg_dirs.h"
#include "base/core/log.h"
#include "base/core/variant_serialised.h"
#include "base/io/table_reader.h"
#include <yarvel/core/variant_text.h>
#include <yarvel/io/settings.h>
#include "yio/strinfo.h"

namespace yarvel {

namespace {

// The table behind a source or schema; an empty one where there is none.
const TableReader& reader(const std::shared_ptr<const TableReader>& table) {
  static const TableReader empty;
  return table ? *table : empty;
}

constexpr const char* COMPILED_FILE = "yschemas.compiled";

// The directories of installed schemas, the one that wins first.
std::vector<std::string> default_directories() {
  std::vector<std::string> dirs = split_search_path(std::getenv("YSETTINGS_SCHEMA_DIR"));
  // Without a home directory there are no schemas of the user's own to find.
  if (std::optional<std::string> data = user_data_dir(nullptr)) dirs.push_back(*data + "/yarvel/schemas");
  for (const std::string& dir : system_data_dirs()) dirs.push_back(dir + "/yarvel/schemas");
  return dirs;
}

// A final slash is what tells a child from a key in a schema table. The test for empty comes first
// because back() needs at least one character.
bool is_child_name(std::string_view name) { return !name.empty() && name.back() == '/'; }

// Whether a name read from a compiled file is text that can be shown and typed: not empty,
// UTF-8, no control characters. The compiler checks key names more strictly unless told not to,
// and schema ids not at all, so nothing stricter can be asked here.
bool readable_name(std::string_view name) {
  if (name.empty() || !detail::utf8_valid(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, the bytes of non-ASCII text are negative: 0xC3 would be -61, below
    // 0x20, and good UTF-8 would be refused as a control character.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// The reserved entries of a schema table, each a string when present.
constexpr std::string_view RESERVED_ENTRIES[] = {".path", ".extends", ".list-of", ".gettext-domain"};

// Why the item table of a schema cannot be used, or none when it can: each item of the root
// item's list is a key ("name", its record) or a child ("name/", a schema id) below the root
// item, with a readable name that finds the item again; the reserved entries are readable strings, ".path" a valid
// settings path.
std::optional<std::string> schema_table_problem(const TableReader& table) {
  if (table.n_items() == 0) return std::nullopt;
  for (std::string_view name : RESERVED_ENTRIES) {
    if (!table.has_key(name)) continue;
    std::optional<Variant> value = table.get_value(name);
    if (!value || !value->is_of_type(VariantType("s")) || !readable_name(value->get_string()) ||
        (name == ".path" && !settings_path_is_valid(value->get_string()))) {
      return "entry '" + std::string(name) + "' is damaged";
    }
  }
  std::optional<uint32_t> root = table.lookup("");
  if (!root) return std::nullopt;  // no keys and no children
  YError error;
  std::optional<std::vector<uint32_t>> items = table.item_children(*root, &error);
  if (!items) return "its list of keys is damaged: " + error.message;
  for (uint32_t index : *items) {
    std::string_view segment = table.item_segment(index);
    std::string_view name = is_child_name(segment) ? segment.substr(0, segment.size() - 1) : segment;
    if (!readable_name(name) || name.front() == '.') {
      return "item " + std::to_string(index) + " has a name that is not text";
    }
    std::string quoted_name = "'" + std::string(segment) + "'";
    if (table.item_key(index) != segment || table.lookup(segment) != index) {
      return "key " + quoted_name + " is not found by its name";
    }
    // A listed item without a parent is found by its name too, but is no key of the schema.
    if (table.item_parent(index) != root) return "key " + quoted_name + " has no parent";
    std::optional<Variant> value = table.item_value(index, &error);
    if (!value) return "key " + quoted_name + ": " + error.message;
    if (is_child_name(segment)) {
      if (!value->is_of_type(VariantType("s")) || !readable_name(value->get_string())) {
        return "child " + quoted_name + " does not name a schema";
      }
    } else if (Result<SettingsSchemaKey> key =
                   SettingsSchemaKey::from_record(std::string(segment), *value, "");
               !key) {
      return key.error().message;
    }
  }
  return std::nullopt;
}

}  // namespace

// ---- Sources ----

std::shared_ptr<SettingsSchemaSource> SettingsSchemaSource::new_empty() {
  return std::shared_ptr<SettingsSchemaSource>(new SettingsSchemaSource());
}

Result<std::shared_ptr<SettingsSchemaSource>> SettingsSchemaSource::new_from_directory(
    const std::string& directory, std::shared_ptr<SettingsSchemaSource> parent, bool /*trusted*/) {
  YError error;
  std::optional<TableReader> root = TableReader::open_file(directory + "/" + COMPILED_FILE, &error);
  if (!root) return error;
  auto source = std::shared_ptr<SettingsSchemaSource>(new SettingsSchemaSource());
  source->root_ = std::make_shared<const TableReader>(std::move(*root));
  source->file_ = directory + "/" + COMPILED_FILE;
  source->parent_ = std::move(parent);
  return source;
}

std::shared_ptr<SettingsSchemaSource> SettingsSchemaSource::get_default() {
  static std::shared_ptr<SettingsSchemaSource> source = [] {
    std::vector<std::string> dirs = default_directories();
    std::shared_ptr<SettingsSchemaSource> top;
    // Build from the last directory up, so the first one ends on top and wins.
    for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
      std::string file = *dir + "/" + COMPILED_FILE;
      // A missing or empty file stands for no schemas. Anything else that is there is opened,
      // and what cannot be (a FIFO, a device, a loop of links) is named in the warning.
      struct stat st;
      if (stat(file.c_str(), &st) != 0 ? errno == ENOENT || errno == ENOTDIR
                                       : S_ISREG(st.st_mode) && st.st_size == 0) {
        continue;
      }
      Result<std::shared_ptr<SettingsSchemaSource>> source = new_from_directory(*dir, top, true);
      if (!source) {
        const YError& error = source.error();
        log_printf(LOG_DOMAIN_YIO, LOG_LEVEL_WARNING,
                   error.domain == error_domain(FileError())
                       ? "Ignoring schema file %s: %s"
                       : "Ignoring damaged schema file %s: %s",
                   file.c_str(), error.message.c_str());
        continue;
      }
      top = std::move(source).value();
    }
    return top ? top : new_empty();
  }();
  return source;
}

std::vector<std::string> SettingsSchemaSource::own_ids() const {
  if (reader(root_).n_items() == 0 || damaged_) return {};
  return reader(root_).list_children("").value_or(std::vector<std::string>{});
}

// Only the first problem of a file is logged, and the mark is never taken back. It can be set from
// const methods because the damage is found while reading.
void SettingsSchemaSource::mark_damaged(const std::string& problem) const {
  if (damaged_) return;
  damaged_ = true;
  log_printf(LOG_DOMAIN_YIO, LOG_LEVEL_WARNING, "Ignoring damaged schema file %s: %s",
             file_.c_str(), problem.c_str());
}

std::optional<TableReader> SettingsSchemaSource::checked_table(std::string_view id) const {
  if (damaged_ || reader(root_).n_items() == 0) return std::nullopt;
  std::optional<TableReader> table = reader(root_).get_table(id);
  if (!table || sound_ids_.contains(id)) return table;
  if (std::optional<std::string> problem = schema_table_problem(*table)) {
    mark_damaged("schema '" + std::string(id) + "': " + *problem);
    return std::nullopt;
  }
  sound_ids_.emplace(id);
  return table;
}

bool SettingsSchemaSource::check_ids() const {
  if (all_checked_ || damaged_ || reader(root_).n_items() == 0) return !damaged_;
  YError error;
  std::optional<std::vector<std::string>> ids = reader(root_).list_children("", &error);
  if (!ids) {
    // A file without schemas has no root list.
    if (error.is(TableError::NotFound)) ids.emplace();
    else mark_damaged(error.message);
  }
  for (const std::string& id : ids.value_or(std::vector<std::string>{})) {
    if (!readable_name(id)) {
      mark_damaged("a schema id is not text");
    } else if (!reader(root_).get_table(id, &error)) {
      mark_damaged("schema '" + id + "': " + error.message);
    }
    if (damaged_) return false;
  }
  all_checked_ = true;
  return true;
}

void SettingsSchemaSource::list_schemas(bool recursive, std::vector<std::string>* non_relocatable,
                                        std::vector<std::string>* relocatable) const {
  std::set<std::string> seen;
  for (const SettingsSchemaSource* source = this; source;
       source = recursive ? source->parent_.get() : nullptr) {
    if (!source->check_ids()) continue;
    for (std::string& id : source->own_ids()) {
      if (!seen.insert(id).second) continue;
      std::optional<TableReader> table = reader(source->root_).get_table(id);
      if (!table) continue;
      bool has_path = table->has_key(".path");
      std::vector<std::string>* out = has_path ? non_relocatable : relocatable;
      if (out) out->push_back(std::move(id));
    }
  }
}

std::shared_ptr<SettingsSchema> SettingsSchemaSource::lookup(std::string_view id,
                                                             bool recursive) const {
  for (const SettingsSchemaSource* source = this; source;
       source = recursive ? source->parent_.get() : nullptr) {
    std::optional<TableReader> table = source->checked_table(id);
    if (table) {
      // The schema gets the source it was found in, not the one that was asked. The schemas it
      // extends are thus searched from there downwards. shared_from_this needs a source owned by a
      // shared_ptr, which the functions that create sources ensure.
      return SettingsSchema::from_table(std::string(id), std::move(*table),
                                        source->shared_from_this());
    }
  }
  return nullptr;
}

// ---- Schemas ----

std::shared_ptr<SettingsSchema> SettingsSchema::from_table(
    std::string id, TableReader table, std::shared_ptr<const SettingsSchemaSource> source) {
  auto schema = std::shared_ptr<SettingsSchema>(new SettingsSchema());
  schema->id_ = std::move(id);
  schema->table_ = std::make_shared<const TableReader>(std::move(table));
  schema->source_ = std::move(source);
  schema->path_ = schema->string_entry(".path");
  schema->extends_ = schema->string_entry(".extends").value_or("");
  schema->gettext_domain_ = schema->string_entry(".gettext-domain").value_or("");
  return schema;
}

std::optional<std::string> SettingsSchema::string_entry(std::string_view key) const {
  std::optional<Variant> value = reader(table_).get_value(key);
  if (!value || !value->is_of_type(VariantType("s"))) return std::nullopt;
  return std::string(value->get_string());
}

// Lists this schema followed by the ones it extends, nearest first; the callers rely on that order
// to let a schema override what it inherits. The ids already met stop a loop: if A extends B and B
// extends A, the result is A, B.
std::vector<std::shared_ptr<const SettingsSchema>> SettingsSchema::chain() const {
  std::vector<std::shared_ptr<const SettingsSchema>> schemas;
  std::set<std::string> seen{id_};
  std::string next = extends_;
  // The first element is this schema; it is not shared-owned here, so wrap it without owning.
  schemas.emplace_back(std::shared_ptr<const SettingsSchema>(), this);
  while (!next.empty() && seen.insert(next).second && source_) {
    std::shared_ptr<const SettingsSchema> parent = source_->lookup(next, true);
    // A parent that cannot be found ends the chain quietly, and the schema works with what was
    // gathered so far.
    if (!parent) break;
    // Read before the push, which moves parent away and leaves it null.
    next = parent->extends_;
    schemas.push_back(std::move(parent));
  }
  return schemas;
}

std::vector<std::string> SettingsSchema::own_names(bool children) const {
  std::vector<std::string> names;
  if (reader(table_).n_items() == 0) return names;
  for (std::string& name : reader(table_).list_children("").value_or(std::vector<std::string>{})) {
    if (is_child_name(name) != children) continue;
    if (children) name.pop_back();
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> SettingsSchema::list_keys() const {
  // The set drops a key that is redefined further up the chain, and it also makes the result
  // sorted.
  std::set<std::string> names;
  for (const auto& schema : chain()) {
    for (std::string& name : schema->own_names(false)) names.insert(std::move(name));
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> SettingsSchema::list_children() const {
  std::set<std::string> names;
  for (const auto& schema : chain()) {
    for (std::string& name : schema->own_names(true)) names.insert(std::move(name));
  }
  return {names.begin(), names.end()};
}

bool SettingsSchema::has_key(std::string_view name) const {
  if (name.empty() || is_child_name(name)) return false;
  for (const auto& schema : chain()) {
    std::optional<uint32_t> index = reader(schema->table_).lookup(name);
    // Key items hang below the root item; the reserved entries (".path", ...) do not.
    if (index && reader(schema->table_).item_parent(*index)) return true;
  }
  return false;
}

std::optional<SettingsSchemaKey> SettingsSchema::get_key(std::string_view name,
                                                          YError* error) const {
  if (!name.empty() && !is_child_name(name)) {
    for (const auto& schema : chain()) {
      std::optional<uint32_t> index = reader(schema->table_).lookup(name);
      if (!index || !reader(schema->table_).item_parent(*index)) continue;
      std::optional<Variant> record = reader(schema->table_).item_value(*index, error);
      if (!record) break;
      return forward_error(
          SettingsSchemaKey::from_record(std::string(name), *record, schema->gettext_domain_),
          error);
    }
  }
  set_error(error, SettingsError::NoKey,
            "No such key '" + std::string(name) + "' in schema '" + id_ + "'");
  return std::nullopt;
}

std::optional<std::string> SettingsSchema::child_schema_id(std::string_view name) const {
  // Children are stored with the slash, so "window" is looked up as "window/".
  std::string key = std::string(name) + "/";
  for (const auto& schema : chain()) {
    if (std::optional<std::string> id = schema->string_entry(key)) return id;
  }
  return std::nullopt;
}

// ---- Keys ----

Result<SettingsSchemaKey> SettingsSchemaKey::from_record(std::string name, const Variant& record,
                                                         std::string gettext_domain) {
  auto damaged = [&]() -> Result<SettingsSchemaKey> {
    return make_error(SettingsError::Failed, "Damaged record for key '" + name + "'");
  };
  if (!record.type().is_tuple() || record.n_children() == 0) return damaged();
  Variant default_value = record.child(0);
  SettingsSchemaKey key(default_value.type(), default_value);
  key.name_ = name;  // a copy: the message of a damaged record names the key too
  key.gettext_domain_ = std::move(gettext_domain);
  for (size_t i = 1; i < record.n_children(); ++i) {
    Variant item = record.child(i);
    if (!item.type().is_tuple() || item.n_children() != 2 ||
        item.type().item(0).letter() != 'y') {
      return damaged();
    }
    char tag = static_cast<char>(item.child(0).get_byte());
    Variant detail = item.child(1);
    switch (tag) {
      case 'l':
        if (!detail.is_of_type(VariantType("(ys)"))) return damaged();
        key.l10n_category_ = static_cast<char>(detail.child(0).get_byte());
        key.l10n_text_ = std::string(detail.child(1).get_string());
        break;
      case 'e':
      case 'f':
      case 'c':
        if (!detail.is_of_type(VariantType("au"))) return damaged();
        key.strinfo_kind_ = tag;
        key.strinfo_ = detail.get_uint32_array();
        // The members become string values (the range, aliases resolved): they must be UTF-8.
        for (const std::string& text : strinfo_enumerate_texts(key.strinfo_)) {
          if (!yarvel::detail::utf8_valid(text)) return damaged();
        }
        break;
      case 'r':
        if (!detail.type().is_tuple() || detail.n_children() != 2 ||
            !(detail.child(0).type() == key.type_) || !(detail.child(1).type() == key.type_) ||
            !key.type_.is_basic()) {
          return damaged();
        }
        key.minimum_ = detail.child(0);
        key.maximum_ = detail.child(1);
        break;
      default:
        // Unknown tags come from a newer compiler; what they mean is not ours to guess.
        break;
    }
  }
  return key;
}

Variant SettingsSchemaKey::default_value() const {
  if (!l10n_category_ || gettext_domain_.empty() || l10n_text_.empty()) return default_;
  // Translations are parsed as values, whose strings are UTF-8, whatever the locale's codeset.
  static std::set<std::string> utf8_domains;
  if (utf8_domains.insert(gettext_domain_).second) {
    bind_textdomain_codeset(gettext_domain_.c_str(), "UTF-8");
  }
  const char* translated =
      l10n_category_ == 't'
          ? dcgettext(gettext_domain_.c_str(), l10n_text_.c_str(), LC_TIME)
          : dgettext(gettext_domain_.c_str(), l10n_text_.c_str());
  if (!translated || l10n_text_ == translated) return default_;
  YError error;
  std::optional<Variant> value = forward_error(variant_parse(translated, &type_), &error);
  if (!value) {
    log_printf(LOG_DOMAIN_YIO, LOG_LEVEL_WARNING,
               "Failed to parse translated default of key '%s' (domain '%s'): %s", name_.c_str(),
               gettext_domain_.c_str(), error.message.c_str());
    return default_;
  }
  // The compiler checked the default as written, not its translations.
  if (!range_check(*value)) {
    log_printf(LOG_DOMAIN_YIO, LOG_LEVEL_WARNING,
               "Translated default of key '%s' (domain '%s') is outside of the key's range",
               name_.c_str(), gettext_domain_.c_str());
    return default_;
  }
  return *value;
}

Variant SettingsSchemaKey::range() const {
  const char* kind = "type";
  std::optional<Variant> detail;
  if (minimum_ && maximum_) {
    kind = "range";
    detail = Variant::new_tuple({*minimum_, *maximum_});
  } else if (strinfo_kind_) {
    kind = strinfo_kind_ == 'f' ? "flags" : "enum";
    std::vector<std::string> texts = strinfo_enumerate_texts(strinfo_);
    detail = Variant::new_strv(texts);
  } else {
    detail = Variant::new_array(type_, std::span<const Variant>());
  }
  return Variant::make_tuple(kind, Variant::new_variant(*detail));
}

bool SettingsSchemaKey::strings_valid(const Variant& value) const {
  switch (value.classify()) {
    case Variant::Class::String:
      return strinfo_is_string_valid(strinfo_, value.get_string());
    case Variant::Class::Array:
    case Variant::Class::Maybe:
      for (size_t i = 0; i < value.n_children(); ++i) {
        if (!strings_valid(value.child(i))) return false;
      }
      return true;
    default:
      return true;
  }
}

bool SettingsSchemaKey::range_check(const Variant& value) const {
  if (!(value.type() == type_)) return false;
  if (minimum_ && maximum_) {
    // NaN compares equal to every number, yet lies inside no range.
    if (type_.letter() == 'd' && std::isnan(value.get_double())) return false;
    return Variant::compare(*minimum_, value) <= 0 && Variant::compare(value, *maximum_) <= 0;
  }
  if (strinfo_kind_) return strings_valid(value);
  return true;
}

Variant SettingsSchemaKey::resolve_aliases(const Variant& value) const {
  if (!strinfo_kind_) return value;
  switch (value.classify()) {
    case Variant::Class::String: {
      std::string_view text = value.get_string();
      if (strinfo_is_string_valid(strinfo_, text)) return value;
      std::optional<std::string> target = strinfo_string_from_alias(strinfo_, text);
      // In a damaged block an alias can point at bytes that are no member's text: such an alias
      // resolves to nothing, and the value stays as it is (outside the key's range).
      if (!target || !yarvel::detail::utf8_valid(*target)) return value;
      return Variant::new_string(*target);
    }
    case Variant::Class::Array: {
      std::vector<Variant> children;
      children.reserve(value.n_children());
      for (size_t i = 0; i < value.n_children(); ++i) {
        children.push_back(resolve_aliases(value.child(i)));
      }
      return Variant::new_array(value.type().element(), children);
    }
    case Variant::Class::Maybe: {
      std::optional<Variant> child = value.get_maybe();
      if (!child) return value;
      return Variant::new_maybe(value.type().element(), resolve_aliases(*child));
    }
    default:
      return value;
  }
}

YError SettingsSchemaKey::type_mismatch(std::string_view expected) const {
  return make_error(SettingsError::TypeMismatch, "Key '" + name_ + "' is of type '" + type_.str() +
                                                     "', not '" + std::string(expected) + "'");
}

}  // namespace yarvel
