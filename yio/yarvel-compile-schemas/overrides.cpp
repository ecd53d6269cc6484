/*
 * Replaces defaults in a filled schema table with values read from key files. A value is taken
 * through a fixed chain: find the schema by group, find the key by name, parse the text as the
 * key's type, check it against the range or the choices, then store it. The table is changed in
 * place, one key at a time, so a strict run that stops at a problem leaves the defaults it has
 * already replaced as they are.
 */
#include "yio/yarvel-compile-schemas/overrides.h"

#include "base/core/i18n.h"
#include "base/core/keyfile.h"
#include <yarvel/core/variant_text.h>
#include "base/core/text.h"

namespace yarvel {

bool set_overrides(SchemaTable& schema_table, const std::vector<std::string>& files, bool strict,
                   std::FILE* err) {
  for (const std::string& file : files) {
    KeyFile key_file;
    YError error;
    if (!key_file.load_from_file(file, &error)) {
      std::fprintf(err, "%s: %s.  ", file.c_str(), error.message.c_str());
      if (strict) {
        std::fputs(_("--strict was specified; exiting.\n"), err);
        return false;
      }
      std::fputs(_("Ignoring this file.\n"), err);
      continue;
    }

    for (const std::string& group : key_file.groups()) {
      auto schema = schema_table.find(group);
      // Not a problem even with strict: the run goes on without a message.
      if (schema == schema_table.end()) continue;

      for (const std::string& name : key_file.keys(group)) {
        const char* key_name = name.c_str();
        const char* schema_id = group.c_str();
        // Child entries ("name/") have no default to replace.
        auto found = schema->second->keys.find(name);
        // Looks at the schema's own entries and does not follow extends. An inherited key is
        // therefore found here only if this schema has an <override> for it; otherwise it has to
        // be set under the group of the schema that declares it.
        if (found == schema->second->keys.end() || found->second.child_schema) {
          std::fprintf(err, _("No such key '%s' in schema '%s' as specified in override file '%s'"),
                       key_name, schema_id, file.c_str());
          if (strict) {
            std::fputs(_(" and --strict was specified; exiting.\n"), err);
            return false;
          }
          std::fputs(_("; ignoring override for this key.\n"), err);
          continue;
        }
        KeyState& key = found->second;

        std::string raw = key_file.value(group, name).value_or(std::string());
        std::optional<Variant> value = forward_error(variant_parse(raw, &*key.type), &error);
        if (!value) {
          std::fprintf(err, _("error parsing key '%s' in schema '%s' as specified in override file "
                              "'%s': %s."),
                       key_name, schema_id, file.c_str(), error.message.c_str());
          if (strict) {
            std::fputs(_("--strict was specified; exiting.\n"), err);
            return false;
          }
          std::fputs(_("Ignoring override for this key.\n"), err);
          continue;
        }

        const char* problem = nullptr;
        if (key.range) {
          // Both ends belong to the range: with minimum 1 and maximum 10, the values 1 and 10 pass
          // while 0 and 11 are refused.
          if (Variant::compare(*value, key.range->minimum) < 0 || Variant::compare(*value, key.range->maximum) > 0)
            problem = _("override for key '%s' in schema '%s' in override file '%s' is outside the "
                        "range given in the schema");
        } else if (!key.strinfo.empty() && !is_valid_choices(*value, key.strinfo)) {
          problem = _("override for key '%s' in schema '%s' in override file '%s' is not in the list "
                      "of valid choices");
        }
        if (problem) {
          std::fprintf(err, problem, key_name, schema_id, file.c_str());
          if (strict) {
            std::fputs(_(" and --strict was specified; exiting.\n"), err);
            return false;
          }
          std::fputs(_("; ignoring override for this key.\n"), err);
          continue;
        }

        // Reached after all the checks, so a refused value leaves the default that was there, be
        // it the schema's or one from an earlier file.
        key.default_value = std::move(value);
      }
    }
  }
  return true;
}

}  // namespace yarvel
