// Override files (".yschema.override"): key files whose groups name schemas and whose keys give
// new defaults, in the text form of values, for keys of those schemas.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "yio/yarvel-compile-schemas/schema_parser.h"

namespace yarvel {

/// Applies the files in order (so the last file that sets a key decides its default). A value
/// that does not parse, lies outside the key's range or is not among its strings is reported on
/// `err` and skipped, as are files that cannot be loaded and keys the schema does not have
/// itself; groups that name no schema are skipped silently. With `strict` the first problem
/// ends the run: false.
bool set_overrides(SchemaTable& schema_table, const std::vector<std::string>& files, bool strict,
                   std::FILE* err);

}  // namespace yarvel
