/*
 * Runs names through is_valid_keyname and compares the exact message, so the table settles which
 * rule is reported first as well as which names pass. The second test sets allow_any_name and
 * expects an empty name to be refused even then.
 */
#include "yio/yarvel-compile-schemas/names.h"

#include <gtest/gtest.h>

#include <string>

namespace yarvel {
namespace {

TEST(KeyName, AcceptsAndRefusesWithTheReason) {
  // 1 + 1023 = 1024 bytes, the longest name that passes; the last case adds one byte and is
  // refused.
  std::string longest = "a" + std::string(1023, 'b');
  struct Case {
    std::string name;
    std::string message;  // "" when valid
  } cases[] = {
      {"a", ""},
      {"a-b1", ""},
      {"x9-y-z", ""},
      {longest, ""},
      {"", "empty names are not permitted"},
      {"A", "invalid name 'A': names must begin with a lowercase letter"},
      {"1a", "invalid name '1a': names must begin with a lowercase letter"},
      {"-a", "invalid name '-a': names must begin with a lowercase letter"},
      {"a_b",
       "invalid name 'a_b': invalid character '_'; only lowercase letters, numbers and hyphen "
       "('-') are permitted."},
      {"aB",
       "invalid name 'aB': invalid character 'B'; only lowercase letters, numbers and hyphen "
       "('-') are permitted."},
      {"a--b", "invalid name 'a--b': two successive hyphens ('--') are not permitted."},
      {"a--B", "invalid name 'a--B': two successive hyphens ('--') are not permitted."},
      {"a-", "invalid name 'a-': the last character may not be a hyphen ('-')."},
      {longest + "c", "invalid name '" + longest + "c': maximum length is 1024"},
  };
  // 'a--B' breaks two rules: the hyphen at index 2 is met before the 'B' at index 3, so the
  // message is about the hyphens.
  for (const auto& c : cases) {
    YError error;
    bool valid = is_valid_keyname(c.name, false, &error);
    EXPECT_EQ(valid, c.message.empty()) << c.name;
    if (!valid) {
      EXPECT_EQ(error.message, c.message);
      EXPECT_TRUE(error.is(MarkupError::InvalidContent));
    }
  }
}

TEST(KeyName, AnyNameAllowsAllButTheEmptyName) {
  // A null error will do here, since an accepted name writes no error.
  EXPECT_TRUE(is_valid_keyname("Foo.Bar", true, nullptr));
  EXPECT_TRUE(is_valid_keyname(std::string(2000, 'Z'), true, nullptr));
  YError error;
  EXPECT_FALSE(is_valid_keyname("", true, &error));
  EXPECT_EQ(error.message, "empty names are not permitted");
}

}  // namespace
}  // namespace yarvel
