/*
 * Tests KeyFile through its public functions: small texts are parsed, queried or edited, and the
 * results compared with exact strings and error messages. A helper does the parsing that is
 * expected to succeed, while tests of failing loads call the loader themselves to look at the
 * error. The last two tests also push groups past the size at which a key index takes over from
 * scanning, so both lookup paths are exercised.
 */
#include "base/core/keyfile.h"

#include <gtest/gtest.h>

using namespace yarvel;

namespace {

using Strings = std::vector<std::string>;

// Uses EXPECT because ASSERT returns without a value and can't stand in a function returning
// KeyFile. After a failed parse the caller goes on with an empty file.
KeyFile load(std::string_view text) {
  KeyFile file;
  YError error;
  EXPECT_TRUE(file.load_from_text(text, &error)) << error.message;
  return file;
}

}  // namespace

TEST(KeyFile, ListsGroupsAndKeysInFileOrderWithRawValues) {
  KeyFile file = load(
      "# vendor defaults\n"
      "\n"
      "[org.example.app]\n"
      "zoom = 5\n"
      "  title='Hello world'  \n"
      "Name[de]=Hallo\n"
      "empty=\n"
      "escaped=a\\sb\\n\r\n"
      "[a.second]\n"
      "list=['x', 'y']\n");
  EXPECT_EQ(file.groups(), (Strings{"org.example.app", "a.second"}));
  EXPECT_EQ(file.keys("org.example.app"), (Strings{"zoom", "title", "Name[de]", "empty", "escaped"}));
  EXPECT_EQ(file.value("org.example.app", "zoom"), "5");
  // Trailing spaces belong to the raw value; the indentation before the key does not belong to the
  // key.
  EXPECT_EQ(file.value("org.example.app", "title"), "'Hello world'  ");
  EXPECT_EQ(file.value("org.example.app", "Name[de]"), "Hallo");
  EXPECT_EQ(file.value("org.example.app", "empty"), "");
  // The backslashes are literal characters, not yet decoded; the carriage return before the line
  // break is gone.
  EXPECT_EQ(file.value("org.example.app", "escaped"), "a\\sb\\n");
  EXPECT_EQ(file.value("a.second", "list"), "['x', 'y']");
  EXPECT_EQ(file.value("a.second", "zoom"), std::nullopt);
  EXPECT_EQ(file.value("nope", "zoom"), std::nullopt);
  EXPECT_TRUE(file.keys("nope").empty());
}

TEST(KeyFile, RepeatedKeysTakeTheLaterValueAndRepeatedGroupsMerge) {
  KeyFile file = load(
      "[a]\n"
      "x=1\n"
      "y=2\n"
      "[b]\n"
      "z=3\n"
      "[a]\n"
      "x=10\n"
      "w=4\n");
  EXPECT_EQ(file.groups(), (Strings{"a", "b"}));
  // x keeps its first place although its value comes from the second [a]; w, new there, follows y.
  EXPECT_EQ(file.keys("a"), (Strings{"x", "y", "w"}));
  EXPECT_EQ(file.value("a", "x"), "10");
  EXPECT_EQ(file.keys("b"), Strings{"z"});
}

TEST(KeyFile, MalformedLinesFailWithTheirLineNumber) {
  struct Case {
    const char* text;
    const char* message;
  } const cases[] = {
      {"x=1\n", "line 1: key 'x' outside of any group"},
      {"# c\n[g]\nx=1\njunk\n", "line 4: expected a group header, a key=value line or a comment, got 'junk'"},
      {"[g]\n\n[unclosed\n", "line 3: unterminated group header '[unclosed'"},
      {"[]\n", "line 1: invalid group name ''"},
      {"[a]b]\n", "line 1: invalid group name 'a]b'"},
      {"[g]\n = v\n", "line 2: key name missing before '='"},
      {"[g]\r\nok=1\r\nbad\r\n", "line 3: expected a group header, a key=value line or a comment, got 'bad'"},
  };
  for (const Case& c : cases) {
    // Starts from a filled object so that the check for no groups proves the old contents were
    // dropped.
    KeyFile file = load("[old]\nk=v\n");
    YError error;
    EXPECT_FALSE(file.load_from_text(c.text, &error)) << c.text;
    EXPECT_EQ(error.message, c.message);
    EXPECT_TRUE(file.groups().empty()) << "a failed load leaves nothing behind";
  }
}

// The error must come through from the file read as a FileError, not be turned into a general
// failure.
TEST(KeyFile, LoadsFromFileAndReportsReadErrors) {
  KeyFile file;
  YError error;
  EXPECT_FALSE(file.load_from_file("/nonexistent/dir/x.override", &error));
  EXPECT_TRUE(error.is(FileError::NotFound)) << error.message;
}

