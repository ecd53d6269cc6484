// yresource run as a program over small bundles made by the resource compiler, and the
// inspector's listing and extraction over damaged bundles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "base/io/resource.h"
#include "tests/support/tool_run.h"
#include "yio/yresource-tool/resource_tool.h"

namespace yarvel {
namespace {

using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::ToolOptions;
using testing::ToolResult;

const std::string kTool = YARVEL_TOOL_yresource;
const std::string kCompiler = YARVEL_TOOL_yarvel_compile_resources;

const std::string kUsage =
    "Usage:\n"
    "  yresource [--section SECTION] COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  help                      Show this information\n"
    "  sections                  List resource sections\n"
    "  list                      List resources\n"
    "  details                   List resources with details\n"
    "  extract                   Extract a resource\n"
    "\n"
    "Use 'yresource help COMMAND' to get detailed help.\n\n";

const std::string kListUsage =
    "Usage:\n"
    "  yresource [--section SECTION] list FILE [PATH]\n\n"
    "List resources\n"
    "If SECTION is given, only list resources in this section\n"
    "If PATH is given, only list matching resources\n\n"
    "Arguments:\n"
    "  SECTION   An (optional) elf section name\n"
    "  FILE      An elf file (a binary or a shared library)\n"
    "            or a compiled resource file\n"
    "  PATH      An (optional) resource path (may be partial)\n\n";

const std::string kDetailsUsage =
    "Usage:\n"
    "  yresource [--section SECTION] details FILE [PATH]\n\n"
    "List resources with details\n"
    "If SECTION is given, only list resources in this section\n"
    "If PATH is given, only list matching resources\n"
    "Details include the section, size and compression\n\n"
    "Arguments:\n"
    "  SECTION   An (optional) elf section name\n"
    "  FILE      An elf file (a binary or a shared library)\n"
    "            or a compiled resource file\n"
    "  PATH      An (optional) resource path (may be partial)\n\n";

const std::string kExtractUsage =
    "Usage:\n"
    "  yresource [--section SECTION] extract FILE PATH\n\n"
    "Extract a resource file to stdout\n\n"
    "Arguments:\n"
    "  SECTION   An (optional) elf section name\n"
    "  FILE      An elf file (a binary or a shared library)\n"
    "            or a compiled resource file\n"
    "  PATH      A resource path\n\n";

const std::string kSectionsUsage =
    "Usage:\n"
    "  yresource sections FILE\n\n"
    "List sections containing resources in an elf FILE\n\n"
    "Arguments:\n"
    "  FILE      An elf file (a binary or a shared library)\n\n";

const std::string kHelpUsage =
    "Usage:\n"
    "  yresource help [COMMAND]\n\n"
    "Print help\n\n"
    "Arguments:\n"
    "  COMMAND   The (optional) command to explain\n\n";

const std::string kNotABundle = "yresource is built without elf support\n";

std::string about_png() {
  std::string data;
  for (int i = 0; i < 300; ++i) data += "PNG-ish " + std::to_string(i % 7);
  return data;
}

// A suite whose files are made once (by its SetUpTestSuite) in a directory its tests share.
template <typename Suite>
class SharedFiles : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file(const std::string& name) { return dir_->file(name); }

  static inline TempDir* dir_ = nullptr;
};

// A command line of yresource and what it must print and return.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), kTool);
    ToolResult r = run_tool(argv);
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, c.status) << line;
  }
}

// Bundles shared by the tests, made once by the compiler.
class Bundles : public SharedFiles<Bundles> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dir_->write("src/a.txt", "hello");
    dir_->write("src/a.txt.orig", "hello, world");
    dir_->write("src/about.png", about_png());
    dir_->write("src/deep.txt", std::string(1234, 'd'));
    dir_->write("app.yresource.xml",
                "<yresources>\n"
                "  <yresource prefix=\"/org/app\">\n"
                "    <file>a.txt</file>\n"
                "    <file>a.txt.orig</file>\n"
                "    <file compressed=\"true\">about.png</file>\n"
                "    <file alias=\"sub/deep.txt\">deep.txt</file>\n"
                "  </yresource>\n"
                "  <yresource><file alias=\"top.txt\">a.txt</file></yresource>\n"
                "</yresources>\n");
    dir_->write("empty.yresource.xml", "<yresources/>\n");
    dir_->write("text.txt", "just text\n");
    ToolOptions options;
    options.cwd = dir_->path();
    for (const char* description : {"app.yresource.xml", "empty.yresource.xml"}) {
      ToolResult r = run_tool({kCompiler, "--sourcedir=src", description}, options);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
};

