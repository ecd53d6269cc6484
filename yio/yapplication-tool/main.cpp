// yapplication: starts and drives D-Bus-activatable applications.
#include <cstdio>
#include <string>
#include <vector>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "yio/yapplication-tool/yapplication.h"

int main(int argc, char** argv) {
  yarvel::init_program(argv[0]);
  int status = yarvel::app_main(std::vector<std::string>(argv, argv + argc), stdout, stderr);
  // Output that did not reach its destination (a full disk, a closed pipe) is a failure.
  return yarvel::finish_output(stdout, stderr) != 0 ? 1 : status;
}
