// yarvel-genmarshal: reads marshaller list files (one callback signature a line, such as
// "VOID:INT,BOOL") and writes C marshallers for them: prototypes for a header and/or function
// definitions that unpack YValues (and optionally a va_list) into a call of a C callback.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/core/scanner.h"

namespace yarvel::genmarshal {

inline constexpr const char* PROGRAM_NAME = "yarvel-genmarshal";
inline constexpr const char* STD_MARSHALLER_PREFIX = "y_cclosure_marshal";

/// Exit-status bits.
inline constexpr int EXIT_INPUT_ERROR = 1;
inline constexpr int EXIT_PAD_OVERFLOW = 2;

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
/// removes them; what is left are the input file names, in order. Stops at "--help" or
/// "--version". "--y-fatal-warnings" takes effect on the message log at once.
ArgsResult parse_args(std::vector<std::string>& args, Settings& settings);

/// The usage and version texts (written to standard error by the program).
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

/// The generator: writes everything to `out` as it goes and collects the exit-status bits.
class Generator {
 public:
  Generator(const Settings& settings, std::FILE* out);

  void write_preamble();
  /// Reads one input: "/dev/stdin" means standard input (duplicated, not opened by path).
  void read_file(const std::string& name);
  /// Reads signatures from a scanner that has its input set (used by read_file and tests).
  void read_input(Scanner& scanner);
  void write_postamble();

  int exit_status() const { return exit_status_; }
  void add_exit_bits(int bits) { exit_status_ |= bits; }

  /// The string left-justified in 12 columns; 12 or more characters get one space and a warning.
  std::string pad(const std::string& text);

 private:
  int parse_line(Scanner& scanner, Signature& signature);
  void process_signature(Signature& signature);
  void generate_marshal(const std::string& signame, const Signature& signature);
  void put_marshal_value_getters();
  void write_generic_prototype(const std::string& signame);
  void write_generic_body(const std::string& signame, const Signature& signature);
  void write_valist_prototype(const std::string& signame);
  void write_valist_body(const std::string& signame, const Signature& signature);
  void put(const std::string& text);

  Settings settings_;
  std::FILE* out_;
  int exit_status_ = 0;
  std::unordered_set<std::string> marshallers_;
  Scanner scanner_;
};

/// The scanner set up for marshaller lists: blanks but not line feeds skipped, "#" comments to
/// the end of the line (line feed included), C comments, identifiers of two or more characters.
ScannerConfig list_scanner_config();

}  // namespace yarvel::genmarshal
