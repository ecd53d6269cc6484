/*
 * Checks the command frame from the bottom up: first the helpers that rewrite the argument list,
 * then the stage that lets a handler go on or stops it, then whole runs through ydbus_run. Most
 * tests walk a table of rows, each holding an input and the exact result expected. Where output
 * matters, it goes to in-memory streams passed in the Invocation, which must be closed before
 * their buffers are read.
 */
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
  // The reference is not const because remove_arg edits the row's own vector in place.
  for (Case& c : cases) {
    remove_arg(c.num, c.before);
    EXPECT_EQ(c.before, c.after);
  }
}

// The joined name is a single element, "/usr/bin/ydbus call", so the first real option moves to
// index 1. Nothing is rewritten unless args[1] equals the given word.
TEST(ArgumentRewriting, CommandWordJoinsArgumentZero) {
  Args args{"/usr/bin/ydbus", "call", "--session", "x"};
  modify_argv0_for_command(args, "call");
  EXPECT_EQ(args, (Args{"/usr/bin/ydbus call", "--session", "x"}));
}

// A trailing "--dest" has no value yet and would fail option parsing, so it is taken off and
// remembered as a request for names. In the second row "x" already follows it, so the parser must
// see both.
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
    Invocation invocation{c.args, {c.completing, std::nullopt, std::nullopt, {}}, {}};
    EXPECT_EQ(strip_completion_option(invocation, "--dest"), c.stripped);
    EXPECT_EQ(invocation.args, c.after);
  }
}

// The rows follow the order of checks in option_stage: a stripped option wins even when a value is
// present, then a missing value is handled, and only then does the previous word decide whether
// candidates are listed.
TEST(OptionStage, OffersCandidatesOrSaysWhatIsMissing) {
  struct Case {
    bool stripped;
    Word value;
    bool completing;
    Word prev;
    const char* missing;
    bool goes_on;
    // Two levels of optional: the outer one is empty when the lister never ran, while Word() means
    // it ran without a typed word, as after a stripped option.
    std::optional<Word> listed;  // what the lister was given, when it ran
    const char* out;
    const char* err;
  } cases[] = {
      {true, "/a", true, "x", "gone\n", false, Word(), "", ""},
      {false, std::nullopt, true, std::nullopt, "gone\n", false, std::nullopt, "--opt \n", ""},
      {false, std::nullopt, false, std::nullopt, "gone\n", false, std::nullopt, "", "gone\n"},
      {false, std::nullopt, false, std::nullopt, nullptr, true, std::nullopt, "", ""},  // optional
      {false, "/a/b", true, "--opt", "gone\n", false, Word("/a/b"), "", ""},
      {false, "/a/b", true, "--other", "gone\n", true, std::nullopt, "", ""},
      {false, "/a/b", false, "--opt", "gone\n", true, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    char *out_text = nullptr, *err_text = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE* out = open_memstream(&out_text, &out_size);
    FILE* err = open_memstream(&err_text, &err_size);
    Invocation invocation{{"ydbus x"}, {c.completing, std::nullopt, c.prev, {}}, {out, err}};
    std::optional<Word> listed;
    bool goes_on = option_stage(invocation,
                                {c.stripped, "--opt", c.missing, [&](const Word& typed) { listed = typed; }},
                                c.value);
    // The buffer pointers and sizes are only dependable after a flush or close, so both streams
    // are closed before the comparisons. The buffers then belong to the test and are freed below.
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(goes_on, c.goes_on);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(std::string(out_text, out_size), c.out);
    EXPECT_EQ(std::string(err_text, err_size), c.err);
    std::free(out_text);
    std::free(err_text);
  }
}

TEST(Usage, ListsTheCommandsAndNamesTheProgram) {
  // The unknown option makes parsing fail, which usage_text ignores; the program name is the last
  // part of the path.
  Args args{"/some/where/ydbus", "--bogus"};
  std::string text = usage_text(args);
  EXPECT_TRUE(text.starts_with("Usage:\n  ydbus [OPTION...] COMMAND\n")) << text;
  // The order comes from each command's usage_line, not its word, so "call" follows "monitor".
  // Words are padded to 13 columns: "introspect" gets 3 blanks, "help" 9.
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
  // The two positions agree only if the first "--help" in the text is the one in the closing
  // sentence.
  EXPECT_EQ(text.find("--help"), text.find("--help\" to get help"));  // no help options
}

// Endpoints are counted before any connection is tried, so these rows need no bus and the address
// is never opened.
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
    EXPECT_TRUE(error.is(yarvel::OptionError::Failed)) << c.message;  // a command-line mistake
  }
}

// Runs the dispatcher on `args` with in-memory streams; no process-wide state is involved, so
// runs do not see each other's options.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};
// No renderer is set, so ydbus_run uses its own TextRenderer on these streams.
RunResult run(Args args) {
  char* out_data = nullptr;
  char* err_data = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_data, &out_size);
  FILE* err = open_memstream(&err_data, &err_size);
  Invocation invocation{std::move(args), {}, {out, err}};
  int status = ydbus_run(invocation);
  std::fclose(out);
  std::fclose(err);
  // The strings copy the buffers, which must happen before the frees.
  RunResult result{status, std::string(out_data, out_size), std::string(err_data, err_size)};
  std::free(out_data);
  std::free(err_data);
  return result;
}

// Completion prints candidates in command table order, unlike the sorted usage text, and returns 0
// once the line is read. The point "4x" is refused before that, hence status 1 with no output.
TEST(Dispatch, CommandsWriteToTheStreamsTheyAreGiven) {
  const std::string usage = usage_text({"ydbus"});
  struct Case {
    Args args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"ydbus", "help"}, 0, usage, ""},
      {{"ydbus", "frob"}, 1, "", "Unknown command 'frob'\n" + usage},
      // "complete" takes exactly a line and a position.
      {{"ydbus", "complete", "ydbus "}, 1, "", "Unknown command 'complete'\n" + usage},
      {{"ydbus", "complete", "ydbus ", "6"}, 0, "help \nemit \ncall \nintrospect \nmonitor \n", ""},
      {{"ydbus", "complete", "ydbus complete ", "15"}, 0,
       "help \nemit \ncall \nintrospect \nmonitor \n", ""},
      {{"ydbus", "complete", "ydbus help ", "11"}, 0, "", ""},
      {{"ydbus", "complete", "ydbus call --address ", "21"}, 0, "unix:\ntcp:\nnonce-tcp:\n", ""},
      {{"ydbus", "complete", "ydbus call", "4x"}, 1, "", ""},
      {{"ydbus", "call", "--system", "--session"}, 1, "",
       "Error connecting: Multiple connection endpoints specified\n"},
      // Options of one run are not left behind for the next.
      {{"ydbus", "call"}, 1, "", "Error connecting: No connection endpoint specified\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

}  // namespace
