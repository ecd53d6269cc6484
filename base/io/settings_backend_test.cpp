#include "base/io/settings_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/core/file.h"
#include "base/core/main_loop.h"

using namespace yarvel;

namespace {

TEST(SettingsLocks, FullPathsAndPrefixes) {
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
  ASSERT_TRUE(backend->write({{"/a/", "n", YVariant::new_int32(3)}}, nullptr));
  ASSERT_TRUE(backend->write({{"/a/", "n", YVariant::new_int32(3)}}, nullptr));  // same value
  EXPECT_EQ(backend->read("/a/", "n", YVariantType("i"))->get_int32(), 3);
  EXPECT_FALSE(backend->read("/a/", "n", YVariantType("s")));  // stored with another type
  EXPECT_FALSE(backend->read("/b/", "n", YVariantType("i")));
  ASSERT_TRUE(backend->write({{"/a/", "n", std::nullopt}}, nullptr));
  EXPECT_FALSE(backend->read("/a/", "n", YVariantType("i")));
  EXPECT_EQ(recorder.seen, (Seen{{"/a/", "n"}, {"/a/", "n"}}));
}

class KeyFileStore : public ::testing::Test {
 protected:
  void SetUp() override {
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
  ASSERT_TRUE(first->write({{"/a/", "x", YVariant::new_string("one")}}, nullptr));
  // The second store has never read the file: it must re-read under the lock, not overwrite.
  ASSERT_TRUE(second->write({{"/b/", "y", YVariant::new_uint32(7)}}, nullptr));
  auto third = SettingsBackend::new_keyfile(file);
  EXPECT_EQ(third->read("/a/", "x", YVariantType("s"))->get_string(), "one");
  EXPECT_EQ(third->read("/b/", "y", YVariantType("u"))->get_uint32(), 7u);
  EXPECT_EQ(file_get_contents(file, nullptr).value_or(""),
            "[/a/]\nx='one'\n\n[/b/]\ny=uint32 7\n");
  // Resetting the last key of a group removes the group.
  ASSERT_TRUE(third->write({{"/a/", "x", std::nullopt}}, nullptr));
  EXPECT_EQ(file_get_contents(file, nullptr).value_or(""), "[/b/]\ny=uint32 7\n");
}

TEST_F(KeyFileStore, ChangesByAnotherWriterAreReportedThroughTheMainLoop) {
  auto watcher = SettingsBackend::new_keyfile(file);
  auto writer = SettingsBackend::new_keyfile(file);
  ASSERT_TRUE(writer->write({{"/a/", "keep", YVariant::new_int32(1)}}, nullptr));
  Recorder recorder(*watcher);
  ASSERT_TRUE(writer->write({{"/a/", "x", YVariant::new_int32(2)}, {"/a/", "keep", YVariant::new_int32(1)}}, nullptr));
  MainContext& context = MainContext::default_context();
  for (int i = 0; i < 200 && recorder.seen.empty(); ++i) {
    context.iteration(false);
    usleep(10000);
  }
  EXPECT_EQ(recorder.seen, (Seen{{"/a/", "x"}}));
}

TEST_F(KeyFileStore, UnreadableValuesReadAsNothing) {
  std::filesystem::create_directories(dir + "/yarvel");
  ASSERT_TRUE(file_set_contents(file, "[/a/]\nx=not a value\ny=5\n", nullptr));
  auto store = SettingsBackend::new_keyfile(file);
  EXPECT_FALSE(store->read("/a/", "x", YVariantType("i")));
  EXPECT_EQ(store->read("/a/", "y", YVariantType("i"))->get_int32(), 5);
  EXPECT_EQ(store->read("/a/", "y", YVariantType("x"))->get_int64(), 5);
}

}  // namespace
