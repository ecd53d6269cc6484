// The command handlers of ysettings. Each works on the state the frame filled in and returns the
// process's exit status.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "base/core/i18n.h"
#include <yarvel/core/main_loop.h>
#include "base/core/variant_serialised.h"
#include <yarvel/core/variant_text.h>
#include "yio/ysettings-tool/ysettings.h"

namespace yarvel::ysettings {

namespace {

void print_value_line(const std::string& prefix, const Variant& value) {
  std::string line = prefix;
  variant_print_append(value, true, line);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Prints every key of one settings object: "SCHEMA KEY VALUE".
void enumerate(Settings& settings) {
  const std::string& schema_id = settings.schema_id();
  for (const std::string& key : settings.list_keys()) {
    print_value_line(schema_id + " " + key + " ", settings.get_value(key));
  }
}

// Prints `settings` and, depth first, its children. A child whose schema is already being listed
// further up (a schema that is, directly or not, its own child) would repeat forever: such a
// child is left out. `above` holds the schema ids of the objects being listed.
void list_recursively(Settings& settings, std::vector<std::string>& above) {
  enumerate(settings);
  above.push_back(settings.schema_id());
  for (const std::string& name : settings.list_children()) {
    std::shared_ptr<Settings> child = settings.get_child(name).value_or(nullptr);
    if (!child || std::find(above.begin(), above.end(), child->schema_id()) != above.end()) {
      continue;
    }
    list_recursively(*child, above);
  }
  above.pop_back();
}

void list_recursively(Settings& settings) {
  std::vector<std::string> above;
  list_recursively(settings, above);
}

// Reports a failed write of the store; a refused (locked) key is not an error for a reset.
bool report_write_error(const YError& error) {
  if (error.is(SettingsError::NotWritable)) return true;
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return false;
}

bool reset_all_keys(Settings& settings) {
  bool ok = true;
  for (const std::string& key : settings.list_keys()) {
    YError error;
    if (!forward_error(settings.reset(key), &error)) ok = report_write_error(error) && ok;
  }
  return ok;
}

}  // namespace

int ysettings_list_schemas(State& state) {
  std::vector<std::string> schemas;
  state.schema_source->list_schemas(true, &schemas, nullptr);
  output_list(schemas);
  return 0;
}

int ysettings_list_relocatable_schemas(State& state) {
  std::vector<std::string> schemas;
  state.schema_source->list_schemas(true, nullptr, &schemas);
  output_list(schemas);
  return 0;
}

int ysettings_list_keys(State& state) {
  output_list(state.settings->list_keys());
  return 0;
}

int ysettings_list_children(State& state) {
  std::vector<std::string> children = state.settings->list_children();
  int width = 0;
  for (const std::string& name : children) width = std::max(width, static_cast<int>(name.size()));
  for (const std::string& name : children) {
    std::shared_ptr<Settings> child = state.settings->get_child(name).value_or(nullptr);
    if (!child) continue;
    if (child->schema()->path()) {
      std::printf("%-*s   %s\n", width, name.c_str(), child->schema_id().c_str());
    } else {
      std::printf("%-*s   %s:%s\n", width, name.c_str(), child->schema_id().c_str(),
                  child->path().c_str());
    }
  }
  return 0;
}

int ysettings_list_recursively(State& state) {
  if (state.settings) {
    list_recursively(*state.settings);
    return 0;
  }
  std::vector<std::string> schemas;
  state.schema_source->list_schemas(true, &schemas, nullptr);
  for (const std::string& id : schemas) {
    std::shared_ptr<SettingsSchema> schema = state.schema_source->lookup(id, true);
    if (!schema) continue;
    if (std::shared_ptr<Settings> settings = Settings::create(schema).value_or(nullptr)) {
      list_recursively(*settings);
    }
  }
  return 0;
}

int ysettings_range(State& state) {
  Variant range = state.schema_key->range();
  std::string kind(range.child(0).get_string());
  Variant detail = range.child(1).get_variant();
  std::string out;
  if (kind == "type") {
    out = "type " + detail.type_string().substr(1) + "\n";
  } else if (kind == "range") {
    Variant minimum = detail.child(0);
    out = "range " + minimum.type_string() + " " + variant_print(minimum, false) + " " +
          variant_print(detail.child(1), false) + "\n";
  } else if (kind == "enum" || kind == "flags") {
    // Each allowed string is a value, printed as the bounds of a range are: without annotations.
    out = kind + "\n";
    for (size_t i = 0; i < detail.n_children(); ++i) {
      variant_print_append(detail.child(i), false, out);
      out += '\n';
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int ysettings_get(State& state) {
  print_value_line("", state.settings->get_value(*state.key));
  return 0;
}

int ysettings_set(State& state) {
  const std::string& text = *state.value;
  const VariantType& type = state.schema_key->value_type();
  YError error;
  VariantTextRange range;
  std::optional<Variant> value = forward_error(variant_parse(text, &type, &range), &error);
  // An unquoted word is taken as itself for a string key, so `set S K hello` works. A string
  // holds UTF-8 only: other bytes keep the parse error.
  if (!value && type.str() == "s" && (text.empty() || (text[0] != '\'' && text[0] != '"')) &&
      detail::utf8_valid(text)) {
    value = Variant::new_string(text);
  }
  if (!value) {
    // Ended by a line break, so that the shell's prompt comes below the marks, not after them.
    std::fprintf(stderr, "%s\n", variant_parse_error_report(text, error, range).c_str());
    return 1;
  }
  // The settings object checks the range, then whether the key may be written; this command
  // words both refusals its own way.
  Status written = state.settings->set_value(*state.key, *value);
  if (!written.ok()) {
    const YError& write_error = written.error();
    if (write_error.is(SettingsError::OutOfRange)) {
      std::fputs(_("The provided value is outside of the valid range\n"), stderr);
    } else if (write_error.is(SettingsError::NotWritable)) {
      std::fputs(_("The key is not writable\n"), stderr);
    } else {
      std::fprintf(stderr, "%s\n", write_error.message.c_str());
    }
    return 1;
  }
  state.settings->sync();
  return 0;
}

int ysettings_reset(State& state) {
  YError error;
  if (!forward_error(state.settings->reset(*state.key), &error) && !report_write_error(error)) {
    return 1;
  }
  state.settings->sync();
  return 0;
}

int ysettings_reset_recursively(State& state) {
  Settings& settings = *state.settings;
  settings.delay();
  bool ok = reset_all_keys(settings);
  for (const std::string& name : settings.list_children()) {
    if (std::shared_ptr<Settings> child = settings.get_child(name).value_or(nullptr)) {
      ok = reset_all_keys(*child) && ok;
    }
  }
  YError error;
  if (!forward_error(settings.apply(), &error)) ok = report_write_error(error) && ok;
  settings.sync();
  return ok ? 0 : 1;
}

int ysettings_writable(State& state) {
  std::printf("%s\n", state.settings->is_writable(*state.key) ? "true" : "false");
  return 0;
}

int ysettings_monitor(State& state) {
  auto value_changed = [](Settings& settings, const std::string& key) {
    print_value_line(key + ": ", settings.get_value(key));
    // Nobody is left to read the changes: stop rather than watch for ever.
    if (!report_output_error()) std::exit(1);
  };
  state.settings->connect_changed(state.key ? *state.key : std::string(), value_changed);
  MainContext& context = MainContext::default_context();
  while (true) context.iteration(true);
}

}  // namespace yarvel::ysettings
