// Settings objects over a schema compiled when the test starts (testdata/typed.yschema.xml), as
// the default schema source finds it, with a store in memory.
#include <yarvel/io/settings.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/core/log.h"
#include "tests/support/tool_run.h"

using namespace yarvel;

namespace {

constexpr const char* EDITOR = "org.yarvel.test.Editor";

// Compiles the schema and points the default schema source and store at it, before any test
// looks a schema up (the default source is made once per process).
class InstalledSchema : public ::testing::Environment {
 public:
  // Runs before the first test and so before the first schema lookup. The default source is built
  // once in a function-local static, so variables set after that point would no longer change
  // which schemas are found.
  void SetUp() override {
    std::string schemas = dir_.file("schemas");
    dir_.write("schemas/typed.yschema.xml",
               yarvel::testing::read_file(std::string(TEST_DATA_DIR) + "/testdata/typed.yschema.xml"));
    // The tool is handed the directory rather than the file, and the source later opens
    // "yschemas.compiled" in that same directory. A failed compile stops here and shows the tool's
    // error output, instead of surfacing as a missing schema in each test.
    yarvel::testing::ToolResult compiled = yarvel::testing::run_tool({YARVEL_TOOL_yarvel_compile_schemas, schemas});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    // This directory comes first in the search order, so its schemas win over others with the same
    // id. The final 1 replaces a value inherited from the shell.
    setenv("YSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
    // Nothing is written under "none", so the lookups in both data directories hit a missing file
    // and are skipped. Schemas installed on the machine therefore can't leak into the tests.
    setenv("XDG_DATA_HOME", dir_.file("none").c_str(), 1);
    setenv("XDG_DATA_DIRS", dir_.file("none").c_str(), 1);
    setenv("YSETTINGS_BACKEND", "memory", 1);
  }

 private:
  // A member rather than a local of SetUp, so the directory object lives as long as the
  // environment does.
  yarvel::testing::TempDir dir_;
};
// The variable exists for its initialiser, which registers the environment before the tests run.
// GoogleTest takes ownership of the object and deletes it, so nothing here may.
const auto* const installed = ::testing::AddGlobalTestEnvironment(new InstalledSchema);

// The editor's settings with every key at its default; no critical warning may be logged.
class TypedSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the settings are opened, so that messages logged while opening count too.
    // The handler captures this fixture, which is why TearDown has to remove it.
    log_set_handler([this](std::string_view, LogLevel level, std::string_view message) {
      // The message arrives as a view, so it is copied into a string to be compared after the call
      // has returned.
      if (level <= LOG_LEVEL_CRITICAL) criticals.emplace_back(message);
    });
    Result<std::shared_ptr<Settings>> opened = Settings::for_schema(EDITOR);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    settings = *opened;
    // Puts back whatever an earlier test wrote: a "tab-width" of 8 left in the store would break a
    // later test that expects the default 4.
    for (const std::string& key : settings->list_keys()) ASSERT_TRUE(settings->reset(key));
  }
  void TearDown() override {
    // The handler goes first, since it points at a fixture about to be destroyed. Comparing whole
    // vectors, not sizes, prints the offending messages on failure.
    log_set_handler({});
    EXPECT_EQ(criticals, std::vector<std::string>{});
  }
  // The message of a failed read or write, checking its code; "" on success.
  template <typename R>
  std::string failure(const R& result, SettingsError code) {
    // Callers compare the returned text with a full message, so an operation that wrongly succeeds
    // fails there, "" against the expected words.
    if (result.ok()) return "";
    EXPECT_TRUE(result.error().is(code)) << result.error().message;
    return result.error().message;
  }

  std::shared_ptr<Settings> settings;
  std::vector<std::string> criticals;
};

