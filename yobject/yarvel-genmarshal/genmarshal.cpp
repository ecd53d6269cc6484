#include "yobject/yarvel-genmarshal/genmarshal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include <yarvel/core/error.h>
#include <yarvel/core/unique_handle.h>
#include "base/core/i18n.h"

namespace yarvel::genmarshal {
namespace {

// One argument keyword and the C text needed to pass a value of that type. The pointers refer to
// string literals, so they can be copied into an InArgument without any ownership.
struct ArgRow {
  const char* keyword;
  // Spelling used in generated function names, so that synonyms share one marshaller: `BOOL` and
  // `BOOLEAN` both yield `BOOLEAN`.
  const char* sig_name;
  const char* ctype;
  // Type given to va_arg. C promotes small integers to int and float to double in variadic calls,
  // so `CHAR` is fetched as yint and `FLOAT` as ydouble, then cast back to ctype.
  const char* promoted_ctype;
  // Null marks a keyword that carries no value, which is how value_args drops `VOID` from the
  // parameter list.
  const char* getter;
  // Function that copies or references a va_list argument before the callback; null when the value
  // needs no such handling. It must be set together with unbox, or the generated code would
  // acquire without releasing or the reverse.
  const char* box;
  const char* unbox;
  // When true, the static-scope flag on the parameter type is not tested and only NULL prevents
  // the box and unbox calls.
  bool box_ignores_static;
  // When true, box and unbox take the parameter's type as their first argument.
  bool box_takes_type;
};

// Searched in order; the first row whose keyword matches (case-sensitively) wins. NONE and BOOL
// are the short spellings of VOID and BOOLEAN.
constexpr ArgRow ARG_TABLE[] = {
    {"VOID", "VOID", "void", "void", nullptr, nullptr, nullptr, false, false},
    {"BOOLEAN", "BOOLEAN", "yboolean", "yboolean", "y_marshal_value_peek_boolean", nullptr, nullptr, false, false},
    {"CHAR", "CHAR", "ychar", "yint", "y_marshal_value_peek_char", nullptr, nullptr, false, false},
    {"UCHAR", "UCHAR", "yuchar", "yuint", "y_marshal_value_peek_uchar", nullptr, nullptr, false, false},
    {"INT", "INT", "yint", "yint", "y_marshal_value_peek_int", nullptr, nullptr, false, false},
    {"UINT", "UINT", "yuint", "yuint", "y_marshal_value_peek_uint", nullptr, nullptr, false, false},
    {"LONG", "LONG", "ylong", "ylong", "y_marshal_value_peek_long", nullptr, nullptr, false, false},
    {"ULONG", "ULONG", "yulong", "yulong", "y_marshal_value_peek_ulong", nullptr, nullptr, false, false},
    {"INT64", "INT64", "yint64", "yint64", "y_marshal_value_peek_int64", nullptr, nullptr, false, false},
    {"UINT64", "UINT64", "yuint64", "yuint64", "y_marshal_value_peek_uint64", nullptr, nullptr, false, false},
    {"ENUM", "ENUM", "yint", "yint", "y_marshal_value_peek_enum", nullptr, nullptr, false, false},
    {"FLAGS", "FLAGS", "yuint", "yuint", "y_marshal_value_peek_flags", nullptr, nullptr, false, false},
    {"FLOAT", "FLOAT", "yfloat", "ydouble", "y_marshal_value_peek_float", nullptr, nullptr, false, false},
    {"DOUBLE", "DOUBLE", "ydouble", "ydouble", "y_marshal_value_peek_double", nullptr, nullptr, false, false},
    {"STRING", "STRING", "ypointer", "ypointer", "y_marshal_value_peek_string", "y_strdup", "y_free", false, false},
    {"PARAM", "PARAM", "ypointer", "ypointer", "y_marshal_value_peek_param", "y_param_spec_ref", "y_param_spec_unref", false, false},
    {"BOXED", "BOXED", "ypointer", "ypointer", "y_marshal_value_peek_boxed", "y_boxed_copy", "y_boxed_free", false, true},
    {"POINTER", "POINTER", "ypointer", "ypointer", "y_marshal_value_peek_pointer", nullptr, nullptr, false, false},
    {"OBJECT", "OBJECT", "ypointer", "ypointer", "y_marshal_value_peek_object", "y_object_ref", "y_object_unref", true, false},
    {"VARIANT", "VARIANT", "ypointer", "ypointer", "y_marshal_value_peek_variant", "y_variant_ref_sink", "y_variant_unref", false, false},
    {"NONE", "VOID", "void", "void", nullptr, nullptr, nullptr, false, false},
    {"BOOL", "BOOLEAN", "yboolean", "yboolean", "y_marshal_value_peek_boolean", nullptr, nullptr, false, false},
};

// One return keyword with the C type of the callback's result and the call that stores it in
// return_value.
struct ReturnRow {
  const char* keyword;
  const char* sig_name;
  const char* ctype;
  // Null for the void rows. The body writers test this pointer to decide whether to emit v_return,
  // the NULL check on return_value and the final store.
  const char* setter;
};

// Return types are spelled more exactly than argument types here: a `STRING` result is `ychar*`,
// whereas a `STRING` argument is passed as `ypointer`.
constexpr ReturnRow RETURN_TABLE[] = {
    {"VOID", "VOID", "void", nullptr},
    {"BOOLEAN", "BOOLEAN", "yboolean", "y_value_set_boolean"},
    {"CHAR", "CHAR", "ychar", "y_value_set_char"},
    {"UCHAR", "UCHAR", "yuchar", "y_value_set_uchar"},
    {"INT", "INT", "yint", "y_value_set_int"},
    {"UINT", "UINT", "yuint", "y_value_set_uint"},
    {"LONG", "LONG", "ylong", "y_value_set_long"},
    {"ULONG", "ULONG", "yulong", "y_value_set_ulong"},
    {"INT64", "INT64", "yint64", "y_value_set_int64"},
    {"UINT64", "UINT64", "yuint64", "y_value_set_uint64"},
    {"ENUM", "ENUM", "yint", "y_value_set_enum"},
    {"FLAGS", "FLAGS", "yuint", "y_value_set_flags"},
    {"FLOAT", "FLOAT", "yfloat", "y_value_set_float"},
    {"DOUBLE", "DOUBLE", "ydouble", "y_value_set_double"},
    {"STRING", "STRING", "ychar*", "y_value_take_string"},
    {"PARAM", "PARAM", "YParamSpec*", "y_value_take_param"},
    {"BOXED", "BOXED", "ypointer", "y_value_take_boxed"},
    {"POINTER", "POINTER", "ypointer", "y_value_set_pointer"},
    {"OBJECT", "OBJECT", "YObject*", "y_value_take_object"},
    {"VARIANT", "VARIANT", "YVariant*", "y_value_take_variant"},
    {"NONE", "VOID", "void", nullptr},
    {"BOOL", "BOOLEAN", "yboolean", "y_value_set_boolean"},
};

// The marshallers the object layer provides; "BOOL" spellings included as they are named there.
constexpr const char* STANDARD_MARSHALLERS[] = {
    "y_cclosure_marshal_VOID__VOID",
    "y_cclosure_marshal_VOID__BOOLEAN",
    "y_cclosure_marshal_VOID__CHAR",
    "y_cclosure_marshal_VOID__UCHAR",
    "y_cclosure_marshal_VOID__INT",
    "y_cclosure_marshal_VOID__UINT",
    "y_cclosure_marshal_VOID__LONG",
    "y_cclosure_marshal_VOID__ULONG",
    "y_cclosure_marshal_VOID__ENUM",
    "y_cclosure_marshal_VOID__FLAGS",
    "y_cclosure_marshal_VOID__FLOAT",
    "y_cclosure_marshal_VOID__DOUBLE",
    "y_cclosure_marshal_VOID__STRING",
    "y_cclosure_marshal_VOID__PARAM",
    "y_cclosure_marshal_VOID__BOXED",
    "y_cclosure_marshal_VOID__POINTER",
    "y_cclosure_marshal_VOID__OBJECT",
    "y_cclosure_marshal_VOID__VARIANT",
    "y_cclosure_marshal_VOID__UINT_POINTER",
    "y_cclosure_marshal_BOOL__FLAGS",
    "y_cclosure_marshal_STRING__OBJECT_POINTER",
    "y_cclosure_marshal_BOOL__BOXED_BOXED",
};

// One accessor macro in two forms, through the checked API and by direct reading of the value's
// storage.
struct PeekRow {
  // Completes `y_marshal_value_peek_`, so it must match the end of a getter in ARG_TABLE. A new
  // getter there needs a row here, or generated bodies would call an undefined macro.
  const char* name;
  const char* checked;
  const char* direct;
};

// Direct forms follow the storage member rather than the C type: enum is read from v_long and
// flags from v_ulong, although both are passed to callbacks as 32-bit style yint and yuint.
constexpr PeekRow PEEK_TABLE[] = {
    {"boolean", "y_value_get_boolean (v)", "(v)->data[0].v_int"},
    {"char", "y_value_get_schar (v)", "(v)->data[0].v_int"},
    {"uchar", "y_value_get_uchar (v)", "(v)->data[0].v_uint"},
    {"int", "y_value_get_int (v)", "(v)->data[0].v_int"},
    {"uint", "y_value_get_uint (v)", "(v)->data[0].v_uint"},
    {"long", "y_value_get_long (v)", "(v)->data[0].v_long"},
    {"ulong", "y_value_get_ulong (v)", "(v)->data[0].v_ulong"},
    {"int64", "y_value_get_int64 (v)", "(v)->data[0].v_int64"},
    {"uint64", "y_value_get_uint64 (v)", "(v)->data[0].v_uint64"},
    {"enum", "y_value_get_enum (v)", "(v)->data[0].v_long"},
    {"flags", "y_value_get_flags (v)", "(v)->data[0].v_ulong"},
    {"float", "y_value_get_float (v)", "(v)->data[0].v_float"},
    {"double", "y_value_get_double (v)", "(v)->data[0].v_double"},
    {"string", "(char*) y_value_get_string (v)", "(v)->data[0].v_pointer"},
    {"param", "y_value_get_param (v)", "(v)->data[0].v_pointer"},
    {"boxed", "y_value_get_boxed (v)", "(v)->data[0].v_pointer"},
    {"pointer", "y_value_get_pointer (v)", "(v)->data[0].v_pointer"},
    {"object", "y_value_get_object (v)", "(v)->data[0].v_pointer"},
    {"variant", "y_value_get_variant (v)", "(v)->data[0].v_pointer"},
};

// Column width for type names in generated typedefs: `ypointer` has 8 characters and so gets 4
// spaces.
constexpr size_t PAD_WIDTH = 12;
// Column where macro expansions start. The longest names, such as `boolean`, give a 39-character
// head and so keep two spaces before the expansion.
constexpr size_t PEEK_DEFINE_WIDTH = 41;

std::string indent(size_t n) { return std::string(n, ' '); }

std::string num(long value) { return std::to_string(value); }

// Selects the arguments that really reach the callback. `VOID:VOID` gives an empty list even
// though its args vector holds one entry. The result points into signature.args, so that vector
// must neither change nor go away while the list is in use.
std::vector<const InArgument*> value_args(const Signature& signature) {
  std::vector<const InArgument*> out;
  // Iterating by reference matters, since the address of a loop copy would dangle.
  for (const InArgument& arg : signature.args)
    if (arg.getter) out.push_back(&arg);
  return out;
}

// The condition under which a va_list argument is copied or released.
std::string box_guard(const InArgument& arg, size_t i) {
  // The text ends with a newline and two spaces. Callers append a statement that starts with two
  // more, which gives the guarded line its four-space indent. For `OBJECT` at index 0 the
  // condition is just `arg0 != NULL`.
  std::string text = "  if (";
  if (!arg.box_ignores_static)
    text += "(param_types[" + num(i) + "] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && ";
  text += "arg" + num(i) + " != NULL)\n  ";
  return text;
}

// "F (argN)", or "F (TYPE, argN)" for the boxed types, whose copy and free take the type.
std::string box_call(const InArgument& arg, size_t i, const char* function) {
  std::string n = num(i);
  std::string text = std::string(function) + " (";
  if (arg.box_takes_type) text += "param_types[" + n + "] & ~Y_SIGNAL_TYPE_STATIC_SCOPE, ";
  return text + "arg" + n + ")";
}

// The marshallers' own parameters: the generic form, over an array of YValues, and the va_list
// form.
constexpr Parameter GENERIC_PARAMETERS[] = {
    {"YClosure     *closure", false},
    {"YValue       *return_value", true},
    {"yuint         n_param_values", false},
    {"const YValue *param_values", false},
    {"ypointer      invocation_hint", true},
    {"ypointer      marshal_data", false},
};

constexpr Parameter VALIST_PARAMETERS[] = {
    {"YClosure     *closure", false},
    {"YValue       *return_value", false},
    {"ypointer      instance", false},
    {"va_list       args", false},
    {"ypointer      marshal_data", false},
    {"int           n_params", false},
    {"YType        *param_types", false},
};

}  // namespace

// ---- Command line ----

namespace {

enum class Action { Header, Body, SkipSource, NoStdinc, Stdinc, Internal, Valist, Prefix, Help, Version, FatalWarnings };

// One table drives parsing and the usage text. An argument is an option only when it is one of
// a row's spellings exactly; "--prefix" also takes "--prefix=VALUE" and the next argument.
struct OptionRow {
  std::initializer_list<std::string_view> spellings;
  Action action;
  const char* section;  // the usage text's heading over the row
  const char* label;    // the row's names in the usage text; null: shown with the row before
  const char* description;
};

const OptionRow OPTION_TABLE[] = {
    {{"-h", "-?", "--help"}, Action::Help, "Help Options:", "-h, --help", "Show this help message"},
    {{"--header"}, Action::Header, "Utility Options:", "--header", "Generate C headers"},
    {{"--body"}, Action::Body, "Utility Options:", "--body", "Generate C code"},
    {{"--prefix"}, Action::Prefix, "Utility Options:", "--prefix=string", "Specify marshaller prefix"},
    {{"--skip-source"}, Action::SkipSource, "Utility Options:", "--skip-source", "Skip source location comments"},
    {{"--stdinc"}, Action::Stdinc, "Utility Options:", "--stdinc, --nostdinc", "Include/use standard marshallers"},
    {{"--nostdinc"}, Action::NoStdinc, "Utility Options:", nullptr, nullptr},
    {{"--internal"}, Action::Internal, "Utility Options:", "--internal", "Mark generated functions as internal"},
    {{"--valist-marshallers"}, Action::Valist, "Utility Options:", "--valist-marshallers", "Generate va_list marshallers"},
    {{"-v", "--version"}, Action::Version, "Utility Options:", "-v, --version", "Print version informations"},
    {{"--y-fatal-warnings"}, Action::FatalWarnings, "Utility Options:", "--y-fatal-warnings", "Make warnings fatal (abort)"},
};

constexpr std::string_view PREFIX_ASSIGNMENT = "--prefix=";
constexpr size_t USAGE_LABEL_WIDTH = 27;

const OptionRow* find_option(std::string_view arg) {
  if (arg.starts_with(PREFIX_ASSIGNMENT)) arg = "--prefix";
  for (const OptionRow& row : OPTION_TABLE)
    for (std::string_view spelling : row.spellings)
      if (arg == spelling) return &row;
  return nullptr;
}

}  // namespace

ArgsResult parse_args(std::vector<std::string>& args, Settings& settings, bool& fatal_warnings) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionRow* row = find_option(arg);
    if (!row) {
      rest.push_back(arg);
      continue;
    }
    switch (row->action) {
      case Action::Header: settings.gen_cheader = true; break;
      case Action::Body: settings.gen_cbody = true; break;
      case Action::SkipSource: settings.skip_ploc = true; break;
      case Action::NoStdinc: settings.std_includes = false; break;
      case Action::Stdinc: settings.std_includes = true; break;
      case Action::Internal: settings.gen_internal = true; break;
      case Action::Valist: settings.gen_valist = true; break;
      case Action::Prefix:
        // The value is after "=" or the next argument; a trailing "--prefix" is dropped.
        if (arg.starts_with(PREFIX_ASSIGNMENT))
          settings.marshaller_prefix = arg.substr(PREFIX_ASSIGNMENT.size());
        else if (i + 1 < args.size())
          settings.marshaller_prefix = args[++i];
        break;
      case Action::Help: return ArgsResult::Help;
      case Action::Version: return ArgsResult::Version;
      case Action::FatalWarnings: fatal_warnings = true; break;
    }
  }
  args = std::move(rest);
  return ArgsResult::Run;
}

