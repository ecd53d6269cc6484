// URIs of files named on a command line. A program that hands files to another process (an
// application asked to open them) sends URIs, which do not depend on the sender's current
// directory: a word that already is a URI goes as it is, any other word is a file name, made
// absolute against the current directory and written as a "file://" URI.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <yarvel/core/error.h>

namespace yarvel {

/// Whether `text` starts with a URI scheme and ":" (RFC 3986: a letter, then letters, digits,
/// "+", "-" or ".").
bool uri_has_scheme(std::string_view text);

/// `path` (absolute) with "." elements, ".." elements (with the element before them) and
/// repeated "/" removed, without a final "/" except for the root itself. ".." at the root stays
/// at the root. Symbolic links are not looked at.
std::string path_canonicalize(std::string_view path);

/// The "file://" URI of the absolute `path`: every byte other than the RFC 3986 unreserved
/// characters (letters, digits, "-", ".", "_", "~") and "/" is written as "%XX" (upper-case hex).
std::string file_uri_from_path(std::string_view path);

/// The URI for the command-line word `arg`: `arg` itself when it starts with a URI scheme, else
/// the file URI of the file name `arg`, resolved against the absolute directory `cwd` when it is
/// relative, and canonicalised.
std::string file_uri_for_commandline_arg(std::string_view arg, std::string_view cwd);

/// The same against the process's current directory. Fails (FileError) only for a relative name
/// when the current directory cannot be read.
std::optional<std::string> file_uri_for_commandline_arg(std::string_view arg, YError* error);

}  // namespace yarvel
