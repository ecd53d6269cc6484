#include "yobject/yarvel-genmarshal/genmarshal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <yarvel/core/error.h>
#include "base/core/i18n.h"
#include "base/core/log.h"

namespace yarvel::genmarshal {
namespace {

struct ArgRow {
  const char* keyword;
  const char* sig_name;
  const char* ctype;
  const char* promoted_ctype;
  const char* getter;
  const char* box;
  const char* unbox;
  bool box_ignores_static;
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

struct ReturnRow {
  const char* keyword;
  const char* sig_name;
  const char* ctype;
  const char* setter;
};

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

struct PeekRow {
  const char* name;
  const char* checked;
  const char* direct;
};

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

constexpr size_t PAD_WIDTH = 12;
constexpr size_t PEEK_DEFINE_WIDTH = 41;

std::string indent(size_t n) { return std::string(n, ' '); }

std::string num(long value) { return std::to_string(value); }

std::vector<const InArgument*> value_args(const Signature& signature) {
  std::vector<const InArgument*> out;
  for (const InArgument& arg : signature.args)
    if (arg.getter) out.push_back(&arg);
  return out;
}

// The condition under which a va_list argument is copied or released.
std::string box_guard(const InArgument& arg, size_t i) {
  std::string text = "  if (";
  if (!arg.box_ignores_static)
    text += "(param_types[" + num(i) + "] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && ";
  text += "arg" + num(i) + " != NULL)\n  ";
  return text;
}

}  // namespace

// ---- Command line ----

ArgsResult parse_args(std::vector<std::string>& args, Settings& settings) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--header") {
      settings.gen_cheader = true;
    } else if (arg == "--body") {
      settings.gen_cbody = true;
    } else if (arg == "--skip-source") {
      settings.skip_ploc = true;
    } else if (arg == "--nostdinc") {
      settings.std_includes = false;
    } else if (arg == "--stdinc") {
      settings.std_includes = true;
    } else if (arg == "--internal") {
      settings.gen_internal = true;
    } else if (arg == "--valist-marshallers") {
      settings.gen_valist = true;
    } else if (arg.starts_with("--prefix=")) {
      settings.marshaller_prefix = arg.substr(std::strlen("--prefix="));
    } else if (arg == "--prefix") {
      // The value is the next argument; a trailing "--prefix" is dropped.
      if (i + 1 < args.size()) settings.marshaller_prefix = args[++i];
    } else if (arg == "-h" || arg == "-?" || arg == "--help") {
      return ArgsResult::Help;
    } else if (arg == "-v" || arg == "--version") {
      return ArgsResult::Version;
    } else if (arg == "--y-fatal-warnings") {
      log_make_warnings_fatal();
    } else {
      rest.push_back(arg);
    }
  }
  args = std::move(rest);
  return ArgsResult::Run;
}

std::string usage_text() {
  std::string text = "Usage:\n";
  text += "  ";
  text += PROGRAM_NAME;
  text += " [OPTION...] [FILES...]\n\n"
          "Help Options:\n"
          "  -h, --help                 Show this help message\n\n"
          "Utility Options:\n"
          "  --header                   Generate C headers\n"
          "  --body                     Generate C code\n"
          "  --prefix=string            Specify marshaller prefix\n"
          "  --skip-source              Skip source location comments\n"
          "  --stdinc, --nostdinc       Include/use standard marshallers\n"
          "  --internal                 Mark generated functions as internal\n"
          "  --valist-marshallers       Generate va_list marshallers\n"
          "  -v, --version              Print version informations\n"
          "  --y-fatal-warnings         Make warnings fatal (abort)\n";
  return text;
}

std::string version_text() {
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(library_version(), "%u.%u.%u", &major, &minor, &micro);
  char line[128];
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
  config.skip_characters = " \t\r";
  config.identifier_first = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  config.identifier_nth = "abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  config.comment_single = "#\n";
  config.skip_comment_multi = true;
  config.identifier_1char = false;
  return config;
}

// ---- Generator ----

