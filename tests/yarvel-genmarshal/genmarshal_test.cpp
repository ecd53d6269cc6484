// Black-box tests of yarvel-genmarshal: options, diagnostics, exit status and exact output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

using yarvel::testing::read_file;
using yarvel::testing::run_tool;
using yarvel::testing::TempDir;
using yarvel::testing::ToolOptions;
using yarvel::testing::ToolResult;

// Puts the tool's path in front as argv[0], so callers pass just options and files. `input`
// becomes the tool's standard input, which it reads as /dev/stdin when no file is named. `cwd`
// lets a test name its list files relative to a temporary directory.
ToolResult genmarshal(std::vector<std::string> args, const std::string& input = "",
                      const std::string& cwd = "") {
  args.insert(args.begin(), YARVEL_TOOL_yarvel_genmarshal);
  ToolOptions options;
  options.input = input;
  options.cwd = cwd;
  return run_tool(args, options);
}

// Read as one string, so that a test compares the tool's output with the expected file byte for
// byte, tabs and blank lines included.
std::string fixture(const std::string& name) { return read_file(std::string(TEST_DATA_DIR) + "/" + name); }

// The warning line of the message log, without the "PROGRAM[PID]: " lead.
bool has_warning(const std::string& err, const std::string& message) {
  // The process id in the lead changes from run to run, so the whole line cannot be compared.
  // Starting at "]: " and ending with the newline still pins the message at both ends: a longer
  // message with the same beginning does not match.
  return err.find("]: Yarvel-Genmarshal-WARNING: " + message + "\n") != std::string::npos;
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// ---- Exact output ----

TEST(GenmarshalOutput, HeaderWithGuardPrototypesStandardDefinesAndAliases) {
  // Without --skip-source the comments carry the place of each signature, such as
  // "(/dev/stdin:1)", so the expected file depends on the order of these three input lines as well
  // as on their text.
  ToolResult r = genmarshal({"--header"}, "VOID:INT,BOOL\nVOID:INT\nBOOL:FLAGS\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, fixture("expected/header.h"));
}

TEST(GenmarshalOutput, BodyWithValistMarshallers) {
  // --skip-source leaves the input's name and line out of the comments, so the expected file holds
  // the bare signatures.
  ToolResult r = genmarshal({"--body", "--valist-marshallers", "--skip-source"},
                            "BOOLEAN:INT,STRING\nVOID:BOXED,OBJECT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fixture("expected/body_valist.c"));
}

TEST(GenmarshalOutput, HeaderAndBodyWithoutStandardMarshallers) {
  TempDir dir;
  dir.write("one.list", "VOID:VOID\n");
  // The list is named relative to the working directory. The source comment then reads
  // "one.list:1"; with an absolute name it would hold the temporary directory's path and could not
  // match a fixed expected file.
  ToolResult r = genmarshal({"--nostdinc", "--header", "--body", "--valist-marshallers",
                             "--internal", "--prefix", "my", "one.list"}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fixture("expected/void_both.c"));
}

TEST(GenmarshalOutput, StandardSignatureGivesDefinesOnly) {
  // The object layer already has VOID:UINT,POINTER, so asking for both a prototype and a body
  // yields neither, just a define that maps the user name to the library's. The second define,
  // ending in "v", is there because of --valist-marshallers.
  ToolResult r = genmarshal({"--header", "--body", "--valist-marshallers", "--skip-source"}, "VOID:UINT,POINTER\n");
  // Skips the block of value getters that --body writes first. If the marker is not in the output,
  // find() gives npos and substr() throws std::out_of_range, which fails the test here.
  std::string after_getters = r.out.substr(r.out.find("#endif /* !Y_ENABLE_DEBUG */"));
  EXPECT_EQ(after_getters,
            "#endif /* !Y_ENABLE_DEBUG */\n"
            "\n"
            "\n"
            "/* VOID:UINT,POINTER */\n"
            "#define y_cclosure_user_marshal_VOID__UINT_POINTER\ty_cclosure_marshal_VOID__UINT_POINTER\n"
            "#define y_cclosure_user_marshal_VOID__UINT_POINTERv\ty_cclosure_marshal_VOID__UINT_POINTERv\n"
            "\n"
            "Y_END_DECLS\n"
            "\n"
            "#endif /* __y_cclosure_user_marshal_MARSHAL_H__ */\n"
            "\n");
}

// With the standard prefix itself, a signature the object layer has is left to it, and every
// other one is generated in full (never a "#define" of its own name).
TEST(GenmarshalOutput, StandardPrefixGeneratesWhatTheLibraryLacks) {
  // The prefix is the one the library itself uses, so a define for VOID:INT would read as the name
  // defined to itself. The three inputs cover a signature the library has, one it lacks, and one
  // it lacks that is spelled with an alias.
  ToolResult r = genmarshal({"--prefix=y_cclosure_marshal", "--header", "--body", "--valist-marshallers",
                             "--skip-source"},
                            "VOID:INT\nVOID:INT,INT\nBOOL:FLAGS\n");
  EXPECT_EQ(r.status, 0);
  std::string after_getters = r.out.substr(r.out.find("#endif /* !Y_ENABLE_DEBUG */"));
  // Between the getters and the next signature VOID:INT leaves just its comment. Were the next
  // comment not written, find() would give npos, the whole rest would be compared, and the check
  // would fail.
  EXPECT_EQ(after_getters.substr(0, after_getters.find("/* VOID:INT,INT */")),
            "#endif /* !Y_ENABLE_DEBUG */\n\n\n/* VOID:INT */\n\n");
  // The leading newline ties each piece to the start of a line. The last two show that the comment
  // keeps the spelling BOOL:FLAGS while the generated names use BOOLEAN.
  for (const char* piece : {"\n/* VOID:INT,INT */\nextern void y_cclosure_marshal_VOID__INT_INT (",
                            "\nvoid\ny_cclosure_marshal_VOID__INT_INT (",
                            "\nextern void y_cclosure_marshal_VOID__INT_INTv (",
                            "\nvoid\ny_cclosure_marshal_VOID__INT_INTv (",
                            "\n/* BOOL:FLAGS */\nextern void y_cclosure_marshal_BOOLEAN__FLAGS (",
                            "\nvoid\ny_cclosure_marshal_BOOLEAN__FLAGSv ("})
    EXPECT_TRUE(contains(r.out, piece)) << piece;
  // The alias BOOL__FLAGS is the library's own marshaller: no "#define" for it either.
  EXPECT_FALSE(contains(r.out, "#define y_cclosure_marshal_")) << r.out;
}

TEST(GenmarshalOutput, RepeatsAndAliasesAreGeneratedOnce) {
  TempDir dir;
  dir.write("a.list", "VOID:VOID\nBOOL:INT\n");
  dir.write("b.list", "\n# again\nBOOLEAN:INT\nVOID:NONE\n");
  // --nostdinc makes the tool generate standard signatures itself. Without it VOID:VOID would
  // become a define to the library's marshaller and there would be no prototype to count.
  ToolResult r = genmarshal({"--nostdinc", "--header", "a.list", "b.list"}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  auto count = [&](const std::string& piece) {
    size_t n = 0;
    // Each search starts one character after the previous match, so the loop moves on and ends
    // when find() gives npos.
    for (size_t at = r.out.find(piece); at != std::string::npos; at = r.out.find(piece, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("extern void y_cclosure_user_marshal_BOOLEAN__INT ("), 1u);
  EXPECT_EQ(count("extern void y_cclosure_user_marshal_VOID__VOID ("), 1u);
  EXPECT_TRUE(contains(r.out, "\n/* BOOL:INT (a.list:2) */\n"));
  // The empty line right after the comment shows that nothing was generated for the repeat:
  // a.list:2 had already produced BOOLEAN__INT, under its alias BOOL.
  EXPECT_TRUE(contains(r.out, "\n/* BOOLEAN:INT (b.list:3) */\n\n"));  // line numbers restart
  // VOID__VOID exists since a.list:1, so the new spelling needs just a define that points to it.
  EXPECT_TRUE(contains(r.out, "\n/* VOID:NONE (b.list:4) */\n"
                              "#define y_cclosure_user_marshal_VOID__NONE\ty_cclosure_user_marshal_VOID__VOID\n"));
  EXPECT_EQ(count("#define y_cclosure_user_marshal_BOOL__INT\t"), 1u);
}

TEST(GenmarshalOutput, NeitherHeaderNorBodyWritesCommentsOnly) {
  ToolResult r = genmarshal({}, "VOID:INT\n\n  VOID:INT /* same */\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n\n/* VOID:INT (/dev/stdin:1) */\n\n/* VOID:INT (/dev/stdin:3) */\n\n");
  // Even with no signature at all the header has its guard, include and declaration markers, so it
  // can be included as it is.
  EXPECT_EQ(genmarshal({"--header"}, "").out,
            "\n#ifndef __y_cclosure_user_marshal_MARSHAL_H__\n#define __y_cclosure_user_marshal_MARSHAL_H__\n\n"
            "#include\t<yarvel-object.h>\n\nY_BEGIN_DECLS\n\nY_END_DECLS\n\n"
            "#endif /* __y_cclosure_user_marshal_MARSHAL_H__ */\n\n");
}

// Continuation lines line up under the character after the opening parenthesis.
TEST(GenmarshalOutput, ContinuationColumns) {
  // --nostdinc again, so that VOID:INT is written out in full and there are parameter lists to
  // measure.
  ToolResult r = genmarshal({"--nostdinc", "--header", "--body"}, "VOID:INT\nBOOLEAN:INT\n");
  // The indentation of the line that follows the first line starting with `opening`.
  auto next_indent = [&](const std::string& opening) -> size_t {
    // Matching from the preceding newline keeps an opening from being found in the middle of a
    // line. An opening that is not found gives 0, which differs from each expected column and so
    // fails the case.
    size_t at = r.out.find("\n" + opening);
    if (at == std::string::npos) return 0;
    size_t next = r.out.find('\n', at + 1) + 1;
    return r.out.find_first_not_of(' ', next) - next;
  };
  // Each column count is the length of the opening itself. For the prototype, "extern void " is 12
  // characters, the function name 33 and " (" 2, which makes 47; the definition has no "extern
  // void " and comes to 35.
  struct Case {
    const char* opening;
    size_t columns;
  } cases[] = {
      {"extern void y_cclosure_user_marshal_VOID__INT (", 47},  // header prototype
      {"y_cclosure_user_marshal_VOID__INT (", 35},              // definition
      {"  typedef void (*YMarshalFunc_VOID__INT) (", 42},       // local callback type
      {"  callback (", 12},                                     // call without a result
      {"  v_return = callback (", 23},                          // call with a result
  };
  for (const Case& c : cases) EXPECT_EQ(next_indent(c.opening), c.columns) << c.opening;
}

// ---- Options ----

TEST(GenmarshalOptions, Combinations) {
  // One input runs under each set of options, with text that must and must not appear. Later
  // options win: --stdinc undoes --nostdinc, and of two prefixes the last counts. An empty prefix
  // is accepted, and the guard is then "__" + "" + "_MARSHAL_H__".
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {{"--header"},
       {"#ifndef __y_cclosure_user_marshal_MARSHAL_H__\n", "#include\t<yarvel-object.h>\n", "Y_BEGIN_DECLS\n",
        "extern void y_cclosure_user_marshal_VOID__INT_STRING ("},
       {"#ifdef Y_ENABLE_DEBUG", "\nvoid\n"}},
      {{"--body"},
       {"#include\t<yarvel-object.h>\n", "#ifdef Y_ENABLE_DEBUG\n", "\nvoid\ny_cclosure_user_marshal_VOID__INT_STRING ("},
       {"#ifndef", "Y_BEGIN_DECLS", "Y_END_DECLS", "extern", "VOID__INT_STRINGv"}},
      {{"--nostdinc", "--header"}, {"Y_BEGIN_DECLS\n", "extern void"}, {"#ifndef", "#include", "#endif"}},
      {{"--nostdinc", "--stdinc", "--header"}, {"#ifndef __y_cclosure_user_marshal_MARSHAL_H__"}, {}},
      {{"--header", "--internal"}, {"Y_GNUC_INTERNAL void y_cclosure_user_marshal_VOID__INT_STRING ("}, {"extern"}},
      {{"--header", "--prefix=my_marshal"}, {"#ifndef __my_marshal_MARSHAL_H__\n", "void my_marshal_VOID__INT_STRING ("}, {}},
      {{"--header", "--prefix", "sep"}, {"void sep_VOID__INT_STRING ("}, {}},
      {{"--header", "--prefix=", "--prefix=last"}, {"void last_VOID__INT_STRING ("}, {}},
      {{"--header", "--prefix="}, {"#ifndef ___MARSHAL_H__\n", "extern void _VOID__INT_STRING ("}, {}},
      // A trailing --prefix is consumed without effect (it is not an input file).
      {{"--header", "--prefix"}, {"void y_cclosure_user_marshal_VOID__INT_STRING ("}, {"failed to open"}},
      {{"--skip-source"}, {"\n/* VOID:INT,STRING */\n"}, {"/dev/stdin"}},
      {{"--header", "--valist-marshallers"}, {"extern void y_cclosure_user_marshal_VOID__INT_STRINGv ("}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ToolResult r = genmarshal(c.args, "VOID:INT,STRING\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const std::string& p : c.present) EXPECT_TRUE(contains(r.out, p)) << p;
    // The absent pieces are looked for in both streams, because "failed to open" would show up on
    // standard error and not in the generated text.
    for (const std::string& a : c.absent) EXPECT_FALSE(contains(r.out + r.err, a)) << a;
  }
}

TEST(GenmarshalOptions, HelpAndVersionStopAtOnce) {
  // The first of these options ends the run. In the first case missing.list is never opened, or
  // its warning would come into the output, and in the fourth --version wins over the --help that
  // follows it.
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  } cases[] = {
      {{"--prefix=x", "--help", "missing.list"}, "Usage:\n  yarvel-genmarshal [OPTION...] [FILES...]\n\n"},
      {{"-h"}, "Usage:\n"},
      {{"-?"}, "Usage:\n"},
      {{"--version", "--help"}, "yarvel-genmarshal version 0.1.0\n"},
      {{"-v"}, "yarvel-genmarshal version "},
  };
  for (const Case& c : cases) {
    ToolResult r = genmarshal(c.args, "VOID:INT\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // rfind() with position 0 can match nowhere but at the start, so a result of 0 means that the
    // text begins with the expected words.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
  ToolResult help = genmarshal({"--help"});
  EXPECT_TRUE(contains(help.err, "  --y-fatal-warnings         Make warnings fatal (abort)\n"));
  size_t lines = 0;
  // The loop's range refers to a member of the returned temporary, which keeps the whole result
  // alive until the loop ends.
  for (char ch : genmarshal({"--version"}).err) lines += ch == '\n';
  EXPECT_EQ(lines, 6u);  // the version and five lines of licence notice
}

// ---- Errors ----

TEST(GenmarshalErrors, InputErrorsAndExitStatus) {
  struct Case {
    std::string input;
    std::string err;  // a warning message, or the scanner's report (without program lead)
    bool warning;
    std::string still_generated;  // a comment that must still be written ("" for none)
  } cases[] = {
      {"void:int\nVOID:UINT\n", "unknown type: void", true, "/* VOID:UINT (/dev/stdin:2) */"},
      {"VOID:INT,FOO\n", "unknown type: FOO", true, ""},
      {"FOO:BAR\n", "unknown type: FOO", true, ""},  // the result type is checked first
      {"VOID:\nVOID:UINT\n", "/dev/stdin:1: error: unexpected end of line, expected type name\n", false, ""},
      {"VOID\n", "/dev/stdin:1: error: unexpected end of line, expected character ':'\n", false, ""},
      {"VOID:INT,\n", "/dev/stdin:1: error: unexpected end of line, expected type name\n", false, ""},
      {"VOID:INT;\n", "/dev/stdin:1: error: unexpected character ';', expected end of line\n", false, ""},
      {"\n\nVOID:INT", "/dev/stdin:3: error: unexpected end of file, expected end of line\n", false, ""},
      {"VOID:X\n", "/dev/stdin:1: error: unexpected character 'X', expected type name\n", false, ""},
      {"VOID:INT # note\nVOID:UINT\n", "/dev/stdin:2: error: unexpected identifier 'VOID', expected end of line\n", false, ""},
      {"VOID:\"INT\"\n", "/dev/stdin:1: error: unexpected string constant \"INT\", expected type name\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ToolResult r = genmarshal({"--header"}, c.input);
    EXPECT_EQ(r.status, 1);
    if (c.warning) {
      EXPECT_TRUE(has_warning(r.err, c.err)) << r.err;
    } else {
      // The scanner's report has no program lead with a process id, so all of standard error can
      // be compared.
      EXPECT_EQ(r.err, c.err);
    }
    if (!c.still_generated.empty()) {
      EXPECT_TRUE(contains(r.out, c.still_generated));
    }
    EXPECT_FALSE(contains(r.out, "extern void y_cclosure_user_marshal_VOID__INT ("));
    // The closing line of the guard is written even after an error, so the output is a complete
    // header with fewer signatures.
    EXPECT_TRUE(contains(r.out, "#endif /* __y_cclosure_user_marshal_MARSHAL_H__ */\n"));
  }
}

TEST(GenmarshalErrors, BadFilesAreSkippedAndTheOthersRead) {
  TempDir dir;
  dir.write("good.list", "VOID:INT,INT\n");
  dir.write("bad.list", "VOID:INT,LONG\nVOID INT\nVOID:UINT,UINT\n");
  // Writing a file below "sub" makes "sub" a directory, which can be opened but not read. That
  // reaches the second of the two messages, "failed to read".
  dir.write("sub/x", "");
  // "-x" is no option the tool knows, so it is taken as a file name and reported like the missing
  // list. good.list comes last to show that none of the failures before it stops the run.
  ToolResult r = genmarshal({"--header", "missing.list", "-x", "bad.list", "sub", "good.list"}, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has_warning(r.err, "failed to open \"missing.list\": No such file or directory"));
  EXPECT_TRUE(has_warning(r.err, "failed to open \"-x\": No such file or directory"));
  EXPECT_TRUE(has_warning(r.err, "failed to read \"sub\": Is a directory"));
  EXPECT_TRUE(contains(r.err, "bad.list:2: error: unexpected identifier 'INT', expected character ':'\n"));
  EXPECT_TRUE(contains(r.out, "VOID__INT_LONG ("));
  EXPECT_FALSE(contains(r.out, "VOID__UINT_UINT"));  // the rest of bad.list is skipped
  EXPECT_TRUE(contains(r.out, "/* VOID:INT,INT (good.list:1) */"));
}

TEST(GenmarshalErrors, FatalWarningsAbort) {
  ToolResult fatal = genmarshal({"--y-fatal-warnings", "--header"}, "VOID:UINT\nFOO:INT\nVOID:LONG\n");
  // A tool ended by a signal is reported as 128 plus the signal's number. abort() does not write
  // out buffered stdio data, so what the next lines find in the output must have been flushed
  // earlier.
  EXPECT_EQ(fatal.status, 128 + 6);  // SIGABRT
  EXPECT_TRUE(has_warning(fatal.err, "unknown type: FOO"));
  EXPECT_TRUE(contains(fatal.out, "/* VOID:UINT (/dev/stdin:1) */"));  // flushed before the warning
  EXPECT_FALSE(contains(fatal.out, "VOID:LONG"));

  // Without a warning the option changes nothing, and it may also stand after other options.
  ToolResult clean = genmarshal({"--header", "--y-fatal-warnings"}, "VOID:UINT\n");
  EXPECT_EQ(clean.status, 0);
}

TEST(GenmarshalInput, StandardInputByNameAndByDefault) {
  ToolResult r = genmarshal({"/dev/stdin"}, "VOID:INT\n");
  EXPECT_EQ(r.out, "\n\n/* VOID:INT (/dev/stdin:1) */\n\n");
  EXPECT_EQ(genmarshal({}, "").out, "\n\n");
}

}  // namespace
