// The manual pages of the file formats: each renders without a warning, and its examples are
// used as written. Every literal block of a page is either a file, introduced by a line ending
// in its name in bold ("*app.yresource.xml*:"), or a shell session whose lines "$ COMMAND" are
// run, in a folder holding the page's files, with the programs of the build, and must print
// what the lines after them show.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

using yarvel::testing::file_exists;
using yarvel::testing::read_file;
using yarvel::testing::run_tool;
using yarvel::testing::TempDir;
using yarvel::testing::ToolOptions;
using yarvel::testing::ToolResult;

namespace {

const std::vector<std::string> kPages = {"yarvel-schemas", "yarvel-resources",
                                         "yarvel-marshal-list"};

struct Example {
  std::string file;  // the file's name; empty for a session
  std::string text;
};

// The literal blocks of a page source, in order. A block that is neither a named file nor a
// session fails the test, so that no example goes unchecked.
std::vector<Example> examples(const std::string& page) {
  std::string source = read_file(std::string(YARVEL_SOURCE_DIR) + "/docs/" + page + ".5.scd");
  EXPECT_FALSE(source.empty()) << page;
  std::vector<Example> found;
  static const std::regex block("(^|\n)([^\n]*)\n\n```\n([^`]*?)```\n");
  static const std::regex named("\\*([A-Za-z0-9._/-]+)\\*:$");
  for (std::sregex_iterator it(source.begin(), source.end(), block), end; it != end; ++it) {
    std::string intro = (*it)[2];
    std::string text = (*it)[3];
    std::smatch name;
    if (std::regex_search(intro, name, named)) {
      found.push_back({name[1], text});
    } else if (text.rfind("$ ", 0) == 0) {
      found.push_back({"", text});
    } else {
      ADD_FAILURE() << page << ": a block that is neither a file nor a session, after: " << intro;
    }
  }
  return found;
}

// A folder of links to the build's programs under their installed names.
std::string program_folder(const TempDir& dir) {
  const std::vector<std::pair<std::string, std::string>> programs = {
      {"yarvel-compile-schemas", YARVEL_TOOL_yarvel_compile_schemas},
      {"ysettings", YARVEL_TOOL_ysettings},
      {"yarvel-compile-resources", YARVEL_TOOL_yarvel_compile_resources},
      {"yresource", YARVEL_TOOL_yresource},
      {"yarvel-genmarshal", YARVEL_TOOL_yarvel_genmarshal},
  };
  std::string bin = dir.file("bin");
  ::mkdir(bin.c_str(), 0755);
  for (const auto& [name, path] : programs)
    EXPECT_EQ(::symlink(path.c_str(), (bin + "/" + name).c_str()), 0) << name;
  return bin;
}

// Runs a session's commands one by one in `folder`, each compared with the lines it shows.
void run_session(const std::string& page, const std::string& session, const std::string& folder,
                 const std::string& bin, const std::string& home) {
  ToolOptions options;
  options.cwd = folder;
  options.env["PATH"] = bin + ":/usr/bin:/bin";
  options.env["LC_ALL"] = std::string("C.UTF-8");
  options.env["LANGUAGE"] = std::nullopt;
  options.env["HOME"] = home;
  options.env["XDG_CONFIG_HOME"] = home + "/config";
  options.env["XDG_DATA_HOME"] = home + "/data";
  options.env["XDG_DATA_DIRS"] = home + "/none";
  options.env["YSETTINGS_SCHEMA_DIR"] = folder;
  options.env["YSETTINGS_BACKEND"] = std::nullopt;
  options.env["XMLLINT"] = std::nullopt;
  std::vector<std::pair<std::string, std::string>> steps;  // command, expected output
  size_t start = 0;
  while (start < session.size()) {
    size_t end = session.find('\n', start);
    std::string line = session.substr(start, end - start);
    start = end + 1;
    if (line.rfind("$ ", 0) == 0) {
      steps.push_back({line.substr(2), ""});
    } else {
      steps.back().second += line + "\n";
    }
  }
  for (const auto& [command, expected] : steps) {
    ToolResult r = run_tool({"sh", "-c", "exec 2>&1; " + command}, options);
    EXPECT_EQ(r.status, 0) << page << ": " << command << "\n" << r.out;
    EXPECT_EQ(r.out, expected) << page << ": " << command;
  }
}

TEST(FormatPages, RenderWithoutWarnings) {
  for (const std::string& page : kPages) {
    std::string file = std::string(YARVEL_BINARY_DIR) + "/docs/" + page + ".5";
    ASSERT_TRUE(file_exists(file)) << file;
    ToolResult groff = run_tool({"groff", "-ww", "-man", "-z", file});
    EXPECT_EQ(groff.status, 0) << page;
    EXPECT_EQ(groff.err, "") << page;
    ToolOptions width;
    width.env["MANWIDTH"] = std::string("80");
    width.env["LC_ALL"] = std::string("C.UTF-8");
    ToolResult man = run_tool({"man", "--warnings", "-l", file}, width);
    EXPECT_EQ(man.status, 0) << page;
    EXPECT_EQ(man.err, "") << page;
    EXPECT_NE(man.out.find("NAME\n       " + page + " - "), std::string::npos) << page;
  }
}

TEST(FormatPages, ExamplesWorkAsWritten) {
  for (const std::string& page : kPages) {
    TempDir dir;
    std::string bin = program_folder(dir);
    std::string folder = dir.file("example");
    std::vector<Example> all = examples(page);
    size_t sessions = 0;
    for (const Example& e : all)
      if (!e.file.empty()) dir.write("example/" + e.file, e.text);
    for (const Example& e : all) {
      if (!e.file.empty()) continue;
      ++sessions;
      run_session(page, e.text, folder, bin, dir.path());
    }
    EXPECT_GT(sessions, 0u) << page << ": no session runs the examples";
  }
}

}  // namespace
