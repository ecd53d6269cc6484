// yarvel-compile-schemas as a program: messages, exit status, written files, and the compiled
// contents read back through the base library's table reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <yarvel/core/variant_text.h>
#include "base/io/table_reader.h"
#include "tests/support/tool_run.h"
#include "yio/strinfo.h"
#include "yio/yvdb/yvdb-format.h"

namespace yarvel {
namespace {

using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::ToolOptions;
using testing::ToolResult;

// The flag numbers skip 2, so the number of "tail" (4) differs from its position in the list (1).
// CompiledContents relies on that gap to show that the number itself is stored.
const char* const ENUMS = R"(<schemalist>
  <enum id="org.example.Mode"><value nick="plain" value="0"/><value nick="fancy" value="1"/></enum>
  <flags id="org.example.Parts"><value nick="head" value="1"/><value nick="tail" value="4"/></flags>
</schemalist>
)";

// The schemas cover the separate forms a compiled record can take: a range, an enumeration with an
// alias, flags, choices, a translated default with a context, a child, an override and lists. The
// child "view" names a schema that is defined only further down, and "unused" is a text domain in
// a schema without translated keys. CompiledContents pins the size and hash of the result, so a
// change here that alters the output changes those two numbers as well.
const char* const EDITOR = R"(<schemalist gettext-domain="editor">
  <schema id="org.example.Editor" path="/org/example/editor/">
    <key name="tab-width" type="i"><default>8</default><range min="1" max="16"/></key>
    <key name="mode" enum="org.example.Mode">
      <default>'plain'</default>
      <aliases><alias value="simple" target="plain"/></aliases>
    </key>
    <key name="parts" flags="org.example.Parts"><default>['head']</default></key>
    <key name="theme" type="s">
      <default>'dark'</default>
      <choices><choice value="dark"/><choice value="light"/></choices>
    </key>
    <key name="greeting" type="s"><default l10n="messages" context="hello">'Hello'</default></key>
    <child name="view" schema="org.example.Editor.View"/>
  </schema>
  <schema id="org.example.Editor.View" gettext-domain="unused">
    <key name="zoom" type="d"><default>1.0</default></key>
  </schema>
  <schema id="org.example.Base"><key name="size" type="u"><default>1</default></key></schema>
  <schema id="org.example.Derived" extends="org.example.Base">
    <override name="size">2</override>
  </schema>
  <schema id="org.example.Tabs" list-of="org.example.Base"/>
  <schema id="org.example.MoreTabs" extends="org.example.Tabs" path="/org/example/tabs:/"/>
</schemalist>
)";

// The size test has to come first. With a text shorter than the ending, the unsigned subtraction
// would wrap to a huge position and compare would throw std::out_of_range.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own dir. The
// usual course is to write sources into dir, call compile(), check the messages and status in the
// ToolResult, and then read the output back through open_compiled(), schema() and value_text().
// The output lies beside the sources, so a second compile() in the same test meets the file left
// by the first.
class CompileSchemas : public ::testing::Test {
 protected:
  TempDir dir;

  // The arguments are taken by value because the program's path is put in front of them. A test
  // that must not name dir, or must name it in another position, calls this directly instead of
  // compile().
  ToolResult run(std::vector<std::string> args) {
    args.insert(args.begin(), YARVEL_TOOL_yarvel_compile_schemas);
    return run_tool(args);
  }
  // Compiles dir with the extra options.
  ToolResult compile(std::vector<std::string> options = {}) {
    // The directory goes last, so an option that takes a separate value must bring that value
    // along, as in {"--targetdir", missing}.
    options.push_back(dir.path());
    return run(options);
  }
  std::string output() const { return dir.file("yschemas.compiled"); }

  // A failed open is recorded as a non-fatal failure and an empty reader is returned, because the
  // ASSERT macros can only be used in functions that return void. The test goes on, and its later
  // lookups then run against that empty reader.
  TableReader open_compiled() {
    YError error;
    auto reader = TableReader::open_file(output(), &error);
    EXPECT_TRUE(reader) << error.message;
    return reader ? *reader : TableReader();
  }
  // Each schema is a table nested in the root table under its id. As in open_compiled(), a missing
  // one records a failure and gives an empty reader.
  TableReader schema(const TableReader& root, const std::string& id) {
    YError error;
    auto table = root.get_table(id, &error);
    EXPECT_TRUE(table) << id << ": " << error.message;
    return table ? *table : TableReader();
  }
  // The text is the type, a space and the value, so one comparison checks both: a key of type i
  // with default 1 gives "(i) (1,)". A lookup that fails gives the error message in angle
  // brackets, which differs from the expected text and so shows the reason in the failure output.
  std::string value_text(const TableReader& table, const std::string& key) {
    YError error;
    auto value = table.get_value(key, &error);
    if (!value) return "<" + error.message + ">";
    return value->type_string() + " " + variant_print(*value, true);
  }
};

