/*
 * Exercises file reading, atomic replacement, temporary and unique files, path helpers and program
 * lookup against the real file system. Tests built on the fixture get a fresh directory, name
 * files in it through path(), check contents through read_back() and compare entries() with an
 * expected set, so that a stray temporary file makes them fail. Failures are provoked by real
 * conditions such as a file-size limit, a read-only directory, link loops and killed child
 * processes. Several tests change state of the whole process (umask, signal handlers, working
 * directory, PATH) and put it back, because later tests in the same process share it.
 */
#include "base/core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "tests/support/tool_run.h"

using namespace yarvel;

namespace {

// A fresh directory for one test, removed with its contents afterwards.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the six Xs in place, so the template must be a writable string, and
    // `dir` is taken from it after the call.
    std::string templ = std::filesystem::temp_directory_path().string() + "/file-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may leave the directory at 0555, where a plain user cannot delete entries, so the
    // owner's rights come back before the removal. The error_code overloads keep a failed cleanup
    // from throwing.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir, ignored);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Lists one level, without folders in the names. Names starting with a dot are included, which
  // is what lets the tests notice leftover temporary files.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  mode_t mode_of(const std::string& name) const {
    struct stat st;
    EXPECT_EQ(stat(path(name).c_str(), &st), 0);
    // Drops the file type and keeps the permission, set-id and sticky bits: a regular file's
    // 0100644 becomes 0644.
    return st.st_mode & 07777;
  }

  std::string dir;
};

// A failed read is recorded as a test failure here and gives "", so a caller that expects an empty
// file still fails.
std::string read_back(const std::string& path) {
  YError error;
  auto contents = file_get_contents(path, &error);
  EXPECT_TRUE(contents) << error.message;
  return contents.value_or("");
}

// Runs `write` with files limited to `limit` bytes and SIGXFSZ ignored, so that a write beyond
// the limit fails with EFBIG; returns what `write` returned.
template <typename Write>
bool under_file_size_limit(rlim_t limit, Write write) {
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return false;
  struct rlimit small = saved;
  // Lowering the soft limit alone leaves the hard one in place, so an unprivileged process can
  // raise the soft limit again afterwards.
  small.rlim_cur = limit;
  // By default SIGXFSZ ends the process, so it has to be ignored before the limit takes effect.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) return false;
  bool result = write();
  // The limit holds for the whole process, so it is lifted before the caller goes on. These calls
  // may change errno: a `write` that needs it must save it itself.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  return result;
}

}  // namespace

TEST_F(FileTest, ReadsWholeFilesAndReportsWhyNot) {
  // The explicit length keeps the zero byte in the data: 6 + 1 + 4 + 1 = 12. Without it the string
  // would end after "binary".
  std::string data("binary\0data\n", 12);
  ASSERT_TRUE(file_set_contents(path("a"), data, nullptr));
  EXPECT_EQ(read_back(path("a")), data);

  YError error;
  EXPECT_FALSE(file_get_contents(path("missing"), &error));
  EXPECT_TRUE(error.is(FileError::NotFound));
  EXPECT_EQ(error.message, "Failed to open file '" + path("missing") + "': No such file or directory");

  // `error` still holds NotFound from the call before, so the check below also shows that a new
  // failure replaces an old one.
  EXPECT_FALSE(file_get_contents(dir, &error));
  EXPECT_TRUE(error.is(FileError::IsDirectory));
}

