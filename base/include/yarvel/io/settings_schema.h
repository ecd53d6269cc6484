// Settings schemas, read from compiled schema files ("yschemas.compiled").
//
// A schema source is one compiled file on top of an optional parent source; lookups try the
// source itself, then (when asked) its parents. The file is mapped and read in place: listing
// walks the root item's child list, and looking a schema up hashes its id into one bucket, so
// nothing is parsed up front and a lookup costs the same with ten schemas or ten thousand.
//
// In a compiled file the root table lists the schema ids and maps each id to the schema's own
// table. A schema's table maps each key name to its key record, each child name followed by "/"
// to the child's schema id, and holds ".path", ".extends", ".list-of" and ".gettext-domain" when
// the schema has them. A key record is a tuple: the default value, then optional tagged items
// ('l', (category, text)) for a translated default, ('e' | 'f' | 'c', words) for the string-info
// block of an enumerated, flags or choices key, and ('r', (minimum, maximum)) for a range.
//
// A compiled file is not trusted: names that are not text (empty, not UTF-8, control bytes),
// items that their own name does not find, key records of the wrong shape and reserved entries
// that are not strings make the file damaged. A damaged file is skipped, with a warning naming it,
// from the moment the damage is seen: listing checks the schema ids and tables of each file first,
// a lookup the whole schema it looks up (once), so that a lookup costs the same however many
// schemas the file holds.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/result.h>
#include <yarvel/core/variant.h>

namespace yarvel {

class TableReader;

/// Errors of schemas and settings.
/// TypeMismatch: a key read or written as a type other than its own.
enum class SettingsError { NoSchema, NoKey, NotWritable, OutOfRange, Failed, TypeMismatch };
/// The domain of SettingsError codes.
constexpr ErrorDomain error_domain(SettingsError) { return {"yarvel-settings"}; }

class SettingsSchema;

/// A set of compiled schemas, one compiled file's worth, searched before its parent source.
class SettingsSchemaSource : public std::enable_shared_from_this<SettingsSchemaSource> {
 public:
  /// The source of the installed schemas: one compiled file per directory of
  /// $YSETTINGS_SCHEMA_DIR (colon-separated), $XDG_DATA_HOME/yarvel/schemas and each
  /// $XDG_DATA_DIRS/yarvel/schemas, the first directory winning. Missing or empty files are
  /// skipped; a damaged one is skipped with a warning naming it. With nothing installed the
  /// source is empty. Built once per process.
  static std::shared_ptr<SettingsSchemaSource> get_default();

  /// The source of `directory`/yschemas.compiled on top of `parent` (may be null). `trusted`
  /// is accepted for symmetry with installed sources: every file is read defensively anyway.
  static Result<std::shared_ptr<SettingsSchemaSource>> new_from_directory(
      const std::string& directory, std::shared_ptr<SettingsSchemaSource> parent, bool trusted);

  /// A source with no schemas (and no parent).
  static std::shared_ptr<SettingsSchemaSource> new_empty();

  /// The schema ids of this source (and of its parents when `recursive`), split into those with
  /// a fixed path and the relocatable ones. An id shadowed by a nearer source is listed once.
  void list_schemas(bool recursive, std::vector<std::string>* non_relocatable,
                    std::vector<std::string>* relocatable) const;

  /// The schema `id` from this source (or, when `recursive`, the nearest source that has it).
  std::shared_ptr<SettingsSchema> lookup(std::string_view id, bool recursive) const;

  /// The source searched after this one, or null.
  const std::shared_ptr<SettingsSchemaSource>& parent() const { return parent_; }

 private:
  SettingsSchemaSource() = default;
  YARVEL_INTERNAL std::vector<std::string> own_ids() const;
  // The table of schema `id` when the file has it and it is sound. A damaged schema marks the
  // whole file damaged (see mark_damaged).
  YARVEL_INTERNAL std::optional<TableReader> checked_table(std::string_view id) const;
  // Whether the file's schema ids and tables are sound (checked once).
  YARVEL_INTERNAL bool check_ids() const;
  // From now on the file counts as having no schemas; says so once, naming the file.
  YARVEL_INTERNAL void mark_damaged(const std::string& problem) const;

