// A private directory for fuzz targets that must go through files, made once per process.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace yarvel::fuzzing {

/// The directory /tmp/yarvel-fuzz-NAME-XXXXXX made for this process (aborts when it cannot be).
inline const std::string& scratch_dir(const char* name) {
  static const std::string dir = [name] {
    std::string tmpl = std::string("/tmp/yarvel-fuzz-") + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

}  // namespace yarvel::fuzzing
