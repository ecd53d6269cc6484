/*
 * Runs argument lists through an option parser and compares what is left of the list, the
 * variables its entries point at, and the error or help text. TestContext holds both the parser
 * and the Targets its entries write to, so one comparison shows what was set and what kept its
 * default. Parsing edits the list in place, so each case is copied first. The help tests pin the
 * exact text, column widths included.
 */
#include "base/core/option.h"

#include <gtest/gtest.h>

#include "base/core/log.h"

using namespace yarvel;

namespace {

using Strings = std::vector<std::string>;

// The targets of the test context, in a form that compares as a whole.
struct Targets {
  bool verbose = false;
  std::optional<std::string> output;
  // Starts at -1 so that an explicit 0, as in "-t0", differs from an option not given.
  int timeout = -1;
  Strings sourcedirs;
  Strings schema_files;
  bool system = false;
  std::optional<std::string> address;

  bool operator==(const Targets&) const = default;
};

// A context like a tool's: main options with and without short forms, a repeatable option, a
// hidden one, and a group of connection options.
struct TestContext {
  // The entries hold addresses of fields of t, so a TestContext must stay where it was built: a
  // copied context would still write into the first object's targets.
  explicit TestContext(bool help = true, bool ignore_unknown = false) : context("FILE") {
    context.set_summary("Compile a thing.");
    context.set_description("See the manual for more.");
    context.set_help_enabled(help);
    context.set_ignore_unknown_options(ignore_unknown);
    context.set_program_name("tool");
    // The help lists entries in this order. A 0 in place of the letter means no short form, and
    // the hidden entry parses like the others but gets no help line.
    context.add_main_entries({
        {"verbose", 'v', 0, OptionArg::None, &t.verbose, "Say more"},
        {"output", 'o', 0, OptionArg::Filename, &t.output, "Name of the output file", "FILE"},
        {"timeout", 't', 0, OptionArg::Int, &t.timeout, "Timeout in seconds"},
        {"sourcedir", 0, 0, OptionArg::FilenameArray, &t.sourcedirs, "Where files are read from", "DIRECTORY"},
        {"schema-file", 0, OPTION_FLAG_HIDDEN, OptionArg::FilenameArray, &t.schema_files, "hidden"},
    });
    OptionGroup connection("connection", "Connection Endpoint Options:",
                           "Options specifying the connection endpoint");
    connection.add_entries({
        {"system", 'y', 0, OptionArg::None, &t.system, "Connect to the system bus"},
        {"address", 'a', 0, OptionArg::String, &t.address, "Connect to given D-Bus address"},
    });
    context.add_group(std::move(connection));
  }
  Targets t;
  OptionContext context;
};

// args[0] is the program name, which parse() leaves in place; failure messages print args[1], so a
// case needs at least two arguments.
struct ParseCase {
  Strings args;
  Strings rest;
  Targets expected;
};

Targets with(void (*set)(Targets&)) {
  Targets t;
  set(t);
  return t;
}

}  // namespace

TEST(OptionParse, EachSyntaxSetsItsTargetAndLeavesTheRestInOrder) {
  // A separate value is taken even when it starts with a dash: "--output --verbose" sets output to
  // "--verbose". In a cluster, a letter that takes a value claims the remainder, so "-yvoa.c" sets
  // system and verbose and gives output "a.c". A first "--" is dropped and ends option parsing,
  // while "-" stays as an ordinary argument. Repeating --output keeps the last value; repeating
  // --sourcedir appends.
  const ParseCase cases[] = {
      {{"p", "--output=a.c", "x"}, {"p", "x"}, with([](Targets& t) { t.output = "a.c"; })},
      {{"p", "--output", "a.c"}, {"p"}, with([](Targets& t) { t.output = "a.c"; })},
      {{"p", "-o", "a.c"}, {"p"}, with([](Targets& t) { t.output = "a.c"; })},
      {{"p", "-oa.c"}, {"p"}, with([](Targets& t) { t.output = "a.c"; })},
      {{"p", "--output="}, {"p"}, with([](Targets& t) { t.output = ""; })},
      {{"p", "--output", "--verbose"}, {"p"}, with([](Targets& t) { t.output = "--verbose"; })},
      {{"p", "-o", "a", "--output", "b"}, {"p"}, with([](Targets& t) { t.output = "b"; })},
      {{"p", "-vo", "a.c"}, {"p"}, with([](Targets& t) { t.verbose = true; t.output = "a.c"; })},
      {{"p", "-yvoa.c"}, {"p"}, with([](Targets& t) { t.system = t.verbose = true; t.output = "a.c"; })},
      {{"p", "x", "--verbose", "y"}, {"p", "x", "y"}, with([](Targets& t) { t.verbose = true; })},
      {{"p", "--", "--verbose", "-v"}, {"p", "--verbose", "-v"}, Targets{}},
      {{"p", "-", "a"}, {"p", "-", "a"}, Targets{}},
      {{"p", "--sourcedir", "a", "x", "--sourcedir=b"}, {"p", "x"},
       with([](Targets& t) { t.sourcedirs = {"a", "b"}; })},
      {{"p", "--timeout", "0x10"}, {"p"}, with([](Targets& t) { t.timeout = 16; })},
      {{"p", "-t", "-5"}, {"p"}, with([](Targets& t) { t.timeout = -5; })},
      {{"p", "-t0"}, {"p"}, with([](Targets& t) { t.timeout = 0; })},
      {{"p", "--system", "--address", "unix:path=/x"}, {"p"},
       with([](Targets& t) { t.system = true; t.address = "unix:path=/x"; })},
      {{"p", "--schema-file", "a.xml", "--schema-file", "b.xml"}, {"p"},
       with([](Targets& t) { t.schema_files = {"a.xml", "b.xml"}; })},
  };
  for (const ParseCase& c : cases) {
    TestContext tc;
    Strings args = c.args;
    YError error;
    ASSERT_TRUE(tc.context.parse(args, &error)) << c.args[1] << ": " << error.message;
    EXPECT_EQ(args, c.rest) << c.args[1];
    EXPECT_TRUE(tc.t == c.expected) << c.args[1];
    EXPECT_FALSE(tc.context.help_request());
  }
}

