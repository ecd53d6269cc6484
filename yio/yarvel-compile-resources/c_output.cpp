/*
 * Builds the text of a C header and of a C source that embeds a bundle as hex bytes. The source
 * has three parts that must be joined in order: a head that opens the array and states its size,
 * the byte lines, and a tail that closes the array and adds the getter and the registration code.
 * c_source_text joins them for a bundle held in memory, while a caller with a large bundle can
 * call the three functions itself. No state is kept between calls, so the caller has to say which
 * piece is the last. Names are pasted in unchecked and must already be valid in C.
 */
#include "yio/yarvel-compile-resources/c_output.h"

#include <array>
#include <cstring>

namespace yarvel {

namespace {

// Declares constructor and destructor functions for the compilers that support them.
constexpr std::string_view kConstructorMacros =
    "\n"
    "/* Y_DEFINE_CONSTRUCTOR (func) declares a static function that runs when the program or\n"
    " * library is loaded, Y_DEFINE_DESTRUCTOR (func) one that runs when it is unloaded; define\n"
    " * the function itself after the macro. Y_HAS_CONSTRUCTORS tells that the compiler can do\n"
    " * this at all. Some compilers also need a pragma in front of the macro, so portable use is:\n"
    " *\n"
    " *   #ifdef Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA\n"
    " *   #pragma Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(my_constructor)\n"
    " *   #endif\n"
    " *   Y_DEFINE_CONSTRUCTOR(my_constructor)\n"
    " *   static void my_constructor (void) { ... }\n"
    " *\n"
    " * and the same with the DESTRUCTOR names.\n"
    " */\n"
    "\n"
    "#if  __GNUC__ > 2 || (__GNUC__ == 2 && __GNUC_MINOR__ >= 7)\n"
    "\n"
    "#define Y_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR(_func) static void __attribute__((constructor)) _func (void);\n"
    "#define Y_DEFINE_DESTRUCTOR(_func) static void __attribute__((destructor)) _func (void);\n"
    "\n"
    "#elif defined (_MSC_VER) && (_MSC_VER >= 1500)\n"
    "\n"
    "#define Y_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR(_func) \\\n"
    "  static void _func(void); \\\n"
    "  static int _func ## _wrapper(void) { _func(); return 0; } \\\n"
    "  __pragma(section(\".CRT$XCU\",read)) \\\n"
    "  __declspec(allocate(\".CRT$XCU\")) static int (* _array ## _func)(void) = _func ## _wrapper;\n"
    "\n"
    "#define Y_DEFINE_DESTRUCTOR(_func) \\\n"
    "  static void _func(void); \\\n"
    "  static int _func ## _constructor(void) { atexit (_func); return 0; } \\\n"
    "  __pragma(section(\".CRT$XCU\",read)) \\\n"
    "  __declspec(allocate(\".CRT$XCU\")) static int (* _array ## _func)(void) = _func ## _constructor;\n"
    "\n"
    "#elif defined (_MSC_VER)\n"
    "\n"
    "#define Y_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA 1\n"
    "#define Y_DEFINE_DESTRUCTOR_NEEDS_PRAGMA 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(_func) \\\n"
    "  section(\".CRT$XCU\",read)\n"
    "#define Y_DEFINE_CONSTRUCTOR(_func) \\\n"
    "  static void _func(void); \\\n"
    "  static int _func ## _wrapper(void) { _func(); return 0; } \\\n"
    "  __declspec(allocate(\".CRT$XCU\")) static int (*p)(void) = _func ## _wrapper;\n"
    "\n"
    "#define Y_DEFINE_DESTRUCTOR_PRAGMA_ARGS(_func) \\\n"
    "  section(\".CRT$XCU\",read)\n"
    "#define Y_DEFINE_DESTRUCTOR(_func) \\\n"
    "  static void _func(void); \\\n"
    "  static int _func ## _constructor(void) { atexit (_func); return 0; } \\\n"
    "  __declspec(allocate(\".CRT$XCU\")) static int (* _array ## _func)(void) = _func ## _constructor;\n"
    "\n"
    "#elif defined(__SUNPRO_C)\n"
    "\n"
    "#define Y_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA 1\n"
    "#define Y_DEFINE_DESTRUCTOR_NEEDS_PRAGMA 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(_func) \\\n"
    "  init(_func)\n"
    "#define Y_DEFINE_CONSTRUCTOR(_func) \\\n"
    "  static void _func(void);\n"
    "\n"
    "#define Y_DEFINE_DESTRUCTOR_PRAGMA_ARGS(_func) \\\n"
    "  fini(_func)\n"
    "#define Y_DEFINE_DESTRUCTOR(_func) \\\n"
    "  static void _func(void);\n"
    "\n"
    "#else\n"
    "\n"
    "/* This compiler has no known way to run code at load time: no constructors. */\n"
    "\n"
    "#endif\n";

// "0xHH, " for every byte value: the source writer copies six bytes per input byte.
constexpr std::array<std::array<char, 6>, 256> make_byte_table() {
  std::array<std::array<char, 6>, 256> table{};
  const char* hex = "0123456789abcdef";
  // The high four bits pick the first digit and the low four the second: 175 gives hex[10] and
  // hex[15], so its entry is "0xaf, ". The six characters have no terminating zero, so a copy has
  // to state its length.
  for (int b = 0; b < 256; ++b) table[b] = {'0', 'x', hex[b >> 4], hex[b & 15], ',', ' '};
  return table;
}
constexpr auto kByteText = make_byte_table();

// The views need to live only for the call, so a temporary such as the std::to_string result in
// c_source_head may be passed.
void append(std::string& out, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) out += p;
}

// The size of the lines of n bytes: six per byte, "  " and "\n" a line, and no ", " after the
// bundle's last byte.
std::size_t byte_lines_size(std::size_t n, bool last) {
  // Rounds up, so a short final line counts as a line. For n = 9 with last set, that is 2 lines
  // and 54 + 6 - 2 = 58 characters: 51 for the full line and 7 for "  0x82" with its newline. The
  // test of n keeps an empty last piece at 0 instead of wrapping below zero.
  const std::size_t lines = (n + 7) / 8;
  return n * 6 + lines * 3 - (last && n ? 2 : 0);
}

// Writes the byte lines of `bytes` into out, which has room for byte_lines_size(n, last).
void write_byte_lines(char* out, std::span<const std::uint8_t> bytes, bool last) {
  const std::size_t n = bytes.size();
  const std::uint8_t* p = bytes.data();
  // The lines that hold eight bytes and a comma after each; the final line of the bundle is
  // written apart.
  const std::size_t full = last ? (n == 0 ? 0 : (n - 1) / 8) : n / 8;
  // With last set, 8 bytes give no full line here and 9 give one, because the line with the final
  // byte needs different treatment. Without it, 8 bytes are one full line. p advances with the
  // lines and ends at the first byte of the rest.
  for (std::size_t line = 0; line < full; ++line, p += 8) {
    out[0] = ' ';
    out[1] = ' ';
    out += 2;
    for (int k = 0; k < 8; ++k, out += 6) std::memcpy(out, kByteText[p[k]].data(), 6);
    *out++ = '\n';
  }
  // For a non-empty last piece this is 1 to 8, so 17 bytes leave 1 and 16 leave 8. For other
  // pieces it is n % 8, which is 0 as long as they hold multiples of eight; otherwise a short line
  // would appear in the middle of the array.
  std::size_t rest = n - full * 8;
  // An empty piece has no room in out at all, so nothing may be written past this point for it.
  if (rest == 0) return;
  out[0] = ' ';
  out[1] = ' ';
  out += 2;
  for (std::size_t k = 0; k < rest; ++k) {
    // Four characters are "0xHH" without the comma and space. This is the counterpart of the 2
    // that byte_lines_size subtracts, and the two must change together or the text no longer fits
    // its buffer exactly.
    std::size_t len = last && k + 1 == rest ? 4 : 6;
    std::memcpy(out, kByteText[p[k]].data(), len);
    out += len;
  }
  *out = '\n';
}

}  // namespace

