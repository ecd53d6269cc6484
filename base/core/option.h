// The command-line option parser. A tool declares its options as one table of OptionEntry
// records; the same table drives parsing and the help text.
//
//   std::optional<std::string> target;
//   bool strict = false;
//   OptionContext context(_("DIRECTORY"));
//   context.set_translation_domain(TEXT_DOMAIN);
//   context.add_main_entries({
//       {"targetdir", 0, 0, OptionArg::Filename, &target, N_("where to store the file"), N_("DIRECTORY")},
//       {"strict", 0, 0, OptionArg::None, &strict, N_("Abort on any errors")},
//   });
//   YError error;
//   if (!context.parse(args, &error)) { print error.message; exit 1; }
//   if (auto help = context.help_request()) { print *help on standard output; exit 0; }
//
// Syntax: "--name=value", "--name value", "-n value", "-nvalue", clustered flags "-abc", and
// "--" ends the options. Options and other arguments may be mixed; parsing removes the options
// and leaves args[0] and the other arguments in their order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <yarvel/core/error.h>

namespace yarvel {

/// Errors of the command-line parser.
enum class OptionError { UnknownOption, BadValue, Failed };
/// The domain of OptionError codes.
constexpr ErrorDomain error_domain(OptionError) { return {"yarvel-option"}; }

enum class OptionArg {
  None,           // a flag; target bool*, set to true
  String,         // target std::optional<std::string>*
  Filename,       // target std::optional<std::string>*
  StringArray,    // target std::vector<std::string>*, one element per use, in order
  FilenameArray,  // target std::vector<std::string>*
  Int,            // target int*, decimal, "0x" hexadecimal or leading-"0" octal
};

enum OptionFlags : unsigned {
  OPTION_FLAG_NONE = 0,
  OPTION_FLAG_HIDDEN = 1u << 0,  // accepted, but not shown in the help text
};

using OptionTarget =
    std::variant<std::monostate, bool*, int*, std::optional<std::string>*, std::vector<std::string>*>;

struct OptionEntry {
  const char* long_name = nullptr;         // without the leading "--"; required
  char short_name = 0;                     // 0 for none
  unsigned flags = OPTION_FLAG_NONE;
  OptionArg arg = OptionArg::None;
  OptionTarget target;                     // must match `arg` (see OptionArg)
  const char* description = nullptr;       // untranslated; translated through the domain
  const char* arg_description = nullptr;   // shown as "--name=ARG"; untranslated
};

/// A set of options with its own section in the help text. `name` gives the help option
/// "--help-NAME"; `title` heads the section ("Connection Endpoint Options:"); `help_text`
/// describes "--help-NAME" among the help options.
class OptionGroup {
 public:
  OptionGroup(std::string name, std::string title, std::string help_text);
  /// Appends entries; an entry whose target does not fit its argument kind is refused with a
  /// critical warning.
  void add_entries(const std::vector<OptionEntry>& entries);
  /// The gettext domain for the title, help text and descriptions ("" = no translation).
  void set_translation_domain(std::string domain);

  const std::string& name() const { return name_; }

 private:
  friend class OptionContext;
  std::string name_, title_, help_text_, domain_;
  std::vector<OptionEntry> entries_;
};

class OptionContext {
 public:
  /// `parameter_text` follows "[OPTION...]" in the usage line ("DIRECTORY", "FILE", "").
  explicit OptionContext(std::string parameter_text = {});

  /// Text shown after the usage line, before the options.
  void set_summary(std::string summary);
  /// Text shown after the options.
  void set_description(std::string description);
  /// The gettext domain of the main entries, parameter text, summary and description
  /// ("" = no translation).
  void set_translation_domain(std::string domain);
  /// Built-in help options -h, -?, --help, --help-all, --help-GROUP (on by default).
  void set_help_enabled(bool enabled);
  /// Leaves unknown options in the arguments instead of failing. A cluster of short options
  /// holding an unknown letter is left whole.
  void set_ignore_unknown_options(bool ignore);
  /// The name shown in the usage line; by default the base name of args[0] of the last parse,
  /// or the log's program name before any parse.
  void set_program_name(std::string name);

  void add_main_entries(const std::vector<OptionEntry>& entries);
  void add_group(OptionGroup group);

  /// Parses and removes the options of `args` (args[0] is the program and stays). Returns false
  /// with the first error (OptionError::UnknownOption or BadValue), leaving `args` and every
  /// target untouched. A help option stops the parse: it returns true and help_request() then
  /// gives the text asked for.
  [[nodiscard]] bool parse(std::vector<std::string>& args, YError* error);

  /// After a successful parse: the help text that a built-in help option asked for.
  const std::optional<std::string>& help_request() const { return help_request_; }

  /// The help text: usage line, summary, help options, the main entries, then the groups (all of
  /// them, or none when `main_only`), then the description. A non-empty `group` gives the usage
  /// line and that group's section only.
  std::string help(bool main_only = false, std::string_view group = {}) const;

 private:
  const OptionEntry* find_long(std::string_view name, std::string* domain) const;
  const OptionEntry* find_short(char letter, std::string* domain) const;
  std::string usage_program() const;

  std::string parameter_text_, summary_, description_, domain_, program_name_, parsed_program_;
  bool help_enabled_ = true;
  bool ignore_unknown_ = false;
  OptionGroup main_group_;
  std::vector<OptionGroup> groups_;
  std::optional<std::string> help_request_;
};

}  // namespace yarvel
