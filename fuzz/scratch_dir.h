// A private directory for fuzz targets that must go through files, made once per process and
// removed with its contents when the process exits normally (a crash leaves it for a look).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace yarvel::fuzzing {

/// The directory $TMPDIR/yarvel-fuzz-NAME-XXXXXX (TMPDIR defaults to /tmp) made for this
/// process; aborts when it cannot be made.
inline const std::string& scratch_dir(const char* name) {
  struct Dir {
    std::string path;
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir{[name] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base && *base ? base : "/tmp") + "/yarvel-fuzz-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }()};
  return dir.path;
}

}  // namespace yarvel::fuzzing
