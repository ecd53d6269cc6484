#include "yio/yio-querymodules/querymodules.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/core/error.h"
#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/object/module.h"
#include "yarvel-object.h"

namespace yarvel {

namespace {

constexpr const char* CACHE_NAME = "yiomodule.cache";
constexpr const char* QUERY_SYMBOL = "y_io_module_query";

using QueryFunc = char** (*)();

// Appends "NAME: a,b\n" for a module that answers its query; nothing otherwise.
void query_module(const std::string& dirname, const char* name, std::string& out) {
  std::unique_ptr<Module> module = Module::open(build_filename({dirname, name}), nullptr);
  if (!module) return;
  auto query = reinterpret_cast<QueryFunc>(module->symbol(QUERY_SYMBOL));
  if (!query) return;
  char** points = query();
  if (!points) return;
  out += name;
  out += ": ";
  for (char** p = points; *p; ++p) {
    if (p != points) out += ',';
    out += *p;
    std::free(*p);
  }
  out += '\n';
  std::free(points);
}

}  // namespace

bool is_valid_module_name(std::string_view name) {
  return name.size() >= 6 && name.substr(0, 3) == "lib" && name.substr(name.size() - 3) == ".so";
}

void query_dir(const std::string& dirname, std::FILE* err) {
  if (!Module::supported()) return;
  std::optional<std::vector<std::string>> names = list_directory(dirname, nullptr);
  if (!names) {
    std::fprintf(err, "Unable to open directory %s: %s\n", dirname.c_str(), std::strerror(errno));
    return;
  }
  std::string cache;
  for (const std::string& name : *names) {
    if (is_valid_module_name(name)) query_module(dirname, name.c_str(), cache);
  }

  std::string cache_path = build_filename({dirname, CACHE_NAME});
  if (!cache.empty()) {
    YError error;
    if (!file_set_contents(cache_path, cache, &error)) {
      std::fprintf(err, "Unable to create %s: %s\n", cache_path.c_str(), error.message.c_str());
    }
  } else if (unlink(cache_path.c_str()) != 0 && errno != ENOENT) {
    std::fprintf(err, "Unable to unlink %s: %s\n", cache_path.c_str(), std::strerror(errno));
  }
}

int querymodules_main(int argc, char** argv) {
  init_program(argv[0]);
  if (argc < 2) {
    std::printf("Usage: yio-querymodules <directory1> [<directory2> ...]\n");
    std::printf("Will update yiomodule.cache in the listed directories\n");
    return 1;
  }
  // Modules may register types below the object type: the registry must be set up first.
  (void)y_type_name(Y_TYPE_OBJECT);
  for (int i = 1; i < argc; ++i) query_dir(argv[i], stderr);
  return 0;
}

}  // namespace yarvel
