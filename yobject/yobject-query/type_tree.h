// yobject-query: draws the registered types of the object layer as an ASCII tree, either below
// one root type ("tree") or for every fundamental type ("froots").
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <yarvel/yarvel-object.h>

namespace yarvel::yobject_query {

struct TreeOptions {
  YType root = Y_TYPE_OBJECT;    // where "tree" starts; the one type drawn without connector
  unsigned spacing = 1;          // connector lines above every node but the root
  std::string indent_inc = " ";  // what each level adds to the indentation
  bool recursion = true;         // descend into children
  std::string iindent;           // written in front of every line
  bool gen_tree = false;
  bool gen_froots = false;
};

enum class ArgsResult { Run, Help, Usage };

/// Reads the arguments after the program name, left to right. Help stops at once with Help;
/// an unknown argument stops with Usage (an error).
ArgsResult parse_args(const std::vector<std::string>& args, TreeOptions& options);

/// The usage text, written to standard error.
std::string usage_text();

/// Draws `type` and (with recursion) its subtree; `sibling` is the type after it among its
/// parent's children (0 for the last). Type 0 draws nothing.
void show_nodes(std::FILE* out, const TreeOptions& options, YType type, YType sibling,
                const std::string& indent);

/// Draws every fundamental type (numbers 0 to 255 that have a name) with connectors, and its
/// subtree unless recursion is off.
void show_fundamental_roots(std::FILE* out, TreeOptions options);

}  // namespace yarvel::yobject_query
