// The frame of ydbus: dispatch of the command word through the command table, the usage text,
// argument rewriting, the connection options and the steps that every command handler shares.
#include <algorithm>
#include <cstdio>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/text.h"
#include <yarvel/io/dbus_names.h>
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

std::string usage_text(const Args& args) {
  OptionContext context(_("COMMAND"));
  context.set_help_enabled(false);
  Args copy = args;
  // Parsed only for the program name; a bad command line is the command's to report.
  (void)context.parse(copy, nullptr);
  std::string program = args.empty() ? std::string("ydbus") : path_basename(args[0]);
  std::vector<const Command*> listed;
  for (const Command& command : COMMANDS) {
    if (command.summary) listed.push_back(&command);
  }
  std::sort(listed.begin(), listed.end(),
            [](const Command* a, const Command* b) { return a->usage_line < b->usage_line; });
  std::string description = std::string(_("Commands:")) + "\n";
  for (const Command* command : listed) {
    // The words stand in a column 13 characters wide after two spaces.
    std::string word(command->word);
    word.resize(std::max<size_t>(word.size() + 1, 13), ' ');
    description += "  " + word + _(command->summary) + "\n";
  }
  description += "\n";
  description += string_substitute(_("Use \"%s COMMAND --help\" to get help on each command."), {program});
  description += "\n";
  context.set_description(description);
  return context.help(false);
}

void usage(const Args& args, FILE* stream) { std::fputs(usage_text(args).c_str(), stream); }

std::string command_candidates() {
  std::string words;
  for (const Command& command : COMMANDS) {
    if (command.while_completing) words += std::string(command.word) + " \n";
  }
  return words;
}

// An index at or past the end is ignored. Otherwise the later arguments move down by one, so
// positions taken before the call no longer hold.
void remove_arg(size_t num, Args& args) {
  if (num >= args.size()) return;
  args.erase(args.begin() + static_cast<std::ptrdiff_t>(num));
}

// Folds the command word into the program name so that the option parser does not meet it as a
// stray argument: {"/usr/bin/ydbus", "call", "--session"} becomes {"/usr/bin/ydbus call",
// "--session"}. Nothing changes unless the word is at index 1, so a second call with the same
// arguments is normally harmless.
void modify_argv0_for_command(Args& args, std::string_view command) {
  if (args.size() < 2 || args[1] != command) return;
  remove_arg(1, args);
  args[0] = args[0] + " " + std::string(command);
}

// Parsing writes straight into options through these pointers, so the structure must stay in place
// until the parse is over. N_ only marks the strings; they are translated later through the
// group's domain.
OptionGroup connection_get_group(ConnectionOptions& options) {
  OptionGroup group("connection", N_("Connection Endpoint Options:"),
                    N_("Options specifying the connection endpoint"));
  group.set_translation_domain(TEXT_DOMAIN);
  group.add_entries({
      {"system", 'y', 0, OptionArg::None, &options.system, N_("Connect to the system bus")},
      {"session", 'e', 0, OptionArg::None, &options.session, N_("Connect to the session bus")},
      {"address", 'a', 0, OptionArg::String, &options.address, N_("Connect to given D-Bus address")},
  });
  return group;
}

std::shared_ptr<DBusConnection> connection_get_dbus_connection(const ConnectionOptions& options,
                                                               int timeout_ms, YError* error) {
  int given = (options.system ? 1 : 0) + (options.session ? 1 : 0) + (options.address ? 1 : 0);
  if (given == 0) {
    set_error(error, OptionError::Failed, _("No connection endpoint specified"));
    return nullptr;
  }
  if (given > 1) {
    set_error(error, OptionError::Failed, _("Multiple connection endpoints specified"));
    return nullptr;
  }
  if (options.system) {
    return forward_error(DBusConnection::bus_get_sync(DBusBusType::System, nullptr, timeout_ms),
                         error)
        .value_or(nullptr);
  }
  if (options.session) {
    return forward_error(DBusConnection::bus_get_sync(DBusBusType::Session, nullptr, timeout_ms),
                         error)
        .value_or(nullptr);
  }
  return forward_error(DBusConnection::new_for_address_sync(*options.address, nullptr, timeout_ms),
                       error)
      .value_or(nullptr);
}

