// yarvel-compile-resources run as a program on small descriptions in a scratch directory; the
// bundles it writes are read back with the resource facility.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/io/resource.h"
#include "base/io/table_reader.h"
#include "tests/support/tool_run.h"

namespace yarvel {
namespace {

using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::ToolOptions;
using testing::ToolResult;

// Writes small descriptions and input files into a scratch directory, runs the compiler there as a
// child process and examines what it leaves behind. compile() fixes the environment so that the
// filters in use are those a test names, and wrap() supplies the XML around the file elements.
// Bundles are opened with the resource reader and generated sources compared with the bundle's own
// bytes, while dir_entries() shows whether temporary files or half-made outputs remain. Some tests
// start the tool through a shell or fork instead, where they need limits, redirections or signals.
const std::string kTool = YARVEL_TOOL_yarvel_compile_resources;
const std::string kFakePixdata = std::string(TEST_DATA_DIR) + "/fixtures/fake-pixdata";

// Inserts the file elements as they are, without escaping, so a test can pass attributes or broken
// content. The default prefix puts resources at the root: a.txt becomes /a.txt.
std::string wrap(const std::string& files, const std::string& prefix = "/") {
  return "<yresources>\n  <yresource prefix=\"" + prefix + "\">\n" + files +
         "  </yresource>\n</yresources>\n";
}

// Runs the compiler in `dir` with the filters the tests choose (none unless given).
ToolResult compile(const TempDir& dir, std::vector<std::string> args, ToolOptions options = {}) {
  args.insert(args.begin(), kTool);
  // Names in a description and temporary files are relative to the working directory, so running
  // inside the scratch directory lets dir_entries() see everything the tool creates there.
  options.cwd = dir.path();
  // Asks whether the variable is mentioned, not whether it has a value. An entry without a value
  // therefore counts as a choice and is kept, which is how without_xmllint() gets its way.
  if (!options.env.count("XMLLINT")) options.env["XMLLINT"] = "/usr/bin/xmllint";
  if (!options.env.count("IMRA_RASTEL_PIXDATA")) options.env["IMRA_RASTEL_PIXDATA"] = std::nullopt;
  // With no usable search path, a filter installed on the machine cannot be picked up by name and
  // change a result.
  if (!options.env.count("PATH")) options.env["PATH"] = "/nonexistent";
  return run_tool(args, options);
}

// Mentions the variable without a value, so compile() does not fill in its default. Together with
// the useless search path, the tool then finds no XML filter.
ToolOptions without_xmllint() {
  ToolOptions options;
  options.env["XMLLINT"] = std::nullopt;
  return options;
}

// Lists one level, subdirectories included by name. The iterator promises no order, so the names
// are sorted before being compared with literal lists.
std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the reader tells about one resource: the recorded size and flags, and the data as a lookup
// returns it, already unpacked.
struct Stored {
  size_t size = 0;
  uint32_t flags = 0;
  std::string data;
};

// A path that is not in the bundle is reported as a failure and gives an empty result, so the
// caller's comparisons still run.
Stored stored(const Resource& resource, const std::string& path) {
  Stored s;
  EXPECT_TRUE(resource.get_info(path, &s.size, &s.flags, nullptr)) << path;
  if (BytesRef bytes = resource.lookup_data(path, nullptr))
    s.data.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return s;
}

// Each case breaks one rule of the description. Several turn on details of the path: with the
// prefix "/", the aliases a.txt and /a.txt both mean /a.txt; a path ending in a slash clashes with
// a directory of that name, whichever comes first; and blanks around a file name belong to the
// name.
TEST(CompileResources, DescriptionErrorsStopWithTheirMessage) {
  struct Case {
    const char* name;
    std::string description;
    // Placed before the description's name on the command line.
    std::vector<std::string> options;
    // Looked for inside the error output, since a position may stand between the file name and
    // this text.
    std::string message;
  } cases[] = {
      {"wrong element inside", "<yresources><file>a.txt</file></yresources>", {},
       "Element <file> not allowed inside <yresources>"},
      {"wrong element at top", "<yresource/>", {}, "Element <yresource> not allowed at toplevel"},
      {"file in the document element", "<yresources><yresource><yresource/></yresource></yresources>",
       {}, "Element <yresource> not allowed inside <yresource>"},
      {"text outside file", "<yresources> x </yresources>", {},
       "text may not appear inside <yresources>"},
      {"same path twice", wrap("<file>a.txt</file><file alias=\"a.txt\">b.txt</file>"), {},
       "File /a.txt appears multiple times in the resource"},
      {"same path twice, listing only",
       wrap("<file>a.txt</file><file alias=\"/a.txt\">b.txt</file>"), {"--generate-dependencies"}, "File /a.txt appears multiple times in the resource"},
      {"missing, listing only", wrap("<file>sub/a.txt</file>"), {"--generate-dependencies"},
       "Failed to locate 'sub/a.txt' in current directory"},
      {"missing in source dirs", wrap("<file>a.txt</file>"), {"--sourcedir", "sub"},
       "Failed to locate 'a.txt' in any source directory"},
      {"missing in working dir", wrap("<file>sub/a.txt</file>"), {},
       "Failed to locate 'sub/a.txt' in current directory"},
      {"blanks around the name", wrap("<file>\n  a.txt\n</file>"), {},
       "Failed to locate '\n  a.txt\n' in current directory"},
      {"unknown preprocess piece", wrap("<file preprocess=\"xml-stripblanks, to-pixdata\">a.txt</file>"),
       {}, "Unknown processing option \" to-pixdata\""},
      {"empty preprocess piece", wrap("<file preprocess=\"xml-stripblanks,\">a.txt</file>"), {},
       "Unknown processing option \"\""},
      {"no image converter", wrap("<file preprocess=\"to-pixdata\">a.txt</file>"), {},
       "to-rastel preprocessing requested but IMRA_RASTEL_PIXDATA not set and "
       "imra-rastel-pixdata not found in path"},
      {"unreadable absolute file", wrap("<file>/nonexistent/x.txt</file>"), {"--sourcedir", "."},
       "Error reading file /nonexistent/x.txt: "},
      {"attribute of yresource", "<yresources><yresource name=\"x\"/></yresources>", {},
       "attribute 'name' invalid for element 'yresource'"},
      {"file below a file path", wrap("<file alias=\"d/\">a.txt</file><file alias=\"d/x\">b.txt</file>"),
       {}, "File /d/ is also a directory of other files in the resource"},
      {"file path that is a directory",
       wrap("<file alias=\"d/x\">a.txt</file><file alias=\"d/\">b.txt</file>"), {},
       "File /d/ is also a directory of other files in the resource"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, so leftovers of one cannot hide in the listing of the next.
    // Both a.txt and b.txt exist, and a case that complains about a file has some other reason for
    // it.
    TempDir dir;
    dir.write("a.txt", "A");
    dir.write("b.txt", "B");
    dir.write("app.yresource.xml", c.description);
    std::vector<std::string> args = c.options;
    args.push_back("app.yresource.xml");
    ToolResult r = compile(dir, args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err.rfind("app.yresource.xml: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    // The tool closes the message with a full stop and a newline, whatever text came before.
    EXPECT_EQ(r.err.substr(r.err.size() - 2), ".\n") << c.name;
    EXPECT_EQ(dir_entries(dir.path()),
              (std::vector<std::string>{"a.txt", "app.yresource.xml", "b.txt"}))
        << c.name << ": nothing written, no temporary file left";
  }
}

TEST(CompileResources, TemporaryFileThatCannotBeMade) {
  // Filters write to temporary files in the working directory: /proc takes no new files.
  TempDir dir;
  dir.write("a.xml", "<a/>");
  // write() returns the full path. Absolute names are needed throughout this test because the
  // tool's working directory is elsewhere.
  std::string description = dir.write("app.yresource.xml",
                                      wrap("<file preprocess=\"xml-stripblanks\">a.xml</file>"));
  ToolOptions options;
  // The reason for not going through compile(), which would set the scratch directory as the
  // working directory.
  options.cwd = "/proc";
  options.env["XMLLINT"] = "/usr/bin/xmllint";
  ToolResult r = run_tool({kTool, "--sourcedir=" + dir.path(), "--target=" + dir.file("out"),
                           description},
                          options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(description + ": line ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": Failed to create temp file: No such file or directory.\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(testing::file_exists(dir.file("out")));
}

TEST(CompileResources, ErrorMessagesCarryThePosition) {
  TempDir dir;
  dir.write("app.yresource.xml", "<yresources>\n  <bad/>\n</yresources>\n");
  ToolResult r = compile(dir, {"app.yresource.xml"});
  // Lines and columns count from one, and the position is where the tag opens: two blanks come
  // before <bad/>, so it starts in column 3.
  EXPECT_EQ(r.err,
            "app.yresource.xml: line 2, column 3: Element <bad> not allowed inside <yresources>.\n");
}

// These errors come from the command line or from opening files, so they lack the "FILE: "
// beginning of description errors. An automatic format that turns out to be C source is refused
// with --generate-dependencies just like an explicit one.
TEST(CompileResources, DriverErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The whole error output. Left empty where just the name of the target is required to appear
    // in it.
    std::string err;
  } cases[] = {
      {"no file", {}, "You should give exactly one file name\n"},
      {"two files", {"a.yresource.xml", "b.yresource.xml"}, "You should give exactly one file name\n"},
      {"unknown option", {"--frob", "a.yresource.xml"}, "Unknown option --frob\n"},
      {"dependencies with header", {"--generate-dependencies", "--generate-header", "a.yresource.xml"},
       "--generate-dependencies cannot be combined with --generate-header or --generate-source\n"},
      {"dependencies with automatic source",
       {"--generate-dependencies", "--generate", "--target=x.c", "a.yresource.xml"},
       "--generate-dependencies cannot be combined with --generate-header or --generate-source\n"},
      {"unreadable description", {"missing.yresource.xml"},
       "Failed to open file 'missing.yresource.xml': No such file or directory\n"},
      {"target not writable", {"--generate-header", "--target=no/such/dir/x.h", "a.yresource.xml"},
       "can't write to file no/such/dir/x.h"},
      {"bundle not writable", {"--target=no/such/dir/x.yresource", "a.yresource.xml"}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("a.txt", "A");
    // Valid and complete, so a failure is due to the arguments of the case alone.
    dir.write("a.yresource.xml", wrap("<file>a.txt</file>"));
    ToolResult r = compile(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    if (c.err.empty())
      EXPECT_NE(r.err.find("x.yresource"), std::string::npos) << c.name << ": " << r.err;
    else
      EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(testing::file_exists(dir.file("x.h")));
  }
  // A target that is a loop of links is not replaced by a file.
  TempDir dir;
  dir.write("a.txt", "A");
  dir.write("a.yresource.xml", wrap("<file>a.txt</file>"));
  // The link points to itself, so opening it fails with a loop error. A tool that renamed a
  // finished file over the target without looking would succeed and destroy the link.
  ASSERT_EQ(::symlink("loop.yresource", dir.file("loop.yresource").c_str()), 0);
  ToolResult r = compile(dir, {"--target=loop.yresource", "a.yresource.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Failed to open file 'loop.yresource': Too many levels of symbolic links\n");
  struct stat st;
  // lstat() looks at the link itself; stat() would follow it and fail in the same loop.
  ASSERT_EQ(::lstat(dir.file("loop.yresource").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(CompileResources, HelpNamesEveryOptionWithItsText) {
  TempDir dir;
  ToolResult r = compile(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" yarvel-compile-resources [OPTION...] FILE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nCompile a resource specification into a resource file.\n"
                       "Resource specification files have the extension .yresource.xml,\n"
                       "and the resource file have the extension called .yresource.\n"),
            std::string::npos)
      << r.out;
  struct Case {
    const char* option;  // as shown, with its argument text
    const char* help;
  } cases[] = {
      {"--target=FILE", "name of the output file"},
      {"--sourcedir=DIRECTORY",
       "The directories where files are to be read from (default to current directory)"},
      {"--generate", "Generate output in the format selected for by the target filename extension"},
      {"--generate-header", "Generate source header"},
      {"--generate-source", "Generate sourcecode used to link in the resource file into your code"},
      {"--generate-dependencies", "Generate dependency list"},
      {"--manual-register", "Don't automatically create and register resource"},
      {"--internal", "Don't export functions; declare them Y_GNUC_INTERNAL"},
      {"--c-name", "C identifier name used for the generated source code"},
  };
  for (const auto& c : cases) {
    // The six blanks and the one after the name make the match exact: "--generate " cannot be
    // found in the line of --generate-header.
    std::size_t at = r.out.find(std::string("      ") + c.option + " ");
    ASSERT_NE(at, std::string::npos) << c.option << "\n" << r.out;
    std::size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end - at);
    // Compares the end of the line, so the width of the column between option and text may change
    // freely.
    EXPECT_EQ(line.substr(line.size() - std::strlen(c.help)), c.help) << line;
    // No short form: the line starts with blanks where a "-x, " would stand.
    EXPECT_EQ(r.out[at - 1], '\n') << line;
  }
}

TEST(CompileResources, WarnsOnceWithoutXmlFilterAndStoresTheFileAsItIs) {
  TempDir dir;
  dir.write("a.xml", "<a>  <b/>  </a>\n");
  dir.write("app.yresource.xml", wrap("<file preprocess=\"xml-stripblanks\">a.xml</file>"));
  // The whole error output is compared below, so a repeated warning would fail. A filter that
  // cannot be found is no error for XML: the file goes in unfiltered and the status is 0.
  ToolResult r = compile(dir, {"app.yresource.xml"}, without_xmllint());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "XMLLINT not set and xmllint not found in path; skipping xml preprocessing.\n");
  // Without --target the output is named after the description with .xml removed:
  // app.yresource.xml gives app.yresource.
  auto resource = Resource::open_file(dir.file("app.yresource"), nullptr);
  ASSERT_TRUE(resource);
  EXPECT_EQ(stored(*resource, "/a.xml").data, "<a>  <b/>  </a>\n");
}

TEST(CompileResources, MessagesComeInTheOrderTheyHappen) {
  // The start-up warning comes before what a filter says while the description is worked on.
  TempDir dir;
  dir.write("a.png", "png");
  // Input comes as the first argument and output as the second. cp is named with its full path
  // because the search path leads nowhere.
  std::string converter =
      dir.write("convert", "#!/bin/sh\necho converting >&2\n/bin/cp \"$1\" \"$2\"\n");
  // A file made by write() cannot be relied on to be executable, and the tool has to start this
  // one.
  chmod(converter.c_str(), 0755);
  dir.write("app.yresource.xml", wrap("<file preprocess=\"to-pixdata\">a.png</file>"));
  ToolOptions options = without_xmllint();
  options.env["IMRA_RASTEL_PIXDATA"] = converter;
  ToolResult r = compile(dir, {"app.yresource.xml"}, options);
  EXPECT_EQ(r.status, 0);
  // Tool and converter write to the same error stream. If the tool held its warning back in a
  // buffer, "converting" would come first.
  EXPECT_EQ(r.err,
            "XMLLINT not set and xmllint not found in path; skipping xml preprocessing.\n"
            "converting\n");
}

TEST(CompileResources, BundleRecordsAndDirectories) {
  TempDir dir;
  std::string text;
  // Makes 500 times 21 bytes, 10500 in all, repetitive enough for compression to pay off.
  for (int i = 0; i < 500; ++i) text += "some repetitive text\n";
  dir.write("src/text.txt", text);
  dir.write("src/empty", "");
  dir.write("other/five", "12345");
  // The prefix has no leading slash and a trailing one, yet the paths come out as
  // /org/app/text.txt and so on.
  dir.write("app.yresource.xml",
            wrap("<file compressed=\"true\">text.txt</file>\n"
                 "<file alias=\"sub/e\">empty</file>\n"
                 "<file compressed=\"false\">five</file>\n",
                 "org/app/"));
  // Uses both spellings of the option. The directories add up: text.txt and empty are found in
  // src, five in other.
  ToolResult r = compile(dir, {"--sourcedir=src", "--sourcedir", "other", "app.yresource.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");

  std::string bundle = read_file(dir.file("app.yresource"));
  // The explicit length matters: the literal contains zero bytes, and without it the string would
  // end after the eight letters.
  EXPECT_EQ(bundle.substr(0, 16), std::string("YVariant\0\0\0\0\0\0\0\0", 16));
  auto resource = Resource::open_file(dir.file("app.yresource"), nullptr);
  ASSERT_TRUE(resource);

  Stored t = stored(*resource, "/org/app/text.txt");
  // The recorded size is that of the unpacked data, 10500, not of the compressed stream.
  EXPECT_EQ(t.size, text.size());
  EXPECT_EQ(t.flags, RESOURCE_FLAG_COMPRESSED);
  EXPECT_EQ(t.data, text);
  Stored e = stored(*resource, "/org/app/sub/e");
  // An empty file is a valid resource: it is found, has size 0 and no flags.
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(e.data, "");
  Stored f = stored(*resource, "/org/app/five");
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.data, "12345");

  // Uncompressed data is stored with one zero byte after it; compressed data is a zlib stream
  // of the data alone, which zlib itself unpacks.
  EXPECT_NE(bundle.find(std::string("12345\0", 6)), std::string::npos);
  // Opens the same file one level lower, as a table of records, to reach the packed bytes that the
  // resource reader would unpack.
  auto table = TableReader::open_file(dir.file("app.yresource"), nullptr);
  ASSERT_TRUE(table);
  std::optional<Variant> record = table->get_value("/org/app/text.txt");
  ASSERT_TRUE(record);
  // The bytes are member 2 of the record, taken below. The type is checked with a fatal assertion
  // so that the access cannot hit something else.
  ASSERT_EQ(record->type_string(), "(uuay)");
  std::span<const uint8_t> packed = record->child(2).get_bytes();
  // One byte more than the text needs. If the zero that follows uncompressed data had been packed
  // too, it would fit and show up as a length of 10501.
  std::string unpacked(text.size() + 1, '\0');
  uLongf unpacked_size = unpacked.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &unpacked_size, packed.data(),
                       packed.size()),
            Z_OK);
  unpacked.resize(unpacked_size);
  EXPECT_EQ(unpacked, text);

  using Names = std::vector<std::string>;
  // Directories are listed with a trailing slash and plain resources without, in sorted order.
  EXPECT_EQ(resource->enumerate_children("/", nullptr), (Names{"org/"}));
  EXPECT_EQ(resource->enumerate_children("/org/", nullptr), (Names{"app/"}));
  EXPECT_EQ(resource->enumerate_children("/org/app/", nullptr),
            (Names{"five", "sub/", "text.txt"}));
  EXPECT_EQ(resource->enumerate_children("/org/app/sub/", nullptr), (Names{"e"}));
}

TEST(CompileResources, AliasesAndPrefixesMakeTheResourcePath) {
  TempDir dir;
  dir.write("a.txt", "A");
  // An unknown attribute on the document element is ignored, while one on yresource is an error in
  // the test above. Two sections may share a prefix. An alias's leading slash merges with the
  // separator, but the double slash inside it is kept, and a section without a prefix starts at
  // the root.
  dir.write("app.yresource.xml",
            "<yresources a=\"ignored\">\n"
            "  <yresource prefix=\"/org/app\"><file>a.txt</file></yresource>\n"
            "  <yresource prefix=\"/org/app\"><file alias=\"/b//c.txt\">a.txt</file></yresource>\n"
            "  <yresource><file alias=\"top\">a.txt</file></yresource>\n"
            "</yresources>\n");
  ASSERT_EQ(compile(dir, {"app.yresource.xml"}).status, 0);
  auto resource = Resource::open_file(dir.file("app.yresource"), nullptr);
  ASSERT_TRUE(resource);
  for (const char* path : {"/org/app/a.txt", "/org/app/b//c.txt", "/top"})
    EXPECT_EQ(stored(*resource, path).data, "A") << path;
}

TEST(CompileResources, XmlFilterRunsForReal) {
  TempDir dir;
  dir.write("a.xml", "<a>\n  <b>text</b>\n  <c/>\n</a>\n");
  // The second element names the same filter twice and is compressed as well; the content read
  // back is the same as with one pass.
  dir.write("app.yresource.xml",
            wrap("<file preprocess=\"xml-stripblanks\">a.xml</file>"
                 "<file preprocess=\"xml-stripblanks,xml-stripblanks\" compressed=\"true\" "
                 "alias=\"z.xml\">a.xml</file>"));
  ToolResult r = compile(dir, {"app.yresource.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto resource = Resource::open_file(dir.file("app.yresource"), nullptr);
  ASSERT_TRUE(resource);
  // xmllint adds the XML declaration and the final newline, so filtered data can be told from the
  // original even where no blanks were removed.
  const std::string expected = "<?xml version=\"1.0\"?>\n<a><b>text</b><c/></a>\n";
  EXPECT_EQ(stored(*resource, "/a.xml").data, expected);
  EXPECT_EQ(stored(*resource, "/z.xml").data, expected);
  // The temporary file for the filter's output is gone after success too.
  EXPECT_EQ(dir_entries(dir.path()),
            (std::vector<std::string>{"a.xml", "app.yresource", "app.yresource.xml"}));
}

TEST(CompileResources, FiltersNamedWithoutDirectoryComeFromThePath) {
  // A program of that name in the working directory is never the one started.
  const std::string trap = "#!/bin/sh\necho TRAP > \"$4\"\n";
  struct Case {
    // The case's filter is given as a bare name without a directory, and must then be looked up in
    // the search path.
    const char* variable;
    const char* value;
    const char* preprocess;
    std::string expected;
  } cases[] = {
      {"XMLLINT", "xmllint", "xml-stripblanks", "<?xml version=\"1.0\"?>\n<a><b/></a>\n"},
      {"IMRA_RASTEL_PIXDATA", "fake-pixdata", "to-pixdata", "PIXDATA<a>  <b/>  </a>\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("a.xml", "<a>  <b/>  </a>\n");
    dir.write("app.yresource.xml",
              wrap(std::string("<file preprocess=\"") + c.preprocess + "\">a.xml</file>"));
    // Both traps lie in the directory the tool runs in, under the very names it is asked for, and
    // are executable.
    for (const char* name : {"xmllint", "fake-pixdata"}) {
      dir.write(name, trap);
      chmod(dir.file(name).c_str(), 0755);
    }
    ToolOptions options;
    options.env[c.variable] = c.value;
    options.env["PATH"] = std::string(TEST_DATA_DIR) + "/fixtures:/usr/bin:/bin";
    ToolResult r = compile(dir, {"app.yresource.xml"}, options);
    ASSERT_EQ(r.status, 0) << c.variable << ": " << r.err;
    auto resource = Resource::open_file(dir.file("app.yresource"), nullptr);
    ASSERT_TRUE(resource) << c.variable;
    EXPECT_EQ(stored(*resource, "/a.xml").data, c.expected) << c.variable;
  }
}

TEST(CompileResources, FailingXmlFilterIsReported) {
  TempDir dir;
  // The element is never closed, which makes xmllint end with status 1.
  dir.write("a.xml", "<a>unclosed\n");
  dir.write("app.yresource.xml", wrap("<file preprocess=\"xml-stripblanks\">a.xml</file>"));
  ToolResult r = compile(dir, {"app.yresource.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("app.yresource.xml: line "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Child process exited with code 1.\n"), std::string::npos) << r.err;
  // Neither a bundle nor the filter's temporary file remains after the failure.
  EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"a.xml", "app.yresource.xml"}));
}

TEST(CompileResources, ImageConverterGetsItsArgumentsAfterTheXmlFilter) {
  TempDir dir;
  dir.write("a.xml", "<a>  <b/>  </a>\n");
  // The image converter is named first but runs second: the expected data is PIXDATA followed by
  // text the XML filter has already tidied. The order of the pieces has no effect.
  dir.write("app.yresource.xml",
            wrap("<file preprocess=\"to-pixdata,xml-stripblanks\">a.xml</file>"));
  ToolOptions options;
  options.env["IMRA_RASTEL_PIXDATA"] = kFakePixdata;
  options.env["FAKE_PIXDATA_LOG"] = dir.file("log");
  options.env["PATH"] = "/usr/bin:/bin";
  ToolResult r = compile(dir, {"app.yresource.xml"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  auto resource = Resource::open_file(dir.file("app.yresource"), nullptr);
  ASSERT_TRUE(resource);
  EXPECT_EQ(stored(*resource, "/a.xml").data, "PIXDATA<?xml version=\"1.0\"?>\n<a><b/></a>\n");

  // The converter reads the filtered file and writes a second temporary file, both made from
  // "resource-XXXXXXXX" in the working directory and gone afterwards.
  std::string log = read_file(dir.file("log"));
  // The log holds the input name and the output name, a line each. With 17-character names it has
  // 36 characters and the first newline is at 17, so the second name starts at 18 and has 36 - 17
  // - 2 = 17 characters, without its newline.
  std::size_t nl = log.find('\n');
  std::string input = log.substr(0, nl), output = log.substr(nl + 1, log.size() - nl - 2);
  for (const std::string& name : {input, output}) {
    // Nine characters of "resource-" and eight filled in at random.
    EXPECT_EQ(name.size(), 17u) << name;
    EXPECT_EQ(name.rfind("resource-", 0), 0u) << name;
  }
  EXPECT_NE(input, output);
  // Two lines mean two arguments and one run of the converter.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_EQ(dir_entries(dir.path()),
            (std::vector<std::string>{"a.xml", "app.yresource", "app.yresource.xml", "log"}));

  options.env["FAKE_PIXDATA_STATUS"] = "3";
  // Writes to a new name, because the bundle from the first run is still there and would spoil the
  // check that nothing was written.
  r = compile(dir, {"--target=other.yresource", "app.yresource.xml"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Child process exited with code 3.\n"), std::string::npos) << r.err;
  EXPECT_FALSE(testing::file_exists(dir.file("other.yresource")));
}

// Without a target the output goes beside the description, not into the working directory, which
// is why the inputs sit in data/. A header without a target gets the bundle's default name, while
// a source gets .c. An ending that --generate does not know means a bundle.
TEST(CompileResources, TargetAndOutputKind) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* written;  // the one file written
    const char* kind;     // "bundle", "header" or "source"
  } cases[] = {
      {"default bundle", {}, "app.yresource", "bundle"},
      {"header without target", {"--generate-header"}, "app.yresource", "header"},
      {"source without target", {"--generate-source"}, "app.c", "source"},
      {"header wins over source", {"--generate-source", "--generate-header", "--target=both"},
       "both", "header"},
      {"automatic header", {"--generate", "--target=out.h"}, "out.h", "header"},
      {"automatic source", {"--generate", "--target=out.c"}, "out.c", "source"},
      {"automatic other", {"--generate", "--target=out.txt"}, "out.txt", "bundle"},
      {"generate without target", {"--generate"}, "app.yresource", "bundle"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("data/a.txt", "A");
    dir.write("data/app.yresource.xml", wrap("<file>data/a.txt</file>"));
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a.rfind("--target=", 0) == 0) a = "--target=data/" + a.substr(9);
    args.push_back("data/app.yresource.xml");
    ToolResult r = compile(dir, args);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The inputs and one more file: this also proves that no second output was written.
    std::vector<std::string> expected = {"a.txt", "app.yresource.xml", c.written};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir_entries(dir.file("data")), expected) << c.name;
    std::string text = read_file(dir.file(std::string("data/") + c.written));
    // Tells the kind by how the file begins, not by its name. The guard contains app for out.h and
    // both alike, so the C name comes from the description, not from the target.
    std::string kind = text.rfind("YVariant", 0) == 0        ? "bundle"
                       : text.rfind("#ifndef __RESOURCE_app_H__", 0) == 0 ? "header"
                       : text.rfind("#include <yio/yio.h>", 0) == 0       ? "source"
                                                                           : "?";
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(CompileResources, HeaderTextWithOptions) {
  TempDir dir;
  dir.write("a.txt", "A");
  dir.write("my-app.yresource.xml", wrap("<file>a.txt</file>"));
  // The C name is taken from the description, with the hyphen turned into an underscore.
  // --manual-register adds the last two functions, and --internal marks all three declarations.
  ASSERT_EQ(compile(dir, {"--generate-header", "--internal", "--manual-register", "--target=h.h",
                          "my-app.yresource.xml"})
                .status,
            0);
  EXPECT_EQ(read_file(dir.file("h.h")),
            "#ifndef __RESOURCE_my_app_H__\n#define __RESOURCE_my_app_H__\n\n"
            "#include <yio/yio.h>\n\n"
            "Y_GNUC_INTERNAL YResource *my_app_get_resource (void);\n\n"
            "Y_GNUC_INTERNAL void my_app_register_resource (void);\n"
            "Y_GNUC_INTERNAL void my_app_unregister_resource (void);\n\n#endif\n");
}

// Formats bytes as the source writer must: eight a line, a comma after all but the last.
std::string byte_lines(const std::string& bytes) {
  std::string out;
  // Room for "0x", two digits and the terminating zero, five characters in all.
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 8 == 0) out += "  ";
    // The cast keeps bytes from 0x80 up positive. Passed as a plain signed char, 0x80 would be
    // widened and print as ffffff80.
    snprintf(buf, sizeof buf, "0x%2.2x", static_cast<unsigned char>(bytes[i]));
    out += buf;
    // Comes before the line break, so a full line that is not the last ends in a comma and a
    // blank. Nine bytes give one line of eight, each followed by a comma, and a second line with
    // one byte and none.
    if (i + 1 < bytes.size()) out += ", ";
    if (i % 8 == 7 || i + 1 == bytes.size()) out += "\n";
  }
  return out;
}

TEST(CompileResources, SourceCarriesTheBundleBytes) {
  // Files of 64 KiB and more reach the source without being copied into the laid-out bundle;
  // sizes around that and around multiples of eight check the joins of the byte lines.
  TempDir dir;
  dir.write("a.txt", "hello");
  for (std::size_t size : {65535u, 65536u, 65537u, 200003u}) {
    std::string data(size, '\0');
    // The product alone would repeat every 256 bytes; i / 7 disturbs that pattern, so a block
    // joined at a wrong offset makes a visible difference.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + i / 7);
    dir.write("big" + std::to_string(size), data);
    dir.write("big.yresource.xml",
              wrap("<file>a.txt</file><file>big" + std::to_string(size) + "</file>"));
    // Two runs over the same inputs, one for the bundle and one for the source. The comparison
    // relies on both laying out the same bytes.
    ASSERT_EQ(compile(dir, {"big.yresource.xml"}).status, 0);
    ASSERT_EQ(compile(dir, {"--generate-source", "big.yresource.xml"}).status, 0);
    std::string bundle = read_file(dir.file("big.yresource"));
    std::string source = read_file(dir.file("big.c"));
    // Steps over the four characters of the opening, to the first byte line.
    std::size_t start = source.find("{ {\n") + 4;
    std::size_t end = source.find("} };\n");
    // Compares inside EXPECT_TRUE, so a failure prints the size and not two texts of over a
    // million characters.
    EXPECT_TRUE(source.substr(start, end - start) == byte_lines(bundle)) << size;
  }

  // A name starting with an underscore appears in the C names unchanged, and .yresource.xml is cut
  // off completely: the output is _x.c.
  dir.write("_x.yresource.xml", wrap("<file compressed=\"true\">a.txt</file>", "/p"));
  ASSERT_EQ(compile(dir, {"_x.yresource.xml"}).status, 0);
  ASSERT_EQ(compile(dir, {"--generate-source", "_x.yresource.xml"}).status, 0);
  std::string bundle = read_file(dir.file("_x.yresource"));
  std::string source = read_file(dir.file("_x.c"));

  std::istringstream lines(source);
  std::vector<std::string> l;
  for (std::string line; std::getline(lines, line);) l.push_back(line);
  // Fatal, because the lines below are picked by fixed index.
  ASSERT_GT(l.size(), 10u);
  EXPECT_EQ(l[0], "#include <yio/yio.h>");
  EXPECT_EQ(l[3], "# define SECTION __attribute__ ((section (\".yresource.x\"), aligned (8)))");
  // The array length must equal the size of the bundle written separately, so a surplus or lost
  // byte shows here as well.
  EXPECT_EQ(l[8], "static const SECTION union { const yuint8 data[" +
                      std::to_string(bundle.size()) +
                      "]; const double alignment; void * const ptr;}  _x_resource_data = { {");
  std::size_t start = source.find("{ {\n") + 4;
  std::size_t end = source.find("} };\n");
  EXPECT_EQ(source.substr(start, end - start), byte_lines(bundle));
  EXPECT_NE(source.find("YResource *_x_get_resource (void)\n{\n"), std::string::npos);
  EXPECT_NE(source.find("Y_DEFINE_CONSTRUCTOR(resource_constructor)\n"), std::string::npos);
  // Without --manual-register the source registers itself through the constructor and offers no
  // function for it.
  EXPECT_EQ(source.find("register_resource"), std::string::npos);
}

TEST(CompileResources, DependencyListNamesLocatedFilesOnly) {
  TempDir dir;
  dir.write("src/a.txt", "A");
  // Listing dependencies does not touch preprocessing: an unknown piece and a converter that is
  // not installed are both accepted. An absolute name is printed without checking that it exists,
  // whereas a relative one has to be found.
  dir.write("app.yresource.xml",
            wrap("<file preprocess=\"bogus\">a.txt</file>"
                 "<file preprocess=\"to-pixdata,xml-stripblanks\" alias=\"b\">a.txt</file>"
                 "<file>/abs/missing</file>"));
  ToolResult r = compile(dir, {"--generate-dependencies", "--sourcedir=src", "app.yresource.xml"},
                         without_xmllint());
  EXPECT_EQ(r.status, 0) << r.err;
  // One line per file element, duplicates included, with the source directory in front of names
  // found there.
  EXPECT_EQ(r.out, "src/a.txt\nsrc/a.txt\n/abs/missing\n");
  EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"app.yresource.xml", "src"}));
}

TEST(CompileResources, InputsThatAreNotRegularFilesAreRefused) {
  // A FIFO would block the read, or the XML filter, for ever; /dev/zero would never end.
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  dir.write("a.txt", "A");
  struct Case {
    std::string files;
    // The name as written in the description, which the message must repeat.
    std::string named;
  } cases[] = {
      {"<file>fifo</file>", "fifo"},
      {"<file preprocess=\"xml-stripblanks\">fifo</file>", "fifo"},
      {"<file compressed=\"true\">/dev/zero</file>", "/dev/zero"},
      {"<file>a.txt</file><file alias=\"in\">/dev/stdin</file>", "/dev/stdin"},  // a pipe
  };
  for (const Case& c : cases) {
    dir.write("app.yresource.xml", wrap(c.files));
    ToolOptions options;
    // Supplies standard input through a pipe, which is what makes /dev/stdin a non-regular file in
    // the last case.
    options.input = "piped data\n";
    // Turns a tool that blocks or reads endlessly into a failed run instead of a stuck test.
    options.timeout_seconds = 20;
    ToolResult r = compile(dir, {"app.yresource.xml"}, options);
    EXPECT_EQ(r.status, 1) << c.files;
    EXPECT_NE(r.err.find(": Error reading file " + c.named + ": Not a regular file.\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("app.yresource"))) << c.files;
  }
  // The description itself may be a pipe.
  ToolOptions options;
  options.input = wrap("<file>a.txt</file>");
  // The target is named because the description's name has no .xml to derive one from. File names
  // inside it are still looked up in the working directory.
  ToolResult r = compile(dir, {"--target=piped.yresource", "/dev/stdin"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  auto resource = Resource::open_file(dir.file("piped.yresource"), nullptr);
  ASSERT_TRUE(resource);
  // Null for the three results: the question is merely whether the path exists.
  EXPECT_TRUE(resource->get_info("/a.txt", nullptr, nullptr, nullptr));
}

TEST(CompileResources, DescriptionIsReadNoFurtherThanTheParserReads) {
  // Endless input (a device, a pipe) stops at the parser's limit; a regular file larger than
  // it (1 GiB of hole) is refused before it is read. The bound on address space stops a reader
  // that grows without end.
  TempDir dir;
  const std::string big = dir.write("big.yresource.xml", "<yresources>");
  // Extends the file to 1 GiB without writing data, so it takes hardly any disk space.
  ASSERT_EQ(truncate(big.c_str(), off_t{1} << 30), 0);
  const std::string limit = testing::address_space_limit("2000000");
  // Starts with the quote that closes the file name put in front of it below.
  const std::string refused = "': document larger than 512 MiB, the most the markup parser reads\n";
  struct Case {
    const char* what;
    std::string command;
    std::string message;
    // Upper bound for resident memory in kilobytes. A stream has to be read up to 512 MiB before
    // it can be refused, so it is allowed about 1000 MiB; the regular file gets 256 MiB, less than
    // the limit itself, which shows it was refused by its size.
    long most_kb;
  } cases[] = {
      {"device", "exec \"$0\" --target=o.yresource /dev/zero",
       "Failed to read file '/dev/zero" + refused, 1000 * 1024},
      {"pipe", "cat /dev/zero 2> /dev/null | \"$0\" --target=o.yresource /dev/stdin",
       "Failed to read file '/dev/stdin" + refused, 1000 * 1024},
      {"regular file", "exec \"$0\" --target=o.yresource big.yresource.xml",
       "Failed to read file 'big.yresource.xml" + refused, 256 * 1024},
  };
  for (const Case& c : cases) {
    ToolOptions options;
    options.cwd = dir.path();
    // The limit set in the shell is inherited by the tool, which arrives as $0. In the pipe case
    // the status is that of the last command, the tool, and cat's complaint about the closed pipe
    // is thrown away so that it does not mix with the message.
    ToolResult r = run_tool({"/bin/sh", "-c", "ulimit -v " + limit + "; " + c.command, kTool}, options);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.message) << c.what;
    EXPECT_LT(r.max_rss_kb, c.most_kb) << c.what;
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"big.yresource.xml"})) << c.what;
  }
}

TEST(CompileResources, FullStandardOutputFails) {
  TempDir dir;
  dir.write("a.txt", "A");
  dir.write("app.yresource.xml", wrap("<file>a.txt</file>"));
  for (const char* option : {"--generate-dependencies", "--help"}) {
    ToolOptions options;
    options.cwd = dir.path();
    ToolResult r = run_tool(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", kTool, option, "app.yresource.xml"},
        options);
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "Failed to write output: No space left on device\n") << option;
  }
}

// Whether process `pid` is gone (or left only as a zombie that nobody has reaped).
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and just tests whether the process can be signalled. A zombie still
  // passes, so its state is read as well.
  if (kill(pid, 0) != 0) return true;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain blanks or parentheses, so the
  // search goes from the end; the state letter follows the last one.
  std::size_t end = stat.rfind(')');
  // No parenthesis means the entry vanished between the two looks, which counts as gone.
  return end == std::string::npos || stat.compare(end, 3, ") Z") == 0;
}

TEST(CompileResources, SignalDuringAFilterEndsTheFilterAndLeavesNoFile) {
  // A stand-in XML filter that would write its output late: it notes its pid, then waits on a
  // FIFO that nobody opens. The tool is ended while it runs, with the temporary file for the
  // filter's output made; the filter must end with it, and nothing be left behind.
  TempDir dir;
  dir.write("a.xml", "<a> </a>");
  dir.write("app.yresource.xml", wrap("<file preprocess=\"xml-stripblanks\">a.xml</file>"));
  // Writes its pid under another name and renames it, so the test cannot see the file before the
  // number is in it. Opening the FIFO for reading then blocks, because no writer ever comes.
  std::string slow = dir.write("bin/slow-xmllint",
                               "#!/bin/sh\n"
                               "echo $$ > filter.pid.new && mv filter.pid.new filter.pid\n"
                               "read line < gate\n"
                               "echo late > \"$4\"\n");
  ASSERT_EQ(chmod(slow.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("gate").c_str(), 0600), 0);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The file of the previous round would satisfy the wait below before the new filter has
    // started.
    std::filesystem::remove(dir.file("filter.pid"));
    pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
      // The tool starts with the signals at their default action, as from a shell's prompt.
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
      testing::exec_child({kTool, "--target=out.yresource", "app.yresource.xml"},
                          {null, null, null, dir.path(), {{"XMLLINT", slow}}});
    }
    // Once the pid file exists the filter is running, so the signal is certain to arrive in the
    // middle of its work.
    ASSERT_TRUE(testing::wait_until([&] { return testing::file_exists(dir.file("filter.pid")); }))
        << signal;
    const pid_t filter = std::stoi(read_file(dir.file("filter.pid")));
    ASSERT_EQ(kill(tool, signal), 0);
    int status = 0;
    // Polls instead of blocking, so a tool that ignores the signal fails the test and does not
    // hang it.
    ASSERT_TRUE(testing::wait_until([&] { return waitpid(tool, &status, WNOHANG) == tool; }));
    // The tool has to die from the signal itself. Ending with an ordinary exit status would hide
    // from its caller that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
    // The filter was the tool's child, not the test's, so waitpid() is no use here and the process
    // table is asked instead.
    const bool gone = testing::wait_until([&] { return process_gone(filter); },
                                          std::chrono::seconds(10));
    EXPECT_TRUE(gone) << "the filter outlives the tool ended by signal " << signal;
    // Keeps a surviving filter from lingering after the test has already recorded the failure.
    if (!gone) kill(filter, SIGKILL);
    // What remains is the inputs and the script's own files: no output file and no temporary one.
    EXPECT_EQ(dir_entries(dir.path()),
              (std::vector<std::string>{"a.xml", "app.yresource.xml", "bin", "filter.pid", "gate"}))
        << signal;
  }
  close(null);
}