// The leftmost failure wins: "--frob --output" reports the unknown option, not the missing value
// after it. For a cluster the message names just the failing letter, so "-vx" gives "-x".
// Abbreviations are not matched, hence "--verb" is unknown, and a number must use up its whole
// text, so "5s" is refused.
TEST(OptionParse, ReportsTheFirstErrorNamingTheOption) {
  struct Case {
    Strings args;
    OptionError code;
    const char* message;
  } const cases[] = {
      {{"p", "--frob"}, OptionError::UnknownOption, "Unknown option --frob"},
      {{"p", "--frob=1"}, OptionError::UnknownOption, "Unknown option --frob"},
      {{"p", "-x"}, OptionError::UnknownOption, "Unknown option -x"},
      {{"p", "-vx"}, OptionError::UnknownOption, "Unknown option -x"},
      {{"p", "--verb"}, OptionError::UnknownOption, "Unknown option --verb"},
      {{"p", "--output"}, OptionError::BadValue, "Missing argument for --output"},
      {{"p", "-vo"}, OptionError::BadValue, "Missing argument for -o"},
      {{"p", "--timeout", "x"}, OptionError::BadValue, "Cannot parse integer value 'x' for --timeout"},
      {{"p", "-t5s"}, OptionError::BadValue, "Cannot parse integer value '5s' for -t"},
      {{"p", "--timeout="}, OptionError::BadValue, "Cannot parse integer value '' for --timeout"},
      {{"p", "--timeout", "99999999999"}, OptionError::BadValue,
       "Integer value '99999999999' for --timeout out of range"},
      {{"p", "--verbose=yes"}, OptionError::BadValue, "Option --verbose does not take a value"},
      {{"p", "--frob", "--output"}, OptionError::UnknownOption, "Unknown option --frob"},
  };
  for (const Case& c : cases) {
    TestContext tc;
    Strings args = c.args;
    YError error;
    EXPECT_FALSE(tc.context.parse(args, &error)) << c.message;
    EXPECT_TRUE(error.is(c.code)) << c.message;
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(args, c.args) << "arguments stay as they were";
  }
}

// Everything before --frob is valid, so parse() has to hold values back until the whole list is
// accepted; writing each one as it is read would leave verbose, output and sourcedirs changed.
TEST(OptionParse, FailedParseChangesNoTarget) {
  TestContext tc;
  Strings args = {"p", "-v", "--output=a", "--sourcedir", "d", "--frob"};
  EXPECT_FALSE(tc.context.parse(args, nullptr));
  EXPECT_TRUE(tc.t == Targets{});
}

// Unknown options stay in the list, in order, among the positional arguments. A cluster with an
// unknown letter is kept whole: "-vx" is not cut down to "-x".
TEST(OptionParse, UnknownOptionsCanPassThrough) {
  TestContext tc(true, true);
  Strings args = {"p", "--frob", "-v", "-vx", "--dest=a", "pos", "--output", "o"};
  YError error;
  ASSERT_TRUE(tc.context.parse(args, &error)) << error.message;
  EXPECT_EQ(args, (Strings{"p", "--frob", "-vx", "--dest=a", "pos"}));
  EXPECT_TRUE(tc.t == with([](Targets& t) { t.verbose = true; t.output = "o"; }));
}

