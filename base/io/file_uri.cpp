/*
 * Turns command line arguments into URIs. An argument that already carries a scheme passes through
 * unchanged; anything else is made absolute, has its dot elements and repeated slashes resolved as
 * text alone, without consulting the file system, and is then percent-encoded.
 */
#include "base/io/file_uri.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/core/text.h"

namespace yarvel {

bool uri_has_scheme(std::string_view text) {
  if (text.empty() || !ascii_isalpha(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return true;
    if (!ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::string path_canonicalize(std::string_view path) {
  std::vector<std::string_view> elements;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view element = path.substr(pos, slash - pos);
    // At the root there is nothing to remove and the element is dropped: /a/../../b becomes /b.
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    pos = slash + 1;
  }
  if (elements.empty()) return "/";
  std::string out;
  for (std::string_view element : elements) {
    out += '/';
    out += element;
  }
  return out;
}

std::string file_uri_from_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char c : path) {
    if (ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri += c;
    } else {
      // Plain char may be signed, and shifting a negative value would give a negative table index;
      // the byte 0xC3 becomes %C3.
      auto byte = static_cast<unsigned char>(c);
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xf];
    }
  }
  return uri;
}

std::string file_uri_for_commandline_arg(std::string_view arg, std::string_view cwd) {
  if (uri_has_scheme(arg)) return std::string(arg);
  if (!arg.empty() && arg[0] == '/') return file_uri_from_path(path_canonicalize(arg));
  std::string joined(cwd);
  joined += '/';
  joined += arg;
  return file_uri_from_path(path_canonicalize(joined));
}

std::optional<std::string> file_uri_for_commandline_arg(std::string_view arg, YError* error) {
  // Neither kind of argument depends on the current directory, so a failing getcwd cannot affect
  // them; "/" merely fills the unused parameter.
  if (uri_has_scheme(arg) || (!arg.empty() && arg[0] == '/'))
    return file_uri_for_commandline_arg(arg, std::string_view("/"));
  std::vector<char> buffer(4096);
  // ERANGE means only that the buffer is too small, so it doubles from 4096 to 8192 and so on; any
  // other errno ends the call.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      set_error_from_errno(error, errno, "Cannot read the current directory");
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
  return file_uri_for_commandline_arg(arg, std::string_view(buffer.data()));
}

}  // namespace yarvel
