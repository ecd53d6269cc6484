// yobject-query: prints the type tree of the object layer.
#include <cstdio>
#include <string>
#include <vector>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/log.h"
#include "yobject/yobject-query/type_tree.h"

using namespace yarvel;
using namespace yarvel::yobject_query;

int main(int argc, char** argv) {
  init_program(argc > 0 ? argv[0] : "yobject-query");
  // Any warning or critical message of the type system ends this diagnostic program.
  log_make_warnings_fatal();

  TreeOptions options;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (parse_args(args, options)) {
    case ArgsResult::Help:
      std::fputs(usage_text().c_str(), stderr);
      return 0;
    case ArgsResult::Usage:
      std::fputs(usage_text().c_str(), stderr);
      return 1;
    case ArgsResult::Run:
      break;
  }
  if (!options.gen_tree && !options.gen_froots) {
    std::fputs(usage_text().c_str(), stderr);
    return 1;
  }
  if (options.gen_tree) show_nodes(stdout, options, options.root, 0, options.iindent);
  if (options.gen_froots) show_fundamental_roots(stdout, options);
  // A tree that did not reach its destination (a full disk, a closed pipe) is a failure, and
  // said so: not through the message log, where every warning is fatal here.
  return finish_output(stdout, stderr);
}
