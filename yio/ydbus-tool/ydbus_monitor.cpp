// The monitor command: prints the signals that the owner of a bus name emits, following the name
// from owner to owner, until the process is stopped from outside.
#include <cerrno>
#include <cstdio>

#include "base/core/i18n.h"
#include <yarvel/core/main_loop.h>
#include <yarvel/core/variant_text.h>
#include "base/io/dbus_names.h"
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

namespace {

// Writes a line of the monitor's output at once, so that it can be followed as it comes.
// An output that cannot be written (a full disk, a closed pipe) ends the monitor.
void print_line(Monitor& monitor, const std::string& line) {
  errno = 0;
  std::fwrite(line.data(), 1, line.size(), monitor.streams.out);
  if (std::fflush(monitor.streams.out) != 0 || std::ferror(monitor.streams.out)) {
    if (monitor.write_errno == 0) monitor.write_errno = errno ? errno : EIO;
    if (monitor.loop) monitor.loop->quit();
  }
}

void subscribe(Monitor& monitor, DBusConnection& connection, const std::optional<std::string>& sender) {
  DBusSignalFilter filter;
  filter.sender = sender;
  filter.path = monitor.options.object_path;
  monitor.filter_id = connection.signal_subscribe(
      filter, [&monitor](DBusConnection&, const std::string&, const std::string& path,
                         const std::string& interface, const std::string& member,
                         const YVariant& arguments) {
        monitor_signal_cb(monitor, path, interface, member, arguments);
      });
}

}  // namespace

void monitor_on_name_appeared(Monitor& monitor, DBusConnection& connection,
                              const std::string& name, const std::string& name_owner) {
  print_line(monitor, "The name " + name + " is owned by " + name_owner + "\n");
  // The owner's unique name, not the watched name: a new owner is followed by a new appearance.
  subscribe(monitor, connection, name_owner);
}

void monitor_on_name_vanished(Monitor& monitor, DBusConnection& connection,
                              const std::string& name) {
  print_line(monitor, "The name " + name + " does not have an owner\n");
  if (monitor.filter_id != 0) {
    connection.signal_unsubscribe(monitor.filter_id);
    monitor.filter_id = 0;
  }
}

void monitor_signal_cb(Monitor& monitor, const std::string& object_path,
                       const std::string& interface_name, const std::string& signal_name,
                       const YVariant& parameters) {
  std::string line = object_path + ": " + interface_name + "." + signal_name + " ";
  variant_print_append(parameters, true, line);
  line += '\n';
  print_line(monitor, line);
}

namespace {

// Follows the destination (or, on a peer connection without one, the peer) until the connection
// is lost or the output can no longer be written; both end the command with a failure.
bool run_monitor(Invocation& invocation, DBusConnection& connection, const MonitorOptions& options) {
  MainLoop loop;
  Monitor monitor{options, invocation.streams, 0, &loop};
  bool lost = false;
  connection.set_closed_callback([&](DBusConnection&) {
    lost = true;
    loop.quit();
  });
  const Word& dest = options.dest;
  const Word& path = options.object_path;
  if (!dest) {
    // Only a peer connection gets here without a destination: there is no name to watch, and
    // the peer is the one sender there is.
    print_line(monitor, path ? "Monitoring signals on object " + *path + " of the peer\n"
                             : std::string("Monitoring signals from all objects of the peer\n"));
    subscribe(monitor, connection, std::nullopt);
  } else {
    print_line(monitor, path ? "Monitoring signals on object " + *path + " owned by " + *dest + "\n"
                             : "Monitoring signals from all objects owned by " + *dest + "\n");
    connection.watch_name(
        *dest, true,
        [&monitor](DBusConnection& c, const std::string& name, const std::string& owner) {
          monitor_on_name_appeared(monitor, c, name, owner);
        },
        [&monitor](DBusConnection& c, const std::string& name) {
          monitor_on_name_vanished(monitor, c, name);
        });
  }
  if (!lost && monitor.write_errno == 0) loop.run();
  connection.set_closed_callback(nullptr);
  if (monitor.write_errno != 0) {
    // Said here, where the cause is known: the stream no longer tells it.
    YError error;
    set_error_from_errno(&error, monitor.write_errno, "Failed to write output");
    std::fprintf(invocation.err(), _("Error: %s\n"), error.message.c_str());
    std::clearerr(monitor.streams.out);
  } else if (lost) {
    std::fputs(_("Error: The connection is closed\n"), invocation.err());
  }
  return false;
}

}  // namespace

bool handle_monitor(Invocation& invocation) {
  MonitorOptions options;
  OptionContext context = command_option_context(
      invocation, "monitor", N_("Monitor a remote object."),
      {
        {"dest", 'd', 0, OptionArg::String, &options.dest, N_("Destination name to monitor")},
        {"object-path", 'o', 0, OptionArg::String, &options.object_path,
         N_("Object path to monitor")},
      },
      options.connection);
  if (invocation.completing()) context.set_ignore_unknown_options(true);

  bool complete_names = strip_completion_option(invocation, "--dest");
  bool complete_paths = strip_completion_option(invocation, "--object-path");

  auto connection = parse_and_connect(invocation, context, options.connection);
  if (!connection) return false;
  if (!destination_stage(invocation, *connection, complete_names, options.dest)) return false;
  if (complete_paths) {
    print_paths(invocation.streams, *connection, options.dest, "/", invocation.completion.deadline);
    return false;
  }
  const Word& path = options.object_path;
  if (!path && invocation.completing()) {
    std::fputs("--object-path \n", invocation.out());
    return false;
  }
  if (invocation.completing() && invocation.completion.prev == "--object-path") {
    print_paths(invocation.streams, *connection, options.dest, completion_parent_path(*path),
                invocation.completion.deadline);
    return false;
  }
  if (!invocation.completing() && path && !dbus_is_object_path(*path)) {
    std::fprintf(invocation.err(), _("Error: %s is not a valid object path\n"), path->c_str());
    return false;
  }
  if (invocation.completing()) return false;
  return run_monitor(invocation, *connection, options);
}

}  // namespace yarvel::ydbus
