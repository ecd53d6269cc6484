// Parses arbitrary argument vectors (NUL-separated in the input) with a context that has every
// kind of option; a successful parse leaves a subsequence of the arguments, and the help text
// can always be made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/core/option.h"

using namespace yarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"prog"};
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t nul = input.find('\0', start);
    if (nul == std::string::npos) nul = input.size();
    args.push_back(input.substr(start, nul - start));
    start = nul + 1;
  }

  bool flag = false;
  int number = 0;
  std::optional<std::string> text;
  std::vector<std::string> list;
  for (bool ignore_unknown : {false, true}) {
    OptionContext context("FILE");
    context.set_ignore_unknown_options(ignore_unknown);
    context.add_main_entries({
        {"flag", 'f', 0, OptionArg::None, &flag, "a flag"},
        {"number", 'n', 0, OptionArg::Int, &number, "a number"},
        {"text", 't', 0, OptionArg::String, &text, "a text", "TEXT"},
    });
    OptionGroup group("more", "More Options:", "Show more options");
    group.add_entries({{"list", 'l', OPTION_FLAG_HIDDEN, OptionArg::StringArray, &list, "a list"}});
    context.add_group(std::move(group));

    std::vector<std::string> parsed = args;
    YError error;
    if (!context.parse(parsed, &error)) {
      if (parsed != args || error.message.empty()) abort();
      continue;
    }
    // What remains is the arguments in their order, some of them removed.
    size_t next = 0;
    for (const std::string& arg : parsed) {
      while (next < args.size() && args[next] != arg) ++next;
      if (next++ == args.size()) abort();
    }
    (void)context.help();
  }
  return 0;
}