TEST_F(FileTest, ReadsEmptyLargeAndUnsizedFilesWhole) {
  ASSERT_TRUE(file_set_contents(path("empty"), "", nullptr));
  EXPECT_EQ(read_back(path("empty")), "");

  std::string large(300000, '\0');
  // The period of 23 shares no factor with power-of-two buffer sizes, so a lost or repeated block
  // shifts the letters: 65536 % 23 is 9, and the comparison fails.
  for (size_t i = 0; i < large.size(); ++i) large[i] = char('a' + i % 23);
  ASSERT_TRUE(file_set_contents(path("large"), large, nullptr));
  EXPECT_EQ(read_back(path("large")), large);

  // A pipe has no size to go by: it is read until its writer closes it, past any first buffer.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Opening a FIFO blocks until the other end is opened too, so writer and reader need separate
  // threads.
  std::thread writer([&] {
    FILE* out = fopen(path("fifo").c_str(), "w");
    if (!out) return;
    fwrite(large.data(), 1, large.size(), out);
    fclose(out);
  });
  auto piped = file_get_contents(path("fifo"), nullptr, FileSource::Any);
  writer.join();
  EXPECT_EQ(piped.value_or(""), large);
}

TEST_F(FileTest, NoMoreThanTheLargestSizeIsRead) {
  // Regular files and pipes of sizes around the buffer's steps, with the largest size allowed
  // the size itself or one byte less.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{200001}}) {
    const std::string data(size, 'd');
    ASSERT_TRUE(file_set_contents(path("file"), data, nullptr));
    // For size 0, size - 1 wraps to SIZE_MAX, which is no smaller limit, and the next line skips
    // it. For 65536 the limits tried are 65536, which must succeed, and 65535, which must fail.
    for (size_t most : {size, size - 1}) {
      if (most == SIZE_MAX) continue;
      for (const std::string& name : {path("file"), path("fifo")}) {
        std::thread writer;
        if (name == path("fifo")) {
          writer = std::thread([&] {
            FILE* out = fopen(path("fifo").c_str(), "w");
            if (!out) return;
            fwrite(data.data(), 1, data.size(), out);
            fclose(out);
          });
        }
        YError error;
        std::optional<std::string> read = file_get_contents(name, &error, FileSource::Any, most);
        // Joined before the next round, so that a writer from this round cannot meet the next
        // reader on the same FIFO, and before `data` goes away.
        if (writer.joinable()) writer.join();
        if (most == size) {
          // The "?" tells a failed read from a successful read of nothing, which matters for size
          // 0.
          EXPECT_EQ(read.value_or("?"), data) << name << " " << size;
        } else {
          EXPECT_FALSE(read) << name << " " << size;
          EXPECT_TRUE(error.is(FileError::TooLarge)) << name << " " << size;
          EXPECT_EQ(error.message, "Failed to read file '" + name + "': File too large");
        }
      }
    }
  }
  YError error;
  // /dev/zero has no end, so the limit of 1 MiB is what stops this read.
  EXPECT_FALSE(file_get_contents("/dev/zero", &error, FileSource::Any, size_t{1} << 20));
  EXPECT_TRUE(error.is(FileError::TooLarge)) << error.message;
}

TEST_F(FileTest, InputsThatMustBeFilesRefuseFifosAndDevices) {
  // Neither may hang the reader (a FIFO with no writer) or fill its memory (/dev/zero).
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (std::string special : {path("fifo"), std::string("/dev/zero")}) {
    YError error;
    EXPECT_FALSE(file_get_contents(special, &error)) << special;
    EXPECT_EQ(error.message, "Failed to read file '" + special + "': Not a regular file");
  }
  ASSERT_TRUE(file_set_contents(path("file"), "text", nullptr));
  // The link's target is relative to the link's own folder. The read succeeds because the demand
  // for a regular file is made of what the link leads to.
  ASSERT_EQ(symlink("file", path("link").c_str()), 0);
  EXPECT_EQ(read_back(path("link")), "text");
}

TEST_F(FileTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(file_set_contents(path("out"), "first", nullptr));
  YError error;
  ASSERT_TRUE(file_set_contents(path("out"), "second, longer", &error)) << error.message;
  EXPECT_EQ(read_back(path("out")), "second, longer");
  // Going from a longer text to an empty one shows that no tail of the old contents survives.
  ASSERT_TRUE(file_set_contents(path("out"), "", &error));
  EXPECT_EQ(read_back(path("out")), "");
  EXPECT_EQ(entries(), std::set<std::string>{"out"});
}

