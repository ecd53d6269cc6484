/*
 * Checks how desktop entries are found, ranked and read, by building small directory trees and
 * comparing what the scan, the full listing and the lookup by id return for them. Tree owns the
 * files of a test and ScopedEnv its environment variables, and both undo their work when their
 * scope ends. Directory lists are passed in order of precedence, so the same id is put under
 * "home" and "sys" and the one in "home" has to win. Two tests set environment variables instead,
 * to check which directories are used when the caller names none.
 */
#include "base/io/desktop_entry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace yarvel;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A directory tree for one test, removed afterwards.
class Tree {
 public:
  // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
  // real name. If it fails, root_ stays empty, and the destructor takes that as nothing to remove.
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "desktop-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the process. remove_all deletes symbolic links themselves and does not follow them,
  // so the links to "..", "sub" and /dev/zero made below do no harm here.
  ~Tree() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // Parent directories are made on the way, so "home/kde/konsole.desktop" needs no setup. The
  // stream is a temporary: the text is flushed and the file closed before the path is returned.
  std::string write(const std::string& name, const std::string& text) const {
    fs::path file = path(name);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    return file.string();
  }

 private:
  std::string root_;
};

// The keys go after the group line, so they belong to the "Desktop Entry" group. entry("") is the
// smallest text the tests expect to be listed; tests that need a broken file write its text
// directly.
std::string entry(const std::string& keys) { return "[Desktop Entry]\nType=Application\n" + keys; }

// Keeps the order of the entries, so comparing the result checks the order of a listing as well as
// its content.
Strings ids(const std::vector<DesktopEntry>& entries) {
  Strings out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// Sets an environment variable for the scope of a test, or unsets it (nullopt).
class ScopedEnv {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not survive a
  // change of the environment. old_ stays nullopt for a variable that was unset, which is not the
  // same as one that was set but empty, and the destructor restores each state as it was.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DesktopEntry, DirectoriesComeFromTheEnvironment) {
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr) << "the test needs a user with an entry in the password database";
  // Copied at once, since getpwuid returns a record in static storage that a later call may
  // overwrite.
  const std::string home = entry->pw_dir;
  struct Case {
    std::optional<std::string> data_home, data_dirs, home;
    Strings dirs;
  };
  // The data home comes first, then XDG_DATA_DIRS in its own order. "/a:/b/" gives
  // "/b/applications" without a doubled slash. In "rel:/x::also/rel" the empty element between the
  // two colons is skipped, and relative directories are kept as written.
  for (const Case& c : std::vector<Case>{
           {"/dh", "/a:/b/", "/h", {"/dh/applications", "/a/applications", "/b/applications"}},
           {std::nullopt, std::nullopt, "/h",
            {"/h/.local/share/applications", "/usr/local/share/applications",
             "/usr/share/applications"}},
           // Empty variables count as unset, as everywhere in the suite.
           {"", "", "/h",
            {"/h/.local/share/applications", "/usr/local/share/applications",
             "/usr/share/applications"}},
           {"rel", "rel:/x::also/rel", "/h",
            {"rel/applications", "rel/applications", "/x/applications", "also/rel/applications"}},
           // Without HOME the user's directory is the password database's, as the settings
           // store's is.
           {std::nullopt, "/x", std::nullopt, {home + "/.local/share/applications", "/x/applications"}},
       }) {
    // These live for one round of the loop, so each case starts from the original environment and
    // not from the values of the case before.
    ScopedEnv a("XDG_DATA_HOME", c.data_home), b("XDG_DATA_DIRS", c.data_dirs), h("HOME", c.home);
    EXPECT_EQ(desktop_application_dirs(), c.dirs)
        << c.data_home.value_or("(unset)") << " " << c.data_dirs.value_or("(unset)");
  }
}

