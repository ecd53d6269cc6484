// The manual pages: each renders without a warning, and names every command and option that its
// program's own help prints, so that the two cannot drift apart.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

using yarvel::testing::file_exists;
using yarvel::testing::run_tool;
using yarvel::testing::ToolOptions;
using yarvel::testing::ToolResult;

namespace {

// How a program shows its help: the arguments that print the whole help, and, for a program
// with commands, the arguments around a command word that print that command's help.
struct Program {
  std::string name;
  std::string tool;
  std::vector<std::string> help;
  std::vector<std::string> command_help;  // "COMMAND" stands for the command word
};

const std::vector<Program>& programs() {
  static const std::vector<Program> all = {
      {"yapplication", YARVEL_TOOL_yapplication, {"help"}, {"help", "COMMAND"}},
      {"yarvel-compile-resources", YARVEL_TOOL_yarvel_compile_resources, {"--help"}, {}},
      {"yarvel-compile-schemas", YARVEL_TOOL_yarvel_compile_schemas, {"--help"}, {}},
      {"yarvel-genmarshal", YARVEL_TOOL_yarvel_genmarshal, {"--help"}, {}},
      {"ydbus", YARVEL_TOOL_ydbus, {"help"}, {"COMMAND", "--help"}},
      {"yio-querymodules", YARVEL_TOOL_yio_querymodules, {}, {}},
      {"yobject-query", YARVEL_TOOL_yobject_query, {"--help"}, {}},
      {"yresource", YARVEL_TOOL_yresource, {"help"}, {"help", "COMMAND"}},
      {"ysettings", YARVEL_TOOL_ysettings, {"help"}, {"help", "COMMAND"}},
      {"ytester", YARVEL_TOOL_ytester, {"--help"}, {}},
  };
  return all;
}

std::string page_file(const std::string& program) {
  return std::string(YARVEL_BINARY_DIR) + "/docs/" + program + ".1";
}

ToolOptions plain_locale() {
  ToolOptions options;
  options.env["LC_ALL"] = std::string("C");
  return options;
}

// What the program prints for `args`, on either stream (several programs print help on
// standard error).
std::string help_text(const Program& p, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {p.tool};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolResult r = run_tool(argv, plain_locale());
  return r.out + r.err;
}

// The words listed under "Commands:" (or "qualifiers:"): the first word of each indented line
// up to the next blank line.
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> commands;
  static const std::regex heading("^(Commands|qualifiers):$");
  static const std::regex entry("^ +([a-z][a-z-]*)( |$)");
  bool inside = false;
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    std::string line = help.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (std::regex_match(line, heading)) {
      inside = true;
    } else if (line.empty()) {
      inside = false;
    } else if (inside && std::regex_search(line, m, entry)) {
      commands.push_back(m[1]);
    }
  }
  return commands;
}

// Option words: "-d", "--dest", "--prefix" of "--prefix=string".
std::set<std::string> listed_options(const std::string& help) {
  std::set<std::string> words;
  static const std::regex option("(^|[\\s,\\[])(--?[A-Za-z][A-Za-z0-9-]*)");
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it)
    words.insert((*it)[2]);
  return words;
}

// The words of a choice of values such as "-m {perf|slow}".
std::set<std::string> listed_choices(const std::string& help) {
  std::set<std::string> words;
  static const std::regex choice("\\s\\{([a-z|-]+)\\}");
  for (std::sregex_iterator it(help.begin(), help.end(), choice), end; it != end; ++it) {
    std::string list = (*it)[1];
    size_t start = 0;
    while (start <= list.size()) {
      size_t bar = list.find('|', start);
      if (bar == std::string::npos) bar = list.size();
      words.insert(list.substr(start, bar - start));
      start = bar + 1;
    }
  }
  return words;
}

// The page as plain text, on lines long enough that no word is broken or hyphenated.
std::string rendered(const std::string& page) {
  ToolResult r = run_tool({"groff", "-man", "-Tascii", "-P-cbou", "-rLL=400n", "-rHY=0", page},
                          plain_locale());
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

bool mentions(const std::string& text, const std::string& word) {
  auto is_word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool starts = at == 0 || !is_word_char(text[at - 1]);
    size_t after = at + word.size();
    bool ends = after == text.size() || !is_word_char(text[after]);
    if (starts && ends) return true;
  }
  return false;
}

