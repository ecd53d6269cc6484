/*
 * Turns command-line words into drawing options and prints type trees depth first, one name a
 * line. A node is written before its children, which get an indentation longer by one column plus
 * the increment. The walk over the fundamentals reuses the same drawing function with a root that
 * matches none of them.
 */
#include "yobject/yobject-query/type_tree.h"

#include <climits>
#include <cstring>

namespace yarvel::yobject_query {
namespace {

// The decimal number at the start of `text` (0 without digits), saturating instead of wrapping.
unsigned leading_number(const std::string& text) {
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after every digit keeps the next multiplication small enough not to wrap. With
    // 32-bit unsigned, 99999999999999 returns at its tenth digit.
    if (value > UINT_MAX) return UINT_MAX;
  }
  return static_cast<unsigned>(value);
}

}  // namespace

ArgsResult parse_args(const std::vector<std::string>& args, TreeOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool has_value = i + 1 < args.size();
    if (arg == "-s" || arg == "-i" || arg == "-b" || arg == "-r") {
      // A value option in last place is dropped.
      if (!has_value) continue;
      // The next argument is taken whatever it looks like: "-s -n" reads a spacing of 0 and leaves
      // recursion on.
      const std::string& value = args[++i];
      if (arg == "-s")
        options.spacing = leading_number(value);
      else if (arg == "-i")
        options.indent_inc = std::string(value.size(), ' ');
      else if (arg == "-b")
        options.iindent = value;
      else
        options.root = y_type_from_name(value.c_str());
    } else if (arg == "-n") {
      options.recursion = false;
    } else if (arg == "froots") {
      options.gen_froots = true;
    } else if (arg == "tree") {
      options.gen_tree = true;
    } else if (arg == "-h" || arg == "--help") {
      return ArgsResult::Help;
    } else {
      return ArgsResult::Usage;
    }
  }
  return ArgsResult::Run;
}

std::string usage_text() {
  return "usage: yobject-query <qualifier> [-r <type>] [-{i|b} \"\"] [-s #] [-{h|x|y}]\n"
         "       -r       specifiy root type\n"
         "       -n       don't descend type tree\n"
         "       -h       guess what ;)\n"
         "       -b       specify indent string\n"
         "       -i       specify incremental indent string\n"
         "       -s       specify line spacing\n"
         "qualifiers:\n"
         "       froots   iterate over fundamental roots\n"
         "       tree     print type tree\n";
}

void show_nodes(std::FILE* out, const TreeOptions& options, YType type, YType sibling,
                const std::string& indent) {
  if (!type) return;
  yuint n_children = 0;
  // Owned here and freed at the end, even when recursion is off. The loop below relies on a 0
  // after the last child, as that entry becomes the last child's sibling.
  YType* children = y_type_children(type, &n_children);

  if (type != options.root)
    for (unsigned i = 0; i < options.spacing; ++i) std::fprintf(out, "%s|\n", indent.c_str());

  const char* name = y_type_name(type);
  if (!name) name = "";
  const char* connector = sibling ? "+" : (type == options.root ? " " : "`");
  std::fprintf(out, "%s%s%s", indent.c_str(), connector, name);
  // Short names are filled up to one more than the increment's length.
  for (size_t i = std::strlen(name); i <= options.indent_inc.size(); ++i) std::fputc('_', out);
  std::fputc('\n', out);

  if (n_children && options.recursion) {
    // A bar continues the line down to the next sibling; below a last child a blank replaces it.
    // The extra column is the connector's, so the children's connectors stand under the last
    // column of a filled name.
    std::string child_indent = indent + (sibling ? "|" : " ") + options.indent_inc;
    for (yuint i = 0; i < n_children; ++i)
      show_nodes(out, options, children[i], children[i + 1], child_indent);
  }
  y_free(children);
}

void show_fundamental_roots(std::FILE* out, TreeOptions options) {
  // An identifier no type has: every fundamental is drawn with its connector.
  options.root = ~YType{0};
  for (YType number = 0; number <= Y_TYPE_FUNDAMENTAL_MAX; ++number) {
    YType type = Y_TYPE_MAKE_FUNDAMENTAL(number);
    // Sibling 0 gives each fundamental the last-child connector, so its subtree is indented with
    // blanks.
    if (y_type_name(type)) show_nodes(out, options, type, 0, options.iindent);
  }
}

}  // namespace yarvel::yobject_query