TEST(KeyFile, TypedGetters) {
  KeyFile file = load(
      "[Desktop Entry]\n"
      "Name=Text\\sEditor\\tv2\\\\\n"
      "Bad=a\\qb\n"
      "Yes=true\n"
      "No=false\n"
      "Maybe=yes\n"
      "Actions=new-window;new\\;tab;;last;\n"
      "Single=one\n");
  YError error;
  EXPECT_EQ(file.get_string("Desktop Entry", "Name", &error), "Text Editor\tv2\\");
  EXPECT_EQ(file.get_string("Desktop Entry", "Bad", &error), std::nullopt);
  EXPECT_EQ(error.message, "Key file value holds the invalid escape '\\q'");
  EXPECT_EQ(file.get_string("Desktop Entry", "Missing", &error), std::nullopt);
  EXPECT_EQ(error.message, "Key file does not have key 'Missing' in group 'Desktop Entry'");
  EXPECT_EQ(file.get_string("Other", "Name", &error), std::nullopt);
  EXPECT_EQ(error.message, "Key file does not have group 'Other'");

  EXPECT_EQ(file.get_boolean("Desktop Entry", "Yes", &error), true);
  EXPECT_EQ(file.get_boolean("Desktop Entry", "No", &error), false);
  EXPECT_EQ(file.get_boolean("Desktop Entry", "Maybe", &error), std::nullopt);

  // The empty third piece comes from the doubled separator; the final ';' closes "last" without
  // adding a fifth.
  EXPECT_EQ(file.get_string_list("Desktop Entry", "Actions", &error),
            (Strings{"new-window", "new;tab", "", "last"}));
  EXPECT_EQ(file.get_string_list("Desktop Entry", "Single", &error), Strings{"one"});
}

// The blank line before [/org/other/] is held as that group's own line, so the writer adds none;
// "# at the end" has no group or key after it and is kept as a trailing comment.
TEST(KeyFile, WritesBackWhatItLoaded) {
  const char* text =
      "# settings store\n"
      "\n"
      "[/org/app/]\n"
      "# the zoom level\n"
      "zoom=5\n"
      "title='x'\n"
      "\n"
      "[/org/other/]\n"
      "k=@as []\n"
      "# at the end\n";
  KeyFile file = load(text);
  EXPECT_EQ(file.to_text(), text);
  EXPECT_EQ(load(file.to_text()).to_text(), text);
}

TEST(KeyFile, EditsGroupsAndKeys) {
  KeyFile file = load("[/a/]\nx=1\ny=2\n");
  YError error;
  ASSERT_TRUE(file.set_value("/a/", "x", "10", &error)) << error.message;
  ASSERT_TRUE(file.set_value("/a/", "z", "'new'", &error));
  ASSERT_TRUE(file.set_value("/b/", "k", "true", &error));
  EXPECT_TRUE(file.remove_key("/a/", "y"));
  EXPECT_FALSE(file.remove_key("/a/", "y"));
  EXPECT_FALSE(file.remove_key("/none/", "y"));
  // x is changed in place, z goes after the removed y, and /b/, created without comment lines,
  // gets the separating empty line.
  EXPECT_EQ(file.to_text(), "[/a/]\nx=10\nz='new'\n\n[/b/]\nk=true\n");

  EXPECT_TRUE(file.remove_group("/a/"));
  EXPECT_FALSE(file.remove_group("/a/"));
  EXPECT_EQ(file.to_text(), "[/b/]\nk=true\n");
  EXPECT_EQ(KeyFile().to_text(), "");

  // The blank line that separated a loaded group from the removed first one does not remain.
  file = load("[/a/]\nx=1\n\n# about b\n[/b/]\ny=2\n\n[/c/]\nz=3\n");
  EXPECT_TRUE(file.remove_group("/a/"));
  EXPECT_EQ(file.to_text(), "# about b\n[/b/]\ny=2\n\n[/c/]\nz=3\n");
  // Takes "# about b" with it and makes /c/ the first group written, whose leading blank line is
  // then dropped.
  EXPECT_TRUE(file.remove_group("/b/"));
  EXPECT_EQ(file.to_text(), "[/c/]\nz=3\n");
}

TEST(KeyFile, RefusesNamesAndValuesThatWouldNotReadBack) {
  struct Case {
    const char* group;
    const char* key;
    const char* value;
  } const cases[] = {
      {"", "k", "v"},        {"a]b", "k", "v"},     {"a\nb", "k", "v"},
      {"g", "", "v"},        {"g", "a=b", "v"},     {"g", " k", "v"},
      {"g", "#k", "v"},      {"g", "[k", "v"},      {"g", "k\n", "v"},
      {"g", "k", "two\nlines"},                     {"g", "k", "cr\r"},
      {"g", "k", " leading"},
  };
  for (const Case& c : cases) {
    KeyFile file;
    YError error;
    EXPECT_FALSE(file.set_value(c.group, c.key, c.value, &error)) << c.group << "/" << c.key;
    EXPECT_FALSE(error.message.empty());
    // A refused call must not leave behind the group it would have created.
    EXPECT_TRUE(file.groups().empty());
  }
}

