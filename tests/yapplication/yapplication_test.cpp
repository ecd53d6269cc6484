// yapplication run as a program: its help texts and argument checks, list-apps and list-actions
// over private data directories, and its requests to a small application on a private bus.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>

#include <optional>
#include <string>
#include <vector>

#include "base/core/i18n.h"
#include <yarvel/core/unique_handle.h>
#include <yarvel/core/variant_text.h>
#include "tests/support/bus_daemon.h"
#include "tests/support/tool_run.h"

namespace yarvel {
namespace {

using testing::ChildProcess;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::TestBusDaemon;
using testing::ToolOptions;
using testing::ToolResult;

// Starts the built tool as a child process and compares its standard output, standard error and
// exit status with expected texts. A test hands its words to app(), which adds the program name
// and a copy of the fixture's environment, and passes the result to expect_result(). The plain
// fixture points the tool at private data directories and a bus address nobody listens on. The
// derived fixture replaces that address with a private bus and starts the test application, whose
// record file shows which calls arrived and with what arguments. That file grows from run to run
// within a test, so a test that wants the calls of one run removes it first.
const std::string kTool = YARVEL_TOOL_yapplication;
const std::string kService = YARVEL_TOOL_yapplication_test_service;

// Ends with an empty line of its own. On standard output the tests expect exactly this text; after
// an error message on standard error they expect it followed by one more newline.
const std::string kGeneralHelp =
    "Usage:\n"
    "\n"
    "  yapplication COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  help           Print help\n"
    "  version        Print version\n"
    "  list-apps      List applications\n"
    "  launch         Launch an application\n"
    "  action         Activate an action\n"
    "  list-actions   List available actions\n"
    "\n"
    "Use 'yapplication help COMMAND' to get detailed help.\n"
    "\n";

// Must stay above the help texts that are built from it: strings at namespace scope are
// constructed in the order they are written here, and a text placed earlier would read this one
// before it exists.
const std::string kAppIdLine =
    "Application identifier in D-Bus format (eg: org.example.viewer)";

const std::string kHelpHelp =
    "Usage:\n\n  yapplication help [COMMAND]\n\nPrint help\n\n"
    "Arguments:\n"
    "  COMMAND   The command to print detailed help for\n\n";
// The space before the newline is compared too: the usage line of a command without arguments
// keeps it, while one with arguments ends right after the last word.
const std::string kVersionHelp =
    "Usage:\n\n  yapplication version \n\nPrint version information and exit\n\n";
const std::string kListAppsHelp =
    "Usage:\n\n  yapplication list-apps \n\n"
    "List the installed D-Bus activatable applications (by .desktop files)\n\n";
// Argument names are padded to the longest one plus three blanks: here APPID has five letters, so
// both descriptions start eight characters after the names do.
const std::string kLaunchHelp =
    "Usage:\n\n  yapplication launch APPID [FILE...]\n\n"
    "Launch the application (with optional files to open)\n\n"
    "Arguments:\n"
    "  APPID   " + kAppIdLine + "\n"
    "  FILE    Optional relative or absolute filenames, or URIs to open\n\n";
// PARAMETER has nine letters, so the same padding gives a column of twelve, and APPID is followed
// by seven blanks instead of three.
const std::string kActionHelp =
    "Usage:\n\n  yapplication action APPID ACTION [PARAMETER]\n\n"
    "Invoke an action on the application\n\n"
    "Arguments:\n"
    "  APPID       " + kAppIdLine + "\n"
    "  ACTION      The action name to invoke\n"
    "  PARAMETER   Optional parameter to the action invocation, in YVariant format\n\n";
const std::string kListActionsHelp =
    "Usage:\n\n  yapplication list-actions APPID\n\n"
    "List static actions for an application (from .desktop file)\n\n"
    "Arguments:\n"
    "  APPID   " + kAppIdLine + "\n\n";

// One run and what it must produce. The words in args leave out the program name; the three
// results are compared whole, not by substring.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Compares the three results with non-fatal checks, so one run can report several differences.
// c.args serves just to label a failure, which is why callers may give a shortened list there,
// such as {"launch"} for a longer command line.
void expect_result(const ToolResult& r, const Case& c) {
  std::string what = "yapplication";
  for (const auto& a : c.args) what += " '" + a + "'";
  EXPECT_EQ(r.out, c.out) << what;
  EXPECT_EQ(r.err, c.err) << what;
  EXPECT_EQ(r.status, c.status) << what;
}

// Appends the keys to the entry's one group, so they count as keys of [Desktop Entry]. The caller
// ends each key line with its own newline; an empty string gives a valid entry that says nothing
// about activation.
std::string desktop_entry(const std::string& keys) {
  return "[Desktop Entry]\nType=Application\nName=Example\nExec=example\n" + keys;
}

// Private data directories and no bus: a session bus address where nothing listens, so a
// command that reached for the bus would say so.
class YApplication : public ::testing::Test {
 protected:
  YApplication() {
    // The user's directory takes precedence over share1, and share1 over share2; the listing test
    // depends on this order. None of the three directories exists until a test writes into it.
    env_["HOME"] = dir_.path();
    env_["XDG_DATA_HOME"] = dir_.file("home");
    env_["XDG_DATA_DIRS"] = dir_.file("share1") + ":" + dir_.file("share2");
    // No test creates this path, so a connection attempt fails at once and can be told from a
    // check made before connecting.
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + dir_.file("no-bus");
    // A startup id inherited from the desktop session of whoever runs the tests would turn up in
    // the platform data that the bus tests compare literally.
    env_["DESKTOP_STARTUP_ID"] = std::nullopt;
    // The texts below are the untranslated ones, whatever language the test runner asks for.
    env_["LANGUAGE"] = std::nullopt;
  }