// A character device like /dev/null, made where a test can own it; empty when nodes cannot be
// made here (not root, or a file system that refuses them).
std::string make_null_device(const TempDir& dir, const std::string& name) {
  std::string path = dir.file(name);
  // Character device 1, 3 is the null device on Linux. An ordinary user lacks the right to create
  // it, and the empty result tells the caller to skip.
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return "";
  return path;
}

TEST(CompileResources, TargetsThatAreNotRegularFilesAreWrittenThrough) {
  TempDir dir;
  dir.write("src/a.txt", "A");
  dir.write("app.yresource.xml", wrap("<file>a.txt</file>"));
  const std::string device = make_null_device(dir, "dn");
  if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";
  // Covers the writers of the three formats: dn has no ending that --generate knows, so the last
  // mode writes a bundle.
  for (const char* mode : {"--generate-header", "--generate-source", "--generate"}) {
    ToolResult r = compile(dir, {mode, "--sourcedir=src", "--target=dn", "app.yresource.xml"});
    EXPECT_EQ(r.status, 0) << mode << ": " << r.err;
    struct stat st;
    // A tool that renamed a finished file over the target would leave a regular file here. lstat()
    // and the device number confirm that the same node is still in place.
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << mode;
    EXPECT_EQ(st.st_rdev, makedev(1, 3)) << mode;
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"app.yresource.xml", "dn", "src"}))
        << mode;
  }
}

