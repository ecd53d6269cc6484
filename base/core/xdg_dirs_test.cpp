/*
 * Checks the directory lookups under controlled environment variables. Each case sets its
 * variables through a scoped object that restores the old values on leaving the scope, since the
 * environment is shared by the whole process and would otherwise leak into later cases.
 */
#include "base/core/xdg_dirs.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

using namespace yarvel;

namespace {

// Sets (or, with nullopt, unsets) the variables of one case and puts them back afterwards.
class Environment {
 public:
  Environment(std::initializer_list<std::pair<const char*, std::optional<const char*>>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name);
      // The old value is copied into a string, because the setenv below may invalidate the pointer
      // from getenv. The names are kept as bare pointers and must outlive the object, as string
      // literals do.
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value) setenv(name, *value, 1); else unsetenv(name);
    }
  }
  ~Environment() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(XdgDirs, UnsetOrEmptyVariablesTakeTheirDefaults) {
  // Without HOME the home directory is the password database's, never "/".
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr) << "the test needs a user with an entry in the password database";
  // Copied at once, since getpwuid returns static storage that a later lookup may overwrite.
  std::string home = entry->pw_dir;
  struct Case {
    std::optional<const char*> config_home, data_home, home;
    std::string config, data;
  } cases[] = {
      {"/c", "/d", "/home/u", "/c", "/d"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"", "", "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {std::nullopt, std::nullopt, "", home + "/.config", home + "/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt, home + "/.config", home + "/.local/share"},
      {"relative", std::nullopt, std::nullopt, "relative", home + "/.local/share"},
  };
  for (const Case& c : cases) {
    // Made anew in each round, so one case's values are restored before the next are set.
    Environment env({{"XDG_CONFIG_HOME", c.config_home}, {"XDG_DATA_HOME", c.data_home}, {"HOME", c.home}});
    // An empty optional never equals a string, so a failed lookup fails the test even though no
    // error is collected.
    EXPECT_EQ(user_config_dir(nullptr), c.config);
    EXPECT_EQ(user_data_dir(nullptr), c.data);
  }
}

TEST(XdgDirs, DataDirsAreSplitAtColonsWithEmptyEntriesLeftOut) {
  using List = std::vector<std::string>;
  {
    // The double colon and the trailing one each produce an empty entry to drop, while the slash
    // ending "/b/" is kept.
    Environment env({{"XDG_DATA_DIRS", "/a::/b/:"}});
    EXPECT_EQ(system_data_dirs(), (List{"/a", "/b/"}));
  }
  // Runs twice, first with the variable unset and then with it empty; both must give the defaults.
  for (std::optional<const char*> unset : {std::optional<const char*>(), std::optional<const char*>("")}) {
    Environment env({{"XDG_DATA_DIRS", unset}});
    EXPECT_EQ(system_data_dirs(), (List{"/usr/local/share", "/usr/share"}));
  }
  EXPECT_EQ(split_search_path(nullptr), List{});
  EXPECT_EQ(split_search_path(":x:"), List{"x"});
}
