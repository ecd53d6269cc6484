// yresource: inspects resource bundles.
#include <cstdio>
#include <string>
#include <vector>

#include "base/core/i18n.h"
#include "yio/yresource-tool/resource_tool.h"

int main(int argc, char** argv) {
  yarvel::init_program(argv[0]);
  // The program name stays in the vector, as yresource_main() expects the command at index 1.
  return yarvel::yresource_main(std::vector<std::string>(argv, argv + argc), stdout, stderr);
}