TEST_F(CompileSchemas, DirectoryWithoutSchemaFiles) {
  dir.write("notes.txt", "x");
  dir.write("a.yschema.override", "[org.x]\nk=1\n");  // overrides alone count for nothing
  ToolResult first = compile();
  EXPECT_EQ(first.out, "No schema files found: doing nothing.\n");
  EXPECT_EQ(first.status, 0);

  dir.write("yschemas.compiled", "old");
  ToolResult second = compile({"--dry-run"});  // the old output goes even on a dry run
  EXPECT_EQ(second.out, "No schema files found: removed existing output file.\n");
  EXPECT_EQ(second.status, 0);
  EXPECT_FALSE(testing::file_exists(output()));
}

TEST_F(CompileSchemas, MessagesThatDoNotReachStandardOutputFailTheRun) {
  for (const char* option : {"--help", "--dry-run"}) {  // the directory has no schema files
    // The shell takes the tool's path as $0 and the option and directory as "$@", so no quoting of
    // paths is needed. Because exec replaces the shell, the status is that of the tool itself.
    // Writes to /dev/full fail with ENOSPC, while standard error is not redirected and can still
    // be checked.
    ToolResult r = run_tool(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", YARVEL_TOOL_yarvel_compile_schemas, option,
         dir.path()});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "Failed to write output: No space left on device\n") << option;
  }
}