// While a line is completed, an option at its very end has no value yet: "ydbus call --dest "
// splits into words ending in "--dest". Removing it keeps the parser from missing a value, and the
// true result tells the handler to offer values for it. Argument zero is never removed.
bool strip_completion_option(Invocation& invocation, std::string_view option) {
  Args& args = invocation.args;
  if (!invocation.completing() || args.size() <= 1 || args.back() != option) return false;
  remove_arg(args.size() - 1, args);
  return true;
}

namespace {

// Parses the options (printing the command's help on a failure, unless completing) and
// connects (printing the connection error, or while completing the endpoint candidates).
// Connecting may take as long as `timeout_seconds` (a "--timeout" option, read once parsed)
// allows, else the library's default. Null when the handler is to stop.
std::shared_ptr<DBusConnection> parse_and_connect(Invocation& invocation, OptionContext& context,
                                                  const ConnectionOptions& connection_options,
                                                  const int* timeout_seconds) {
  YError error;
  if (!context.parse(invocation.args, &error) && !invocation.completing()) {
    std::fputs(context.help(false).c_str(), invocation.err());
    return nullptr;
  }
  int timeout_ms = timeout_seconds ? call_timeout_ms(*timeout_seconds) : -1;
  if (invocation.completing())
    timeout_ms = invocation.completion.deadline.call_timeout_ms(DBUS_DEFAULT_TIMEOUT_MS);
  auto connection = connection_get_dbus_connection(connection_options, timeout_ms, &error);
  if (connection) return connection;
  if (invocation.completing()) {
    // An endpoint that does not answer in time has no candidates to give.
    if (error.is(BusError::Timeout)) return nullptr;
    if (invocation.completion.prev == "--address") {
      std::fputs("unix:\ntcp:\nnonce-tcp:\n", invocation.out());
    } else {
      std::fputs("--system \n--session \n--address \n", invocation.out());
    }
  } else {
    std::fprintf(invocation.err(), _("Error connecting: %s\n"), error.message.c_str());
  }
  return nullptr;
}

}  // namespace

std::optional<FrameResult> frame_run(Invocation& invocation, const CommandFrame& frame,
                                     ConnectionOptions& connection_options) {
  modify_argv0_for_command(invocation.args, frame.word);
  OptionContext context;
  context.set_help_enabled(false);
  context.set_translation_domain(TEXT_DOMAIN);
  // Translated when the help is shown (the context knows the domain), not on every run.
  context.set_summary(frame.summary);
  context.add_main_entries(frame.entries);
  context.add_group(connection_get_group(connection_options));
  if (frame.lenient_completion && invocation.completing()) context.set_ignore_unknown_options(true);

  // Each strip sees the arguments as the one before left them.
  bool bus_stages = frame.stages != Stages::Connect;
  bool complete_names = bus_stages && strip_completion_option(invocation, "--dest");
  bool complete_paths = bus_stages && strip_completion_option(invocation, "--object-path");
  FrameResult result;
  result.complete_methods = frame.complete_methods && strip_completion_option(invocation, "--method");

  // The options are known only once parsed: the connection waits as long as the call may.
  result.connection =
      parse_and_connect(invocation, context, connection_options, frame.timeout_seconds);
  if (!result.connection) return std::nullopt;
  if (!bus_stages) {
    if (invocation.completing()) return std::nullopt;
    return result;
  }
  if (!destination_stage(invocation, *result.connection, complete_names, *frame.dest) ||
      !object_path_stage(invocation, *result.connection, complete_paths, *frame.dest, *frame.path,
                         frame.stages == Stages::DestinationAndPath)) {
    return std::nullopt;
  }
  return result;
}

std::optional<std::string> introspect_xml(DBusConnection& connection, const Word& dest,
                                          const std::string& path, int timeout_ms, YError* error) {
  VariantType reply_type("(s)");
  auto reply = forward_error(
      connection.call_sync(dest, path, std::string("org.freedesktop.DBus.Introspectable"),
                           "Introspect", std::nullopt, &reply_type, timeout_ms),
      error);
  if (!reply) return std::nullopt;
  return std::string(reply->child(0).get_string());
}

