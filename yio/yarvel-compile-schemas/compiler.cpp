#include "yio/yarvel-compile-schemas/compiler.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <memory>
#include <optional>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/option.h"
#include "base/core/text.h"
#include "base/core/tricks.h"
#include "yio/yarvel-compile-schemas/overrides.h"

namespace yarvel {
namespace {

// What a run that is the last act of its process leaves to the exit, reachable from here so
// that a leak checker counts it as still in use. Freeing the key states and table items of a
// large set one node at a time walks memory that is no longer in the caches (for 1,000 schemas
// of 20 keys: 19 M instructions, 8% of the run's CPU time), where the exit hands it all back
// in one step.
struct LeftToExit {
  SchemaTable schemas;
  YvdbHashTablePtr tables;
};
LeftToExit* left_to_exit = nullptr;

constexpr std::string_view ENUMS_SUFFIX = ".enums.xml";
constexpr std::string_view SCHEMA_SUFFIX = ".yschema.xml";
constexpr std::string_view OVERRIDE_SUFFIX = ".yschema.override";


// The schema and override files of `dir`, sorted; false when it cannot be read.
bool scan_directory(const std::string& dir, std::vector<std::string>& schema_files,
                    std::vector<std::string>& override_files, YError* error) {
  std::optional<std::vector<std::string>> names = list_directory(dir, error);
  if (!names) return false;
  // Names with none of the three suffixes are skipped silently.
  for (std::string_view name : *names) {
    if (name.ends_with(SCHEMA_SUFFIX) || name.ends_with(ENUMS_SUFFIX))
      schema_files.push_back(build_filename({dir, name}));
    else if (name.ends_with(OVERRIDE_SUFFIX))
      override_files.push_back(build_filename({dir, name}));
  }
  // Sorting makes the result independent of the order in which the directory lists its entries.
  auto order = [](const std::string& a, const std::string& b) { return compare_strings(a, b); };
  std::sort(schema_files.begin(), schema_files.end(), order);
  std::sort(override_files.begin(), override_files.end(), order);
  return true;
}

}  // namespace

bool compare_strings(std::string_view a, std::string_view b) {
  bool a_enums = a.ends_with(ENUMS_SUFFIX);
  bool b_enums = b.ends_with(ENUMS_SUFFIX);
  // When just one of the two is an enum file, it wins whatever its name: "z.enums.xml" sorts
  // before "a.yschema.xml".
  if (a_enums != b_enums) return a_enums;
  return a < b;  // std::string_view compares bytes as unsigned char
}

// Links the item under the schema's root item and stores the key's record in it. It also collects
// what the caller needs once all keys are done: whether some key is translated, and a warning for
// a child that names an unknown schema.
void output_key(const std::string& name, KeyState& key, OutputSchemaData& data) {
  YvdbItem* item = yvdb_hash_table_insert(data.pair.table.get(), name);
  yvdb_item_set_parent(item, data.pair.root);
  yvdb_item_set_value(item, key_state_serialise(key));
  if (key.l10n) data.l10n = true;
  // The lookup is in the table of all parsed schemas, so the order of definition does not matter.
  // The item has been stored already, which makes this a warning and not an error.
  if (key.child_schema && !data.schema_table->count(*key.child_schema))
    data.warnings->push_back(string_printf("warning: undefined reference to <schema id='%s'/>\n",
                                    key.child_schema->c_str()));
}

void output_schema(const std::string& id, SchemaState& schema, WriteToFileData& data) {
  OutputSchemaData schema_data;
  schema_data.schema_table = data.schema_table;
  // A table holding the root item "", told its size first: the root, the keys and children, and
  // at most four dotted entries.
  schema_data.pair.table = yvdb_hash_table_new(nullptr, {});
  yvdb_hash_table_reserve(schema_data.pair.table.get(), 1 + schema.keys.size() + 4);
  schema_data.pair.root = yvdb_hash_table_insert(schema_data.pair.table.get(), "");
  schema_data.warnings = &data.warnings;

  YvdbItem* item = yvdb_hash_table_insert(data.root_pair.table.get(), id);
  yvdb_item_set_parent(item, data.root_pair.root);
  yvdb_item_set_hash_table(item, schema_data.pair.table);

  // The records of the schema's keys are made together, one schema after another, while its
  // key states are at hand.
  data.keys.clear();
  for (auto& entry : schema.keys) data.keys.push_back(&entry.second);
  data.records.serialise(data.keys);

  // Keys go in in descending order, as schemas do in write_to_file: the table builder lays
  // items out in the order they are inserted, so this order is part of the file's bytes.
  for (auto it = schema.keys.rbegin(); it != schema.keys.rend(); ++it)
    output_key(it->first, it->second, schema_data);

  YvdbHashTable* table = schema_data.pair.table.get();
  if (schema.path) yvdb_hash_table_insert_string(table, ".path", *schema.path);
  if (schema.extends_name) yvdb_hash_table_insert_string(table, ".extends", *schema.extends_name);
  if (schema.list_of) yvdb_hash_table_insert_string(table, ".list-of", *schema.list_of);
  if (schema_data.l10n && schema.gettext_domain)
    yvdb_hash_table_insert_string(table, ".gettext-domain", *schema.gettext_domain);
}

bool write_to_file(SchemaTable& schema_table, const std::string& filename, std::FILE* err,
                   YError* error, YvdbHashTablePtr* keep) {
  WriteToFileData data;
  data.schema_table = &schema_table;
  data.root_pair.table = yvdb_hash_table_new(nullptr, {});
  yvdb_hash_table_reserve(data.root_pair.table.get(), 1 + schema_table.size());
  data.root_pair.root = yvdb_hash_table_insert(data.root_pair.table.get(), "");
  for (auto it = schema_table.rbegin(); it != schema_table.rend(); ++it) {
    output_schema(it->first, *it->second, data);
    // The records live on in the tables; the key states go now, so that the tables still to
    // be built reuse their memory instead of adding to it. Freeing them is work, which a run
    // that leaves its memory to the exit spares.
    if (!keep) it->second->keys.clear();
  }
  if (keep) *keep = data.root_pair.table;
  // The warnings were made in descending order; they are shown in ascending order.
  for (auto it = data.warnings.rbegin(); it != data.warnings.rend(); ++it) std::fputs(it->c_str(), err);
  // Values are stored little-endian on every host.
  bool byteswap = std::endian::native == std::endian::big;
  return yvdb_table_write_contents(data.root_pair.table.get(), filename, byteswap, error);
}

int compile_schemas_main(std::vector<std::string> args, std::FILE* out, std::FILE* err,
                         const std::function<void()>& before_compiling, bool last_act) {
  std::optional<std::string> targetdir;
  bool strict = false;
  bool dry_run = false;
  bool allow_any_name = false;
  std::vector<std::string> schema_files;

  OptionContext context("DIRECTORY");
  context.set_translation_domain(TEXT_DOMAIN);
  context.set_summary(std::string(_("Compile all YSettings schema files into a schema cache.")) + "\n" +
                      _("Schema files are required to have the extension .yschema.xml,") + "\n" +
                      _("and the cache file is called yschemas.compiled."));
  context.add_main_entries({
      {"targetdir", 0, 0, OptionArg::Filename, &targetdir, N_("where to store the yschemas.compiled file"),
       N_("DIRECTORY")},
      {"strict", 0, 0, OptionArg::None, &strict, N_("Abort on any errors in schemas")},
      {"dry-run", 0, 0, OptionArg::None, &dry_run, N_("Do not write the yschema.compiled file")},
      {"allow-any-name", 0, 0, OptionArg::None, &allow_any_name, N_("Do not enforce key name restrictions")},
      {"schema-file", 0, OPTION_FLAG_HIDDEN, OptionArg::FilenameArray, &schema_files},
  });

  YError error;
  if (!context.parse(args, &error)) {
    std::fprintf(err, "%s\n", error.message.c_str());
    return 1;
  }
  if (const auto& help = context.help_request()) {
    std::fwrite(help->data(), 1, help->size(), out);
    return finish_output(out, err);
  }

  bool have_schema_files = !schema_files.empty();
  if (!have_schema_files && args.size() != 2) {
    std::fputs(_("You should give exactly one directory name\n"), err);
    return 1;
  }
  std::optional<std::string> srcdir;
  if (args.size() >= 2) srcdir = args[1];
  if (!targetdir) targetdir = srcdir;
  if (!targetdir) {
    std::fputs(_("With --schema-file, give a directory name or --targetdir to say where yschemas.compiled goes\n"), err);
    return 1;
  }
  std::string target = build_filename({*targetdir, COMPILED_SCHEMAS_NAME});
  if (before_compiling) before_compiling();

  std::optional<std::vector<std::string>> override_files;
  if (!have_schema_files) {
    override_files.emplace();
    if (!scan_directory(*srcdir, schema_files, *override_files, &error)) {
      std::fprintf(err, "%s\n", error.message.c_str());
      return 1;
    }
    if (schema_files.empty()) {
      std::fputs(_("No schema files found: "), out);
      if (unlink(target.c_str()) == 0)
        std::fputs(_("removed existing output file.\n"), out);
      else
        std::fputs(_("doing nothing.\n"), out);
      return finish_output(out, err);
    }
  }

  std::optional<SchemaTable> schema_table = parse_yschema_files(schema_files, strict, allow_any_name, err);
  if (!schema_table) return 1;
  if (override_files && !set_overrides(*schema_table, *override_files, strict, err)) return 1;

  const bool leave = last_act && trick_enabled("leave-to-exit");
  YvdbHashTablePtr tables;
  if (!dry_run && !write_to_file(*schema_table, target, err, &error, leave ? &tables : nullptr)) {
    std::fprintf(err, "%s\n", error.message.c_str());
    return 1;
  }
  if (leave) left_to_exit = new LeftToExit{std::move(*schema_table), std::move(tables)};
  return 0;
}

}  // namespace yarvel
