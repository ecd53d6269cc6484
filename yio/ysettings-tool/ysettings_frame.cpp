// The frame of ysettings: command table, argument counts, SCHEMA[:PATH] and KEY checks, help.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/text.h"
#include "yio/ysettings-tool/ysettings.h"

namespace yarvel::ysettings {

namespace {

// Turns the words of an ysettings command line into one call of a handler, or into help or an
// error message. ysettings_main passes the words to run_command, which picks a row of the command
// table by name and word count, then fills a State with the schema source, schema, settings, key
// and value in that order, since each lookup needs the one before it. The handler runs only after
// every given word has passed its check, and its return value becomes the exit status unless the
// output could not be written. The same table supplies the help text, so a row's synopsis has to
// agree with its word counts.
struct Command {
  const char* name;
  // Counts are argc values, so the program name and the command word are included but a leading
  // --schemadir pair is not: "ysettings get SCHEMA KEY" counts as 4.
  int min_argc;  // -1: any number of words
  int max_argc;
  // Null only for "help"; the search in run_command skips such a row, so a null handler is never
  // called.
  Handler handler;
  const char* description;
  // Held untranslated and passed through _() when shown. ysettings_help also searches it for words
  // such as SCHEMA and KEY to choose which arguments to explain.
  const char* synopsis;
};

int print_version(State&);

// In the order commands are tried. "help" is handled before the table is consulted; it is here
// for its own help text.
const Command COMMANDS[] = {
    {"help", -1, -1, nullptr, N_("Print help"), N_("[COMMAND]")},
    {"--version", 2, 2, print_version, N_("Print version information and exit"), ""},
    {"list-schemas", 2, 2, ysettings_list_schemas,
     N_("List the installed (non-relocatable) schemas"), ""},
    {"list-relocatable-schemas", 2, 2, ysettings_list_relocatable_schemas,
     N_("List the installed relocatable schemas"), ""},
    {"list-keys", 3, 3, ysettings_list_keys, N_("List the keys in SCHEMA"), N_("SCHEMA[:PATH]")},
    {"list-children", 3, 3, ysettings_list_children, N_("List the children of SCHEMA"),
     N_("SCHEMA[:PATH]")},
    {"list-recursively", 2, 3, ysettings_list_recursively,
     N_("List keys and values, recursively\nIf no SCHEMA is given, list all keys\n"),
     N_("[SCHEMA[:PATH]]")},
    {"range", 4, 4, ysettings_range, N_("Query the range of valid values for KEY"),
     N_("SCHEMA[:PATH] KEY")},
    {"get", 4, 4, ysettings_get, N_("Get the value of KEY"), N_("SCHEMA[:PATH] KEY")},
    {"set", 5, 5, ysettings_set, N_("Set the value of KEY to VALUE"),
     N_("SCHEMA[:PATH] KEY VALUE")},
    {"reset", 4, 4, ysettings_reset, N_("Reset KEY to its default value"),
     N_("SCHEMA[:PATH] KEY")},
    {"reset-recursively", 3, 3, ysettings_reset_recursively,
     N_("Reset all keys in SCHEMA to their defaults"), N_("SCHEMA[:PATH]")},
    {"writable", 4, 4, ysettings_writable, N_("Check if KEY is writable"),
     N_("SCHEMA[:PATH] KEY")},
    {"monitor", 3, 4, ysettings_monitor,
     N_("Monitor KEY for changes.\nIf no KEY is specified, monitor all keys in SCHEMA.\nUse ^C to "
        "stop monitoring.\n"),
     N_("SCHEMA[:PATH] [KEY]")},
};

// Looks at the name alone, ignoring word counts and null handlers, so "help help" finds its row
// too. The result points into the static table and is not to be freed.
const Command* find_command(const char* name) {
  for (const Command& command : COMMANDS) {
    if (std::strcmp(command.name, name) == 0) return &command;
  }
  return nullptr;
}

int print_version(State&) {
  std::printf("%s\n", library_version());
  return 0;
}

// For a schema named without a path: it must exist and have a fixed path of its own. The null test
// comes first because the second test dereferences the schema.
bool check_schema(const SettingsSchema* schema, const std::string& schema_id) {
  if (!schema) {
    std::fprintf(stderr, _("No such schema '%s'\n"), schema_id.c_str());
    return false;
  }
  if (!schema->path()) {
    std::fprintf(stderr, _("Schema '%s' is relocatable (path must be specified)\n"),
                 schema_id.c_str());
    return false;
  }
  return true;
}

// The counterpart of check_schema for SCHEMA:PATH, where the schema must have no path of its own.
bool check_relocatable_schema(const SettingsSchema* schema, const std::string& schema_id) {
  if (!schema) {
    std::fprintf(stderr, _("No such schema '%s'\n"), schema_id.c_str());
    return false;
  }
  if (schema->path()) {
    std::fprintf(stderr, _("Schema '%s' is not relocatable (path must not be specified)\n"),
                 schema_id.c_str());
    return false;
  }
  return true;
}

// Reports only the first problem found. The empty case must stay first, because front() and back()
// need at least one character. "/" and "/a/b/" pass; "a/", "/a" and "/a//b/" each fail a different
// test.
bool check_path(const std::string& path) {
  const char* problem = nullptr;
  if (path.empty()) {
    problem = _("Empty path given.\n");
  } else if (path.front() != '/') {
    problem = _("Path must begin with a slash (/)\n");
  } else if (path.back() != '/') {
    problem = _("Path must end with a slash (/)\n");
  } else if (path.find("//") != std::string::npos) {
    problem = _("Path must not contain two adjacent slashes (//)\n");
  }
  if (problem) std::fputs(problem, stderr);
  return problem == nullptr;
}

}  // namespace

// Returns true when finish_output gives 0, that is, when there was no error.
bool report_output_error() { return finish_output(stdout, stderr) == 0; }

void output_list(const std::vector<std::string>& list) {
  for (const std::string& item : list) std::printf("%s\n", item.c_str());
}

// Builds the whole text before choosing a stream, because an unknown command turns requested help
// into an error. Requested help goes to stdout with status 0, anything else to stderr with status
// 1.
int ysettings_help(bool requested, const char* command) {
  std::string text;
  const Command* entry = command ? find_command(command) : nullptr;
  if (command && !entry) {
    text += string_printf(_("Unknown command %s\n\n"), command);
    requested = false;
  }
  if (!entry) {
    text += _("Usage:\n"
              "  ysettings --version\n"
              "  ysettings [--schemadir SCHEMADIR] COMMAND [ARGS...]\n"
              "\n"
              "Commands:\n"
              "  help                      Show this information\n"
              "  list-schemas              List installed schemas\n"
              "  list-relocatable-schemas  List relocatable schemas\n"
              "  list-keys                 List keys in a schema\n"
              "  list-children             List children of a schema\n"
              "  list-recursively          List keys and values, recursively\n"
              "  range                     Queries the range of a key\n"
              "  get                       Get the value of a key\n"
              "  set                       Set the value of a key\n"
              "  reset                     Reset the value of a key\n"
              "  reset-recursively         Reset all values in a given schema\n"
              "  writable                  Check if a key is writable\n"
              "  monitor                   Watch for changes\n"
              "\n"
              "Use 'ysettings help COMMAND' to get detailed help.\n\n");
  } else {
    // An empty synopsis bypasses _(), since gettext answers an empty message with the catalogue's
    // header.
    const char* synopsis = entry->synopsis[0] ? _(entry->synopsis) : "";
    text += string_printf(_("Usage:\n  ysettings [--schemadir SCHEMADIR] %s %s\n\n%s\n\n"),
                          entry->name, synopsis, _(entry->description));
    text += _("Arguments:\n");
    text += _("  SCHEMADIR A directory to search for additional schemas\n");
    // The searches below use the untranslated synopsis, so they work the same in every language.
    std::string_view raw = entry->synopsis;
    if (raw.find("[COMMAND]") != std::string_view::npos) {
      text += _("  COMMAND   The (optional) command to explain\n");
    } else if (raw.find("SCHEMA") != std::string_view::npos) {
      text += _("  SCHEMA    The name of the schema\n"
                "  PATH      The path, for relocatable schemas\n");
    }
    // "[KEY]" has to be tried before "KEY", which it contains; otherwise the optional key of
    // monitor would be described as required.
    if (raw.find("[KEY]") != std::string_view::npos) {
      text += _("  KEY       The (optional) key within the schema\n");
    } else if (raw.find("KEY") != std::string_view::npos) {
      text += _("  KEY       The key within the schema\n");
    }
    if (raw.find("VALUE") != std::string_view::npos) text += _("  VALUE     The value to set\n");
    text += "\n";
  }
  if (requested) {
    std::fputs(text.c_str(), stdout);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  return requested ? 0 : 1;
}

namespace {

int run_command(int argc, char** argv) {
  if (argc < 2) return ysettings_help(false, nullptr);

  State state;
  state.schema_source = SettingsSchemaSource::get_default();

  // Recognised only as the first word, and only with a directory and at least one more word after
  // it. A shorter line falls through and "--schemadir" is reported as an unknown command.
  if (argc > 3 && std::strcmp(argv[1], "--schemadir") == 0) {
    YError error;
    auto source = forward_error(
        SettingsSchemaSource::new_from_directory(argv[2], state.schema_source, false), &error);
    if (!source) {
      std::fprintf(stderr, _("Could not load schemas from %s: %s\n"), argv[2],
                   error.message.c_str());
      return 1;
    }
    state.schema_source = std::move(*source);
    // Moves the program name next to the command, so the rest sees an ordinary command line:
    // "ysettings --schemadir DIR get S K" goes from argc 6 to 4, with "get" at argv[1].
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }

  if (std::strcmp(argv[1], "help") == 0) return ysettings_help(true, argc > 2 ? argv[2] : nullptr);

  const Command* command = nullptr;
  for (const Command& candidate : COMMANDS) {
    if (!candidate.handler) continue;
    // Name and count must both match. A known command with a wrong count therefore ends in
    // ysettings_help below, which finds its row and prints that command's usage to stderr.
    if (std::strcmp(candidate.name, argv[1]) == 0 && argc >= candidate.min_argc &&
        argc <= candidate.max_argc) {
      command = &candidate;
      break;
    }
  }
  if (!command) return ysettings_help(false, argv[1]);

  // In each row that allows a third word, that word is SCHEMA[:PATH]. Without it, as in a bare
  // list-recursively, the handler gets a State with no schema or settings filled in here.
  if (argc > 2) {
    std::string word = argv[2];
    if (word.empty()) {
      std::fputs(_("Empty schema name given\n"), stderr);
      return 1;
    }
    size_t colon = word.find(':');
    // Splits at the first colon: "a.b:/x/" gives "a.b" and "/x/". Without a colon, substr takes
    // the whole word, as npos means up to the end.
    std::string schema_id = word.substr(0, colon);
    state.schema = state.schema_source->lookup(schema_id, true);
    if (colon != std::string::npos) {
      std::string path = word.substr(colon + 1);
      // The schema is checked before the path, so only one message appears, and a null schema
      // never reaches Settings::create.
      if (!check_relocatable_schema(state.schema.get(), schema_id) || !check_path(path)) return 1;
      state.settings = Settings::create(state.schema, path).value_or(nullptr);
    } else {
      if (!check_schema(state.schema.get(), schema_id)) return 1;
      state.settings = Settings::create(state.schema).value_or(nullptr);
    }
    // A creation that gave no value has become null through value_or, and stops here before a
    // handler could use it.
    if (!state.settings) return 1;
  }

  // A fourth word is a KEY in each row that allows one, and the schema is known to be non-null by
  // now. For monitor without a key, key and schema_key stay as State made them.
  if (argc > 3) {
    if (!state.schema->has_key(argv[3])) {
      std::fprintf(stderr, _("No such key '%s'\n"), argv[3]);
      return 1;
    }
    state.key = argv[3];
    state.schema_key = state.schema->get_key(argv[3]);
    if (!state.schema_key) {
      std::fprintf(stderr, _("No such key '%s'\n"), argv[3]);
      return 1;
    }
  }

  // Only set accepts a fifth word; it is passed on as raw text, with no check against the key
  // here.
  if (argc > 4) state.value = argv[4];

  return command->handler(state);
}

}  // namespace

int ysettings_main(int argc, char** argv) {
  init_program(argv[0]);
  // The status is held back until the output has been checked, so a handler's 0 still becomes 1 if
  // its output was lost.
  int status = run_command(argc, argv);
  // What could not be written (a full disk, a closed pipe) is a failure, not a result.
  if (!report_output_error()) return 1;
  return status;
}

}  // namespace yarvel::ysettings
