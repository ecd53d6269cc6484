/*
 * Tests lock matching, the memory and key file stores, and how schema keys treat translated
 * defaults, ranges and aliases. The key file tests work in a fresh temporary directory, where
 * several backend objects over one file play the part of separate processes, since each keeps its
 * own copy of the contents. Recorder collects the notifications of a store, and the file's exact
 * text or its inode shows what a write did. Tests that change process-wide state (umask, locale,
 * environment, log handler) put it back before they end.
 */
#include <yarvel/io/settings_backend.h>

#include <gtest/gtest.h>
#include <libintl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/core/file.h"
#include "base/core/log.h"
#include "tests/support/message_catalog.h"
#include "tests/support/tool_run.h"
#include <yarvel/core/main_loop.h>
#include <yarvel/core/unique_handle.h>
#include <yarvel/core/variant_text.h>
#include <yarvel/io/settings_schema.h>

using namespace yarvel;
using yarvel::testing::message_catalog;

namespace {

TEST(SettingsLocks, FullPathsAndPrefixes) {
  // A line without a final slash locks that one key, so "fonts" stays free. A line with one locks
  // everything below it, so "/org/app/window/deep/x" is locked but "/org/app/windows/x" is not.
  // The comment, the blanks around the third line and the empty line must not matter.
  const char* locks = "# locked by the administrator\n/org/app/font\n  /org/app/window/  \n\n";
  struct {
    const char* path;
    const char* key;
    bool locked;
  } cases[] = {
      {"/org/app/", "font", true},       {"/org/app/", "fonts", false},
      {"/org/app/", "size", false},      {"/org/app/window/", "width", true},
      {"/org/app/window/deep/", "x", true}, {"/org/app/windows/", "x", false},
      {"/org/", "app", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_locks_match(locks, c.path, c.key), c.locked) << c.path << c.key;
  }
}

// Collects the (path, key) pairs a store reports while it lives. It keeps a reference, so the
// backend must outlive it: tests declare the backend first. The callback holds `this`, so a
// Recorder must not be copied or moved.
class Recorder {
 public:
  explicit Recorder(SettingsBackend& backend) : backend_(backend) {
    id_ = backend.subscribe([this](const std::string& path, const std::string& key) {
      seen.emplace_back(path, key);
    });
  }
  ~Recorder() { backend_.unsubscribe(id_); }
  std::vector<std::pair<std::string, std::string>> seen;

 private:
  SettingsBackend& backend_;
  unsigned id_;
};

using Seen = std::vector<std::pair<std::string, std::string>>;

TEST(SettingsBackend, MemoryStoreReadsWritesAndReportsRealChangesOnly) {
  auto backend = SettingsBackend::new_memory();
  Recorder recorder(*backend);
  ASSERT_TRUE(backend->write({{"/a/", "n", Variant::new_int32(3)}}));
  ASSERT_TRUE(backend->write({{"/a/", "n", Variant::new_int32(3)}}));  // same value
  EXPECT_EQ(backend->read("/a/", "n", VariantType("i"))->get_int32(), 3);
  EXPECT_FALSE(backend->read("/a/", "n", VariantType("s")));  // stored with another type
  EXPECT_FALSE(backend->read("/b/", "n", VariantType("i")));
  ASSERT_TRUE(backend->write({{"/a/", "n", std::nullopt}}));
  EXPECT_FALSE(backend->read("/a/", "n", VariantType("i")));
  // Three writes but two reports: the first value and the reset. Writing 3 over 3 is dropped.
  EXPECT_EQ(recorder.seen, (Seen{{"/a/", "n"}, {"/a/", "n"}}));
}

// Gives each test an empty directory and the name of a store in it. The "yarvel" directory is not
// made, so a first write has to create it; tests that place files there themselves make it first.
class KeyFileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to a literal, as mkdtemp() writes the final name into it.
    char tmpl[] = "/tmp/yarvel-store-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    file = dir + "/yarvel/settings";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir, file;
};