TEST(SettingsForSchema, OpensInstalledSchemasByIdOnly) {
  Result<std::shared_ptr<Settings>> editor = Settings::for_schema(EDITOR);
  ASSERT_TRUE(editor.ok()) << editor.error().message;
  EXPECT_EQ((*editor)->path(), "/org/yarvel/test/editor/");

  // The caller supplies the path here, whereas the editor's came without one being passed.
  Result<std::shared_ptr<Settings>> item = Settings::for_schema("org.yarvel.test.Item", "/items/1/");
  ASSERT_TRUE(item.ok()) << item.error().message;
  EXPECT_EQ((*item)->path(), "/items/1/");

  Result<std::shared_ptr<Settings>> missing = Settings::for_schema("org.yarvel.test.Missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(SettingsError::NoSchema));
  EXPECT_EQ(missing.error().message, "No such schema 'org.yarvel.test.Missing'");
  // A relocatable schema needs a path, and only a valid one.
  EXPECT_FALSE(Settings::for_schema("org.yarvel.test.Item").ok());
  EXPECT_FALSE(Settings::for_schema("org.yarvel.test.Item", "items/1").ok());
}

TEST_F(TypedSettings, EachKindReadsItsDefaultAndWhatWasWritten) {
  EXPECT_EQ(*settings->get<bool>("wrap"), false);
  EXPECT_EQ(*settings->get<int32_t>("tab-width"), 4);
  EXPECT_EQ(*settings->get<uint32_t>("lines"), 7u);
  // Beyond 32 bits in either direction, like the 9000000000 of "bytes", so a value narrowed on the
  // way would not compare equal.
  EXPECT_EQ(*settings->get<int64_t>("offset"), -9000000000);
  EXPECT_EQ(*settings->get<uint64_t>("bytes"), 9000000000u);
  EXPECT_EQ(*settings->get<uint8_t>("depth"), 3);
  EXPECT_EQ(*settings->get<double>("zoom"), 1.0);
  EXPECT_EQ(*settings->get<std::string>("font"), "mono");
  EXPECT_EQ(*settings->get<std::vector<std::string>>("history"), std::vector<std::string>{"a.txt"});
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the template list; the two-element lists further down need them too.
  EXPECT_EQ((*settings->get<std::tuple<int32_t, int32_t>>("size")), std::make_tuple(80, 24));
  EXPECT_EQ(*settings->get_enum("indent"), "tabs");
  EXPECT_EQ(*settings->get_enum("shape"), "round");
  EXPECT_EQ(*settings->get_flags("style"), std::vector<std::string>{"bold"});

  ASSERT_TRUE(settings->set("wrap", true).ok());
  ASSERT_TRUE(settings->set("tab-width", 8).ok());
  // The C++ type of the argument selects the settings type, so a plain literal would not do for an
  // unsigned key. 4000000000 also exceeds the int32 maximum of 2147483647, which would expose a
  // signed round trip.
  ASSERT_TRUE(settings->set("lines", uint32_t{4000000000u}).ok());
  ASSERT_TRUE(settings->set("offset", int64_t{-1}).ok());
  ASSERT_TRUE(settings->set("bytes", uint64_t{UINT64_MAX}).ok());
  ASSERT_TRUE(settings->set("depth", uint8_t{200}).ok());
  ASSERT_TRUE(settings->set("zoom", 0.5).ok());
  ASSERT_TRUE(settings->set("font", "sans").ok());
  ASSERT_TRUE(settings->set("history", std::vector<std::string>{"b", "c"}).ok());
  ASSERT_TRUE(settings->set_enum("indent", "spaces").ok());
  ASSERT_TRUE(settings->set_enum("shape", "square").ok());
  // Written in the opposite order to the schema's 'bold', 'italic', and expected back as written:
  // flags are not sorted on the way.
  ASSERT_TRUE(settings->set_flags("style", {"italic", "bold"}).ok());

  EXPECT_EQ(*settings->get<bool>("wrap"), true);
  EXPECT_EQ(*settings->get<int32_t>("tab-width"), 8);
  EXPECT_EQ(*settings->get<uint32_t>("lines"), 4000000000u);
  EXPECT_EQ(*settings->get<int64_t>("offset"), -1);
  EXPECT_EQ(*settings->get<uint64_t>("bytes"), UINT64_MAX);
  EXPECT_EQ(*settings->get<uint8_t>("depth"), 200);
  EXPECT_EQ(*settings->get<double>("zoom"), 0.5);
  EXPECT_EQ(*settings->get<std::string>("font"), "sans");
  EXPECT_EQ(*settings->get<std::vector<std::string>>("history"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(*settings->get_enum("indent"), "spaces");
  EXPECT_EQ(*settings->get_enum("shape"), "square");
  EXPECT_EQ(*settings->get_flags("style"), (std::vector<std::string>{"italic", "bold"}));
}

TEST_F(TypedSettings, TypeMismatchesAndMissingKeysAreErrors) {
  using E = SettingsError;
  EXPECT_EQ(failure(settings->get<int32_t>("font"), E::TypeMismatch),
            "Key 'font' is of type 's', not 'i'");
  EXPECT_EQ(failure(settings->get<uint32_t>("tab-width"), E::TypeMismatch),
            "Key 'tab-width' is of type 'i', not 'u'");
  EXPECT_EQ(failure(settings->get<std::vector<std::string>>("font"), E::TypeMismatch),
            "Key 'font' is of type 's', not 'as'");
  EXPECT_EQ(failure(settings->get<int64_t>("missing"), E::NoKey),
            "No such key 'missing' in schema 'org.yarvel.test.Editor'");
  // 5 lies within the key's range of 1 to 8, so the unsigned type alone causes the refusal.
  EXPECT_EQ(failure(settings->set("tab-width", 5u), E::TypeMismatch),
            "Key 'tab-width' is of type 'i', not 'u'");
  EXPECT_EQ(failure(settings->set("font", 3), E::TypeMismatch), "Key 'font' is of type 's', not 'i'");
  // Integers are not widened to double, even where the number itself would fit the range.
  EXPECT_EQ(failure(settings->set("zoom", 2), E::TypeMismatch), "Key 'zoom' is of type 'd', not 'i'");
  EXPECT_EQ(failure(settings->set("missing", true), E::NoKey),
            "No such key 'missing' in schema 'org.yarvel.test.Editor'");
  EXPECT_EQ(failure(settings->get_enum("font"), E::TypeMismatch), "Key 'font' is not an enumerated key");
  EXPECT_EQ(failure(settings->set_enum("style", "bold"), E::TypeMismatch),
            "Key 'style' is not an enumerated key");
  EXPECT_EQ(failure(settings->get_flags("indent"), E::TypeMismatch), "Key 'indent' is not a flags key");
  // Even an empty list is refused, so the kind of key matters and not just the members passed.
  EXPECT_EQ(failure(settings->set_flags("history", {}), E::TypeMismatch),
            "Key 'history' is not a flags key");
  EXPECT_EQ(failure(settings->get_enum("missing"), E::NoKey),
            "No such key 'missing' in schema 'org.yarvel.test.Editor'");
  // Nothing was written.
  EXPECT_EQ(*settings->get<int32_t>("tab-width"), 4);
  EXPECT_EQ(*settings->get<std::string>("font"), "mono");
}

TEST_F(TypedSettings, RangeErrorsNameTheKeyAndTheRange) {
  // The writes happen while the array is being initialised, from top to bottom; the loop
  // afterwards only inspects the stored results.
  struct Case {
    Status write;
    std::string message;
  } cases[] = {
      {settings->set("tab-width", 12), "Value 12 is out of range for key 'tab-width' (1 to 8)"},
      {settings->set("tab-width", 0), "Value 0 is out of range for key 'tab-width' (1 to 8)"},
      {settings->set("zoom", 4.5), "Value 4.5 is out of range for key 'zoom' (0.5 to 4.0)"},
      {settings->set_enum("indent", "dots"),
       "Value 'dots' is out of range for key 'indent' (one of 'tabs', 'spaces')"},
      // An alias is read as its target, but only members are written.
      {settings->set_enum("indent", "tab"),
       "Value 'tab' is out of range for key 'indent' (one of 'tabs', 'spaces')"},
      {settings->set_enum("shape", "oval"),
       "Value 'oval' is out of range for key 'shape' (one of 'round', 'square')"},
      {settings->set_flags("style", {"bold", "under"}),
       "Value ['bold', 'under'] is out of range for key 'style' (flags 'bold', 'italic')"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.write, SettingsError::OutOfRange), c.message);
  // The same text comes from the untyped writer.
  YError error;
  // 9 is one past the upper bound, which is inclusive: 8 is written successfully in an earlier
  // test.
  EXPECT_FALSE(forward_error(settings->set_value("tab-width", Variant::new_int32(9)), &error));
  EXPECT_TRUE(error.is(SettingsError::OutOfRange));
  EXPECT_EQ(error.message, "Value 9 is out of range for key 'tab-width' (1 to 8)");
  EXPECT_EQ(*settings->get<int32_t>("tab-width"), 4);
  EXPECT_EQ(*settings->get_enum("indent"), "tabs");
  EXPECT_EQ(*settings->get_flags("style"), std::vector<std::string>{"bold"});
}

}  // namespace
