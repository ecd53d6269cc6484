// Tests of the example on the Yarvel test framework, run by ytester through CTest. The settings
// cases use the schema compiled in the build folder and a store in memory (see CMakeLists.txt).
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <yarvel/core/variant.h>
#include <yarvel/test/testing.h>
#include "example_app.h"
#include "example_c.h"

using namespace yarvel;

namespace {

// Takes ownership of a string from the C functions. NULL becomes "(null)", since a std::string
// must not be built from a null pointer, and the comparison then fails with something readable;
// free() accepts NULL.
std::string take(char* text) {
  std::string copy = text ? text : "(null)";
  std::free(text);
  return copy;
}

// A file that cannot be opened gives an empty string, so the failure shows in the caller's
// comparison.
std::string read_data_file(const std::string& name) {
  std::ifstream in(yarvel::test::data_file(name));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void test_embedded_files() {
  // The bundle holds the files of data/ as they are.
  Y_ASSERT_CMPSTR(take(example_resource_text("/org/yarvel/Example/greeting.txt")), ==,
                  read_data_file("data/greeting.txt"));
  // The comparison above would also hold for two empty texts, so the words themselves are pinned
  // here.
  Y_ASSERT_CMPSTR(read_data_file("data/greeting.txt"), ==, "Hello from the embedded bundle\n");
  // Stored compressed, read back whole.
  std::string about = take(example_resource_text("/org/yarvel/Example/about.txt"));
  Y_ASSERT_CMPSTR(about.substr(0, 14).c_str(), ==, "Yarvel Example");
  // The exact length catches a text that starts well but is cut short. It has to be updated
  // whenever about.txt is edited.
  Y_ASSERT_CMPUINT(about.size(), ==, 173);
  // Compared directly, because take() would turn the null pointer into text.
  Y_ASSERT(example_resource_text("/org/yarvel/Example/missing.txt") == nullptr);
  Y_ASSERT_CMPSTR(take(example_resource_listing("/org/yarvel/Example/")).c_str(), ==,
                  "about.txt\ngreeting.txt\n");
}

// Holds what record() was called with. The defaults differ from the values the test sends, so a
// callback that never runs fails the checks.
struct Received {
  void* instance = nullptr;
  std::string key;
  int count = 0;
  void* user_data = nullptr;
};

// Uses user_data to find the Received and also stores it, so the test can check that the pointer
// itself came through. The key is copied and so stays valid after the call.
void record(void* instance, const char* key, int count, void* user_data) {
  auto* received = static_cast<Received*>(user_data);
  received->instance = instance;
  received->key = key;
  received->count = count;
  received->user_data = user_data;
}

void test_closure_marshaller() {
  Received received;
  int instance = 0;
  // example_notify() takes user_data before instance, while the callback gets instance first and
  // user_data last. Two different addresses show up a marshaller that swaps them.
  example_notify(record, &received, &instance, "volume", 7);
  Y_ASSERT(received.instance == &instance);
  Y_ASSERT_CMPSTR(received.key.c_str(), ==, "volume");
  Y_ASSERT_CMPINT(received.count, ==, 7);
  Y_ASSERT(received.user_data == &received);
}

// The error is checked before the pointer, so a schema that is not installed is reported with its
// message. Each app starts with an empty history and a count of 0.
std::unique_ptr<example::ExampleApp> make_app() {
  YError error;
  auto app = example::ExampleApp::create(&error);
  Y_ASSERT_NO_ERROR(&error);
  Y_ASSERT(app != nullptr);
  return app;
}

void test_settings_read_write() {
  auto app = make_app();
  Y_ASSERT_CMPSTR(app->greeting(), ==, "Hello");
  Y_ASSERT_NO_ERROR(app->settings().set("greeting", "Hi"));
  Y_ASSERT_CMPSTR(app->greeting(), ==, "Hi");
  // No main loop runs in this test, so these checks also require the change to be delivered before
  // set() returns.
  Y_ASSERT_CMPSTR(app->last_changed(), ==, "greeting");
  Y_ASSERT_CMPINT(app->changes(), ==, 1);

  // Outside the key's range, or of another type: refused, nothing changes.
  Status loud = app->settings().set("volume", 11);
  Y_ASSERT_FALSE(loud.ok());
  Y_ASSERT_CMPSTR(loud.error().message, ==, "Value 11 is out of range for key 'volume' (0 to 10)");
  Result<std::string> as_text = app->settings().get<std::string>("volume");
  Y_ASSERT_FALSE(as_text.ok());
  Y_ASSERT_CMPSTR(as_text.error().message, ==, "Key 'volume' is of type 'i', not 's'");
  // The refused 11 left the value at 5, and the count stays at 1 because neither failure was a
  // change.
  Y_ASSERT_CMPINT(*app->settings().get<int32_t>("volume"), ==, 5);
  Y_ASSERT_CMPINT(app->changes(), ==, 1);

  Y_ASSERT(app->settings().reset("greeting"));
  Y_ASSERT_CMPSTR(app->greeting().c_str(), ==, "Hello");
  // A reset that alters the value counts as a change too: 1 after the set, still 1 after the
  // refusals, 2 now.
  Y_ASSERT_CMPINT(app->changes(), ==, 2);
}

void test_settings_delay_apply() {
  auto app = make_app();
  // From here a set value is held back as unapplied until apply() writes it.
  app->settings().delay();
  Y_ASSERT_NO_ERROR(app->settings().set("volume", 9));
  Y_ASSERT(app->settings().has_unapplied());
  Y_ASSERT_NO_ERROR(app->settings().apply());
  Y_ASSERT_FALSE(app->settings().has_unapplied());
  Y_ASSERT_CMPINT(*app->settings().get<int32_t>("volume"), ==, 9);
  Y_ASSERT_CMPSTR(app->last_changed().c_str(), ==, "volume");
  // Puts the default back, so that the 9 is not left in the store.
  Y_ASSERT(app->settings().reset("volume"));
}

// Calls handle() directly, so no bus is needed. handle() reads just the interface, the member and
// the arguments, and its result goes to known when the caller asks for it.
DBusMethodReply call(example::ExampleApp& app, const char* interface, const char* member,
                     Variant arguments, bool* known = nullptr) {
  DBusMethodCall request{":1.1", example::kObjectPath, interface, member, std::move(arguments)};
  DBusMethodReply reply;
  bool handled = app.handle(request, reply);
  if (known) *known = handled;
  return reply;
}

void test_application_interface() {
  auto app = make_app();
  // An empty array has no element to take a type from, so "{sv}" is spelled out; the result is the
  // a{sv} that handle() expects as platform data.
  const auto no_data = Variant::new_array("{sv}", {});
  call(*app, "org.freedesktop.Application", "Activate", Variant::new_tuple({no_data}));
  call(*app, "org.freedesktop.Application", "Open",
       Variant::new_tuple({Variant::new_strv({"file:///a", "file:///b"}), no_data}));
  auto greet = Variant::new_tuple({Variant::new_string("greet"), Variant::new_array("v", {}), no_data});
  call(*app, "org.freedesktop.Application", "ActivateAction", greet);
  // The types are right and only the action name is unknown, so this gets past the argument check
  // and meets the application's own error.
  auto unknown = Variant::new_tuple({Variant::new_string("fly"), Variant::new_array("v", {}), no_data});
  DBusMethodReply refused = call(*app, "org.freedesktop.Application", "ActivateAction", unknown);
  Y_ASSERT_CMPSTR(refused.error_name.c_str(), ==, "org.yarvel.Example.Error.UnknownAction");

  // Four calls were made but three entries are expected, as the refused "fly" is not recorded.
  const std::vector<std::string> expected{"Activate", "Open file:///a file:///b", "ActivateAction greet"};
  Y_ASSERT(app->history() == expected);
  DBusMethodReply history = call(*app, "org.yarvel.Example", "History", Variant::new_tuple({}));
  // The reply is a tuple with one member, so the list itself is child 0.
  Y_ASSERT(history.reply && history.reply->child(0).get_strv() == expected);

  DBusMethodReply text = call(*app, "org.yarvel.Example", "Resource",
                              Variant::make_tuple("/org/yarvel/Example/greeting.txt"));
  Y_ASSERT(text.reply);
  Y_ASSERT_CMPSTR(std::string(text.reply->child(0).get_string()).c_str(), ==,
                  "Hello from the embedded bundle\n");
  DBusMethodReply missing = call(*app, "org.yarvel.Example", "Resource", Variant::make_tuple("/nothing"));
  Y_ASSERT_CMPSTR(missing.error_name.c_str(), ==, "org.yarvel.Example.Error.NotFound");

  // Starts as true, so the false checked below must have come from handle().
  bool known = true;
  call(*app, "org.yarvel.Example", "Explode", Variant::new_tuple({}), &known);
  Y_ASSERT_FALSE(known);

  // Arguments of the wrong types are refused, naming what was expected.
  DBusMethodReply wrong = call(*app, "org.yarvel.Example", "Resource", Variant::make_tuple(int32_t{3}));
  Y_ASSERT_CMPSTR(wrong.error_name, ==, "org.freedesktop.DBus.Error.InvalidArgs");
  Y_ASSERT_CMPSTR(wrong.error_message, ==, "Expected a value of type '(s)', got one of type '(i)'");
  DBusMethodReply bad_open = call(*app, "org.freedesktop.Application", "Open",
                                  Variant::new_tuple({Variant::new_string("file:///a"), no_data}));
  Y_ASSERT_CMPSTR(bad_open.error_name, ==, "org.freedesktop.DBus.Error.InvalidArgs");
  // Still the same three entries: neither the refused Open nor the calls to the application's own
  // interface were recorded.
  Y_ASSERT(app->history() == expected);
}

void test_signals_end_the_loop() {
  MainContext context;
  // The loop runs on the context made here, and stop_on_signals() puts its watches on that same
  // context.
  MainLoop loop(&context);
  Y_ASSERT(example::ExampleApp::stop_on_signals(loop).ok());
  // Without the watches SIGTERM would end this program here.
  context.add_idle([] {
    ::raise(SIGTERM);
    return false;
  });
  // There is nothing to assert afterwards: run() returning is the proof that the watch called
  // quit().
  loop.run();
  context.add_idle([] {
    ::raise(SIGINT);
    return false;
  });
  // The same loop runs a second time, now for SIGINT, so the watches must still work after the
  // first quit().
  loop.run();
}

// Every method the descriptions declare is one that handle() serves, with the declared types.
void test_described_interfaces() {
  auto app = make_app();
  for (const DBusExportedInterface& interface : app->interfaces()) {
    Y_ASSERT(interface.method_call != nullptr);
    // An interface without a method list counts as having none. value_or() returns a copy, which
    // the loop keeps alive while it runs.
    for (const DBusMethodInfo& method : interface.info.methods.value_or(std::vector<DBusMethodInfo>{})) {
      // Those with other arguments are called with them above.
      const std::string in = dbus_args_tuple_type(method.in_args);
      // Activate, Greeting, History and LastChanged pass this test; Open, ActivateAction and
      // Resource are skipped.
      if (in != "()" && in != "(a{sv})") continue;
      Variant args = in == "()" ? Variant::new_tuple({})
                                 : Variant::new_tuple({Variant::new_array("{sv}", {})});
      bool known = false;
      DBusMethodReply reply =
          call(*app, interface.info.name.c_str(), method.name.c_str(), args, &known);
      // An unserved method has its name compared with "(not served)", so the failure says which
      // one it was.
      Y_ASSERT_CMPSTR(method.name.c_str(), ==, known ? method.name.c_str() : "(not served)");
      std::string declared = dbus_args_tuple_type(method.out_args);
      // A reply without a value counts as "()", which is how Activate matches its missing
      // out_args; LastChanged must give "(si)".
      Y_ASSERT_CMPSTR(reply.reply ? reply.reply->type_string().c_str() : "()", ==, declared.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  yarvel::test::init(&argc, &argv);
  yarvel::test::add("/example/resources/embedded-files", test_embedded_files);
  yarvel::test::add("/example/closure/generated-marshaller", test_closure_marshaller);
  yarvel::test::add("/example/settings/read-write-reset", test_settings_read_write);
  yarvel::test::add("/example/settings/delay-apply", test_settings_delay_apply);
  yarvel::test::add("/example/bus/application-interface", test_application_interface);
  yarvel::test::add("/example/loop/signals-end-the-loop", test_signals_end_the_loop);
  yarvel::test::add("/example/bus/described-interfaces", test_described_interfaces);
  // The cases above are only registered; run() executes them and its result becomes the exit
  // status.
  return yarvel::test::run();
}