TEST_F(KeyFileStore, WritersOverOneFileKeepEachOthersChanges) {
  auto first = SettingsBackend::new_keyfile(file);
  auto second = SettingsBackend::new_keyfile(file);
  ASSERT_TRUE(first->write({{"/a/", "x", Variant::new_string("one")}}));
  // The second store has never read the file: it must re-read under the lock, not overwrite.
  ASSERT_TRUE(second->write({{"/b/", "y", Variant::new_uint32(7)}}));
  // A new store has nothing in memory, so what it reads comes from the file.
  auto third = SettingsBackend::new_keyfile(file);
  EXPECT_EQ(third->read("/a/", "x", VariantType("s"))->get_string(), "one");
  EXPECT_EQ(third->read("/b/", "y", VariantType("u"))->get_uint32(), 7u);
  // Values are stored with their type where the text alone would not tell it: 7 is written as
  // "uint32 7", while an int32 is a bare number.
  EXPECT_EQ(file_get_contents(file, nullptr).value_or(""),
            "[/a/]\nx='one'\n\n[/b/]\ny=uint32 7\n");
  // Resetting the last key of a group removes the group.
  ASSERT_TRUE(third->write({{"/a/", "x", std::nullopt}}));
  EXPECT_EQ(file_get_contents(file, nullptr).value_or(""), "[/b/]\ny=uint32 7\n");
}

TEST_F(KeyFileStore, WriterWaitsForTheLockHeldByAnother) {
  std::filesystem::create_directories(dir + "/yarvel");
  const std::string lock_file = dir + "/yarvel/settings.lock";
  // A flock() lock belongs to the open file, not to the process. This descriptor therefore blocks
  // the store's own one as another process would.
  UniqueFd held(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  auto store = SettingsBackend::new_keyfile(file);
  std::atomic<pid_t> writer_tid{0};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    // The kernel's thread id, by which the wait below finds out which system call the writer is
    // blocked in.
    writer_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    EXPECT_TRUE(store->write({{"/a/", "x", Variant::new_int32(1)}}));
    written = true;
  });
  // Until the writer sleeps in flock, or (without a lock) has written already.
  yarvel::testing::wait_until([&] {
    return written ||
           (writer_tid != 0 && yarvel::testing::blocked_in_syscall(writer_tid) == SYS_flock);
  });
  // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
  // std::thread, which terminates the process.
  EXPECT_FALSE(written);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Closing the descriptor releases the lock. It must come before join(), which would otherwise
  // wait for ever.
  held.reset();
  writer.join();
  EXPECT_EQ(file_get_contents(file, nullptr).value_or(""), "[/a/]\nx=1\n");
}

TEST_F(KeyFileStore, ChangesByAnotherWriterAreReportedThroughTheMainLoop) {
  auto watcher = SettingsBackend::new_keyfile(file);
  auto writer = SettingsBackend::new_keyfile(file);
  ASSERT_TRUE(writer->write({{"/a/", "keep", Variant::new_int32(1)}}));
  // Subscribing starts the watch and reads the file, so "keep" is already known and is not
  // reported. Only later differences are.
  Recorder recorder(*watcher);
  ASSERT_TRUE(writer->write(
      {{"/a/", "x", Variant::new_int32(2)}, {"/a/", "keep", Variant::new_int32(1)}}));
  MainContext& context = MainContext::default_context();
  yarvel::testing::wait_until([&] {
    // The store's inotify descriptor is served by the default main context, so nothing is reported
    // until it runs. The iteration does not block, which leaves the waiting to wait_until().
    context.iteration(false);
    return !recorder.seen.empty();
  });
  // "keep" was written again with the same text, so it must not appear. All differences of one
  // reading are reported together, so a wrong report of it would be here by now.
  EXPECT_EQ(recorder.seen, (Seen{{"/a/", "x"}}));
}

