#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <yarvel/core/variant_text.h>
#include <yarvel/io/dbus_names.h>
#include "yio/yapplication-tool/yapplication.h"

using namespace yarvel;

namespace {

TEST(AppPathForId, DotsBecomeSlashesAndHyphensUnderscores) {
  struct Case {
    const char* id;
    const char* path;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a.b", "/a/b"},
           {"a.b-c", "/a/b_c"},
           {"org.example.App", "/org/example/App"},
           {"org.example.my-app.Beta-2", "/org/example/my_app/Beta_2"},
           {"a-.-b._c", "/a_/_b/_c"},
       }) {
    std::string path = app_path_for_id(c.id);
    EXPECT_EQ(path, c.path) << c.id;
    EXPECT_TRUE(dbus_is_object_path(path)) << path;
  }
}

TEST(AppPlatformData, HoldsTheStartupIdWhenSet) {
  unsetenv("DESKTOP_STARTUP_ID");
  Variant empty = app_get_platform_data();
  EXPECT_EQ(empty.type_string(), "a{sv}");
  EXPECT_EQ(empty.n_children(), 0u);

  setenv("DESKTOP_STARTUP_ID", "launcher-42_TIME1", 1);
  EXPECT_EQ(variant_print(app_get_platform_data(), true),
            "{'desktop-startup-id': <'launcher-42_TIME1'>}");
  setenv("DESKTOP_STARTUP_ID", "", 1);
  EXPECT_EQ(variant_print(app_get_platform_data(), true), "{'desktop-startup-id': <''>}");
  unsetenv("DESKTOP_STARTUP_ID");
}

}  // namespace
