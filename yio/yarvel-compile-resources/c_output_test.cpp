/*
 * Compares the generated header and source with literal expected text, so a change of even one
 * space in the output shows up here. The expected source is put together from shared parts, a head
 * with the size filled in and the getter, to which each test adds its byte lines and registration
 * code. The last test checks that writing a bundle in pieces gives the same text as writing it
 * whole.
 */
#include "yio/yarvel-compile-resources/c_output.h"

#include <gtest/gtest.h>

#include <vector>

namespace yarvel {
namespace {

TEST(CHeader, DeclaresGetterAndRegisterFunctions) {
  EXPECT_EQ(c_header_text({"app", "app", "extern", false}),
            "#ifndef __RESOURCE_app_H__\n#define __RESOURCE_app_H__\n\n#include <yio/yio.h>\n\n"
            "extern YResource *app_get_resource (void);\n#endif\n");
  // The name's own underscore follows the one in the guard's prefix, hence the double underscore
  // in "__RESOURCE__x_H__".
  EXPECT_EQ(c_header_text({"_x", "x", "Y_GNUC_INTERNAL", true}),
            "#ifndef __RESOURCE__x_H__\n#define __RESOURCE__x_H__\n\n#include <yio/yio.h>\n\n"
            "Y_GNUC_INTERNAL YResource *_x_get_resource (void);\n"
            "\nY_GNUC_INTERNAL void _x_register_resource (void);\n"
            "Y_GNUC_INTERNAL void _x_unregister_resource (void);\n\n#endif\n");
}

// The identifier keeps the leading underscore of "_foo" while the section name uses "foo", which
// shows that the two names are not mixed up. %SIZE% is replaced by head_for.
const char kSourceHead[] =
    "#include <yio/yio.h>\n\n"
    "#if defined (__ELF__) && ( __GNUC__ > 2 || (__GNUC__ == 2 && __GNUC_MINOR__ >= 6))\n"
    "# define SECTION __attribute__ ((section (\".yresource.foo\"), aligned (8)))\n"
    "#else\n# define SECTION\n#endif\n\n"
    "static const SECTION union { const yuint8 data[%SIZE%]; const double alignment; "
    "void * const ptr;}  _foo_resource_data = { {\n";

std::string head_for(std::size_t size) {
  std::string head = kSourceHead;
  // 6 is the length of "%SIZE%".
  head.replace(head.find("%SIZE%"), 6, std::to_string(size));
  return head;
}

// This part is the same for both ways of registering, so both tests build on it.
const char kGetter[] =
    "} };\n\nstatic YStaticResource static_resource = { _foo_resource_data.data, "
    "sizeof (_foo_resource_data.data), NULL, NULL, NULL };\n"
    "Y_GNUC_INTERNAL YResource *_foo_get_resource (void);\n"
    "YResource *_foo_get_resource (void)\n{\n"
    "  return y_static_resource_get_resource (&static_resource);\n}\n";

TEST(CSource, ByteLinesHoldEightBytesAndNoCommaAfterTheLast) {
  std::vector<std::uint8_t> bytes;
  // The values run from 10 (0x0a) to 16 * 15 + 10 = 250 (0xfa), so they fit a byte and cover both
  // digits and letters in hex.
  for (int i = 0; i < 17; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 15 + 10));
  struct Case {
    // How many bytes from the front of the vector the case uses. The cases of 8 and 9 differ in
    // the end of the first line: no comma when the bundle stops there, a comma and a space when a
    // byte follows.
    std::size_t n;
    const char* lines;
  } cases[] = {
      {0, ""},
      {1, "  0x0a\n"},
      {8, "  0x0a, 0x19, 0x28, 0x37, 0x46, 0x55, 0x64, 0x73\n"},
      {9, "  0x0a, 0x19, 0x28, 0x37, 0x46, 0x55, 0x64, 0x73, \n  0x82\n"},
      {17,
       "  0x0a, 0x19, 0x28, 0x37, 0x46, 0x55, 0x64, 0x73, \n"
       "  0x82, 0x91, 0xa0, 0xaf, 0xbe, 0xcd, 0xdc, 0xeb, \n"
       "  0xfa\n"},
  };
  for (const auto& c : cases) {
    std::string text = c_source_text({"_foo", "foo", "Y_GNUC_INTERNAL", true},
                                     std::span(bytes.data(), c.n));
    // The text is cut at the braces that close the array, so the comparison covers the head and
    // the byte lines but not the tail.
    EXPECT_EQ(text.substr(0, text.find("} };")), head_for(c.n) + c.lines) << c.n;
  }
}

TEST(CSource, ManualRegisterDefinesRegisterFunctions) {
  const std::uint8_t bytes[] = {1, 2};
  EXPECT_EQ(c_source_text({"_foo", "foo", "Y_GNUC_INTERNAL", true}, bytes),
            head_for(2) + "  0x01, 0x02\n" + kGetter +
                "\nY_GNUC_INTERNAL void _foo_unregister_resource (void);\n"
                "void _foo_unregister_resource (void)\n{\n"
                "  y_static_resource_fini (&static_resource);\n}\n\n"
                "Y_GNUC_INTERNAL void _foo_register_resource (void);\n"
                "void _foo_register_resource (void)\n{\n"
                "  y_static_resource_init (&static_resource);\n}\n");
}

TEST(CSource, AutomaticRegisterUsesConstructors) {
  const std::uint8_t bytes[] = {0xff};
  std::string text = c_source_text({"_foo", "foo", "Y_GNUC_INTERNAL", false}, bytes);
  std::string start = head_for(1) + "  0xff\n" + kGetter + "\n/*";
  ASSERT_EQ(text.substr(0, start.size()), start);
  // The searched text is also part of "unregister_resource", so one search rules out both
  // functions.
  EXPECT_EQ(text.find("register_resource"), std::string::npos);
  const char* in_order[] = {
      "\n#if  __GNUC__ > 2 || (__GNUC__ == 2 && __GNUC_MINOR__ >= 7)\n",
      "\n#define Y_DEFINE_CONSTRUCTOR(_func) static void __attribute__((constructor)) _func (void);\n",
      "\n#elif defined (_MSC_VER) && (_MSC_VER >= 1500)\n",
      "\n#elif defined (_MSC_VER)\n",
      "static int (*p)(void) = _func ## _wrapper;\n",
      "\n#elif defined(__SUNPRO_C)\n",
      "  init(_func)\n",
      "  fini(_func)\n",
      "\n#else\n",
  };
  // Each search starts where the previous piece was found, so the pieces must appear in this order
  // and not merely somewhere. The newline that ends the plain _MSC_VER condition keeps it from
  // matching the one with a version test.
  std::size_t at = start.size();
  for (const char* piece : in_order) {
    std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found;
  }
  const std::string tail =
      "#endif\n"
      "\n#ifdef Y_HAS_CONSTRUCTORS\n\n#ifdef Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA\n"
      "#pragma Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(resource_constructor)\n#endif\n"
      "Y_DEFINE_CONSTRUCTOR(resource_constructor)\n#ifdef Y_DEFINE_DESTRUCTOR_NEEDS_PRAGMA\n"
      "#pragma Y_DEFINE_DESTRUCTOR_PRAGMA_ARGS(resource_destructor)\n#endif\n"
      "Y_DEFINE_DESTRUCTOR(resource_destructor)\n\n#else\n"
      "#warning \"Constructor not supported on this compiler, linking in resources will not "
      "work\"\n#endif\n\nstatic void resource_constructor (void)\n{\n"
      "  y_static_resource_init (&static_resource);\n}\n\n"
      "static void resource_destructor (void)\n{\n"
      "  y_static_resource_fini (&static_resource);\n}\n";
  // Without this check the subtraction below would wrap for a text shorter than the tail.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(CSource, PiecesMakeTheSameText) {
  const CNames names{"app", "app", "extern", false};
  // The sizes lie on both sides of the line ends at 8 and 16 bytes, where the choice of the last
  // line changes.
  for (std::size_t size : {1u, 7u, 8u, 9u, 16u, 17u, 100u}) {
    std::vector<uint8_t> bundle(size);
    for (std::size_t i = 0; i < size; ++i) bundle[i] = static_cast<uint8_t>(i * 37);
    const std::string whole = c_source_text(names, bundle);
    // All are multiples of eight, as c_source_lines requires of pieces before the last. A bundle
    // of 17 bytes in pieces of 8 goes in as 8, 8 and 1.
    for (std::size_t piece : {8u, 16u, 24u}) {
      std::string text = c_source_head(names, size);
      for (std::size_t at = 0; at < size; at += piece) {
        std::size_t n = std::min(piece, size - at);
        // The piece that reaches the end of the bundle is marked last even when it is full, as
        // with 16 bytes in pieces of 8.
        c_source_lines(std::span(bundle).subspan(at, n), at + n == size, text);
      }
      text += c_source_tail(names);
      EXPECT_EQ(text, whole) << size << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace yarvel
