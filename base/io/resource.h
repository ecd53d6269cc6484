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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/variant_bytes.h>
#include "base/io/table_reader.h"

namespace yarvel {

/// Errors of resource bundles.
enum class ResourceError { NotFound, Internal };
/// The domain of ResourceError codes.
constexpr ErrorDomain error_domain(ResourceError) { return {"yarvel-resource"}; }

inline constexpr uint32_t RESOURCE_FLAG_COMPRESSED = 1;

class Resource {
 public:
  /// The bundle in `bytes` (which the resource shares). Fails (ResourceError::Internal) when
  /// they are not a table file.
  static std::optional<Resource> from_bytes(BytesRef bytes, YError* error);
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
  /// Walks the files below the directory `path` depth first, in key order, calling `file` with
  /// each file's full path, uncompressed size and flags. Only paths that agree with `prefix`
  /// over the shorter of the two lengths are followed: directories on the way to `prefix` are
  /// entered, and every file whose path starts with it is visited. A directory that cannot be
  /// listed, and an entry that is neither a file nor a directory, are reported to `failed`
  /// (the error of enumerate_children for its path) and skipped. Each item is read once: the
  /// walk follows child indices, and checks that each child names its directory as parent, has
  /// a one-component name, sorts after the one before it and carries its full path's hash.
  using FileVisitor = std::function<void(std::string_view path, std::size_t size, uint32_t flags)>;
  using FailureVisitor = std::function<void(const YError& error)>;
  void walk(std::string_view path, std::string_view prefix, const FileVisitor& file,
            const FailureVisitor& failed) const;
  /// The data of the file at `path`, uncompressed. Data stored uncompressed is not copied: the
  /// result points into the bundle and keeps it alive. Null on failure.
  BytesRef lookup_data(std::string_view path, YError* error) const;

 private:
  explicit Resource(TableReader table) : table_(std::move(table)) {}
  // The "(uuay)" record of the file at `path`, with its size and flags.
  std::optional<Variant> get_record(std::string_view path, std::size_t* size, uint32_t* flags,
                                     YError* error) const;
  // The size and flags of item `index` when it is a file, read from its stored bytes.
  bool item_info(uint32_t index, std::size_t* size, uint32_t* flags) const;
  // The children of the directory item `index` at `path`, checked as walk() describes.
  std::optional<std::vector<uint32_t>> checked_children(uint32_t index, std::string_view path,
                                                        YError* error) const;

  TableReader table_;
};

}  // namespace yarvel