  std::shared_ptr<const TableReader> root_;  // null for none
  std::string file_;  // the compiled file, for warnings
  std::shared_ptr<SettingsSchemaSource> parent_;
  // What is known of the file's soundness. A compiled file is checked as it is used, one schema
  // at a time, so that looking one schema up costs the same however many the file holds.
  mutable bool damaged_ = false;
  mutable bool all_checked_ = false;
  mutable std::set<std::string, std::less<>> sound_ids_;
};

/// One key of a schema: its type, default and range.
class SettingsSchemaKey {
 public:
  /// The key's name.
  const std::string& name() const { return name_; }
  /// The type of the key's values.
  const VariantType& value_type() const { return type_; }
  /// The default value, translated through the schema's text domain when the record says so.
  Variant default_value() const;
  /// The range description, of type "(sv)": ("type", `@aT []`), ("range", (min, max)),
  /// ("enum", members or choices as "as") or ("flags", flags as "as").
  Variant range() const;
  /// Whether `value` is of the key's type and within its range, members, flags or choices.
  /// Aliases are not valid values.
  bool range_check(const Variant& value) const;
  /// A stored value with aliases replaced by their targets (enumerated, flags and choice keys).
  Variant resolve_aliases(const Variant& value) const;
  /// The SettingsError::TypeMismatch of reading or writing the key as the type `expected`:
  /// "Key 'tab-width' is of type 'i', not 's'".
  YError type_mismatch(std::string_view expected) const;

  /// A key from its compiled record; `gettext_domain` is the schema's text domain (may be empty).
  static Result<SettingsSchemaKey> from_record(std::string name, const Variant& record,
                                               std::string gettext_domain);

 private:
  SettingsSchemaKey(VariantType type, Variant default_value)
      : type_(std::move(type)), default_(std::move(default_value)) {}
  YARVEL_INTERNAL bool strings_valid(const Variant& value) const;

  std::string name_;
  VariantType type_;
  Variant default_;
  std::string gettext_domain_;
  char l10n_category_ = 0;            // 0, 'm' or 't'
  std::string l10n_text_;             // context, 0x04, message (or just the message)
  char strinfo_kind_ = 0;             // 0, 'e', 'f' or 'c'
  std::vector<uint32_t> strinfo_;
  std::optional<Variant> minimum_, maximum_;
};

/// A compiled schema: its id, path, keys and children, read from its table in place.
class SettingsSchema {
 public:
  /// The schema's id.
  const std::string& id() const { return id_; }
  /// The schema's fixed path, or none for a relocatable schema.
  const std::optional<std::string>& path() const { return path_; }
  /// The schema this one extends, or empty.
  const std::string& extends() const { return extends_; }
  /// The text domain its translated defaults are looked up in, or empty.
  const std::string& gettext_domain() const { return gettext_domain_; }

  /// Key names: the schema's own and those it inherits, in ascending order.
  std::vector<std::string> list_keys() const;
  /// Whether the schema (or one it extends) has the key `name`.
  bool has_key(std::string_view name) const;
  /// The key `name`, or none (SettingsError::NoKey) when there is no such key or its record is
  /// damaged.
  std::optional<SettingsSchemaKey> get_key(std::string_view name, YError* error = nullptr) const;

  /// Child names (without the "/"), in ascending order.
  std::vector<std::string> list_children() const;
  /// The schema id of child `name`, or none.
  std::optional<std::string> child_schema_id(std::string_view name) const;

  /// The source the schema was found in (lookups of children and extended schemas start there).
  const std::shared_ptr<const SettingsSchemaSource>& source() const { return source_; }

 private:
  friend class SettingsSchemaSource;
  // The schema `id` over its compiled table, found in `source`.
  YARVEL_INTERNAL static std::shared_ptr<SettingsSchema> from_table(
      std::string id, TableReader table, std::shared_ptr<const SettingsSchemaSource> source);
  SettingsSchema() = default;
  // The schemas of the extension chain, this one first (cycles are cut).
  YARVEL_INTERNAL std::vector<std::shared_ptr<const SettingsSchema>> chain() const;
  YARVEL_INTERNAL std::optional<std::string> string_entry(std::string_view key) const;
  // Names of the root item's children: keys, or (with `children`) child names without "/".
  YARVEL_INTERNAL std::vector<std::string> own_names(bool children) const;

  std::string id_;
  std::shared_ptr<const TableReader> table_;  // null for none
  std::optional<std::string> path_;
  std::string extends_;
  std::string gettext_domain_;
  std::shared_ptr<const SettingsSchemaSource> source_;
};

}  // namespace yarvel

YARVEL_API_END
