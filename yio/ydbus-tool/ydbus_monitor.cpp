// The monitor command: prints the signals that the owner of a bus name emits, following the name
// from owner to owner, until the process is stopped from outside.
#include <cstdio>

#include "base/core/i18n.h"
#include <yarvel/core/main_loop.h>
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

namespace {

// Hands an event to the renderer; an output that cannot be written (a full disk, a closed pipe)
// ends the monitor.
void rendered(Monitor& monitor, bool written) {
  if (written || monitor.write_failed) return;
  monitor.write_failed = true;
  if (monitor.loop) monitor.loop->quit();
}

void subscribe(Monitor& monitor, DBusConnection& connection, const std::optional<std::string>& sender) {
  DBusSignalFilter filter;
  filter.sender = sender;
  filter.path = monitor.options.object_path;
  monitor.filter_id = connection.signal_subscribe(
      filter, [&monitor](DBusConnection&, const std::string&, const std::string& path,
                         const std::string& interface, const std::string& member,
                         const Variant& arguments) {
        monitor_signal_cb(monitor, path, interface, member, arguments);
      });
}

}  // namespace

void monitor_on_name_appeared(Monitor& monitor, DBusConnection& connection,
                              const std::string& name, const std::string& name_owner) {
  rendered(monitor, monitor.renderer->name_owned(name, name_owner));
  // The owner's unique name, not the watched name: a new owner is followed by a new appearance.
  subscribe(monitor, connection, name_owner);
}

void monitor_on_name_vanished(Monitor& monitor, DBusConnection& connection,
                              const std::string& name) {
  rendered(monitor, monitor.renderer->name_unowned(name));
  if (monitor.filter_id != 0) {
    connection.signal_unsubscribe(monitor.filter_id);
    monitor.filter_id = 0;
  }
}

void monitor_signal_cb(Monitor& monitor, const std::string& object_path,
                       const std::string& interface_name, const std::string& signal_name,
                       const Variant& parameters) {
  rendered(monitor, monitor.renderer->signal(object_path, interface_name, signal_name, parameters));
}

namespace {

// Follows the destination (or, on a peer connection without one, the peer) until the connection
// is lost or the output can no longer be written; both end the command with a failure.
bool run_monitor(Invocation& invocation, DBusConnection& connection, const MonitorOptions& options) {
  MainLoop loop;
  Monitor monitor{options, invocation.renderer, 0, &loop};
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
    rendered(monitor, monitor.renderer->monitor_started(dest, path));
    subscribe(monitor, connection, std::nullopt);
  } else {
    rendered(monitor, monitor.renderer->monitor_started(dest, path));
    connection.watch_name(
        *dest, true,
        [&monitor](DBusConnection& c, const std::string& name, const std::string& owner) {
          monitor_on_name_appeared(monitor, c, name, owner);
        },
        [&monitor](DBusConnection& c, const std::string& name) {
          monitor_on_name_vanished(monitor, c, name);
        });
  }
  if (!lost && !monitor.write_failed) loop.run();
  connection.set_closed_callback(nullptr);
  if (monitor.write_failed) {
    // Said here, where the cause is known: the stream no longer tells it.
    std::fprintf(invocation.err(), "%s\n", monitor.renderer->write_error().message.c_str());
    std::clearerr(invocation.out());
  } else if (lost) {
    std::fputs(_("Error: The connection is closed\n"), invocation.err());
  }
  return false;
}

}  // namespace

bool handle_monitor(Invocation& invocation) {
  MonitorOptions options;
  CommandFrame frame{
      .word = "monitor",
      .summary = N_("Monitor a remote object."),
      .entries = {
          {"dest", 'd', 0, OptionArg::String, &options.dest, N_("Destination name to monitor")},
          {"object-path", 'o', 0, OptionArg::String, &options.object_path,
           N_("Object path to monitor")},
      },
      .stages = Stages::Destination,
      .lenient_completion = true,
      .dest = &options.dest,
      .path = &options.object_path,
  };
  auto found = frame_run(invocation, frame, options.connection);
  if (!found || invocation.completing()) return false;
  return run_monitor(invocation, *found->connection, options);
}

}  // namespace yarvel::ydbus