TEST(DesktopEntry, ScanGivesIdsFromSubdirectoriesAndTheFirstDirectoryWins) {
  Tree tree;
  tree.write("home/org.b.desktop", entry("Name=home b\n"));
  tree.write("home/kde/konsole.desktop", entry(""));
  tree.write("home/notes.txt", "not an entry");
  // A name that is nothing but the suffix gives no id, so this file must be missing from the
  // result.
  tree.write("home/.desktop", entry(""));
  tree.write("sys/org.b.desktop", entry("Name=system b\n"));
  tree.write("sys/org.a.desktop", entry(""));
  // Subdirectories are joined to the file name with "-", so this file gets the id "x-y-z.desktop",
  // the same as the flat file written next.
  tree.write("sys/x/y/z.desktop", entry(""));
  // The same id twice in one directory: the file beside the others comes first.
  tree.write("sys/x-y-z.desktop", entry("Name=flat\n"));
  // A directory is not an entry even when its name ends in ".desktop".
  fs::create_directories(tree.path("sys/dir.desktop"));

  // The missing directory stands in the middle on purpose: it must be passed over without keeping
  // "sys" from being scanned.
  auto files = desktop_scan({tree.path("home"), tree.path("missing"), tree.path("sys")});
  std::map<std::string, std::string> found;
  // The list shows order and repeated ids, which the map alone would hide; the map shows which
  // path won. The ids are expected sorted over all directories, so "org.a" from "sys" stands
  // between two entries from "home".
  Strings order;
  for (const auto& f : files) {
    order.push_back(f.id);
    found[f.id] = f.path;
  }
  EXPECT_EQ(order, (Strings{"kde-konsole.desktop", "org.a.desktop", "org.b.desktop",
                            "x-y-z.desktop"}));
  EXPECT_EQ(found["org.b.desktop"], tree.path("home/org.b.desktop"));
  EXPECT_EQ(found["kde-konsole.desktop"], tree.path("home/kde/konsole.desktop"));
  EXPECT_EQ(found["x-y-z.desktop"], tree.path("sys/x-y-z.desktop"));
}

TEST(DesktopEntry, LinkedDirectoriesAreEnteredOnce) {
  Tree tree;
  tree.write("apps/sub/a.desktop", entry(""));
  // A link's target is resolved from the directory that holds the link, so ".." here is "apps". If
  // it were followed, ids such as "sub-loop-sub-a.desktop" would appear.
  ASSERT_EQ(symlink("..", tree.path("apps/sub/loop").c_str()), 0);
  ASSERT_EQ(symlink("sub", tree.path("apps/again").c_str()), 0);
  Strings order;
  for (const auto& f : desktop_scan({tree.path("apps")})) order.push_back(f.id);
  // "again" and "sub" are one directory; the loop back to "apps" is not followed.
  EXPECT_EQ(order, Strings{"again-a.desktop"});
}

TEST(DesktopEntry, EnumerationAndLookupReadTheWinningEntries) {
  Tree tree;
  // The empty element between ";;" and the final ";" must not add actions, so two names are
  // expected.
  tree.write("home/org.b.desktop", entry("DBusActivatable=true\nActions=new-window;;quit;\n"));
  tree.write("home/gone.desktop", entry("Hidden=true\n"));
  tree.write("home/broken.desktop", "no group line\n");
  tree.write("home/other-group.desktop", "[Something Else]\nA=b\n");
  tree.write("sys/org.b.desktop", entry("DBusActivatable=false\n"));
  tree.write("sys/gone.desktop", entry(""));
  tree.write("sys/sub/c.desktop", entry("DBusActivatable=maybe\nActions=\n"));
  std::vector<std::string> dirs{tree.path("home"), tree.path("sys")};

  // Five ids exist in the two directories, but two are listed: "gone" is hidden by the first
  // directory, "broken" has no group line and "other-group" lacks the group that counts.
  auto all = desktop_entries_all(dirs);
  EXPECT_EQ(ids(all), (Strings{"org.b.desktop", "sub-c.desktop"}));
  ASSERT_EQ(all.size(), 2u);
  // The value is true in "home" and false in "sys", so this also shows which file was read. For
  // the second entry, "maybe" and a key that is absent both read as false.
  EXPECT_TRUE(desktop_entry_get_boolean(all[0], "DBusActivatable"));
  EXPECT_EQ(desktop_entry_get_actions(all[0]), (Strings{"new-window", "quit"}));
  EXPECT_FALSE(desktop_entry_get_boolean(all[1], "DBusActivatable"));
  EXPECT_FALSE(desktop_entry_get_boolean(all[1], "NoSuchKey"));
  EXPECT_TRUE(desktop_entry_get_actions(all[1]).empty());
  EXPECT_EQ(desktop_entry_get_string(all[1], "Type"), "Application");

  YError error;
  auto b = desktop_entry_lookup("org.b.desktop", dirs, &error);
  ASSERT_TRUE(b) << error.message;
  EXPECT_EQ(b->path, tree.path("home/org.b.desktop"));
  auto c = desktop_entry_lookup("sub-c.desktop", dirs, &error);
  ASSERT_TRUE(c) << error.message;
  EXPECT_EQ(c->path, tree.path("sys/sub/c.desktop"));

  // A hidden entry hides the one below it; unknown ids and unreadable winners fail.
  for (const char* missing : {"gone.desktop", "nothing.desktop", "org.b", "sub/c.desktop"}) {
    // Reset so that the NotFound below comes from this call. "org.b" fails because the suffix is
    // part of the id, and "sub/c.desktop" because it is a path, where the id is "sub-c.desktop".
    error = {};
    EXPECT_FALSE(desktop_entry_lookup(missing, dirs, &error)) << missing;
    EXPECT_TRUE(error.is(FileError::NotFound)) << missing;
  }
  error = {};
  EXPECT_FALSE(desktop_entry_lookup("broken.desktop", dirs, &error));
  EXPECT_FALSE(error.message.empty());
  error = {};
  EXPECT_FALSE(desktop_entry_lookup("other-group.desktop", dirs, &error));
  EXPECT_NE(error.message.find("Desktop Entry"), std::string::npos) << error.message;
}

