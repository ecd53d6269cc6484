// Black-box tests of ydbus against a private dbus-daemon and the test service beside this file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <sys/wait.h>

#include "tests/support/bus_daemon.h"
#include "tests/support/tool_run.h"

using yarvel::testing::ChildProcess;
using yarvel::testing::run_tool;
using yarvel::testing::TempDir;
using yarvel::testing::TestBusDaemon;
using yarvel::testing::ToolOptions;
using yarvel::testing::ToolResult;

namespace {

// Program started as the peer in these tests. It runs in three modes: `--name` owns a name on a
// bus and prints "ready :<unique name>", `--listen` serves direct connections on a socket, and
// `--silent` accepts connections but never authenticates.
const char* kService = YARVEL_TOOL_ydbus_test_service;
// Also written out in full inside many expected strings and completion lines below, so a change
// here has to be made there too.
const char* kName = "org.yarvel.Test";
// Object that the `call` helper always addresses. kDemoText repeats this path literally in its
// first line.
const char* kDemo = "/org/yarvel/Demo";

// Compared byte for byte: on standard output for `ydbus help`, and on standard error after a
// missing or unknown command. Only the stream, the status and a leading "Unknown command" line
// differ.
const char* kUsage =
    "Usage:\n"
    "  ydbus [OPTION...] COMMAND\n"
    "\n"
    "Commands:\n"
    "  help         Shows this information\n"
    "  introspect   Introspect a remote object\n"
    "  monitor      Monitor a remote object\n"
    "  call         Invoke a method on a remote object\n"
    "  emit         Emit a signal\n"
    "\n"
    "Use \"ydbus COMMAND --help\" to get help on each command.\n";

// Candidates come one per line, in an order of their own that is not that of kUsage. The space
// before the newline belongs to the candidate and ends the word once bash inserts it; candidates
// such as "unix:" have none, because the word goes on.
const char* kCommands = "help \nemit \ncall \nintrospect \nmonitor \n";

// Runs ydbus with `args` (no bus unless the environment names one).
// Runs ydbus; one still running after `timeout_seconds` is killed (status 128 + SIGKILL).
ToolResult ydbus(const std::vector<std::string>& args, const std::string& bus_address = {},
                 int timeout_seconds = 60) {
  // The program itself is the first element of argv; `args` holds only what a user would type
  // after it.
  std::vector<std::string> argv{YARVEL_TOOL_ydbus};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolOptions options;
  options.timeout_seconds = timeout_seconds;
  // With no address the variable points to a socket that does not exist, so the result cannot
  // depend on a session bus running on the machine. A `--session` connection then fails with "No
  // such file or directory", which ConnectionEndpointErrors expects.
  options.env["DBUS_SESSION_BUS_ADDRESS"] =
      bus_address.empty() ? std::optional<std::string>("unix:path=/nonexistent/bus") : bus_address;
  // No test here uses a real system bus, so this stays unreachable even when `bus_address` is
  // given.
  options.env["DBUS_SYSTEM_BUS_ADDRESS"] = std::string("unix:path=/nonexistent/system-bus");
  return run_tool(argv, options);
}

// Completes with the cursor at the end of `line`. The size counts bytes, which equals the number
// of characters for the ASCII lines passed here; bash_complete below deals with longer characters.
ToolResult complete(const std::string& line, const std::string& bus_address = {}) {
  return ydbus({"complete", line, std::to_string(line.size())}, bus_address);
}

// ---- Without a bus ----

TEST(YdbusFrame, UsageAndUnknownCommands) {
  // Running without a command is an error, so the usage goes to standard error with status 1.
  // Asking for the same text with `help` is a success and puts it on standard output.
  ToolResult none = ydbus({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, kUsage);

  ToolResult help = ydbus({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, "");

  // `complete` is recognised only with exactly two arguments, the line and the cursor; with one or
  // three it is reported as unknown, like "frob". The first element spells out its type because
  // the element type of the list is deduced from it, and the plain braces after it convert to that
  // type.
  for (std::vector<std::string> args : {std::vector<std::string>{"frob"}, {"complete", "x"},
                                        {"complete", "ydbus ", "6", "extra"}}) {
    ToolResult r = ydbus(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the command word is quoted, not its arguments: {"complete", "x"} gives "Unknown command
    // 'complete'" and then the usage.
    EXPECT_EQ(r.err, "Unknown command '" + args[0] + "'\n" + kUsage);
  }
}

// Unlike `ydbus help`, help for a single command counts as a failure and leaves standard output
// empty. The text is compared in full, so a new option of introspect, or a wider column, has to be
// entered here.
TEST(YdbusFrame, CommandHelpGoesToStandardErrorWithStatusOne) {
  ToolResult r = ydbus({"introspect", "--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Usage:\n"
            "  ydbus introspect [OPTION...]\n"
            "\n"
            "Introspect a remote object.\n"
            "\n"
            "Application Options:\n"
            "  -d, --dest             Destination name to introspect\n"
            "  -o, --object-path      Object path to introspect\n"
            "  -x, --xml              Print XML\n"
            "  -r, --recurse          Introspect children\n"
            "  -p, --only-properties  Only print properties\n"
            "\n"
            "Connection Endpoint Options:\n"
            "  -y, --system           Connect to the system bus\n"
            "  -e, --session          Connect to the session bus\n"
            "  -a, --address          Connect to given D-Bus address\n");
  // An option the command does not know brings up the usage of that command, not the general one.
  // Only its beginning is compared, so the options of `call` can change without touching this
  // line.
  ToolResult bad = ydbus({"call", "--bogus"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("Usage:\n  ydbus call [OPTION...]\n")) << bad.err;
}

// Exactly one endpoint option is required: none and two are separate errors. The emit case also
// lacks an object path and has a signal name without a dot, yet only the endpoint is reported,
// which fixes the order of the checks. EmitChecksItsOptions covers the later ones.
TEST(YdbusFrame, ConnectionEndpointErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // Reported before any of the command's own checks.
      {{"call"}, "Error connecting: No connection endpoint specified\n"},
      {{"emit", "--signal", "nodot"}, "Error connecting: No connection endpoint specified\n"},
      {{"introspect", "--system", "--session"}, "Error connecting: Multiple connection endpoints specified\n"},
      {{"monitor", "--session", "--address", "unix:path=/x"},
       "Error connecting: Multiple connection endpoints specified\n"},
      {{"call", "--session"},
       "Error connecting: Cannot connect to the session bus: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    ToolResult r = ydbus(c.args);
    // The command word in the message tells which row of the table failed.
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// libsystemd is loaded when a connection is made: without a usable one, help still works and
// connecting is an error, not a crash.
TEST(YdbusFrame, AnUnusableLibsystemdFailsOnlyTheConnection) {
  // An empty file with the library's name is found by the dynamic loader but rejected as "file too
  // short". That makes the failure reproducible even where a working libsystemd is installed.
  TempDir dir;
  const std::string library = dir.write("libsystemd.so.0", "");
  // Neither the session address nor unix:path=/x exists, yet both rows expect the load error
  // rather than "No such file or directory": the library is loaded before the endpoint is tried.
  // `help` needs no connection and so never gets that far.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"help"}, 0, kUsage, ""},
      {{"call", "--session", "--dest", "a.b", "--object-path", "/", "--method", "a.b.C"}, 1, "",
       "Error connecting: Failed to load libsystemd.so.0: " + library + ": file too short\n"},
      {{"introspect", "--address", "unix:path=/x", "--object-path", "/"}, 1, "",
       "Error connecting: Failed to load libsystemd.so.0: " + library + ": file too short\n"},
  };
  for (const Case& c : cases) {
    // The argv is built by hand because the `ydbus` helper offers no way to set LD_LIBRARY_PATH.
    std::vector<std::string> argv{YARVEL_TOOL_ydbus};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ToolOptions options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = std::string("unix:path=/nonexistent/bus");
    // Directories listed here are searched before the system's default ones, so the empty file is
    // met first.
    options.env["LD_LIBRARY_PATH"] = dir.path();
    ToolResult r = run_tool(argv, options);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST(YdbusCompletion, WithoutABus) {
  // The second argument is the cursor as a decimal number: "ydbus ca" has 8 characters, so 8 is
  // its end. An empty line, an open quote and a cursor with trailing text ("4x") give status 1. A
  // number too large for 64 bits is no such error; like 500, it counts as the end of the line.
  struct Case {
    std::vector<std::string> args;  // after "complete"
    int status;
    std::string out;
  } cases[] = {
      {{"ydbus ", "6"}, 0, kCommands},
      {{"ydbus ca", "8"}, 0, kCommands},  // nothing is filtered by the partial word
      {{"ydbus help ", "11"}, 0, ""},
      {{"", "0"}, 1, ""},
      {{"ydbus 'call", "11"}, 1, ""},
      {{"ydbus call", "4x"}, 1, ""},
      {{"ydbus call ", "11"}, 0, "--system \n--session \n--address \n"},
      {{"ydbus call --address ", "21"}, 0, "unix:\ntcp:\nnonce-tcp:\n"},
      {{"ydbus emit ", "11"}, 0, "--system \n--session \n--address \n"},
      // A cursor beyond the line counts as its end.
      {{"ydbus call --address ", "500"}, 0, "unix:\ntcp:\nnonce-tcp:\n"},
      {{"ydbus call --address ", "99999999999999999999999"}, 0, "unix:\ntcp:\nnonce-tcp:\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"complete"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = ydbus(args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    // Refused lines are silent as well: the status is the only sign of failure, on neither stream
    // is there a message.
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

// ---- On a private bus with the test service ----

class YdbusOnBus : public ::testing::Test {
 protected:
  // The steps depend on each other: the activation file is written before the daemon is given the
  // directory, the daemon supplies the address, and the service needs that address to connect. A
  // failed ASSERT_ leaves SetUp, and gtest then skips the test body, so the tests can rely on a
  // bus and a ready service.
  void SetUp() override {
    // Lets the bus start a second copy of the service when something asks for
    // org.yarvel.Activated. Nothing starts it here; MonitorAsksTheBusToStartAnOwner depends on
    // that, and completion lists the name although it has no owner yet.
    dir_.write("org.yarvel.Activated.service",
               std::string("[D-BUS Service]\nName=org.yarvel.Activated\nExec=") + kService +
                   " --name org.yarvel.Activated\n");
    daemon_.emplace(dir_.path(), dir_.path());
    address_ = daemon_->address();
    ASSERT_FALSE(address_.empty()) << "dbus-daemon did not start";
    service_ = start_service(kName, &service_unique_);
    ASSERT_TRUE(service_);
  }

  // Starts the test service owning `name`; *unique receives its unique name.
  std::unique_ptr<ChildProcess> start_service(const std::string& name, std::string* unique) {
    // The child gets the private bus as its session bus, so it registers the name where ydbus will
    // look for it. The caller owns the returned process and has to keep the pointer for as long as
    // the name should stay owned.
    auto service = std::make_unique<ChildProcess>(std::vector<std::string>{kService, "--name", name},
                                                  std::map<std::string, std::string>{
                                                      {"DBUS_SESSION_BUS_ADDRESS", address_}});
    // Waiting for this line keeps a test from calling a name that is not there yet; 20 s bounds
    // the wait.
    auto line = service->read_line(20'000);
    // EXPECT_ rather than ASSERT_, since ASSERT_ can only be used in functions returning void. The
    // null pointer returned below carries the failure to the callers, which assert on it.
    EXPECT_TRUE(line && line->starts_with("ready :")) << line.value_or("(nothing)");
    if (!line || !line->starts_with("ready :")) return nullptr;
    // Drops the six characters of "ready " and keeps the colon: "ready :1.5" gives ":1.5", the
    // form that the monitor prints and that `emit --dest` accepts.
    if (unique) *unique = line->substr(6);
    return service;
  }

  // Supplies only the bus address; the arguments still have to contain `--session` for it to be
  // used.
  ToolResult run(std::vector<std::string> args) { return ydbus(args, address_); }

  // "ydbus call" of the test service's object.
  ToolResult call(const std::string& method, std::vector<std::string> words = {}) {
    // The words go last, after all options, and become the parameters of the method. Tests that
    // need another destination, another path or further options use `run` instead.
    std::vector<std::string> args{"call", "--session", "--dest", kName, "--object-path", kDemo,
                                  "--method", method};
    args.insert(args.end(), words.begin(), words.end());
    return run(args);
  }

  // The Probe signals the service has received, as its Received method lists them.
  std::string received() { return call("org.yarvel.Demo.Received").out; }

  // Members are destroyed in reverse order: the service first, then the daemon, then the directory
  // the daemon was given. Keep that order when adding members.
  TempDir dir_;
  std::optional<TestBusDaemon> daemon_;
  std::string address_;
  std::unique_ptr<ChildProcess> service_;
  std::string service_unique_;
};

TEST_F(YdbusOnBus, CallSendsTheIntrospectedTypesAndPrintsTheReply) {
  // With introspection data a word is read as a value of the parameter's type, and for a string
  // parameter it may also be plain text. So 'quoted' loses its quotes, while `hello world` and
  // `say "hi"` arrive as typed. Replies print as a tuple, hence the comma after a single value and
  // "()" for none; the variant that Get returns shows in angle brackets.
  struct Case {
    std::string method;
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {"org.yarvel.Demo.Ping", {"hello"}, "('pong: hello',)\n"},
      {"org.yarvel.Demo.Ping", {"hello world"}, "('pong: hello world',)\n"},
      {"org.yarvel.Demo.Ping", {"'quoted'"}, "('pong: quoted',)\n"},
      {"org.yarvel.Demo.Ping", {"say \"hi\""}, "('pong: say \"hi\"',)\n"},
      // 40 and 2 are sent as uint32 because the method takes "uu".
      {"org.yarvel.Demo.Add", {"40", "2"}, "(uint32 42,)\n"},
      {"org.yarvel.Demo.EmitAt", {"/x", "1"}, "()\n"},
      {"org.freedesktop.DBus.Properties.Get", {"org.yarvel.Demo", "Count"}, "(<uint32 7>,)\n"},
  };
  for (const Case& c : cases) {
    ToolResult r = call(c.method, c.words);
    EXPECT_EQ(r.status, 0) << c.method << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.method;
    EXPECT_EQ(r.err, "") << c.method;
  }
  // An option standing before the words, together with its value, is not taken as a parameter:
  // Ping receives only "x", not "5".
  ToolResult timeout = run({"call", "--session", "--dest", kName, "--object-path", kDemo, "--method",
                            "org.yarvel.Demo.Ping", "--timeout", "5", "x"});
  EXPECT_EQ(timeout.out, "('pong: x',)\n");
}

TEST_F(YdbusOnBus, CallFailuresExplainThemselves) {
  // A wrong number of words does not stop ydbus from sending. Ping with three words gets a
  // warning, then the service's own refusal of (sss), then the hint; Add with one word is sent as
  // (u), still with the introspected type. "Ping" without an interface is turned down by ydbus
  // itself, with no D-Bus error name in the message.
  struct Case {
    std::string method;
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {"org.yarvel.Demo.Ping",
       {"a", "b", "c"},
       "Warning: Introspection data indicates 1 parameters but more was passed\n"
       "Error: org.freedesktop.DBus.Error.InvalidArgs: Expected '(s)', got '(sss)'\n"
       "(According to introspection data, you need to pass 's')\n"},
      {"org.yarvel.Demo.Add",
       {"1"},
       "Error: org.freedesktop.DBus.Error.InvalidArgs: Expected '(uu)', got '(u)'\n"
       "(According to introspection data, you need to pass 'uu')\n"},
      // Without introspection data the words keep their own types and there is no hint.
      {"org.yarvel.Nothing.Ping",
       {"42"},
       "Error: org.freedesktop.DBus.Error.UnknownMethod: Unknown method Ping or interface "
       "org.yarvel.Nothing.\n"},
      {"Ping", {}, "Error: Method name 'Ping' is invalid\n"},
  };
  for (const Case& c : cases) {
    ToolResult r = call(c.method, c.words);
    EXPECT_EQ(r.status, 1) << c.method;
    EXPECT_EQ(r.out, "") << c.method;
    EXPECT_EQ(r.err, c.err) << c.method;
  }

  // "x1" is no uint32, so parsing fails and the message gives the position, counted from 1, the
  // expected type and, on an indented line, the word itself. The rest of the wording is left open.
  ToolResult typed = call("org.yarvel.Demo.Add", {"x1", "2"});
  EXPECT_EQ(typed.status, 1);
  EXPECT_TRUE(typed.err.starts_with("Error parsing parameter 1 of type 'u': ")) << typed.err;
  EXPECT_NE(typed.err.find("  x1\n"), std::string::npos) << typed.err;

  // Without introspection data there is no type to name, so "of type" is missing from the message.
  // "ok" passes as a bare string; the second word is a single backslash, which is not accepted, so
  // the error names parameter 2.
  ToolResult untyped = call("org.yarvel.Nothing.Ping", {"ok", "\\"});
  EXPECT_EQ(untyped.status, 1);
  EXPECT_TRUE(untyped.err.starts_with("Error parsing parameter 2: ")) << untyped.err;
}

TEST_F(YdbusOnBus, CallAndIntrospectNeedDestinationAndPath) {
  // Each `call` row adds what the row before it lacked, which fixes the order of the checks:
  // destination, object path present, object path valid, method. The monitor requires only a
  // destination; a path is optional but must be valid if given. YdbusOnPeer shows that the
  // destination is required only on a bus.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"call", "--session"}, "Error: Destination is not specified\n"},
      {{"call", "--session", "--dest", kName}, "Error: Object path is not specified\n"},
      {{"call", "--session", "--dest", kName, "--object-path", "bad/path"},
       "Error: bad/path is not a valid object path\n"},
      {{"call", "--session", "--dest", kName, "--object-path", kDemo},
       "Error: Method name is not specified\n"},
      {{"introspect", "--session", "--object-path", "/"}, "Error: Destination is not specified\n"},
      {{"introspect", "--session", "--dest", kName}, "Error: Object path is not specified\n"},
      {{"monitor", "--session"}, "Error: Destination is not specified\n"},
      {{"monitor", "--session", "--dest", kName, "--object-path", "x"},
       "Error: x is not a valid object path\n"},
  };
  for (const Case& c : cases) {
    ToolResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(YdbusOnBus, EmittedSignalsReachASubscriber) {
  // Sent without a destination, this is a broadcast, which reaches the service only through a
  // subscription of its own. The next one is addressed to the service's unique name. With no
  // introspection data for a signal, the types come from the words: `1` is a number and `x` a
  // string, listed as (1, 'x').
  ToolResult r = run({"emit", "--session", "--object-path", "/p", "--signal", "org.yarvel.Probe.Hello",
                      "1", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  ToolResult direct = run({"emit", "--session", "--dest", service_unique_, "--object-path", "/q",
                           "--signal", "org.yarvel.Probe.Direct"});
  EXPECT_EQ(direct.status, 0) << direct.err;

  // The bus delivers the signals on its own time; ask until both are there (or give up).
  std::string lines;
  // Up to 100 rounds with 50 ms between them, so at least 5 s pass before giving up. `lines` is
  // declared outside the loop so that the checks below see, and print on failure, the last answer.
  for (int i = 0; i < 100; ++i) {
    lines = received();
    if (lines.find("Hello") != std::string::npos && lines.find("Direct") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The search begins at the space before the path, which leaves open what the service lists ahead
  // of it.
  EXPECT_NE(lines.find(" /p org.yarvel.Probe.Hello (1, 'x')"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" /q org.yarvel.Probe.Direct ()"), std::string::npos) << lines;
}

TEST_F(YdbusOnBus, EmitChecksItsOptions) {
  // The rows follow the order of the checks: path, signal, then the parts of the signal's name.
  // The name is split at its last dot, so "org..x.Hello" gives the interface "org..x" and the
  // member "Hello", and "org.x.1Hello" the member "1Hello". A destination has to be a unique name;
  // a well-known one such as a.b.Service is refused.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "Error: object path not specified.\n"},
      {{"--object-path", "p"}, "Error: p is not a valid object path\n"},
      {{"--object-path", "/p"}, "Error: signal not specified.\n"},
      {{"--object-path", "/p", "--signal", "Hello"}, "Error: signal must be the fully-qualified name.\n"},
      {{"--object-path", "/p", "--signal", "org..x.Hello"}, "Error: org..x is not a valid interface name\n"},
      {{"--object-path", "/p", "--signal", "org.x.1Hello"}, "Error: 1Hello is not a valid member name\n"},
      {{"--object-path", "/p", "--signal", "org.x.Hello", "--dest", "a.b.Service"},
       "Error: a.b.Service is not a valid unique bus name.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"emit", "--session"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The options are all valid here, so the words get parsed: "ok" is fine as parameter 1 and the
  // lone backslash fails as parameter 2.
  ToolResult bad = run({"emit", "--session", "--object-path", "/p", "--signal", "org.x.Hello", "ok", "\\"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("Error parsing parameter 2: ")) << bad.err;
}

// Complete output for the demo object. Further parameters line up below the first one, an
// annotation stands on the line above its method, and a child that is not walked into appears by
// its bare name. `Odd` has no " = value" part, and the run still counts as a success with nothing
// on standard error.
const char* kDemoText =
    "node /org/yarvel/Demo {\n"
    "  interface org.yarvel.Demo {\n"
    "    methods:\n"
    "      Ping(in  s text,\n"
    "           out s reply);\n"
    "      Add(in  u a,\n"
    "          in  u b,\n"
    "          out u sum);\n"
    "      EmitAt(in  o path,\n"
    "             in  u count);\n"
    "      Release();\n"
    "      @org.yarvel.Note(\"probe\")\n"
    "      Received(out as lines);\n"
    "    signals:\n"
    "      Changed(u count);\n"
    "    properties:\n"
    "      readonly u Count = 7;\n"
    "      readwrite s Name = 'demo';\n"
    "  };\n"
    "  interface org.yarvel.GetOnly {\n"
    "    properties:\n"
    "      readonly i Level = 3;\n"
    "  };\n"
    "  interface org.yarvel.OddGetAll {\n"
    "    properties:\n"
    "      readonly s Odd;\n"
    "  };\n"
    "  node child\n"
    "};\n";

TEST_F(YdbusOnBus, IntrospectPrintsTheObjectWithPropertyValues) {
  ToolResult r = run({"introspect", "--session", "--dest", kName, "--object-path", kDemo});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kDemoText);
  EXPECT_EQ(r.err, "");

  // Methods and signals disappear, but interface blocks and the child node stay, and the values
  // are still fetched.
  ToolResult only = run({"introspect", "--session", "--dest", kName, "--object-path", kDemo,
                         "--only-properties"});
  EXPECT_EQ(only.out,
            "node /org/yarvel/Demo {\n"
            "  interface org.yarvel.Demo {\n"
            "    properties:\n"
            "      readonly u Count = 7;\n"
            "      readwrite s Name = 'demo';\n"
            "  };\n"
            "  interface org.yarvel.GetOnly {\n"
            "    properties:\n"
            "      readonly i Level = 3;\n"
            "  };\n"
            "  interface org.yarvel.OddGetAll {\n"
            "    properties:\n"
            "      readonly s Odd;\n"
            "  };\n"
            "  node child\n"
            "};\n");
}

TEST_F(YdbusOnBus, IntrospectXmlIsPrintedAsReceived) {
  // `--recurse` makes no difference together with `--xml`: only the one document of /org is
  // printed, without its children. No newline is added at the end either, so the strings match
  // exactly.
  for (bool recurse : {false, true}) {
    std::vector<std::string> args{"introspect", "--session", "--dest", kName, "--object-path", "/org",
                                  "--xml"};
    if (recurse) args.push_back("--recurse");
    ToolResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<node><node name=\"yarvel\"/></node>");
  }
}

TEST_F(YdbusOnBus, IntrospectRecursesIntoChildrenBelowTheParent) {
  // Each level is indented by two more spaces, and walked nodes appear with their full path,
  // unlike `node child` in kDemoText. A child equal to its parent's path is skipped as well as one
  // outside it. The "Skipping path" lines belong to standard output and are not indented.
  ToolResult r = run({"introspect", "--session", "--dest", kName, "--object-path", "/org", "--recurse",
                      "--only-properties"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "node /org {\n"
            "  node /org/yarvel {\n"
            "    node /org/yarvel/Demo {\n"
            "      interface org.yarvel.Demo {\n"
            "        properties:\n"
            "          readonly u Count = 7;\n"
            "          readwrite s Name = 'demo';\n"
            "      };\n"
            "      interface org.yarvel.GetOnly {\n"
            "        properties:\n"
            "          readonly i Level = 3;\n"
            "      };\n"
            "      interface org.yarvel.OddGetAll {\n"
            "        properties:\n"
            "          readonly s Odd;\n"
            "      };\n"
            "      node /org/yarvel/Demo/child\n"
            "    };\n"
            "    node /org/yarvel/Abs {\n"
            "      interface org.yarvel.Empty {\n"
            "        properties:\n"
            "          readonly b Flag = true;\n"
            "      };\n"
            "    };\n"
            // Enclosed means beginning with the parent's path as a string.
            "    node /org/yarvelish\n"
            "Skipping path /elsewhere that is not enclosed by parent /org/yarvel\n"
            "Skipping path /org/yarvel that is not enclosed by parent /org/yarvel\n"
            "  };\n"
            "};\n");
}

// Had the empty child been followed, the walk would start again at "/" and print everything below
// it a second time. It is skipped instead, since a path does not count as enclosed by itself.
TEST_F(YdbusOnBus, IntrospectRecursionNeverComesBackToTheParent) {
  // "/" lists a child with an empty name, which joins to "/" itself.
  ToolResult r = run({"introspect", "--session", "--dest", kName, "--object-path", "/", "--recurse",
                      "--only-properties"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("node / {\n  node /org {\n    node /org/yarvel {\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("    };\n"
                              "  };\n"
                              "Skipping path / that is not enclosed by parent /\n"
                              "};\n"))
      << r.out;
  // Searching again from one past the first hit shows that the node was printed once. If the first
  // search finds nothing, npos + 1 wraps to 0 and the second finds nothing either, so the check on
  // `first` is needed to catch a missing node.
  size_t first = r.out.find("node /org/yarvel/Demo {");
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("node /org/yarvel/Demo {", first + 1), std::string::npos) << r.out;
}

// An object whose property values never come costs one lookup timeout for all its properties
// together, not one per property (63 s for these twenty); then the peer answers nothing at all,
// and completion gives it up within its own deadline.
TEST_F(YdbusOnBus, APeerThatStopsAnsweringIsGivenUpInTime) {
  // `run` would allow 60 s; 20 s is far below the 63 s that one timeout per property would take,
  // so a ydbus that waits for each of them is killed and fails the status check.
  ToolOptions options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  options.timeout_seconds = 20;
  ToolResult r = run_tool({YARVEL_TOOL_ydbus, "introspect", "--session", "--dest", kName,
                           "--object-path", "/org/yarvel/Stuck"},
                          options);
  // P0 to P9, used for both interfaces below, which makes the twenty properties. None has a value,
  // but the node is printed to its end and the status is 0.
  std::string properties;
  for (int i = 0; i < 10; ++i) properties += "      readonly u P" + std::to_string(i) + ";\n";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "node /org/yarvel/Stuck {\n"
                   "  interface org.yarvel.NoGetAll {\n    properties:\n" + properties + "  };\n"
                   "  interface org.yarvel.Stuck {\n    properties:\n" + properties + "  };\n"
                   "  node child\n"
                   "};\n");
  EXPECT_EQ(r.err, "");

  // Has to come after the introspection above, which brought the service to the point where it no
  // longer answers. The same 20 s bound applies to this run.
  const std::string line = std::string("ydbus call --session --dest ") + kName + " --object-path ";
  ToolResult completed = run_tool(
      {YARVEL_TOOL_ydbus, "complete", line, std::to_string(line.size())}, options);
  // Completion ends with status 0 and no candidates even though the lookup failed; the reason goes
  // to standard error.
  EXPECT_EQ(completed.status, 0);
  EXPECT_EQ(completed.out, "");
  EXPECT_TRUE(completed.err.starts_with("Error: ")) << completed.err;
}

TEST_F(YdbusOnBus, IntrospectOfAnUnknownObjectFails) {
  // Nobody owns this name and no activation file mentions it, so the refusal comes from the bus
  // itself, with its own error name.
  ToolResult r = run({"introspect", "--session", "--dest", "org.yarvel.Absent", "--object-path", "/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: org.freedesktop.DBus.Error.ServiceUnknown: ")) << r.err;
}

TEST_F(YdbusOnBus, CompletionListsCandidatesFromTheBus) {
  // After a complete option and value, the next option still lacking is offered: `--object-path`
  // after `--dest`, then `--method`, then nothing. Names include ones that can be activated but
  // are not running, and leave out unique names. Introspect stops offering `--recurse` once `-r`
  // is there, and `emit` has no candidates after its endpoint.
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"ydbus call --session --dest ", "org.freedesktop.DBus \norg.yarvel.Activated \norg.yarvel.Test \n"},
      {"ydbus call --session --dest org.yarvel.Test ", "--object-path \n"},
      {"ydbus call --session --dest org.yarvel.Test --object-path /org/yarvel/De",
       "/org/yarvel/Demo \n"},
      {"ydbus call --session --dest org.yarvel.Test --object-path /org/yarvel/Demo ", "--method \n"},
      {"ydbus call --session --dest org.yarvel.Test --object-path /org/yarvel/Demo --method ",
       "org.yarvel.Demo.Ping \norg.yarvel.Demo.Add \norg.yarvel.Demo.EmitAt \norg.yarvel.Demo.Release \n"
       "org.yarvel.Demo.Received \n"},
      {"ydbus call --session --dest org.yarvel.Test --object-path /org/yarvel/Demo --method x.Y ", ""},
      {"ydbus call --session --dest org.yarvel.Test --object-path /org/yarvel/Demo --method Y ", ""},
      {"ydbus introspect --session --dest org.yarvel.Test --object-path / ",
       "--recurse \n--only-properties \n"},
      {"ydbus introspect --session --dest org.yarvel.Test --object-path / -r ", "--only-properties \n"},
      {"ydbus monitor --session --dest org.yarvel.Test ", "--object-path \n"},
      {"ydbus monitor --session --dest org.yarvel.Test --object-path /x ", ""},
      {"ydbus emit --session ", ""},
  };
  for (const Case& c : cases) {
    ToolResult r = complete(c.line, address_);
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line;
  }
  // A destination typed with ":" lists the unique names too.
  ToolResult unique = complete("ydbus call --session --dest :", address_);
  EXPECT_NE(unique.out.find(service_unique_ + " \n"), std::string::npos) << unique.out;
  EXPECT_NE(unique.out.find("org.yarvel.Test \n"), std::string::npos) << unique.out;

  // All objects with interfaces; absolute child names cannot be joined to their parent's path.
  ToolResult paths = complete("ydbus call --session --dest org.yarvel.Test --object-path ", address_);
  EXPECT_EQ(paths.out, "/org/yarvel/Demo \n");
  EXPECT_NE(paths.err.find("Error: '/org/yarvel//elsewhere' is not a valid object path\n"),
            std::string::npos)
      << paths.err;
}

// ---- Hostile peers and values the bus cannot carry ----

TEST_F(YdbusOnBus, DeeplyNestedIntrospectionDataIsRefused) {
  // The two objects are both nested too deeply in their XML. The data is refused as a whole before
  // anything is printed, so standard output stays empty; the column is left open because it
  // differs with the data.
  for (const char* path : {"/deep", "/deep_annotation"}) {
    ToolResult r = run({"introspect", "--session", "--dest", kName, "--object-path", path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_TRUE(r.err.starts_with("Error parsing introspection XML: line 1, column ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(": Elements nested deeper than 256 levels\n")) << r.err;
  }
}

// Below /cycle every node lists the child "a" twice (by name and by absolute path), without end.
TEST_F(YdbusOnBus, WalksOfAnEndlessTreeVisitEachPathOnceAndStopAtTheDepthLimit) {
  ToolResult r = run({"introspect", "--session", "--dest", kName, "--object-path", "/cycle",
                      "--recurse"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 64 times "/a" below the start is the last path still visited. The single warning names the
  // path one level further down, and comparing all of standard error shows that it is given once.
  std::string deepest = "/cycle";
  for (int i = 0; i < 64; ++i) deepest += "/a";
  EXPECT_EQ(r.err, "Warning: not introspecting " + deepest +
                       "/a: more than 64 levels below the start\n");
  EXPECT_NE(r.out.find("\nSkipping path /cycle/a/a that was already introspected\n"),
            std::string::npos);
  size_t nodes = 0;
  // Counts printed nodes only: the lines about skipped paths contain "Skipping path /cycle", not
  // "node /cycle", and the warning is on standard error. Starting at `at + 1` moves the search
  // past the hit just counted.
  for (size_t at = r.out.find("node /cycle"); at != std::string::npos;
       at = r.out.find("node /cycle", at + 1)) {
    ++nodes;
  }
  EXPECT_EQ(nodes, 65u);  // the start and 64 levels below it, each once
  // The second listing of /cycle/a is reached only after the whole walk below the first one, so
  // its skip line is the last thing before the outermost bracket closes.
  EXPECT_TRUE(r.out.ends_with("Skipping path /cycle/a that was already introspected\n};\n"))
      << r.out.substr(r.out.size() - 200);

  // Completion offers each path once and stops without a word about it (what it says on
  // standard error is about the absolute names, which it cannot join to a path).
  ToolResult paths = complete("ydbus call --session --dest org.yarvel.Test --object-path /cycle/",
                              address_);
  EXPECT_EQ(paths.status, 0);
  // "levels" is a word from the depth warning that introspect prints; here the limit must apply
  // without it.
  EXPECT_EQ(paths.err.find("levels"), std::string::npos);
  std::string expected;
  std::string path = "/cycle";
  // `path` grows after it is appended, so i = 0 adds "/cycle" and i = 64 adds the path with 64
  // times "/a": 65 candidates in all, the same nodes as counted above. "/cycle" itself is offered
  // although the typed word is "/cycle/".
  for (int i = 0; i <= 64; ++i, path += "/a") expected += path + " \n";
  EXPECT_EQ(paths.out, expected);
}

TEST_F(YdbusOnBus, ValuesNestedDeeperThanTheBusAllowsAreRefusedBeforeSending) {
  // Puts `depth` arrays around the number 1: nested(2) is "[[1]]". The "1" therefore stands at
  // index `depth`, which the replace calls below use.
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') + "1" + std::string(static_cast<size_t>(depth), ']');
  };
  // The parameters together form the outer structure of the type: 33 arrays around an int32 give
  // "(", 33 times "a", then "i)".
  const std::string refused = "Error: A value of type '(" + std::string(33, 'a') +
                              "i)' nests deeper than the bus allows (32 arrays or structures, 64 "
                              "containers in all)\n";
  // 33 arrays are one more than allowed. The refusal comes from ydbus itself, so neither the
  // signal nor the call below reaches the bus.
  ToolResult emit = run({"emit", "--session", "--object-path", "/p", "--signal",
                         "org.yarvel.Probe.Deep", nested(33)});
  EXPECT_EQ(emit.status, 1);
  EXPECT_EQ(emit.err, refused);
  // The variable hides the member function of the same name from its own initializer onwards, so
  // `this->` is needed here and below. The method does not exist: had the call been sent, the
  // error would be UnknownMethod instead.
  ToolResult call = this->call("org.yarvel.Nothing.Deep", {nested(33)});
  EXPECT_EQ(call.status, 1);
  EXPECT_EQ(call.err, refused);
  // Structures count apart from arrays, and a boxed value starts a signature of its own.
  ToolResult tuples = this->call("org.yarvel.Nothing.Deep",
                                 {std::string(33, '(') + "1" + std::string(33, ')')});
  EXPECT_NE(tuples.err.find("nests deeper than the bus allows"), std::string::npos) << tuples.err;
  // Index 32 holds the "1", which is replaced by a boxed value: 32 arrays, the box and 32 more
  // arrays make 65 containers. Each signature keeps to its limit of 32, so only the limit of 64 in
  // all is exceeded.
  ToolResult boxed = this->call("org.yarvel.Nothing.Deep",
                                {nested(32).replace(32, 1, "<" + nested(32) + ">")});
  EXPECT_NE(boxed.err.find("nests deeper than the bus allows"), std::string::npos) << boxed.err;

  // Past the nesting limit of values themselves the word is still no string.
  ToolResult too_deep = run({"emit", "--session", "--object-path", "/p", "--signal",
                             "org.yarvel.Probe.Deep", nested(129)});
  // 129 levels are more than the parser of values accepts, so the failure is a parse error of
  // parameter 1 and not the message about the bus. The word must not fall back to being sent as
  // plain text.
  EXPECT_EQ(too_deep.status, 1);
  EXPECT_TRUE(too_deep.err.starts_with("Error parsing parameter 1: ")) << too_deep.err;
  EXPECT_NE(too_deep.err.find("value nested too deeply"), std::string::npos) << too_deep.err;

  // At the limit the value goes out, and the connection stays.
  ToolResult fits = run({"emit", "--session", "--object-path", "/p", "--signal",
                         "org.yarvel.Probe.Deep", nested(32)});
  EXPECT_EQ(fits.status, 0) << fits.err;
  // The second word has 31 arrays, the box and 32 arrays, which is exactly 64 containers, and the
  // first has exactly 32 arrays. UnknownMethod as the answer proves that the message was sent and
  // that the connection lived on to bring the reply.
  ToolResult mixed = this->call("org.yarvel.Nothing.Deep",
                                {nested(32), nested(31).replace(31, 1, "<" + nested(32) + ">")});
  EXPECT_TRUE(mixed.err.starts_with("Error: org.freedesktop.DBus.Error.UnknownMethod")) << mixed.err;
}

TEST_F(YdbusOnBus, ALargeReplyIsPrintedWithinAFewTimesItsSize) {
  // 4 MB of bytes print as 24 MB of text. The bound (of address space) leaves room for the
  // program and about four times the reply, not for the whole text, let alone a value per
  // byte. Sanitizers reserve address space of their own.
  const std::string limit_kb = yarvel::testing::address_space_limit("45000");
  ToolOptions options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  // `ulimit -v` takes kilobytes and applies to the shell and what it runs. `exec` then replaces
  // the shell with ydbus ($0) and its arguments ($@), so the status is that of ydbus. "uint32
  // 4000000" is one word, a value written with its type.
  ToolResult r = run_tool({"sh", "-c", std::string("ulimit -v ") + limit_kb + "; exec \"$0\" \"$@\"",
                           YARVEL_TOOL_ydbus, "call", "--session", "--dest", kName, "--object-path",
                           kDemo, "--method", "org.yarvel.Demo.Bytes", "uint32 4000000"},
                          options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each byte is 7 more than the one before, modulo 256, starting at 1. The last has index
  // 3,999,999: 1 + 7 * 3,999,999 = 27,999,994, which leaves 250, or 0xfa.
  ASSERT_TRUE(r.out.starts_with("([byte 0x01, 0x08, 0x0f, ")) << r.out.substr(0, 100);
  EXPECT_TRUE(r.out.ends_with(", 0xf3, 0xfa],)\n")) << r.out.substr(r.out.size() - 100);
  // The opening with the first byte is 11 characters, each further byte such as ", 0x08" takes 6,
  // and the closing "],)" with its newline takes 4. That makes 24,000,009, so a byte lost in the
  // middle shows as well.
  EXPECT_EQ(r.out.size(), std::string("([byte 0x01").size() + (4'000'000 - 1) * 6 + 4);
}

TEST_F(YdbusOnBus, MonitorReportsABusThatDies) {
  // Standard error is joined to standard output so that the final error line can be read in
  // sequence with the others. Because of `exec`, the child is ydbus itself and its exit status is
  // not passed through a shell.
  ChildProcess monitor({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", YARVEL_TOOL_ydbus, "monitor",
                        "--session", "--dest", kName},
                       {{"DBUS_SESSION_BUS_ADDRESS", address_}});
  EXPECT_EQ(monitor.read_line(20'000), "Monitoring signals from all objects owned by org.yarvel.Test");
  EXPECT_EQ(monitor.read_line(20'000), "The name org.yarvel.Test is owned by " + service_unique_);
  // Ends the bus only after the owner line was read, so the monitor is known to be following the
  // name. The loss of the owner is then reported before the closed connection.
  daemon_->stop();
  EXPECT_EQ(monitor.read_line(20'000), "The name org.yarvel.Test does not have an owner");
  EXPECT_EQ(monitor.read_line(20'000), "Error: The connection is closed");
  EXPECT_EQ(monitor.read_line(20'000), std::nullopt);  // it ends by itself
  // The value is a raw wait status. WIFEXITED tells an exit of its own from death by a signal, so
  // a monitor that had to be killed does not pass.
  int status = monitor.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST_F(YdbusOnBus, OutputThatCannotBeWrittenIsAFailure) {
  const std::vector<std::string> commands[] = {
      {"help"},
      {"complete", "ydbus ", "6"},
      {"call", "--session", "--dest", kName, "--object-path", kDemo, "--method", "org.yarvel.Demo.Ping", "x"},
      {"introspect", "--session", "--dest", kName, "--object-path", kDemo},
      // The monitor ends at its first line instead of following a name for nobody.
      {"monitor", "--session", "--dest", kName},
  };
  for (const std::vector<std::string>& command : commands) {
    // Writes to /dev/full fail with "No space left on device". Only standard output is redirected,
    // so the message can still be read from standard error.
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", YARVEL_TOOL_ydbus};
    argv.insert(argv.end(), command.begin(), command.end());
    ToolOptions options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    // A monitor that ignored the failed write would run on without end; after 20 s it is killed
    // and the status check fails.
    options.timeout_seconds = 20;
    ToolResult r = run_tool(argv, options);
    EXPECT_EQ(r.status, 1) << command[0];
    EXPECT_EQ(r.err, "Failed to write output: No space left on device\n") << command[0];
  }
}

// Runs the bash completion function for `line` (cursor at its end) with ydbus on PATH, in `cwd`;
// prints each reply in brackets.
ToolResult bash_complete(const std::string& line, const std::string& address, const std::string& cwd) {
  // Cuts the program's name off at the last slash, leaving the directory for PATH. The macro
  // therefore has to hold a path with a slash in it.
  std::string tool_dir = std::string(YARVEL_TOOL_ydbus);
  tool_dir.erase(tool_dir.rfind('/'));
  ToolOptions options;
  options.cwd = cwd;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = address;
  options.env["PATH"] = tool_dir + ":/usr/bin:/bin";
  // In an interactive shell bash sets COMP_LINE and COMP_POINT itself before it calls a completion
  // function. Here they come in through the environment.
  options.env["COMP_LINE"] = line;
  // Bash gives the position in characters: the bytes that do not continue a UTF-8 sequence.
  size_t characters = 0;
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 and they add
  // nothing. In the two-byte character C3 A9 the first byte counts and the second does not, so the
  // line of 26 bytes used below yields 25.
  for (unsigned char c : line) characters += (c & 0xC0) != 0x80;
  options.env["COMP_POINT"] = std::to_string(characters);
  // Makes bash itself treat the line as UTF-8, to agree with the count above.
  options.env["LC_ALL"] = std::string("C.UTF-8");
  // Startup files are turned off so that personal settings cannot change the result. The `&&`
  // chain turns a failing script or function into a failing status. The brackets make trailing
  // spaces visible; with no replies at all printf still runs once and prints "[]".
  return run_tool({"bash", "--norc", "--noprofile", "-c",
                   "source " YARVEL_SOURCE_DIR "/data/completion/ydbus && _ydbus && "
                   "printf '[%s]' \"${COMPREPLY[@]}\""},
                  options);
}

TEST_F(YdbusOnBus, BashCompletionOffersTheCandidatesAsPlainText) {
  // In contrast to `ydbus complete` alone, the offers are narrowed to the word being typed:
  // "intro" leaves only introspect, where the tool would list every command. For a unique name
  // like ":1.5" bash already has the colon in place, so the reply is "1.5 ".
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"ydbus intro", "[introspect ]"},
      {"ydbus call ", "[--system ][--session ][--address ]"},
      {"ydbus call --address u", "[unix:]"},
      // A word with characters of more than one byte before the cursor.
      {"ydbus call '\xc3\xa9' --address ", "[unix:][tcp:][nonce-tcp:]"},
      {"ydbus call --session --dest org.yarvel.T", "[org.yarvel.Test ]"},
      // Only the part after the last ":" is replaced by bash.
      {"ydbus call --session --dest " + service_unique_, "[" + service_unique_.substr(1) + " ]"},
      // A remote object's method name is offered as it is, not run.
      {"ydbus call --session --dest org.yarvel.Test --object-path /org/yarvel/Odd --method ",
       "[org.yarvel.Odd.$(touch hostile) ]"},
  };
  for (const Case& c : cases) {
    ToolResult r = bash_complete(c.line, address_, dir_.path());
    EXPECT_EQ(r.status, 0) << c.line << r.err;
    EXPECT_EQ(r.out, c.out) << c.line;
  }
  // The method name contains a command substitution. Had the shell evaluated it, the file would
  // have been created in the working directory, which is this fixture's directory.
  EXPECT_FALSE(yarvel::testing::file_exists(dir_.file("hostile")));
}

TEST_F(YdbusOnBus, MonitorPrintsTheOwnersSignals) {
  // Without `--object-path` the monitor follows every object of the owner, so its lines begin with
  // the path of the object that sent the signal.
  ChildProcess monitor({YARVEL_TOOL_ydbus, "monitor", "--session", "--dest", kName},
                       {{"DBUS_SESSION_BUS_ADDRESS", address_}});
  EXPECT_EQ(monitor.read_line(20'000), "Monitoring signals from all objects owned by org.yarvel.Test");
  EXPECT_EQ(monitor.read_line(20'000), "The name org.yarvel.Test is owned by " + service_unique_);
  // The subscription follows the appearance; emit until a signal shows.
  std::vector<std::string> seen;
  // Up to 50 rounds, each waiting 200 ms for the line. A signal sent before the subscription
  // exists is lost, so emitting once would not be enough. `seen` collects the lines read along the
  // way.
  bool got = false;
  for (int i = 0; i < 50 && !got; ++i) {
    call("org.yarvel.Demo.EmitAt", {"/org/yarvel/Demo", "5"});
    got = monitor.wait_for_line("/org/yarvel/Demo: org.yarvel.Demo.Changed (uint32 5,)", 200, &seen);
  }
  EXPECT_TRUE(got);
  for (const std::string& line : seen) EXPECT_TRUE(line.starts_with("/org/yarvel/Demo: ")) << line;
}

TEST_F(YdbusOnBus, MonitorOfOnePathFollowsTheNameFromOwnerToOwner) {
  // Nothing owns org.yarvel.Later yet and it has no activation file, so the monitor begins with
  // the state "does not have an owner" and has to notice the owner when it appears.
  ChildProcess monitor({YARVEL_TOOL_ydbus, "monitor", "--session", "--dest", "org.yarvel.Later",
                        "--object-path", "/org/yarvel/Demo"},
                       {{"DBUS_SESSION_BUS_ADDRESS", address_}});
  EXPECT_EQ(monitor.read_line(20'000),
            "Monitoring signals on object /org/yarvel/Demo owned by org.yarvel.Later");
  EXPECT_EQ(monitor.read_line(20'000), "The name org.yarvel.Later does not have an owner");

  std::string first_unique;
  auto first = start_service("org.yarvel.Later", &first_unique);
  ASSERT_TRUE(first);
  EXPECT_EQ(monitor.read_line(20'000), "The name org.yarvel.Later is owned by " + first_unique);

  // Makes `dest` emit Changed(count) at `path`.
  auto emit_at = [&](const std::string& dest, const std::string& path, const std::string& count) {
    // The reply is ignored; only the signal matters. `dest` may also be a unique name, which is
    // how the former owner is reached after it has given up the well-known one.
    run({"call", "--session", "--dest", dest, "--object-path", kDemo, "--method",
         "org.yarvel.Demo.EmitAt", path, count});
  };
  // Emits from the owner until the monitor prints it; the lines read on the way must all be
  // of the watched path and never show `unwanted`.
  auto emit_until_seen = [&](const std::string& count, const std::string& unwanted) {
    std::vector<std::string> seen;
    bool got = false;
    for (int i = 0; i < 50 && !got; ++i) {
      // The signal of the other path goes first, so if the monitor failed to filter by path, that
      // line would arrive before the awaited one and be found in `seen`.
      emit_at("org.yarvel.Later", "/org/yarvel/Other", count);
      emit_at("org.yarvel.Later", kDemo, count);
      got = monitor.wait_for_line("/org/yarvel/Demo: org.yarvel.Demo.Changed (uint32 " + count + ",)",
                                  200, &seen);
    }
    for (const std::string& line : seen) {
      EXPECT_TRUE(line.starts_with("/org/yarvel/Demo: ")) << line;
      EXPECT_EQ(line.find(unwanted), std::string::npos) << line;
    }
    return got;
  };
  // The next line that is not a signal with `count`: emit_until_seen may have emitted more than
  // one before the first was printed, and the others follow it.
  auto next_event = [&](const std::string& count) -> std::optional<std::string> {
    // The text of a repeated signal. Any other line ends the loop below, and so does no line at
    // all, so a monitor that has gone quiet cannot hold it up forever.
    const std::string repeat = "/org/yarvel/Demo: org.yarvel.Demo.Changed (uint32 " + count + ",)";
    for (;;) {
      auto line = monitor.read_line(20'000);
      if (!line || *line != repeat) return line;
    }
  };
  // No call in this test emits 0, so the second argument excludes nothing here and the path check
  // does the work.
  EXPECT_TRUE(emit_until_seen("1", "(uint32 0,)"));

  // The first owner gives the name up but stays; a second one takes it.
  ToolResult released = run({"call", "--session", "--dest", "org.yarvel.Later", "--object-path", kDemo,
                             "--method", "org.yarvel.Demo.Release"});
  EXPECT_EQ(released.status, 0) << released.err;
  // The first owner is still running and connected; only the name is gone. The monitor has to
  // react to the ownership, not to a process ending.
  EXPECT_EQ(next_event("1"), "The name org.yarvel.Later does not have an owner");
  std::string second_unique;
  auto second = start_service("org.yarvel.Later", &second_unique);
  ASSERT_TRUE(second);
  // Guards the steps below: they tell the two owners apart by their unique names.
  EXPECT_NE(second_unique, first_unique);
  EXPECT_EQ(monitor.read_line(20'000), "The name org.yarvel.Later is owned by " + second_unique);
  // The first owner's signals are no longer followed.
  emit_at(first_unique, kDemo, "9");
  // The 9 was emitted before the first 2, so if the old subscription were still active its line
  // would be among those read on the way.
  EXPECT_TRUE(emit_until_seen("2", "(uint32 9,)"));

  // The owner ends.
  second->stop();
  // A process that ends gives up its names without calling Release, and the monitor reports it the
  // same way. Signals with count 2 still waiting in the output are passed over first.
  EXPECT_EQ(next_event("2"), "The name org.yarvel.Later does not have an owner");
}

TEST_F(YdbusOnBus, MonitorAsksTheBusToStartAnOwner) {
  // No owner is started by hand; the bus knows the name only from the activation file written in
  // SetUp.
  ChildProcess monitor({YARVEL_TOOL_ydbus, "monitor", "--session", "--dest", "org.yarvel.Activated"},
                       {{"DBUS_SESSION_BUS_ADDRESS", address_}});
  EXPECT_EQ(monitor.read_line(20'000), "Monitoring signals from all objects owned by org.yarvel.Activated");
  // The first state reported is already an owner. Its unique name is assigned by the bus and
  // cannot be known here, so only the colon that begins it is checked.
  auto line = monitor.read_line(20'000);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("The name org.yarvel.Activated is owned by :")) << *line;
}

// ---- Over a peer connection ----

class YdbusOnPeer : public ::testing::Test {
 protected:
  // No bus daemon takes part: ydbus connects straight to the service's socket. The "ready" line
  // carries no unique name, since there is no bus to assign one, and waiting for it keeps ydbus
  // from connecting before the service listens.
  void SetUp() override {
    socket_ = dir_.file("peer");
    service_.emplace(std::vector<std::string>{kService, "--listen", socket_});
    ASSERT_EQ(service_->read_line(20'000), "ready");
  }
  ToolResult run(std::vector<std::string> args) {
    // Inserted after the command word, so `args` must not be empty: {"call", "--object-path", ...}
    // becomes {"call", "--address", "unix:path=...", "--object-path", ...}.
    args.insert(args.begin() + 1, {"--address", "unix:path=" + socket_});
    // Called without a bus address, so the session variable names a missing socket and only
    // `--address` can lead to a peer.
    return ydbus(args);
  }
  TempDir dir_;
  std::string socket_;
  std::optional<ChildProcess> service_;
};

TEST_F(YdbusOnPeer, CallNeedsNoDestination) {
  // On a bus the same call without `--dest` is refused. The introspected types are used here too:
  // the words are sent as uint32, and the sum comes back as one.
  ToolResult r = run({"call", "--object-path", kDemo, "--method", "org.yarvel.Demo.Add", "1", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(uint32 3,)\n");
}

TEST_F(YdbusOnPeer, IntrospectFetchesNoPropertyValuesWithoutAName) {
  // The same object shows `Flag = true` when introspected on the bus. Here no `--dest` is given,
  // so the property is listed without its value, and that is not an error.
  ToolResult r = run({"introspect", "--object-path", "/org/yarvel/Abs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "node /org/yarvel/Abs {\n"
            "  interface org.yarvel.Empty {\n"
            "    properties:\n"
            "      readonly b Flag;\n"
            "  };\n"
            "};\n");
}

TEST_F(YdbusOnPeer, MonitorWatchesAGivenNameAndOtherwiseThePeer) {
  // A peer connection has no bus names: the name given has no owner.
  ChildProcess named({YARVEL_TOOL_ydbus, "monitor", "--address", "unix:path=" + socket_, "--dest",
                      kName});
  EXPECT_EQ(named.read_line(20'000), "Monitoring signals from all objects owned by org.yarvel.Test");
  EXPECT_EQ(named.read_line(20'000), "The name org.yarvel.Test does not have an owner");

  ChildProcess unnamed({YARVEL_TOOL_ydbus, "monitor", "--address", "unix:path=" + socket_,
                        "--object-path", kDemo});
  // Without a name there is no owner to report, so the messages speak of the peer itself. The
  // first monitor is still running at this point, so the service has two connections open at once.
  EXPECT_EQ(unnamed.read_line(20'000), "Monitoring signals on object /org/yarvel/Demo of the peer");
}

// A peer that accepts connections and never authenticates, at `address`.
class YdbusSilentPeer : public ::testing::Test {
 protected:
  // The process was already started by the member initializers; what remains is to wait until its
  // socket accepts connections.
  void SetUp() override { ASSERT_EQ(silent_.read_line(20'000), "ready"); }

  TempDir dir_;
  // Initializers run in the order of declaration: the directory gives the socket's path, which
  // both the process and the address then use. Reordering these members would use one before it
  // exists.
  std::string socket_ = dir_.file("silent");
  ChildProcess silent_{{kService, "--silent", socket_}};
  const std::string address = "unix:path=" + socket_;
};

// A peer that accepts the connection and never authenticates is given up after the timeout.
TEST_F(YdbusSilentPeer, APeerThatNeverAnswersTimesOut) {
  // `--timeout` covers connecting as well as the call: one second is enough to give up, by address
  // or by session bus. The empty `bus` of the first row is replaced by the missing socket inside
  // `ydbus`.
  struct Case {
    std::vector<std::string> args;
    std::string bus;  // DBUS_SESSION_BUS_ADDRESS
    std::string err;
  } cases[] = {
      {{"call", "--address", address, "--object-path", "/", "--method", "a.B", "--timeout", "1"}, "",
       "Error connecting: Cannot connect to '" + address + "': Connection timed out\n"},
      {{"call", "--session", "--dest", kName, "--object-path", "/", "--method", "a.B", "--timeout", "1"},
       address, "Error connecting: Cannot connect to the session bus: Connection timed out\n"},
  };
  for (const Case& c : cases) {
    // Bounded well below the default timeout of 25 s: a ydbus that waited for it is killed.
    ToolResult r = ydbus(c.args, c.bus, 15);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// Completion gives an endpoint that does not answer a short while of its own, not the
// connection's timeout (25 s), and then offers no candidates.
TEST_F(YdbusSilentPeer, CompletingAgainstAPeerThatNeverAnswersEndsWithoutCandidates) {
  // The first row stalls on the address given in the line, the second on the session bus; the
  // other variable value points to nothing.
  struct Case {
    std::string line;
    std::string bus;  // DBUS_SESSION_BUS_ADDRESS
  } cases[] = {
      {"ydbus call --address " + address + " --object-path ", "unix:path=/nonexistent/bus"},
      {"ydbus introspect --session --dest ", address},
  };
  for (const Case& c : cases) {
    // Runs the tool directly because `complete` would allow 60 s. With 10 s, a completion that
    // waited for the connection's 25 s is killed and fails the status check.
    ToolOptions options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = c.bus;
    options.timeout_seconds = 10;
    ToolResult r = run_tool({YARVEL_TOOL_ydbus, "complete", c.line, std::to_string(c.line.size())},
                            options);
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    EXPECT_EQ(r.err, "") << c.line;
  }
}

TEST_F(YdbusOnPeer, ConnectingToNothingFails) {
  // Uses `ydbus` directly, since `run` would add the address of the working service. The name
  // "none" is never created in the directory. The method is missing too, but the failed connection
  // is reported first, with the address quoted as given.
  ToolResult r = ydbus({"call", "--address", "unix:path=" + dir_.file("none"), "--object-path", "/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error connecting: Cannot connect to 'unix:path=" + dir_.file("none") +
                       "': No such file or directory\n");
}

}  // namespace
