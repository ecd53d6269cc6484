// The monitor command: prints the signals that the owner of a bus name emits, following the name
// from owner to owner, until the process is stopped from outside.
#include <cstdio>

#include "base/core/i18n.h"
#include "base/core/main_loop.h"
#include "base/core/variant_text.h"
#include "base/io/dbus_names.h"
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

namespace {

std::optional<std::string> opt_monitor_dest;
std::optional<std::string> opt_monitor_object_path;

// The current signal subscription, 0 for none. There is one exactly while the watched name has
// an owner (or, on a peer connection without a destination, while monitoring).
unsigned monitor_filter_id = 0;

void subscribe(DBusConnection& connection, const std::optional<std::string>& sender) {
  DBusSignalFilter filter;
  filter.sender = sender;
  filter.path = opt_monitor_object_path;
  monitor_filter_id = connection.signal_subscribe(filter, monitor_signal_cb);
}

}  // namespace

void monitor_on_name_appeared(DBusConnection& connection, const std::string& name,
                              const std::string& name_owner) {
  std::printf("The name %s is owned by %s\n", name.c_str(), name_owner.c_str());
  std::fflush(stdout);
  // The owner's unique name, not the watched name: a new owner is followed by a new appearance.
  subscribe(connection, name_owner);
}

void monitor_on_name_vanished(DBusConnection& connection, const std::string& name) {
  std::printf("The name %s does not have an owner\n", name.c_str());
  std::fflush(stdout);
  if (monitor_filter_id != 0) {
    connection.signal_unsubscribe(monitor_filter_id);
    monitor_filter_id = 0;
  }
}

void monitor_signal_cb(DBusConnection&, const std::string&, const std::string& object_path,
                       const std::string& interface_name, const std::string& signal_name,
                       const YVariant& parameters) {
  std::printf("%s: %s.%s %s\n", object_path.c_str(), interface_name.c_str(), signal_name.c_str(),
              variant_print(parameters, true).c_str());
  std::fflush(stdout);
}

bool handle_monitor(Args& args, bool request_completion, const Word&, const Word& completion_prev) {
  modify_argv0_for_command(args, "monitor");
  OptionContext context;
  context.set_help_enabled(false);
  context.set_translation_domain(TEXT_DOMAIN);
  context.set_summary(_("Monitor a remote object."));
  context.add_main_entries({
      {"dest", 'd', 0, OptionArg::String, &opt_monitor_dest, N_("Destination name to monitor")},
      {"object-path", 'o', 0, OptionArg::String, &opt_monitor_object_path,
       N_("Object path to monitor")},
  });
  context.add_group(connection_get_group());
  if (request_completion) context.set_ignore_unknown_options(true);

  bool complete_names = strip_completion_option(args, request_completion, "--dest");
  bool complete_paths = strip_completion_option(args, request_completion, "--object-path");

  auto connection = parse_and_connect(context, args, request_completion, completion_prev);
  if (!connection) return false;
  if (!destination_stage(*connection, complete_names, opt_monitor_dest, request_completion,
                         completion_prev)) {
    return false;
  }
  if (complete_paths) {
    print_paths(*connection, opt_monitor_dest, "/");
    return false;
  }
  if (!opt_monitor_object_path && request_completion) {
    std::fputs("--object-path \n", stdout);
    return false;
  }
  if (request_completion && completion_prev == "--object-path") {
    print_paths(*connection, opt_monitor_dest, completion_parent_path(*opt_monitor_object_path));
    return false;
  }
  if (!request_completion && opt_monitor_object_path &&
      !dbus_is_object_path(*opt_monitor_object_path)) {
    std::fprintf(stderr, _("Error: %s is not a valid object path\n"),
                 opt_monitor_object_path->c_str());
    return false;
  }
  if (request_completion) return false;

  MainLoop loop;
  if (!opt_monitor_dest) {
    // Only a peer connection gets here without a destination: there is no name to watch, and
    // the peer is the one sender there is.
    if (opt_monitor_object_path) {
      std::printf("Monitoring signals on object %s of the peer\n", opt_monitor_object_path->c_str());
    } else {
      std::printf("Monitoring signals from all objects of the peer\n");
    }
    std::fflush(stdout);
    subscribe(*connection, std::nullopt);
  } else {
    if (opt_monitor_object_path) {
      std::printf("Monitoring signals on object %s owned by %s\n", opt_monitor_object_path->c_str(),
                  opt_monitor_dest->c_str());
    } else {
      std::printf("Monitoring signals from all objects owned by %s\n", opt_monitor_dest->c_str());
    }
    std::fflush(stdout);
    connection->watch_name(*opt_monitor_dest, true, monitor_on_name_appeared,
                           monitor_on_name_vanished);
  }
  loop.run();
  return true;
}

}  // namespace yarvel::ydbus
