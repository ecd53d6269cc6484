// yarvel-compile-schemas: compiles the settings schemas of a directory into yschemas.compiled.
#include <iostream>
#include <string>
#include <vector>

#include "base/core/i18n.h"
#include "yio/yarvel-compile-schemas/compiler.h"

int main(int argc, char** argv) {
  yarvel::init_program(argv[0]);
  std::vector<std::string> args(argv, argv + argc);
  return yarvel::compile_schemas_main(std::move(args), std::cout, std::cerr);
}