TEST_F(KeyFileStore, StoresThatAreLinksToOneFileShareItsLock) {
  // Two stores whose names are links to one file, in two directories, as dot files often are.
  std::filesystem::create_directories(dir + "/shared");
  std::vector<std::string> links;
  for (const char* home : {"/one", "/two"}) {
    std::filesystem::create_directories(dir + home);
    links.push_back(dir + home + "/settings");
    // A relative link is resolved from its own directory, so both lead to shared/settings. That
    // file does not exist yet: the first write has to create it through a dangling link.
    ASSERT_EQ(symlink("../shared/settings", links.back().c_str()), 0);
  }
  // 16 threads with 25 writes each make 400 rewrites of one file, half of the threads through each
  // link.
  constexpr int kWriters = 16, kWrites = 25;
  std::vector<std::thread> writers;
  // One int for each thread, so no two threads touch the same element. A std::vector<bool> would
  // pack them into shared words.
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 1; n <= kWrites; ++n) {
        // A store of its own for each write, as a new process would have.
        auto store = SettingsBackend::new_keyfile(links[w % 2]);
        // Each thread has a key of its own and counts it up to 25. A writer that worked from old
        // contents would put back a smaller number for another's key, or lose the key.
        if (!store->write({{"/a/", "k" + std::to_string(w), Variant::new_int32(n)}}))
          ++failures[w];
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  auto store = SettingsBackend::new_keyfile(links[0]);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(failures[w], 0);
    std::optional<Variant> last = store->read("/a/", "k" + std::to_string(w), VariantType("i"));
    // A missing key shows as -1, so that it fails the comparison instead of dereferencing nothing.
    EXPECT_EQ(last ? last->get_int32() : -1, kWrites) << "writer " << w;
  }
  // The lock is beside the target, and the links stay links.
  EXPECT_TRUE(std::filesystem::exists(dir + "/shared/settings.lock"));
  for (const std::string& link : links) EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
}

TEST_F(KeyFileStore, LinkLoopFailsTheWriteAndChangesNothing) {
  std::filesystem::create_directories(dir + "/yarvel");
  // The two links point at each other: settings to settings.b and back.
  ASSERT_EQ(symlink("settings.b", file.c_str()), 0);
  ASSERT_EQ(symlink("settings", (file + ".b").c_str()), 0);
  auto store = SettingsBackend::new_keyfile(file);
  YError error;
  EXPECT_FALSE(forward_error(store->write({{"/a/", "x", Variant::new_int32(1)}}), &error));
  EXPECT_EQ(error.message, "Failed to open file '" + file + "': Too many levels of symbolic links");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/yarvel")) {
    names.insert(entry.path().filename().string());
  }
  // The links are resolved before anything is made, so the failed write leaves neither a lock file
  // nor a temporary one.
  EXPECT_EQ(names, (std::set<std::string>{"settings", "settings.b"}));
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  // stat() fails on the loop, so for a read the store counts as one that does not exist.
  EXPECT_FALSE(store->read("/a/", "x", VariantType("i")));
}

TEST_F(KeyFileStore, UnreadableValuesReadAsNothing) {
  std::filesystem::create_directories(dir + "/yarvel");
  ASSERT_TRUE(file_set_contents(file, "[/a/]\nx=not a value\ny=5\n", nullptr));
  auto store = SettingsBackend::new_keyfile(file);
  // A text that does not parse as the wanted type reads as nothing, and the other keys of the file
  // are not affected.
  EXPECT_FALSE(store->read("/a/", "x", VariantType("i")));
  EXPECT_EQ(store->read("/a/", "y", VariantType("i"))->get_int32(), 5);
  // The bare 5 takes the type the reader asks for, so the same text serves as an int32 above and
  // as an int64 here.
  EXPECT_EQ(store->read("/a/", "y", VariantType("x"))->get_int64(), 5);
}

TEST_F(KeyFileStore, DirectoriesAreMadePrivateWhateverTheUmask) {
  std::string config = dir + "/config";
  auto store = SettingsBackend::new_keyfile(config + "/yarvel/settings");
  // Takes the owner's write bit and all bits of group and others: mkdir() with 0700 gives 0500, in
  // which the next directory could not be made without the chmod() that follows it.
  mode_t old_umask = umask(0277);
  Status written = store->write({{"/a/", "x", Variant::new_int32(1)}});
  // The umask belongs to the whole process, so it is put back before the ASSERT, which may return
  // early.
  umask(old_umask);
  ASSERT_TRUE(written);
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{
           {config, 0700}, {config + "/yarvel", 0700}, {config + "/yarvel/settings", 0600}}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
}