std::string usage_text() {
  std::string text = "Usage:\n  ";
  text += PROGRAM_NAME;
  text += " [OPTION...] [FILES...]\n";
  std::string_view section;
  for (const OptionRow& row : OPTION_TABLE) {
    if (!row.label) continue;
    if (section != row.section) {
      // Each heading is preceded by a blank line, and the help options end with one.
      text += "\n";
      text += row.section;
      text += "\n";
      section = row.section;
    }
    std::string label = row.label;
    label.resize(std::max(label.size() + 1, USAGE_LABEL_WIDTH), ' ');
    text += "  " + label + row.description + "\n";
  }
  return text;
}

std::string version_text() {
  // Starting at zero gives defined output when the library version has fewer than three numbers:
  // `2.4` prints as 2.4.0.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(library_version(), "%u.%u.%u", &major, &minor, &micro);
  char line[128];
  // snprintf keeps the line within the buffer, terminator included, whatever the length of the
  // program name.
  std::snprintf(line, sizeof line, "%s version %u.%u.%u\n", PROGRAM_NAME, major, minor, micro);
  std::string text = line;
  text += "This is free software: you may copy, change and pass it on under the\n"
          "terms of the licence that comes with the Yarvel sources.\n"
          "It comes with NO WARRANTY, to the extent permitted by law; not even\n"
          "for MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n"
          "Please report problems to the Yarvel developers.\n";
  return text;
}

