// Described objects on a message bus: methods checked against their description and answered now
// or later, properties, introspection as busctl reads it, signals, and owning names.
#include <yarvel/io/dbus_connection.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <sstream>
#include <thread>

#include <yarvel/core/variant_text.h>
#include <yarvel/io/dbus_introspection.h>
#include "tests/support/bus_daemon.h"
#include "tests/support/tool_run.h"

using namespace yarvel;
using yarvel::testing::TempDir;

namespace {

constexpr char kName[] = "org.yarvel.Obj";
constexpr char kPath[] = "/org/yarvel/Obj";
// Lies directly below kPath, so introspecting kPath must list it as the node "child" and busctl
// must show it in its tree.
constexpr char kChildPath[] = "/org/yarvel/Obj/child";

// Both accessor kinds return this: a YError converts to the failed state of Result<Variant> as
// well as of Status.
YError failure(const std::string& message) {
  YError error;
  set_error(&error, GeneralError::Failed, message);
  return error;
}

// Serves twice: the server exports it, and the introspection test compares the XML made from it
// with what came over the bus. The expected texts in the tests repeat its signatures, so a change
// here must be carried into them.
DBusInterfaceInfo object_interface() {
  return {
      .name = kName,
      .methods = {{
          {.name = "Add",
           .in_args = {{{.name = "a", .signature = "i"}, {.name = "b", .signature = "i"}}},
           .out_args = {{{.name = "sum", .signature = "i"}}}},
          {.name = "Later",
           .in_args = {{{.name = "text", .signature = "s"}}},
           .out_args = {{{.name = "text", .signature = "s"}}}},
          {.name = "Drop"},
          {.name = "Twice"},
          {.name = "Emit"},
      }},
      .signals = {{{.name = "Changed", .args = {{{.name = "what", .signature = "s"}}}}}},
      .properties = {{
          {.name = "Name", .signature = "s", .access = DBUS_PROPERTY_READWRITE},
          {.name = "Count",
           .signature = "i",
           .access = DBUS_PROPERTY_READABLE,
           .annotations = {{.key = "org.freedesktop.DBus.Property.EmitsChangedSignal",
                            .value = "invalidates"}}},
          {.name = "Secret", .signature = "s", .access = DBUS_PROPERTY_WRITABLE},
      }},
  };
}

// Broken is declared 'i' while its getter hands out a string, which makes a GetAll on this
// interface fail as a whole. Log must therefore be fetched with Get.
DBusInterfaceInfo other_interface() {
  return {.name = "org.yarvel.Other",
          .properties = {{{.name = "Log", .signature = "as"}, {.name = "Broken", .signature = "i"}}}};
}

// A bus client of its own in a thread with its own main context, as another process would be:
// it owns org.yarvel.Obj and exports /org/yarvel/Obj (org.yarvel.Obj) and below it
// /org/yarvel/Obj/child (org.yarvel.Other, whose property Log lists what its handlers saw go
// wrong and whose property Broken reads with the wrong type).
class ObjectServer {
 public:
  // Returns while the thread is still connecting; unique_name() and calls to the objects have to
  // wait until wait_ready() has returned true.
  explicit ObjectServer(const std::string& address) : address_(address) {
    thread_ = std::thread([this] { serve(); });
  }
  // The loop looks at stop_ between iterations, and its 10 ms tick bounds how long the join waits
  // for that.
  ~ObjectServer() {
    stop_ = true;
    thread_.join();
  }
  // Whether it is on the bus with its name and objects.
  bool wait_ready() {
    // Waiting for either flag ends the wait early when setup failed; the final test of ready_ then
    // turns that case into false.
    return yarvel::testing::wait_until([this] { return ready_.load() || failed_.load(); }) && ready_;
  }
  std::string unique_name() const { return unique_name_; }

