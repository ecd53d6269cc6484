// A small bus service for the black-box tests of ydbus, written on the base library's D-Bus layer.
//
//   ydbus-test-service --name NAME     owns NAME on the session bus (DBUS_STARTER_ADDRESS when the
//                                      bus started it, else DBUS_SESSION_BUS_ADDRESS)
//   ydbus-test-service --listen PATH   serves peer connections on the unix socket PATH instead
//
// It prints "ready UNIQUE-NAME" ("ready" on a socket) once it serves, and ends when its bus goes.
//
// Objects: "/", "/org" and "/org/yarvel" only have children (relative and absolute: one below
// its parent, one merely sharing its parent's path as a prefix, one outside it, one naming the
// parent itself; "/" also has a child with an empty name). "/org/yarvel/Demo" has
// org.yarvel.Demo (methods Ping, Add, EmitAt, Release, which gives the bus name up, and
// Received; signal Changed; properties Count and Name),
// org.yarvel.GetOnly (GetAll fails, Get works) and org.yarvel.OddGetAll (GetAll answers with
// the wrong type), and a child "child" without interfaces. "/org/yarvel/Abs" has
// org.yarvel.Empty with property Flag. "/org/yarvel/Odd", listed nowhere, has a method whose
// name is shell syntax.
//
// Hostile objects: "/org/yarvel/Stuck" (not listed by its parent) has properties whose values
// are never given: the first question about one stops the service; "/deep" describes nodes nested 20,000 deep, "/deep_annotation" annotations
// nested as deep; below "/cycle" every node has an interface and lists the child "a" twice,
// once by name and once by its absolute path, so the tree has no end; org.yarvel.Demo.Bytes(u)
// answers with that many bytes.
//
//   ydbus-test-service --silent PATH   accepts connections on PATH and never answers
//
// Every signal of interface org.yarvel.Probe that reaches the service is recorded as
// "SENDER PATH INTERFACE.MEMBER ARGS"; org.yarvel.Demo.Received returns the records.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <yarvel/core/main_loop.h>
#include <yarvel/core/variant_text.h>
#include <yarvel/io/dbus_connection.h>

using namespace yarvel;

namespace {

// The empty name after "org" joins to "/" itself.
const char* kRoot = "<node><node name=\"org\"/><node name=\"\"/></node>";
const char* kOrg = "<node><node name=\"yarvel\"/></node>";
const char* kYarvel = R"(<node>
  <node name="Demo"/>
  <node name="/org/yarvel/Abs"/>
  <node name="/org/yarvelish"/>
  <node name="/elsewhere"/>
  <node name="/org/yarvel"/>
</node>)";
const char* kDemo = R"(<node>
  <interface name="org.yarvel.Demo">
    <method name="Ping">
      <arg name="text" type="s" direction="in"/>
      <arg name="reply" type="s" direction="out"/>
    </method>
    <method name="Add">
      <arg name="a" type="u" direction="in"/>
      <arg name="b" type="u" direction="in"/>
      <arg name="sum" type="u" direction="out"/>
    </method>
    <method name="EmitAt">
      <arg name="path" type="o" direction="in"/>
      <arg name="count" type="u" direction="in"/>
    </method>
    <method name="Release"/>
    <method name="Received">
      <annotation name="org.yarvel.Note" value="probe"/>
      <arg name="lines" type="as" direction="out"/>
    </method>
    <signal name="Changed">
      <arg name="count" type="u"/>
    </signal>
    <property name="Count" type="u" access="read"/>
    <property name="Name" type="s" access="readwrite"/>
  </interface>
  <interface name="org.yarvel.GetOnly">
    <property name="Level" type="i" access="read"/>
  </interface>
  <interface name="org.yarvel.OddGetAll">
    <property name="Odd" type="s" access="read"/>
  </interface>
  <node name="child"/>