// ---- Type tables ----

bool complete_in_arg(InArgument& arg) {
  // Linear search that copies the whole row on a match. On failure arg keeps its old contents, so
  // its remaining fields must not be used.
  for (const ArgRow& row : ARG_TABLE) {
    if (arg.keyword != row.keyword) continue;
    arg.sig_name = row.sig_name;
    arg.ctype = row.ctype;
    arg.promoted_ctype = row.promoted_ctype;
    arg.getter = row.getter;
    arg.box = row.box;
    arg.unbox = row.unbox;
    arg.box_ignores_static = row.box_ignores_static;
    arg.box_takes_type = row.box_takes_type;
    return true;
  }
  return false;
}

// Works like complete_in_arg but on the return table. The two tables are separate, so a new type
// has to be added to both before it can be used in either position.
bool complete_out_arg(OutArgument& arg) {
  for (const ReturnRow& row : RETURN_TABLE) {
    if (arg.keyword != row.keyword) continue;
    arg.sig_name = row.sig_name;
    arg.ctype = row.ctype;
    arg.setter = row.setter;
    return true;
  }
  return false;
}

ScannerConfig list_scanner_config() {
  ScannerConfig config;
  // Newline is deliberately not skipped: it reaches the parser as a token and marks the end of a
  // signature.
  config.skip_characters = " \t\r";
  // Lower case is accepted in identifiers although no table keyword uses it. `int` is therefore
  // reported as an unknown type and only that line is lost, while a syntax error ends the whole
  // file.
  config.identifier_first = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Digits are allowed after the first character, which `INT64` and `UINT64` need.
  config.identifier_nth = "abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  config.comment_single = "#\n";
  config.skip_comment_multi = true;
  config.identifier_1char = false;
  return config;
}

