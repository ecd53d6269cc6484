// yio-querymodules: writes, for a directory of loadable modules, the cache "yiomodule.cache" of
// the extension points each module implements, as the modules themselves answer it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace yarvel {

/// Whether `name` is a module file name: "lib" ... ".so".
bool is_valid_module_name(std::string_view name);

/// Refreshes the cache of `dirname`; problems are reported on `err`.
void query_dir(const std::string& dirname, std::FILE* err);

/// The whole program; returns the exit status.
int querymodules_main(int argc, char** argv);

}  // namespace yarvel