</node>
)";
const char* kAbs = R"(<node>
  <interface name="org.yarvel.Empty">
    <property name="Flag" type="b" access="read"/>
  </interface>
</node>)";
const char* kChild = "<node/>";
// Not listed by any parent: a method name that a shell would run if it expanded it.
const char* kOdd = R"xml(<node><interface name="org.yarvel.Odd"><method name="$(touch hostile)"/></interface></node>)xml";

// Two interfaces of ten properties each: org.yarvel.NoGetAll refuses GetAll, so that each
// property is asked for apart, and the first question about a property of this object makes
// the service stop answering anything, for good.
std::string stuck_xml() {
  std::string xml = "<node>";
  for (const char* interface : {"org.yarvel.NoGetAll", "org.yarvel.Stuck"}) {
    xml += std::string("<interface name=\"") + interface + "\">";
    for (int i = 0; i < 10; ++i)
      xml += "<property name=\"P" + std::to_string(i) + "\" type=\"u\" access=\"read\"/>";
    xml += "</interface>";
  }
  return xml + "<node name=\"child\"/></node>";
}

// Elements nested `depth` deep inside one node.
std::string nested_xml(const std::string& open, const std::string& close, int depth) {
  std::string xml = "<node>";
  for (int i = 0; i < depth; ++i) xml += open;
  for (int i = 0; i < depth; ++i) xml += close;
  return xml + "</node>";
}

std::string cycle_xml(const std::string& path) {
  return "<node><interface name=\"org.yarvel.Empty\"/><node name=\"a\"/><node name=\"" + path +
         "/a\"/></node>";
}

std::vector<std::string> received;
std::string owned_name;  // the name the service owns on the bus

void invalid_args(DBusMethodReply& reply, const DBusMethodCall& call, const char* expected) {
  reply.error_name = "org.freedesktop.DBus.Error.InvalidArgs";
  reply.error_message = "Expected '" + std::string(expected) + "', got '" +
                        call.arguments.type_string() + "'";
}