// ---- Generator ----

Generator::Generator(const Settings& settings, std::FILE* out, DiagnosticHandler report)
    : settings_(settings), out_(out), report_(std::move(report)), scanner_(list_scanner_config()) {
  if (settings_.std_includes)
    for (const char* name : STANDARD_MARSHALLERS) marshallers_.insert(name);
  scanner_.set_message_handler([this](std::string_view message, bool) {
    report_({Diagnostic::Kind::ScannerMessage, std::string(message)});
  });
}

void Generator::put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), out_); }

void Generator::warn(std::string message) { report_({Diagnostic::Kind::Warning, std::move(message)}); }

std::string Generator::pad(const std::string& text) {
  if (text.size() >= PAD_WIDTH) {
    warn("overfull string (" + std::to_string(text.size()) + " bytes) for padspace");
    outcome_.pad_overflowed = true;
    return text + " ";
  }
  return text + std::string(PAD_WIDTH - text.size(), ' ');
}

void Generator::write_preamble() {
  const std::string& p = settings_.marshaller_prefix;
  put("\n");
  // The include guard is written only when standard includes are on. write_postamble tests the
  // same two settings for its `#endif`, and the conditions have to stay in step.
  if (settings_.gen_cheader && settings_.std_includes) {
    put("#ifndef __" + p + "_MARSHAL_H__\n");
    put("#define __" + p + "_MARSHAL_H__\n\n");
  }
  if ((settings_.gen_cheader || settings_.gen_cbody) && settings_.std_includes)
    put("#include\t<yarvel-object.h>\n\n");
  if (settings_.gen_cheader) put("Y_BEGIN_DECLS\n");
  // Only bodies use the peek macros, and they must be defined before the first body, so they
  // belong in the preamble.
  if (settings_.gen_cbody) put_marshal_value_getters();
}

