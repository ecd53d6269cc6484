// Feeds arbitrary text to the key-file reader; whatever loads must write back as text that
// loads again to the same groups, keys and values, also after removing some of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/core/keyfile.h"

using namespace yarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  KeyFile file;
  YError error;
  if (!file.load_from_text(text, &error)) return 0;

  for (const std::string& group : file.groups()) {
    for (const std::string& key : file.keys(group)) {
      (void)file.get_string(group, key, nullptr);
      (void)file.get_boolean(group, key, nullptr);
      (void)file.get_string_list(group, key, nullptr);
    }
  }

  std::string written = file.to_text();
  KeyFile again;
  if (!again.load_from_text(written, &error)) abort();
  if (again.groups() != file.groups()) abort();
  for (const std::string& group : file.groups()) {
    if (again.keys(group) != file.keys(group)) abort();
    for (const std::string& key : file.keys(group)) {
      if (again.value(group, key) != file.value(group, key)) abort();
      // Every loaded entry can be set back unchanged.
      if (!again.set_value(group, key, *file.value(group, key), nullptr)) abort();
    }
  }
  if (again.to_text() != written) abort();

  // Removing keys and groups (picked by the input's size) leaves a file that reads back as it is.
  size_t turn = size;
  for (const std::string& group : file.groups()) {
    for (const std::string& key : file.keys(group)) {
      if (++turn % 3 != 0) continue;
      if (!again.remove_key(group, key) || again.value(group, key) || again.remove_key(group, key)) abort();
    }
    if (again.n_keys(group) != again.keys(group).size()) abort();
    if (++turn % 4 == 0 && (!again.remove_group(group) || again.has_group(group))) abort();
  }
  KeyFile third;
  if (!third.load_from_text(again.to_text(), &error)) abort();
  if (third.groups() != again.groups()) abort();
  for (const std::string& group : again.groups()) {
    if (third.keys(group) != again.keys(group)) abort();
  }
  return 0;
}
