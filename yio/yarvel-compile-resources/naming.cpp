#include "yio/yarvel-compile-resources/naming.h"

#include "base/core/file.h"

namespace yarvel {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string derive_target(std::string_view input, bool generate_source) {
  std::string name = path_basename(input);
  if (ends_with(name, ".xml")) name.resize(name.size() - 4);
  if (generate_source) {
    if (ends_with(name, ".yresource")) name.resize(name.size() - 10);
    name += ".c";
  } else if (!ends_with(name, ".yresource")) {
    name += ".yresource";
  }
  return build_filename({path_dirname(input), name});
}

std::string derive_c_name(std::string_view input) {
  std::string last = path_basename(input);
  std::string_view base = std::string_view(last).substr(0, last.find('.'));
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