// A FIFO or a device under an entry's name is refused by name, without being read (a FIFO with
// no writer would hold the reader, /dev/zero would never end), and it hides the entry below it.
TEST(DesktopEntry, SpecialFilesAreRefusedByName) {
  Tree tree;
  tree.write("home/ok.desktop", entry(""));
  ASSERT_EQ(mkfifo(tree.path("home/fifo.desktop").c_str(), 0600), 0);
  // Making a device node needs privileges, so a link to an existing device is used; the file type
  // that matters is the one behind the link.
  ASSERT_EQ(symlink("/dev/zero", tree.path("home/zero.desktop").c_str()), 0);
  tree.write("sys/fifo.desktop", entry(""));
  std::vector<std::string> dirs{tree.path("home"), tree.path("sys")};

  std::vector<YError> refused;
  EXPECT_EQ(ids(desktop_entries_all(dirs, &refused)), Strings{"ok.desktop"});
  ASSERT_EQ(refused.size(), 2u);
  for (const char* name : {"fifo.desktop", "zero.desktop"}) {
    std::string message = "Failed to read file '" + tree.path(std::string("home/") + name) +
                          "': Not a regular file";
    // The order in which the two files are reported is left open, so either error may carry the
    // message. A lookup by id must give exactly the same text.
    EXPECT_TRUE(refused[0].message == message || refused[1].message == message) << message;
    YError error;
    EXPECT_FALSE(desktop_entry_lookup(name, dirs, &error));
    EXPECT_EQ(error.message, message);
  }
  // Broken regular files stay out of the list without a word, and name themselves on lookup.
  tree.write("home/broken.desktop", "no group line\n");
  // Emptied so that the count covers the next call alone. A third error would mean that the broken
  // regular file had been reported as well.
  refused.clear();
  EXPECT_EQ(ids(desktop_entries_all(dirs, &refused)), Strings{"ok.desktop"});
  EXPECT_EQ(refused.size(), 2u);
  YError error;
  EXPECT_FALSE(desktop_entry_lookup("broken.desktop", dirs, &error));
  // rfind with position 0 can match at the very start only, so this tests for a prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(error.message.rfind("Desktop file '" + tree.path("home/broken.desktop") + "': ", 0), 0u)
      << error.message;
}

TEST(DesktopEntry, DefaultLookupUsesTheEnvironment) {
  Tree tree;
  tree.write("data/applications/org.example.App.desktop", entry("Actions=one\n"));
  // "none" does not exist. Setting it keeps the machine's own entries out, since an unset
  // XDG_DATA_DIRS would bring in the directories under /usr.
  ScopedEnv a("XDG_DATA_HOME", tree.path("data")), b("XDG_DATA_DIRS", tree.path("none"));
  EXPECT_EQ(ids(desktop_entries_all()), Strings{"org.example.App.desktop"});
  auto found = desktop_entry_lookup("org.example.App.desktop", nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(desktop_entry_get_actions(*found), Strings{"one"});
}

}  // namespace
