// yapplication: lists the installed D-Bus-activatable applications, launches them (optionally
// asking them to open files or URIs), invokes their actions and lists the actions named in their
// desktop entries. Every request to an application is one synchronous call of the interface
// "org.freedesktop.Application" on the session bus, addressed by the application id.
//
// The functions write what the user sees to `out` (results, requested help) and `err`
// (diagnostics), and return the program's exit status unless they say otherwise.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <yarvel/core/variant.h>

namespace yarvel {

/// One command of the help: the command word, its line in the command list, its own help line
/// and its argument pattern (null when it takes no arguments). All but `command` are translated
/// when shown.
struct HelpTopic {
  const char* command;
  const char* summary;
  const char* description;
  const char* synopsis;
};

/// A placeholder word of the synopses and what it stands for; both translated when shown.
struct HelpSubstvar {
  const char* var;
  const char* description;
};

/// The commands, in the order of the command list.
std::span<const HelpTopic> app_help_topics();
/// The placeholder words, in the order of the Arguments section.
std::span<const HelpSubstvar> app_help_substvars();

/// Runs yapplication with `args` (args[0] is the program name).
int app_main(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

/// The general help (no command) or the help of `command`. Shown on `out` with status 0 when
/// `requested` and the command is known (or none was named), else on `err` with status 1.
int app_help(bool requested, const std::optional<std::string>& command, std::FILE* out,
             std::FILE* err);

/// Whether args[0] is a usable application id (a valid bus name); says why not on `err`.
bool app_check_name(std::span<const std::string> args, const char* command, std::FILE* err);
/// Reports that `command` takes no arguments, with its help, on `err`; returns 1.
int app_no_args(const char* command, std::FILE* out, std::FILE* err);

int app_version(std::span<const std::string> args, std::FILE* out, std::FILE* err);
int app_list(std::span<const std::string> args, std::FILE* out, std::FILE* err);
int app_launch(std::span<const std::string> args, std::FILE* out, std::FILE* err);
int app_action(std::span<const std::string> args, std::FILE* out, std::FILE* err);
int app_list_actions(std::span<const std::string> args, std::FILE* out, std::FILE* err);

/// Asks the application to activate itself.
int app_activate(const std::string& app_id, std::FILE* err);
/// Calls `method_name` of "org.freedesktop.Application" on the application `app_id` over the
/// session bus with the argument tuple `parameters`, expecting an empty reply.
int app_call(const std::string& app_id, const std::string& method_name,
             const Variant& parameters, std::FILE* err);

/// The object path of the application `app_id`: "/" and the id, "." turned into "/" and "-"
/// into "_" ("a.b-c" gives "/a/b_c").
std::string app_path_for_id(const std::string& app_id);
/// The platform data sent with every request ("a{sv}"): "desktop-startup-id" with the value of
/// DESKTOP_STARTUP_ID when that is set, else empty.
Variant app_get_platform_data();

}  // namespace yarvel
