// The bash completions, each driven in a real bash with bash-completion loaded, the way the shell
// calls it (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT set, the function called, COMPREPLY
// read), against real data: schemas compiled by the schema compiler, a bundle made by the resource
// compiler and desktop entries in a private data folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

using yarvel::testing::run_tool;
using yarvel::testing::TempDir;
using yarvel::testing::ToolOptions;
using yarvel::testing::ToolResult;

namespace {

const char* const kBashCompletion = "/usr/share/bash-completion/bash_completion";

std::string folder_of(std::string path) { return path.erase(path.rfind('/')); }

// Sources the program's completion file, sets up the shell's completion variables for the words
// given (a ":" or "=" word joins its neighbours in the line, as the shell splits the line at
// them), calls the function registered for the program and prints each reply in brackets.
const char* const kDriver = R"(
source "$BASH_COMPLETION" || exit 2
source "$COMPLETION_FILE" || exit 2
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE=
for ((i = 0; i < $#; i++)); do
  word=${COMP_WORDS[i]}
  if ((i > 0)) && [[ $word != [:=] && ${COMP_WORDS[i - 1]} != [:=] ]]; then COMP_LINE+=' '; fi
  COMP_LINE+=$word
done
COMP_POINT=${#COMP_LINE}
spec=$(complete -p "$1") || exit 3
function=${spec##*-F }
function=${function%% *}
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '[%s]' "${COMPREPLY[@]}"
)";

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schemas, in a folder whose name has a blank, for --schemadir.
    schemas_ = tmp_.file("my schemas");
    tmp_.write("my schemas/completion.yschema.xml",
               yarvel::testing::read_file(std::string(TEST_DATA_DIR) + "/completion.yschema.xml"));
    ToolResult compiled = run_tool({YARVEL_TOOL_yarvel_compile_schemas, "--strict", schemas_});
    ASSERT_EQ(compiled.status, 0) << compiled.err;

    // A bundle whose resource paths have blanks and quotes.
    tmp_.write("src/plain.txt", "text\n");
    std::string description = tmp_.write(
        "bundle.yresource.xml",
        "<yresources><yresource prefix=\"/org/example\">"
        "<file alias=\"a b/it's.txt\">plain.txt</file>"
        "<file alias=\"a b/c.txt\">plain.txt</file>"
        "<file alias=\"ab.txt\">plain.txt</file>"
        "<file alias=\"x/y/z.txt\">plain.txt</file>"
        "<file alias=\"time:1.txt\">plain.txt</file>"
        "</yresource></yresources>");
    ToolResult bundled = run_tool({YARVEL_TOOL_yarvel_compile_resources, "--sourcedir",
                                   tmp_.file("src"), "--target", tmp_.file("my bundle.yresource"),
                                   description});
    ASSERT_EQ(bundled.status, 0) << bundled.err;

    // Installed applications: one D-Bus activatable with actions, one not.
    tmp_.write("data/applications/org.example.Viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\n"
               "DBusActivatable=true\nActions=new-window;open-recent;\n\n"
               "[Desktop Action new-window]\nName=New\n\n[Desktop Action open-recent]\nName=Recent\n");
    tmp_.write("data/applications/org.example.Plain.desktop",
               "[Desktop Entry]\nType=Application\nName=Plain\nExec=plain\n");
    tmp_.write("files/notes one.txt", "");
    tmp_.write("files/sub/x", "");

    for (const char* tool :
         {YARVEL_TOOL_ysettings, YARVEL_TOOL_yresource, YARVEL_TOOL_yapplication,
          YARVEL_TOOL_yarvel_compile_schemas, YARVEL_TOOL_yarvel_compile_resources,
          YARVEL_TOOL_yarvel_genmarshal, YARVEL_TOOL_ytester, YARVEL_TOOL_yobject_query,
          YARVEL_TOOL_yio_querymodules})
      path_ += folder_of(tool) + ":";
    path_ += "/usr/bin:/bin";
  }

  // The replies of PROGRAM's completion for the words (the last one is being completed).
  std::string complete(const std::vector<std::string>& words) {
    ToolOptions options;
    options.cwd = tmp_.path();
    options.env = {{"PATH", path_},
                   {"HOME", tmp_.path()},
                   {"LC_ALL", "C.UTF-8"},
                   {"BASH_COMPLETION", kBashCompletion},
                   {"COMPLETION_FILE", std::string(YARVEL_SOURCE_DIR) + "/data/completion/" + words[0]},
                   {"XDG_DATA_HOME", tmp_.file("data")},
                   {"XDG_DATA_DIRS", tmp_.file("none")},
                   {"XDG_CONFIG_HOME", tmp_.file("config")},
                   {"YSETTINGS_SCHEMA_DIR", schemas_},
                   {"YSETTINGS_BACKEND", std::nullopt},
                   {"YSETTINGS_LOCKS", tmp_.file("none/locks")}};
    std::vector<std::string> argv = {"bash", "--norc", "--noprofile", "-c", kDriver, "bash"};
    argv.insert(argv.end(), words.begin(), words.end());
    ToolResult r = run_tool(argv, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  struct Case {
    std::vector<std::string> words;
    std::string replies;
  };

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string line;
      for (const std::string& word : c.words) line += "<" + word + ">";
      EXPECT_EQ(complete(c.words), c.replies) << line;
    }
  }

  TempDir tmp_;
  std::string schemas_;
  std::string path_;
};

TEST_F(Completion, YsettingsCompletesFromTheProgram) {
  check({
      {{"ysettings", "list-"},
       "[list-schemas][list-relocatable-schemas][list-keys][list-children][list-recursively]"},
      {{"ysettings", "--"}, "[--schemadir][--version]"},
      {{"ysettings", "help", "res"}, "[reset][reset-recursively]"},
      // Relocatable schemas end in ":", for the path to follow.
      {{"ysettings", "get", "org.example."},
       "[org.example.Demo][org.example.Other][org.example.Demo.Profile:]"},
      // Where a schema of the enclosing id places a relocatable one; the shell replaces only what
      // follows the ":".
      {{"ysettings", "get", "org.example.Demo.Profile", ":", ""}, "[/org/example/demo/work/]"},
      {{"ysettings", "list-keys", "org.example.O"}, "[org.example.Other]"},
      {{"ysettings", "get", "org.example.Demo", ""}, "[enabled][panels][shade][size][theme]"},
      {{"ysettings", "reset", "org.example.Demo.Profile", ":", "/org/example/demo/work/", "n"},
       "[name][nick]"},
      // No key of a schema that does not exist.
      {{"ysettings", "get", "org.example.Missing", ""}, ""},
      {{"ysettings", "list-keys", "org.example.Demo", ""}, ""},
  });
}

TEST_F(Completion, YsettingsOffersTheValuesAKeyAccepts) {
  check({
      {{"ysettings", "set", "org.example.Demo", "enabled", ""}, "[true][false]"},
      {{"ysettings", "set", "org.example.Demo", "size", ""}, ""},
      // Members with blanks and quotes, written so that ysettings receives them unchanged...
      {{"ysettings", "set", "org.example.Demo", "shade", ""}, "[dark\\ blue][it\\'s\\ grey][red]"},
      {{"ysettings", "set", "org.example.Demo", "shade", "dark\\ "}, "[dark\\ blue]"},
      // ...also inside a quote that the word opens.
      {{"ysettings", "set", "org.example.Demo", "shade", "'it"}, "[it'\\''s grey]"},
      {{"ysettings", "set", "org.example.Demo", "shade", "\"it"}, "[it's grey]"},
      // Readline closes the quote only after a reply that does not end in the quote character.
      {{"ysettings", "set", "org.example.Demo", "theme", "\"s"}, "[say \\\"hi\\\"\"]"},
      {{"ysettings", "set", "org.example.Demo", "theme", "s"}, "[say\\ \\\"hi\\\"]"},
      // A flags value is a list of members.
      {{"ysettings", "set", "org.example.Demo", "panels", ""},
       "[\\[\\'side\\ bar\\'\\]][\\[\\'status\\'\\]]"},
  });
}

// "ysettings range" may list the members bare or in the text form of strings; either way the
// candidate is the member itself.
TEST(CompletionHelpers, RangeMembersAreReadBareOrQuoted) {
  struct Case {
    std::string listed, member;
  } cases[] = {
      {"red", "red"},
      {"'red'", "red"},
      {"dark blue", "dark blue"},
      {"'dark blue'", "dark blue"},
      {"\"it's grey\"", "it's grey"},
      {"'say \"hi\"'", "say \"hi\""},
      {"'back\\\\slash'", "back\\slash"},
  };
  for (const Case& c : cases) {
    ToolResult r = run_tool({"bash", "--norc", "--noprofile", "-c",
                             "source \"$0\" && _ysettings_member \"$1\"",
                             std::string(YARVEL_SOURCE_DIR) + "/data/completion/ysettings", c.listed});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.member + "\n") << c.listed;
  }
}

TEST_F(Completion, YsettingsAsksWithTheSchemadirTyped) {
  // Only the schemas of the folder typed, without the ones of the environment.
  std::string other = tmp_.file("other");
  tmp_.write("other/o.yschema.xml",
             "<schemalist><schema id=\"org.elsewhere.App\" path=\"/org/elsewhere/app/\">"
             "<key name=\"volume\" type=\"i\"><default>1</default></key></schema></schemalist>");
  ASSERT_EQ(run_tool({YARVEL_TOOL_yarvel_compile_schemas, other}).status, 0);
  check({
      {{"ysettings", "--schemadir", "oth"}, "[other]"},
      {{"ysettings", "--schemadir", "other", "get", "org."},
       "[org.elsewhere.App][org.example.Demo][org.example.Other][org.example.Demo.Profile:]"},
      {{"ysettings", "--schemadir", "other", "get", "org.elsewhere.App", ""}, "[volume]"},
      // The folder as typed, with its blank escaped.
      {{"ysettings", "--schemadir", "my\\ schemas", "set", "org.example.Demo", "enabled", "t"}, "[true]"},
      {{"ysettings", "--schemadir", "other", "l"},
       "[list-schemas][list-relocatable-schemas][list-keys][list-children][list-recursively]"},
  });
}

TEST_F(Completion, YresourceCompletesPathsOfTheBundleNamed) {
  check({
      {{"yresource", ""}, "[help][sections][list][details][extract][--section]"},
      // Files as bash-completion gives them (the shell quotes them as file names).
      {{"yresource", "list", "my"}, "[my schemas][my bundle.yresource]"},
      // One folder at a time; names with blanks and quotes escaped.
      {{"yresource", "extract", "my\\ bundle.yresource", ""}, "[/org/]"},
      {{"yresource", "extract", "my\\ bundle.yresource", "/org/example/"},
       "[/org/example/a\\ b/][/org/example/ab.txt][/org/example/time:1.txt][/org/example/x/]"},
      // The shell replaces only what follows the ":".
      {{"yresource", "list", "my\\ bundle.yresource", "/org/example/time", ":", ""}, "[1.txt]"},
      {{"yresource", "extract", "my\\ bundle.yresource", "/org/example/a\\ b/"},
       "[/org/example/a\\ b/c.txt][/org/example/a\\ b/it\\'s.txt]"},
      {{"yresource", "details", "'my bundle.yresource'", "'/org/example/a b/i"},
       "[/org/example/a b/it'\\''s.txt]"},
      {{"yresource", "--section", "s", "list", "my\\ bundle.yresource", "/org/example/x"},
       "[/org/example/x/]"},
      {{"yresource", "list", "missing.yresource", ""}, ""},
  });
}

TEST_F(Completion, YresourceListsTheSectionTyped) {
  // Two bundles compiled into one object file, each in a section of its own.
  std::vector<std::string> objects;
  for (std::string name : {"first", "second"}) {
    std::string description = tmp_.write(
        name + ".yresource.xml", "<yresources><yresource prefix=\"/" + name +
                                     "\"><file>plain.txt</file></yresource></yresources>");
    ToolResult source = run_tool({YARVEL_TOOL_yarvel_compile_resources, "--sourcedir",
                                  tmp_.file("src"), "--generate-source", "--c-name", name,
                                  "--target", tmp_.file(name + ".c"), description});
    ASSERT_EQ(source.status, 0) << source.err;
    ToolResult object = run_tool({"cc", "-c", "-I" YARVEL_SOURCE_DIR "/base/include/yarvel", "-o",
                                  tmp_.file(name + ".o"), tmp_.file(name + ".c")});
    ASSERT_EQ(object.status, 0) << object.err;
    objects.push_back(tmp_.file(name + ".o"));
  }
  ToolResult linked = run_tool({"ld", "-r", "-o", tmp_.file("both.o"), objects[0], objects[1]});
  ASSERT_EQ(linked.status, 0) << linked.err;
  check({
      {{"yresource", "list", "both.o", "/"}, "[/first/][/second/]"},
      {{"yresource", "--section", ".yresource.second", "list", "both.o", "/"}, "[/second/]"},
      {{"yresource", "--section", ".yresource.second", "extract", "both.o", "/second/"},
       "[/second/plain.txt]"},
  });
}

TEST_F(Completion, YapplicationCompletesApplicationsAndActions) {
  check({
      {{"yapplication", "l"}, "[list-apps][launch][list-actions]"},
      {{"yapplication", "help", "v"}, "[version]"},
      // Only the D-Bus activatable application.
      {{"yapplication", "launch", "org."}, "[org.example.Viewer]"},
      {{"yapplication", "action", "org.example.Viewer", ""}, "[new-window][open-recent]"},
      {{"yapplication", "action", "org.example.Viewer", "o"}, "[open-recent]"},
      {{"yapplication", "launch", "org.example.Viewer", "files/no"}, "[files/notes one.txt]"},
      {{"yapplication", "list-actions", "org.example.Missing", ""}, ""},
  });
}

TEST_F(Completion, OptionsComeFromEachProgramsHelp) {
  check({
      {{"yarvel-compile-schemas", "--"},
       "[--help][--targetdir][--strict][--dry-run][--allow-any-name]"},
      {{"yarvel-compile-schemas", "--targetdir", "fi"}, "[files]"},
      {{"yarvel-compile-schemas", "--targetdir=fi"}, "[files]"},
      {{"yarvel-compile-schemas", "my"}, "[my schemas]"},
      {{"yarvel-compile-resources", "--generate-"},
       "[--generate-header][--generate-source][--generate-dependencies]"},
      {{"yarvel-compile-resources", "--sourcedir", "f"}, "[files]"},
      {{"yarvel-compile-resources", "b"}, "[bundle.yresource.xml]"},
      {{"yarvel-genmarshal", "--s"}, "[--skip-source][--stdinc]"},
      {{"yarvel-genmarshal", "--no"}, "[--nostdinc]"},
      {{"ytester", "--"}, "[--help][--version][--y-fatal-warnings][--keep-going][--seed][--quiet][--verbose]"},
      {{"ytester", "-m", ""}, "[perf][slow][thorough][quick][undefined][no-undefined]"},
      {{"ytester", "-o", "my"}, "[my schemas][my bundle.yresource]"},
      {{"yobject-query", ""}, "[froots][tree]"},
      {{"yobject-query", "-"}, "[-r][-n][-h][-b][-i][-s]"},
      {{"yobject-query", "tree", "-r", "YO"}, "[YObject]"},
      {{"yio-querymodules", "fi"}, "[files]"},
  });
}

}  // namespace