TEST_F(KeyFileStore, WritesThatChangeNothingLeaveTheFileAlone) {
  auto store = SettingsBackend::new_keyfile(file);
  // Resetting what is not stored does not make a store.
  ASSERT_TRUE(store->write({{"/a/", "x", std::nullopt}}));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(store->write({{"/a/", "x", Variant::new_int32(1)}}));
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  // The same value again, and a reset of another key: the file is not replaced.
  ASSERT_TRUE(store->write({{"/a/", "x", Variant::new_int32(1)}, {"/a/", "y", std::nullopt}}));
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  // A changed store is replaced by a new file, which has another inode. The same inode therefore
  // shows that nothing was written, even where the text would be equal.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(file_get_contents(file, nullptr).value_or(""), "[/a/]\nx=1\n");
}

// Translated defaults, looked up through the schema's text domain in a catalog of this test.
class TranslatedDefaults : public KeyFileStore {
 protected:
  static constexpr const char* DOMAIN = "yarvel-settings-test";
  void SetUp() override {
    KeyFileStore::SetUp();
    // The byte \004 separates context and message in a gettext catalog. The quotes are part of the
    // messages, because what is translated is the text of a value.
    std::string messages = "greeting\004'hello'", time = "'%H:%M'";
    // The last two are there to be refused: 42 lies outside the range 0 to 10 used below, and the
    // text without its closing quote does not parse.
    write_catalog("LC_MESSAGES", {{messages, "'bonjour'"},
                                  {"'plain'", "'simple'"},
                                  {"5", "42"},
                                  {"'broken'", "'unterminated"}});
    write_catalog("LC_TIME", {{time, "'%Hh%M'"}});
    bindtextdomain(DOMAIN, dir.c_str());
    // Copied into a string, since the next setlocale() may overwrite what the returned pointer
    // refers to.
    saved_locale_ = std::setlocale(LC_ALL, nullptr);
    // Not the plain "C" locale, in which nothing is translated.
    ASSERT_TRUE(std::setlocale(LC_ALL, "C.UTF-8"));
    // LANGUAGE goes before the locale's own name in the search, so the catalogs below "xx" are
    // found without such a locale being installed.
    setenv("LANGUAGE", "xx", 1);
  }
  void TearDown() override {
    unsetenv("LANGUAGE");
    std::setlocale(LC_ALL, saved_locale_.c_str());
    KeyFileStore::TearDown();
  }
  void write_catalog(const std::string& category, std::map<std::string, std::string> messages) {
    // gettext looks for <directory>/<language>/<category>/<domain>.mo, with the directory given to
    // bindtextdomain().
    std::filesystem::create_directories(dir + "/xx/" + category);
    ASSERT_TRUE(file_set_contents(dir + "/xx/" + category + "/" + DOMAIN + ".mo",
                                  message_catalog(std::move(messages)), nullptr));
  }
  // The default of a key whose record is (default, ('l', (category, text))[, ('r', range)]).
  std::string translated(const char* type, const char* default_text, char category,
                         const std::string& l10n_text, std::optional<Variant> range = {}) {
    VariantType key_type(type);
    // Parsed with the key's type, so that the record holds a value of exactly that type.
    Variant value = *variant_parse(default_text, &key_type);
    Variant l10n = Variant::make_tuple('l', Variant::make_tuple(category, l10n_text));
    Variant record = range ? Variant::make_tuple(value, l10n, Variant::make_tuple('r', *range))
                            : Variant::make_tuple(value, l10n);
    YError error;
    std::optional<SettingsSchemaKey> key =
        forward_error(SettingsSchemaKey::from_record("k", record, DOMAIN), &error);
    // Returned as text, so a refused record shows its reason in the failed comparison.
    if (!key) return "error: " + error.message;
    return variant_print(key->default_value(), true);
  }
  std::string saved_locale_;
};

