// The frame of ydbus: dispatch of the command word, the usage text, argument rewriting, the
// connection options and the steps that every command handler shares.
#include <cstdio>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/text.h"
#include "base/io/dbus_names.h"
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

bool opt_connection_system = false;
bool opt_connection_session = false;
std::optional<std::string> opt_connection_address;

namespace {

using Handler = bool (*)(Args&, bool, const Word&, const Word&);

struct Command {
  const char* word;
  Handler handler;  // null for "help"
};

// In the order in which the command word is compared; "complete" is handled apart.
const Command COMMANDS[] = {
    {"help", nullptr},
    {"emit", handle_emit},
    {"call", handle_call},
    {"introspect", handle_introspect},
    {"monitor", handle_monitor},
};

}  // namespace

std::string usage_text(Args& args) {
  OptionContext context(_("COMMAND"));
  context.set_help_enabled(false);
  Args copy = args;
  // Parsed only for the program name; a bad command line is the command's to report.
  (void)context.parse(copy, nullptr);
  std::string program = args.empty() ? std::string("ydbus") : path_basename(args[0]);
  std::string format = _(
      "Commands:\n"
      "  help         Shows this information\n"
      "  introspect   Introspect a remote object\n"
      "  monitor      Monitor a remote object\n"
      "  call         Invoke a method on a remote object\n"
      "  emit         Emit a signal\n"
      "\n"
      "Use \"%s COMMAND --help\" to get help on each command.\n");
  context.set_description(string_substitute(format.c_str(), {program}));
  return context.help(false);
}

void usage(Args& args, bool use_stdout) {
  std::fputs(usage_text(args).c_str(), use_stdout ? stdout : stderr);
}

void remove_arg(size_t num, Args& args) {
  if (num >= args.size()) return;
  args.erase(args.begin() + static_cast<std::ptrdiff_t>(num));
}

void modify_argv0_for_command(Args& args, std::string_view command) {
  if (args.size() < 2 || args[1] != command) return;
  remove_arg(1, args);
  args[0] = args[0] + " " + std::string(command);
}

OptionGroup connection_get_group() {
  OptionGroup group("connection", N_("Connection Endpoint Options:"),
                    N_("Options specifying the connection endpoint"));
  group.set_translation_domain(TEXT_DOMAIN);
  group.add_entries({
      {"system", 'y', 0, OptionArg::None, &opt_connection_system, N_("Connect to the system bus")},
      {"session", 'e', 0, OptionArg::None, &opt_connection_session, N_("Connect to the session bus")},
      {"address", 'a', 0, OptionArg::String, &opt_connection_address,
       N_("Connect to given D-Bus address")},
  });
  return group;
}

std::shared_ptr<DBusConnection> connection_get_dbus_connection(YError* error) {
  int given = (opt_connection_system ? 1 : 0) + (opt_connection_session ? 1 : 0) +
              (opt_connection_address ? 1 : 0);
  if (given == 0) {
    set_error(error, ErrorDomain::File, FileError::Failed, _("No connection endpoint specified"));
    return nullptr;
  }
  if (given > 1) {
    set_error(error, ErrorDomain::File, FileError::Failed,
              _("Multiple connection endpoints specified"));
    return nullptr;
  }
  if (opt_connection_system) return DBusConnection::bus_get_sync(DBusBusType::System, error);
  if (opt_connection_session) return DBusConnection::bus_get_sync(DBusBusType::Session, error);
  return DBusConnection::new_for_address_sync(*opt_connection_address, error);
}

bool strip_completion_option(Args& args, bool request_completion, std::string_view option) {
  if (!request_completion || args.size() <= 1 || args.back() != option) return false;
  remove_arg(args.size() - 1, args);
  return true;
}

std::shared_ptr<DBusConnection> parse_and_connect(OptionContext& context, Args& args,
                                                  bool request_completion,
                                                  const Word& completion_prev) {
  YError error;
  if (!context.parse(args, &error) && !request_completion) {
    std::fputs(context.help(false).c_str(), stderr);
    return nullptr;
  }
  auto connection = connection_get_dbus_connection(&error);
  if (connection) return connection;
  if (request_completion) {
    if (completion_prev == "--address") {
      std::fputs("unix:\ntcp:\nnonce-tcp:\n", stdout);
    } else {
      std::fputs("--system \n--session \n--address \n", stdout);
    }
  } else {
    std::fprintf(stderr, _("Error connecting: %s\n"), error.message.c_str());
  }
  return nullptr;
}

bool destination_stage(DBusConnection& connection, bool complete_names, const Word& dest,
                       bool request_completion, const Word& completion_prev) {
  if (!connection.unique_name()) return true;  // not on a message bus: no destination needed
  if (complete_names) {
    print_names(connection, false);
    return false;
  }
  if (!dest) {
    if (request_completion) {
      std::fputs("--dest \n", stdout);
    } else {
      std::fputs(_("Error: Destination is not specified\n"), stderr);
    }
    return false;
  }
  if (request_completion && completion_prev == "--dest") {
    print_names(connection, dest->starts_with(":"));
    return false;
  }
  return true;
}

bool object_path_stage(DBusConnection& connection, bool complete_paths, const Word& dest,
                       const Word& path, bool request_completion, const Word& completion_prev) {
  if (complete_paths) {
    print_paths(connection, dest, "/");
    return false;
  }
  if (!path) {
    if (request_completion) {
      std::fputs("--object-path \n", stdout);
    } else {
      std::fputs(_("Error: Object path is not specified\n"), stderr);
    }
    return false;
  }
  if (request_completion && completion_prev == "--object-path") {
    print_paths(connection, dest, completion_parent_path(*path));
    return false;
  }
  if (!request_completion && !dbus_is_object_path(*path)) {
    std::fprintf(stderr, _("Error: %s is not a valid object path\n"), path->c_str());
    return false;
  }
  return true;
}

int ydbus_main(int argc, char** argv) {
  init_program(argc > 0 ? argv[0] : "ydbus");
  Args args(argv, argv + argc);
  int ret = 1;
  Word completion_cur;
  Word completion_prev;
  if (args.size() < 2) {
    usage(args, false);
    return 1;
  }
  bool request_completion = false;

  for (;;) {
    const std::string command = args.size() > 1 ? args[1] : std::string();
    bool known = args.size() > 1;
    const Command* found = nullptr;
    for (const Command& c : COMMANDS) {
      if (known && command == c.word) found = &c;
      if (found) break;
    }
    if (found && !found->handler) {
      if (!request_completion) {
        usage(args, true);
        ret = 0;
      }
      break;
    }
    if (found) {
      if (found->handler(args, request_completion, completion_cur, completion_prev)) ret = 0;
      break;
    }
    if (known && command == "complete" && args.size() == 4 && !request_completion) {
      // The line being typed replaces the command line; the status stays 0 from here on.
      request_completion = true;
      auto request = completion_request(args[2], args[3]);
      if (!request) return 1;
      completion_cur = request->cur;
      completion_prev = request->prev;
      args = request->words;
      ret = 0;
      continue;
    }
    if (request_completion) {
      std::fputs("help \nemit \ncall \nintrospect \nmonitor \n", stdout);
      ret = 0;
    } else {
      std::fprintf(stderr, "Unknown command '%s'\n", command.c_str());
      usage(args, false);
    }
    break;
  }
  return ret;
}

}  // namespace yarvel::ydbus