TEST_F(FileTest, AtomicWriteSetsModeOrFollowsUmask) {
  // With mask 022 a file created without a mode gets 0666 & ~022 = 0644, while 0664 asked for
  // explicitly keeps the group's write bit. The mask is put back before the checks.
  mode_t old_mask = umask(022);
  EXPECT_TRUE(file_set_contents(path("default"), "x", nullptr));
  EXPECT_TRUE(file_set_contents(path("private"), "x", nullptr, 0600));
  EXPECT_TRUE(file_set_contents(path("shared"), "x", nullptr, 0664));  // beyond the umask
  umask(old_mask);
  EXPECT_EQ(mode_of("default"), 0644u);
  EXPECT_EQ(mode_of("private"), 0600u);
  EXPECT_EQ(mode_of("shared"), 0664u);
}

TEST_F(FileTest, FailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(file_set_contents(path("keep"), "old contents", nullptr));

  // A write cut short by the file-size limit.
  YError error;
  // The new contents stop at 4 of 1000 bytes. A false result could also mean that the limit was
  // not set, so the error's kind is checked as well.
  EXPECT_FALSE(under_file_size_limit(4, [&] { return file_set_contents(path("keep"), std::string(1000, 'n'), &error); }));
  EXPECT_TRUE(error.is(FileError::TooLarge)) << error.message;
  EXPECT_EQ(read_back(path("keep")), "old contents");
  EXPECT_EQ(entries(), std::set<std::string>{"keep"});

  // A target that cannot be replaced: a directory with something in it.
  ASSERT_EQ(mkdir(path("taken").c_str(), 0755), 0);
  ASSERT_TRUE(file_set_contents(path("taken/inside"), "still here", nullptr));
  EXPECT_FALSE(file_set_contents(path("taken"), "new", &error));
  // Messages name the file asked for, never the temporary file.
  EXPECT_EQ(error.message, "Failed to replace file '" + path("taken") + "': Is a directory");
  EXPECT_EQ(read_back(path("taken/inside")), "still here");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(entries(), (std::set<std::string>{"keep", "taken"}));

  // A missing directory.
  EXPECT_FALSE(file_set_contents(path("nowhere/file"), "new", &error));
  EXPECT_TRUE(error.is(FileError::NotFound)) << error.message;
  EXPECT_EQ(error.message, "Failed to create file '" + path("nowhere/file") + "': No such file or directory");
}

