#include "base/core/i18n.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

namespace yarvel {
namespace {

// Which environments name a locale in which nothing can be translated: C, POSIX, or C.UTF-8
// without a LANGUAGE list, for every category the programs read, with LC_ALL before the
// category's own variable before LANG, and empty values passed over.
TEST(I18n, EnvironmentTranslatesNothing) {
  const char* variables[] = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_TIME", "LANG", "LANGUAGE"};
  std::map<std::string, std::string> saved;
  for (const char* name : variables) {
    if (const char* value = getenv(name)) saved[name] = value;
  }
  struct Case {
    std::map<std::string, std::string> env;
    bool nothing;
  } cases[] = {
      {{}, true},
      {{{"LANG", "C"}}, true},
      {{{"LC_ALL", "POSIX"}, {"LANGUAGE", "de"}}, true},  // LANGUAGE counts only outside C
      {{{"LC_ALL", "C.UTF-8"}}, true},
      {{{"LANG", "C.utf8"}, {"LANGUAGE", ""}}, true},
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de"}}, false},
      {{{"LANG", "de_DE.UTF-8"}}, false},
      {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, true},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "C"}}, false},
      {{{"LC_TIME", "fr_FR.UTF-8"}, {"LANG", "C.UTF-8"}}, false},
      {{{"LC_NUMERIC", "fr_FR.UTF-8"}, {"LANG", "C.UTF-8"}}, true},  // a category not read
  };
  for (const Case& c : cases) {
    std::string what;
    for (const char* name : variables) unsetenv(name);
    unsetenv("LC_NUMERIC");
    for (const auto& [name, value] : c.env) {
      setenv(name.c_str(), value.c_str(), 1);
      what += name + "=" + value + " ";
    }
    EXPECT_EQ(environment_translates_nothing(), c.nothing) << what;
  }
  unsetenv("LC_NUMERIC");
  for (const char* name : variables) unsetenv(name);
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
}  // namespace yarvel
