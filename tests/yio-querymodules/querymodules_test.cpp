// Black-box tests of yio-querymodules over small test modules copied into temporary directories.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <string>

#include "tests/support/tool_run.h"

using yarvel::testing::file_exists;
using yarvel::testing::read_file;
using yarvel::testing::ToolOptions;
using yarvel::testing::TempDir;
using yarvel::testing::ToolResult;

namespace {

const std::string TOOL = YARVEL_TOOL_yio_querymodules;

// Runs the tool with the system's messages (in its errors) in the C locale's wording, whatever
// language the test runner asks for.
ToolResult run_tool(const std::vector<std::string>& argv) {
  ToolOptions options;
  options.env["LANGUAGE"] = std::nullopt;
  return yarvel::testing::run_tool(argv, options);
}

// Copies test module `module` (ab, empty, null, none) into `dir` under `name`.
void install(const std::string& dir, const std::string& module, const std::string& name) {
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(MODULE_DIR) + "/lib" + module + ".so", dir + "/" + name,
                             std::filesystem::copy_options::overwrite_existing);
}

// The cache lines, sorted, since the directory listing order is the file system's.
std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start + 1));
    start = nl + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

TEST(Querymodules, WritesOneLinePerAnsweringModule) {
  TempDir tmp;
  std::string dir = tmp.file("modules");
  install(dir, "ab", "libab.so");
  install(dir, "empty", "libempty.so");
  install(dir, "null", "libnull.so");
  install(dir, "none", "libnone.so");
  // Names that are not module file names are never loaded.
  install(dir, "ab", "libfoo.so.1");
  install(dir, "ab", "foo.so");
  install(dir, "ab", "LIBBIG.SO");
  install(dir, "ab", "libcase.SO");
  install(dir, "ab", "libab.so.bak");
  // The shortest module file name.
  install(dir, "ab", "lib.so");
  ToolResult r = run_tool({TOOL, dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sorted_lines(read_file(dir + "/yiomodule.cache")),
            "lib.so: a,b\nlibab.so: a,b\nlibempty.so: \n");
}

// A cache that is a link to a node which is not a regular file is written through it; the link
// and the node stay.
TEST(Querymodules, CacheThatLinksToADeviceIsWrittenThrough) {
  TempDir tmp;
  std::string dir = tmp.file("modules");
  install(dir, "ab", "libab.so");
  std::string cache = dir + "/yiomodule.cache";
  ASSERT_EQ(symlink("/dev/null", cache.c_str()), 0);
  ToolResult r = run_tool({TOOL, dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  struct stat st;
  ASSERT_EQ(lstat(cache.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The tool does not sort: the lines come in the order the directory listing gives the modules.
TEST(Querymodules, LinesFollowTheDirectoryListing) {
  TempDir tmp;
  std::string dir = tmp.file("modules");
  for (const char* name : {"libzeta.so", "libalpha.so", "libmid.so", "libbeta.so", "libomega.so",
                           "libgamma.so", "libdelta.so", "libkappa.so"})
    install(dir, "ab", name);
  install(dir, "empty", "libnothing.so");
  install(dir, "none", "libsilent.so");
  std::string expected;
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "libnothing.so") expected += name + ": \n";
    else if (name.size() > 6 && name != "libsilent.so") expected += name + ": a,b\n";
  }
  closedir(listing);
  ToolResult r = run_tool({TOOL, dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir + "/yiomodule.cache"), expected);
}

// Modules carry no type system of their own: the program's is theirs, set up before the first
// one loads, and shared by all of them (the copy loaded second finds the type the first made).
// A module linked with the shared libyarvel-object, as one built with pkg-config's flags is,
// meets the program's all the same.
TEST(Querymodules, ModulesRegisterTypesInTheProgramsTypeSystem) {
  std::vector<std::string> seconds = {"types"};
#ifdef LINKED_MODULE
  seconds.push_back("linked");
#endif
  for (const std::string& second : seconds) {
    SCOPED_TRACE(second);
    TempDir tmp;
    std::string types = tmp.file("types"), after = tmp.file("after");
    install(types, "types", "libtypes.so");
    install(types, second, "libtypes-again.so");
    install(after, "ab", "libab.so");
    ToolResult r = run_tool({TOOL, types, after});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string cache = read_file(types + "/yiomodule.cache");
    std::vector<std::string> answers;
    for (size_t start = 0; start < cache.size();) {
      size_t colon = cache.find(": ", start), nl = cache.find('\n', start);
      ASSERT_NE(nl, std::string::npos) << cache;
      ASSERT_LT(colon, nl) << cache;
      answers.push_back(cache.substr(colon + 2, nl - colon - 2));
      start = nl + 1;
    }
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"found,YObject", "registered,YObject"}))
        << cache;
    EXPECT_EQ(read_file(after + "/yiomodule.cache"), "libab.so: a,b\n");
  }
}

// The program exports the object layer's C API and nothing else: not the C++ run time linked
// into it, which would take the place of parts of the libstdc++.so that a module's libraries
// load, nor its C++ functions, which would take the place of those of libyarvel-core.so. (A
// program that links the shared run time, as the sanitizer build does, exports the standard
// library's functions it holds copies of, so that the run time binds to them: one run time.)
TEST(Querymodules, ProgramExportsOnlyTheObjectLayersCApi) {
  ToolResult r = yarvel::testing::run_tool({"nm", "-D", "--defined-only", TOOL});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> others;
  for (size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string name = r.out.substr(r.out.rfind(' ', nl) + 1, nl - r.out.rfind(' ', nl) - 1);
    if (name.rfind("y_", 0) == 0) continue;
#ifndef CXX_RUNTIME_LINKED_IN
    if (name.rfind("_ZNSt", 0) == 0 || name.rfind("_ZNKSt", 0) == 0 || name.rfind("_ZSt", 0) == 0)
      continue;
#endif
    others.push_back(name);
  }
  EXPECT_EQ(others, std::vector<std::string>{});
  EXPECT_NE(r.out.find(" y_type_register_static\n"), std::string::npos) << r.out;
}

TEST(Querymodules, NoAnsweringModuleRemovesTheCache) {
  TempDir tmp;
  std::string dir = tmp.file("modules");
  install(dir, "none", "libnone.so");
  install(dir, "null", "libnull.so");
  tmp.write("modules/yiomodule.cache", "libold.so: x\n");
  ToolResult r = run_tool({TOOL, dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(file_exists(dir + "/yiomodule.cache"));
  // Again, with no cache to remove: still no message.
  r = run_tool({TOOL, dir});
  EXPECT_EQ(r.err, "");
}

// Only what can be an earlier cache is removed: a regular file, or a link to one (the link goes,
// the file it names stays). A FIFO, a device, or a link to one, is left as it is, silently.
TEST(Querymodules, OnlyARegularCacheIsRemoved) {
  TempDir tmp;
  std::string target = tmp.write("elsewhere", "libold.so: x\n");
  struct Case {
    const char* name;
    std::function<void(const std::string& cache)> make;
    bool stays;
  };
  const Case cases[] = {
      {"regular", [](const std::string& cache) { std::ofstream(cache) << "libold.so: x\n"; }, false},
      {"link-to-regular",
       [&](const std::string& cache) { std::filesystem::create_symlink(target, cache); }, false},
      {"fifo", [](const std::string& cache) { ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0); }, true},
      {"link-to-device",
       [](const std::string& cache) { std::filesystem::create_symlink("/dev/null", cache); }, true},
  };
  std::vector<std::string> argv{TOOL};
  for (const Case& c : cases) {
    std::string dir = tmp.file(c.name);
    install(dir, "none", "libnone.so");
    c.make(dir + "/yiomodule.cache");
    argv.push_back(dir);
  }
  ToolResult r = run_tool(argv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const Case& c : cases) {
    struct stat st;
    EXPECT_EQ(::lstat(tmp.file(std::string(c.name) + "/yiomodule.cache").c_str(), &st) == 0,
              c.stays)
        << c.name;
  }
  EXPECT_EQ(read_file(target), "libold.so: x\n");
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(Querymodules, ProblemsInOneDirectoryDoNotStopTheOthers) {
  TempDir tmp;
  std::string good = tmp.file("good"), stuck = tmp.file("stuck"), gone = tmp.file("gone");
  install(good, "ab", "libab.so");
  install(stuck, "ab", "libab.so");
  // A cache path that is a non-empty directory can be neither replaced nor removed.
  std::filesystem::create_directories(stuck + "/yiomodule.cache/inside");
  std::string empty_stuck = tmp.file("empty-stuck");
  std::filesystem::create_directories(empty_stuck + "/yiomodule.cache/inside");
  ToolResult r = run_tool({TOOL, gone, stuck, empty_stuck, good});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(good + "/yiomodule.cache"), "libab.so: a,b\n");
  std::string expected_start = "Unable to open directory " + gone + ": No such file or directory\n"
                               "Unable to create " + stuck + "/yiomodule.cache: ";
  EXPECT_EQ(r.err.rfind(expected_start, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Unable to unlink " + empty_stuck + "/yiomodule.cache: Is a directory\n"),
            std::string::npos)
      << r.err;
}

// A module that ends the process loading it, or that never answers, is named, and the other
// modules and directories are handled as usual. Files that are no modules (a folder, a FIFO or
// a device that the loader would hang on) are passed over silently, without being opened.
TEST(Querymodules, ModulesThatEndTheProcessOrHangAreNamed) {
  TempDir tmp;
  std::string dir = tmp.file("modules"), after = tmp.file("after");
  install(dir, "ab", "libab.so");
  install(dir, "empty", "libempty.so");
  struct Case {
    const char* module;
    std::string message;  // after "Unable to query module DIR/libMODULE.so: "
  };
  const Case cases[] = {
      {"segv", "the query process was killed by signal 11 (Segmentation fault) while it was loaded\n"},
      {"abort", "the query process was killed by signal 6 (Aborted) while it was loaded\n"},
      {"exit0", "the query process exited with code 0 while it was loaded\n"},
      {"ctorexit", "the query process exited with code 3 while it was loaded\n"},
      {"hang", "no answer within 10 seconds, the query process was ended\n"},
  };
  for (const Case& c : cases) install(dir, c.module, std::string("lib") + c.module + ".so");
  ASSERT_EQ(::mkfifo((dir + "/libfifo.so").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir + "/libzero.so");
  std::filesystem::create_directories(dir + "/libdir.so");
  install(after, "ab", "libab.so");

  ToolOptions options;
  options.env["LANGUAGE"] = std::nullopt;
  options.timeout_seconds = 60;
  ToolResult r = yarvel::testing::run_tool({TOOL, dir, after}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  for (const Case& c : cases)
    EXPECT_NE(r.err.find("Unable to query module " + dir + "/lib" + c.module + ".so: " + c.message),
              std::string::npos)
        << c.module << "\n" << r.err;
  for (const char* special : {"libfifo.so", "libzero.so", "libdir.so"})
    EXPECT_EQ(r.err.find(special), std::string::npos) << r.err;
  // What the modules printed went to standard error, not into the answers.
  EXPECT_NE(r.err.find("A garbage from the module\n"), std::string::npos);
  EXPECT_EQ(sorted_lines(read_file(dir + "/yiomodule.cache")), "libab.so: a,b\nlibempty.so: \n");
  EXPECT_EQ(read_file(after + "/yiomodule.cache"), "libab.so: a,b\n");
}

TEST(Querymodules, NamesACacheLineCannotHoldAreRefused) {
  TempDir tmp;
  std::string dir = tmp.file("modules");
  install(dir, "badnames", "libbadnames.so");
  install(dir, "ab", "lib:colon.so");
  ToolResult r = run_tool({TOOL, dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/yiomodule.cache"), "libbadnames.so: good\n");
  std::string module = dir + "/libbadnames.so";
  std::string tail = ", which holds a line break, comma or colon: left out of the cache\n";
  EXPECT_EQ(r.err, "Module '" + dir + "/lib:colon.so' has a line break or colon in its name: not loaded\n"
                   "Module " + module + " answers the extension point name 'line\\nbreak'" + tail +
                   "Module " + module + " answers the extension point name 'com,ma'" + tail +
                   "Module " + module + " answers the extension point name 'co:lon'" + tail)
      << r.err;
}

TEST(Querymodules, UsageWithoutDirectories) {
  ToolResult r = run_tool({TOOL});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Usage: yio-querymodules <directory1> [<directory2> ...]\n"
            "Will update yiomodule.cache in the listed directories\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