TEST_F(FileTest, FailedWriteInReadOnlyDirectoryKeepsTheOldFile) {
  ASSERT_TRUE(file_set_contents(path("keep"), "old contents", nullptr));
  // The super-user writes anywhere: the write is tried as a plain user, who owns the folder.
  if (geteuid() == 0) {
    const yarvel::testing::PlainUser user = yarvel::testing::plain_user();
    ASSERT_EQ(chown(dir.c_str(), user.uid, user.gid), 0);
  }
  // Without write permission on the folder no entry can be made or replaced in it, even though
  // "keep" itself is writable by its owner.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  // The callback gives its verdict as text, empty when the write failed with the access error
  // expected, and the expectation is made outside it.
  std::string failure = yarvel::testing::run_unprivileged([&]() -> std::string {
    YError error;
    if (file_set_contents(path("keep"), "new", &error)) return "the write succeeded";
    return error.is(FileError::Access) ? "" : "not an access error: " + error.message;
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(read_back(path("keep")), "old contents");
}

TEST_F(FileTest, UniqueFilesReplaceTheLastRunOfXs) {
  std::set<std::string> made;
  for (int i = 0; i < 3; ++i) {
    // `name` is both template and result: the Xs are replaced in place, so the length stays the
    // same and the rest of the path is untouched.
    std::string name = path("resource-XXXXXXXX");
    YError error;
    UniqueFd fd = file_make_unique(name, &error);
    ASSERT_TRUE(fd) << error.message;
    EXPECT_EQ(name.size(), path("resource-XXXXXXXX").size());
    EXPECT_EQ(name.rfind(path("resource-"), 0), 0u) << name;
    EXPECT_NE(name, path("resource-XXXXXXXX"));
    EXPECT_EQ(mode_of(path_basename(name)), 0600u);
    made.insert(name);
  }
  // The set merges equal names, so three entries mean three different files.
  EXPECT_EQ(made.size(), 3u);

  std::string relative = "out-XXXXXX.c";
  std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  UniqueFd fd = file_make_unique(relative, nullptr);
  // The old working directory is restored before the check of `fd` can leave the test, because
  // TearDown() removes the one in use here.
  EXPECT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(relative.starts_with("out-") && relative.ends_with(".c") && relative != "out-XXXXXX.c");
  EXPECT_TRUE(file_exists(path(relative)));

  // Refused templates: five Xs are too few, "none" has no Xs, and in the last one they stand in a
  // folder's name instead of the file's. The caller's string must come back unchanged.
  for (std::string bad : {path("few-XXXXX"), path("none"), dir + "/XXXXXX/name"}) {
    YError error;
    std::string unchanged = bad;
    EXPECT_FALSE(file_make_unique(bad, &error)) << bad;
    EXPECT_EQ(bad, unchanged);
    EXPECT_TRUE(error.is(FileError::Failed));
  }
}

TEST_F(FileTest, AtomicWriteGoesThroughSymbolicLinksToTheirTargets) {
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  ASSERT_TRUE(file_set_contents(path("real/settings"), "old", nullptr));
  // Three kinds of link: a relative one, resolved from the link's folder, an absolute one to
  // another link, and one whose target does not exist until the write creates it.
  ASSERT_EQ(symlink("real/settings", path("link").c_str()), 0);
  ASSERT_EQ(symlink(path("link").c_str(), path("chain").c_str()), 0);
  ASSERT_EQ(symlink("real/new", path("dangling").c_str()), 0);

  YError error;
  ASSERT_TRUE(file_set_contents(path("chain"), "through two links", &error)) << error.message;
  ASSERT_TRUE(file_set_contents(path("dangling"), "made", &error)) << error.message;
  EXPECT_EQ(read_back(path("real/settings")), "through two links");
  EXPECT_EQ(read_back(path("real/new")), "made");
  for (const char* link : {"link", "chain", "dangling"}) {
    struct stat st;
    // lstat() looks at the link itself. stat() would follow it and could not tell whether a
    // regular file had taken the link's place.
    ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"real", "link", "chain", "dangling"}));
}

