/*
 * Checks how a command-line word becomes a URI: telling a URI from a file name, canonicalising a
 * path, and the whole conversion against a given directory or the process's own. The first three
 * tests are tables of strings and touch no files. The last two depend on the current directory,
 * and the last one changes it, so it has to change back before its checks run.
 */
#include "base/io/file_uri.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace yarvel;

namespace {

TEST(FileUri, SchemeTest) {
  struct Case {
    const char* text;
    bool scheme;
  };
  // One letter is enough for a scheme, so "C:foo" counts as a URI, and nothing need follow the
  // colon. A "/" before the colon rules a scheme out, which keeps "dir/a:b" a file name.
  for (const Case& c : std::initializer_list<Case>{
           {"http://example.org/", true}, {"file:///tmp/a", true}, {"mailto:me@example.org", true},
           {"a+b-c.d:x", true}, {"x:", true}, {"C:foo", true},
           {"", false}, {":x", false}, {"1http://x", false}, {"-a:b", false}, {"a_b:c", false},
           {"a b:c", false}, {"notes.txt", false}, {"dir/a:b", false}, {"/tmp/a:b", false}}) {
    EXPECT_EQ(uri_has_scheme(c.text), c.scheme) << "'" << c.text << "'";
  }
}

TEST(FileUri, Canonicalize) {
  struct Case {
    const char* path;
    const char* canonical;
  };
  // In "/a/../../.." the first ".." removes "a" and the other two stay at the root. Dots are
  // special only as a whole element: "..b", "c.." and "..." are ordinary names.
  for (const Case& c : std::initializer_list<Case>{
           {"/", "/"}, {"//", "/"}, {"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"//a///b", "/a/b"},
           {"/a/./b/.", "/a/b"}, {"/a/b/../c", "/a/c"}, {"/a/../../..", "/"}, {"/..", "/"},
           {"/a/..b/c..", "/a/..b/c.."}, {"/a/.../b", "/a/.../b"}}) {
    EXPECT_EQ(path_canonicalize(c.path), c.canonical) << "'" << c.path << "'";
  }
}

TEST(FileUri, ArgumentsBecomeUris) {
  struct Case {
    const char* arg;
    const char* cwd;
    const char* uri;
  };
  // A relative name is joined, canonicalised and then encoded: "../other/x" in "/home/user"
  // becomes "/home/other/x". An empty word names the directory itself. The bytes need not be valid
  // UTF-8, as 0xFF simply becomes "%FF".
  for (const Case& c : std::initializer_list<Case>{
           // URIs are kept exactly, even when they would not be canonical.
           {"http://example.org/a%20b/../c", "/w", "http://example.org/a%20b/../c"},
           {"file:///x/./y", "/w", "file:///x/./y"},
           // Absolute names ignore the directory.
           {"/tmp/notes.txt", "/w", "file:///tmp/notes.txt"},
           {"/tmp/./a/../b", "/w", "file:///tmp/b"},
           // Relative names are resolved against it.
           {"notes.txt", "/home/user", "file:///home/user/notes.txt"},
           {"../other/x", "/home/user", "file:///home/other/x"},
           {"./sub/", "/home/user", "file:///home/user/sub"},
           {"", "/home/user", "file:///home/user"},
           {"dir/a:b", "/w", "file:///w/dir/a%3Ab"},
           // Everything outside the unreserved set and "/" is percent-encoded, byte by byte.
           {"a b#c?d%e", "/w", "file:///w/a%20b%23c%3Fd%25e"},
           {"-._~AZaz09", "/w", "file:///w/-._~AZaz09"},
           {"!$&'()*+,;=@[]", "/", "file:///%21%24%26%27%28%29%2A%2B%2C%3B%3D%40%5B%5D"},
           {"caf\xc3\xa9", "/d", "file:///d/caf%C3%A9"},
           {"\x01\x7f\xff", "/d", "file:///d/%01%7F%FF"},
           {"spa ce", "/dir with space", "file:///dir%20with%20space/spa%20ce"}}) {
    EXPECT_EQ(file_uri_for_commandline_arg(c.arg, std::string_view(c.cwd)), c.uri)
        << "'" << c.arg << "' in '" << c.cwd << "'";
  }
}

TEST(FileUri, RelativeNamesUseTheCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  YError error;
  auto uri = file_uri_for_commandline_arg("some file", &error);
  ASSERT_TRUE(uri) << error.message;
  // The directory differs from run to run and may itself hold bytes that need encoding, so the
  // expected value is built with the functions the tables test.
  EXPECT_EQ(*uri, file_uri_from_path(path_canonicalize(std::string(cwd) + "/some file")));
  EXPECT_EQ(file_uri_for_commandline_arg("/abs", &error), "file:///abs");
  EXPECT_EQ(file_uri_for_commandline_arg("https://x/y", &error), "https://x/y");
}

TEST(FileUri, ARemovedCurrentDirectoryFailsOnlyForRelativeNames) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  std::string dir = (std::filesystem::temp_directory_path() / "file-uri-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // Linux lets a process remove its own current directory. The process stays in a directory
  // without a name, and asking for its path then fails.
  ASSERT_EQ(rmdir(dir.c_str()), 0);

  YError error;
  auto relative = file_uri_for_commandline_arg("notes.txt", &error);
  auto absolute = file_uri_for_commandline_arg("/tmp/notes.txt", nullptr);
  auto uri = file_uri_for_commandline_arg("https://example.org/", nullptr);
  // The directory is restored before any result is checked, so that a failed check cannot leave
  // later tests in the removed directory.
  ASSERT_EQ(chdir(old), 0);

  EXPECT_FALSE(relative);
  EXPECT_EQ(error.domain, error_domain(FileError()));
  EXPECT_NE(error.message.find("current directory"), std::string::npos) << error.message;
  EXPECT_EQ(absolute, "file:///tmp/notes.txt");
  EXPECT_EQ(uri, "https://example.org/");
}

}  // namespace