void Generator::put_marshal_value_getters() {
  // Both branches of the generated `#ifdef` go through this helper over the same table, so they
  // define the same macro names and differ only in the expansion.
  auto define = [&](const PeekRow& row, const char* expansion) {
    std::string head = std::string("#define y_marshal_value_peek_") + row.name + "(v)";
    if (head.size() < PEEK_DEFINE_WIDTH) head.resize(PEEK_DEFINE_WIDTH, ' ');
    put(head + expansion + "\n");
  };
  put("\n");
  // The choice between checked and direct access is left to whoever compiles the generated file;
  // nothing is decided here.
  put("#ifdef Y_ENABLE_DEBUG\n");
  for (const PeekRow& row : PEEK_TABLE) define(row, row.checked);
  put("#else /* !Y_ENABLE_DEBUG */\n");
  put("/* WARNING: This code accesses YValues directly, which is UNSUPPORTED API.\n");
  put(" *          Do not access YValues directly in your code. Instead, use the\n");
  put(" *          y_value_get_*() functions\n");
  put(" */\n");
  for (const PeekRow& row : PEEK_TABLE) define(row, row.direct);
  put("#endif /* !Y_ENABLE_DEBUG */\n");
  put("\n");
}

void Generator::write_postamble() {
  // Closes in reverse order of opening: the declarations block first, then the include guard.
  if (settings_.gen_cheader) {
    put("\nY_END_DECLS\n");
    if (settings_.std_includes)
      put("\n#endif /* __" + settings_.marshaller_prefix + "_MARSHAL_H__ */\n");
  }
  put("\n");
}

