#include <gtest/gtest.h>

#include "yio/ydbus-tool/ydbus.h"

using namespace yarvel::ydbus;

namespace {

TEST(ArgumentRewriting, RemoveArgShiftsTheRestDown) {
  struct Case {
    Args before;
    size_t num;
    Args after;
  } cases[] = {
      {{"ydbus", "call", "--dest"}, 1, {"ydbus", "--dest"}},
      {{"ydbus", "call", "--dest"}, 2, {"ydbus", "call"}},
      {{"ydbus"}, 0, {}},
      // At the count itself there is nothing to remove.
      {{"ydbus", "call"}, 2, {"ydbus", "call"}},
  };
  for (Case& c : cases) {
    remove_arg(c.num, c.before);
    EXPECT_EQ(c.before, c.after);
  }
}

TEST(ArgumentRewriting, CommandWordJoinsArgumentZero) {
  Args args{"/usr/bin/ydbus", "call", "--session", "x"};
  modify_argv0_for_command(args, "call");
  EXPECT_EQ(args, (Args{"/usr/bin/ydbus call", "--session", "x"}));
}

TEST(ArgumentRewriting, CompletionStripsOnlyATrailingOption) {
  struct Case {
    Args args;
    bool completing;
    bool stripped;
    Args after;
  } cases[] = {
      {{"ydbus call", "--session", "--dest"}, true, true, {"ydbus call", "--session"}},
      {{"ydbus call", "--dest", "x"}, true, false, {"ydbus call", "--dest", "x"}},
      {{"ydbus call", "--session", "--dest"}, false, false, {"ydbus call", "--session", "--dest"}},
      // The last remaining argument is the program itself and stays.
      {{"--dest"}, true, false, {"--dest"}},
  };
  for (Case& c : cases) {
    Invocation invocation{c.args, {c.completing, std::nullopt, std::nullopt}, {}};
    EXPECT_EQ(strip_completion_option(invocation, "--dest"), c.stripped);
    EXPECT_EQ(invocation.args, c.after);
  }
}

TEST(Usage, ListsTheCommandsAndNamesTheProgram) {
  Args args{"/some/where/ydbus", "--bogus"};
  std::string text = usage_text(args);
  EXPECT_TRUE(text.starts_with("Usage:\n  ydbus [OPTION...] COMMAND\n")) << text;
  const char* tail =
      "Commands:\n"
      "  help         Shows this information\n"
      "  introspect   Introspect a remote object\n"
      "  monitor      Monitor a remote object\n"
      "  call         Invoke a method on a remote object\n"
      "  emit         Emit a signal\n"
      "\n"
      "Use \"ydbus COMMAND --help\" to get help on each command.\n";
  EXPECT_TRUE(text.ends_with(tail)) << text;
  EXPECT_EQ(text.find("--help"), text.find("--help\" to get help"));  // no help options
}

TEST(ConnectionOptions, ExactlyOneEndpoint) {
  struct Case {
    bool system, session;
    std::optional<std::string> address;
    const char* message;
  } cases[] = {
      {false, false, std::nullopt, "No connection endpoint specified"},
      {true, true, std::nullopt, "Multiple connection endpoints specified"},
      {false, true, std::string("unix:path=/nowhere"), "Multiple connection endpoints specified"},
  };
  for (const Case& c : cases) {
    yarvel::YError error;
    EXPECT_EQ(connection_get_dbus_connection({c.system, c.session, c.address}, -1, &error), nullptr);
    EXPECT_EQ(error.message, c.message);
  }
}

}  // namespace