TEST_F(FileTest, AtomicWriteRefusesLinkLoopsAndChangesNothing) {
  ASSERT_EQ(symlink("self", path("self").c_str()), 0);
  ASSERT_EQ(symlink("b", path("a").c_str()), 0);
  ASSERT_EQ(symlink("a", path("b").c_str()), 0);
  // Here the loop is in a folder's place: "loopdir/file" fails while its parent is being resolved,
  // unlike the other three, whose last component loops.
  ASSERT_EQ(symlink("loopdir", path("loopdir").c_str()), 0);
  const std::set<std::string> before = entries();
  for (const char* name : {"self", "a", "b", "loopdir/file"}) {
    YError error;
    EXPECT_FALSE(file_set_contents(path(name), "new", &error)) << name;
    EXPECT_EQ(error.message, "Failed to open file '" + path(name) + "': Too many levels of symbolic links");
    EXPECT_EQ(entries(), before) << name;
  }
  for (const char* link : {"self", "a", "b", "loopdir"}) {
    struct stat st;
    ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
}

TEST_F(FileTest, OnlyTemporariesOfWritersThatAreGoneAreRemoved) {
  ASSERT_TRUE(file_set_contents(path("settings"), "old", nullptr));
  // A writer killed in the middle of its work.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // SIGKILL cannot be caught, so no destructor or handler removes the child's temporary file. If
  // the writing fails, _exit(3) ends the child normally and the WIFSIGNALED check in the parent
  // reports it.
  if (child == 0) {
    AtomicFile file;
    if (!file.open(path("settings"), nullptr) || !file.write("half", nullptr)) _exit(3);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::set<std::string> left = entries();
  left.erase("settings");
  ASSERT_EQ(left.size(), 1u);
  const std::string dead = *left.begin();
  // A writer still at work, and files of the user's own, however old and alike.
  AtomicFile live;
  ASSERT_TRUE(live.open(path("settings"), nullptr) && live.write("in progress", nullptr));
  // Near misses of the temporary file's name: backup-like names without the marker, a suffix of
  // five characters instead of six, and the temporary name of another target.
  const char* own[] = {"settings.backup", "settings.orig01", "settings.bak123", "settings.Ab3dE9",
                       ".settings.yarvel-tmp-Ab3dE", ".other.yarvel-tmp-Ab3dE9"};
  for (const char* name : own) ASSERT_TRUE(file_set_contents(path(name), "mine", nullptr));
  // This name fits the pattern in full, but it is a symbolic link and not a regular file, so it
  // must stay.
  ASSERT_EQ(symlink("settings", path(".settings.yarvel-tmp-Link01").c_str()), 0);

  atomic_file_remove_abandoned(path("settings"));
  std::set<std::string> now = entries();
  EXPECT_FALSE(now.contains(dead)) << dead;
  for (const char* name : own) EXPECT_TRUE(now.contains(name)) << name;
  EXPECT_TRUE(now.contains(".settings.yarvel-tmp-Link01"));
  // The 2 are "settings" and the live writer's temporary file, the 1 is the link: with the six
  // files of the user's own that makes 9.
  EXPECT_EQ(now.size(), 2 + std::size(own) + 1) << "the live writer's file stays";
  YError error;
  // The commit needs the live temporary file, so its success shows that the cleanup left that file
  // usable.
  ASSERT_TRUE(live.commit(&error)) << error.message;
  EXPECT_EQ(read_back(path("settings")), "in progress");
}

TEST_F(FileTest, AtomicWriteWritesThroughTargetsThatAreNotRegularFiles) {
  // A FIFO stands for every node that must not be replaced; a character device (like /dev/null)
  // too where this user may make one.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::string received;
  // The reader runs in its own thread because opening either end of a FIFO waits for the other.
  std::thread reader([&] { received = file_get_contents(path("fifo"), nullptr, FileSource::Any).value_or("?"); });
  YError error;
  AtomicFile file;
  // The chain stops at the first step that fails, so `error` holds that step's reason.
  bool written = file.open(path("fifo"), &error) && file.write("piece one, ", &error) &&
                 file.write("piece two", &error) && file.commit(&error);
  reader.join();
  EXPECT_TRUE(written) << error.message;
  EXPECT_EQ(received, "piece one, piece two");

  bool have_device = mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (have_device) {
    EXPECT_TRUE(file_set_contents(path("null"), "gone", &error)) << error.message;
  }
  for (const char* name : {"fifo", "null"}) {
    struct stat st;
    if (std::string(name) == "null" && !have_device) continue;
    ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << name;
  }
  // Counting the entries shows that writing through these nodes left no temporary file beside
  // them.
  EXPECT_EQ(entries().size(), have_device ? 2u : 1u);
}

TEST_F(FileTest, TemporaryFilesGoWhenTheProcessIsEndedBySignal) {
  ASSERT_TRUE(file_set_contents(path("out"), "old", nullptr));
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Writers that came and went before give their places in the signal handler's table
      // back, however they ended: committed, abandoned or replaced (more of them than it has).
      for (int i = 0; i < 20; ++i) {
        // Each round makes four temporary files: one committed, one dropped when `abandoned` goes
        // out of scope, and two by `replaced`, whose second create() gives up the first file.
        // Twenty rounds make 80.
        if (!file_set_contents(path("other"), "done", nullptr)) _exit(6);
        AtomicFile abandoned;
        if (!abandoned.open(path("other"), nullptr)) _exit(7);
        TemporaryFile replaced;
        if (!replaced.create(path("gone-XXXXXX"), nullptr) || !replaced.create(path("gone-XXXXXX"), nullptr)) _exit(8);
      }
      AtomicFile file;
      TemporaryFile scratch;
      if (!file.open(path("out"), nullptr) || !file.write("half", nullptr)) _exit(3);
      if (!scratch.create(path("resource-XXXXXXXX"), nullptr)) _exit(4);
      // raise() delivers the signal before it returns, so exit code 5 means that the signal did
      // not end the process. The different codes tell the parent which step failed.
      raise(sig);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    // The process must still die of the signal itself after the cleanup, so that a parent sees the
    // true cause.
    EXPECT_EQ(WTERMSIG(status), sig);
    // "other" remains from the committed writes, while the files of `file` and `scratch`, both
    // open when the signal came, must be gone.
    EXPECT_EQ(entries(), (std::set<std::string>{"other", "out"})) << "signal " << sig;
  }
  EXPECT_EQ(read_back(path("out")), "old");

  std::string name;
  {
    TemporaryFile scratch;
    ASSERT_TRUE(scratch.create(path("scratch-XXXXXX"), nullptr));
    name = scratch.path();
    EXPECT_TRUE(file_exists(name));
  }
  EXPECT_FALSE(file_exists(name));
}

TEST(StreamFlush, ReportsOutputThatDidNotArrive) {
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // The text fits the stream's buffer, so fputs() reports nothing. The device refuses it when the
  // buffer is flushed.
  fputs("lost", full);
  YError error;
  EXPECT_FALSE(stream_flush(full, &error));
  EXPECT_EQ(error.message, "Failed to write output: No space left on device");
  fclose(full);

  FILE* null = fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  fputs("kept", null);
  EXPECT_TRUE(stream_flush(null, &error));
  fclose(null);
}

TEST(BuildPath, JoinsWithOneSeparatorAtEachJunction) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    const char* expected;
  } const cases[] = {
      {{"/", "/org/app", "icons/a.png"}, "/org/app/icons/a.png"},
      {{"/", "org/app/", "/a"}, "/org/app/a"},
      {{"/", "a.txt"}, "/a.txt"},
      {{"/", "", "a.txt"}, "/a.txt"},
      {{"/", "//org//", "//x"}, "/org/x"},
      {{"/", "a//b", "c/"}, "/a//b/c/"},
      {{"/", "dir", "/"}, "/dir/"},
      {{"/"}, "/"},
      {{"", ""}, ""},
      {{"rel", "x"}, "rel/x"},
      {{"//net", "x"}, "//net/x"},
  };
  // Separators are trimmed where two elements meet and kept elsewhere: "a//b" and "c/" give
  // "/a//b/c/", and the leading "//" of "//net" stays. Empty elements add no separator.
  for (const Case& c : cases) EXPECT_EQ(build_path("/", c.elements), c.expected) << c.expected;
  // A separator of several characters is trimmed as a unit: "a::" and "::b" give "a::b".
  EXPECT_EQ(build_path("::", {"a::", "::b"}), "a::b");
  EXPECT_EQ(build_filename({"srcdir", "yschemas.compiled"}), "srcdir/yschemas.compiled");
}