TEST_F(Bundles, CommandLines) {
  const std::string app = file("app.yresource");
  const std::string empty = file("empty.yresource");
  const std::string text = file("text.txt");
  const std::string all = "/org/app/a.txt\n/org/app/a.txt.orig\n/org/app/about.png\n"
                          "/org/app/sub/deep.txt\n/top.txt\n";
  expect_cases({
      // Help and usage.
      {{}, "", kUsage + "\n", 1},
      {{"help"}, kUsage, "", 0},
      {{"help", "list"}, kListUsage, "", 0},
      {{"help", "details"}, kDetailsUsage, "", 0},
      {{"help", "extract"}, kExtractUsage, "", 0},
      {{"help", "sections"}, kSectionsUsage, "", 0},
      {{"help", "help"}, kHelpUsage, "", 0},
      {{"help", "frob"}, "", "Unknown command frob\n\n" + kUsage + "\n", 1},
      {{"frob", app}, "", "Unknown command frob\n\n" + kUsage + "\n", 1},
      {{"list"}, "", kListUsage + "\n", 1},
      {{"list", app, "/", "x"}, "", kListUsage + "\n", 1},
      {{"extract", app}, "", kExtractUsage + "\n", 1},
      {{"sections", app, "x"}, "", kSectionsUsage + "\n", 1},
      {{"--section", "S"}, "", "Unknown command --section\n\n" + kUsage + "\n", 1},
      {{"list", "--section", "S", app}, "", kListUsage + "\n", 1},
      // Listing.
      {{"list", app}, all, "", 0},
      {{"--section", "S", "list", app}, all, "", 0},
      {{"list", app, "/org/app/a"}, "/org/app/a.txt\n/org/app/a.txt.orig\n/org/app/about.png\n",
       "", 0},
      {{"list", app, "/org/app/a.txt"}, "/org/app/a.txt\n/org/app/a.txt.orig\n", "", 0},
      {{"list", app, "/org/app/sub"}, "/org/app/sub/deep.txt\n", "", 0},
      {{"list", app, "org"}, "", "", 0},
      {{"details", app, "/org"},
       "     5 u /org/app/a.txt\n    12 u /org/app/a.txt.orig\n" +
           std::string(6 - std::to_string(about_png().size()).size(), ' ') +
           std::to_string(about_png().size()) + " c /org/app/about.png\n  1234 u /org/app/sub/deep.txt\n",
       "", 0},
      {{"list", empty}, "", "The resource at '/' does not exist\n", 0},
      {{"sections", app}, "", "", 0},
      // Extracting.
      {{"extract", app, "/org/app/a.txt"}, "hello", "", 0},
      {{"--section", "S", "extract", app, "/org/app/about.png"}, about_png(), "", 0},
      {{"extract", app, "/org/app/a"}, "", "Can't find resource path /org/app/a\n", 0},
      {{"extract", app, "/org/app/"}, "", "Can't find resource path /org/app/\n", 0},
      // Files that are not bundles.
      {{"list", text}, "", "Don't know how to handle " + text + "\n" + kNotABundle, 0},
      {{"details", file("missing")}, "",
       "Don't know how to handle " + file("missing") + "\n" + kNotABundle, 0},
      {{"extract", file("src"), "/x"}, "",
       "Don't know how to handle " + file("src") + "\n" + kNotABundle, 0},
      {{"sections", text}, "", "Don't know how to handle " + text + "\n" + kNotABundle, 0},
      {{"list", "/dev/zero"}, "", "Don't know how to handle /dev/zero\n" + kNotABundle, 0},
  });
}

