#include "yio/yarvel-compile-resources/naming.h"

namespace yarvel {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The last component and the directory part of a path, "/" as separator; trailing slashes of
// the path are not part of its last component.
void split_path(std::string_view path, std::string_view* dir, std::string_view* base) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    *dir = ".";
    *base = path;
    return;
  }
  *base = path.substr(slash + 1);
  std::string_view d = path.substr(0, slash);
  while (d.size() > 1 && d.back() == '/') d.remove_suffix(1);
  *dir = d.empty() ? std::string_view("/") : d;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string derive_target(std::string_view input, bool generate_source) {
  std::string_view dir, base;
  split_path(input, &dir, &base);
  std::string name(base);
  if (ends_with(name, ".xml")) name.resize(name.size() - 4);
  if (generate_source) {
    if (ends_with(name, ".yresource")) name.resize(name.size() - 10);
    name += ".c";
  } else if (!ends_with(name, ".yresource")) {
    name += ".yresource";
  }
  std::string target(dir);
  if (target.back() != '/') target += '/';
  return target + name;
}

std::string derive_c_name(std::string_view input) {
  std::string_view dir, base;
  split_path(input, &dir, &base);
  base = base.substr(0, base.find('.'));
  std::string name;
  for (std::size_t i = 0; i < base.size(); ++i) {
    char c = base[i];
    if (is_alpha(c) || c == '_' || (i > 0 && is_digit(c)))
      name += c;
    else if (c == '-')
      name += '_';
  }
  return name;
}

std::string_view strip_leading_underscores(std::string_view c_name) {
  std::size_t n = 0;
  while (n < c_name.size() && c_name[n] == '_') ++n;
  return c_name.substr(n);
}

}  // namespace yarvel
