// The resource compiler's description parser on arbitrary documents: written to a file and
// parsed in dependency mode (files are only located, in an empty source directory), so that the
// element callbacks see every shape of input without running filters. A failed parse says where
// in which file; a parse that succeeds gives resource paths from which a bundle is built, and
// the bundle's bytes open with the resource reader, which finds every file at its path.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/core/file.h"
#include "base/io/resource.h"
#include "fuzz/scratch_dir.h"
#include "yio/yarvel-compile-resources/description.h"

using namespace yarvel;

namespace {

// The bundle built from `files` reads back: each file is at its path, with its flags and the
// empty data of a file only located.
void check_bundle(FileTable& files) {
  YError error;
  YvdbHashTablePtr table = build_bundle_table(files, &error);
  if (!table) {
    if (error.message.empty()) std::abort();
    return;
  }
  std::optional<std::string> bytes = yvdb_table_get_contents(table.get(), false, &error);
  if (!bytes) {
    if (error.message.empty()) std::abort();
    return;
  }
  std::optional<Resource> bundle = Resource::from_bytes(Bytes::take(std::move(*bytes)), &error);
  if (!bundle) std::abort();
  for (const auto& [path, data] : files) {
    std::size_t size = 1;
    uint32_t flags = 0;
    if (!bundle->get_info(path, &size, &flags, &error)) std::abort();
    if (size != 0 || flags != data.flags) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzzing::scratch_dir("resources");
  std::string file = dir + "/input.yresource.xml";
  if (!file_set_contents(file, std::string_view(reinterpret_cast<const char*>(data), size),
                         nullptr)) {
    return 0;
  }
  ResourceSettings settings;
  settings.sourcedirs = std::vector<std::string>{dir + "/no-such-source"};
  YError error;
  std::optional<FileTable> files = parse_resource_file(file, false, settings, &error);
  if (!files) {
    // The whole diagnostic line: the file, where in it, and what.
    if (error.message.rfind(file + ": ", 0) != 0 || error.message.back() != '.') std::abort();
    return 0;
  }
  for (const auto& [path, located] : *files)
    if (path.empty() || path[0] != '/' || located.record.size != 0) std::abort();
  check_bundle(*files);
  return 0;
}
