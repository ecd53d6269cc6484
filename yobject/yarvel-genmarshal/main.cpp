// yarvel-genmarshal: writes C marshallers for the callback signatures of marshaller list files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <yarvel/core/error.h>
#include "base/core/i18n.h"
#include "base/core/log.h"
#include "yobject/yarvel-genmarshal/genmarshal.h"

using namespace yarvel;
using namespace yarvel::genmarshal;

int main(int argc, char** argv) {
  init_program(argc > 0 ? argv[0] : PROGRAM_NAME);

  Settings settings;
  std::vector<std::string> files(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (parse_args(files, settings)) {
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

  Generator generator(settings, stdout);
  generator.write_preamble();
  for (const std::string& file : files) generator.read_file(file);
  generator.write_postamble();

  // Output that did not reach its destination (a full disk, a closed pipe) is a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    log_printf(LOG_DOMAIN_GENMARSHAL, LOG_LEVEL_WARNING, "failed to write output: %s",
               errno_text(errno).c_str());
    generator.add_exit_bits(EXIT_INPUT_ERROR);
  }
  return generator.exit_status();
}