 private:
  // Runs the whole server on its own thread, so a test can block in call_sync or in busctl while
  // requests are still answered here. The context is declared before the connection and so
  // outlives it, which the handlers need because they hold a reference to it.
  void serve() {
    MainContext context;
    YError error;
    auto connection =
        forward_error(DBusConnection::new_bus_for_address_sync(address_, &context), &error)
            .value_or(nullptr);
    if (!connection) return void(failed_ = true);
    // Written before ready_ is set, so a thread that has seen ready_ can read the plain string
    // without a lock.
    unique_name_ = *connection->unique_name();

    DBusExportedInterface object{.info = object_interface()};
    // The answer hangs on the shared invocation and not on the handler's return: a branch may
    // answer at once, keep a copy and answer later, or let it go.
    object.method_call = [this, &context](DBusConnection& c,
                                          std::shared_ptr<DBusMethodInvocation> invocation) {
      const DBusMethodCall& call = invocation->call();
      if (call.member == "Add") {
        // Both children can be read as int32 because a call whose arguments do not match '(ii)' is
        // turned down before this handler: ('x',) yields InvalidArgs. For (2, 3) the sum is 5,
        // sent as the tuple (5,).
        int32_t sum = call.arguments.child(0).get_int32() + call.arguments.child(1).get_int32();
        invocation->return_value(Variant::make_tuple(sum)).ignore();
      } else if (call.member == "Later") {
        // Answered from the loop, after this handler has returned.
        context.add_timeout(10, [invocation] {
          // The lambda's copy of the shared pointer keeps the invocation and its arguments alive
          // until the timeout fires. The argument tuple '(s)' is also the declared answer type, so
          // it goes back unchanged; returning false makes the timeout fire once.
          invocation->return_value(invocation->call().arguments).ignore();
          return false;
        });
      } else if (call.member == "Twice") {
        // An answer of the wrong type is refused, the right one sent, and a second refused.
        for (const std::optional<Variant>& answer : {std::optional(Variant::make_tuple("wrong")),
                                                      std::optional<Variant>(), std::optional<Variant>()}) {
          // Refusing the wrong type leaves the invocation open, so the empty answer after it still
          // gets through as (). The log gains three lines in this order: the type error, "sent",
          // and the error for answering again.
          Status sent = invocation->return_value(answer);
          log_.push_back(sent.ok() ? "sent" : sent.error().message);
        }
      } else if (call.member == "Emit") {
        // An undeclared signal and a wrongly typed one come first; their errors go to log_, and
        // the client must see neither signal.
        Status undeclared = c.emit_object_signal(object_id_, kName, "Nope", {});
        if (!undeclared.ok()) log_.push_back(undeclared.error().message);
        Status mistyped = c.emit_object_signal(object_id_, kName, "Changed", Variant::make_tuple(1));
        if (!mistyped.ok()) log_.push_back(mistyped.error().message);
        // Has to precede emit_properties_changed, since the notification carries the value the
        // getter gives at that time, here 'emitted'.
        name_ = "emitted";
        Status sent = c.emit_object_signal(object_id_, kName, "Changed", Variant::make_tuple("x"));
        // Name goes out with its new value, while Count, annotated "invalidates", is listed by
        // name without one: {'Name': <'emitted'>}, ['Count'].
        Status changed = c.emit_properties_changed(object_id_, kName, {"Name", "Count"});
        if (!sent.ok() || !changed.ok()) log_.push_back("emitting failed");
        // Answering last means both signals are sent ahead of the reply on the same connection.
        invocation->return_value().ignore();
      }
      // Drop: the invocation goes unanswered.
    };
    // Reading Secret does not get as far as the failure here: its write-only access is checked
    // first, and the caller gets InvalidArgs.
    object.get_property = [this](const std::string& name) -> Result<Variant> {
      if (name == "Name") return Variant::new_string(name_);
      if (name == "Count") return Variant::new_int32(7);
      return failure("no getter for " + name);
    };
    // get_string() relies on the type check made before this accessor: setting Name to <1> is
    // refused as 'i' against 's'. The empty name is rejected before name_ is touched, so a failed
    // Set leaves the old value.
    object.set_property = [this](const std::string& name, const Variant& value) -> Status {
      if (name == "Name" && value.get_string().empty()) return failure("empty name");
      if (name == "Name") name_ = std::string(value.get_string());
      return {};
    };
    DBusExportedInterface other{.info = other_interface()};
    // Whatever is not Log, in practice Broken, gets a string, so the declared 'i' is contradicted.
    other.get_property = [this](const std::string& name) -> Result<Variant> {
      if (name == "Log") return Variant::new_strv(log_);
      return Variant::new_string("not an int");
    };

    auto exported = connection->export_object(kPath, {object});
    auto child = connection->export_object(kChildPath, {other});
    if (!exported || !child) return void(failed_ = true);
    // Set before the loop below starts iterating, because the Emit handler needs the id to name
    // the object it emits from.
    object_id_ = *exported;
    bool owned = false;
    // With DO_NOT_QUEUE a name already taken is not waited for: owned stays false, and ready_ with
    // it.
    connection->own_name(kName, DBUS_NAME_OWNER_DO_NOT_QUEUE,
                         [&owned](DBusConnection&, const std::string&) { owned = true; }, nullptr)
        .ignore();
    // Wakes the blocking iteration every 10 ms, as returning true keeps the timeout going. On a
    // quiet bus the loop would otherwise sleep on and miss stop_, and the destructor's join would
    // hang.
    SourceId tick = context.add_timeout(10, [] { return true; });
    while (!stop_) {
      context.iteration(true);
      // The objects were exported above, so owning the name is the last condition for being ready.
      if (owned) ready_ = true;
    }
    context.remove(tick);
  }