TEST_F(TranslatedDefaults, MessagesWithContextTimeAndRefusedTranslations) {
  std::vector<std::string> warnings;
  log_set_handler([&](std::string_view, LogLevel, std::string_view message) {
    warnings.emplace_back(message);
  });
  Variant range = Variant::make_tuple(int32_t{0}, int32_t{10});
  struct {
    const char* type;
    const char* default_text;
    char category;
    std::string l10n_text;
    std::optional<Variant> range;
    const char* expected;
    bool warns;
  } cases[] = {
      // The context is part of what is looked up.
      {"s", "'hello'", 'm', "greeting\004'hello'", {}, "'bonjour'", false},
      {"s", "'hello'", 'm', "'hello'", {}, "'hello'", false},
      {"s", "'plain'", 'm', "'plain'", {}, "'simple'", false},
      // The time category is looked up in the LC_TIME catalog only.
      {"s", "'%H:%M'", 't', "'%H:%M'", {}, "'%Hh%M'", false},
      {"s", "'plain'", 't', "'plain'", {}, "'plain'", false},
      // A translation that is not a value of the key's type, or lies outside its range, is
      // not used.
      {"s", "'broken'", 'm', "'broken'", {}, "'broken'", true},
      {"i", "5", 'm', "5", range, "5", true},
      {"i", "5", 'm', "5", {}, "42", false},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that the count below belongs to this case alone.
    warnings.clear();
    EXPECT_EQ(translated(c.type, c.default_text, c.category, c.l10n_text, c.range), c.expected)
        << c.l10n_text << " " << c.category;
    // A message that is simply missing from the catalog is no reason to warn: only a translation
    // found and refused is.
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.l10n_text;
  }
  // The handler refers to the local `warnings`, so it must be removed before the function returns.
  log_set_handler({});
}

TEST(SettingsSchemaKey, RangeCheckRefusesNanInsideAnyRange) {
  auto key_with_range = [](double minimum, double maximum) {
    Variant record = Variant::make_tuple(
        0.5, Variant::make_tuple('r', Variant::make_tuple(minimum, maximum)));
    return *SettingsSchemaKey::from_record("d", record, "");
  };
  SettingsSchemaKey unit = key_with_range(0.0, 1.0);
  // This range holds every double except NaN, so the NaN check below cannot pass by way of a
  // bound.
  SettingsSchemaKey all = key_with_range(-INFINITY, INFINITY);
  SettingsSchemaKey plain = *SettingsSchemaKey::from_record(
      "d", Variant::make_tuple(0.5), "");
  EXPECT_TRUE(unit.range_check(Variant::new_double(1.0)));
  EXPECT_FALSE(unit.range_check(Variant::new_double(1.5)));
  // Every comparison with NaN is false, so a check that only refuses values below the minimum or
  // above the maximum would let it through.
  EXPECT_FALSE(unit.range_check(Variant::new_double(NAN)));
  EXPECT_TRUE(all.range_check(Variant::new_double(-INFINITY)));
  EXPECT_FALSE(all.range_check(Variant::new_double(NAN)));
  // Without a range any double is a value of the key.
  EXPECT_TRUE(plain.range_check(Variant::new_double(NAN)));
}

TEST(SettingsSchemaKey, AnAliasOfBytesThatAreNoTextResolvesToNothing) {
  // Members none = 0 and some = 1, the alias any of some, and in a damaged block the alias bad
  // whose target (word 9) is followed by the text "\xff", which no member starts with.
  std::vector<uint32_t> words = {
      0,          0x6e6f6eff, 0xff000065,  // none
      1,          0x6d6f73ff, 0xff000065,  // some
      3,          0x796e61fe, 0xff000000,  // any -> some
      0,          0xff00ff00,              // no member: its text is not UTF-8
      9,          0x646162fe, 0xff000000,  // bad -> word 9
  };
  Variant record = Variant::make_tuple(
      "none", Variant::make_tuple('e', Variant::new_uint32_array(words)));
  Result<SettingsSchemaKey> key = SettingsSchemaKey::from_record("k", record, "");
  // Comes before the log handler is set, so that an early return leaves no handler behind that
  // refers to a dead local.
  ASSERT_TRUE(key);
  std::vector<std::string> messages;
  log_set_handler([&](std::string_view, LogLevel, std::string_view message) {
    messages.emplace_back(message);
  });
  EXPECT_EQ(key->resolve_aliases(Variant::new_string("any")).get_string(), "some");
  // An alias without a usable target comes back unchanged.
  EXPECT_EQ(key->resolve_aliases(Variant::new_string("bad")).get_string(), "bad");
  // The unresolved name is no member, so the range check refuses it. Settings::get_value() relies
  // on this to fall back to the default.
  EXPECT_FALSE(key->range_check(key->resolve_aliases(Variant::new_string("bad"))));
  log_set_handler({});
  // The bad text has to be passed over quietly, without a log message from the text handling.
  EXPECT_EQ(messages, std::vector<std::string>());
}

}  // namespace