TEST(CompileResources, RegularTargetsAreReplacedWhole) {
  // The old file is renamed over, not written into: another name for it keeps the old bytes.
  TempDir dir;
  dir.write("src/a.txt", "A");
  dir.write("app.yresource.xml", wrap("<file>a.txt</file>"));
  for (const char* mode : {"--generate-header", "--generate-source", "--generate"}) {
    dir.write("out", "old");
    // Creating the link fails if the name is taken, as it is from the second round on. In the
    // first round there is nothing to remove, which is no error.
    std::filesystem::remove(dir.file("old-name"));
    ASSERT_EQ(link(dir.file("out").c_str(), dir.file("old-name").c_str()), 0);
    ToolResult r = compile(dir, {mode, "--sourcedir=src", "--target=out", "app.yresource.xml"});
    EXPECT_EQ(r.status, 0) << mode << ": " << r.err;
    // Both names led to one file before the run. Writing into it would have changed the bytes
    // under the old name too.
    EXPECT_EQ(read_file(dir.file("old-name")), "old") << mode;
    EXPECT_NE(read_file(dir.file("out")), "old") << mode;
    EXPECT_EQ(dir_entries(dir.path()),
              (std::vector<std::string>{"app.yresource.xml", "old-name", "out", "src"}))
        << mode;
  }
}