bool option_stage(Invocation& invocation, const OptionStage& stage, const Word& value) {
  if (stage.stripped) {
    stage.list(std::nullopt);
    return false;
  }
  if (!value) {
    if (invocation.completing()) {
      std::fprintf(invocation.out(), "%s \n", stage.option);
    } else if (stage.missing) {
      std::fputs(_(stage.missing), invocation.err());
    } else {
      return true;
    }
    return false;
  }
  if (invocation.completing() && invocation.completion.prev == stage.option) {
    stage.list(value);
    return false;
  }
  return true;
}

bool destination_stage(Invocation& invocation, DBusConnection& connection, bool complete_names,
                       const Word& dest) {
  if (!connection.unique_name()) return true;  // not on a message bus: no destination needed
  // The unique names are offered once the name typed so far is one.
  auto list = [&](const Word& typed) {
    print_names(invocation.streams, connection, typed && typed->starts_with(":"),
                invocation.completion.deadline);
  };
  return option_stage(invocation,
                      {complete_names, "--dest", N_("Error: Destination is not specified\n"), list},
                      dest);
}

bool object_path_stage(Invocation& invocation, DBusConnection& connection, bool complete_paths,
                       const Word& dest, const Word& path, bool required) {
  // The paths offered are those below the parent of the path typed so far.
  auto list = [&](const Word& typed) {
    print_paths(invocation.streams, connection, dest, typed ? completion_parent_path(*typed) : "/",
                invocation.completion.deadline);
  };
  if (!option_stage(invocation,
                    {complete_paths, "--object-path",
                     required ? N_("Error: Object path is not specified\n") : nullptr, list},
                    path)) {
    return false;
  }
  if (path && !invocation.completing() && !dbus_is_object_path(*path)) {
    std::fprintf(invocation.err(), _("Error: %s is not a valid object path\n"), path->c_str());
    return false;
  }
  return true;
}

bool handle_help(Invocation& invocation) {
  if (!invocation.completing()) usage(invocation.args, invocation.out());
  return true;
}

bool handle_complete(Invocation& invocation) {
  auto request = completion_request(invocation.args[2], invocation.args[3]);
  if (!request) return false;
  Invocation line{std::move(request->words),
                  {true, std::move(request->cur), std::move(request->prev),
                   Deadline::in(COMPLETION_TIMEOUT_MS)},
                  invocation.streams, invocation.renderer};
  // Once the line is read the status is 0, whatever its command does.
  ydbus_run(line);
  return true;
}

int ydbus_run(Invocation& invocation) {
  TextRenderer text(invocation.streams);
  if (!invocation.renderer) invocation.renderer = &text;
  const Args& args = invocation.args;
  const Command* found = nullptr;
  if (args.size() > 1) {
    for (const Command& command : COMMANDS) {
      if (command.word != args[1]) continue;
      if (args.size() < command.least_args || args.size() > command.most_args) continue;
      if (invocation.completing() && !command.while_completing) continue;
      found = &command;
      break;
    }
  }
  int status = 1;
  if (found) {
    bool done = found->handler(invocation);
    status = done || invocation.completing() ? 0 : 1;
  } else if (invocation.completing()) {
    std::fputs(command_candidates().c_str(), invocation.out());
    status = 0;
  } else {
    std::fprintf(invocation.err(), "Unknown command '%s'\n", args.size() > 1 ? args[1].c_str() : "");
    usage(args, invocation.err());
  }
  if (invocation.renderer == &text) invocation.renderer = nullptr;
  return status;
}

int ydbus_main(int argc, char** argv) {
  init_program(argc > 0 ? argv[0] : "ydbus");
  Invocation invocation;
  invocation.args.assign(argv, argv + argc);
  int status = 1;
  if (invocation.args.size() < 2) {
    usage(invocation.args, stderr);
  } else {
    status = ydbus_run(invocation);
  }
  // Output that did not reach its destination (a full disk, a closed pipe) is a failure.
  return finish_output(stdout, stderr) != 0 ? 1 : status;
}

}  // namespace yarvel::ydbus