TEST(OptionParse, EntriesWhoseTargetDoesNotFitAreRefused) {
  std::vector<std::string> lines;
  // The handler captures lines by reference, so it has to be replaced before lines goes out of
  // scope.
  log_set_handler([&](std::string_view, LogLevel, std::string_view m) { lines.emplace_back(m); });
  bool flag = false;
  std::optional<std::string> text;
  OptionContext context;
  // The first entry is refused when it is added, with one log line, and the next is still
  // registered. That is why --fine is accepted below and --wrong is reported as unknown.
  context.add_main_entries({
      {"wrong", 0, 0, OptionArg::Int, &flag, "int option with a bool target"},
      {"fine", 0, 0, OptionArg::String, &text, "ok"},
  });
  log_set_handler({});
  EXPECT_EQ(lines.size(), 1u);
  Strings args = {"p", "--fine", "v", "--wrong", "1"};
  YError error;
  EXPECT_FALSE(context.parse(args, &error));
  EXPECT_EQ(error.message, "Unknown option --wrong");
}

// Descriptions share one column across all sections, two spaces past the widest label: "
// --sourcedir=DIRECTORY" is 27 characters, so they start after 29. An entry without a value name,
// such as --timeout, shows no "=" although it takes a value.
TEST(OptionHelp, LayoutOfAllSections) {
  TestContext tc;
  EXPECT_EQ(tc.context.help(),
            "Usage:\n"
            "  tool [OPTION...] FILE\n"
            "\n"
            "Compile a thing.\n"
            "\n"
            "Help Options:\n"
            "  -h, --help                 Show help options\n"
            "      --help-all             Show all help options\n"
            "      --help-connection      Options specifying the connection endpoint\n"
            "\n"
            "Application Options:\n"
            "  -v, --verbose              Say more\n"
            "  -o, --output=FILE          Name of the output file\n"
            "  -t, --timeout              Timeout in seconds\n"
            "      --sourcedir=DIRECTORY  Where files are read from\n"
            "\n"
            "Connection Endpoint Options:\n"
            "  -y, --system               Connect to the system bus\n"
            "  -a, --address              Connect to given D-Bus address\n"
            "\n"
            "See the manual for more.\n");
  // The column is worked out from the labels shown: here "  -a, --address" is the widest at 15
  // characters, so descriptions start after 17.
  EXPECT_EQ(tc.context.help(false, "connection"),
            "Usage:\n"
            "  tool [OPTION...] FILE\n"
            "\n"
            "Connection Endpoint Options:\n"
            "  -y, --system   Connect to the system bus\n"
            "  -a, --address  Connect to given D-Bus address\n");
}

// As no option shown has a letter, the room for "-x, " is left out and labels start after two
// blanks. A line feed inside an entry's description continues under the description column, here
// after 25 characters.
TEST(OptionHelp, WithoutHelpOptionsOrShortForms) {
  bool strict = false;
  std::optional<std::string> target;
  OptionContext context;
  context.set_help_enabled(false);
  context.set_description("Commands:\n  help         Shows this information\n");
  context.add_main_entries({
      {"targetdir", 0, 0, OptionArg::Filename, &target, "where to store the file", "DIRECTORY"},
      {"strict", 0, 0, OptionArg::None, &strict, "Abort on any errors\nin schemas"},
  });
  // No program name was set, so the usage line takes it from this parse: the directory is cut off
  // and "ydbus call" is kept, space included.
  Strings args = {"/usr/bin/ydbus call"};
  ASSERT_TRUE(context.parse(args, nullptr));
  EXPECT_EQ(context.help(),
            "Usage:\n"
            "  ydbus call [OPTION...]\n"
            "\n"
            "Application Options:\n"
            "  --targetdir=DIRECTORY  where to store the file\n"
            "  --strict               Abort on any errors\n"
            "                         in schemas\n"
            "\n"
            "Commands:\n"
            "  help         Shows this information\n");
}

// A help option ends the parse with success, so in "-v -h --frob" the unknown option is not
// reported. The letter also works inside a cluster, as in "-v?".
TEST(OptionHelp, HelpOptionsStopTheParseAndAskForText) {
  struct Case {
    Strings args;
    bool main_only;
    const char* group;
  } const cases[] = {
      {{"p", "--help"}, true, ""},
      {{"p", "-v", "-h", "--frob"}, true, ""},
      {{"p", "-v?"}, true, ""},
      {{"p", "x", "--help-all"}, false, ""},
      {{"p", "--help-connection"}, false, "connection"},
  };
  for (const Case& c : cases) {
    TestContext tc;
    Strings args = c.args;
    ASSERT_TRUE(tc.context.parse(args, nullptr)) << c.args[1];
    ASSERT_TRUE(tc.context.help_request()) << c.args[1];
    // Checks which text was requested; the layout itself is pinned by the tests above.
    EXPECT_EQ(*tc.context.help_request(), tc.context.help(c.main_only, c.group));
    EXPECT_EQ(args, c.args);
  }

  TestContext disabled(false);
  Strings args = {"p", "--help"};
  YError error;
  EXPECT_FALSE(disabled.context.parse(args, &error));
  EXPECT_EQ(error.message, "Unknown option --help");
  args = {"p", "-h"};
  EXPECT_FALSE(disabled.context.parse(args, &error));
  EXPECT_EQ(error.message, "Unknown option -h");
}