// An output that is a link is replaced at its target, and one that ends at a node which is not a
// regular file (here /dev/null) is written through: neither the link nor the node is replaced.
TEST_F(CompileSchemas, OutputBehindALinkOrOnADeviceKeepsTheLinkAndTheNode) {
  dir.write("a.yschema.xml", "<schemalist><schema id=\"org.a\"/></schemalist>");
  TempDir elsewhere;
  std::string stored = elsewhere.write("stored.compiled", "old");
  // The output name is cleared at the start of each pass because symlink() fails on a name that
  // exists. On the first pass there is nothing to remove, and the result of unlink is ignored.
  for (const std::string& target : {stored, std::string("/dev/null")}) {
    ::unlink(output().c_str());
    ASSERT_EQ(::symlink(target.c_str(), output().c_str()), 0);
    ToolResult r = compile();
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report on the target.
    ASSERT_EQ(::lstat(output().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << target;
  }
  // The first pass replaced the stored file through the link. The second pass goes to /dev/null,
  // so the contents can still be checked after the loop.
  EXPECT_NE(read_file(stored), "old");
  EXPECT_FALSE(read_file(stored).empty());
  struct stat null_node;
  ASSERT_EQ(::stat("/dev/null", &null_node), 0);
  EXPECT_TRUE(S_ISCHR(null_node.st_mode));
}

// A write that fails names the file asked for, never a temporary file, and changes nothing.
TEST_F(CompileSchemas, OutputThatCannotBeWrittenIsNamedAndLeftAsItWas) {
  dir.write("a.yschema.xml", "<schemalist><schema id=\"org.a\"/></schemalist>");
  const std::string missing = dir.file("missing");
  // Each case gives the extra options, the links to set up and the full error text. An empty links
  // means that no output exists beforehand, so the first case also shows that nothing appears in
  // dir when the target directory is missing.
  struct {
    std::vector<std::string> options;
    std::string links;  // "self": the output is a link to itself; "pair": two links in a loop
    std::string err;
  } const cases[] = {
      {{"--targetdir", missing}, "",
       "Failed to create file '" + missing + "/yschemas.compiled': No such file or directory\n"},
      {{}, "self", "Failed to open file '" + output() + "': Too many levels of symbolic links\n"},
      {{}, "pair", "Failed to open file '" + output() + "': Too many levels of symbolic links\n"},
  };
  for (const auto& c : cases) {
    ::unlink(output().c_str());
    ::unlink(dir.file("other").c_str());
    if (c.links == "self") {
      // The link text is relative and resolves within dir, so the name leads back to itself. The
      // pair below leads from yschemas.compiled to other and back again; either way, opening it
      // ends in ELOOP.
      ASSERT_EQ(::symlink("yschemas.compiled", output().c_str()), 0);
    }
    if (c.links == "pair") {
      ASSERT_EQ(::symlink("other", output().c_str()), 0);
      ASSERT_EQ(::symlink("yschemas.compiled", dir.file("other").c_str()), 0);
    }
    ToolResult r = compile(c.options);
    EXPECT_EQ(r.status, 1) << c.links;
    EXPECT_EQ(r.err, c.err);
    // The option -A also lists names that begin with a dot, so a temporary file left behind under
    // a hidden name would show up in the exact comparison below.
    std::string listed = run_tool({"/bin/ls", "-A", dir.path()}).out;
    EXPECT_EQ(listed, c.links == "" ? "a.yschema.xml\n"
                      : c.links == "self" ? "a.yschema.xml\nyschemas.compiled\n"
                                          : "a.yschema.xml\nother\nyschemas.compiled\n")
        << c.links;
    struct stat st;
    if (!c.links.empty()) {
      ASSERT_EQ(::lstat(output().c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.links;
    }
  }
}

TEST_F(CompileSchemas, CommandLineErrors) {
  // This file gives the case with two directory arguments something it could compile, so the final
  // check that no output exists has a meaning. It also serves as the value of --schema-file in the
  // last case, which names no place for the output.
  std::string one = dir.write("one.yschema.xml", "<schemalist/>");
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  } cases[] = {
      {{}, "You should give exactly one directory name\n"},
      {{dir.path(), dir.path()}, "You should give exactly one directory name\n"},
      {{"--frobnicate", dir.path()}, "Unknown option --frobnicate"},
      {{dir.file("missing")}, "Error opening directory '" + dir.file("missing") + "'"},
      {{"--schema-file", one}, "With --schema-file, give a directory name or --targetdir"},
  };
  for (const auto& c : cases) {
    ToolResult result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.err_start;
    // Only the start is compared, since some messages continue with text that the table does not
    // fix.
    EXPECT_EQ(result.err.substr(0, c.err_start.size()), c.err_start);
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(testing::file_exists(output()));
}

TEST_F(CompileSchemas, HelpShowsTheVisibleOptions) {
  ToolResult result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* text : {"DIRECTORY", "Compile all YSettings schema files into a schema cache.\n"
                                        "Schema files are required to have the extension .yschema.xml,\n"
                                        "and the cache file is called yschemas.compiled.",
                           "--targetdir=DIRECTORY", "where to store the yschemas.compiled file", "--strict",
                           "--dry-run", "--allow-any-name"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
  // The option --schema-file is accepted, as other tests here show, but is kept out of the help.
  // The help's own words "Schema files" contain a space and so do not match.
  EXPECT_EQ(result.out.find("schema-file"), std::string::npos);
}

TEST_F(CompileSchemas, EnumerationFilesFirstThenByName) {
  // b extends a schema of a and uses an enumeration of z.enums.xml.
  dir.write("z.enums.xml", ENUMS);
  // By name alone z.enums.xml would be read last, after the schema that needs its enumeration. An
  // empty error output therefore shows both rules at once: the enumeration file came before b, and
  // a came before b.
  dir.write("b.yschema.xml",
            "<schemalist><schema id='org.b' extends='org.a'><key name='m' enum='org.example.Mode'>"
            "<default>'fancy'</default></key></schema></schemalist>");
  dir.write("a.yschema.xml", "<schemalist><schema id='org.a'/></schemalist>");
  ToolResult result = compile();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  TableReader root = open_compiled();
  EXPECT_EQ(root.list_children(""), (std::vector<std::string>{"org.a", "org.b"}));

  // Reversed, the extension refers to a schema that does not exist yet.
  dir.write("a.yschema.xml", "<schemalist><schema id='org.a' extends='org.b'/></schemalist>");
  // Both files are rewritten in place. The file a is still read first, but now it is the one that
  // extends, so org.b is not known when it is needed.
  dir.write("b.yschema.xml", "<schemalist><schema id='org.b'/></schemalist>");
  result = compile();
  EXPECT_NE(result.err.find("<schema id='org.a'> extends not yet existing schema 'org.b'"), std::string::npos)
      << result.err;
}

TEST_F(CompileSchemas, BadFileIsLeftOutAsAWhole) {
  dir.write("a.yschema.xml", "<schemalist><schema id='org.a'/></schemalist>");
  // The fault is in the last schema, whose default x is not an integer. By then the enumeration
  // and org.b have already been read, so leaving the file out means taking those back too.
  std::string bad = dir.write(
      "b.yschema.xml",
      "<schemalist><enum id='org.b.E'><value nick='xx' value='1'/></enum>"
      "<schema id='org.b'/><schema id='org.b2'><key name='k' type='i'><default>x</default></key></schema>"
      "</schemalist>");
  dir.write("c.yschema.xml",  // the enumeration of the bad file is gone too
            "<schemalist><schema id='org.c'><key name='k' enum='org.b.E'><default>'xx'</default></key>"
            "</schema></schemalist>");
  dir.write("d.yschema.xml", "<schemalist><schema id='org.b'/></schemalist>");  // the id is free again
  ToolResult result = compile();
  EXPECT_EQ(result.status, 0);
  // If there were no newline, npos + 1 would wrap to 0 and give an empty string, which fails the
  // checks below.
  std::string first_report = result.err.substr(0, result.err.find('\n') + 1);
  // The 7 is the length of ": line ", so the line number after it is left open.
  EXPECT_EQ(first_report.substr(0, bad.size() + 7), bad + ": line ");
  EXPECT_TRUE(ends_with(first_report, ".  This entire file has been ignored.\n")) << first_report;
  EXPECT_NE(result.err.find("<enum id='org.b.E'> not (yet) defined..  This entire file has been ignored.\n"),
            std::string::npos)
      << result.err;
  TableReader root = open_compiled();
  // The org.b in this list comes from d.yschema.xml, which could only define it because the bad
  // file's claim on the id was dropped.
  EXPECT_EQ(root.list_children(""), (std::vector<std::string>{"org.a", "org.b"}));
  EXPECT_FALSE(root.has_key("org.b2"));
}

TEST_F(CompileSchemas, EmptySchemaIdIsRefusedSoTheListOfSchemasStaysIntact) {
  // The root table lists the schemas under the empty key; a schema of that id would replace it.
  dir.write("a.yschema.xml", "<schemalist><schema id=''/></schemalist>");
  dir.write("b.yschema.xml", "<schemalist><schema id='org.b'><key name='k' type='i'><default>1</default></key>"
                             "</schema></schemalist>");
  ToolResult result = compile();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("<schema id=''>: an empty schema id is not permitted.  This entire file has been ignored.\n"),
            std::string::npos)
      << result.err;
  TableReader root = open_compiled();
  EXPECT_EQ(root.list_children(""), std::vector<std::string>{"org.b"});
  EXPECT_EQ(value_text(schema(root, "org.b"), "k"), "(i) (1,)");
}

TEST_F(CompileSchemas, StrictStopsAtTheFirstBadFileAndKeepsTheOldOutput) {
  // The good file comes first by name, so a schema has been accepted by the time b fails. Even so,
  // nothing of it may reach the output.
  dir.write("a.yschema.xml", "<schemalist><schema id='org.a'/></schemalist>");
  dir.write("b.yschema.xml", "<schemalist><key/></schemalist>");
  dir.write("yschemas.compiled", "previous");
  ToolResult result = compile({"--strict"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Element <key> not allowed inside <schemalist>.  --strict was specified; exiting.\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(output()), "previous");
}

TEST_F(CompileSchemas, UnreadableFileIsReportedAndSkippedEvenWhenStrict) {
  // The link leads to a name that does not exist, so the directory lists a schema file that cannot
  // be opened. This works for every user, including one whom file permissions would not stop.
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("a.yschema.xml").c_str()), 0);
  dir.write("b.yschema.xml", "<schemalist><schema id='org.b'/></schemalist>");
  ToolResult result = compile({"--strict"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("a.yschema.xml"), std::string::npos) << result.err;
  // One newline means one message: the unreadable file is reported once and strict mode adds no
  // line of its own.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_TRUE(open_compiled().has_key("org.b"));
}

TEST_F(CompileSchemas, FifoAsSchemaFileIsRefusedByNameWithoutWaitingForAWriter) {
  std::string fifo = dir.file("a.yschema.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dir.write("b.yschema.xml", "<schemalist><schema id='org.b'/></schemalist>");
  ToolOptions options;
  options.timeout_seconds = 10;  // a read of the FIFO would wait for a writer forever
  // The program is run directly because run() and compile() have no way to pass the time limit,
  // which turns a hang into a failed test.
  ToolResult result = run_tool({YARVEL_TOOL_yarvel_compile_schemas, "--strict", dir.path()}, options);
  // As any file that cannot be read: reported, left out, not an error of the run.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Failed to read file '" + fifo + "': Not a regular file\n");
  EXPECT_TRUE(open_compiled().has_key("org.b"));
}

TEST_F(CompileSchemas, FileLargerThanTheParserReadsIsRefusedBeforeItIsRead) {
  // 1 GiB that is a hole: read, it would take 1 GiB of memory before the parser refused it.
  const std::string big = dir.write("a.yschema.xml", "<schemalist>");
  // Extending the file with truncate allocates no data blocks, so the test needs almost no disk
  // space. Its length of 1 GiB is twice the 512 MiB limit named in the message.
  ASSERT_EQ(truncate(big.c_str(), off_t{1} << 30), 0);
  dir.write("b.yschema.xml", "<schemalist><schema id='org.b'/></schemalist>");
  ToolResult result = compile({"--strict"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Failed to read file '" + big +
                            "': document larger than 512 MiB, the most the markup parser reads\n");
  // The limit is 256 MiB, a quarter of the file's length, so a run that had read the whole file
  // into memory would exceed it.
  EXPECT_LT(result.max_rss_kb, 256 * 1024);
  EXPECT_TRUE(open_compiled().has_key("org.b"));
}

TEST_F(CompileSchemas, UndefinedChildWarnsWhenWritingOnly) {
  // Read in file order, org.missing.c would come first; the warnings are expected in order of name
  // instead. The child "t" refers to org.b, which is defined, and so causes no warning.
  dir.write("a.yschema.xml",
            "<schemalist><schema id='org.b'><child name='x' schema='org.missing.c'/></schema>"
            "<schema id='org.a'><child name='sub' schema='org.missing'/><child name='t' schema='org.b'/>"
            "<child name='u' schema='org.missing.b'/></schema></schemalist>");
  ToolResult dry = compile({"--dry-run"});
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.status, 0);
  EXPECT_FALSE(testing::file_exists(output()));

  ToolResult result = compile();
  EXPECT_EQ(result.err,
            "warning: undefined reference to <schema id='org.missing'/>\n"
            "warning: undefined reference to <schema id='org.missing.b'/>\n"
            "warning: undefined reference to <schema id='org.missing.c'/>\n");
  EXPECT_EQ(result.status, 0);
  // The reference is stored although its target is undefined. A child's key is its name with a
  // slash added.
  EXPECT_EQ(value_text(schema(open_compiled(), "org.a"), "sub/"), "s 'org.missing'");
}

TEST_F(CompileSchemas, SchemaFilesInCommandLineOrderWithoutOverrides) {
  TempDir out;
  std::string first = dir.write("z.xml", "<schemalist><schema id='org.z'><key name='k' type='i'>"
                                         "<default>1</default></key></schema></schemalist>");
  std::string second = dir.write("a.xml", "<schemalist><schema id='org.a' extends='org.z'/></schemalist>");
  dir.write("x.yschema.override", "[org.z]\nk=5\n");
  // Both spellings of the option are used, with the value as a separate argument and after an
  // equals sign. The order given puts z.xml before a.xml, the reverse of the order by name. The
  // directory holds an override that sets k to 5, and the value read back below is still 1.
  ToolResult result = run({"--schema-file", first, "--schema-file=" + second, "--targetdir", out.path()});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  YError error;
  auto root = TableReader::open_file(out.file("yschemas.compiled"), &error);
  ASSERT_TRUE(root) << error.message;
  EXPECT_EQ(value_text(schema(*root, "org.z"), "k"), "(i) (1,)");

  // Given the other way round, the extended schema is not there yet.
  result = run({"--schema-file", second, "--schema-file", first, dir.path(), "ignored"});
  // Once --schema-file is given, a second plain argument is tolerated, while CommandLineErrors
  // shows two directories being refused without it.
  EXPECT_NE(result.err.find("extends not yet existing schema 'org.z'"), std::string::npos) << result.err;
  EXPECT_TRUE(testing::file_exists(output()));  // the directory argument names the target
}

TEST_F(CompileSchemas, CompiledContents) {
  dir.write("example.enums.xml", ENUMS);
  dir.write("editor.yschema.xml", EDITOR);
  ToolResult result = compile();
  ASSERT_EQ(result.err, "");
  ASSERT_EQ(result.status, 0);

  std::string bytes = read_file(output());
  // The length is passed explicitly because the literal contains zero bytes, at which the
  // constructor would otherwise stop.
  EXPECT_EQ(bytes.substr(0, 16), std::string("YVariant\0\0\0\0\0\0\0\0", 16));
  // The same sources give the same file, byte for byte, from one version to the next (builds
  // are reproducible; a changed layout would change every installed file): the size and hash
  // are those of this output as the compiler has always written it.
  EXPECT_EQ(bytes.size(), 1628u);
  EXPECT_EQ(djb_hash(bytes.data(), bytes.size()), 0x44236338u);

  TableReader root = open_compiled();
  EXPECT_EQ(root.list_children(""),
            (std::vector<std::string>{"org.example.Base", "org.example.Derived", "org.example.Editor",
                                      "org.example.Editor.View", "org.example.MoreTabs", "org.example.Tabs"}));

  TableReader editor = schema(root, "org.example.Editor");
  // Children carry a trailing slash, which keeps them apart from keys. Dotted entries such as
  // .path exist in the table but are not part of this list.
  EXPECT_EQ(editor.list_children(""),
            (std::vector<std::string>{"greeting", "mode", "parts", "tab-width", "theme", "view/"}));
  EXPECT_EQ(value_text(editor, ".path"), "s '/org/example/editor/'");
  EXPECT_EQ(value_text(editor, ".gettext-domain"), "s 'editor'");
  EXPECT_FALSE(editor.has_key(".extends"));
  EXPECT_FALSE(editor.has_key(".list-of"));
  EXPECT_EQ(value_text(editor, "view/"), "s 'org.example.Editor.View'");
  // A record is a tuple of the default followed by a tagged item for what else the key declares.
  // Here the default is 8, and the byte 0x72, the letter r, comes before the range from 1 to 16.
  EXPECT_EQ(value_text(editor, "tab-width"), "(i(y(ii))) (8, (byte 0x72, (1, 16)))");
  // The context and the default are joined by the character U+0004, as gettext does for messages
  // with a context. The default is kept as source text, so its quotes are part of the string.
  EXPECT_EQ(value_text(editor, "greeting"), "(s(y(ys))) ('Hello', (byte 0x6c, (byte 0x6d, \"hello\\u0004'Hello'\")))");

  // String-info words as the settings facility reads them.
  struct Strings {
    // Each row names a key, the tag letter expected in its record and the strings in the order
    // they were declared. The alias pointers are null where the key declares no alias, and that
    // check is then skipped.
    const char* key;
    char tag;
    std::vector<std::string> items;
    const char* alias;
    const char* alias_target;
  } strings[] = {
      {"mode", 'e', {"plain", "fancy"}, "simple", "plain"},
      {"parts", 'f', {"head", "tail"}, nullptr, nullptr},
      {"theme", 'c', {"dark", "light"}, nullptr, nullptr},
  };
  for (const auto& s : strings) {
    auto record = editor.get_value(s.key);
    ASSERT_TRUE(record) << s.key;
    ASSERT_EQ(record->n_children(), 2u) << s.key;
    Variant tagged = record->child(1);
    EXPECT_EQ(tagged.type_string(), "(yau)");
    EXPECT_EQ(tagged.child(0).get_byte(), s.tag);
    std::vector<uint32_t> words = tagged.child(1).get_uint32_array();
    EXPECT_EQ(strinfo_enumerate_texts(words), s.items) << s.key;
    if (s.alias) {
      EXPECT_EQ(strinfo_string_from_alias(words, s.alias), s.alias_target);
    }
  }
  uint32_t number = 0;
  // The chained calls go from the record to its tagged item and then to the word array. They
  // depend on the loop above, which has already asserted that the record of "parts" exists and has
  // two members.
  auto parts = editor.get_value("parts")->child(1).child(1).get_uint32_array();
  EXPECT_TRUE(strinfo_enum_from_string(parts, "tail", &number));
  EXPECT_EQ(number, 4u);

  // No key is translated here, so the view's own text domain is not written.
  TableReader view = schema(root, "org.example.Editor.View");
  EXPECT_FALSE(view.has_key(".gettext-domain"));
  EXPECT_FALSE(view.has_key(".path"));
  EXPECT_EQ(value_text(view, "zoom"), "(d) (1.0,)");

  // Only the schema's own keys and overrides, with the extended id.
  TableReader derived = schema(root, "org.example.Derived");
  EXPECT_EQ(derived.list_children(""), std::vector<std::string>{"size"});
  EXPECT_EQ(value_text(derived, "size"), "(u) (uint32 2,)");
  EXPECT_EQ(value_text(derived, ".extends"), "s 'org.example.Base'");

  // Lists: declared, or taken over from the extended schema; no keys, so no children.
  TableReader tabs = schema(root, "org.example.Tabs");
  EXPECT_EQ(value_text(tabs, ".list-of"), "s 'org.example.Base'");
  // The empty key is where a table lists its children. In a schema without keys the item is still
  // present but has no kind, so the lookup succeeds and only its contents are missing.
  auto root_item = tabs.lookup("");
  ASSERT_TRUE(root_item);
  EXPECT_EQ(tabs.item_kind(*root_item), TableReader::Kind::None);
  TableReader more = schema(root, "org.example.MoreTabs");
  EXPECT_EQ(value_text(more, ".list-of"), "s 'org.example.Base'");
  EXPECT_EQ(value_text(more, ".extends"), "s 'org.example.Tabs'");
  EXPECT_EQ(value_text(more, ".path"), "s '/org/example/tabs:/'");
  // The dotted entries have no parent.
  for (const char* entry : {".list-of", ".extends"}) {
    auto index = more.lookup(entry);
    ASSERT_TRUE(index);
    EXPECT_EQ(more.item_parent(*index), std::nullopt);
  }
}

TEST_F(CompileSchemas, AnyNameAllowsOtherKeyNames) {
  dir.write("a.yschema.xml",
            "<schemalist><schema id='org.a'><key name='Foo.Bar' type='b'><default>true</default></key>"
            "</schema></schemalist>");
  // Without the option the name is an error in the file, which is then left out. The second run
  // compiles the same source unchanged.
  EXPECT_NE(compile().err.find("invalid name 'Foo.Bar'"), std::string::npos);
  ToolResult result = compile({"--allow-any-name"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(value_text(schema(open_compiled(), "org.a"), "Foo.Bar"), "(b) (true,)");
}

// ---- Override files ----

const char* const OVERRIDDEN = R"(<schemalist gettext-domain="dom">
  <schema id="org.o">
    <key name="count" type="i"><default>1</default><range min="0" max="10"/></key>
    <key name="mode" enum="org.example.Mode">
      <default>'plain'</default><aliases><alias value="simple" target="plain"/></aliases>
    </key>
    <key name="title" type="s"><default l10n="messages">'Title'</default></key>
    <key name="name" type="s"><default>'n'</default></key>
    <child name="sub" schema="org.o"/>
  </schema>
  <schema id="org.o.Derived" extends="org.o"/>
</schemalist>
)";

// SetUp() runs before each test body, so a test here only adds override files and compiles. The
// output is reopened on each call of key(), so key() must follow a compile() and shows the latest
// one.
class Overrides : public CompileSchemas {
 protected:
  void SetUp() override {
    dir.write("example.enums.xml", ENUMS);
    dir.write("o.yschema.xml", OVERRIDDEN);
  }
  std::string key(const char* name) { return value_text(schema(open_compiled(), "org.o"), name); }
};

TEST_F(Overrides, TheLastFileByNameWins) {
  dir.write("b.yschema.override", "[org.o]\ncount=7\n");
  // Both files set "count", and the 7 from b wins over the 3 from a although a is written later.
  // The value of "mode" set by a survives because b does not mention it: overriding works key by
  // key. The group for an unknown schema passes without a message.
  dir.write("a.yschema.override", "[org.o]\ncount=3\nmode='fancy'\n\n[org.nothing]\nx=1\n");
  ToolResult result = compile();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(key("count"), "(i(y(ii))) (7, (byte 0x72, (0, 10)))");
  EXPECT_EQ(key("mode").substr(0, 16), "(s(yau)) ('fancy");
}

TEST_F(Overrides, TranslatedDefaultKeepsItsTranslationItem) {
  dir.write("a.yschema.override", "[org.o]\ntitle='Other'\n");
  ASSERT_EQ(compile().err, "");
  // Only the default changes. The translation item still holds the original source text 'Title'.
  EXPECT_EQ(key("title"), "(s(y(ys))) ('Other', (byte 0x6c, (byte 0x6d, \"'Title'\")))");
}

TEST_F(Overrides, BadOverridesAreReportedAndSkipped) {
  // The F in each message stands for the path of the override file, which is known only at run
  // time. A parse error also contains text that the table does not spell out, so for those cases
  // only the start and the ending are compared.
  struct Case {
    std::string line;
    std::string message;  // its start; the ending follows, and the next key still applies
    bool parse_error;
  } cases[] = {
      {"missing=1", "No such key 'missing' in schema 'org.o' as specified in override file 'F'", false},
      {"sub/='org.x'", "No such key 'sub/' in schema 'org.o' as specified in override file 'F'", false},
      {"count='5'", "error parsing key 'count' in schema 'org.o' as specified in override file 'F': ", true},
      {"count=11", "override for key 'count' in schema 'org.o' in override file 'F' is outside the range given in the schema", false},
      {"mode='simple'", "override for key 'mode' in schema 'org.o' in override file 'F' is not in the list of valid choices", false},
  };
  for (const auto& c : cases) {
    std::string file = dir.write("a.yschema.override", "[org.o]\n" + c.line + "\nname='applied'\n");
    // The search includes the quotes to find the right F, and the added 1 steps over the opening
    // quote so that only the letter is replaced.
    std::string message = c.message;
    message.replace(message.find("'F'") + 1, 1, file);

    ToolResult result = compile();
    EXPECT_EQ(result.status, 0) << c.line;
    EXPECT_EQ(result.err.substr(0, message.size()), message) << result.err;
    std::string ending = c.parse_error ? ".Ignoring override for this key.\n" : "; ignoring override for this key.\n";
    if (c.parse_error)
      EXPECT_TRUE(ends_with(result.err, ending)) << result.err;
    else
      EXPECT_EQ(result.err, message + ending);
    EXPECT_EQ(key("name"), "(s) ('applied',)") << c.line;

    // The run without --strict has written an output. It is removed so that the last check shows
    // that the strict run wrote none.
    std::remove(output().c_str());
    ToolResult strict = compile({"--strict"});
    EXPECT_EQ(strict.status, 1) << c.line;
    EXPECT_EQ(strict.err.substr(0, message.size()), message);
    std::string strict_ending = c.parse_error ? ".--strict was specified; exiting.\n" : " and --strict was specified; exiting.\n";
    EXPECT_TRUE(ends_with(strict.err, strict_ending)) << strict.err;
    EXPECT_FALSE(testing::file_exists(output()));
  }
}

TEST_F(Overrides, InheritedKeysAreNotTheSchemasOwn) {
  // The key "count" belongs to org.o. The compiled table of a derived schema holds only its own
  // keys, so there is nothing here for the override to change.
  std::string file = dir.write("a.yschema.override", "[org.o.Derived]\ncount=2\n");
  EXPECT_EQ(compile().err, "No such key 'count' in schema 'org.o.Derived' as specified in override file '" + file +
                               "'; ignoring override for this key.\n");
}

TEST_F(Overrides, FileThatDoesNotLoad) {
  // The group header lacks its closing bracket, so the whole file fails to load. The value 4 from
  // b shows that the next file is still applied.
  std::string bad = dir.write("a.yschema.override", "[org.o\ncount=2\n");
  dir.write("b.yschema.override", "[org.o]\ncount=4\n");
  ToolResult result = compile();
  EXPECT_EQ(result.err.substr(0, bad.size() + 2), bad + ": ");
  EXPECT_TRUE(ends_with(result.err, ".  Ignoring this file.\n")) << result.err;
  EXPECT_EQ(key("count").substr(0, 14), "(i(y(ii))) (4,");

  ToolResult strict = compile({"--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_TRUE(ends_with(strict.err, ".  --strict was specified; exiting.\n")) << strict.err;
}

TEST_F(Overrides, FifoAsOverrideFileIsRefusedByNameWithoutWaitingForAWriter) {
  std::string fifo = dir.file("a.yschema.override");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dir.write("b.yschema.override", "[org.o]\ncount=4\n");
  ToolOptions options;
  options.timeout_seconds = 10;
  ToolResult result = run_tool({YARVEL_TOOL_yarvel_compile_schemas, dir.path()}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, fifo + ": Failed to read file '" + fifo + "': Not a regular file.  Ignoring this file.\n");
  EXPECT_EQ(key("count").substr(0, 14), "(i(y(ii))) (4,");

  // This differs from a schema file that cannot be read: an unreadable override file does end the
  // run under --strict.
  ToolResult strict = run_tool({YARVEL_TOOL_yarvel_compile_schemas, "--strict", dir.path()}, options);
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err, fifo + ": Failed to read file '" + fifo + "': Not a regular file.  --strict was specified; exiting.\n");
}

}  // namespace
}  // namespace yarvel