  // Takes the words by value because the program name has to go in front of them. The environment
  // is copied at the moment of the call, so a test can change env_ between two runs and affect the
  // second alone.
  ToolResult app(std::vector<std::string> args, const std::string& cwd = {}) {
    args.insert(args.begin(), kTool);
    ToolOptions options;
    options.env = env_;
    options.cwd = cwd;
    return run_tool(args, options);
  }

  // Declared before env_ and in the base class, so it already exists when the constructor body
  // builds paths from it and when the derived fixture initialises its record file name.
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> env_;
};

// No words at all and the single word help give the same text. A word after the command name is
// ignored, command names are case-sensitive, and help for an unknown command goes to standard
// error with status 1.
TEST_F(YApplication, HelpTexts) {
  for (const Case& c : std::vector<Case>{
           {{}, kGeneralHelp, "", 0},
           {{"help"}, kGeneralHelp, "", 0},
           {{"help", "help"}, kHelpHelp, "", 0},
           {{"help", "version"}, kVersionHelp, "", 0},
           {{"help", "list-apps"}, kListAppsHelp, "", 0},
           {{"help", "launch"}, kLaunchHelp, "", 0},
           {{"help", "action", "ignored"}, kActionHelp, "", 0},
           {{"help", "list-actions"}, kListActionsHelp, "", 0},
           {{"help", "frobnicate"}, "", "Unknown command frobnicate\n\n" + kGeneralHelp + "\n", 1},
           {{"help", "Launch"}, "", "Unknown command Launch\n\n" + kGeneralHelp + "\n", 1},
       }) {
    expect_result(app(c.args), c);
  }
}

// Options get no special treatment in the first position: --help is refused as an unknown command.
// A wrong number of words brings the help of that command, an unknown word the general help.
TEST_F(YApplication, CommandWordsAndArgumentCounts) {
  for (const Case& c : std::vector<Case>{
           {{"version"}, std::string(library_version()) + "\n", "", 0},
           {{"frobnicate"}, "", "unrecognised command: frobnicate\n\n" + kGeneralHelp + "\n", 1},
           {{"--help"}, "", "unrecognised command: --help\n\n" + kGeneralHelp + "\n", 1},
           {{"VERSION"}, "", "unrecognised command: VERSION\n\n" + kGeneralHelp + "\n", 1},
           {{"version", "x"}, "", "'version' takes no arguments\n\n" + kVersionHelp + "\n", 1},
           {{"list-apps", "x", "y"}, "",
            "'list-apps' takes no arguments\n\n" + kListAppsHelp + "\n", 1},
           {{"list-actions", "org.example.App", "x"}, "",
            "list-actions command takes only the application id\n\n" + kListActionsHelp + "\n",
            1},
           // An empty word is a word.
           {{"version", ""}, "", "'version' takes no arguments\n\n" + kVersionHelp + "\n", 1},
       }) {
    expect_result(app(c.args), c);
  }
  // The version case above takes its expected text from library_version() itself and would follow
  // a change of it. This line pins the value, so a new version number has to be entered here as
  // well.
  EXPECT_EQ(std::string(library_version()), "0.1.0");
}

// The fixture's bus cannot be reached, so a command that connected before checking its words would
// print the connection error and fail the comparison. The cases also fix the order of the checks:
// the id is present, then valid, and after that the remaining words are looked at.
TEST_F(YApplication, ApplicationIdsAndActionNamesAreCheckedBeforeTheBus) {
  // Second line of the message for a bad action name. The underscore in new_window breaks this
  // rule, and so does the empty name.
  const std::string actions_rule = "action names must consist of only alphanumerics, '-' and '.'\n";
  for (const Case& c : std::vector<Case>{
           {{"launch"}, "", "launch command requires an application id to directly follow\n\n", 1},
           {{"action"}, "", "action command requires an application id to directly follow\n\n", 1},
           {{"list-actions"}, "",
            "list-actions command requires an application id to directly follow\n\n", 1},
           {{"launch", "not a name"}, "", "invalid application id: 'not a name'\n", 1},
           {{"launch", "org..example", "file.txt"}, "", "invalid application id: 'org..example'\n", 1},
           {{"action", "org.1example", "quit"}, "", "invalid application id: 'org.1example'\n", 1},
           {{"list-actions", "single"}, "", "invalid application id: 'single'\n", 1},
           // The id is checked before the words after it are counted.
           {{"list-actions", "single", "x"}, "", "invalid application id: 'single'\n", 1},
           {{"action", "org.example.App"}, "", "action name must be given after application id\n", 1},
           {{"action", "org.example.App", "a b"}, "",
            "invalid action name: 'a b'\n" + actions_rule, 1},
           {{"action", "org.example.App", "new_window"}, "",
            "invalid action name: 'new_window'\n" + actions_rule, 1},
           {{"action", "org.example.App", ""}, "", "invalid action name: ''\n" + actions_rule, 1},
           {{"action", "org.example.App", "quit", "1", "2"}, "",
            "actions accept a maximum of one parameter\n", 1},
       }) {
    expect_result(app(c.args), c);
  }
}

// The reason given by the connection code is not pinned, just the form of the report: a known
// beginning, some reason, and one line in total.
TEST_F(YApplication, WithoutABusRequestsSayTheyCannotConnect) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"launch", "org.example.App"},
           {"launch", "org.example.App", "file.txt"},
           {"action", "org.example.App", "quit", "7"}}) {
    ToolResult r = app(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    const std::string prefix = "unable to connect to D-Bus: ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    // The prefix and the final newline make prefix.size() + 1 characters, so a longer text proves
    // that a reason stands between them.
    EXPECT_GT(r.err.size(), prefix.size() + 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    // The first newline found is also the last character, hence the report is a single line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

// Builds three layers of entries with clashing ids. For each id the entry in the first directory
// decides alone: if it is hidden or not activatable, an activatable one further down does not
// bring the application back.
TEST_F(YApplication, ListAppsShowsTheActivatableEntriesThatWin) {
  dir_.write("home/applications/org.example.App.desktop",
             desktop_entry("DBusActivatable=true\nActions=new-window;quit;\n"));
  dir_.write("home/applications/org.example.Plain.desktop", desktop_entry("DBusActivatable=false\n"));
  dir_.write("home/applications/org.example.Gone.desktop", desktop_entry("Hidden=true\n"));
  // The subdirectory becomes part of the id, with a hyphen in place of the slash:
  // kde/org.example.Nested.desktop is listed as kde-org.example.Nested.
  dir_.write("home/applications/kde/org.example.Nested.desktop", desktop_entry("DBusActivatable=true\n"));
  dir_.write("home/applications/readme.txt", "not an entry\n");
  // Hidden by the entries of the same ids above.
  dir_.write("share1/applications/org.example.Plain.desktop", desktop_entry("DBusActivatable=true\n"));
  dir_.write("share1/applications/org.example.Gone.desktop", desktop_entry("DBusActivatable=true\n"));
  dir_.write("share1/applications/org.example.Zeta.desktop", desktop_entry("DBusActivatable=true\n"));
  // Loses against the activatable entry of the same id under home, so the application stays in the
  // list.
  dir_.write("share2/applications/org.example.App.desktop", desktop_entry("DBusActivatable=false\n"));
  dir_.write("share2/applications/org.example.Beta.desktop", desktop_entry("DBusActivatable=true\n"));
  dir_.write("share2/applications/org.example.NoKey.desktop", desktop_entry(""));
  // The key stands outside a group, which makes the file no valid entry. It is passed over without
  // a message, since standard error must be empty below.
  dir_.write("share2/applications/broken.desktop", "DBusActivatable=true\n");

  // The list is sorted by id, not by directory: Beta from share2 comes before Zeta from share1.
  expect_result(app({"list-apps"}), {{"list-apps"},
                                     "kde-org.example.Nested\n"
                                     "org.example.App\n"
                                     "org.example.Beta\n"
                                     "org.example.Zeta\n",
                                     "", 0});

  // An application without actions is a success with no output, while an id with no usable entry
  // is an error. Gone counts as not found because the hidden entry under home decides, although
  // share1 has a visible one.
  for (const Case& c : std::vector<Case>{
           {{"list-actions", "org.example.App"}, "new-window\nquit\n", "", 0},
           {{"list-actions", "org.example.Zeta"}, "", "", 0},
           {{"list-actions", "kde-org.example.Nested"}, "", "", 0},
           {{"list-actions", "org.example.Gone"}, "",
            "unable to find desktop file for application org.example.Gone\n", 1},
           {{"list-actions", "org.example.Missing"}, "",
            "unable to find desktop file for application org.example.Missing\n", 1},
       }) {
    expect_result(app(c.args), c);
  }
}

// An entry that is a FIFO or a device is named and refused, without waiting or reading forever.
TEST_F(YApplication, SpecialFilesAsEntriesAreRefusedByName) {
  // One good entry beside the two special ones shows that the listing carries on after a refusal.
  dir_.write("home/applications/org.example.App.desktop", desktop_entry("DBusActivatable=true\n"));
  std::string fifo = dir_.file("home/applications/org.example.Fifo.desktop");
  std::string zero = dir_.file("home/applications/org.example.Zero.desktop");
  // Nobody opens the FIFO for writing, so a plain blocking open for reading would wait without
  // end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link needs no privileges, unlike a device node. It also means the check has to look at what
  // the link leads to, not at the link.
  std::filesystem::create_symlink("/dev/zero", zero);
  auto refusal = [](const std::string& path) {
    return "Failed to read file '" + path + "': Not a regular file\n";
  };
  // For the listing a refused entry is a remark and the status stays 0. Below, list-actions asks
  // for exactly that entry, has nothing else to show, and returns 1.
  expect_result(app({"list-apps"}), {{"list-apps"}, "org.example.App\n",
                                     refusal(fifo) + refusal(zero), 0});
  expect_result(app({"list-actions", "org.example.Fifo"}),
                {{"list-actions", "org.example.Fifo"}, "", refusal(fifo), 1});
  expect_result(app({"list-actions", "org.example.Zero"}),
                {{"list-actions", "org.example.Zero"}, "", refusal(zero), 1});
}

// Output that cannot be written is an error, with a message.
TEST_F(YApplication, FullStandardOutputFails) {
  // Has actions, so that list-actions has something to write and can run into the full device.
  dir_.write("home/applications/org.example.App.desktop",
             desktop_entry("DBusActivatable=true\nActions=one;two;\n"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list-apps"}, {"list-actions", "org.example.App"}, {"help"}, {"version"}}) {
    // The shell receives the tool as $0 and the words as "$@", which spares quoting them. With
    // exec the tool takes the shell's place, and the status seen is its own. Writes to /dev/full
    // fail with "no space left".
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolOptions options;
    options.env = env_;
    expect_result(run_tool(argv, options),
                  {args, "", "Failed to write output: No space left on device\n", 1});
  }
}

// A session bus address where something accepts connections and never answers: connecting gives
// up after the bus's usual timeout with an error, instead of waiting forever.
TEST_F(YApplication, SilentBusGivesAnErrorInsteadOfAHang) {
  std::string socket_path = dir_.file("silent-bus");
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly smaller, because the copy below takes size() + 1 bytes to include the terminating
  // zero.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connections wait in the backlog: the client is connected, and nobody ever replies.
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket_path;

  ToolResult r = app({"launch", "org.example.App"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("unable to connect to D-Bus: ", 0), 0u) << r.err;
  // The prefix alone would also fit a refused connection; these words show that the tool
  // connected, waited and gave up.
  EXPECT_NE(r.err.find("timed out"), std::string::npos) << r.err;
}

// No data directory has been created here. Directories that do not exist count as empty and cause
// no message.
TEST_F(YApplication, ListAppsWithNoEntriesPrintsNothing) {
  expect_result(app({"list-apps"}), {{"list-apps"}, "", "", 0});
}

// A private bus with the test application owning org.example.App (and, for the ids with a
// hyphen, org.example.my-app); both stop when the test ends, on every path.
class YApplicationBus : public YApplication {
 protected:
  // Replaces the dead bus address before a test body runs, so app() reaches the private bus. The
  // data directories of the base fixture stay as they were.
  void SetUp() override {
    bus_.emplace(dir_.path());
    ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    start_service("org.example.App", "/org/example/App");
  }

  // Waits for the line the service prints once it owns its name. Without the wait the tool could
  // call before the name has an owner and get the bus's error instead. Services started in one
  // test append to the same record file, so received() shows their calls in order of arrival.
  void start_service(const std::string& name, const std::string& path) {
    auto& service = services_.emplace_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{kService, name, path, record_},
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}));
    ASSERT_TRUE(service->wait_for_line("ready", 20'000)) << "the test application did not start";
  }

  // The calls the test application received, one line each.
  std::string received() const { return read_file(record_); }

  // Does not exist until the first call is recorded. Tests that expect no call compare with an
  // empty text, relying on read_file() to return that for a file that is not there.
  std::string record_ = dir_.file("calls.txt");
  std::optional<TestBusDaemon> bus_;
  std::vector<std::unique_ptr<ChildProcess>> services_;

  // Stops the services while their bus is still running and the bus last, the reverse of the order
  // in which SetUp() started them.
  void TearDown() override {
    services_.clear();
    bus_.reset();
  }
};

// An empty dictionary says nothing about its own type, so the annotated text form puts @a{sv} in
// front. A dictionary with an entry needs no such mark, as the tests with a startup id show.
const std::string kNoPlatformData = "@a{sv} {}";

TEST_F(YApplicationBus, LaunchWithoutFilesActivates) {
  expect_result(app({"launch", "org.example.App"}), {{"launch"}, "", "", 0});
  // Set between the two runs, so the first record line has empty platform data and the second
  // carries the id. The comma before the closing parenthesis belongs to the text form of a tuple
  // with one member.
  env_["DESKTOP_STARTUP_ID"] = "launcher-1_TIME42";
  expect_result(app({"launch", "org.example.App"}), {{"launch"}, "", "", 0});
  EXPECT_EQ(received(),
            "org.freedesktop.Application.Activate (" + kNoPlatformData + ",)\n"
            "org.freedesktop.Application.Activate "
            "({'desktop-startup-id': <'launcher-1_TIME42'>},)\n");
}

// Covers the two calls that the previous test leaves out. The file /a need not exist: its name is
// turned into a URI without being opened.
TEST_F(YApplicationBus, EveryRequestCarriesTheStartupId) {
  env_["DESKTOP_STARTUP_ID"] = "launcher-2_TIME7";
  const std::string data = "{'desktop-startup-id': <'launcher-2_TIME7'>}";
  expect_result(app({"launch", "org.example.App", "/a"}), {{"launch"}, "", "", 0});
  expect_result(app({"action", "org.example.App", "quit"}), {{"action"}, "", "", 0});
  expect_result(app({"action", "org.example.App", "zoom", "2"}), {{"action"}, "", "", 0});
  EXPECT_EQ(received(), "org.freedesktop.Application.Open (['file:///a'], " + data + ")\n"
                        "org.freedesktop.Application.ActivateAction ('quit', @av [], " + data + ")\n"
                        "org.freedesktop.Application.ActivateAction ('zoom', [<2>], " + data + ")\n");
}

TEST_F(YApplicationBus, LaunchWithFilesOpensTheirUris) {
  // Creates work/sub, without which neither the working directory given as work/sub/.. nor the
  // argument beginning with sub/ would resolve.
  dir_.write("work/sub/.keep", "");
  char real[PATH_MAX];
  // The tool builds its URIs from the working directory as the system reports it, without links or
  // "..". The expected text needs the same resolved form in case the scratch directory is reached
  // through a link.
  ASSERT_NE(realpath(dir_.file("work").c_str(), real), nullptr);
  const std::string cwd = real;
  ASSERT_EQ(cwd.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/"),
            std::string::npos)
      << "the expected URIs below assume a directory name without reserved characters";

  ToolResult r = app({"launch", "org.example.App", "notes.txt", "sub/../my file#1.txt", "/abs/x",
                      "https://example.org/a?b=c", "mailto:someone@example.org"},
                     dir_.file("work/sub/.."));
  expect_result(r, {{"launch"}, "", "", 0});
  EXPECT_EQ(received(), "org.freedesktop.Application.Open (['file://" + cwd + "/notes.txt', "
                        "'file://" + cwd + "/my%20file%231.txt', 'file:///abs/x', "
                        "'https://example.org/a?b=c', 'mailto:someone@example.org'], " +
                            kNoPlatformData + ")\n");
}

// The method takes an array of variants that holds no element or one. Types written in the text
// survive: uint32 7 arrives as such. A parameter that is itself a variant is boxed again, hence
// the doubled angle brackets in the last case.
TEST_F(YApplicationBus, ActionsCarryZeroOrOneBoxedParameter) {
  struct ActionCase {
    std::vector<std::string> words;
    std::string received;
  };
  for (const ActionCase& c : std::vector<ActionCase>{
           {{"quit"}, "('quit', @av [], " + kNoPlatformData + ")"},
           {{"new-window", "'/tmp'"}, "('new-window', [<'/tmp'>], " + kNoPlatformData + ")"},
           {{"zoom.in", "(1, 'x', [2.5])"},
            "('zoom.in', [<(1, 'x', [2.5])>], " + kNoPlatformData + ")"},
           {{"set-size", "uint32 7"}, "('set-size', [<uint32 7>], " + kNoPlatformData + ")"},
           {{"open", "<@as []>"}, "('open', [<<@as []>>], " + kNoPlatformData + ")"},
       }) {
    // The service appends to its record, so the previous case's line has to go before this one is
    // compared.
    std::remove(record_.c_str());
    std::vector<std::string> args{"action", "org.example.App"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    expect_result(app(args), {args, "", "", 0});
    EXPECT_EQ(received(), "org.freedesktop.Application.ActivateAction " + c.received + "\n")
        << c.words[0];
  }
}

TEST_F(YApplicationBus, BadParametersAreReportedInContextAndNothingIsSent) {
  // None of these texts can be parsed; the empty one counts as an error too, not as an absent
  // parameter.
  for (const std::string text : {"[1,", "(1, 'x'", "'unterminated", "[1, 'two']", "@i 'x'", ""}) {
    YError error;
    VariantTextRange range;
    // Confirms that the text is bad, and fills in the error and range from which the expected
    // report is made. Using the same library functions as a reference checks that the tool reports
    // the right text and position, without repeating the wording here.
    ASSERT_FALSE(forward_error(variant_parse(text, nullptr, &range), &error)) << text;
    std::string report = variant_parse_error_report(text, error, range);
    expect_result(app({"action", "org.example.App", "go", text}),
                  {{"action", text}, "", "error parsing action parameter: " + report + "\n", 1});
  }
  // The parameter is parsed before the words after it are counted.
  {
    // There is one word too many as well, but the parse error is the one reported. With a good
    // parameter the same surplus gives the message about a maximum of one.
    const std::string text = "[1,";
    YError error;
    VariantTextRange range;
    ASSERT_FALSE(forward_error(variant_parse(text, nullptr, &range), &error));
    expect_result(app({"action", "org.example.App", "go", text, "extra"}),
                  {{"action", text, "extra"}, "",
                   "error parsing action parameter: " + variant_parse_error_report(text, error, range) +
                       "\n",
                   1});
  }
  // One report shown whole: the message, the text and the marked range.
  ToolResult r = app({"action", "org.example.App", "go", "[1, 'two']"});
  // Looks at the layout directly, since the comparisons above would accept whatever the report
  // function produces.
  EXPECT_NE(r.err.find("\n  [1, 'two']\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("^"), std::string::npos) << r.err;
  EXPECT_EQ(received(), "");
}

// A hyphen is allowed in a bus name but not in an object path, so org.example.my-app must be
// called at /org/example/my_app. The service answers at the path it was given, so a call sent
// elsewhere would leave no record.
TEST_F(YApplicationBus, AnIdWithAHyphenIsCalledAtItsPath) {
  start_service("org.example.my-app", "/org/example/my_app");
  expect_result(app({"launch", "org.example.my-app"}), {{"launch"}, "", "", 0});
  expect_result(app({"action", "org.example.my-app", "quit"}), {{"action"}, "", "", 0});
  EXPECT_EQ(received(),
            "org.freedesktop.Application.Activate (" + kNoPlatformData + ",)\n"
            "org.freedesktop.Application.ActivateAction ('quit', @av [], " + kNoPlatformData +
                ")\n");
}

TEST_F(YApplicationBus, FailedCallsNameTheMethodAndTheError) {
  // The report joins the error name and its message with a colon. The service records a call
  // before it replies, so the failed one still appears in the file.
  expect_result(app({"action", "org.example.App", "fail"}),
                {{"action"}, "",
                 "error sending ActivateAction message to application: "
                 "org.example.App.Error.Failed: the action failed\n",
                 1});
  EXPECT_EQ(received(), "org.freedesktop.Application.ActivateAction ('fail', @av [], " +
                            kNoPlatformData + ")\n");

  // Only the empty reply is a success.
  std::remove(record_.c_str());
  // The service answers with a tuple holding one string. The call itself succeeds, yet the tool
  // treats a reply of type (s) as a failure because it expects the empty tuple.
  expect_result(app({"action", "org.example.App", "answer"}),
                {{"action"}, "",
                 "error sending ActivateAction message to application: "
                 "Method 'ActivateAction' returned type '(s)', but expected '()'\n",
                 1});
  EXPECT_EQ(received(), "org.freedesktop.Application.ActivateAction ('answer', @av [], " +
                            kNoPlatformData + ")\n");

  // Nobody owns the name: the bus answers.
  ToolResult r = app({"launch", "org.example.Missing", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string prefix =
      "error sending Open message to application: org.freedesktop.DBus.Error.ServiceUnknown: ";
  // The text after the prefix comes from the bus daemon and is left open.
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;

  // A maybe cannot travel on the bus: the call fails before anything is sent.
  std::remove(record_.c_str());
  // "just 5" is valid text, so it passes the parser. The refusal arises on sending, which is why
  // the message starts with "error sending" and not "error parsing".
  r = app({"action", "org.example.App", "go", "just 5"});
  EXPECT_EQ(r.status, 1);
  const std::string refused = "error sending ActivateAction message to application: ";
  EXPECT_EQ(r.err.substr(0, refused.size()), refused) << r.err;
  EXPECT_EQ(received(), "");
}

}  // namespace
}  // namespace yarvel
