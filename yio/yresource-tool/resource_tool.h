// yresource: lists the resources of a bundle, shows their sizes and compression, and copies one
// resource's data to standard output.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/file.h"
#include "base/io/resource.h"
#include "base/io/resource_elf.h"

namespace yarvel {

/// Runs yresource with `args` (args[0] is the program), writing to `out` and `err`; returns the
/// exit status.
int yresource_main(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

/// The bundle in the file `file`, or none when it cannot be read or is not a bundle.
std::optional<Resource> get_resource(const std::string& file);

/// The bundles of a file: the file itself when it is a bundle (one, named ""), or for an ELF
/// file the bundles of its resource sections, whose names point into `image`.
struct FileBundles {
  bool elf = false;
  BytesRef image;
  UniqueFd file;  // the regular file `image` maps; none for a pipe
  std::vector<ElfBundle> bundles;
};

/// The bundles of `file`; none when it cannot be read or is neither a bundle nor an ELF file.
std::optional<FileBundles> get_bundles(const std::string& file);

/// Prints the resources below the directory `path` whose full path agrees with `prefix` over the
/// shorter of the two lengths, entering directories on the way, one line each: the path, or with
/// `details` the section (its control characters escaped), size, "c" or "u" and the path.
void list_resource(const Resource& resource, const std::string& path, std::string_view section,
                   const std::string& prefix, bool details, std::FILE* out, std::FILE* err);

/// Writes the data of the file `path` to `out`. When `image` is the bundle mapped from the file
/// open on `file`, data stored uncompressed is copied from that file by the kernel. Returns false
/// when that copy stopped short (which is reported); a short write to the stream stays in it.
bool extract_resource(const Resource& resource, const std::string& path, std::FILE* out,
                      std::FILE* err, const BytesRef& image = nullptr, int file = -1);

/// Prints the general usage (no command) or a command's usage: to `out` when `requested`, else
/// to `err`. Returns the exit status: 0 when help was requested for a known command or none.
int cmd_help(bool requested, const std::optional<std::string>& command, std::FILE* out,
             std::FILE* err);

}  // namespace yarvel
