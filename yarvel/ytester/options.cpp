/*
 * Turns ytester's command line into runner.options and leaves in argv the arguments that no option
 * claimed, which a normal run launches as test programs. parse_args walks the arguments once,
 * blanking each slot it consumes, and closes the gaps at the end. Options with a value go through
 * take_value, and a mode word goes on to set_mode, whose error ends the parse. Values are kept as
 * pointers into the argument strings, so those strings must outlive the run.
 */
#include <cstring>

#include "yarvel/ytester/ytester.h"

namespace yarvel {

std::string usage_text() {
  return "Usage:\n"
         "ytester [OPTIONS] testprogram...\n\n"
         "Help Options:\n"
         "  -h, --help                    Show this help message\n\n"
         "Utility Options:\n"
         "  -v, --version                 Print version informations\n"
         "  --y-fatal-warnings            Make warnings fatal (abort)\n"
         "  -k, --keep-going              Continue running after tests failed\n"
         "  -l                            List paths of available test cases\n"
         "  -m {perf|slow|thorough|quick} Run test cases according to mode\n"
         "  -m {undefined|no-undefined}   Run test cases according to mode\n"
         "  -p=TESTPATH                   Only start test cases matching TESTPATH\n"
         "  -s=TESTPATH                   Skip test cases matching TESTPATH\n"
         "  --seed=SEEDSTRING             Start tests with random seed SEEDSTRING\n"
         "  -o=LOGFILE                    Write the test log to LOGFILE\n"
         "  -q, --quiet                   Suppress per test binary output\n"
         "  --verbose                     Report success per testcase\n";
}

namespace {

// Matches option `name` at argv[*i]: exactly, or as "name=value". The value comes after "=" or
// from the next argument, which is consumed too; consumed arguments are blanked out. Returns
// false when the argument is not this option; *value is null when the option had no value.
bool take_value(const char* name, int argc, char** argv, int* i, const char** value) {
  size_t len = std::strlen(name);
  char* arg = argv[*i];
  if (std::strncmp(arg, name, len) != 0) return false;
  if (arg[len] == '=') {
    *value = arg + len + 1;
  } else if (arg[len] == '\0') {
    *value = nullptr;
    // The next argument is taken whatever it looks like: "-p -q" makes "-q" the path. With no next
    // argument the value stays null, yet the option still counts as matched.
    if (*i + 1 < argc) {
      argv[*i] = nullptr;
      *value = argv[++*i];
    }
  } else {
    // A longer word that merely begins with the name is left alone: "-path" is not "-p".
    return false;
  }
  // In the two-argument form *i has moved on to the value, so this blanks the value's slot and the
  // caller's loop resumes after it.
  argv[*i] = nullptr;
  return true;
}

Status set_mode(Runner& runner, const char* mode) {
  std::string m = mode ? mode : "";
  if (m == "perf") {
    runner.options.mode_perf = true;
  } else if (m == "slow" || m == "thorough") {
    runner.options.mode_quick = false;
  } else if (m == "quick") {
    runner.options.mode_quick = true;
    // Order matters: "-m perf -m quick" ends without perf, while "-m quick -m perf" keeps both.
    runner.options.mode_perf = false;
  } else if (m == "undefined") {
    runner.options.mode_undefined = true;
  } else if (m == "no-undefined") {
    runner.options.mode_undefined = false;
  } else {
    return make_error(YtesterError::UnknownMode, "unknown test mode: -m " + m);
  }
  return {};
}

}  // namespace

Result<ParseOutcome> parse_args(Runner& runner, int* argc_p, char** argv) {
  int argc = *argc_p;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = nullptr;
    auto is = [&](const char* word) { return std::strcmp(arg, word) == 0; };
    if (is("--y-fatal-warnings")) {
      runner.options.fatal_warnings = true;
      argv[i] = nullptr;
    } else if (is("--ytester-selftest")) {
      runner.options.selftest = true;
      argv[i] = nullptr;
      // Later arguments stay unparsed, for test::init in main_selftest.
      break;
    } else if (is("-h") || is("--help")) {
      // Skips the compaction below, so argv may keep null slots and *argc_p its old count; the
      // driver reads neither after Help or Version.
      return ParseOutcome::Help;
    } else if (is("-v") || is("--version")) {
      return ParseOutcome::Version;
    } else if (is("-k") || is("--keep-going")) {
      runner.options.mode_fatal = false;
      argv[i] = nullptr;
    } else if (take_value("-p", argc, argv, &i, &value)) {
      // The latest path goes first: "-p=/a -p=/b" is stored, and passed on by build_test_argv, as
      // /b, /a.
      if (value) runner.options.subtest_paths.insert(runner.options.subtest_paths.begin(), value);
    } else if (take_value("-s", argc, argv, &i, &value)) {
      if (value) runner.options.skipped_paths.insert(runner.options.skipped_paths.begin(), value);
    } else if (take_value("--test-arg", argc, argv, &i, &value)) {
      if (value) runner.options.subtest_args.insert(runner.options.subtest_args.begin(), value);
    } else if (take_value("-o", argc, argv, &i, &value)) {
      if (value) runner.options.output_filename = value;
    } else if (take_value("-m", argc, argv, &i, &value)) {
      if (Status status = set_mode(runner, value); !status) return status;
    } else if (is("-q") || is("--quiet")) {
      runner.options.quiet = true;
      runner.options.verbose = false;
      argv[i] = nullptr;
    } else if (is("--verbose")) {
      runner.options.quiet = false;
      runner.options.verbose = true;
      argv[i] = nullptr;
    } else if (is("-l")) {
      runner.options.list_tests = true;
      argv[i] = nullptr;
    } else if (take_value("--seed", argc, argv, &i, &value)) {
      if (value) runner.options.seedstr = value;
    }
  }
  // Move the remaining arguments together.
  int kept = 1;
  // For "ytester -k a -p x b" slots 1, 3 and 4 are null, so a and b move to 1 and 2 and kept ends
  // at 3.
  for (int i = 1; i < argc; ++i) {
    if (argv[i]) argv[kept++] = argv[i];
  }
  for (int i = kept; i < argc; ++i) argv[i] = nullptr;
  *argc_p = kept;
  return ParseOutcome::Run;
}

}  // namespace yarvel
