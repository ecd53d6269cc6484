#include "base/io/sd_bus_library.h"

#include <dlfcn.h>

namespace yarvel {

namespace {

constexpr const char* LIBSYSTEMD = "libsystemd.so.0";

struct LoadResult {
  std::unique_ptr<const SdBusLibrary> library;
  YError error;
};

const LoadResult& loaded_libsystemd() {
  static const LoadResult result = [] {
    LoadResult r;
    r.library = SdBusLibrary::open(LIBSYSTEMD, &r.error);
    return r;
  }();
  return result;
}

}  // namespace

SharedObjectSymbols::Address SharedObjectSymbols::resolve(const char* name) {
  void* address = handle_ ? dlsym(handle_, name) : nullptr;
  if (!address && missing_.empty()) missing_ = name;
  return Address(address);
}

std::unique_ptr<const SdBusLibrary> SdBusLibrary::open(const char* soname, YError* error) {
  const std::string what = std::string("Failed to load ") + soname + ": ";
  dlerror();
  // Every entry of the table is looked up below, so a function missing from an installed
  // libsystemd fails here all the same; its symbols are bound at once, as the library asks.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    set_error(error, BusError::Failed, what + (why ? why : "cannot open it"));
    return nullptr;
  }
  auto library = std::make_unique<SdBusLibrary>(handle);
  if (!library->missing().empty()) {
    set_error(error, BusError::Failed,
              what + "it has no function " + library->missing());
    dlclose(handle);
    return nullptr;
  }
  // The object stays open for the life of the process: sd-bus objects may outlive any owner.
  return library;
}

const SdBusLibrary* load_libsystemd(YError* error) {
  const LoadResult& loaded = loaded_libsystemd();
  if (!loaded.library && error) *error = loaded.error;
  return loaded.library.get();
}

const SdBusLibrary& libsystemd() {
  const LoadResult& loaded = loaded_libsystemd();
  if (loaded.library) return *loaded.library;
  static const SdBusLibrary unavailable(nullptr);
  return unavailable;
}

}  // namespace yarvel
