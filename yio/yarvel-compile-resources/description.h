// The resource description: an XML document listing the files of a bundle under their resource
// paths. Parsing it locates every file in the source directories, runs the asked-for filters
// (the XML filter, the image converter), reads and compresses the data, and builds the bundle's
// item tree for the table builder; in dependency mode it only locates the files.
//
//   <yresources>
//     <yresource prefix="/org/app">
//       <file alias="main.ui" compressed="true" preprocess="xml-stripblanks">ui/main.xml</file>
//     </yresource>
//   </yresources>
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <yarvel/core/error.h>
#include "yio/yvdb/yvdb-builder.h"

namespace yarvel {

/// Bit 0 of a resource's flags: the stored bytes are a zlib stream.
inline constexpr uint32_t RESOURCE_COMPRESSED = 1;

/// The bytes of a file's "(uuay)" record as the bundle stores them: 8 bytes for the two words
/// (written when the record is made), then the stored bytes: the data followed by one zero
/// byte, or the data's zlib stream. Made at the size it ends with, so that the file's bytes are
/// copied once on the way from the file to the record.
struct RecordBytes {
  uint8_t* bytes = nullptr;
  std::size_t size = 0;                 // 8 + the stored bytes; 0 when there is no record
  std::shared_ptr<const void> keeper;   // keeps `bytes` alive
  std::span<const uint8_t> stored() const {
    return size ? std::span<const uint8_t>(bytes + 8, size - 8) : std::span<const uint8_t>();
  }
};

/// One listed file.
struct FileData {
  std::string filename;          // the located path, before any preprocessing
  RecordBytes record;            // none in dependency mode
  size_t size = 0;               // data length after preprocessing, before compression
  uint32_t flags = 0;            // RESOURCE_COMPRESSED or 0
};

/// Resource path to file, in the order of the description.
using FileTable = std::vector<std::pair<std::string, FileData>>;

/// What the driver found before the parse.
struct ResourceSettings {
  std::optional<std::vector<std::string>> sourcedirs;  // none: the current directory
  std::optional<std::string> xmllint;                  // the XML filter, if any
  std::optional<std::string> imra_rastel_pixdata;      // the image converter, if any
};

/// Parses the description in `filename`. With `collect_data` every file is read, filtered and
/// compressed as asked; without it only `filename` of each record is filled in. On failure the
/// error's message is the whole diagnostic line (without its line break), such as
/// "app.yresource.xml: line 3, column 5: Failed to locate 'a.txt' in current directory.".
std::optional<FileTable> parse_resource_file(const std::string& filename, bool collect_data,
                                             const ResourceSettings& settings, YError* error);

/// The bundle's root table: one item per file with its "(uuay)" record (size, flags, and the
/// stored bytes: the zlib stream, or the data followed by one zero byte; the record's bytes pass
/// to the table), one directory item per directory path ending in "/", each linked under the
/// next.
/// A file without a record (a table parsed without its data) stores empty data.
/// Fails when a resource path that ends in "/" is also the directory of another resource.
YvdbHashTablePtr build_bundle_table(FileTable& files, YError* error);

}  // namespace yarvel
