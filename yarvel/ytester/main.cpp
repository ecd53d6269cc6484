// ytester's driver: the one place that shows the runner's diagnostics, decides how the process
// ends and chooses its exit status. The runner reports what happened; this file acts on it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/log.h"
#include "yarvel/ytester/ytester.h"

namespace yarvel {
namespace {

// `status`, or 1 when what was written to `stream` did not all reach it (said on standard error).
int checked_output(std::FILE* stream, int status) { return finish_output(stream, stderr) != 0 ? 1 : status; }

// Ends the run at `stop`, its first failure in fatal mode or an error it cannot go on from: a
// failed case or program ends it with the termination signal, an error as a fatal error of the
// message log (which aborts). Lines already printed are not lost with the process.
[[noreturn]] void end_run(const YError& stop) {
  if (!stops_silently(stop)) log_message(LOG_DOMAIN_CORE, LOG_LEVEL_ERROR, stop.message);
  std::fflush(stdout);
  std::fflush(stderr);
  ::kill(::getpid(), SIGTERM);
  std::abort();
}

int ytester_main(int argc, char** argv) {
  init_program(argc > 0 ? argv[0] : "ytester");
  // The report's numbers are read by programs: a decimal point whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  Runner runner;
  runner.diagnostics = [](LogLevel level, std::string_view message) {
    log_message(LOG_DOMAIN_CORE, level, message);
  };
  Result<ParseOutcome> parsed = parse_args(runner, &argc, argv);
  if (!parsed) end_run(parsed.error());
  if (runner.options.fatal_warnings) log_make_warnings_fatal();
  switch (*parsed) {
    case ParseOutcome::Help:
      std::fputs(usage_text().c_str(), stdout);
      return checked_output(stdout, 0);
    case ParseOutcome::Version:
      std::printf("ytester version %d.%d.%d\n", YTESTER_VERSION_MAJOR, YTESTER_VERSION_MINOR,
                  YTESTER_VERSION_MICRO);
      return checked_output(stdout, 0);
    case ParseOutcome::Run:
      break;
  }
  if (runner.options.selftest) return main_selftest(argc, argv);
  if (argc <= 1) {
    std::fputs(usage_text().c_str(), stdout);
    return checked_output(stdout, 1);
  }
  if (Status opened = open_report(runner); !opened) end_run(opened.error());
  Status ran = run_programs(runner, std::span<char* const>(argv + 1, static_cast<size_t>(argc - 1)));
  // Closed whichever way the run ends, so that the report can be read.
  close_report(runner);
  if (!ran) end_run(ran.error());
  runner.report.log_fd.reset();
  // The console lines are checked as a whole: a run whose output was lost has failed too.
  return checked_output(runner.console, run_status(runner));
}

}  // namespace
}  // namespace yarvel

int main(int argc, char** argv) { return yarvel::ytester_main(argc, argv); }