Generator::Generator(const Settings& settings, std::FILE* out)
    : settings_(settings), out_(out), scanner_(list_scanner_config()) {
  if (settings_.std_includes)
    for (const char* name : STANDARD_MARSHALLERS) marshallers_.insert(name);
  scanner_.set_message_handler([](std::string_view message, bool) {
    std::fflush(stdout);
    std::string line(message);
    line += '\n';
    std::fputs(line.c_str(), stderr);
  });
}

void Generator::put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), out_); }

std::string Generator::pad(const std::string& text) {
  if (text.size() >= PAD_WIDTH) {
    log_printf(LOG_DOMAIN_GENMARSHAL, LOG_LEVEL_WARNING, "overfull string (%u bytes) for padspace",
               static_cast<unsigned>(text.size()));
    exit_status_ |= EXIT_PAD_OVERFLOW;
    return text + " ";
  }
  return text + std::string(PAD_WIDTH - text.size(), ' ');
}

void Generator::write_preamble() {
  const std::string& p = settings_.marshaller_prefix;
  put("\n");
  if (settings_.gen_cheader && settings_.std_includes) {
    put("#ifndef __" + p + "_MARSHAL_H__\n");
    put("#define __" + p + "_MARSHAL_H__\n\n");
  }
  if ((settings_.gen_cheader || settings_.gen_cbody) && settings_.std_includes)
    put("#include\t<yarvel-object.h>\n\n");
  if (settings_.gen_cheader) put("Y_BEGIN_DECLS\n");
  if (settings_.gen_cbody) put_marshal_value_getters();
}

void Generator::put_marshal_value_getters() {
  auto define = [&](const PeekRow& row, const char* expansion) {
    std::string head = std::string("#define y_marshal_value_peek_") + row.name + "(v)";
    if (head.size() < PEEK_DEFINE_WIDTH) head.resize(PEEK_DEFINE_WIDTH, ' ');
    put(head + expansion + "\n");
  };
  put("\n");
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
  if (settings_.gen_cheader) {
    put("\nY_END_DECLS\n");
    if (settings_.std_includes)
      put("\n#endif /* __" + settings_.marshaller_prefix + "_MARSHAL_H__ */\n");
  }
  put("\n");
}

void Generator::read_file(const std::string& name) {
  int fd = name == "/dev/stdin" ? ::dup(STDIN_FILENO) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log_printf(LOG_DOMAIN_GENMARSHAL, LOG_LEVEL_WARNING, "failed to open \"%s\": %s", name.c_str(),
               errno_text(errno).c_str());
    exit_status_ |= EXIT_INPUT_ERROR;
    return;
  }
  scanner_.input_file(fd, name);
  read_input(scanner_);
  // A read that fails (a directory, an I/O error) must not pass for an empty input.
  if (int err = scanner_.read_error()) {
    log_printf(LOG_DOMAIN_GENMARSHAL, LOG_LEVEL_WARNING, "failed to read \"%s\": %s", name.c_str(),
               errno_text(err).c_str());
    exit_status_ |= EXIT_INPUT_ERROR;
  }
  ::close(fd);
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
      exit_status_ |= EXIT_INPUT_ERROR;
      break;
    }
    scanner.peek_next_token();
  } while (!scanner.eof());
}

int Generator::parse_line(Scanner& scanner, Signature& signature) {
  if (scanner.get_next_token() != SCANNER_TOKEN_IDENTIFIER) return SCANNER_TOKEN_IDENTIFIER;
  signature.rarg.keyword = scanner.text();
  signature.ploc = scanner.input_name() + ":" + std::to_string(scanner.token_line());

  if (scanner.get_next_token() != ':') return ':';
  if (scanner.get_next_token() != SCANNER_TOKEN_IDENTIFIER) return SCANNER_TOKEN_IDENTIFIER;
  signature.args.push_back(InArgument{scanner.text()});
  while (scanner.peek_next_token() == ',') {
    scanner.get_next_token();
    if (scanner.get_next_token() != SCANNER_TOKEN_IDENTIFIER) return SCANNER_TOKEN_IDENTIFIER;
    signature.args.push_back(InArgument{scanner.text()});
  }
  if (scanner.get_next_token() != '\n') return '\n';
  return SCANNER_TOKEN_NONE;
}