void Generator::read_file(const std::string& name) {
  UniqueFd fd(name == "/dev/stdin" ? ::dup(STDIN_FILENO) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    warn("failed to open \"" + name + "\": " + errno_text(errno));
    outcome_.input_failed = true;
    return;
  }
  scanner_.input_file(fd.get(), name);
  read_input(scanner_);
  // A read that fails (a directory, an I/O error) must not pass for an empty input.
  if (int err = scanner_.read_error()) {
    warn("failed to read \"" + name + "\": " + errno_text(err));
    outcome_.input_failed = true;
  }
}

void Generator::read_input(Scanner& scanner) {
  do {
    int token = scanner.peek_next_token();
    if (token == SCANNER_TOKEN_EOF) break;
    if (token == '\n') {
      scanner.get_next_token();
      continue;
    }
    int expected;
    {
      Signature signature;
      expected = parse_line(scanner, signature);
      if (expected == SCANNER_TOKEN_NONE) process_signature(signature);
    }
    if (expected != SCANNER_TOKEN_NONE) {
      scanner.unexpected_token(expected, "type name", true);
      outcome_.input_failed = true;
      break;
    }
    scanner.peek_next_token();
  } while (!scanner.eof());
}

// Accepts a return type, a colon, one or more comma-separated argument types and a newline. On an
// early return the signature is only partly filled and must not be processed. An empty argument
// list is an error, so a marshaller without arguments is written `VOID:VOID`.
int Generator::parse_line(Scanner& scanner, Signature& signature) {
  if (scanner.get_next_token() != SCANNER_TOKEN_IDENTIFIER) return SCANNER_TOKEN_IDENTIFIER;
  signature.rarg.keyword = scanner.text();
  // Recorded while the return type is still the current token, so the location names the line on
  // which the signature starts.
  signature.ploc = scanner.input_name() + ":" + std::to_string(scanner.token_line());

  if (scanner.get_next_token() != ':') return ':';
  if (scanner.get_next_token() != SCANNER_TOKEN_IDENTIFIER) return SCANNER_TOKEN_IDENTIFIER;
  signature.args.push_back(InArgument{scanner.text()});
  // Peeking leaves a token other than a comma in place for the newline check below.
  while (scanner.peek_next_token() == ',') {
    scanner.get_next_token();
    if (scanner.get_next_token() != SCANNER_TOKEN_IDENTIFIER) return SCANNER_TOKEN_IDENTIFIER;
    signature.args.push_back(InArgument{scanner.text()});
  }
  // The newline is mandatory: a last line that runs straight into the end of input is rejected.
  if (scanner.get_next_token() != '\n') return '\n';
  return SCANNER_TOKEN_NONE;
}

