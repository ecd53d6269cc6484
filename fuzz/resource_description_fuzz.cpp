// The resource compiler's description parser on arbitrary documents: written to a file and
// parsed in dependency mode (files are only located, in an empty source directory), so that the
// element callbacks see every shape of input without running filters.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/core/file.h"
#include "yio/yarvel-compile-resources/description.h"
#include "fuzz/scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = yarvel::fuzzing::scratch_dir("resources");
  std::string file = dir + "/input.yresource.xml";
  if (!yarvel::file_set_contents(file, std::string_view(reinterpret_cast<const char*>(data), size),
                                 nullptr)) {
    return 0;
  }
  yarvel::ResourceSettings settings;
  settings.sourcedirs = std::vector<std::string>{dir + "/no-such-source"};
  yarvel::YError error;
  auto files = yarvel::parse_resource_file(file, false, settings, &error);
  if (files) {
    yarvel::YError build_error;
    (void)yarvel::build_bundle_table(*files, &build_error);
  }
  return 0;
}
