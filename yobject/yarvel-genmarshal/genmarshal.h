// yarvel-genmarshal: reads marshaller list files (one callback signature a line, such as
// "VOID:INT,BOOL") and writes C marshallers for them: prototypes for a header and/or function
// definitions that unpack YValues (and optionally a va_list) into a call of a C callback.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/core/scanner.h"

namespace yarvel::genmarshal {

inline constexpr const char* PROGRAM_NAME = "yarvel-genmarshal";
inline constexpr const char* STD_MARSHALLER_PREFIX = "y_cclosure_marshal";

struct Settings {
  std::string marshaller_prefix = "y_cclosure_user_marshal";
  bool gen_cheader = false;
  bool gen_cbody = false;
  bool gen_internal = false;
  bool gen_valist = false;
  bool skip_ploc = false;
  bool std_includes = true;
};

enum class ArgsResult { Run, Help, Version };

/// Applies the options among `args` (the arguments after the program name) left to right and
/// removes them; what is left are the input file names, in order (an argument that is no option
/// is a file, whatever it looks like). Stops at "--help" or "--version". "--y-fatal-warnings"
/// sets `fatal_warnings`, which the program applies to its message log.
ArgsResult parse_args(std::vector<std::string>& args, Settings& settings, bool& fatal_warnings);

/// The usage text, made from the option table, and the version text (written to standard error
/// by the program).
std::string usage_text();
std::string version_text();

/// One argument type of a signature, completed from the argument table.
struct InArgument {
  std::string keyword;  // as written
  const char* sig_name = nullptr;
  const char* ctype = nullptr;
  const char* promoted_ctype = nullptr;
  const char* getter = nullptr;  // null: the type carries no value
  const char* box = nullptr;
  const char* unbox = nullptr;
  bool box_ignores_static = false;
  bool box_takes_type = false;
};

/// The return type of a signature, completed from the return table.
struct OutArgument {
  std::string keyword;
  const char* sig_name = nullptr;
  const char* ctype = nullptr;
  const char* setter = nullptr;  // null: no result
};

struct Signature {
  std::string ploc;  // "input:line"
  OutArgument rarg;
  std::vector<InArgument> args;
};

bool complete_in_arg(InArgument& arg);
bool complete_out_arg(OutArgument& arg);

/// A problem found while generating, handed to the program as it happens so that it reaches
/// standard error in order with the output: a line of the list scanner ("input:2: error: ..."),
/// printed as it stands, or a warning for the message log.
struct Diagnostic {
  enum class Kind { ScannerMessage, Warning };
  Kind kind;
  std::string message;
};
using DiagnosticHandler = std::function<void(const Diagnostic&)>;

/// What went wrong over the whole run; the program turns it into its exit status.
struct Outcome {
  bool input_failed = false;  // an input that could not be read or did not parse
  bool pad_overflowed = false;  // a C type too wide for the padded columns
};

/// One parameter of a marshaller's own parameter list, as declared and defined.
struct Parameter {
  const char* declaration;    // "YValue       *return_value"
  bool unused_in_definition;  // marked Y_GNUC_UNUSED where the function is defined
};

/// The generator: writes everything to `out` as it goes and reports problems to `report`.
class Generator {
 public:
  Generator(const Settings& settings, std::FILE* out, DiagnosticHandler report);

  void write_preamble();
  /// Reads one input: "/dev/stdin" means standard input (duplicated, not opened by path).
  void read_file(const std::string& name);
  /// Reads signatures from a scanner that has its input set (used by read_file and tests).
  void read_input(Scanner& scanner);
  void write_postamble();

  const Outcome& outcome() const { return outcome_; }

  /// The string left-justified in 12 columns; 12 or more characters get one space and a warning.
  std::string pad(const std::string& text);

 private:
  int parse_line(Scanner& scanner, Signature& signature);
  void process_signature(Signature& signature);
  void generate_marshal(const std::string& signame, const Signature& signature);
  void put_marshal_value_getters();
  void write_prototype(const std::string& name, std::span<const Parameter> parameters);
  void put_head(const std::string& head, std::span<const Parameter> parameters, bool definition);
  void put_callback_typedef(const std::string& signame, const OutArgument& result,
                            const std::string& first, const std::vector<std::string>& middle,
                            const std::string& last);
  void put_swap_data(const std::string& signame, const char* instance);
  void put_callback_call(const OutArgument& result, const std::vector<std::string>& arguments);
  void put_store_result(const OutArgument& result);
  void write_generic_body(const std::string& signame, const Signature& signature);
  void write_valist_body(const std::string& signame, const Signature& signature);
  void warn(std::string message);
  void put(const std::string& text);

  Settings settings_;
  std::FILE* out_;
  DiagnosticHandler report_;
  Outcome outcome_;
  std::unordered_set<std::string> marshallers_;
  Scanner scanner_;
};

/// The scanner set up for marshaller lists: blanks but not line feeds skipped, "#" comments to
/// the end of the line (line feed included), C comments, identifiers of two or more characters.
ScannerConfig list_scanner_config();

}  // namespace yarvel::genmarshal
