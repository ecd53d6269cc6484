// yarvel-example: serves the application on the session bus (as the bus starts it), or prints
// one of its embedded files.
//
//   yarvel-example                 own org.yarvel.Example and answer until the bus goes away or
//                                  SIGTERM or SIGINT comes
//   yarvel-example --print PATH    print the embedded file at PATH
//   yarvel-example --list PATH     list the embedded folder PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <yarvel/core/main_loop.h>
#include <yarvel/io/dbus_connection.h>
#include "example_app.h"
#include "example_c.h"

using namespace yarvel;

static int print_text(char* text, const char* path) {
  if (!text) {
    std::fprintf(stderr, "yarvel-example: nothing embedded at %s\n", path);
    return 1;
  }
  std::fputs(text, stdout);
  std::free(text);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--print") == 0)
    return print_text(example_resource_text(argv[2]), argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0)
    return print_text(example_resource_listing(argv[2]), argv[2]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: yarvel-example [--print PATH | --list PATH]\n");
    return 2;
  }

  YError error;
  auto app = example::ExampleApp::create(&error);
  auto connection = app ? forward_error(DBusConnection::bus_get_sync(DBusBusType::Session), &error)
                              .value_or(nullptr)
                        : nullptr;
  if (!connection || !app->serve(*connection, &error)) {
    std::fprintf(stderr, "yarvel-example: %s\n", error.message.c_str());
    return 1;
  }
  MainLoop loop;
  Status stoppable = example::ExampleApp::stop_on_signals(loop);
  if (!stoppable.ok()) {
    std::fprintf(stderr, "yarvel-example: %s\n", stoppable.error().message.c_str());
    return 1;
  }
  MainContext::default_context().add_timeout(200, [&] {
    if (connection->is_closed()) loop.quit();
    return true;
  });
  loop.run();
  return 0;
}