void Generator::process_signature(Signature& signature) {
  if (!complete_out_arg(signature.rarg)) {
    warn("unknown type: " + signature.rarg.keyword);
    outcome_.input_failed = true;
    return;
  }
  for (InArgument& arg : signature.args) {
    if (!complete_in_arg(arg)) {
      warn("unknown type: " + arg.keyword);
      outcome_.input_failed = true;
      return;
    }
  }

  std::string signame = std::string(signature.rarg.sig_name) + "_";
  std::string alias = signature.rarg.keyword + "_";
  for (const InArgument& arg : signature.args) {
    signame += "_";
    signame += arg.sig_name;
    alias += "_";
    alias += arg.keyword;
  }

  std::string comment = "\n/* " + signature.rarg.keyword;
  for (size_t i = 0; i < signature.args.size(); ++i) {
    comment += i == 0 ? ':' : ',';
    comment += signature.args[i].keyword;
  }
  if (!settings_.skip_ploc) comment += " (" + signature.ploc + ")";
  comment += " */\n";
  put(comment);

  generate_marshal(signame, signature);

  const std::string& p = settings_.marshaller_prefix;
  if (settings_.gen_cheader && !marshallers_.count(p + "_" + alias)) {
    put("#define " + p + "_" + alias + "\t" + p + "_" + signame + "\n");
    marshallers_.insert(p + "_" + alias);
  }
}

void Generator::generate_marshal(const std::string& signame, const Signature& signature) {
  const std::string& p = settings_.marshaller_prefix;
  // Whether the object layer has this marshaller is asked before the name is recorded: with the
  // standard prefix itself, the name just recorded would otherwise pass for a standard one and
  // the marshaller would become a "#define" of itself, with no definition anywhere.
  bool standard = settings_.std_includes &&
                  marshallers_.count(std::string(STD_MARSHALLER_PREFIX) + "_" + signame);
  if (!marshallers_.insert(p + "_" + signame).second) return;

  if (settings_.gen_cheader) {
    if (standard)
      put("#define " + p + "_" + signame + "\t" + STD_MARSHALLER_PREFIX + "_" + signame + "\n");
    else
      write_prototype(p + "_" + signame, GENERIC_PARAMETERS);
  }
  if (settings_.gen_cbody && !standard) write_generic_body(signame, signature);
  if (settings_.gen_cheader && settings_.gen_valist) {
    if (standard)
      put("#define " + p + "_" + signame + "v\t" + STD_MARSHALLER_PREFIX + "_" + signame + "v\n");
    else
      write_prototype(p + "_" + signame + "v", VALIST_PARAMETERS);
  }
  if (settings_.gen_cbody && settings_.gen_valist && !standard) write_valist_body(signame, signature);
}

void Generator::put_head(const std::string& head, std::span<const Parameter> parameters,
                         bool definition) {
  std::string in = indent(head.size());
  put(head);
  for (size_t i = 0; i < parameters.size(); ++i) {
    std::string line = i == 0 ? "" : in;
    line += parameters[i].declaration;
    if (definition && parameters[i].unused_in_definition) line += " Y_GNUC_UNUSED";
    line += i + 1 < parameters.size() ? ",\n" : definition ? ")\n" : ");\n";
    put(line);
  }
}

void Generator::write_prototype(const std::string& name, std::span<const Parameter> parameters) {
  std::string head = settings_.gen_internal ? "Y_GNUC_INTERNAL " : "extern ";
  put_head(head + "void " + name + " (", parameters, false);
}

// "typedef R (*YMarshalFunc_S) (FIRST, MIDDLE..., LAST);", the C types padded to one column.
void Generator::put_callback_typedef(const std::string& signame, const OutArgument& result,
                                     const std::string& first,
                                     const std::vector<std::string>& middle,
                                     const std::string& last) {
  std::string head = std::string("  typedef ") + result.ctype + " (*YMarshalFunc_" + signame + ") (";
  std::string in = indent(head.size());
  std::string text = head + pad("ypointer") + " " + first;
  for (const std::string& parameter : middle) text += ",\n" + in + parameter;
  put(text + ",\n" + in + pad("ypointer") + " " + last + ");\n");
}

// Which of the closure's data and the instance goes first, and the callback to call.
void Generator::put_swap_data(const std::string& signame, const char* instance) {
  put("\n");
  put("  if (Y_CCLOSURE_SWAP_DATA (closure))\n    {\n");
  put("      data1 = closure->data;\n");
  put(std::string("      data2 = ") + instance + ";\n");
  put("    }\n  else\n    {\n");
  put(std::string("      data1 = ") + instance + ";\n");
  put("      data2 = closure->data;\n");
  put("    }\n");
  put("  callback = (YMarshalFunc_" + signame + ") (marshal_data ? marshal_data : cc->callback);\n");
  put("\n");
}