void Generator::process_signature(Signature& signature) {
  if (!complete_out_arg(signature.rarg)) {
    log_printf(LOG_DOMAIN_GENMARSHAL, LOG_LEVEL_WARNING, "unknown type: %s",
               signature.rarg.keyword.c_str());
    exit_status_ |= EXIT_INPUT_ERROR;
    return;
  }
  for (InArgument& arg : signature.args) {
    if (!complete_in_arg(arg)) {
      log_printf(LOG_DOMAIN_GENMARSHAL, LOG_LEVEL_WARNING, "unknown type: %s", arg.keyword.c_str());
      exit_status_ |= EXIT_INPUT_ERROR;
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
      write_generic_prototype(signame);
  }
  if (settings_.gen_cbody && !standard) write_generic_body(signame, signature);
  if (settings_.gen_cheader && settings_.gen_valist) {
    if (standard)
      put("#define " + p + "_" + signame + "v\t" + STD_MARSHALLER_PREFIX + "_" + signame + "v\n");
    else
      write_valist_prototype(signame);
  }
  if (settings_.gen_cbody && settings_.gen_valist && !standard) write_valist_body(signame, signature);
}

void Generator::write_generic_prototype(const std::string& signame) {
  std::string head = settings_.gen_internal ? "Y_GNUC_INTERNAL " : "extern ";
  head += "void ";
  head += settings_.marshaller_prefix + "_" + signame + " (";
  std::string in = indent(head.size());
  put(head);
  put("YClosure     *closure,\n");
  put(in + "YValue       *return_value,\n");
  put(in + "yuint         n_param_values,\n");
  put(in + "const YValue *param_values,\n");
  put(in + "ypointer      invocation_hint,\n");
  put(in + "ypointer      marshal_data);\n");
}

void Generator::write_valist_prototype(const std::string& signame) {
  std::string head = settings_.gen_internal ? "Y_GNUC_INTERNAL " : "extern ";
  head += "void ";
  head += settings_.marshaller_prefix + "_" + signame + "v (";
  std::string in = indent(head.size());
  put(head);
  put("YClosure     *closure,\n");
  put(in + "YValue       *return_value,\n");
  put(in + "ypointer      instance,\n");
  put(in + "va_list       args,\n");
  put(in + "ypointer      marshal_data,\n");
  put(in + "int           n_params,\n");
  put(in + "YType        *param_types);\n");
}

void Generator::write_generic_body(const std::string& signame, const Signature& signature) {
  const OutArgument& r = signature.rarg;
  std::vector<const InArgument*> values = value_args(signature);

  put("void\n");
  std::string head = settings_.marshaller_prefix + "_" + signame + " (";
  std::string in = indent(head.size());
  put(head);
  put("YClosure     *closure,\n");
  put(in + "YValue       *return_value Y_GNUC_UNUSED,\n");
  put(in + "yuint         n_param_values,\n");
  put(in + "const YValue *param_values,\n");
  put(in + "ypointer      invocation_hint Y_GNUC_UNUSED,\n");
  put(in + "ypointer      marshal_data)\n");

  put("{\n");
  std::string typedef_head = std::string("  typedef ") + r.ctype + " (*YMarshalFunc_" + signame + ") (";
  std::string tin = indent(typedef_head.size());
  put(typedef_head);
  put(pad("ypointer") + " data1,\n");
  for (size_t k = 0; k < values.size(); ++k)
    put(tin + pad(values[k]->ctype) + " arg_" + num(k + 1) + ",\n");
  put(tin + pad("ypointer") + " data2);\n");

  put("  register YMarshalFunc_" + signame + " callback;\n");
  put("  register YCClosure *cc = (YCClosure*) closure;\n");
  put("  register ypointer data1, data2;\n");
  if (r.setter) put(std::string("  ") + r.ctype + " v_return;\n");

  put("\n");
  if (r.setter) put("  y_return_if_fail (return_value != NULL);\n");
  put("  y_return_if_fail (n_param_values == " + num(values.size() + 1) + ");\n");

  put("\n");
  put("  if (Y_CCLOSURE_SWAP_DATA (closure))\n    {\n");
  put("      data1 = closure->data;\n");
  put("      data2 = y_value_peek_pointer (param_values + 0);\n");
  put("    }\n  else\n    {\n");
  put("      data1 = y_value_peek_pointer (param_values + 0);\n");
  put("      data2 = closure->data;\n");
  put("    }\n");
  put("  callback = (YMarshalFunc_" + signame + ") (marshal_data ? marshal_data : cc->callback);\n");
  put("\n");

  std::string call = std::string(" ") + (r.setter ? " v_return =" : "") + " callback (";
  std::string cin = indent(call.size());
  put(call);
  put("data1,\n");
  for (size_t k = 0; k < values.size(); ++k)
    put(cin + values[k]->getter + " (param_values + " + num(k + 1) + "),\n");
  put(cin + "data2);\n");

  if (r.setter) {
    put("\n");
    put(std::string("  ") + r.setter + " (return_value, v_return);\n");
  }
  put("}\n");
}

void Generator::write_valist_body(const std::string& signame, const Signature& signature) {
  const OutArgument& r = signature.rarg;
  std::vector<const InArgument*> values = value_args(signature);

  put("void\n");
  std::string head = settings_.marshaller_prefix + "_" + signame + "v (";
  std::string in = indent(head.size());
  put(head);
  put("YClosure     *closure,\n");
  put(in + "YValue       *return_value,\n");
  put(in + "ypointer      instance,\n");
  put(in + "va_list       args,\n");
  put(in + "ypointer      marshal_data,\n");
  put(in + "int           n_params,\n");
  put(in + "YType        *param_types)\n");

  put("{\n");
  std::string typedef_head = std::string("  typedef ") + r.ctype + " (*YMarshalFunc_" + signame + ") (";
  std::string tin = indent(typedef_head.size());
  put(typedef_head);
  put(pad("ypointer") + " instance");
  for (size_t i = 0; i < values.size(); ++i)
    put(",\n" + tin + pad(values[i]->ctype) + " arg_" + num(i));
  put(",\n" + tin + pad("ypointer") + " data);\n");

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
      std::string n = num(i);
      put("  arg" + n + " = (" + arg.ctype + ") va_arg (args_copy, " + arg.promoted_ctype + ");\n");
      if (!arg.box) continue;
      put(box_guard(arg, i));
      if (arg.box_takes_type)
        put("  arg" + n + " = " + arg.box + " (param_types[" + n + "] & ~Y_SIGNAL_TYPE_STATIC_SCOPE, arg" + n + ");\n");
      else
        put("  arg" + n + " = " + arg.box + " (arg" + n + ");\n");
    }
    put("  va_end (args_copy);\n");
  }

  put("\n");
  put("  if (Y_CCLOSURE_SWAP_DATA (closure))\n    {\n");
  put("      data1 = closure->data;\n");
  put("      data2 = instance;\n");
  put("    }\n  else\n    {\n");
  put("      data1 = instance;\n");
  put("      data2 = closure->data;\n");
  put("    }\n");
  put("  callback = (YMarshalFunc_" + signame + ") (marshal_data ? marshal_data : cc->callback);\n");
  put("\n");

  std::string call = std::string(" ") + (r.setter ? " v_return =" : "") + " callback (";
  std::string cin = indent(call.size());
  put(call);
  put("data1");
  for (size_t i = 0; i < values.size(); ++i) put(",\n" + cin + "arg" + num(i));
  put(",\n" + cin + "data2);\n");

  for (size_t i = 0; i < values.size(); ++i) {
    const InArgument& arg = *values[i];
    if (!arg.unbox) continue;
    std::string n = num(i);
    put(box_guard(arg, i));
    if (arg.box_takes_type)
      put(std::string("  ") + arg.unbox + " (param_types[" + n + "] & ~Y_SIGNAL_TYPE_STATIC_SCOPE, arg" + n + ");\n");
    else
      put(std::string("  ") + arg.unbox + " (arg" + n + ");\n");
  }

  if (r.setter) {
    put("\n");
    put(std::string("  ") + r.setter + " (return_value, v_return);\n");
  }
  put("}\n\n");
}

}  // namespace yarvel::genmarshal