TEST_F(Bundles, FullStandardOutputFails) {
  // Standard output on a full device: every command that prints says so and exits with 1.
  const std::string app = file("app.yresource");
  const std::string full = "Failed to write output: No space left on device\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"extract", app, "/org/app/about.png"}, "Data truncated\n"},
      {{"extract", app, "/org/app/sub/deep.txt"}, "Data truncated\n"},  // stored uncompressed
      {{"list", app}, full},
      {{"details", app, "/org"}, full},
      {{"help"}, full},
      {{"help", "list"}, full},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ToolResult r = run_tool(argv);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// Checks what holds for any bundle, damaged or not: every file the walk visits reads back with
// the size and flags it was listed with, or the read says why it failed, and data that is read
// has the size the file's record gives.
void expect_consistent(const Resource& resource) {
  auto failed = [](const YError& error) { EXPECT_FALSE(error.message.empty()); };
  resource.walk("/", "", [&](std::string_view path, std::size_t size, uint32_t flags) {
    std::size_t info_size = 0;
    uint32_t info_flags = 0;
    YError error;
    if (!resource.get_info(path, &info_size, &info_flags, &error)) {
      EXPECT_FALSE(error.message.empty()) << path << ": get_info failed without a message";
      return;
    }
    EXPECT_EQ(info_size, size) << path;
    EXPECT_EQ(info_flags, flags) << path;
    if (BytesRef data = resource.lookup_data(path, &error)) {
      EXPECT_EQ(data->size(), size) << path;
    } else {
      EXPECT_FALSE(error.message.empty()) << path << ": lookup_data failed without a message";
    }
  }, failed);
}

// Runs list, details and extract of every listed path over `bytes` in-process. The commands end
// with status 0, or 1 after a message.
std::string inspect(const std::string& bytes, std::string* listed = nullptr) {
  TempDir dir;
  std::string path = dir.write("b.yresource", bytes);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  for (std::vector<std::string> args : {std::vector<std::string>{"details", path},
                                        std::vector<std::string>{"list", path, "/org/app/a"}}) {
    args.insert(args.begin(), "yresource");
    const long before = std::ftell(err);
    const int status = yresource_main(args, out, err);
    EXPECT_TRUE(status == 0 || status == 1) << args[1] << " ended with " << status;
    if (status != 0) {
      EXPECT_GT(std::ftell(err), before) << args[1] << " failed without a message";
    }
  }
  if (auto resource = get_resource(path)) {
    expect_consistent(*resource);
    for (const char* p : {"/org/app/a.txt", "/org/app/about.png", "/org/app/sub/deep.txt",
                          "/top.txt", "/", "/org/"})
      extract_resource(*resource, p, out, err);
  }
  std::string text;
  for (std::FILE* f : {out, err}) {
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  if (listed) *listed = text;
  return text;
}

TEST_F(Bundles, DamagedBundlesNeverCrash) {
  const std::string good = read_file(file("app.yresource"));
  ASSERT_GT(good.size(), 100u);
  for (std::size_t n = 0; n < good.size(); ++n) inspect(good.substr(0, n));
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string bad = good;
    int flips = 1 + round % 4;
    for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] = static_cast<char>(rng());
    inspect(bad);
  }
}

// Replaces the first occurrence of `from` in `bytes` with `to` (same length).
std::string patch(std::string bytes, const std::string& from, const std::string& to) {
  std::size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) bytes.replace(at, to.size(), to);
  return bytes;
}