// The include guard is made from c_name, so two headers generated with the same name would hide
// each other when included together.
std::string c_header_text(const CNames& names) {
  std::string out;
  append(out, {"#ifndef __RESOURCE_", names.c_name, "_H__\n#define __RESOURCE_", names.c_name,
               "_H__\n\n#include <yio/yio.h>\n\n", names.linkage, " YResource *", names.c_name,
               "_get_resource (void);\n"});
  if (names.manual_register)
    append(out, {"\n", names.linkage, " void ", names.c_name, "_register_resource (void);\n",
                 names.linkage, " void ", names.c_name, "_unregister_resource (void);\n\n"});
  out += "#endif\n";
  return out;
}

// The array size is fixed here, before any byte line exists, so bundle_size must equal the total
// of the pieces that follow. With too few bytes C would fill the array with zeros and sizeof would
// still count them. The union's other members give the data the alignment of a double and a
// pointer, and since data comes first, the two opening braces initialise it.
std::string c_source_head(const CNames& names, std::size_t bundle_size) {
  std::string head;
  append(head, {"#include <yio/yio.h>\n\n"
                "#if defined (__ELF__) && ( __GNUC__ > 2 || (__GNUC__ == 2 && __GNUC_MINOR__ >= 6))\n"
                "# define SECTION __attribute__ ((section (\".yresource.",
                names.c_name_no_underscores,
                "\"), aligned (8)))\n#else\n# define SECTION\n#endif\n\n"
                "static const SECTION union { const yuint8 data[",
                std::to_string(bundle_size),
                "]; const double alignment; void * const ptr;}  ", names.c_name,
                "_resource_data = { {\n"});
  return head;
}