// The call of the callback with `arguments` between the two data pointers.
void Generator::put_callback_call(const OutArgument& result, const std::vector<std::string>& arguments) {
  std::string call = std::string(" ") + (result.setter ? " v_return =" : "") + " callback (";
  std::string in = indent(call.size());
  std::string text = call + "data1";
  for (const std::string& argument : arguments) text += ",\n" + in + argument;
  put(text + ",\n" + in + "data2);\n");
}

void Generator::put_store_result(const OutArgument& result) {
  if (!result.setter) return;
  put("\n");
  put(std::string("  ") + result.setter + " (return_value, v_return);\n");
}

void Generator::write_generic_body(const std::string& signame, const Signature& signature) {
  const OutArgument& r = signature.rarg;
  std::vector<const InArgument*> values = value_args(signature);

  put("void\n");
  put_head(settings_.marshaller_prefix + "_" + signame + " (", GENERIC_PARAMETERS, true);

  put("{\n");
  std::vector<std::string> parameters, arguments;
  for (size_t k = 0; k < values.size(); ++k) {
    parameters.push_back(pad(values[k]->ctype) + " arg_" + num(k + 1));
    arguments.push_back(std::string(values[k]->getter) + " (param_values + " + num(k + 1) + ")");
  }
  put_callback_typedef(signame, r, "data1", parameters, "data2");

  put("  register YMarshalFunc_" + signame + " callback;\n");
  put("  register YCClosure *cc = (YCClosure*) closure;\n");
  put("  register ypointer data1, data2;\n");
  if (r.setter) put(std::string("  ") + r.ctype + " v_return;\n");

  put("\n");
  if (r.setter) put("  y_return_if_fail (return_value != NULL);\n");
  put("  y_return_if_fail (n_param_values == " + num(values.size() + 1) + ");\n");

  put_swap_data(signame, "y_value_peek_pointer (param_values + 0)");
  put_callback_call(r, arguments);
  put_store_result(r);
  put("}\n");
}

void Generator::write_valist_body(const std::string& signame, const Signature& signature) {
  const OutArgument& r = signature.rarg;
  std::vector<const InArgument*> values = value_args(signature);

  put("void\n");
  put_head(settings_.marshaller_prefix + "_" + signame + "v (", VALIST_PARAMETERS, true);

  put("{\n");
  std::vector<std::string> parameters, arguments;
  for (size_t i = 0; i < values.size(); ++i) {
    parameters.push_back(pad(values[i]->ctype) + " arg_" + num(i));
    arguments.push_back("arg" + num(i));
  }
  put_callback_typedef(signame, r, "instance", parameters, "data");

  put("  YCClosure *cc = (YCClosure*) closure;\n");
  put("  ypointer data1, data2;\n");
  put("  YMarshalFunc_" + signame + " callback;\n");
  for (size_t i = 0; i < values.size(); ++i)
    put(std::string("  ") + values[i]->ctype + " arg" + num(i) + ";\n");
  if (!values.empty()) put("  va_list args_copy;\n");
  if (r.setter) put(std::string("  ") + r.ctype + " v_return;\n");

  if (r.setter) {
    put("\n");
    put("  y_return_if_fail (return_value != NULL);\n");
  }

  if (!values.empty()) {
    put("\n");
    put("  Y_VA_COPY (args_copy, args);\n");
    for (size_t i = 0; i < values.size(); ++i) {
      const InArgument& arg = *values[i];
      put("  arg" + num(i) + " = (" + arg.ctype + ") va_arg (args_copy, " + arg.promoted_ctype + ");\n");
      if (arg.box) put(box_guard(arg, i) + "  arg" + num(i) + " = " + box_call(arg, i, arg.box) + ";\n");
    }
    put("  va_end (args_copy);\n");
  }

  put_swap_data(signame, "instance");
  put_callback_call(r, arguments);
  for (size_t i = 0; i < values.size(); ++i) {
    const InArgument& arg = *values[i];
    if (arg.unbox) put(box_guard(arg, i) + "  " + box_call(arg, i, arg.unbox) + ";\n");
  }
  put_store_result(r);
  put("}\n\n");
}

}  // namespace yarvel::genmarshal