  std::string address_;
  std::thread thread_;
  // Shared between the test's thread and the server's, hence atomic.
  std::atomic<bool> stop_{false}, ready_{false}, failed_{false};
  std::string unique_name_;
  unsigned object_id_ = 0;
  std::string name_ = "initial";
  // Touched on the server thread alone; the tests see it by reading the Log property over the bus.
  std::vector<std::string> log_;
};

// Iterates `context` until `done` holds, for at most ten seconds (a cap against a hang).
bool iterate_until(MainContext& context, const std::function<bool()>& done) {
  // Makes the blocking iteration return at least about every 10 ms, so the deadline is noticed
  // even when no event comes.
  SourceId tick = context.add_timeout(10, [] { return true; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) context.iteration(true);
  context.remove(tick);
  // Asks once more, so that an event handled by the last iteration before the deadline still
  // counts.
  return done();
}

// Gives each test a private bus daemon, a fresh server and a client, so the property values and
// the log start anew. Members are destroyed in reverse order: the client goes before its context,
// then the server thread is joined, and the daemon goes last but for its directory.
class DescribedObject : public ::testing::Test {
 protected:
  // Each step needs the one before: the address exists once the daemon runs, and the client's
  // calls need the server's name and objects. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    daemon_.emplace(dir_.path());
    ASSERT_FALSE(daemon_->address().empty()) << "dbus-daemon did not start";
    server_.emplace(daemon_->address());
    ASSERT_TRUE(server_->wait_ready());
    client_ = connect();
    ASSERT_TRUE(client_);
  }
  // Every call opens a separate connection, a separate peer to the bus, but they share context_,
  // so iterating that one context drives them together. EXPECT is used since ASSERT cannot stand
  // in a function that returns a value.
  std::shared_ptr<DBusConnection> connect() {
    YError error;
    auto connection =
        forward_error(DBusConnection::new_bus_for_address_sync(daemon_->address(), &context_),
                      &error)
            .value_or(nullptr);
    EXPECT_TRUE(connection) << error.message;
    return connection;
  }
  // The reply printed, or the error's message.
  std::string call(const std::string& path, const std::optional<std::string>& interface,
                   const std::string& member, const char* args = nullptr) {
    std::optional<Variant> parameters;
    // The text must be one parsable tuple, such as "(2, 3)"; a null args sends the call without a
    // body.
    if (args) parameters = *variant_parse(args, nullptr);
    YError error;
    auto reply = forward_error(
        client_->call_sync(std::string(kName), path, interface, member, parameters, nullptr, -1),
        &error);
    // Success and failure both become text, which lets one table hold replies like "(5,)" next to
    // errors like "org.freedesktop.DBus.Error.Failed: empty name".
    return reply ? variant_print(*reply, true) : error.message;
  }
  std::string call_properties(const std::string& member, const char* args) {
    return call(kPath, std::string("org.freedesktop.DBus.Properties"), member, args);
  }
  // Blocks until the tool ends; the server can answer it meanwhile from its own thread.
  std::string busctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"busctl", "--address=" + daemon_->address()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = yarvel::testing::run_tool(argv);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  TempDir dir_;
  std::optional<yarvel::testing::TestBusDaemon> daemon_;
  std::optional<ObjectServer> server_;
  MainContext context_;
  std::shared_ptr<DBusConnection> client_;
};

TEST_F(DescribedObject, MethodsAreCheckedAgainstTheirDescriptionAndAnswered) {
  const std::string obj = kName;
  struct Case {
    // nullopt leaves the interface out of the call, and the method is then looked up by its name
    // alone.
    std::optional<std::string> interface;
    const char* member;
    const char* args;
    std::string expected;
  } cases[] = {
      {obj, "Add", "(2, 3)", "(5,)"},
      {std::nullopt, "Add", "(2, 3)", "(5,)"},  // found without an interface too
      {obj, "Later", "('hi',)", "('hi',)"},
      {obj, "Add", "('x',)",
       "org.freedesktop.DBus.Error.InvalidArgs: Method Add takes '(ii)', not '(s)'"},
      {obj, "Drop", nullptr, "org.freedesktop.DBus.Error.NoReply: Method Drop gave no answer"},
      {obj, "Missing", nullptr,
       "org.freedesktop.DBus.Error.UnknownMethod: No method Missing on /org/yarvel/Obj in "
       "interface org.yarvel.Obj"},
      {obj, "Twice", nullptr, "()"},
  };
  // Twice is called once in the table, which is why the log read below holds exactly three
  // entries.
  for (const Case& c : cases) {
    EXPECT_EQ(call(kPath, c.interface, c.member, c.args), c.expected) << c.member;
  }
  // Checks the error name and leaves the wording after it open.
  EXPECT_TRUE(call(kPath, std::string("org.yarvel.Unknown"), "Add", "(1, 2)")
                  .starts_with("org.freedesktop.DBus.Error.UnknownMethod: "));
  // The second answer of Twice and its first of the wrong type were refused.
  EXPECT_EQ(call(kChildPath, std::string("org.freedesktop.DBus.Properties"), "Get",
                 "('org.yarvel.Other', 'Log')"),
            "(<[\"Cannot answer Twice: the answer has type '(s)', but the method declares '()'\", "
            "'sent', 'Cannot answer Twice: it has been answered already']>,)");
}

TEST_F(DescribedObject, PropertiesAreReadAndWrittenThroughTheirAccessors) {
  struct Case {
    const char* member;
    const char* args;
    std::string expected;
  } cases[] = {
      {"Get", "('org.yarvel.Obj', 'Name')", "(<'initial'>,)"},
      {"Set", "('org.yarvel.Obj', 'Name', <'new'>)", "()"},
      {"Get", "('org.yarvel.Obj', 'Name')", "(<'new'>,)"},
      {"GetAll", "('org.yarvel.Obj',)", "({'Name': <'new'>, 'Count': <7>},)"},
      {"Set", "('org.yarvel.Obj', 'Name', <''>)", "org.freedesktop.DBus.Error.Failed: empty name"},
      {"Set", "('org.yarvel.Obj', 'Name', <1>)",
       "org.freedesktop.DBus.Error.InvalidArgs: Property Name has type 's', not 'i'"},
      {"Set", "('org.yarvel.Obj', 'Count', <1>)",
       "org.freedesktop.DBus.Error.PropertyReadOnly: Property Count is not writable"},
      {"Get", "('org.yarvel.Obj', 'Secret')",
       "org.freedesktop.DBus.Error.InvalidArgs: Property Secret is not readable"},
      {"Get", "('org.yarvel.Obj', 'Nope')",
       "org.freedesktop.DBus.Error.UnknownProperty: No property Nope in interface org.yarvel.Obj"},
      {"Get", "('org.yarvel.Nope', 'Name')",
       "org.freedesktop.DBus.Error.UnknownInterface: No interface org.yarvel.Nope on /org/yarvel/Obj"},
      {"Get", "('org.yarvel.Obj',)",
       "org.freedesktop.DBus.Error.InvalidArgs: Get takes '(ss)', not '(s)'"},
  };
  // The order of the rows matters: Name reads 'initial', is set, and then reads 'new', also in
  // GetAll. GetAll leaves out Secret, which is not readable, instead of failing on it.
  for (const Case& c : cases) {
    EXPECT_EQ(call_properties(c.member, c.args), c.expected) << c.member << " " << c.args;
  }
  // A getter that answers with the wrong type fails the call instead of sending it.
  EXPECT_EQ(call(kChildPath, std::string("org.freedesktop.DBus.Properties"), "GetAll",
                 "('org.yarvel.Other',)"),
            "org.freedesktop.DBus.Error.Failed: Property Broken of org.yarvel.Other read as type "
            "'s', but it is declared 'i'");
}

TEST_F(DescribedObject, IntrospectionIsMadeFromTheDescription) {
  YError error;
  auto reply = forward_error(client_->call_sync(std::string(kName), kPath,
                                                std::string("org.freedesktop.DBus.Introspectable"),
                                                "Introspect", {}, nullptr, -1),
                             &error);
  ASSERT_TRUE(reply) << error.message;
  auto node = dbus_node_info_parse(reply->child(0).get_string());
  ASSERT_TRUE(node.ok()) << node.error().message;
  std::vector<std::string> interfaces, children;
  for (const DBusInterfaceInfo& i : *node->interfaces) interfaces.push_back(i.name);
  // A node without children may have no list at all, which counts as an empty one.
  for (const DBusNodeInfo& n : node->nodes.value_or(std::vector<DBusNodeInfo>{}))
    children.push_back(n.path.value_or(""));
  EXPECT_EQ(interfaces, (std::vector<std::string>{"org.freedesktop.DBus.Peer",
                                                  "org.freedesktop.DBus.Introspectable",
                                                  "org.freedesktop.DBus.Properties", kName}));
  EXPECT_EQ(children, std::vector<std::string>{"child"});
  // Index 3 is the described interface, after the three standard ones. Comparing XML covers
  // methods, signals, properties and annotations in one go.
  EXPECT_EQ(dbus_node_info_to_xml({.interfaces = {{(*node->interfaces)[3]}}}),
            dbus_node_info_to_xml({.interfaces = {{object_interface()}}}));

  // busctl, a bus tool that knows nothing of this library, reads the object and its properties.
  std::string listing = busctl({"introspect", kName, kPath});
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    rows.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  // Matches the leading columns of a row, so wanted may stop before columns a test does not care
  // about.
  auto has_row = [&rows](std::vector<std::string> wanted) {
    for (const auto& row : rows)
      if (row.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), row.begin())) return true;
    return false;
  };
  EXPECT_TRUE(has_row({".Add", "method", "ii", "i"})) << listing;
  EXPECT_TRUE(has_row({".Changed", "signal", "s"})) << listing;
  EXPECT_TRUE(has_row({".Name", "property", "s", "\"initial\"", "emits-change", "writable"})) << listing;
  // The "invalidates" annotation on Count is what busctl shows as emits-invalidation.
  EXPECT_TRUE(has_row({".Count", "property", "i", "7", "emits-invalidation"})) << listing;
  EXPECT_EQ(busctl({"get-property", kName, kPath, kName, "Name"}), "s \"initial\"\n");
  EXPECT_EQ(busctl({"tree", kName}).find("/org/yarvel/Obj/child") != std::string::npos, true);
}

