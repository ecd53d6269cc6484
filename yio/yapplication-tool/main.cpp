// yapplication: starts and drives D-Bus-activatable applications.
#include <cstdio>
#include <string>
#include <vector>

#include "base/core/i18n.h"
#include "yio/yapplication-tool/yapplication.h"

int main(int argc, char** argv) {
  yarvel::init_program(argv[0]);
  return yarvel::app_main(std::vector<std::string>(argv, argv + argc), stdout, stderr);
}