TEST(KeyFile, RemovedKeysAndGroupsComeBackAtTheEnd) {
  KeyFile file = load("[/a/]\nx=1\ny=2\nz=3\n[/b/]\nk=1\n[/c/]\nm=1\n");
  YError error;
  EXPECT_TRUE(file.remove_key("/a/", "x"));
  EXPECT_EQ(file.n_keys("/a/"), 2u);
  EXPECT_EQ(file.value("/a/", "x"), std::nullopt);
  ASSERT_TRUE(file.set_value("/a/", "x", "10", &error)) << error.message;
  EXPECT_EQ(file.keys("/a/"), (Strings{"y", "z", "x"}));
  EXPECT_EQ(file.n_keys("/a/"), 3u);

  EXPECT_TRUE(file.remove_group("/b/"));
  EXPECT_FALSE(file.has_group("/b/"));
  EXPECT_EQ(file.n_keys("/b/"), 0u);
  EXPECT_TRUE(file.keys("/b/").empty());
  EXPECT_FALSE(file.remove_key("/b/", "k"));
  ASSERT_TRUE(file.set_value("/b/", "new", "2", &error));
  EXPECT_EQ(file.groups(), (Strings{"/a/", "/c/", "/b/"}));
  EXPECT_EQ(file.keys("/b/"), Strings{"new"}) << "the removed group's keys stay removed";
  EXPECT_EQ(file.to_text(), "[/a/]\ny=2\nz=3\nx=10\n\n[/c/]\nm=1\n\n[/b/]\nnew=2\n");

  // A group that grows from a few keys to many, with removals before and after.
  KeyFile growing = load("[g]\nk0=0\nk1=1\nk2=2\n");
  // k1 is removed while the group is still scanned. It stays among the entries, so the index is
  // built when k8 arrives as the ninth, and has to leave k1 out.
  EXPECT_TRUE(growing.remove_key("g", "k1"));
  for (int k = 3; k < 40; ++k) {
    ASSERT_TRUE(growing.set_value("g", "k" + std::to_string(k), std::to_string(k), &error));
  }
  EXPECT_EQ(growing.value("g", "k1"), std::nullopt);
  EXPECT_FALSE(growing.remove_key("g", "k1"));
  EXPECT_TRUE(growing.remove_key("g", "k20"));
  EXPECT_EQ(growing.value("g", "k20"), std::nullopt);
  ASSERT_TRUE(growing.set_value("g", "k1", "again", &error));
  EXPECT_EQ(growing.value("g", "k1"), "again");
  EXPECT_EQ(growing.value("g", "k39"), "39");
  // k0 to k39 are 40 names; k1 and k20 were removed and k1 was added again, which leaves 39.
  EXPECT_EQ(growing.n_keys("g"), 39u);
  std::vector<std::string> keys = growing.keys("g");
  ASSERT_EQ(keys.size(), 39u);
  EXPECT_EQ(keys.front(), "k0");
  EXPECT_EQ(keys[1], "k2");
  EXPECT_EQ(keys.back(), "k1");
}

TEST(KeyFile, ManyGroupsAndKeysKeepOrderAndMergeRepeats) {
  // Enough names that an index which lost or confused one would show it.
  std::string text;
  for (int g = 0; g < 300; ++g) {
    text += "[g" + std::to_string(g) + "]\n";
    for (int k = 0; k < 50; ++k) text += "k" + std::to_string(k) + "=" + std::to_string(g) + "\n";
  }
  // Every seventh group from g0 to g294 appears again, 43 in all, with one key to overwrite and
  // one to add; hence 51 keys there and 50 elsewhere.
  for (int g = 0; g < 300; g += 7) text += "[g" + std::to_string(g) + "]\nk3=again\nextra=1\n";
  KeyFile file = load(text);
  std::vector<std::string> groups = file.groups();
  ASSERT_EQ(groups.size(), 300u);
  for (int g = 0; g < 300; ++g) {
    std::string group = "g" + std::to_string(g);
    EXPECT_EQ(groups[g], group);
    bool repeated = g % 7 == 0;
    EXPECT_EQ(file.n_keys(group), repeated ? 51u : 50u) << group;
    EXPECT_EQ(file.keys(group).front(), "k0");
    EXPECT_EQ(file.keys(group).back(), repeated ? "extra" : "k49");
    EXPECT_EQ(file.value(group, "k3"), repeated ? "again" : std::to_string(g)) << group;
    EXPECT_EQ(file.value(group, "k49"), std::to_string(g));
  }
}
