// Resource: a bundle written by the resource compiler, read in place. A bundle is a table file
// whose root table holds one item per file, keyed by its resource path ("/org/app/a.txt"), with
// the record "(uuay)": the uncompressed size, the flags (RESOURCE_FLAG_COMPRESSED when the stored
// bytes are a zlib stream) and the stored bytes (the data and one zero byte when uncompressed).
// Every directory on the way ("/", "/org/", "/org/app/") is an item listing its children.
//
// The bundle is treated as hostile: damaged records give errors, never a crash. A listing only
// names items that record the directory as their parent and that their full path finds, each
// once, so walking a bundle down from "/" visits every item at most once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/variant_bytes.h"
#include "base/io/table_reader.h"

namespace yarvel {

inline constexpr uint32_t RESOURCE_FLAG_COMPRESSED = 1;

class Resource {
 public:
  /// The bundle in `bytes` (which the resource shares). Fails (ResourceError::Internal) when
  /// they are not a table file.
  static std::optional<Resource> from_bytes(YBytesRef bytes, YError* error);
  /// The bundle file at `path`, mapped read-only.
  static std::optional<Resource> open_file(const std::string& path, YError* error);

  /// The names of the children of the directory `path` ("/org/"), relative to it, a directory's
  /// name ending in "/", in ascending order, so that `path` followed by a name is the child's
  /// full path. Fails (ResourceError::NotFound) when `path` is not a directory of the bundle.
  std::optional<std::vector<std::string>> enumerate_children(std::string_view path,
                                                             YError* error) const;
  /// The uncompressed size and the flags of the file at `path`. Fails (NotFound) for anything
  /// but a file, including a directory.
  [[nodiscard]] bool get_info(std::string_view path, std::size_t* size, uint32_t* flags, YError* error) const;
  /// The data of the file at `path`, uncompressed. Data stored uncompressed is not copied: the
  /// result points into the bundle and keeps it alive. Null on failure.
  YBytesRef lookup_data(std::string_view path, YError* error) const;

 private:
  explicit Resource(TableReader table) : table_(std::move(table)) {}
  // The "(uuay)" record of the file at `path`, with its size and flags.
  std::optional<YVariant> get_record(std::string_view path, std::size_t* size, uint32_t* flags,
                                     YError* error) const;

  TableReader table_;
};

}  // namespace yarvel