TEST_F(Bundles, DamagedRecordsGiveTheInspectorsMessages) {
  const std::string good = read_file(file("app.yresource"));
  std::string out;

  // A compressed record that does not inflate: listed, and reported as damaged when extracted.
  {
    // The stored zlib stream starts after the two record words; find it by its header bytes.
    std::size_t at = good.find("\x78\xda");
    ASSERT_NE(at, std::string::npos);
    std::string bad = good;
    bad[at + 10] ^= 0x5a;
    bad[at + 11] ^= 0x5a;
    inspect(bad, &out);
    EXPECT_NE(out.find(" c /org/app/about.png\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The resource at '/org/app/about.png' is damaged\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("hello"), std::string::npos) << "other files still read";
  }
  // A compressed record that claims a huge size: refused without allocating it.
  {
    std::size_t at = good.find("\x78\xda");
    std::string bad = good;
    bad.replace(at - 8, 4, "\xf0\xff\xff\xff");
    inspect(bad, &out);
    EXPECT_NE(out.find("4294967280 c /org/app/about.png\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The resource at '/org/app/about.png' is damaged\n"), std::string::npos)
        << out;
  }
  // A compressed record whose size is one byte short or long of its data: listed with that
  // size, and reported as damaged when extracted.
  for (int delta : {-1, 1}) {
    std::size_t at = good.find("\x78\xda");
    std::string bad = good;
    const uint32_t lie = static_cast<uint32_t>(about_png().size() + delta);
    for (int i = 0; i < 4; ++i) bad[at - 8 + i] = static_cast<char>(lie >> (8 * i));
    inspect(bad, &out);
    EXPECT_NE(out.find(std::to_string(lie) + " c /org/app/about.png\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The resource at '/org/app/about.png' is damaged\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Can't find resource path /org/app/about.png\n"), std::string::npos) << out;
  }
  // A record of the wrong type (the first record stored is /top.txt's): neither listed as a
  // file nor extracted.
  {
    std::string bad = patch(good, std::string("\0(uuay)", 7), std::string("\0(uuau)", 7));
    inspect(bad, &out);
    EXPECT_EQ(out.find(" u /top.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The resource at '/top.txt' does not exist\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Can't find resource path /top.txt\n"), std::string::npos) << out;
  }
  // A root pointer past the end: not a bundle.
  {
    std::string bad = good;
    bad[21] = '\x7f';
    inspect(bad, &out);
    EXPECT_NE(out.find("Don't know how to handle "), std::string::npos) << out;
  }
}

TEST(Extract, UncompressedDataReachEachKindOfOutput) {
  // Larger than a pipe holds, so that the copy into the pipe comes in several pieces; the data
  // sits after another file, at an offset in the bundle that is not a page's.
  TempDir dir;
  std::string data;
  for (int i = 0; data.size() < 300000; ++i) data += "line " + std::to_string(i) + "\n";
  dir.write("src/small.txt", "x");
  dir.write("src/big.txt", data);
  dir.write("b.yresource.xml",
            "<yresources><yresource prefix='/r'><file>small.txt</file><file>big.txt</file>"
            "</yresource></yresources>\n");
  ToolOptions options;
  options.cwd = dir.path();
  ToolResult made = run_tool({kCompiler, "--sourcedir=src", "b.yresource.xml"}, options);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string bundle = dir.file("b.yresource");

  ToolResult piped = run_tool({kTool, "extract", bundle, "/r/big.txt"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_TRUE(piped.out == data) << "a pipe got " << piped.out.size() << " bytes";

  // A file, and a file opened for appending, which the kernel does not copy into.
  struct Case {
    const char* redirect;
    std::string before, after;
  } cases[] = {
      {">", "old contents, longer than nothing", data},
      {">>", "old\n", "old\n" + data},
  };
  for (const Case& c : cases) {
    const std::string out = dir.write("out", c.before);
    ToolResult r = run_tool({"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect + " \"" + out + "\"",
                             kTool, "extract", bundle, "/r/big.txt"});
    EXPECT_EQ(r.status, 0) << c.redirect;
    EXPECT_EQ(r.err, "") << c.redirect;
    EXPECT_TRUE(read_file(out) == c.after) << c.redirect << " left " << read_file(out).size() << " bytes";
  }
}

TEST_F(Bundles, BundleReadFromAPipe) {
  ToolOptions options;
  options.input = read_file(file("app.yresource"));
  ToolResult r = run_tool({kTool, "extract", "/dev/stdin", "/org/app/about.png"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, about_png());
}

// A table file laid out by hand, for bundles the compiler never writes: one bucket, the items
// in the order given, each with its key segment, parent and child list.
struct RawItem {
  std::string segment;
  uint32_t parent;  // index, or 0xFFFFFFFF
  std::string full_key;
  std::vector<uint32_t> children;
};

std::string raw_table(const std::vector<RawItem>& items) {
  auto le32 = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  const std::size_t block = 24 + 12 + 24 * items.size();
  std::string data;  // what follows the hash block
  auto place = [&](const std::string& bytes, std::size_t align) {
    while ((block + data.size()) % align) data += '\0';
    uint32_t start = static_cast<uint32_t>(block + data.size());
    data += bytes;
    return start;
  };
  std::string records;
  for (const RawItem& item : items) {
    uint32_t hash = 5381;
    for (char c : item.full_key)  // bytes count as signed
      hash = hash * 33 + static_cast<uint32_t>(static_cast<signed char>(c));
    uint32_t key = place(item.segment, 1);
    std::string list;
    for (uint32_t child : item.children) le32(list, child);
    uint32_t value = item.children.empty() ? 0 : place(list, 4);
    le32(records, hash);
    le32(records, item.parent);
    le32(records, key);
    records += static_cast<char>(item.segment.size());
    records += '\0';
    records += item.children.empty() ? '\0' : 'L';
    records += '\0';
    le32(records, value);
    le32(records, item.children.empty() ? 0 : value + 4 * static_cast<uint32_t>(list.size() / 4));
  }
  std::string out = "YVariant";
  le32(out, 0);
  le32(out, 0);
  le32(out, 24);
  le32(out, static_cast<uint32_t>(block));
  le32(out, 5u << 27);
  le32(out, 1);
  le32(out, 0);
  return out + records + data;
}

TEST(HostileBundles, DirectoryReachedUnderTwoNamesIsDamaged) {
  // "/x" lists "x" (the directory "/xx") and "/" lists "xx", a second item of the key "/xx";
  // and so on down a chain. Walked name by name, every directory would be entered once for each
  // way of spelling its path from "x" and "xx" steps, a number that grows like the Fibonacci
  // numbers with the depth.
  const int depth = 40;
  const uint32_t none = 0xFFFFFFFF;
  std::vector<RawItem> items(1 + depth + (depth - 1));
  items[0] = {"/", none, "/", {}};
  for (int n = 1; n <= depth; ++n)  // the directory /x...x (n times), child of the one above
    items[n] = {"x", static_cast<uint32_t>(n - 1), "/" + std::string(n, 'x'), {}};
  for (int n = 2; n <= depth; ++n)  // the same key again, child of the directory two above
    items[depth + n - 1] = {"xx", static_cast<uint32_t>(n - 2), "/" + std::string(n, 'x'), {}};
  for (uint32_t i = 1; i < items.size(); ++i) items[items[i].parent].children.push_back(i);
  for (RawItem& item : items)  // "x" sorts before "xx"
    std::sort(item.children.begin(), item.children.end(),
              [&](uint32_t a, uint32_t b) { return items[a].segment < items[b].segment; });

  TempDir dir;
  std::string path = dir.write("b.yresource", raw_table(items));
  YError error;
  auto resource = Resource::open_file(path, &error);
  ASSERT_TRUE(resource) << error.message;
  EXPECT_FALSE(resource->enumerate_children("/", &error));
  EXPECT_EQ(error.message, "The resource at '/' is damaged");

  ToolResult r = run_tool({kTool, "list", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "The resource at '/' is damaged\n");
}

TEST_F(Bundles, UncompressedDataIsReadInPlace) {
  const std::string good = read_file(file("app.yresource"));
  BytesRef bundle = Bytes::copy(good.data(), good.size());
  auto resource = Resource::from_bytes(bundle, nullptr);
  ASSERT_TRUE(resource);
  BytesRef plain = resource->lookup_data("/org/app/sub/deep.txt", nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 1234u);
  EXPECT_GE(plain->data(), bundle->data());
  EXPECT_LE(plain->data() + plain->size(), bundle->data() + bundle->size());
  // The data keeps the bundle's bytes alive after the resource and every other holder went.
  resource.reset();
  bundle.reset();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data()), plain->size()),
            std::string(1234, 'd'));

  YError error;
  auto again = Resource::from_bytes(Bytes::copy(good.data(), good.size()), nullptr);
  EXPECT_FALSE(again->lookup_data("/org/app/sub/", &error));
  EXPECT_EQ(error.message, "The resource at '/org/app/sub/' does not exist");
  EXPECT_FALSE(again->enumerate_children("/org/app/a.txt", &error));
  EXPECT_EQ(error.message, "The resource at '/org/app/a.txt' does not exist");
  EXPECT_FALSE(Resource::from_bytes(Bytes::copy("YVariant", 8), &error));
}

// Bundles linked into ELF files: a shared library built here with the C compiler from two
// generated sources, and a program of the build that embeds the fixture of the compiler's tests.
class ElfFiles : public SharedFiles<ElfFiles> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dir_->write("src/x.txt", "first x");
    dir_->write("src/y.txt", "second y");
    dir_->write("src/z.txt", std::string(3000, 'z'));
    dir_->write("first.yresource.xml",
                "<yresources><yresource prefix='/a'><file>x.txt</file>"
                "<file compressed='true'>z.txt</file></yresource></yresources>");
    dir_->write("second.yresource.xml",
                "<yresources><yresource prefix='/b'><file>y.txt</file></yresource>"
                "<yresource prefix='/a'><file alias='x.txt'>y.txt</file></yresource></yresources>");
    dir_->write("plain.c", "int plain(void) { return 1; }\n");
    ToolOptions options;
    options.cwd = dir_->path();
    for (const char* name : {"first", "second"}) {
      ToolResult r = run_tool({kCompiler, "--generate-source", "--sourcedir=src",
                               std::string("--target=") + name + ".c",
                               std::string(name) + ".yresource.xml"},
                              options);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    for (auto [library, sources] :
         {std::pair<const char*, std::vector<std::string>>{"libtwo.so", {"first.c", "second.c"}},
          {"libplain.so", {"plain.c"}}}) {
      std::vector<std::string> argv = {YARVEL_C_COMPILER, "-shared", "-fPIC",
                                       "-I" YARVEL_INCLUDE_DIR, "-o", library};
      argv.insert(argv.end(), sources.begin(), sources.end());
      ToolResult r = run_tool(argv, options);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
};

TEST_F(ElfFiles, CommandsReadTheResourceSections) {
  const std::string two = file("libtwo.so");
  const std::string plain = file("libplain.so");
  const std::string program = YARVEL_TOOL_embed_check_auto;
  const std::string embed = EMBED_FIXTURES;
  expect_cases({
      {{"sections", two}, ".yresource.first\n.yresource.second\n", ""},
      {{"--section", "S", "sections", two}, ".yresource.first\n.yresource.second\n", ""},
      {{"sections", program}, ".yresource.embed\n", ""},
      {{"list", two}, "/a/x.txt\n/a/z.txt\n/a/x.txt\n/b/y.txt\n", ""},
      {{"list", two, "/b"}, "/b/y.txt\n", ""},
      {{"--section", ".yresource.second", "list", two}, "/a/x.txt\n/b/y.txt\n", ""},
      {{"--section", ".yresource.nothing", "list", two}, "",
       "Can't find resource section .yresource.nothing in " + two + "\n"},
      {{"--section", ".yresource.nothing", "extract", two, "/a/x.txt"}, "",
       "Can't find resource section .yresource.nothing in " + two + "\n"},
      {{"details", two},
       ".yresource.first      7 u /a/x.txt\n.yresource.first   3000 c /a/z.txt\n"
       ".yresource.second      8 u /a/x.txt\n.yresource.second      8 u /b/y.txt\n",
       ""},
      {{"--section", ".yresource.first", "details", two, "/a/z"},
       ".yresource.first   3000 c /a/z.txt\n", ""},
      // The first section that holds a path gives its data, or the one named.
      {{"extract", two, "/a/x.txt"}, "first x", ""},
      {{"extract", two, "/b/y.txt"}, "second y", ""},
      {{"--section", ".yresource.second", "extract", two, "/a/x.txt"}, "second y", ""},
      {{"--section", ".yresource.first", "extract", two, "/b/y.txt"}, "",
       "Can't find resource path /b/y.txt\n"},
      {{"extract", two, "/a/z.txt"}, std::string(3000, 'z'), ""},
      {{"extract", two, "/c"}, "", "Can't find resource path /c\n"},
      {{"extract", program, "/org/example/embed/big.txt"}, read_file(embed + "/big.txt"), ""},
      {{"extract", program, "/org/example/embed/blob.bin"}, read_file(embed + "/icons/blob.bin"),
       ""},
      // An ELF file without resource sections says so.
      {{"sections", plain}, "", "Can't find a resource section in " + plain + "\n"},
      {{"list", plain}, "", "Can't find a resource section in " + plain + "\n"},
      {{"--section", ".yresource.first", "details", plain}, "",
       "Can't find a resource section in " + plain + "\n"},
      {{"extract", kTool, "/a"}, "", "Can't find a resource section in " + kTool + "\n"},
  });
}

TEST_F(ElfFiles, DamagedSectionsAreNotResourceSections) {
  // The library with the bytes of its first bundle's signature spoilt: only the second is read.
  std::string image = read_file(file("libtwo.so"));
  std::size_t at = image.find("YVariant");
  ASSERT_NE(at, std::string::npos);
  image[at] = 'X';
  TempDir dir;
  std::string path = dir.write("libdamaged.so", image);
  ToolResult r = run_tool({kTool, "sections", path});
  EXPECT_EQ(r.out, ".yresource.second\n");
  EXPECT_EQ(r.status, 0);
  // Cut inside its section headers, it is no ELF file at all.
  path = dir.write("libcut.so", image.substr(0, image.size() - 10));
  r = run_tool({kTool, "list", path});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Don't know how to handle " + path + "\n" + kNotABundle);
}

// A 64-bit ELF file made by hand whose section headers all name one section: `headers` headers
// with the name `name`, each pointing at `bundle` placed at `offset`.
std::string crafted_elf(const std::string& bundle, std::size_t offset, const std::string& name,
                        std::size_t headers) {
  auto put = [](std::string& out, std::size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
  };
  std::string file(64, '\0');
  file.replace(0, 7, "\x7f" "ELF\x02\x01\x01");
  file.resize(offset, '\0');
  file += bundle;
  const std::size_t names_at = file.size();
  const std::string names = std::string("\0.shstrtab\0", 11) + name + '\0';
  file += names;
  file.resize((file.size() + 7) / 8 * 8, '\0');
  const std::size_t table = file.size();
  const std::size_t count = headers + 2;  // the null section and the names' section first
  file.resize(table + 64 * count, '\0');
  put(file, 0x28, table, 8);
  put(file, 0x3a, 64, 2);
  put(file, 0x3c, 0, 2);        // more sections than the field counts: the count is in section 0
  put(file, 0x3e, 1, 2);
  put(file, table + 32, count, 8);
  put(file, table + 64 + 0, 1, 4);
  put(file, table + 64 + 4, 3, 4);
  put(file, table + 64 + 24, names_at, 8);
  put(file, table + 64 + 32, names.size(), 8);
  for (std::size_t i = 2; i < count; ++i) {
    const std::size_t h = table + 64 * i;
    put(file, h + 0, 11, 4);
    put(file, h + 4, 1, 4);
    put(file, h + 24, offset, 8);
    put(file, h + 32, bundle.size(), 8);
  }
  return file;
}

TEST_F(Bundles, CraftedElfFilesCostNoMoreThanTheirSize) {
  // 100,000 headers over one bundle of 64 KiB at an odd offset, or over a name of 16 KiB, would
  // cost 6.5 GB of copies, or 1.6 GB of names; a file of 1 GiB whose end is a hole would cost
  // 1 GiB read whole. The bound on address space leaves room for the program and the mapped
  // file; sanitizers reserve address space of their own, so there only the memory held counts.
  const std::string limit_kb = testing::address_space_limit("1500000");
  TempDir dir;
  dir.write("src/big.txt", std::string(65536, 'b'));
  dir.write("big.yresource.xml",
            "<yresources><yresource prefix='/x'><file>big.txt</file></yresource></yresources>");
  ToolOptions options;
  options.cwd = dir.path();
  ASSERT_EQ(run_tool({kCompiler, "--sourcedir=src", "big.yresource.xml"}, options).status, 0);
  const std::string bundle = read_file(dir.file("big.yresource"));
  const std::string long_name = ".yresource." + std::string(16384, 'n');
  struct Case {
    const char* what;
    std::size_t offset;
    std::string name;
    std::size_t headers;
    off_t size;  // stretched to this size with a hole, when larger
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"unaligned bundle", 65, ".yresource.x", 100000, 0, {"details"},
       ".yresource.x  65536 u /x/big.txt\n"},
      {"long name", 64, long_name, 100000, 0, {"sections"}, long_name + "\n"},
      {"hole", 64, ".yresource.x", 1, off_t{1} << 30, {"list"}, "/x/big.txt\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write("crafted.so", crafted_elf(bundle, c.offset, c.name, c.headers));
    if (c.size) {
      ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    }
    std::vector<std::string> argv = {"sh", "-c", "ulimit -v " + limit_kb + "; exec \"$0\" \"$@\"",
                                     kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(path);
    ToolResult r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_LT(r.max_rss_kb, 256 * 1024) << c.what;
  }
}

TEST(CraftedElf, SectionNamesAreShownWithTheirControlCharactersEscaped) {
  TempDir dir;
  dir.write("src/a.txt", "a");
  dir.write("a.yresource.xml", "<yresources><yresource><file>a.txt</file></yresource></yresources>");
  ToolOptions options;
  options.cwd = dir.path();
  ASSERT_EQ(run_tool({kCompiler, "--sourcedir=src", "a.yresource.xml"}, options).status, 0);
  const std::string path = dir.write(
      "crafted.so", crafted_elf(read_file(dir.file("a.yresource")), 64, ".yresource.\x1b[2J\n", 1));
  expect_cases({
      {{"sections", path}, ".yresource.\\x1b[2J\\n\n", ""},
      {{"details", path}, ".yresource.\\x1b[2J\\n      1 u /a.txt\n", ""},
  });
}

}  // namespace
}  // namespace yarvel