TEST_F(DescribedObject, SignalsAndPropertyChangesAreEmittedAsDeclared) {
  std::vector<std::string> got;
  DBusSignalFilter filter;
  // Signals carry the sender's unique name, and filtering on it keeps the bus daemon's own signals
  // out of got.
  filter.sender = server_->unique_name();
  client_->signal_subscribe(filter, [&got](DBusConnection&, const std::string&, const std::string& path,
                                           const std::string& interface, const std::string& member,
                                           const Variant& args) {
    got.push_back(path + " " + interface + "." + member + " " + variant_print(args, true));
  });
  EXPECT_EQ(call(kPath, std::string(kName), "Emit"), "()");
  // The reply to Emit does not mean the callbacks have run; they are awaited by iterating the
  // client's context.
  ASSERT_TRUE(iterate_until(context_, [&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "/org/yarvel/Obj org.yarvel.Obj.Changed ('x',)",
                     "/org/yarvel/Obj org.freedesktop.DBus.Properties.PropertiesChanged "
                     "('org.yarvel.Obj', {'Name': <'emitted'>}, ['Count'])"}));
  EXPECT_EQ(call(kChildPath, std::string("org.freedesktop.DBus.Properties"), "Get",
                 "('org.yarvel.Other', 'Log')"),
            "(<['The object at /org/yarvel/Obj has no signal org.yarvel.Obj.Nope', "
            "\"Signal Changed carries '(s)', not '(i)'\"]>,)");
}

