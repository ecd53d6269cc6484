/*
 * Runs tables of strings through the name validators and compares the answers with the expected
 * ones. Four of the tests pass their table to check, which takes the validator as a function
 * pointer. Bus names have their own table and loop, because there the same string is put to two
 * validators with separate expected answers.
 */
#include <yarvel/io/dbus_names.h>

#include <gtest/gtest.h>

#include <string>

using namespace yarvel;

namespace {

struct Case {
  std::string text;
  bool valid;
};

// EXPECT_EQ does not end the test, so one wrong case still lets the rest of the table run; the
// message quotes the text to tell the cases apart.
void check(bool (*test)(std::string_view), const char* what, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(test(c.text), c.valid) << what << " '" << c.text << "'";
}

TEST(DBusNames, ObjectPaths) {
  // Digits may start a path element ("/1/2"), unlike an interface element. The last case holds the
  // two UTF-8 bytes of a non-ASCII letter, which are refused.
  check(dbus_is_object_path, "path",
        {{"/", true}, {"/a", true}, {"/org/x_1/A9", true}, {"/1/2", true},
         {"", false}, {"a", false}, {"a/b", false}, {"//", false}, {"/a/", false}, {"/a//b", false},
         {"/a-b", false}, {"/a.b", false}, {"/a b", false}, {"/\xc3\xa9", false}});
}

TEST(DBusNames, InterfaceNames) {
  // The long cases sit on both sides of the limit: 127 + 1 + 127 = 255 characters pass, 128 + 1 +
  // 127 = 256 fail.
  check(dbus_is_interface_name, "interface",
        {{"a.b", true}, {"org.freedesktop.DBus", true}, {"_a._1", true}, {"a.b1", true},
         {std::string(127, 'a') + "." + std::string(127, 'b'), true},
         {std::string(128, 'a') + "." + std::string(127, 'b'), false},
         {"", false}, {"a", false}, {".a.b", false}, {"a.b.", false}, {"a..b", false},
         {"a.1b", false}, {"1a.b", false}, {"a-b.c", false}, {":a.b", false}, {"a.b/c", false}});
}

TEST(DBusNames, MemberNames) {
  check(dbus_is_member_name, "member",
        {{"Ping", true}, {"_x", true}, {"a1", true}, {std::string(255, 'm'), true},
         {std::string(256, 'm'), false}, {"", false}, {"1a", false}, {"a.b", false}, {"a-b", false},
         {"a b", false}});
}

TEST(DBusNames, BusNames) {
  // A string valid as a unique name must also be valid as a bus name, so no row has unique without
  // name. The ':' counts towards the length: ":1." and 252 digits make 255 and pass, one more
  // digit fails.
  struct NameCase {
    std::string text;
    bool name;
    bool unique;
  } cases[] = {
      {"org.freedesktop.DBus", true, false},
      {"a.b-c", true, false},
      {"a._b", true, false},
      {":1.42", true, true},
      {":a-b.c_d", true, true},
      {":1.2.3", true, true},
      {"a.1b", false, false},  // well-known elements may not start with a digit
      {"a", false, false},
      {":1", false, false},
      {":", false, false},
      {"", false, false},
      {".a.b", false, false},
      {"a.b.", false, false},
      {"a..b", false, false},
      {":1..2", false, false},
      {"a.b/c", false, false},
      {"a.b c", false, false},
      {"a." + std::string(253, 'b'), true, false},
      {"a." + std::string(254, 'b'), false, false},
      {":1." + std::string(252, '2'), true, true},
      {":1." + std::string(253, '2'), false, false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(dbus_is_name(c.text), c.name) << "'" << c.text << "'";
    EXPECT_EQ(dbus_is_unique_name(c.text), c.unique) << "'" << c.text << "'";
  }
}

TEST(DBusNames, ActionNames) {
  // '_' is refused here although the other validators accept it.
  check(dbus_is_action_name, "action",
        {{"quit", true}, {"app.new-window", true}, {"A9", true}, {"..", true}, {"-", true},
         {"", false}, {"a b", false}, {"a_b", false}, {"a/b", false}, {"a:b", false}});
}

}  // namespace
