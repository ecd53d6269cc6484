// yarvel-compile-resources: packs data files into a resource bundle, or into C source that
// embeds one.
#include <cstdio>
#include <string>
#include <vector>

#include "base/core/i18n.h"
#include "yio/yarvel-compile-resources/compile.h"

int main(int argc, char** argv) {
  yarvel::init_program(argv[0]);
  return yarvel::compile_resources(std::vector<std::string>(argv, argv + argc), stdout, stderr);
}
