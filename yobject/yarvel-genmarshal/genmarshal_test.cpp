#include "yobject/yarvel-genmarshal/genmarshal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/log.h"

namespace yarvel::genmarshal {
namespace {

// No C type of the tables reaches 12 characters, so the overfull case is only reachable here.
TEST(GenmarshalPad, FillsTwelveColumnsAndFlagsOverfullNames) {
  std::vector<std::string> warnings;
  log_set_handler([&](std::string_view, LogLevel, std::string_view message) { warnings.emplace_back(message); });
  Generator generator(Settings{}, stdout);
  EXPECT_EQ(generator.pad("ypointer"), "ypointer    ");
  EXPECT_EQ(generator.pad("abcdefghijk"), "abcdefghijk ");
  EXPECT_EQ(generator.exit_status(), 0);
  EXPECT_TRUE(warnings.empty());

  EXPECT_EQ(generator.pad("YParamSpec**"), "YParamSpec** ");
  EXPECT_EQ(generator.exit_status(), EXIT_PAD_OVERFLOW);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "overfull string (12 bytes) for padspace");
  log_set_handler({});
}

}  // namespace
}  // namespace yarvel::genmarshal
