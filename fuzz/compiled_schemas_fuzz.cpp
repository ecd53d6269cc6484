// Reads arbitrary bytes as a compiled schema file the way the settings facility does: lists the
// schemas, looks each one up and reads every key (type, default, range) and child. Nothing may
// log a critical warning (warnings about a damaged file are expected), and every key a schema
// lists must be readable text that the schema then finds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/log.h"
#include "base/core/variant_serialised.h"
#include <yarvel/io/settings_schema.h>
#include "fuzz/scratch_dir.h"

using namespace yarvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log_set_handler([](std::string_view, LogLevel level, std::string_view) {
    if (level != LOG_LEVEL_WARNING) std::abort();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzzing::scratch_dir("compiled-schemas");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Written in place, not through the atomic writer: its sync would make each run slow. The
  // source maps the file afresh and drops the old mapping before the next run writes.
  std::FILE* file = std::fopen((dir + "/yschemas.compiled").c_str(), "wb");
  if (!file) return 0;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) return 0;
  std::shared_ptr<SettingsSchemaSource> source =
      SettingsSchemaSource::new_from_directory(dir, nullptr, false).value_or(nullptr);
  if (!source) return 0;
  std::vector<std::string> ids;
  source->list_schemas(false, &ids, &ids);
  for (const std::string& id : ids) {
    std::shared_ptr<SettingsSchema> schema = source->lookup(id, false);
    if (!schema) continue;
    for (const std::string& name : schema->list_keys()) {
      if (name.empty() || !detail::utf8_valid(name)) std::abort();
      std::optional<SettingsSchemaKey> key = schema->get_key(name);
      if (!key || !schema->has_key(name)) std::abort();
      Variant value = key->default_value();
      (void)key->range();
      (void)key->range_check(value);
      (void)key->resolve_aliases(value);
    }
    for (const std::string& child : schema->list_children()) {
      if (std::optional<std::string> child_id = schema->child_schema_id(child)) {
        (void)source->lookup(*child_id, false);
      }
    }
  }
  return 0;
}