TEST(PathParts, DirnameAndBasename) {
  struct Case {
    const char* path;
    const char* dirname;
    const char* basename;
  } const cases[] = {
      {"data/app.yresource.xml", "data", "app.yresource.xml"},
      {"app.xml", ".", "app.xml"},
      {"/app.xml", "/", "app.xml"},
      {"/a/b/", "/a", "b"},
      {"a//b", "a", "b"},
      {"/", "/", "/"},
      {"", ".", "."},
  };
  // Trailing separators are ignored, so "/a/b/" splits into "/a" and "b". A path without a folder
  // has the dirname ".", and the empty path gives "." for both.
  for (const Case& c : cases) {
    EXPECT_EQ(path_dirname(c.path), c.dirname) << c.path;
    EXPECT_EQ(path_basename(c.path), c.basename) << c.path;
  }
  EXPECT_TRUE(path_is_absolute("/x"));
  EXPECT_FALSE(path_is_absolute("x/y"));
}

TEST_F(FileTest, FindsExecutableProgramsInPathOrder) {
  ASSERT_EQ(mkdir(path("one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("two").c_str(), 0755), 0);
  ASSERT_TRUE(file_set_contents(path("one/tool"), "data", nullptr, 0644));  // not executable
  ASSERT_TRUE(file_set_contents(path("two/tool"), "#!/bin/sh\n", nullptr, 0755));
  ASSERT_TRUE(file_set_contents(path("one/first"), "#!/bin/sh\n", nullptr, 0755));
  ASSERT_TRUE(file_set_contents(path("two/first"), "#!/bin/sh\n", nullptr, 0755));
  ASSERT_EQ(mkdir(path("one/adir").c_str(), 0755), 0);

  const char* saved = getenv("PATH");
  // Copied, because setenv() may invalidate the pointer that getenv() returned.
  std::string saved_value = saved ? saved : "";
  setenv("PATH", (path("one") + ":" + path("two")).c_str(), 1);
  // The lookups are made while PATH is changed and checked after it is restored. "tool" must pass
  // over the plain file in "one" and be found in "two", while "first" is in both and the earlier
  // folder wins.
  auto tool = find_program_in_path("tool");
  auto first = find_program_in_path("first");
  auto adir = find_program_in_path("adir");
  auto missing = find_program_in_path("no-such-program");
  // A name with a slash is tested as a path of its own, without a search, but it must still be
  // executable.
  auto direct = find_program_in_path(path("two/tool"));
  auto direct_plain = find_program_in_path(path("one/tool"));
  setenv("PATH", saved_value.c_str(), 1);

  EXPECT_EQ(tool, path("two/tool"));
  EXPECT_EQ(first, path("one/first"));
  // A directory usually has execute bits too, so these alone do not make a program.
  EXPECT_EQ(adir, std::nullopt);
  EXPECT_EQ(missing, std::nullopt);
  EXPECT_EQ(direct, path("two/tool"));
  EXPECT_EQ(direct_plain, std::nullopt);
  EXPECT_TRUE(file_exists(path("one/tool")));
  EXPECT_FALSE(file_exists(path("one/none")));
}

namespace {

TEST_F(FileTest, WriteAllGoesOnAfterShortWritesAndSaysWhyItStopped) {
  // Under a file-size limit the first write comes back short and the next one fails.
  UniqueFd fd(::open(path("limited").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  int err = 0;
  EXPECT_FALSE(under_file_size_limit(4, [&] {
    bool written = fd_write_all(fd.get(), "0123456789");
    // Saved at once, since restoring the limit and the handler may change errno. Of the ten bytes
    // four are written, and the next attempt fails with EFBIG.
    err = errno;
    return written;
  }));
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(read_back(path("limited")), "0123");

  // The descriptor's offset stands at 4 after the short write, so these six bytes complete the
  // ten.
  ASSERT_TRUE(fd_write_all(fd.get(), "456789"));
  EXPECT_EQ(read_back(path("limited")), "0123456789");

  int fds[2];
  // A reader that has gone: the write fails with the system's reason.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Without this, SIGPIPE would end the test process before fd_write_all() could return EPIPE.
  auto old_handler = signal(SIGPIPE, SIG_IGN);
  errno = 0;
  EXPECT_FALSE(fd_write_all(fds[1], "lost"));
  EXPECT_EQ(errno, EPIPE);
  signal(SIGPIPE, old_handler);
  ::close(fds[1]);
}

}  // namespace
