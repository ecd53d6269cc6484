// Black-box tests of ysettings over schemas compiled by yarvel-compile-schemas, each test with a
// private store, schema directory and locks file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/tool_run.h"

using yarvel::testing::read_file;
using yarvel::testing::run_tool;
using yarvel::testing::TempDir;
using yarvel::testing::ToolOptions;
using yarvel::testing::ToolResult;

namespace {

const std::string YSETTINGS = YARVEL_TOOL_ysettings;
const std::string COMPILER = YARVEL_TOOL_yarvel_compile_schemas;

// Every command runs as a process of its own, so what one leaves for the next passes through files
// under tmp. A test steers later commands by changing those files, or by changing options before
// the next call.
class Ysettings : public ::testing::Test {
 protected:
  // The order matters: compile() needs schemas to be set, and leaves there the compiled file that
  // YSETTINGS_SCHEMA_DIR points the tool to.
  void SetUp() override {
    schemas = tmp.file("schemas");
    compile(schemas, read_file(std::string(TEST_DATA_DIR) + "/example.yschema.xml"));
    // No test creates nodata, so both data variables name a missing directory and schemas
    // installed on the machine stay out of the results. A nullopt value stands for a variable that
    // is unset rather than empty. LC_ALL=C keeps the system's error texts, such as "No space left
    // on device", in the wording the tests compare.
    options.env = {{"YSETTINGS_SCHEMA_DIR", schemas},
                   {"XDG_CONFIG_HOME", tmp.file("config")},
                   {"XDG_DATA_HOME", tmp.file("nodata")},
                   {"XDG_DATA_DIRS", tmp.file("nodata")},
                   {"YSETTINGS_LOCKS", tmp.file("locks")},
                   {"YSETTINGS_BACKEND", std::nullopt},
                   {"LC_ALL", "C"}};
  }

