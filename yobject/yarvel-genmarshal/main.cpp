// yarvel-genmarshal: writes C marshallers for the callback signatures of marshaller list files.
#include <cstdio>
#include <string>
#include <vector>

#include <yarvel/core/error.h>
#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/log.h"
#include "yobject/yarvel-genmarshal/genmarshal.h"

using namespace yarvel;
using namespace yarvel::genmarshal;

namespace {

// Exit-status bits.
constexpr int EXIT_INPUT_ERROR = 1;
constexpr int EXIT_PAD_OVERFLOW = 2;

void report(const Diagnostic& diagnostic) {
  if (diagnostic.kind == Diagnostic::Kind::Warning) {
    log_printf(LOG_DOMAIN_GENMARSHAL, LOG_LEVEL_WARNING, "%s", diagnostic.message.c_str());
    return;
  }
  // A scanner line follows everything written so far, as it does on a terminal.
  std::fflush(stdout);
  std::fputs((diagnostic.message + "\n").c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  init_program(argc > 0 ? argv[0] : PROGRAM_NAME);

  Settings settings;
  bool fatal_warnings = false;
  std::vector<std::string> files(argv + (argc > 0 ? 1 : 0), argv + argc);
  ArgsResult action = parse_args(files, settings, fatal_warnings);
  if (fatal_warnings) log_make_warnings_fatal();
  switch (action) {
    case ArgsResult::Help:
      std::fputs(usage_text().c_str(), stderr);
      return 0;
    case ArgsResult::Version:
      std::fputs(version_text().c_str(), stderr);
      return 0;
    case ArgsResult::Run:
      break;
  }
  if (files.empty()) files.push_back("/dev/stdin");

  Generator generator(settings, stdout, report);
  generator.write_preamble();
  for (const std::string& file : files) generator.read_file(file);
  generator.write_postamble();

  int status = (generator.outcome().input_failed ? EXIT_INPUT_ERROR : 0) |
               (generator.outcome().pad_overflowed ? EXIT_PAD_OVERFLOW : 0);
  // Output that did not reach its destination (a full disk, a closed pipe) is a failure.
  YError error;
  if (!stream_flush(stdout, &error)) {
    log_printf(LOG_DOMAIN_GENMARSHAL, LOG_LEVEL_WARNING, "%s", error.message.c_str());
    status |= EXIT_INPUT_ERROR;
  }
  return status;
}