// Whether `word` heads an entry of the page: a line of the rendered text that starts in the
// first column of a section with the word, or with option terms separated by ", " one of which
// is it.
bool describes(const std::string& text, const std::string& word) {
  const std::string margin(7, ' ');
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, margin.size(), margin) != 0 || line.size() <= margin.size() ||
        line[margin.size()] == ' ')
      continue;
    for (size_t at = margin.size(); at < line.size();) {
      if (line.compare(at, word.size(), word) == 0) {
        size_t after = at + word.size();
        if (after == line.size() || std::string(" =,[").find(line[after]) != std::string::npos)
          return true;
      }
      // Only a list of option terms goes on after a comma; a paragraph does not.
      size_t comma = line.find(", ", at);
      if (line[at] != '-' || comma == std::string::npos) break;
      at = comma + 2;
    }
  }
  return false;
}

TEST(ManualPages, RenderWithoutWarnings) {
  for (const Program& p : programs()) {
    std::string page = page_file(p.name);
    ASSERT_TRUE(file_exists(page)) << page;
    ToolResult r = run_tool({"groff", "-ww", "-man", "-z", page}, plain_locale());
    EXPECT_EQ(r.status, 0) << p.name;
    EXPECT_EQ(r.err, "") << p.name;
    // The NAME line is what apropos and whatis show.
    EXPECT_NE(rendered(page).find("NAME\n       " + p.name + " - "), std::string::npos) << p.name;
  }
}

TEST(ManualPages, NameEveryCommandAndOptionOfTheHelp) {
  for (const Program& p : programs()) {
    std::string page = rendered(page_file(p.name));
    std::string help = help_text(p, p.help);
    ASSERT_FALSE(help.empty()) << p.name;
    std::vector<std::string> commands = listed_commands(help);
    std::set<std::string> words = listed_options(help);
    std::set<std::string> choices = listed_choices(help);
    for (const std::string& command : commands) {
      words.insert(command);
      if (p.command_help.empty()) continue;
      std::vector<std::string> args = p.command_help;
      for (std::string& arg : args)
        if (arg == "COMMAND") arg = command;
      std::set<std::string> more = listed_options(help_text(p, args));
      words.insert(more.begin(), more.end());
    }
    if (!p.command_help.empty()) {
      EXPECT_GE(commands.size(), 4u) << p.name << ": " << help;
    }
    for (const std::string& word : words) EXPECT_TRUE(describes(page, word)) << p.name << ": " << word;
    for (const std::string& word : choices) EXPECT_TRUE(mentions(page, word)) << p.name << ": " << word;
  }
}

// The extraction above is what keeps pages and help together, so it must find what a help
// text really lists.
TEST(ManualPages, HelpWordsAreFoundInEachHelpLayout) {
  std::string commands =
      "Usage:\n  tool COMMAND\n\nCommands:\n  help         Shows this\n  list-keys    Lists\n\n"
      "qualifiers:\n       froots   iterate\n\nUse 'tool help COMMAND' to get detailed help.\n";
  EXPECT_EQ(listed_commands(commands), (std::vector<std::string>{"help", "list-keys", "froots"}));
  std::set<std::string> options = listed_options(
      "  -d, --dest         Destination\n  --prefix=string   Prefix\n  --stdinc, --nostdinc  Use\n"
      "  -m {perf|slow}  Mode\n  usage: q <qualifier> [-r <type>] [-{i|b} \"\"]\n"
      "  List the (non-relocatable) schemas\n");
  EXPECT_EQ(options, (std::set<std::string>{"-d", "--dest", "--prefix", "--stdinc", "--nostdinc",
                                            "-m", "-r"}));
  EXPECT_EQ(listed_choices("  -m {perf|slow}  Mode\n  -{i|b}\n"), (std::set<std::string>{"perf", "slow"}));
  std::string page = "OPTIONS\n       -d, --dest=NAME\n           Sets --target too.\n"
                     "       list-keys SCHEMA\n";
  EXPECT_TRUE(describes(page, "--dest"));
  EXPECT_TRUE(describes(page, "-d"));
  EXPECT_TRUE(describes(page, "list-keys"));
  EXPECT_FALSE(describes(page, "--target"));
  EXPECT_FALSE(describes(page, "SCHEMA"));
  EXPECT_FALSE(describes("       Give it a value, --dest=NAME.\n", "--dest"));
  EXPECT_TRUE(mentions("  --dest=NAME and list-keys", "--dest"));
  EXPECT_FALSE(mentions("  --destination", "--dest"));
  EXPECT_FALSE(mentions("  list-keys-more", "list-keys"));
}

}  // namespace
