// Translations: the build installed into a scratch prefix (not the one it was configured for),
// its programs run under LANGUAGE=de find the German catalog in that prefix and print their
// messages in German, while values, lists and compiled files stay the same as without it; a
// default translated in the time category takes the catalog of that category.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/message_catalog.h"
#include "tests/support/tool_run.h"

using yarvel::testing::message_catalog;
using yarvel::testing::read_file;
using yarvel::testing::run_tool;
using yarvel::testing::TempDir;
using yarvel::testing::ToolOptions;
using yarvel::testing::ToolResult;

namespace {

using Strings = std::vector<std::string>;

class Translations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    ToolResult r = run_tool({CMAKE, "--install", YARVEL_BINARY_DIR, "--prefix", prefix_->path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    prefix_->write("share/locale/de/LC_TIME/yarvel20.mo", message_catalog({{"'%H:%M'", "'%H.%M'"}}));
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  // Runs an installed program in the C.UTF-8 locale, with LANGUAGE=de when `german`.
  static ToolResult run(const Strings& args, bool german, const std::string& schemas = "") {
    ToolOptions options;
    options.env["LC_ALL"] = std::string("C.UTF-8");
    options.env["LANG"] = std::nullopt;
    options.env["LANGUAGE"] = german ? std::optional<std::string>("de") : std::nullopt;
    options.env["YSETTINGS_BACKEND"] = std::string("memory");
    options.env["YSETTINGS_SCHEMA_DIR"] = schemas;
    Strings argv = args;
    argv[0] = prefix_->path() + "/bin/" + argv[0];
    return run_tool(argv, options);
  }

  static TempDir* prefix_;
};

TempDir* Translations::prefix_ = nullptr;

TEST_F(Translations, MessagesInGermanValuesAsTheyAre) {
  TempDir schemas;
  schemas.write("org.example.Lang.yschema.xml",
                read_file(std::string(TEST_DATA_DIR) + "/org.example.Lang.yschema.xml"));
  ToolResult compiled = run({"yarvel-compile-schemas", schemas.path()}, true);
  ASSERT_EQ(compiled.status, 0) << compiled.err;

  struct Case {
    Strings args;
    std::string out;  // the same in both languages
    std::string german_err;
    std::string english_err;
    int status;
  };
  const std::vector<Case> cases = {
      {{"ysettings", "get", "org.example.Lang", "greeting"}, "'Hello'\n", "", "", 0},
      {{"ysettings", "range", "org.example.Lang", "mode"}, "enum\n'fast'\n'slow'\n", "", "", 0},
      {{"ysettings", "list-recursively", "org.example.Lang"},
       "org.example.Lang greeting 'Hello'\norg.example.Lang level 5\norg.example.Lang mode 'fast'\n",
       "", "", 0},
      {{"ysettings", "get", "org.example.Lang", "colour"}, "", "Kein Schlüssel »colour«\n",
       "No such key 'colour'\n", 1},
      {{"ysettings", "set", "org.example.Lang", "level", "99"}, "",
       "Der angegebene Wert liegt außerhalb des gültigen Bereichs\n",
       "The provided value is outside of the valid range\n", 1},
      {{"ysettings", "get", "org.example.Nope", "x"}, "", "Kein Schema »org.example.Nope«\n",
       "No such schema 'org.example.Nope'\n", 1},
      {{"yarvel-compile-schemas"}, "", "Bitte genau einen Ordnernamen angeben\n",
       "You should give exactly one directory name\n", 1},
  };
  for (const Case& c : cases) {
    for (bool german : {true, false}) {
      ToolResult r = run(c.args, german, schemas.path());
      std::string what = german ? "(de)" : "(C)";
      for (const std::string& arg : c.args) what += " " + arg;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, german ? c.german_err : c.english_err) << what;
      EXPECT_EQ(r.status, c.status) << what;
    }
  }

  for (bool german : {true, false}) {
    ToolResult r = run({"ysettings", "get", "org.example.Clock", "format"}, german, schemas.path());
    EXPECT_EQ(r.out, german ? "'%H.%M'\n" : "'%H:%M'\n") << r.err;
  }

  // The help is translated; the compiled file does not depend on the language.
  EXPECT_EQ(run({"yarvel-compile-schemas", "--help"}, true).out.substr(0, 8), "Aufruf:\n");
  std::string german_file = read_file(schemas.file("yschemas.compiled"));
  ASSERT_EQ(run({"yarvel-compile-schemas", schemas.path()}, false).status, 0);
  EXPECT_FALSE(german_file.empty());
  EXPECT_EQ(read_file(schemas.file("yschemas.compiled")), german_file);
}

}  // namespace