TEST_F(DescribedObject, NamesAreOwnedQueuedReplacedAndReleased) {
  auto first = connect(), second = connect(), third = connect();
  ASSERT_TRUE(first && second && third);
  std::vector<std::string> events;
  auto own = [&events](DBusConnection& connection, const char* who, unsigned flags) {
    auto id = connection.own_name(
        "org.yarvel.Owned", flags,
        [&events, who](DBusConnection&, const std::string&) { events.push_back(std::string(who) + " acquired"); },
        [&events, who](DBusConnection&, const std::string&) { events.push_back(std::string(who) + " lost"); });
    EXPECT_TRUE(id.ok()) << id.error().message;
    return id.value_or(0);
  };
  // Takes the total number of events so far, not the number of new ones.
  auto wait_for = [&](size_t n) { return iterate_until(context_, [&] { return events.size() >= n; }); };

  own(*first, "first", DBUS_NAME_OWNER_ALLOW_REPLACEMENT);
  ASSERT_TRUE(wait_for(1));
  // Second never held the name: its lost callback is how a refused request is reported, the second
  // event.
  own(*second, "second", DBUS_NAME_OWNER_DO_NOT_QUEUE);  // refused at once
  ASSERT_TRUE(wait_for(2));
  // Succeeds because first allowed replacement. Two events follow, "first lost" and "third
  // acquired", which brings the total to 4.
  unsigned third_id = own(*third, "third", DBUS_NAME_OWNER_REPLACE);  // takes it; first queues
  ASSERT_TRUE(wait_for(4));
  // Giving the name up on purpose adds no "third lost": the fifth event is first acquiring it
  // again.
  third->unown_name(third_id);  // first is next in the queue
  ASSERT_TRUE(wait_for(5));
  // The two connections of the replacement hear of it in no fixed order; both hear.
  std::sort(events.begin() + 2, events.begin() + 4);
  EXPECT_EQ(events, (std::vector<std::string>{"first acquired", "second lost", "first lost",
                                              "third acquired", "first acquired"}));

  // One has spaces and no dot, the other is in the form of a unique name, which the bus hands out
  // itself; neither can be requested.
  struct Bad {
    const char* name;
    std::string message;
  } bad[] = {{"not a name", "'not a name' is not a valid well-known bus name"},
             {":1.1", "':1.1' is not a valid well-known bus name"}};
  for (const Bad& b : bad) {
    auto id = first->own_name(b.name, 0, nullptr, nullptr);
    EXPECT_FALSE(id.ok());
    EXPECT_EQ(id.error().message, b.message);
  }

  // A bus that goes takes the name with it.
  daemon_->stop();
  // First owns the name again by now, so losing the connection is reported to it as the sixth
  // event.
  ASSERT_TRUE(wait_for(6));
  EXPECT_EQ(events.back(), "first lost");
}

}  // namespace
