// The schema compiler's driver: command line, directory scan, parsing, overrides, and the
// compiled schema file "yschemas.compiled".
//
// The compiled file is a table file with little-endian values whatever the host. Its root table
// has a child list "" of the schema ids and, under each id, the schema's own table:
//   ""                 child list of the key and child items, in key order
//   KEY                the key's record (key_state.h); own keys and overrides only
//   NAME/              a child: the id of the child's schema (a string)
//   .path              the schema's path, when it has one
//   .extends           the id of the schema it extends, when it extends one
//   .list-of           the id of the schema whose list it is, when it is a list
//   .gettext-domain    the schema's text domain, when some key is translated
// The four dotted entries have no parent and are not in the "" list.
#pragma once

#include <functional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include "yio/yarvel-compile-schemas/schema_parser.h"
#include "yio/yvdb/yvdb-builder.h"

namespace yarvel {

/// The name of the compiled file in the target directory.
inline constexpr const char* COMPILED_SCHEMAS_NAME = "yschemas.compiled";

/// Input file order: names ending in ".enums.xml" first, then byte by byte. True when `a` sorts
/// before `b`.
bool compare_strings(std::string_view a, std::string_view b);

/// An item table with its root item "".
struct YvdbPair {
  YvdbHashTablePtr table;
  YvdbItem* root = nullptr;
};

struct WriteToFileData {
  const SchemaTable* schema_table = nullptr;
  YvdbPair root_pair;
  std::vector<std::string> warnings;  // about children whose schema is not defined
  KeyRecordWriter records;            // makes the records of every schema's keys
  std::vector<KeyState*> keys;        // the keys of the schema being output
};

struct OutputSchemaData {
  const SchemaTable* schema_table = nullptr;
  YvdbPair pair;
  bool l10n = false;  // some key of the schema is translated
  std::vector<std::string>* warnings = nullptr;
};

/// Adds the table of schema `id` to the root table.
void output_schema(const std::string& id, SchemaState& schema, WriteToFileData& data);
/// Adds the item of one key (or child) to its schema's table.
void output_key(const std::string& name, KeyState& key, OutputSchemaData& data);

/// Builds the tables of all schemas and writes them to `filename`; warnings about children
/// whose schema is not defined go to `err`. False with the write error. The key states of every
/// schema are released once its table is built (the table holds their records), unless `keep`
/// is given: then they stay, and the root table is handed to `*keep` instead of being freed.
bool write_to_file(SchemaTable& schema_table, const std::string& filename, std::FILE* err,
                   YError* error, YvdbHashTablePtr* keep = nullptr);

/// The whole program on the arguments (args[0] is the program name): results to `out`,
/// diagnostics to `err`. `before_compiling`, when given, runs once the command line asks for a
/// compilation, before any schema is read. With `last_act` (the process exits right after), a
/// successful run leaves what it built to the exit rather than freeing it
/// (YARVEL_WITHOUT=leave-to-exit frees it). Returns the exit status.
int compile_schemas_main(std::vector<std::string> args, std::FILE* out, std::FILE* err,
                         const std::function<void()>& before_compiling = {}, bool last_act = false);

}  // namespace yarvel
