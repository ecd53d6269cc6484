/*
 * Checks the drawing and the argument parsing against exact text and values. A small family of
 * types is registered below YObject, and the drawing functions write into a memory stream whose
 * text is compared with the expected tree. The cases sit in tables, each run with fresh options.
 * Registered types outlive a test, so the tests that draw share one registration.
 */
#include "yobject/yobject-query/type_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace yarvel::yobject_query {
namespace {

// Below YObject: TqAnimal (TqCat, TqDog (TqPuppy)) and TqRock (Ox, X).
void register_types() {
  // The initializer of a static local runs once per process, so each drawing test can call this
  // without registering the names again. The expected trees list children in the order used here.
  static bool done = [] {
    YType animal = y_type_register_static(Y_TYPE_OBJECT, "TqAnimal", 0);
    y_type_register_static(animal, "TqCat", 0);
    YType dog = y_type_register_static(animal, "TqDog", 0);
    y_type_register_static(dog, "TqPuppy", 0);
    YType rock = y_type_register_static(Y_TYPE_OBJECT, "TqRock", 0);
    // Names of two characters and one show the underscore fill: with the default increment of one
    // blank, only the second is short enough to get an underscore.
    y_type_register_static(rock, "Ox", 0);
    y_type_register_static(rock, "X", 0);
    return true;
  }();
  (void)done;
}

std::string capture(const std::function<void(std::FILE*)>& draw) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  draw(out);
  // Closing flushes the stream and brings buffer and size up to date, so it must come before they
  // are read. The buffer then belongs to the caller, hence the copy and the free.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Starts the way the program does for "tree": at the root, without a sibling, with the lead text
// as first indentation.
std::string tree(const TreeOptions& options) {
  return capture([&](std::FILE* out) { show_nodes(out, options, options.root, 0, options.iindent); });
}

TEST(TypeTree, DrawsConnectorsAndIndentation) {
  register_types();
  // In the default tree, TqPuppy's indentation grows in three steps: two blanks below the root,
  // then a bar and a blank because TqAnimal has a sibling, then two blanks because TqDog is a last
  // child.
  struct Case {
    const char* name;
    std::function<void(TreeOptions&)> setup;
    std::string expected;
  } cases[] = {
      {"defaults", [](TreeOptions&) {},
       " YObject\n"
       "  |\n  +TqAnimal\n"
       "  | |\n  | +TqCat\n"
       "  | |\n  | `TqDog\n"
       "  |   |\n  |   `TqPuppy\n"
       "  |\n  `TqRock\n"
       "    |\n    +Ox\n"
       "    |\n    `X_\n"},
      {"no spacing", [](TreeOptions& o) { o.spacing = 0; o.root = y_type_from_name("TqAnimal"); },
       " TqAnimal\n  +TqCat\n  `TqDog\n    `TqPuppy\n"},
      {"double spacing", [](TreeOptions& o) { o.spacing = 2; o.root = y_type_from_name("TqDog"); },
       " TqDog\n  |\n  |\n  `TqPuppy\n"},
      {"wide increment fills short names",
       [](TreeOptions& o) { o.indent_inc = "   "; o.root = y_type_from_name("TqRock"); },
       " TqRock\n    |\n    +Ox__\n    |\n    `X___\n"},
      {"empty increment", [](TreeOptions& o) { o.indent_inc = ""; o.root = y_type_from_name("TqDog"); },
       " TqDog\n |\n `TqPuppy\n"},
      {"no recursion", [](TreeOptions& o) { o.recursion = false; }, " YObject\n"},
      {"lead text on every line", [](TreeOptions& o) { o.iindent = "> "; o.root = y_type_from_name("TqDog"); },
       ">  TqDog\n>   |\n>   `TqPuppy\n"},
      {"unknown root", [](TreeOptions& o) { o.root = y_type_from_name("NoSuchType"); }, ""},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so one setup cannot leak into the next.
    TreeOptions options;
    c.setup(options);
    EXPECT_EQ(tree(options), c.expected) << c.name;
  }
}

TEST(TypeTree, FundamentalRootsAreDrawnAsChildren) {
  register_types();
  TreeOptions options;
  options.recursion = false;
  std::string text = capture([&](std::FILE* out) { show_fundamental_roots(out, options); });
  // Searching backwards from position 0 can only match at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("|\n`void\n|\n`YInterface\n|\n`ychar\n", 0), 0u) << text;
  // YVariant following at once shows that nothing was drawn below YObject. YObject has a connector
  // although it is the default root, because the function replaces the root in its own copy of the
  // options.
  EXPECT_NE(text.find("|\n`YObject\n|\n`YVariant\n"), std::string::npos);
  EXPECT_EQ(text.find("TqAnimal"), std::string::npos);

  options.recursion = true;
  text = capture([&](std::FILE* out) { show_fundamental_roots(out, options); });
  EXPECT_NE(text.find("|\n`YObject\n  |\n  +TqAnimal\n"), std::string::npos) << text;
}

TEST(TypeTree, Arguments) {
  struct Case {
    std::vector<std::string> args;
    ArgsResult result;
    std::function<void(const TreeOptions&)> check;
  } cases[] = {
      {{"tree", "-s", "12abc", "-i", "ab", "-b", "#", "-n"}, ArgsResult::Run,
       [](const TreeOptions& o) {
         EXPECT_TRUE(o.gen_tree);
         EXPECT_FALSE(o.gen_froots);
         EXPECT_EQ(o.spacing, 12u);
         // Only the length of the -i value counts: "ab" becomes two blanks.
         EXPECT_EQ(o.indent_inc, "  ");
         EXPECT_EQ(o.iindent, "#");
         EXPECT_FALSE(o.recursion);
       }},
      // A negative or non-numeric spacing has no leading digits and reads as 0.
      {{"-s", "-3", "froots"}, ArgsResult::Run, [](const TreeOptions& o) { EXPECT_EQ(o.spacing, 0u); }},
      {{"-s", "99999999999999"}, ArgsResult::Run, [](const TreeOptions& o) { EXPECT_EQ(o.spacing, UINT_MAX); }},
      {{"-r", "YBoxed", "tree"}, ArgsResult::Run, [](const TreeOptions& o) { EXPECT_EQ(o.root, Y_TYPE_BOXED); }},
      {{"-r", "Nope"}, ArgsResult::Run, [](const TreeOptions& o) { EXPECT_EQ(o.root, 0u); }},
      {{"tree", "-r"}, ArgsResult::Run, [](const TreeOptions& o) { EXPECT_EQ(o.root, Y_TYPE_OBJECT); }},
      {{"tree", "--help", "-x"}, ArgsResult::Help, nullptr},
      {{"-x", "--help"}, ArgsResult::Usage, nullptr},
      {{"tree", "-y"}, ArgsResult::Usage, nullptr},
  };
  for (const Case& c : cases) {
    TreeOptions options;
    EXPECT_EQ(parse_args(c.args, options), c.result) << c.args[0];
    // The Help and Usage cases carry no check, and calling an empty std::function would throw.
    if (c.check) c.check(options);
  }
}

}  // namespace
}  // namespace yarvel::yobject_query