// Starts by closing the two braces that the head left open. The size is taken from the data member
// and not from the union, which may be padded: with an 8-byte double, 17 bytes of data sit in a
// union of 24. Linkage goes on the prototype, and the definition after it is written without.
std::string c_source_tail(const CNames& names) {
  std::string tail;
  append(tail, {"} };\n"
                "\nstatic YStaticResource static_resource = { ", names.c_name,
                "_resource_data.data, sizeof (", names.c_name,
                "_resource_data.data), NULL, NULL, NULL };\n", names.linkage, " YResource *",
                names.c_name, "_get_resource (void);\nYResource *", names.c_name,
                "_get_resource (void)\n{\n  return y_static_resource_get_resource (&static_resource);\n}\n"});
  // With manual registering the program has to call the register function itself; otherwise static
  // constructor and destructor functions do the same init and fini calls at load and unload.
  if (names.manual_register) {
    append(tail, {"\n", names.linkage, " void ", names.c_name, "_unregister_resource (void);\nvoid ",
                  names.c_name,
                  "_unregister_resource (void)\n{\n  y_static_resource_fini (&static_resource);\n}\n\n",
                  names.linkage, " void ", names.c_name, "_register_resource (void);\nvoid ",
                  names.c_name,
                  "_register_resource (void)\n{\n  y_static_resource_init (&static_resource);\n}\n"});
  } else {
    // The macros must come before their use below. They also declare the two functions, which lets
    // the definitions follow at the end of the text.
    tail += kConstructorMacros;
    tail +=
        "\n#ifdef Y_HAS_CONSTRUCTORS\n\n#ifdef Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA\n"
        "#pragma Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(resource_constructor)\n#endif\n"
        "Y_DEFINE_CONSTRUCTOR(resource_constructor)\n#ifdef Y_DEFINE_DESTRUCTOR_NEEDS_PRAGMA\n"
        "#pragma Y_DEFINE_DESTRUCTOR_PRAGMA_ARGS(resource_destructor)\n#endif\n"
        "Y_DEFINE_DESTRUCTOR(resource_destructor)\n\n#else\n"
        "#warning \"Constructor not supported on this compiler, linking in resources will not work\"\n"
        "#endif\n\nstatic void resource_constructor (void)\n{\n"
        "  y_static_resource_init (&static_resource);\n}\n\n"
        "static void resource_destructor (void)\n{\n"
        "  y_static_resource_fini (&static_resource);\n}\n";
  }
  return tail;
}

void c_source_lines(std::span<const uint8_t> piece, bool last, std::string& out) {
  const std::size_t at = out.size();
  // Grows the text once by the exact size and then fills it in place, after whatever out already
  // holds. The write starts at the old end, and its pointer is taken after the resize because that
  // may move the buffer.
  out.resize(at + byte_lines_size(piece.size(), last));
  write_byte_lines(out.data() + at, piece, last);
}

std::string c_source_text(const CNames& names, std::span<const uint8_t> bundle) {
  std::string out = c_source_head(names, bundle.size());
  // The whole bundle is a single last piece, so its length need not be a multiple of eight and an
  // empty one adds no lines.
  c_source_lines(bundle, true, out);
  out += c_source_tail(names);
  return out;
}

}  // namespace yarvel
