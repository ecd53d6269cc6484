#include "base/object/module.h"

#include <dlfcn.h>

namespace yarvel {

bool Module::supported() { return true; }

std::unique_ptr<Module> Module::open(const std::string& path, YError* error) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    set_error(error, ErrorDomain::File, FileError::Failed,
              why ? why : "Failed to load module " + path);
    return nullptr;
  }
  return std::unique_ptr<Module>(new Module(handle, path));
}

Module::~Module() { dlclose(handle_); }

void* Module::symbol(const char* name) const {
  dlerror();
  return dlsym(handle_, name);
}

}  // namespace yarvel
