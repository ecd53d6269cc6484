// A small application for the black-box tests of yapplication: owns a bus name on the session
// bus, serves org.freedesktop.Application at an object path and appends every call it receives
// to a record file, one line each: "INTERFACE.MEMBER ARGUMENTS" (arguments in the annotated text
// form), written before the reply goes out. The action "fail" is answered with an error, the
// action "answer" with the reply ('unasked',) instead of the empty one.
//
// Usage: yapplication-test-service NAME PATH RECORD-FILE
// Prints "ready" when it owns the name; ends when the bus goes away.
#include <cstdio>
#include <memory>
#include <string>

#include <yarvel/core/main_loop.h>
#include <yarvel/core/variant_text.h>
#include <yarvel/io/dbus_connection.h>

using namespace yarvel;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME PATH RECORD-FILE\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1], path = argv[2], record = argv[3];

  YError error;
  auto connection =
      forward_error(DBusConnection::bus_get_sync(DBusBusType::Session), &error).value_or(nullptr);
  if (!connection) {
    std::fprintf(stderr, "yapplication-test-service: %s\n", error.message.c_str());
    return 1;
  }
  auto handler = [&record](DBusConnection&, const DBusMethodCall& call, DBusMethodReply& reply) {
    if (call.interface != "org.freedesktop.Application") return false;
    if (call.member != "Activate" && call.member != "Open" && call.member != "ActivateAction")
      return false;
    std::string line = call.interface + "." + call.member + " " +
                       variant_print(call.arguments, true) + "\n";
    if (std::FILE* file = std::fopen(record.c_str(), "a")) {
      std::fputs(line.c_str(), file);
      std::fclose(file);
    }
    if (call.member == "ActivateAction" && call.arguments.child(0).get_string() == "fail") {
      reply.error_name = "org.example.App.Error.Failed";
      reply.error_message = "the action failed";
    }
    if (call.member == "ActivateAction" && call.arguments.child(0).get_string() == "answer")
      reply.reply = Variant::new_tuple({Variant::new_string("unasked")});
    return true;
  };
  if (!forward_error(connection->register_object(path, handler), &error)) {
    std::fprintf(stderr, "yapplication-test-service: %s\n", error.message.c_str());
    return 1;
  }
  auto owned = forward_error(
      connection->call_sync(std::string("org.freedesktop.DBus"), "/org/freedesktop/DBus",
                            std::string("org.freedesktop.DBus"), "RequestName",
                            Variant::make_tuple(name, uint32_t{4}), nullptr, -1),
      &error);
  if (!owned || owned->child(0).get_uint32() != 1) {
    std::fprintf(stderr, "yapplication-test-service: cannot own %s: %s\n", name.c_str(),
                 owned ? "taken" : error.message.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  MainLoop loop;
  MainContext::default_context().add_timeout(100, [&] {
    if (connection->is_closed()) loop.quit();
    return true;
  });
  loop.run();
  return 0;
}
