// ysettings: the command-line front end to the settings facility. The frame (ysettings_frame.cpp)
// picks the command, checks the argument count and the SCHEMA[:PATH] and KEY words, and fills the
// state below; the handlers (ysettings_commands.cpp) work on that state and return the exit status.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <yarvel/io/settings.h>
#include <yarvel/io/settings_schema.h>

namespace yarvel::ysettings {

struct State {
  std::shared_ptr<SettingsSchemaSource> schema_source;
  std::shared_ptr<SettingsSchema> schema;
  std::shared_ptr<Settings> settings;
  std::optional<std::string> key;
  std::optional<SettingsSchemaKey> schema_key;
  std::optional<std::string> value;
};

using Handler = int (*)(State& state);

int ysettings_list_schemas(State& state);
int ysettings_list_relocatable_schemas(State& state);
int ysettings_list_keys(State& state);
int ysettings_list_children(State& state);
int ysettings_list_recursively(State& state);
int ysettings_range(State& state);
int ysettings_get(State& state);
int ysettings_set(State& state);
int ysettings_reset(State& state);
int ysettings_reset_recursively(State& state);
int ysettings_writable(State& state);
int ysettings_monitor(State& state);

/// Prints the help of `command` (general help when none) and returns the exit status: 0 when
/// help was `requested` and the command is known or absent, else 1.
int ysettings_help(bool requested, const char* command);

/// The whole program: argv as main receives it; returns the exit status.
int ysettings_main(int argc, char** argv);

/// Flushes standard output; when what was written did not all reach it, prints the error and
/// returns false.
bool report_output_error();

/// Prints each string followed by "\n" to standard output.
void output_list(const std::vector<std::string>& list);

}  // namespace yarvel::ysettings