TEST(CompileResources, RefusesFilesOf4GiB) {
  TempDir dir;
  {
    // Opening and closing the stream creates an empty file, which truncate() then enlarges.
    std::ofstream f(dir.file("huge"));
  }
  // 2 to the power of 32 is 4294967296, one more than the largest 32-bit number, the widest size a
  // record's u fields can hold. The shift is done in off_t because it would overflow an int, and
  // the file is a hole that needs no real space.
  ASSERT_EQ(truncate(dir.file("huge").c_str(), off_t{1} << 32), 0);
  dir.write("app.yresource.xml", wrap("<file>huge</file>"));
  ToolResult r = compile(dir, {"app.yresource.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("File huge is too large"), std::string::npos) << r.err;
}

// The generated sources were built into two helper programs beforehand; this test runs them on the
// fixture directory and judges their reports.
TEST(CompileResources, GeneratedSourceCompilesAndReadsBack) {
  const std::string embed_dir = std::string(TEST_DATA_DIR) + "/fixtures/embed";
  for (const std::string& program :
       {std::string(YARVEL_TOOL_embed_check_auto), std::string(YARVEL_TOOL_embed_check_manual)}) {
    ToolResult r = run_tool({program, embed_dir});
    EXPECT_EQ(r.status, 0) << program << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    // Asks for one particular line, so a program that ends early with status 0 and prints nothing
    // does not pass.
    EXPECT_NE(r.out.find("ok children in order"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace yarvel
