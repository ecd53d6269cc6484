/*
 * Drives a DBusConnection against two kinds of far end: a peer thread in this process, reached
 * over a Unix socket, and a bus daemon started for the test. Peer tests send a value to the served
 * object and compare what comes back, while bus tests cover what needs a daemon, such as owning,
 * watching and filtering by names. Asynchronous callbacks run on the test's own thread while it
 * iterates the fixture's main context, so a test waits for recorded events with iterate_until
 * before it compares them. Between the two groups, tests without a fixture check match rules,
 * transportable types and nesting limits directly.
 */
#include <yarvel/io/dbus_connection.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <yarvel/core/variant_text.h>
#include <yarvel/io/dbus_message.h>
#include "base/io/sd_bus_message.h"
#include "tests/support/bus_daemon.h"

using namespace yarvel;

namespace {

// Bad text is recorded as a non-fatal failure that quotes it, and an empty tuple stands in for the
// value, so callers can use the result without a check. The peer thread calls this too, for the
// arguments of its signals.
Variant parse(const char* text) {
  YError error;
  auto value = forward_error(variant_parse(text, nullptr), &error);
  EXPECT_TRUE(value) << text << ": " << error.message;
  return value ? *value : Variant::new_tuple({});
}

// Iterates `context` until `done` holds, for at most ten seconds (a cap against a hang, not a
// measurement). Returns whether `done` came true.
bool iterate_until(MainContext& context, const std::function<bool()>& done) {
  // iteration(true) may block until something happens. This timeout fires every 20 ms and thereby
  // bounds each wait, so the condition and the deadline are looked at again even when no message
  // arrives.
  SourceId tick = context.add_timeout(20, [] { return true; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) context.iteration(true);
  // The context outlives this call, so the timeout has to go or it would keep waking later
  // iterations.
  context.remove(tick);
  return done();
}

// Owns a fresh directory for as long as the object lives. mkdtemp overwrites the XXXXXX in place,
// which is why it gets the string's own writable buffer, and the destructor removes the directory
// with whatever sockets were made in it.
struct TempDirectory {
  std::string path;
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ydbus-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDirectory() { std::filesystem::remove_all(path); }
};

// The server end of a peer connection, served by a thread of its own with its own main context:
// it exports /org/yarvel/Test, whose methods Echo (answers its arguments), Fail (an error
// reply), Slow (answers after a while) and EmitSignals (emits a fixed series of signals).
class PeerServer {
 public:
  // Binding and listening finish before the thread starts, so a client may connect as soon as the
  // constructor returns: the kernel queues it until serve() reaches accept4.
  PeerServer() {
    socket_path_ = dir_.path + "/peer";
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds. The structure was zeroed above, so the
    // path stays terminated.
    socket_path_.copy(address.sun_path, sizeof address.sun_path - 1);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_fd_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag lets serve() leave its loop, the join waits for that, and the
  // listening descriptor is closed once the thread can no longer use it.
  ~PeerServer() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  std::string address() const { return "unix:path=" + socket_path_; }

 private:
  // Accepts a single client and serves it until stop_ is set. The context and the connection are
  // locals of this thread, so the test thread shares just the members with it.
  void serve() {
    MainContext context;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    YError error;
    auto connection =
        forward_error(DBusConnection::new_server_for_fd(fd, &context), &error).value_or(nullptr);
    if (!connection) return;
    // Registered before the first iteration, so a call the client has already sent finds the
    // object in place.
    forward_error(connection->register_object("/org/yarvel/Test", handle), &error);
    // Wakes the blocking iteration every 20 ms so that stop_ is noticed soon even when the client
    // is silent.
    SourceId tick = context.add_timeout(20, [] { return true; });
    while (!stop_) context.iteration(true);
    context.remove(tick);
  }

  // Runs on the peer thread, one call at a time, so a slow member delays the calls behind it.
  // Returning false says the member is unknown, which the caller sees as the standard
  // UnknownMethod error.
  static bool handle(DBusConnection& connection, const DBusMethodCall& call, DBusMethodReply& reply) {
    if (call.member == "Echo") {
      reply.reply = call.arguments;
    } else if (call.member == "Fail") {
      reply.error_name = "org.yarvel.Error.Bad";
      reply.error_message = "it broke";
    } else if (call.member == "Slow") {
      // Long past the caller's timeout even when the caller is held up by a loaded machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    } else if (call.member == "EmitSignals") {
      // The order and the arguments are what the subscription tests compare against. The chain
      // stops at the first signal that cannot be sent, and the caller then gets an error reply
      // instead of a partial series that looks complete.
      bool sent = connection.emit_signal({}, "/a", "org.yarvel.T", "Sig", parse("('x', 1)")) &&
                  connection.emit_signal({}, "/b", "org.yarvel.T", "Sig", parse("('y',)")) &&
                  connection.emit_signal({}, "/a", "org.yarvel.T", "Other", {}) &&
                  connection.emit_signal({}, "/", "org.yarvel.T", "End", {});
      if (!sent) reply.error_name = "org.yarvel.Error.Emit";
    } else {
      return false;
    }
    return true;
  }

  TempDirectory dir_;
  std::string socket_path_;
  int listen_fd_ = -1;
  // Written by the test thread and read by the peer thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Gives each test a peer and a client of its own, so a connection upset by one test cannot affect
// another.
class PeerConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    YError error;
    client_ =
        forward_error(DBusConnection::new_for_address_sync(server_.address(), &context_), &error)
            .value_or(nullptr);
    ASSERT_TRUE(client_) << error.message;
  }
  // Calls a member of the peer's object and blocks for the answer. The destination is left empty
  // because there is no bus to route by name. On failure the result is empty and the reason is in
  // `error`; a null `reply_type` leaves the reply's type unchecked.
  std::optional<Variant> call(const char* member, const std::optional<Variant>& args,
                               YError* error, const VariantType* reply_type = nullptr,
                               int timeout_ms = -1) {
    return forward_error(client_->call_sync({}, "/org/yarvel/Test", std::string("org.yarvel.Test"),
                                            member, args, reply_type, timeout_ms),
                         error);
  }

  // Members are destroyed in reverse order: the client goes before the context it was created
  // with, and the server, whose destructor joins its thread, goes last.
  PeerServer server_;
  MainContext context_;
  std::shared_ptr<DBusConnection> client_;
};

// Unique names are handed out by a bus daemon, and a direct peer link has none.
TEST_F(PeerConnection, HasNoUniqueName) { EXPECT_EQ(client_->unique_name(), std::nullopt); }

// Sends each value through Echo and compares both the printed text and the value itself. The text
// is printed with type annotations, so a number that came back with another width would show in
// the failure message.
TEST_F(PeerConnection, ValuesTravelUnchanged) {
  // An empty array needs its annotation, as in @as [], because there is no element to infer a type
  // from. The doubled backslash in the byte string leaves \x00 for the variant parser; a real zero
  // byte would end the C string early.
  const char* cases[] = {
      "()",
      "(true, byte 0x05, int16 -3, uint16 7, 42, uint32 5, int64 -1, uint64 7, 1.5)",
      "('text', objectpath '/a/b', signature 'a{sv}')",
      "([1, 2, 3], @as [], ['', 'x'])",
      "({'a': <1>, 'b': <'x'>},)",
      "(<<(1, 'x')>>,)",
      "((1, (2, 'y')), [(uint32 1, 1.0)])",
      "(@a{sa(ii)} {'k': [(1, 2)], 'e': []},)",
      "(b'bytes\\x00in',)",
      "(@a{ua{sv}} {},)",
  };
  for (const char* text : cases) {
    Variant sent = parse(text);
    YError error;
    auto received = call("Echo", sent, &error);
    ASSERT_TRUE(received) << text << ": " << error.message;
    EXPECT_EQ(variant_print(*received, true), variant_print(sent, true)) << text;
    EXPECT_TRUE(*received == sent) << text;
  }
}

// Covers values that D-Bus has no encoding for. An empty tuple is fine as the whole argument list
// but not as an argument, so "()" travels and "((),)" does not. In "(<@ms nothing>,)" the type is
// just (v), so the maybe can be found only by looking inside the box.
TEST_F(PeerConnection, ValuesTheWireCannotCarryAreRefused) {
  const char* cases[] = {"(@mi nothing,)", "(handle 0,)", "(<@ms nothing>,)", "((),)",
                         "([<just 1>],)"};
  for (const char* text : cases) {
    YError error;
    EXPECT_FALSE(call("Echo", parse(text), &error)) << text;
    EXPECT_TRUE(error.is(BusError::Failed)) << text;
    EXPECT_NE(error.message.find("cannot be sent on the bus"), std::string::npos) << error.message;
  }
  // The connection is still usable afterwards.
  YError error;
  EXPECT_TRUE(call("Echo", parse("(1,)"), &error)) << error.message;
}

// A tuple of an object path and `n` empty byte strings: its type string is 2n + 3 bytes long.
std::string wide_tuple(int n) {
  std::string text = "(objectpath '/a'";
  for (int i = 0; i < n; ++i) text += ", b''";
  return text + ")";
}

// A D-Bus signature is preceded by its length in one byte. The parentheses of the argument tuple
// itself are not sent, but those of a tuple inside it are: "(" + wide_tuple(125) + ",)" has a body
// signature of 1 + 2 * 125 + 2 = 253 bytes, and with 126 it is 255. The substr case drops the
// closing parenthesis to add one more byte to the type, which makes 254.
TEST_F(PeerConnection, SignaturesMustFitTheirLengthByte) {
  struct Case {
    std::string text;
    bool travels;
  } cases[] = {
      {wide_tuple(126), true},                  // body signature of 254 bytes
      {"(" + wide_tuple(125) + ",)", true},     // 253
      {"(" + wide_tuple(126) + ",)", false},    // 255: sd-bus drops such a message on receipt
      {"(<" + wide_tuple(125) + ">,)", true},   // a variant holding a 253-byte type
      {"(<" + wide_tuple(125).substr(0, wide_tuple(125).size() - 1) + ", byte 1)>,)", true},  // 254
      {"(<" + wide_tuple(126) + ">,)", false},  // 255 bytes in a variant do not read back
  };
  for (const Case& c : cases) {
    // The cases share one connection, so those that follow a failing one also show that the
    // failure left it working.
    Variant sent = parse(c.text.c_str());
    YError error;
    auto received = call("Echo", sent, &error);
    EXPECT_EQ(received.has_value(), c.travels) << c.text.size() << " " << error.message;
    if (received) {
      EXPECT_TRUE(*received == sent);
    }
  }
}

TEST_F(PeerConnection, ErrorRepliesReadNameColonMessage) {
  YError error;
  EXPECT_FALSE(call("Fail", {}, &error));
  EXPECT_EQ(error.message, "org.yarvel.Error.Bad: it broke");
  EXPECT_TRUE(error.is(BusError::Remote));

  // The peer's handler returns false for this member.
  EXPECT_FALSE(call("Missing", {}, &error));
  EXPECT_TRUE(error.message.starts_with("org.freedesktop.DBus.Error.UnknownMethod: ")) << error.message;
}

// Echo returns what it was sent, so the arguments decide the reply's type. The types in the
// message are those of the whole argument tuple: one string is '(s)', not 's'.
TEST_F(PeerConnection, ReplyTypeIsChecked) {
  YError error;
  VariantType want("(u)");
  EXPECT_FALSE(call("Echo", parse("('x',)"), &error, &want));
  EXPECT_EQ(error.message, "Method 'Echo' returned type '(s)', but expected '(u)'");
  auto ok = call("Echo", parse("(uint32 3,)"), &error, &want);
  ASSERT_TRUE(ok) << error.message;
}

// The caller gives up after 20 ms while the handler sleeps for 2000. The next Echo has to wait
// until that sleep is over, and its text would differ from a stale Slow reply handed to the wrong
// call.
TEST_F(PeerConnection, CallTimesOut) {
  YError error;
  EXPECT_FALSE(call("Slow", {}, &error, nullptr, 20));
  EXPECT_TRUE(error.is(BusError::Timeout)) << error.message;
  // The late reply is dropped and the next call gets its own answer.
  auto next = call("Echo", parse("('after',)"), &error);
  ASSERT_TRUE(next) << error.message;
  EXPECT_EQ(variant_print(*next, true), "('after',)");
}

// Runs the cases one after another on one connection. The Echo that gets cancelled follows Slow,
// so the peer is normally still asleep when it is sent.
TEST_F(PeerConnection, AsynchronousCallsAnswerFromTheLoop) {
  struct Case {
    const char* member;
    const char* args;
    const char* reply_type;
    int timeout_ms;
    bool cancel;
    std::string expected;  // the reply printed, or the error's message
  } cases[] = {
      {"Echo", "('x', 1)", nullptr, -1, false, "('x', 1)"},
      {"Fail", nullptr, nullptr, -1, false, "org.yarvel.Error.Bad: it broke"},
      {"Slow", nullptr, nullptr, 20, false, "timeout"},
      // Cancelled before the loop could read the reply.
      {"Echo", "('x',)", nullptr, -1, true, "The call of Echo was cancelled"},
      {"Echo", "(uint32 3,)", "(s)", -1, false,
       "Method 'Echo' returned type '(u)', but expected '(s)'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    std::optional<Variant> args;
    if (c.args) args = parse(c.args);
    std::optional<VariantType> reply_type;
    if (c.reply_type) reply_type = VariantType(c.reply_type);
    // The callback keeps a reference to `got`, which lives for one pass of the loop, so the pass
    // must wait for the answer before it ends.
    auto id = client_->call({}, "/org/yarvel/Test", std::string("org.yarvel.Test"), c.member, args,
                            reply_type, c.timeout_ms,
                            [&got](DBusConnection&, Result<Variant> reply) {
                              if (reply.ok()) {
                                got.push_back(variant_print(*reply, true));
                              } else if (reply.error().is(BusError::Timeout)) {
                                got.push_back("timeout");
                              } else {
                                got.push_back(reply.error().message);
                              }
                            });
    ASSERT_TRUE(id.ok()) << id.error().message;
    if (c.cancel) {
      client_->cancel_call(*id);
      client_->cancel_call(*id);  // a second cancel does nothing
    }
    ASSERT_TRUE(iterate_until(context_, [&] { return !got.empty(); })) << c.member;
    // Comparing the whole vector also checks the count: a cancelled call is answered once, with an
    // error, even though it was cancelled twice.
    EXPECT_EQ(got, std::vector<std::string>{c.expected}) << c.member;
    client_->cancel_call(*id);  // too late: nothing more comes
  }
  // A call that cannot be sent fails at once, and its callback never runs.
  bool called = false;
  auto refused = client_->call({}, "not a path", {}, "M", {}, {}, -1,
                               [&called](DBusConnection&, Result<Variant>) { called = true; });
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "'not a path' is not a valid object path");
  // After all that, the connection still answers in order.
  YError error;
  auto after = call("Echo", parse("('after',)"), &error);
  ASSERT_TRUE(after) << error.message;
  iterate_until(context_, [] { return true; });
  EXPECT_FALSE(called);
}

// Each case has one bad field, and the message must quote exactly that one: an object path has to
// start with a slash, an interface needs at least two parts joined by a dot, and a member may not
// begin with a digit.
TEST_F(PeerConnection, InvalidNamesAreRefusedBeforeSending) {
  struct Case {
    std::optional<std::string> destination;
    std::string path;
    std::optional<std::string> interface;
    std::string member;
    std::string message;
  } cases[] = {
      {std::string("not a name"), "/a", std::nullopt, "M", "'not a name' is not a valid bus name"},
      {std::nullopt, "a/b", std::nullopt, "M", "'a/b' is not a valid object path"},
      {std::nullopt, "/a", std::string("noDots"), "M", "'noDots' is not a valid interface name"},
      {std::nullopt, "/a", std::nullopt, "1x", "'1x' is not a valid member name"},
  };
  for (const Case& c : cases) {
    YError error;
    EXPECT_FALSE(forward_error(
        client_->call_sync(c.destination, c.path, c.interface, c.member, {}, nullptr, -1), &error));
    EXPECT_EQ(error.message, c.message);
    // The same names must be refused for signals. A signal has to have an interface where a call
    // may omit it, so a valid one is filled in to leave the bad field as the sole reason to fail.
    EXPECT_FALSE(forward_error(
        client_->emit_signal(c.destination, c.path, c.interface.value_or("a.b"), c.member, {}),
        &error));
  }
}

TEST_F(PeerConnection, SubscriptionsFilterByField) {
  std::map<std::string, std::vector<std::string>> received;
  auto record = [&received](const std::string& key) {
    // The key is captured by copy because the callback outlives the string that record() was
    // given; the map is captured by reference and outlives the iteration below.
    return [&received, key](DBusConnection&, const std::string&, const std::string& path,
                            const std::string& interface, const std::string& member,
                            const Variant& args) {
      received[key].push_back(path + " " + interface + "." + member + " " + variant_print(args, true));
    };
  };
  // A filter with no field set matches every signal, and each field that is set narrows it.
  DBusSignalFilter all;
  DBusSignalFilter path_a;
  path_a.path = "/a";
  DBusSignalFilter other;
  other.member = "Other";
  DBusSignalFilter arg0_x;
  arg0_x.arg0 = "x";
  DBusSignalFilter wrong_interface;
  wrong_interface.interface = "org.yarvel.Else";
  client_->signal_subscribe(all, record("all"));
  client_->signal_subscribe(path_a, record("path"));
  client_->signal_subscribe(other, record("member"));
  client_->signal_subscribe(arg0_x, record("arg0"));
  client_->signal_subscribe(wrong_interface, record("interface"));
  // Cancelled before any signal is sent, so its key must never appear in the map.
  unsigned cancelled = client_->signal_subscribe(all, record("cancelled"));
  client_->signal_unsubscribe(cancelled);

  YError error;
  ASSERT_TRUE(call("EmitSignals", {}, &error)) << error.message;
  // End is sent last and fits none of the narrower filters, so once "all" has four entries the
  // earlier signals have been through the others too.
  ASSERT_TRUE(iterate_until(context_, [&] { return received["all"].size() == 4; }));

  using Lines = std::vector<std::string>;
  EXPECT_EQ(received["all"], (Lines{"/a org.yarvel.T.Sig ('x', 1)", "/b org.yarvel.T.Sig ('y',)",
                                    "/a org.yarvel.T.Other ()", "/ org.yarvel.T.End ()"}));
  EXPECT_EQ(received["path"], (Lines{"/a org.yarvel.T.Sig ('x', 1)", "/a org.yarvel.T.Other ()"}));
  EXPECT_EQ(received["member"], (Lines{"/a org.yarvel.T.Other ()"}));
  EXPECT_EQ(received["arg0"], (Lines{"/a org.yarvel.T.Sig ('x', 1)"}));
  // count() does not create the key as operator[] would, so zero means that the callback never
  // ran.
  EXPECT_EQ(received.count("interface"), 0u);
  EXPECT_EQ(received.count("cancelled"), 0u);
}

TEST_F(PeerConnection, CallbacksMayCallAndCancel) {
  // A callback that makes a synchronous call and cancels its own subscription.
  std::vector<std::string> seen;
  unsigned id = 0;
  // `id` is captured by reference because its value exists only after signal_subscribe has
  // returned, which is after the lambda was made.
  id = client_->signal_subscribe({}, [&](DBusConnection& connection, const std::string&,
                                         const std::string&, const std::string&,
                                         const std::string& member, const Variant&) {
    seen.push_back(member);
    YError error;
    auto echoed =
        forward_error(connection.call_sync({}, "/org/yarvel/Test", std::string("org.yarvel.Test"),
                                           "Echo", parse("('inner',)"), nullptr, -1),
                      &error);
    // A failed inner call leaves its error text here, where the final comparison shows it. One run
    // of the callback adds two entries, so a second run would make four.
    seen.push_back(echoed ? variant_print(*echoed, false) : error.message);
    connection.signal_unsubscribe(id);
  });
  YError error;
  ASSERT_TRUE(call("EmitSignals", {}, &error)) << error.message;
  ASSERT_TRUE(iterate_until(context_, [&] { return seen.size() == 2; }));
  // Give the other three signals their chance to arrive: none may reach the cancelled callback.
  ASSERT_TRUE(call("Echo", {}, &error));
  iterate_until(context_, [] { return true; });
  EXPECT_EQ(seen, (std::vector<std::string>{"Sig", "('inner',)"}));
}

// Unset fields are left out of the rule. A backslash does not escape inside single quotes, so an
// apostrophe closes the quote, stands escaped outside it and opens a new one: it's becomes
// 'it'\''s'.
TEST(DBusMatchRule, QuotesEveryValue) {
  DBusSignalFilter filter;
  EXPECT_EQ(dbus_match_rule_for(filter), "type='signal'");
  filter.sender = ":1.5";
  filter.path = "/a";
  filter.interface = "a.b";
  filter.member = "M";
  filter.arg0 = "it's";
  EXPECT_EQ(dbus_match_rule_for(filter),
            "type='signal',sender=':1.5',path='/a',interface='a.b',member='M',arg0='it'\\''s'");
}

// Refused are maybes, handles, empty structures at any depth, a dictionary entry outside an array,
// and the indefinite type *.
TEST(DBusMessage, TransportableTypes) {
  struct Case {
    const char* type;
    bool transportable;
  } cases[] = {
      {"s", true},   {"a{sv}", true}, {"(ia(sv))", true}, {"aay", true}, {"v", true},
      {"ms", false}, {"h", false},    {"()", false},      {"(i())", false},
      {"{sv}", false}, {"a{s(m)}", false}, {"*", false},
  };
  for (const Case& c : cases) {
    auto type = VariantType::parse(c.type);
    // Text that is not a type at all leaves nothing to ask about, so it must be one of the cases
    // marked false.
    if (!type) {
      EXPECT_FALSE(c.transportable) << c.type;
      continue;
    }
    EXPECT_EQ(dbus_type_is_transportable(*type), c.transportable) << c.type;
  }
}

// A bus daemon disconnects whoever sends a value nested deeper than it accepts: 32 arrays, 32
// structures (dictionary entries among them) within a signature, 64 containers in all.
TEST(DBusMessage, NestingWithinTheBusLimitsIsSentAndBeyondIsRefused) {
  // Builds nested text: repeat("[", "]", 2, "1") gives "[[1]]".
  auto repeat = [](const std::string& open, const std::string& close, int n, const std::string& inner) {
    std::string text;
    for (int i = 0; i < n; ++i) text += open;
    text += inner;
    for (int i = 0; i < n; ++i) text += close;
    return text;
  };
  // The cases come in pairs, one at a limit and one just beyond it. Sixteen levels of "[{1: " hold
  // 32 arrays, and seventeen hold 34. A dictionary entry around 31 tuples makes 32 structures, and
  // around 32 makes 33. In the last pair, 32 arrays, a box and 31 arrays are 64 containers, and
  // one more array makes 65.
  struct Case {
    std::string text;
    bool fits;
  } cases[] = {
      {repeat("[", "]", 32, "1"), true},
      {repeat("[", "]", 33, "1"), false},
      {repeat("(", ",)", 32, "1"), true},
      {repeat("(", ",)", 33, "1"), false},
      // Each level is an array of a dictionary: two arrays and an entry.
      {repeat("[{1: ", "}]", 16, "1"), true},
      {repeat("[{1: ", "}]", 17, "1"), false},
      {repeat("{1: ", "}", 1, repeat("(", ",)", 31, "1")), true},
      {repeat("{1: ", "}", 1, repeat("(", ",)", 32, "1")), false},
      {repeat("<", ">", 64, "1"), true},
      {repeat("<", ">", 65, "1"), false},
      // A boxed value starts a signature of its own but stays inside the containers around it.
      {repeat("[", "]", 32, repeat("<", ">", 1, repeat("[", "]", 31, "1"))), true},
      {repeat("[", "]", 32, repeat("<", ">", 1, repeat("[", "]", 32, "1"))), false},
  };
  // A client over one end of a socket pair is enough for making messages.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  sd_bus* bus = nullptr;
  // sd-bus makes messages only for a bus that has been started, so it is given a descriptor and
  // started although nothing is ever sent. The bus then owns fds[0] and closes it, which leaves
  // fds[1] for the test to close.
  ASSERT_GE(sd_bus_new(&bus), 0);
  ASSERT_GE(sd_bus_set_fd(bus, fds[0], fds[0]), 0);
  ASSERT_GE(sd_bus_start(bus), 0);
  sd_bus_message* message = nullptr;
  for (const Case& c : cases) {
    auto value = variant_parse(c.text);
    ASSERT_TRUE(value) << c.text;
    ASSERT_GE(sd_bus_message_new_signal(bus, &message, "/a", "a.b", "M"), 0);
    YError error;
    // The tuple made here is the argument list and does not count as a level, so 32 nested tuples
    // inside it still fit.
    EXPECT_EQ(dbus_message_append_tuple(message, Variant::new_tuple({*value}), &error), c.fits)
        << c.text;
    if (!c.fits) {
      EXPECT_NE(error.message.find("nests deeper than the bus allows"), std::string::npos)
          << error.message;
      // Without boxed values the type alone shows it.
      if (value->type_string().find('v') == std::string::npos) {
        // The type of a boxed value is just v, whatever it holds, so for those cases only the walk
        // over the value can find the depth.
        EXPECT_FALSE(dbus_type_is_transportable(value->type())) << c.text;
      }
    }
    sd_bus_message_unref(message);
  }
  sd_bus_close_unref(bus);
  close(fds[1]);
}

// ---- On a message bus ----

class BusConnection : public ::testing::Test {
 protected:
  // The daemon is started here and not in a constructor, because a failed ASSERT in SetUp keeps
  // the test body from running.
  void SetUp() override {
    daemon_.emplace(dir_.path);
    ASSERT_FALSE(daemon_->address().empty()) << "dbus-daemon did not start";
  }
  // Opens a separate connection on every call, and all of them share context_, so one
  // iterate_until drives them together. A failure is recorded but returns null, so callers must
  // check the result before using it.
  std::shared_ptr<DBusConnection> connect() {
    YError error;
    auto connection =
        forward_error(DBusConnection::new_bus_for_address_sync(daemon_->address(), &context_),
                      &error)
            .value_or(nullptr);
    EXPECT_TRUE(connection) << error.message;
    return connection;
  }
  // Asks the bus directly instead of going through own_name_sync. RequestName takes a name and
  // flags, ReleaseName a name alone. Only a failed call is caught; the result code inside the
  // reply is not looked at.
  static void request_name(DBusConnection& connection, const char* method, const char* name) {
    YError error;
    std::optional<Variant> args = std::string(method) == "RequestName"
                                       ? Variant::make_tuple(name, uint32_t{0})
                                       : Variant::make_tuple(name);
    ASSERT_TRUE(forward_error(
        connection.call_sync(std::string("org.freedesktop.DBus"), "/org/freedesktop/DBus",
                             std::string("org.freedesktop.DBus"), method, args, nullptr, -1),
        &error))
        << error.message;
  }

  // The directory is declared first so that it is removed last, after the daemon has been
  // destroyed.
  TempDirectory dir_;
  std::optional<yarvel::testing::TestBusDaemon> daemon_;
  MainContext context_;
};

TEST_F(BusConnection, SharedSessionConnectionHasAUniqueName) {
  // The variable has to point at the test's daemon before the session bus is first asked for.
  setenv("DBUS_SESSION_BUS_ADDRESS", daemon_->address().c_str(), 1);
  YError error;
  auto first =
      forward_error(DBusConnection::bus_get_sync(DBusBusType::Session), &error).value_or(nullptr);
  ASSERT_TRUE(first) << error.message;
  auto second =
      forward_error(DBusConnection::bus_get_sync(DBusBusType::Session), &error).value_or(nullptr);
  // Both requests must give the same object, not just two connections to one bus.
  EXPECT_EQ(first.get(), second.get());
  ASSERT_TRUE(first->unique_name());
  EXPECT_TRUE(first->unique_name()->starts_with(":"));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(BusConnection, NoBusAtTheAddressFailsAtOnce) {
  YError error;
  EXPECT_FALSE(
      forward_error(DBusConnection::new_bus_for_address_sync("unix:path=" + dir_.path + "/none"),
                    &error)
          .value_or(nullptr));
  // The message quotes the address and ends with the system's own text for the missing socket
  // file.
  EXPECT_EQ(error.message, "Cannot connect to 'unix:path=" + dir_.path + "/none': No such file or directory");
  EXPECT_FALSE(
      forward_error(DBusConnection::new_for_address_sync("nonsense"), &error).value_or(nullptr));
  EXPECT_TRUE(error.message.starts_with("Cannot connect to 'nonsense': ")) << error.message;
}

TEST_F(BusConnection, WatchingANameFollowsItsOwners) {
  auto watcher = connect();
  auto owner = connect();
  auto spoofer = connect();
  ASSERT_TRUE(watcher && owner && spoofer);
  // A subscription to everything, so that the look-alike signal below does reach the watcher.
  watcher->signal_subscribe({}, [](DBusConnection&, const std::string&, const std::string&,
                                   const std::string&, const std::string&, const Variant&) {});
  std::vector<std::string> events;
  watcher->watch_name(
      "org.yarvel.Watched", false,
      [&](DBusConnection&, const std::string& name, const std::string& who) {
        events.push_back("appeared " + name + " " + who);
      },
      [&](DBusConnection&, const std::string& name) { events.push_back("vanished " + name); });
  // A name without an owner is reported as vanished once at the start. Waiting for that first
  // keeps it apart from the later events.
  ASSERT_TRUE(iterate_until(context_, [&] { return events.size() == 1; }));

  // Anyone may send a signal that looks like the bus's: it must not be believed.
  YError error;
  // The arguments are the name, the old owner and the new one, where an empty string means none.
  // If the watcher believed it, the second event would name :1.999 in place of the real owner.
  ASSERT_TRUE(forward_error(
      spoofer->emit_signal({}, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                           Variant::make_tuple("org.yarvel.Watched", "", ":1.999")),
      &error));
  // Pushes the imitation out before the real request is made, so that it has the chance to arrive
  // first.
  ASSERT_TRUE(forward_error(spoofer->flush_sync(), &error));

  request_name(*owner, "RequestName", "org.yarvel.Watched");
  ASSERT_TRUE(iterate_until(context_, [&] { return events.size() == 2; }));
  request_name(*owner, "ReleaseName", "org.yarvel.Watched");
  ASSERT_TRUE(iterate_until(context_, [&] { return events.size() == 3; }));

  EXPECT_EQ(events, (std::vector<std::string>{
                        "vanished org.yarvel.Watched",
                        "appeared org.yarvel.Watched " + *owner->unique_name(),
                        "vanished org.yarvel.Watched",
                    }));
}

TEST_F(BusConnection, OwningANameIsRefusedWhileAnotherConnectionOwnsIt) {
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first && second);
  YError error;
  ASSERT_TRUE(forward_error(first->own_name_sync("org.yarvel.Owned"), &error)) << error.message;
  // Repeating the request on the connection that already owns the name counts as success.
  EXPECT_TRUE(forward_error(first->own_name_sync("org.yarvel.Owned"), &error))
      << "asking again keeps it";
  EXPECT_FALSE(forward_error(second->own_name_sync("org.yarvel.Owned"), &error));
  EXPECT_EQ(error.message, "The name org.yarvel.Owned is owned by another connection");

  // Asks the bus itself who owns the name, to show that the refused attempt did not take it away
  // from the first connection.
  auto owner =
      forward_error(second->call_sync(std::string("org.freedesktop.DBus"), "/org/freedesktop/DBus",
                                      std::string("org.freedesktop.DBus"), "GetNameOwner",
                                      Variant::make_tuple("org.yarvel.Owned"), nullptr, -1),
                    &error);
  ASSERT_TRUE(owner) << error.message;
  EXPECT_EQ(owner->child(0).get_string(), *first->unique_name());
  EXPECT_FALSE(forward_error(second->own_name_sync("not a name"), &error));
}

TEST_F(BusConnection, WatchingWithStartOfANameNobodyProvides) {
  auto watcher = connect();
  ASSERT_TRUE(watcher);
  std::vector<std::string> events;
  // The two callbacks record differently, a bare owner or a prefixed name, so a wrong one would be
  // seen in the comparison.
  watcher->watch_name(
      "org.yarvel.Nobody", true,
      [&](DBusConnection&, const std::string&, const std::string& who) { events.push_back(who); },
      [&](DBusConnection&, const std::string& name) { events.push_back("vanished " + name); });
  ASSERT_TRUE(iterate_until(context_, [&] { return !events.empty(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"vanished org.yarvel.Nobody"}));
}

TEST_F(BusConnection, SenderFilterTakesOneSender) {
  auto listener = connect();
  auto wanted = connect();
  auto other = connect();
  ASSERT_TRUE(listener && wanted && other);
  std::vector<std::string> got;
  DBusSignalFilter filter;
  // Filters by unique name, which is what the bus puts in the sender field of the messages it
  // passes on.
  filter.sender = *wanted->unique_name();
  filter.interface = "org.yarvel.T";
  listener->signal_subscribe(filter, [&](DBusConnection&, const std::string& sender,
                                         const std::string&, const std::string&,
                                         const std::string& member, const Variant&) {
    got.push_back(member + (sender == *wanted->unique_name() ? " from wanted" : " from other"));
  });
  YError error;
  // Sent and flushed before the wanted signals, so that a filter ignoring the sender would be
  // likely to record Noise ahead of them.
  ASSERT_TRUE(forward_error(other->emit_signal({}, "/x", "org.yarvel.T", "Noise", {}), &error));
  ASSERT_TRUE(forward_error(other->flush_sync(), &error));
  ASSERT_TRUE(forward_error(wanted->emit_signal({}, "/x", "org.yarvel.T", "First", {}), &error));
  // Addressed to the listener alone instead of being broadcast; the same subscription must deliver
  // it as well.
  ASSERT_TRUE(forward_error(
      wanted->emit_signal(*listener->unique_name(), "/x", "org.yarvel.T", "Direct", {}), &error));
  ASSERT_TRUE(forward_error(wanted->flush_sync(), &error));
  ASSERT_TRUE(iterate_until(context_, [&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<std::string>{"First from wanted", "Direct from wanted"}));
}

}  // namespace
