// The resource compiler's job: from the command line to the bundle, the C header, the C source
// or the dependency list.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace yarvel {

/// Runs yarvel-compile-resources with `args` (args[0] is the program). What the tool prints goes
/// to `out` (standard output) and `err` (standard error) as it happens; the result is the exit
/// status.
int compile_resources(std::vector<std::string> args, std::FILE* out, std::FILE* err);

}  // namespace yarvel