bool handle(DBusConnection& connection, const DBusMethodCall& call, DBusMethodReply& reply) {
  const std::string& path = call.path;
  if (call.interface == "org.freedesktop.DBus.Introspectable" && call.member == "Introspect") {
    if (path == "/deep") {
      reply.reply = Variant::make_tuple(nested_xml("<node>", "</node>", 20'000));
      return true;
    }
    if (path == "/deep_annotation") {
      reply.reply = Variant::make_tuple(
          nested_xml("<annotation name=\"a\" value=\"b\">", "</annotation>", 20'000));
      return true;
    }
    if (path == "/cycle" || path.starts_with("/cycle/")) {
      reply.reply = Variant::make_tuple(cycle_xml(path));
      return true;
    }
    if (path == "/org/yarvel/Stuck") {
      reply.reply = Variant::make_tuple(stuck_xml());
      return true;
    }
    const char* xml = path == "/"                   ? kRoot
                      : path == "/org"              ? kOrg
                      : path == "/org/yarvel"       ? kYarvel
                      : path == "/org/yarvel/Demo"  ? kDemo
                      : path == "/org/yarvel/Abs"   ? kAbs
                      : path == "/org/yarvel/Odd"   ? kOdd
                                                    : kChild;
    reply.reply = Variant::make_tuple(xml);
    return true;
  }
  if (call.interface == "org.freedesktop.DBus.Properties") {
    std::string interface =
        call.arguments.n_children() > 0 && call.arguments.child(0).classify() == Variant::Class::String
            ? std::string(call.arguments.child(0).get_string())
            : std::string();
    if (path == "/org/yarvel/Stuck") {
      if (call.member == "GetAll" && interface == "org.yarvel.NoGetAll") {
        reply.error_name = "org.freedesktop.DBus.Error.NotSupported";
        reply.error_message = "GetAll is not offered here";
        return true;
      }
      for (;;) ::pause();
    }
    VariantDict values;
    if (path == "/org/yarvel/Demo" && interface == "org.yarvel.Demo") {
      values.insert("Count", Variant::new_uint32(7));
      values.insert("Name", Variant::new_string("demo"));
    } else if (path == "/org/yarvel/Demo" && interface == "org.yarvel.GetOnly") {
      values.insert("Level", Variant::new_int32(3));
    } else if (path == "/org/yarvel/Demo" && interface == "org.yarvel.OddGetAll") {
      values.insert("Odd", Variant::new_string("never shown"));
    } else if (path == "/org/yarvel/Abs" && interface == "org.yarvel.Empty") {
      values.insert("Flag", Variant::new_boolean(true));
    }
    if (call.member == "GetAll" && call.arguments.is_of_type("(s)")) {
      if (interface == "org.yarvel.GetOnly") {
        reply.error_name = "org.freedesktop.DBus.Error.NotSupported";
        reply.error_message = "GetAll is not offered here";
      } else if (interface == "org.yarvel.OddGetAll") {
        reply.reply = Variant::make_tuple("odd");
      } else {
        reply.reply = Variant::make_tuple(values.end());
      }
      return true;
    }
    if (call.member == "Get" && call.arguments.is_of_type("(ss)")) {
      auto value = values.lookup(call.arguments.child(1).get_string());
      if (!value) {
        reply.error_name = "org.freedesktop.DBus.Error.UnknownProperty";
        reply.error_message = "No such property";
      } else {
        reply.reply = Variant::make_tuple(Variant::new_variant(*value));
      }
      return true;
    }
    return false;
  }
  if (path != "/org/yarvel/Demo" || call.interface != "org.yarvel.Demo") return false;
  if (call.member == "Ping") {
    if (!call.arguments.is_of_type("(s)")) return invalid_args(reply, call, "(s)"), true;
    reply.reply = Variant::make_tuple("pong: " + std::string(call.arguments.child(0).get_string()));
  } else if (call.member == "Add") {
    if (!call.arguments.is_of_type("(uu)")) return invalid_args(reply, call, "(uu)"), true;
    reply.reply = Variant::make_tuple(call.arguments.child(0).get_uint32() +
                                       call.arguments.child(1).get_uint32());
  } else if (call.member == "EmitAt") {
    if (!call.arguments.is_of_type("(ou)")) return invalid_args(reply, call, "(ou)"), true;
    YError error;
    if (!forward_error(connection.emit_signal(
                           {}, std::string(call.arguments.child(0).get_string()), "org.yarvel.Demo",
                           "Changed", Variant::make_tuple(call.arguments.child(1).get_uint32())),
                       &error)) {
      reply.error_name = "org.yarvel.Error.Emit";
      reply.error_message = error.message;
    }
  } else if (call.member == "Release") {
    // Gives the name up once this call is answered; the service itself stays.
    std::weak_ptr<DBusConnection> weak = connection.shared_from_this();
    MainContext::default_context().add_idle([weak] {
      if (auto bus = weak.lock()) {
        bus->call_sync(std::string("org.freedesktop.DBus"), "/org/freedesktop/DBus",
                       std::string("org.freedesktop.DBus"), "ReleaseName",
                       Variant::make_tuple(owned_name), nullptr, -1)
            .ignore();
      }
      return false;
    });
  } else if (call.member == "Bytes") {
    if (!call.arguments.is_of_type("(u)")) return invalid_args(reply, call, "(u)"), true;
    std::vector<uint8_t> bytes(call.arguments.child(0).get_uint32());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    reply.reply = Variant::make_tuple(bytes);
  } else if (call.member == "Received") {
    reply.reply = Variant::make_tuple(received);
  } else {
    return false;
  }
  return true;
}

void serve_objects(DBusConnection& connection) {
  for (const char* path : {"/", "/org", "/org/yarvel", "/org/yarvel/Demo", "/org/yarvel/Abs",
                           "/org/yarvel/Demo/child", "/org/yarvel/Odd", "/org/yarvelish", "/deep",
                           "/deep_annotation", "/org/yarvel/Stuck"}) {
    connection.register_object(path, handle).ignore();
  }
  // The endless tree: a fallback for everything below "/cycle".
  connection.register_object("/cycle", handle).ignore();
  std::string cycle = "/cycle";
  for (int i = 0; i < 100; ++i) {
    cycle += "/a";
    connection.register_object(cycle, handle).ignore();
  }
  DBusSignalFilter probe;
  probe.interface = "org.yarvel.Probe";
  connection.signal_subscribe(probe, [](DBusConnection&, const std::string& sender,
                                        const std::string& path, const std::string& interface,
                                        const std::string& member, const Variant& args) {
    received.push_back(sender + " " + path + " " + interface + "." + member + " " +
                       variant_print(args, true));
  });
}

int serve_bus(const std::string& name) {
  YError error;
  std::shared_ptr<DBusConnection> connection;
  if (const char* starter = std::getenv("DBUS_STARTER_ADDRESS")) {
    connection =
        forward_error(DBusConnection::new_bus_for_address_sync(starter), &error).value_or(nullptr);
  } else {
    connection =
        forward_error(DBusConnection::bus_get_sync(DBusBusType::Session), &error).value_or(nullptr);
  }
  if (!connection) {
    std::fprintf(stderr, "ydbus-test-service: %s\n", error.message.c_str());
    return 1;
  }
  serve_objects(*connection);
  owned_name = name;
  auto owned = forward_error(
      connection->call_sync(std::string("org.freedesktop.DBus"), "/org/freedesktop/DBus",
                            std::string("org.freedesktop.DBus"), "RequestName",
                            Variant::make_tuple(name, uint32_t{4}), nullptr, -1),
      &error);
  if (!owned || owned->child(0).get_uint32() != 1) {
    std::fprintf(stderr, "ydbus-test-service: cannot own %s: %s\n", name.c_str(),
                 owned ? "taken" : error.message.c_str());
    return 1;
  }
  std::printf("ready %s\n", connection->unique_name()->c_str());
  std::fflush(stdout);
  MainLoop loop;
  // Ends with the bus.
  MainContext::default_context().add_timeout(100, [&] {
    if (connection->is_closed()) loop.quit();
    return true;
  });
  loop.run();
  return 0;
}

// A socket listening on the unix socket `socket_path`, or -1 (with a message).
int listen_on(const std::string& socket_path) {
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listen_fd < 0 || socket_path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd, 8) != 0) {
    std::perror("ydbus-test-service");
    return -1;
  }
  return listen_fd;
}

int serve_socket(const std::string& socket_path) {
  int listen_fd = listen_on(socket_path);
  if (listen_fd < 0) return 1;
  std::vector<std::shared_ptr<DBusConnection>> peers;
  MainContext::default_context().add_fd_watch(listen_fd, IO_IN, [&](int fd, unsigned) {
    int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return true;
    YError error;
    if (auto connection =
            forward_error(DBusConnection::new_server_for_fd(peer), &error).value_or(nullptr)) {
      serve_objects(*connection);
      peers.push_back(connection);
    }
    return true;
  });
  std::printf("ready\n");
  std::fflush(stdout);
  MainLoop loop;
  loop.run();
  return 0;
}

}  // namespace

// Accepts connections and leaves them unanswered, like a peer that never authenticates.
int serve_silently(const std::string& socket_path) {
  int listen_fd = listen_on(socket_path);
  if (listen_fd < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<int> peers;
  for (;;) {
    int peer = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer >= 0) peers.push_back(peer);
  }
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--name") return serve_bus(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--listen") return serve_socket(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--silent") return serve_silently(argv[2]);
  std::fprintf(stderr, "usage: ydbus-test-service --name NAME | --listen SOCKET | --silent SOCKET\n");
  return 2;
}
