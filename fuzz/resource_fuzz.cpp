// The resource facility on arbitrary bytes: open them as a bundle, walk every directory from
// "/", and read the details and the data of every file found.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/io/resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto resource = yarvel::Resource::from_bytes(yarvel::Bytes::copy(data, size), nullptr);
  if (!resource) return 0;
  std::vector<std::string> pending = {"/"};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    auto names = resource->enumerate_children(dir, nullptr);
    if (!names) continue;
    for (const std::string& name : *names) {
      std::string path = dir + name;
      std::size_t file_size = 0;
      uint32_t flags = 0;
      if (resource->get_info(path, &file_size, &flags, nullptr)) {
        if (auto bytes = resource->lookup_data(path, nullptr)) {
          // Touch every byte, so that a view past the end of the bundle shows.
          volatile uint8_t sum = 0;
          for (std::size_t i = 0; i < bytes->size(); ++i) sum = sum + bytes->data()[i];
          if (bytes->size() != file_size) __builtin_trap();
        }
      } else {
        pending.push_back(path);
      }
    }
  }
  // Lookups of paths that need not exist.
  for (const char* path : {"", "/", "//", "/a", "/a/", "/org/app/a.txt"}) {
    resource->lookup_data(path, nullptr);
    resource->enumerate_children(path, nullptr);
  }
  return 0;
}
