/*
 * Turns the resource compiler's input path into an output file name and a C identifier by testing
 * the suffixes and characters of its last component.
 */
#include "yio/yarvel-compile-resources/naming.h"

#include "base/core/file.h"
#include "base/core/text.h"

namespace yarvel {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string derive_target(std::string_view input, bool generate_source) {
  std::string name = path_basename(input);
  if (ends_with(name, ".xml")) name.resize(name.size() - 4);
  if (generate_source) {
    // Works on what the step above left: "app.yresource.xml" is "app.yresource" by now and ends as
    // "app.c".
    if (ends_with(name, ".yresource")) name.resize(name.size() - 10);
    name += ".c";
  } else if (!ends_with(name, ".yresource")) {
    name += ".yresource";
  }
  return build_filename({path_dirname(input), name});
}

std::string derive_c_name(std::string_view input) {
  std::string last = path_basename(input);
  // Without a dot, find returns npos and substr keeps the whole component.
  std::string_view base = std::string_view(last).substr(0, last.find('.'));
  std::string name;
  for (std::size_t i = 0; i < base.size(); ++i) {
    char c = base[i];
    // A character that passes neither this test nor the next is dropped, so the result can be
    // empty.
    if (ascii_isalpha(c) || c == '_' || (i > 0 && ascii_isdigit(c)))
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
