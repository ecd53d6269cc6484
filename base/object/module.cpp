/*
 * Keeps one dlopen handle for the lifetime of an object: open vets the path, loads it and builds a
 * Module only on success, so symbol and the destructor can use the handle without a null test.
 */
#include "base/object/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

namespace yarvel {

bool Module::supported() { return true; }

bool Module::check_file(const std::string& path, YError* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Saved first, since building the message can change errno.
    int err = errno;
    return set_error(error, FileError::NotFound,
                     path + ": " + errno_text(err));
  }
  if (!S_ISREG(st.st_mode))
    return set_error(error, FileError::Failed, path + ": not a regular file");
  return true;
}

std::unique_ptr<Module> Module::open(const std::string& path, YError* error) {
  if (!check_file(path, error)) return nullptr;
  // Drops a stale error, so the text read after a failed dlopen belongs to this call.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    set_error(error, FileError::Failed,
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