  // dir must lie below tmp, because the substr drops the temporary directory and its slash to get
  // the relative name that tmp.write takes: "<tmp>/extra" becomes "extra/test.yschema.xml". The
  // file name is fixed, so compiling into the same directory again replaces the earlier schemas.
  // The ASSERT leaves this helper only; the calling test goes on with the failure recorded.
  void compile(const std::string& dir, const std::string& schema_xml) {
    tmp.write(dir.substr(tmp.path().size() + 1) + "/test.yschema.xml", schema_xml);
    ToolResult r = run_tool({COMPILER, dir});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Takes args by value so that the program's path can be put in front of the caller's list. The
  // result is returned unchecked, which is what tests of failures and warnings need; out() is the
  // strict form.
  ToolResult ys(std::vector<std::string> args) {
    args.insert(args.begin(), YSETTINGS);
    return run_tool(args, options);
  }

  // Runs a command that must succeed and returns its standard output.
  std::string out(std::vector<std::string> args) {
    // Standard error must be empty as well, so a warning fails the test even when the status is 0.
    // The checks are EXPECTs: the output is still returned, and the caller's own comparison runs
    // and reports too.
    ToolResult r = ys(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // Follows from the XDG_CONFIG_HOME given in SetUp. Neither the file nor its yarvel directory
  // exists until a command stores something or the test makes them, and several tests rely on that
  // absence.
  std::string store() const { return tmp.file("config") + "/yarvel/settings"; }

  TempDir tmp;
  std::string schemas;
  ToolOptions options;
};

// One command line, without the program's name, and the exact output, error text and exit status
// it must give. The tables fill the fields by position, so their order here is part of every
// table.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Runs the rows in order against one store, so a row that sets a value decides what the later get
// rows must print. A mismatch does not stop the run; each check is labelled with the joined
// arguments, which tell the failing row apart from its neighbours.
void run_cases(Ysettings& t, const std::vector<Case>& cases,
               const std::function<ToolResult(std::vector<std::string>)>& run) {
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    ToolResult r = run(c.args);
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, c.status) << line;
  }
  (void)t;
}

TEST_F(Ysettings, ListsSchemasKeysAndChildren) {
  // A child is printed as its name, its schema and, when that schema is relocatable, the path it
  // gets from its parent: /org/example/app/ plus plugin/. The window schema has a fixed path and
  // appears in list-schemas, so its line carries none. A schema without children prints nothing
  // and still succeeds.
  run_cases(*this,
            {
                {{"list-schemas"}, "org.example.app\norg.example.app.deep\norg.example.app.window\n", "", 0},
                {{"list-relocatable-schemas"}, "org.example.plugin\n", "", 0},
                {{"list-keys", "org.example.app"}, "colour\nmode\nname\nratio\nsize\nstyle\ntags\n", "", 0},
                {{"list-keys", "org.example.plugin:/p/"}, "enabled\n", "", 0},
                {{"list-children", "org.example.app"},
                 "plugin   org.example.plugin:/org/example/app/plugin/\n"
                 "window   org.example.app.window\n",
                 "", 0},
                {{"list-children", "org.example.app.deep"}, "", "", 0},
            },
            [this](auto args) { return ys(args); });
}

TEST_F(Ysettings, RangeOfEachKind) {
  // The first word tells the kind of limit: range with the type and both bounds, enum or flags
  // with one value per line, or type with the bare type string when the key has no limit. The mode
  // key is made of choices and is reported as an enum too.
  run_cases(*this,
            {
                {{"range", "org.example.app", "size"}, "range i 1 100\n", "", 0},
                // Members, flags and choices are values like the bounds of a range: quoted.
                {{"range", "org.example.app", "colour"}, "enum\n'red'\n'green'\n'blue'\n", "", 0},
                {{"range", "org.example.app", "style"}, "flags\n'bold'\n'italic'\n", "", 0},
                {{"range", "org.example.app", "mode"}, "enum\n'fast'\n'slow'\n", "", 0},
                {{"range", "org.example.app", "ratio"}, "range d 0.0 1.0\n", "", 0},
                {{"range", "org.example.app", "name"}, "type s\n", "", 0},
                {{"range", "org.example.app", "tags"}, "type as\n", "", 0},
            },
            [this](auto args) { return ys(args); });
}

TEST_F(Ysettings, GetPrintsDefaultsWithAnnotations) {
  // A type is printed only where the text alone would be read as another one: 10 stands by itself,
  // while an unsigned number and a byte carry their type. An empty array shows no element from
  // which to tell its type, hence "@as []".
  run_cases(*this,
            {
                {{"get", "org.example.app", "name"}, "'app'\n", "", 0},
                {{"get", "org.example.app", "size"}, "10\n", "", 0},
                {{"get", "org.example.app", "ratio"}, "0.5\n", "", 0},
                {{"get", "org.example.app", "tags"}, "@as []\n", "", 0},
                {{"get", "org.example.app", "style"}, "['bold']\n", "", 0},
                {{"get", "org.example.app.window", "width"}, "uint32 640\n", "", 0},
                {{"get", "org.example.app.deep", "depth"}, "byte 0x03\n", "", 0},
                {{"get", "org.example.app", "nope"}, "", "No such key 'nope'\n", 1},
            },
            [this](auto args) { return ys(args); });
}

TEST_F(Ysettings, SetParsesChecksAndStores) {
  // The rows build on each other. A bare word is taken as a string, and quotes around a value are
  // syntax and not part of it, so both forms print quoted once. The text is read by the key's
  // type, which turns 1 into 1.0 for ratio. The refused rows must leave no trace; size is refused
  // at 1000 and later stored as 42, within 1 to 100.
  run_cases(*this,
            {
                {{"set", "org.example.app", "name", "hello"}, "", "", 0},
                {{"get", "org.example.app", "name"}, "'hello'\n", "", 0},
                {{"set", "org.example.app", "name", "caf\u00e9"}, "", "", 0},
                {{"get", "org.example.app", "name"}, "'caf\u00e9'\n", "", 0},
                {{"set", "org.example.app", "name", "'quoted'"}, "", "", 0},
                {{"get", "org.example.app", "name"}, "'quoted'\n", "", 0},
                {{"set", "org.example.app", "size", "1000"}, "",
                 "The provided value is outside of the valid range\n", 1},
                {{"set", "org.example.app", "colour", "'crimson'"}, "",
                 "The provided value is outside of the valid range\n", 1},
                {{"set", "org.example.app", "mode", "'medium'"}, "",
                 "The provided value is outside of the valid range\n", 1},
                // NaN lies inside no range, though it compares equal to every bound.
                {{"set", "org.example.app", "ratio", "nan"}, "",
                 "The provided value is outside of the valid range\n", 1},
                {{"set", "org.example.app", "ratio", "1.5"}, "",
                 "The provided value is outside of the valid range\n", 1},
                {{"set", "org.example.app", "ratio", "1"}, "", "", 0},
                {{"get", "org.example.app", "ratio"}, "1.0\n", "", 0},
                {{"set", "org.example.app", "colour", "'blue'"}, "", "", 0},
                {{"set", "org.example.app", "style", "['bold', 'italic']"}, "", "", 0},
                {{"set", "org.example.app", "size", "42"}, "", "", 0},
                {{"set", "org.example.app.window", "width", "800"}, "", "", 0},
                {{"get", "org.example.app", "size"}, "42\n", "", 0},
                {{"get", "org.example.app", "colour"}, "'blue'\n", "", 0},
                {{"get", "org.example.app", "style"}, "['bold', 'italic']\n", "", 0},
                {{"get", "org.example.app.window", "width"}, "uint32 800\n", "", 0},
            },
            [this](auto args) { return ys(args); });
  // Nothing in the test made the directory or the file, so these are the modes the tool itself
  // gives them: access for the owner alone. The mask 0777 drops the file-type bits that st_mode
  // also holds.
  struct stat st;
  ASSERT_EQ(stat(store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((tmp.file("config") + "/yarvel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Ysettings, SetReportsParseErrorsWithTheText) {
  // The first two texts break the value syntax, the last two are not UTF-8: 0xff never occurs in
  // it, and 0xc3 needs a byte after it. The literal with \xff is split in two because b is a
  // hexadecimal digit and would otherwise be taken into the escape.
  struct {
    const char* key;
    std::string text;
  } const cases[] = {
      {"name", "'broken"},
      {"size", "abc"},
      // An unquoted word is a string only when it is UTF-8.
      {"name", "a\xff" "b"},
      {"name", "\xc3"},
  };
  // The text is searched for byte by byte, so even one that is not UTF-8 has to come back
  // unchanged in the report. The marker has to be the very end of the output, which rules out any
  // message after it.
  auto refused = [&](const char* key, const std::string& text) {
    ToolResult r = ys({"set", "org.example.app", key, text});
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_EQ(r.out, "");
    // The report shows the text and marks the failing range; nothing is logged besides it.
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("^\n")) << r.err;
    EXPECT_EQ(r.err.find("CRITICAL"), std::string::npos) << r.err;
  };
  // These run before any successful set, so the check after them can demand that no store file
  // exists at all: a value that fails to parse must not even create an empty one.
  for (const auto& c : cases) refused(c.key, c.text);
  EXPECT_FALSE(yarvel::testing::file_exists(store()));

  // The same refusal once a store exists: the value stored before must survive it.
  out({"set", "org.example.app", "name", "kept"});
  refused("name", "a\xff" "b");
  EXPECT_EQ(out({"get", "org.example.app", "name"}), "'kept'\n");
}

// Writing the file directly goes round the checks of set, which refuses 'crimson' as outside the
// range. It also shows the store's form: a group named by the schema's path, then one key=value
// line per key, with the value in text form.
TEST_F(Ysettings, StoredAliasReadsAsItsTarget) {
  tmp.write("config/yarvel/settings",
            "[/org/example/app/]\ncolour='crimson'\nsize=5000\nstyle=['italic', 'strong']\n"
            "mode='quick'\n");
  // Aliases stored by hand (of an enumerated type, flags and choices) read as their targets; an
  // out-of-range value reads as the default.
  EXPECT_EQ(out({"get", "org.example.app", "colour"}), "'red'\n");
  // Aliases are replaced one by one and the stored order is kept: italic stays first, and strong
  // becomes bold in second place.
  EXPECT_EQ(out({"get", "org.example.app", "style"}), "['italic', 'bold']\n");
  EXPECT_EQ(out({"get", "org.example.app", "mode"}), "'fast'\n");
  EXPECT_EQ(out({"get", "org.example.app", "size"}), "10\n");
}

TEST_F(Ysettings, LockedKeysAreNotWritable) {
  // The first line names one key and locks just that one, so size stays writable. The second ends
  // in a slash and covers the keys below that path, which is how width is locked without being
  // named. A lock stops writing and not reading, as the last row shows.
  tmp.write("locks", "/org/example/app/name\n/org/example/app/window/\n");
  run_cases(*this,
            {
                {{"writable", "org.example.app", "name"}, "false\n", "", 0},
                {{"writable", "org.example.app", "size"}, "true\n", "", 0},
                {{"writable", "org.example.app.window", "width"}, "false\n", "", 0},
                {{"set", "org.example.app", "name", "x"}, "", "The key is not writable\n", 1},
                {{"set", "org.example.app.window", "width", "1"}, "", "The key is not writable\n", 1},
                {{"get", "org.example.app", "name"}, "'app'\n", "", 0},
            },
            [this](auto args) { return ys(args); });
}

// The deep schema hangs below window, so seen from org.example.app it is a grandchild. Its stored
// 9 must outlive the recursive reset, while size and the window's width return to their defaults
// of 10 and 640.
TEST_F(Ysettings, ResetAndResetRecursivelyReachDirectChildrenOnly) {
  out({"set", "org.example.app", "size", "20"});
  out({"set", "org.example.app", "name", "changed"});
  out({"set", "org.example.app.window", "width", "1"});
  out({"set", "org.example.app.deep", "depth", "9"});
  out({"reset", "org.example.app", "name"});
  EXPECT_EQ(out({"get", "org.example.app", "name"}), "'app'\n");
  EXPECT_EQ(out({"get", "org.example.app", "size"}), "20\n");
  out({"reset-recursively", "org.example.app"});
  EXPECT_EQ(out({"get", "org.example.app", "size"}), "10\n");
  EXPECT_EQ(out({"get", "org.example.app.window", "width"}), "uint32 640\n");
  EXPECT_EQ(out({"get", "org.example.app.deep", "depth"}), "byte 0x09\n");
}

TEST_F(Ysettings, ResetRecursivelyReplacesTheStoreOnceForTheSchemaAndItsChildren) {
  // Resetting what is not stored makes no store.
  out({"reset", "org.example.app", "size"});
  out({"reset-recursively", "org.example.app"});
  EXPECT_FALSE(yarvel::testing::file_exists(store()));

  // One value goes into the schema, one into each of its two children and one into the grandchild.
  // A tool that wrote once per schema would therefore replace the store three times below, not
  // once.
  out({"set", "org.example.app", "size", "20"});
  out({"set", "org.example.app.window", "width", "1"});
  out({"set", "org.example.plugin:/org/example/app/plugin/", "enabled", "false"});
  out({"set", "org.example.app.deep", "depth", "9"});
  // The watch starts after the four sets, so their replacements are not counted. It looks for
  // IN_MOVED_TO because a new store is renamed into place. IN_NONBLOCK ends the read loop: the
  // command has exited before the first read, its events are queued, and an empty queue makes
  // read() return -1 instead of waiting.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, (tmp.file("config") + "/yarvel").c_str(), IN_MOVED_TO), 0);
  out({"reset-recursively", "org.example.app"});
  // The changes to the schema and to its children are applied together: one new store.
  int replaced = 0;
  // The buffer is read through inotify_event pointers, so it needs that type's alignment, which a
  // plain char array would not promise.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len && std::string(event->name) == "settings") ++replaced;
      // Records vary in size: a fixed header, then len bytes that hold the name and its padding.
      // Stepping by the header alone would land inside a name.
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(fd);
  EXPECT_EQ(replaced, 1);
  // The whole file is compared, so groups that lost their last key must be gone together with
  // their header lines. What remains is the grandchild's group, under its own path.
  EXPECT_EQ(read_file(store()), "[/org/example/app/window/deep/]\ndepth=byte 0x09\n");
}

TEST_F(Ysettings, SchemaAndPathChecks) {
  // The part after the colon is the path. A colon with nothing after it is an empty path and gets
  // another message than no colon at all, which is an error for a relocatable schema only. A fixed
  // schema refuses any path, even a well-formed one.
  run_cases(*this,
            {
                {{"get", "org.example.plugin:/a/b/", "enabled"}, "true\n", "", 0},
                {{"get", "org.example.plugin:", "enabled"}, "", "Empty path given.\n", 1},
                {{"get", "org.example.plugin:a/b/", "enabled"}, "", "Path must begin with a slash (/)\n", 1},
                {{"get", "org.example.plugin:/a/b", "enabled"}, "", "Path must end with a slash (/)\n", 1},
                {{"get", "org.example.plugin:/a//b/", "enabled"}, "",
                 "Path must not contain two adjacent slashes (//)\n", 1},
                {{"get", "org.example.app:/x/", "name"}, "",
                 "Schema 'org.example.app' is not relocatable (path must not be specified)\n", 1},
                {{"get", "org.example.plugin", "enabled"}, "",
                 "Schema 'org.example.plugin' is relocatable (path must be specified)\n", 1},
                {{"get", "org.example.nope", "x"}, "", "No such schema 'org.example.nope'\n", 1},
                {{"get", "", "x"}, "", "Empty schema name given\n", 1},
            },
            [this](auto args) { return ys(args); });
}

// The path picks the group in the store, so a value set at /one/ must not show at /two/, nor at
// the path the same schema gets as a child of org.example.app. The default is true, so storing
// false makes any mixing visible.
TEST_F(Ysettings, RelocatableSettingsAreKeptApartByPath) {
  out({"set", "org.example.plugin:/one/", "enabled", "false"});
  EXPECT_EQ(out({"get", "org.example.plugin:/one/", "enabled"}), "false\n");
  EXPECT_EQ(out({"get", "org.example.plugin:/two/", "enabled"}), "true\n");
  EXPECT_EQ(out({"get", "org.example.plugin:/org/example/app/plugin/", "enabled"}), "true\n");
}

TEST_F(Ysettings, HelpAndUnknownCommands) {
  // Without a command the usage text goes to standard error with status 1. The help command prints
  // the same text on standard output with status 0 and one newline fewer. none.err is the
  // reference for the later comparisons.
  ToolResult none = ys({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  // Guards the substr below: with fewer than three characters size() - 3 would wrap to a huge
  // position and throw. The rfind calls with position 0 test that the text starts with the given
  // string.
  ASSERT_GT(none.err.size(), 2u);
  EXPECT_EQ(none.err.rfind("Usage:\n  ysettings --version\n  ysettings [--schemadir", 0), 0u);
  EXPECT_EQ(none.err.substr(none.err.size() - 3), "\n\n\n");

  ToolResult help = ys({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out + "\n", none.err);

  ToolResult unknown = ys({"frob"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Unknown command frob\n\n" + none.err);

  // A known command with too many arguments gets its own usage on standard error, again with one
  // newline more than the help command prints. The argument list names just what that command
  // takes, so KEY and VALUE are missing here.
  ToolResult extra = ys({"list-keys", "org.example.app", "name"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.err,
            "Usage:\n  ysettings [--schemadir SCHEMADIR] list-keys SCHEMA[:PATH]\n\n"
            "List the keys in SCHEMA\n\nArguments:\n"
            "  SCHEMADIR A directory to search for additional schemas\n"
            "  SCHEMA    The name of the schema\n"
            "  PATH      The path, for relocatable schemas\n\n\n");

  EXPECT_EQ(out({"help", "set"}),
            "Usage:\n  ysettings [--schemadir SCHEMADIR] set SCHEMA[:PATH] KEY VALUE\n\n"
            "Set the value of KEY to VALUE\n\nArguments:\n"
            "  SCHEMADIR A directory to search for additional schemas\n"
            "  SCHEMA    The name of the schema\n"
            "  PATH      The path, for relocatable schemas\n"
            "  KEY       The key within the schema\n"
            "  VALUE     The value to set\n\n");
  EXPECT_EQ(out({"help", "monitor"}).find("  KEY       The (optional) key within the schema\n") !=
                std::string::npos,
            true);
  EXPECT_EQ(out({"help", "--version"}),
            "Usage:\n  ysettings [--schemadir SCHEMADIR] --version \n\n"
            "Print version information and exit\n\nArguments:\n"
            "  SCHEMADIR A directory to search for additional schemas\n\n");

  // A long command name is reported whole.
  std::string long_name(600, 'x');
  for (const auto& args : {std::vector<std::string>{long_name},
                           std::vector<std::string>{"help", long_name}}) {
    ToolResult r = ys(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unknown command " + long_name + "\n\n" + none.err);
  }

  // With no command after its directory, --schemadir is not taken as an option but reported as the
  // unknown command itself.
  ToolResult dir_only = ys({"--schemadir", schemas});
  EXPECT_EQ(dir_only.status, 1);
  EXPECT_EQ(dir_only.err.rfind("Unknown command --schemadir\n\n", 0), 0u);
}

TEST_F(Ysettings, VersionPrintsThreeNumbers) {
  ToolResult r = ys({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
  // An argument after --version is refused, and no version number may reach standard output in
  // that case.
  ToolResult extra = ys({"--version", "x"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.out, "");
}

TEST_F(Ysettings, ListRecursivelyWithAndWithoutSchemaAndSchemadir) {
  // Listing goes down through children, so deep appears below window with its default although
  // nothing was stored for it. Stored values and defaults are printed alike.
  out({"set", "org.example.app.window", "width", "1"});
  EXPECT_EQ(out({"list-recursively", "org.example.app.window"}),
            "org.example.app.window width uint32 1\n"
            "org.example.app.deep depth byte 0x03\n");
  std::string all = out({"list-recursively"});
  EXPECT_EQ(all.rfind("org.example.app colour 'red'\n", 0), 0u) << all;
  EXPECT_NE(all.find("org.example.plugin enabled true\n"), std::string::npos);
  EXPECT_NE(all.find("org.example.app.deep depth byte 0x03\n"), std::string::npos);

  std::string extra = tmp.file("extra");
  compile(extra, read_file(std::string(TEST_DATA_DIR) + "/extra.yschema.xml"));
  // The directory given by --schemadir adds to the installed schemas and does not replace them:
  // the same listing must hold org.example.extra and org.example.app.
  std::string with_extra = out({"--schemadir", extra, "list-recursively"});
  EXPECT_NE(with_extra.find("org.example.extra level uint16 7\n"), std::string::npos);
  EXPECT_NE(with_extra.find("org.example.app size 10\n"), std::string::npos);
  EXPECT_EQ(out({"--schemadir", extra, "get", "org.example.extra", "level"}), "uint16 7\n");
  // A missing directory named on the command line is an error. A missing one in
  // YSETTINGS_SCHEMA_DIR just counts as having no schemas, as NoInstalledSchemasMeansAnEmptySource
  // shows.
  ToolResult bad = ys({"--schemadir", tmp.file("missing"), "list-schemas"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("Could not load schemas from " + tmp.file("missing") + ": ", 0), 0u)
      << bad.err;
}

TEST_F(Ysettings, ListRecursivelyVisitsASchemaOnceWhenItIsItsOwnChild) {
  std::string loops = tmp.file("loops");
  // Three kinds of cycle: loop is its own child, loop and pair are children of each other, and
  // nest is a relocatable schema that contains itself. For nest the path grows at every step, /n/,
  // /n/again/, /n/again/again/, so a check for repeated paths would never stop; the schema's name
  // has to be what counts.
  compile(loops,
          "<schemalist>"
          "<schema id='org.example.loop' path='/org/example/loop/'>"
          "<key name='a' type='i'><default>1</default></key>"
          "<child name='other' schema='org.example.pair'/>"
          "<child name='self' schema='org.example.loop'/></schema>"
          "<schema id='org.example.pair' path='/org/example/pair/'>"
          "<key name='b' type='i'><default>2</default></key>"
          "<child name='back' schema='org.example.loop'/></schema>"
          "<schema id='org.example.nest'>"
          "<key name='c' type='i'><default>3</default></key>"
          "<child name='again' schema='org.example.nest'/></schema>"
          "</schemalist>");
  run_cases(*this,
            {
                {{"--schemadir", loops, "list-recursively", "org.example.loop"},
                 "org.example.loop a 1\norg.example.pair b 2\n", "", 0},
                {{"--schemadir", loops, "list-recursively", "org.example.pair"},
                 "org.example.pair b 2\norg.example.loop a 1\n", "", 0},
                // A relocatable schema as its own child would give ever longer paths.
                {{"--schemadir", loops, "list-recursively", "org.example.nest:/n/"},
                 "org.example.nest c 3\n", "", 0},
                {{"--schemadir", loops, "list-children", "org.example.nest:/n/"},
                 "again   org.example.nest:/n/again/\n", "", 0},
            },
            [this](auto args) { return ys(args); });
  // Without a schema argument each listed schema starts a walk of its own, and what was visited is
  // remembered within one walk only. The walk from loop prints a then b and the walk from pair
  // prints b then a, which gives the four lines expected here.
  ToolResult all = ys({"--schemadir", loops, "list-recursively"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("org.example.loop a 1\norg.example.pair b 2\norg.example.pair b 2\n"
                         "org.example.loop a 1\n"),
            std::string::npos)
      << all.out;
}

TEST_F(Ysettings, NoInstalledSchemasMeansAnEmptySource) {
  // Every place to look for schemas now names the same missing directory. That is a valid, empty
  // source: listing succeeds with no output, and a lookup fails with the ordinary message for an
  // unknown schema.
  options.env["YSETTINGS_SCHEMA_DIR"] = tmp.file("nodata");
  EXPECT_EQ(out({"list-schemas"}), "");
  ToolResult r = ys({"get", "org.example.app", "name"});
  EXPECT_EQ(r.err, "No such schema 'org.example.app'\n");
  EXPECT_EQ(r.status, 1);
}

// Starts `ysettings monitor` with its standard output on a pipe and reads lines from it; or,
// given `stdout_fd`, with its standard output there and its standard error on the pipe.
class Monitor {
 public:
  // The caller keeps ownership of stdout_fd and may close it once the constructor returns, since
  // the forked child has its own copy. exec_child must not come back in the child, or a second
  // copy of the test program would run on from here.
  Monitor(const std::vector<std::string>& args, const ToolOptions& options, int stdout_fd = -1) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The pipe's write end becomes standard output or, when stdout_fd is given, standard error. In
    // the second form line() therefore returns error messages and not reported changes. The setup
    // is built before the fork, which leaves the child little to do before it starts the program.
    const yarvel::testing::ChildSetup setup =
        stdout_fd < 0 ? yarvel::testing::ChildSetup{-1, fds[1], -1, "", options.env}
                      : yarvel::testing::ChildSetup{-1, stdout_fd, fds[1], "", options.env};
    pid_ = fork();
    if (pid_ == 0) yarvel::testing::exec_child(args, setup);
    // The parent has to give up its copy of the write end. While it stayed open, read() would
    // never see the end of the stream after the monitor exits, and line() would wait out its
    // deadline.
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Monitor() {
    // Once exit_status() has collected the child, its process number may belong to another
    // process, so neither the signal nor the wait may be repeated. Otherwise the wait after the
    // signal keeps an ended monitor from staying behind as a zombie.
    if (!ended_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(fd_);
  }
  // The monitor's exit status once it ends by itself within the deadline, or -1 (it is then
  // stopped).
  int exit_status() {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the monitor still runs, so the condition holds only once
    // it has ended and been collected. On a timeout ended_ stays false, which leaves stopping the
    // process to the destructor.
    if (!yarvel::testing::wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }))
      return -1;
    ended_ = true;
    // A death by signal is told apart from an ordinary exit in the way shells do it: SIGTERM,
    // number 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Whether the monitor came to wait for changes, watching the store's directory `dir`, before
  // the deadline: from then on it sees every write.
  bool watching(const std::string& dir) {
    // Both conditions must hold at once. Waiting in poll alone does not show that this directory
    // is watched, and a watch alone does not show that the monitor has finished starting. Two call
    // numbers are accepted because the C library may use either one for poll.
    return yarvel::testing::wait_until([&] {
      const long call = yarvel::testing::blocked_in_syscall(pid_);
      return (call == SYS_poll || call == SYS_ppoll) &&
             yarvel::testing::watches_directory(pid_, dir);
    });
  }
  // The next line, or "" when none came within the deadline.
  std::string line(std::chrono::seconds deadline = std::chrono::seconds(10)) {
    // The deadline is a fixed point in time, so a line that arrives in many small pieces cannot
    // stretch the wait: each round polls just for what is left. The clock is the steady one, which
    // a change of the system time does not move.
    auto end = std::chrono::steady_clock::now() + deadline;
    while (buffer_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      // Covers a timeout and an interrupted call alike. The loop works out the remaining time
      // again and gives up there if none is left.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      // At the end of the stream this returns at once, since no further line can come. Part of a
      // line that was already read stays in buffer_ and is not returned.
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    // One read may bring several lines. For "name: 'seen'\nsize: 33\n" the first call returns the
    // name line with its newline, and the next call finds the size line in the buffer without
    // polling.
    size_t nl = buffer_.find('\n');
    std::string first = buffer_.substr(0, nl + 1);
    buffer_.erase(0, nl + 1);
    return first;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  // True once exit_status() has collected the child; pid_ must not be used after that.
  bool ended_ = false;
  // Bytes read from the pipe but not yet returned by line().
  std::string buffer_;
};

TEST_F(Ysettings, MonitorReportsChangesFromOtherProcesses) {
  // Make the store exist first, so that the monitor's first look finds the same file.
  out({"set", "org.example.app", "ratio", "0.25"});
  {
    Monitor all({YSETTINGS, "monitor", "org.example.app"}, options);
    Monitor one({YSETTINGS, "monitor", "org.example.app", "size"}, options);
    // Neither write may happen before both monitors wait for changes, or one could come too early
    // to be reported.
    ASSERT_TRUE(all.watching(tmp.file("config") + "/yarvel"));
    ASSERT_TRUE(one.watching(tmp.file("config") + "/yarvel"));
    out({"set", "org.example.app", "name", "seen"});
    out({"set", "org.example.app", "size", "33"});
    EXPECT_EQ(all.line(), "name: 'seen'\n");
    EXPECT_EQ(all.line(), "size: 33\n");
    // The name was changed before the size, yet the first line here is the size: given a key, the
    // monitor reports that key alone.
    EXPECT_EQ(one.line(), "size: 33\n");
    // A reset is reported as a change to the value now in force, the default 10.
    out({"reset", "org.example.app", "size"});
    EXPECT_EQ(one.line(), "size: 10\n");
  }
}

TEST_F(Ysettings, ConcurrentWritersLoseNothing) {
  // The schema has no path, so every writer can use the same 200 keys under a path of its own. The
  // default -1 lies outside the stored values 0 to 15 and so marks a lost write. Compiling into
  // schemas replaces the example schemas for this test.
  std::string xml = "<schemalist><schema id='org.example.stress'>";
  for (int k = 0; k < 200; ++k) {
    xml += "<key name='k" + std::to_string(k) + "' type='i'><default>-1</default></key>";
  }
  xml += "</schema></schemalist>";
  compile(schemas, xml);
  std::vector<std::thread> writers;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves. The initial -1 cannot be taken for success.
  std::vector<int> statuses(16, -1);
  for (int w = 0; w < 16; ++w) {
    // w is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them, as they are joined below.
    writers.emplace_back([&, w] {
      // Each set is a process of its own, 16 times 200 or 3200 in all, and each rewrites the one
      // store file. If two of them read the same old content, the later replacement would drop the
      // other's key. The shell stops at the first failure, so a status of 0 means that all 200
      // sets reported success.
      std::string script = "for k in $(seq 0 199); do \"$0\" set org.example.stress:/w" +
                           std::to_string(w) + "/ k$k " + std::to_string(w) +
                           " || exit 1; done";
      ToolOptions o = options;
      o.timeout_seconds = 600;
      statuses[w] = run_tool({"/bin/sh", "-c", script, YSETTINGS}, o).status;
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < 16; ++w) EXPECT_EQ(statuses[w], 0) << "writer " << w;
  // Each path must hold its own writer's number. Three keys are checked by value, from the start,
  // the middle and the end of the run; the search for -1 then covers the other keys, since a lost
  // one would print its default.
  for (int w = 0; w < 16; ++w) {
    std::string listed = out({"list-recursively", "org.example.stress:/w" + std::to_string(w) + "/"});
    std::string expected;
    for (const char* k : {"k0 ", "k150 ", "k199 "}) {
      expected = std::string("org.example.stress ") + k + std::to_string(w) + "\n";
      EXPECT_NE(listed.find(expected), std::string::npos) << "writer " << w << " " << k;
    }
    EXPECT_EQ(listed.find(" -1\n"), std::string::npos) << "writer " << w << " lost a value";
  }
}

TEST_F(Ysettings, FailedWriteLeavesTheStoreWhole) {
  out({"set", "org.example.app", "name", std::string(3000, 'x')});
  std::string before = read_file(store());
  // A file-size limit below the store's size makes writing the new store fail. It works for root
  // too, where a read-only directory would not stop the write.
  std::string script = "ulimit -f 1; trap '' XFSZ; exec \"$0\" set org.example.app size 50";
  ToolResult r = run_tool({"/bin/sh", "-c", script, YSETTINGS}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
  EXPECT_EQ(read_file(store()), before);
  EXPECT_EQ(out({"get", "org.example.app", "size"}), "10\n");
  // No temporary file is left beside the store.
  EXPECT_EQ(run_tool({"/bin/sh", "-c", "ls -A \"$0\" | grep -v -e '^settings$' -e '^settings.lock$' | wc -l",
                      tmp.file("config") + "/yarvel"})
                .out,
            "0\n");
}

TEST_F(Ysettings, DamagedStoreIsNeitherReplacedNorAWriteReportedAsDone) {
  // The header and the size line are well formed; the last line has no equals sign. One such line
  // condemns the whole file: the read below gives the default 10 and not the 20 that stands before
  // the damage.
  const std::string damaged = "[/org/example/app/]\nsize=20\nthis line is no key\n";
  tmp.write("config/yarvel/settings", damaged);
  // A write carries the store's other content over into the new file, which it cannot do for
  // content it failed to parse. It has to fail and leave the file as it is, byte for byte.
  ToolResult r = ys({"set", "org.example.app", "name", "x"});
  EXPECT_EQ(r.status, 1);
  // The message says which file is at fault.
  EXPECT_NE(r.err.find("Settings file '" + store() + "' is damaged: "), std::string::npos) << r.err;
  EXPECT_EQ(read_file(store()), damaged);
  // Reading goes on with the defaults, with a warning naming the file.
  ToolResult get = ys({"get", "org.example.app", "size"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, "10\n");
  EXPECT_NE(get.err.find(store()), std::string::npos) << get.err;
}

}  // namespace

TEST_F(Ysettings, OutputThatCannotBeWrittenIsAFailure) {
  out({"set", "org.example.app", "name", "stored"});
  const std::string full = "Failed to write output: No space left on device\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "org.example.app", "name"},
        {"range", "org.example.app", "colour"},
        {"list-recursively"},
        {"help"}}) {
    // The shell points standard output at /dev/full, where writing fails for lack of space, and
    // replaces itself with the tool. Standard error is not redirected, so the message still
    // reaches the test. The tool's path is $0 and its arguments are "$@", which keeps each one
    // whole.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", YSETTINGS};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult r = run_tool(argv, options);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, full) << args[0];
  }
  // A monitor whose changes cannot be written stops at the first one.
  int dev_full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(dev_full, 0);
  // The monitor's standard output goes to the full device and its standard error to the pipe, so
  // line() below reads the error message. The earlier set has created the store's directory, which
  // watching() asks for.
  Monitor monitor({YSETTINGS, "monitor", "org.example.app"}, options, dev_full);
  close(dev_full);
  ASSERT_TRUE(monitor.watching(tmp.file("config") + "/yarvel"));
  out({"set", "org.example.app", "name", "changed"});
  EXPECT_EQ(monitor.line(), full);
  EXPECT_EQ(monitor.exit_status(), 1);
}

TEST_F(Ysettings, StoreOrLocksFileThatIsNoRegularFileIsNamedAndNotRead) {
  // A FIFO with no writer would hold a reader for ever; /dev/zero would fill memory.
  std::string fifo = tmp.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Creates the store's directory, so that the link in its place can be made without running a set
  // first.
  tmp.write("config/yarvel/.keep", "");
  // A tool that did try to read one of these files then fails the test by timeout instead of
  // hanging it.
  options.timeout_seconds = 20;
  for (const std::string& special : {fifo, std::string("/dev/zero")}) {
    ASSERT_EQ(symlink(special.c_str(), store().c_str()), 0);
    ToolResult get = ys({"get", "org.example.app", "size"});
    EXPECT_EQ(get.status, 0) << special;
    EXPECT_EQ(get.out, "10\n");
    EXPECT_NE(get.err.find("Ignoring settings file " + store() + ": "), std::string::npos) << get.err;
    EXPECT_NE(get.err.find("Not a regular file"), std::string::npos) << get.err;
    // Reading can fall back to defaults with a warning, but a write needs the old content and so
    // must fail.
    ToolResult set = ys({"set", "org.example.app", "size", "20"});
    EXPECT_EQ(set.status, 1) << special;
    EXPECT_EQ(set.err, "Failed to read file '" + store() + "': Not a regular file\n");
    // The node is left as it was.
    struct stat st;
    ASSERT_EQ(lstat(store().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The link has to go before the second half, which varies the locks file alone: there a set
    // must succeed and make an ordinary store.
    ASSERT_EQ(unlink(store().c_str()), 0);

    // An unreadable kind of locks file counts as no locks: the key is reported writable and the
    // set goes through, each with a warning.
    options.env["YSETTINGS_LOCKS"] = special;
    ToolResult writable = ys({"writable", "org.example.app", "size"});
    EXPECT_EQ(writable.status, 0) << special;
    EXPECT_EQ(writable.out, "true\n");
    EXPECT_NE(writable.err.find("Ignoring locks file " + special + ": "), std::string::npos)
        << writable.err;
    ToolResult locked_set = ys({"set", "org.example.app", "size", "20"});
    EXPECT_EQ(locked_set.status, 0) << locked_set.err;
    // One warning however many keys are checked.
    ToolResult reset = ys({"reset-recursively", "org.example.app"});
    EXPECT_EQ(reset.status, 0);
    EXPECT_EQ(std::count(reset.err.begin(), reset.err.end(), '\n'), 1) << reset.err;
    // Restores the private locks path and removes the store just made. Otherwise the next round
    // would show the locks warning in its first half, and symlink() would fail because the name is
    // taken.
    options.env["YSETTINGS_LOCKS"] = tmp.file("locks");
    ASSERT_EQ(unlink(store().c_str()), 0);
  }
}

TEST_F(Ysettings, StoreBehindALinkIsWrittenThroughToItsTarget) {
  // Configuration kept elsewhere (a repository of dot files) and linked into place.
  tmp.write("dotfiles/settings", "# mine\n[/org/example/app/]\nname='linked'\n");
  std::string target = tmp.file("dotfiles/settings");
  // Differs from the 0600 that a newly made store gets, so the check at the end can tell a kept
  // mode from a fresh one.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  tmp.write("config/yarvel/.keep", "");
  // A relative link is resolved from the directory it stands in: from config/yarvel, ../../ leads
  // back to the temporary directory and then to dotfiles/settings.
  ASSERT_EQ(symlink("../../dotfiles/settings", store().c_str()), 0);
  EXPECT_EQ(out({"get", "org.example.app", "name"}), "'linked'\n");
  out({"set", "org.example.app", "size", "20"});
  out({"reset", "org.example.app", "name"});

  struct stat st;
  ASSERT_EQ(lstat(store().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  // readlink() does not end the text with a null byte. The zeroed buffer and the size passed one
  // short of it make sure that one follows.
  char link[256] = {};
  ASSERT_GT(readlink(store().c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "../../dotfiles/settings");
  // The user's comment line survives both writes. The reset takes out the name line and leaves its
  // group, which now holds the new size.
  EXPECT_EQ(read_file(target), "# mine\n[/org/example/app/]\nsize=20\n");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(out({"get", "org.example.app", "size"}), "20\n");
}

TEST_F(Ysettings, WriterRemovesOnlyTemporariesWhoseWritersAreGone) {
  // The store is a link: writers make their temporary files beside its target.
  tmp.write("dotfiles/mine", "");
  tmp.write("config/yarvel/.keep", "");
  ASSERT_EQ(symlink("../../dotfiles/mine", store().c_str()), 0);
  out({"set", "org.example.app", "size", "20"});
  const std::string dir = tmp.file("dotfiles");
  // What `kill -9` during a write leaves: a temporary file that nobody holds a lock on.
  const char* dead[] = {".mine.yarvel-tmp-Ab3dE9", ".mine.yarvel-tmp-000000"};
  // A writer still at work (it holds the lock), and old files of the user's own that look alike.
  const char* live = ".mine.yarvel-tmp-Slow01";
  // Each name misses the pattern in one way: the first three lack the marker, the fourth has five
  // characters after it where the temporary names have six, and the last belongs to a file called
  // other, not to mine.
  const char* own[] = {"mine.backup", "mine.orig01", "mine.bak123", ".mine.yarvel-tmp-Ab3dE",
                       ".other.yarvel-tmp-Ab3dE9"};
  timespec old_times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const char* name : dead) tmp.write("dotfiles/" + std::string(name), "[half");
  for (const char* name : own) tmp.write("dotfiles/" + std::string(name), "mine");
  tmp.write("dotfiles/" + std::string(live), "[half");
  // Everything in the directory is dated an hour back, the live writer's file too. Age therefore
  // cannot tell the dead files from the live one; the lock is the one difference left.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // The lock belongs to this open descriptor and ends when it is closed. O_CLOEXEC keeps the tools
  // started below from inheriting it across exec and so holding the lock longer.
  int held = open((dir + "/" + live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  // Reading leaves everything alone; a write removes the dead writers' files only.
  out({"get", "org.example.app", "size"});
  for (const char* name : dead) EXPECT_TRUE(yarvel::testing::file_exists(dir + "/" + name)) << name;
  out({"set", "org.example.app", "size", "30"});
  for (const char* name : dead) EXPECT_FALSE(yarvel::testing::file_exists(dir + "/" + name)) << name;
  for (const char* name : own) EXPECT_TRUE(yarvel::testing::file_exists(dir + "/" + name)) << name;
  EXPECT_TRUE(yarvel::testing::file_exists(dir + "/" + live));
  // Releases the lock, after which the file looks like any other left by a dead writer. The get
  // that follows does not clean up; the next set does.
  close(held);
  EXPECT_EQ(out({"get", "org.example.app", "size"}), "30\n");
  // Once its writer is gone, the last one goes too.
  out({"set", "org.example.app", "size", "40"});
  EXPECT_FALSE(yarvel::testing::file_exists(dir + "/" + live));
}

TEST_F(Ysettings, MonitorKeepsReportingAfterTheStoreDirectoriesAreMadeAgain) {
  out({"set", "org.example.app", "ratio", "0.25"});
  // Watches the name alone, so the loss of the stored ratio when the directory is removed adds no
  // line between the expected ones.
  Monitor monitor({YSETTINGS, "monitor", "org.example.app", "name"}, options);
  ASSERT_TRUE(monitor.watching(tmp.file("config") + "/yarvel"));
  out({"set", "org.example.app", "name", "first"});
  EXPECT_EQ(monitor.line(), "name: 'first'\n");
  // The store's directory, then the one above it, removed and made again, more than once.
  int round = 0;
  // Each directory is removed twice, because a monitor might set its watch up again once and then
  // miss the next removal. The value differs in every round, value1 to value4, so a late line from
  // an earlier round cannot pass for the current one.
  for (const char* removed : {"config/yarvel", "config", "config/yarvel", "config"}) {
    std::string value = "value" + std::to_string(++round);
    // Removing the directory takes the stored value with it; the next write makes it again.
    ASSERT_EQ(run_tool({"/bin/rm", "-rf", tmp.file(removed)}).status, 0);
    EXPECT_EQ(monitor.line(), "name: 'app'\n") << removed;
    out({"set", "org.example.app", "name", value});
    EXPECT_EQ(monitor.line(), "name: '" + value + "'\n") << removed;
  }
}

TEST_F(Ysettings, MonitorOfALinkedStoreSeesChangesMadeAtItsTarget) {
  tmp.write("dotfiles/yarvel/settings", "[/org/example/app/]\nname='linked'\n");
  tmp.write("config/yarvel/.keep", "");
  ASSERT_EQ(symlink("../../dotfiles/yarvel/settings", store().c_str()), 0);
  Monitor monitor({YSETTINGS, "monitor", "org.example.app", "name"}, options);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Written by a process that knows the target only.
  ToolOptions direct = options;
  // With this as its configuration directory, the other process finds dotfiles/yarvel/settings as
  // its own plain store. It replaces the file there and touches nothing in the directory that
  // holds the link, so a monitor watching just the link's directory would miss the change.
  direct.env["XDG_CONFIG_HOME"] = tmp.file("dotfiles");
  ToolResult set = run_tool({YSETTINGS, "set", "org.example.app", "name", "outside"}, direct);
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(monitor.line(), "name: 'outside'\n");
  // This write goes through the link and ends at the same target, and has to be seen as well.
  out({"set", "org.example.app", "name", "inside"});
  EXPECT_EQ(monitor.line(), "name: 'inside'\n");
}

TEST_F(Ysettings, LinkLoopAtTheStoreFailsAndChangesNothing) {
  tmp.write("config/yarvel/.keep", "");
  // The two names point at each other, so following either never reaches a file and the system
  // gives up with its error for too many links. Even a recursive reset, which makes no store when
  // there is nothing to reset, has to report this as a failure.
  ASSERT_EQ(symlink("settings.b", store().c_str()), 0);
  ASSERT_EQ(symlink("settings", (store() + ".b").c_str()), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "org.example.app", "size", "20"},
        {"reset-recursively", "org.example.app"}}) {
    ToolResult r = ys(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "Failed to open file '" + store() + "': Too many levels of symbolic links\n")
        << args[0];
  }
  for (const std::string& link : {store(), store() + ".b"}) {
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  // The exact listing shows that the failed commands left neither a temporary file nor a lock file
  // behind.
  EXPECT_EQ(run_tool({"/bin/ls", "-A", tmp.file("config/yarvel")}).out, ".keep\nsettings\nsettings.b\n");
}

TEST_F(Ysettings, WithoutAHomeDirectoryNothingIsWrittenUnderTheRoot) {
  // Switching to another user with setpriv, as done below, takes root; for anyone else the test is
  // skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as a user without a password entry";
  // A user that the password database does not know, with HOME unset and then empty.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(schemas.c_str(), 0755), 0);
  options.env.erase("XDG_CONFIG_HOME");
  options.env["XDG_CONFIG_HOME"] = std::nullopt;
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    options.env["HOME"] = home;
    auto as_stranger = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", YSETTINGS});
      return run_tool(args, options);
    };
    ToolResult set = as_stranger({"set", "org.example.app", "size", "20"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.err,
              "Cannot find the home directory: HOME is not set and user 4242 has no home directory "
              "in the password database\n");
    // Reading needs no home directory: with no place for a store, the defaults apply.
    ToolResult get = as_stranger({"get", "org.example.app", "size"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "10\n");
    // An empty HOME put in front of /.config would name this path at the root of the file system,
    // which is where a careless write would end up.
    EXPECT_FALSE(yarvel::testing::file_exists("/.config/yarvel/settings"));
  }
}

TEST_F(Ysettings, DamagedCompiledSchemaFileIsSkippedWithAWarningNamingIt) {
  const std::string xml =
      "<schemalist>"
      "<schema id='org.craft.one' path='/org/craft/one/'>"
      "<key name='abcdef' type='s'><default>'x'</default></key>"
      "<key name='zz' type='i'><default>1</default></key>"
      "<key name='mode' type='s'><choices><choice value='fast'/><choice value='slow'/></choices>"
      "<default>'fast'</default></key>"
      "<child name='kid' schema='org.craft.kid'/></schema>"
      "<schema id='org.craft.kid' path='/org/craft/kid/'>"
      "<key name='k' type='b'><default>true</default></key></schema>"
      "</schemalist>";
  // Each edit keeps the file's layout and so passes the checks of the table file itself.
  struct Damage {
    // from and to have the same length in every case, so all offsets in the compiled file stay
    // valid. problem is the part of the warning that names the fault.
    std::string from, to;
    const char* problem;
  };
  std::vector<Damage> cases = {
      {"abcdef", std::string("\xff\xfe\x01\x02\x03\x04", 6), "has a name that is not text"},
      {"abcdef", "abcdeg", "key 'abcdeg' is not found by its name"},
      {"org.craft.one", std::string("org.cr\x01" "ft.one", 13), "a schema id is not text"},
      {"/org/craft/one/", "//rg/craft/one/", "entry '.path' is damaged"},
      // The type of the record of key zz, "(i)": no longer a tuple.
      {"(i)", "iii", "Damaged record for key 'zz'"},
      // A choice that is not UTF-8 cannot become a string value.
      {"slow", std::string("sl\xff" "w", 4), "Damaged record for key 'mode'"},
      {"org.craft.kid", std::string("org.craft.ki\xc3", 13),
       "child 'kid/' does not name a schema"},
  };
  compile(schemas, xml);
  std::string good = read_file(schemas + "/yschemas.compiled");
  // The item of key zz without its parent (the word after its hash): still found by its name.
  uint32_t hash = 5381;
  for (char c : std::string("zz")) hash = hash * 33 + static_cast<uint32_t>(c);
  std::string hash_bytes;
  // Lowest byte first, as the file stores it: 79 7a 59 00 for this key.
  for (int i = 0; i < 4; ++i) hash_bytes += static_cast<char>(hash >> (8 * i));
  const size_t zz = good.find(hash_bytes);
  ASSERT_NE(zz, std::string::npos);
  // The eight bytes replaced are the hash and the parent word after it. The hash is written back
  // unchanged, so a lookup by name still works, and a parent of all ones marks an item without
  // one.
  cases.push_back({good.substr(zz, 8), hash_bytes + "\xff\xff\xff\xff", "key 'zz' has no parent"});
  std::string file = tmp.file("crafted") + "/yschemas.compiled";
  // The damaged file's directory comes first in the search path, so its schemas would be used if
  // the file were accepted. The sound file in the second directory supplies the output checked
  // below.
  options.env["YSETTINGS_SCHEMA_DIR"] = tmp.file("crafted") + ":" + schemas;
  for (const auto& c : cases) {
    // Every round starts from the sound bytes, so each file carries a single fault. The edit
    // changes the first occurrence, and the ASSERT stops a pattern that is not there before
    // replace() would throw.
    std::string bytes = good;
    size_t at = bytes.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    bytes.replace(at, c.from.size(), c.to);
    tmp.write("crafted/yschemas.compiled", bytes);
    // The same schemas stand in the sound file below: they are listed from there.
    ToolResult r = ys({"list-recursively"});
    EXPECT_EQ(r.status, 0) << c.to;
    // The kid schema appears twice: once from its own walk, and again as the child of
    // org.craft.one. The output is the same in every round, since none of it may come from the
    // damaged file.
    EXPECT_EQ(r.out,
              "org.craft.kid k true\norg.craft.one abcdef 'x'\norg.craft.one mode 'fast'\n"
              "org.craft.one zz 1\norg.craft.kid k true\n")
        << c.to;
    EXPECT_NE(r.err.find("WARNING: Ignoring damaged schema file " + file + ": "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find("CRITICAL"), std::string::npos) << r.err;
  }
}

TEST_F(Ysettings, CompiledSchemaFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  // A FIFO with no writer would hold an open() for ever.
  std::string dir = tmp.file("special");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/yarvel").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/yarvel/schemas").c_str(), 0700), 0);
  const std::string fifo = dir + "/yarvel/schemas/yschemas.compiled";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The data variables are searched in yarvel/schemas below them, where the FIFO lies, while
  // YSETTINGS_SCHEMA_DIR names a schema directory directly. The link lets the one directory serve
  // for both, and so the warning names the link in the first case and the FIFO itself in the other
  // two.
  ASSERT_EQ(symlink("yarvel/schemas/yschemas.compiled", (dir + "/yschemas.compiled").c_str()), 0);
  options.timeout_seconds = 20;
  const std::string refused = "Not a regular file";
  // A directory asked for on the command line has to work, so here the same file makes the command
  // fail instead of being skipped with a warning.
  ToolResult schemadir = ys({"--schemadir", dir + "/yarvel/schemas", "list-schemas"});
  EXPECT_EQ(schemadir.status, 1);
  EXPECT_EQ(schemadir.err, "Could not load schemas from " + dir + "/yarvel/schemas: Failed to read file '" +
                               fifo + "': " + refused + "\n");
  // In a directory of the search path it is skipped with a warning naming it; the other
  // directories still count.
  for (const auto& [variable, value, named] :
       {std::tuple<std::string, std::string, std::string>{"YSETTINGS_SCHEMA_DIR", dir + ":" + schemas,
                                                          dir + "/yschemas.compiled"},
        {"XDG_DATA_HOME", dir, fifo},
        {"XDG_DATA_DIRS", dir, fifo}}) {
    // Each round changes one variable in a copy, so the three places are tested one at a time. The
    // example schemas stay reachable each time, which is why the get can still print 10.
    ToolOptions o = options;
    o.env[variable] = value;
    if (variable != "YSETTINGS_SCHEMA_DIR") o.env["YSETTINGS_SCHEMA_DIR"] = schemas;
    ToolResult r = run_tool({YSETTINGS, "get", "org.example.app", "size"}, o);
    EXPECT_EQ(r.status, 0) << variable;
    EXPECT_EQ(r.out, "10\n") << variable;
    EXPECT_NE(r.err.find("WARNING: Ignoring schema file " + named + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

