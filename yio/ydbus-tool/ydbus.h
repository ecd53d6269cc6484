// ydbus: the command-line client of the message bus. The frame (ydbus_frame.cpp) dispatches the
// command word, rewrites the argument vector, sets up the connection and runs the completion
// protocol; the command handlers live in ydbus_call.cpp (call, emit), ydbus_introspect.cpp and
// ydbus_monitor.cpp; the candidate listers that the handlers call while completing are in
// ydbus_completion.cpp.
//
// Every handler takes the argument vector (rewritten in place: the command word goes, argument 0
// becomes "PROGRAM COMMAND"), whether the tool is completing, and the word under the cursor and
// the word before it. It returns true when the command did its work.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/option.h"
#include "base/core/variant.h"
#include "base/io/dbus_connection.h"
#include "base/io/introspection.h"

namespace yarvel::ydbus {

using Args = std::vector<std::string>;
using Word = std::optional<std::string>;

// ---- Frame (ydbus_frame.cpp) ----

/// The connection options, filled by the "connection" option group.
extern bool opt_connection_system;
extern bool opt_connection_session;
extern std::optional<std::string> opt_connection_address;

/// The whole program: argv as main receives it; returns the exit status (0 or 1).
int ydbus_main(int argc, char** argv);

/// The usage text (option help with the command list), as printed by usage().
std::string usage_text(Args& args);
/// Prints the usage text to standard output when `use_stdout`, else to standard error.
void usage(Args& args, bool use_stdout);

/// Removes argument `num` (at most the argument count).
void remove_arg(size_t num, Args& args);
/// Removes the command word (argument 1, which must be `command`) and makes argument 0
/// "ARGV0 COMMAND".
void modify_argv0_for_command(Args& args, std::string_view command);

/// A new option group holding the connection options.
OptionGroup connection_get_group();
/// The connection that the connection options ask for, or null with *error set.
std::shared_ptr<DBusConnection> connection_get_dbus_connection(YError* error);

/// Handler skeleton, step 3: when completing, more than one argument remains and the last one is
/// `option`, removes it and returns true.
bool strip_completion_option(Args& args, bool request_completion, std::string_view option);

/// Handler skeleton, steps 4 and 5: parses the options (printing the command's help on a
/// failure, unless completing) and connects (printing the connection error, or while completing
/// the endpoint candidates). Null when the handler is to stop.
std::shared_ptr<DBusConnection> parse_and_connect(OptionContext& context, Args& args,
                                                  bool request_completion,
                                                  const Word& completion_prev);

/// The destination stage; false when the handler is to stop there.
bool destination_stage(DBusConnection& connection, bool complete_names, const Word& dest,
                       bool request_completion, const Word& completion_prev);
/// The object-path stage of call and introspect; false when the handler is to stop there.
bool object_path_stage(DBusConnection& connection, bool complete_paths, const Word& dest,
                       const Word& path, bool request_completion, const Word& completion_prev);

// ---- Completion (ydbus_completion.cpp) ----

/// A copy of the word of `s` at `cursor` (which must lie within s, 0 to its length), or none for
/// an empty `s`; *begins_at (when given) receives where the word begins, -1 for none.
Word pick_word_at(std::string_view s, size_t cursor, long* begins_at);

/// What the "complete" command works on: the split line and the words at and before the cursor.
struct CompletionRequest {
  Args words;
  Word cur;
  Word prev;
};
/// Reads LINE and POINT of "complete LINE POINT". None when POINT is not a whole base-10 number
/// or LINE does not split into words. A POINT beyond the line is taken as its end, a negative
/// one as its start.
std::optional<CompletionRequest> completion_request(std::string_view line, std::string_view point);

/// The parent that "--object-path" completion lists below: "/org/foo/ba" → "/org/foo",
/// "/or" → "/", "/" → "/"; a text without "/" stays whole.
std::string completion_parent_path(std::string_view path);

void print_names(DBusConnection& connection, bool include_unique_names);
void print_paths(DBusConnection& connection, const Word& name, const std::string& path);
void print_methods(DBusConnection& connection, const Word& name, const std::string& path);

// ---- Commands ----

bool handle_emit(Args& args, bool request_completion, const Word& completion_cur,
                 const Word& completion_prev);
bool handle_call(Args& args, bool request_completion, const Word& completion_cur,
                 const Word& completion_prev);
bool handle_introspect(Args& args, bool request_completion, const Word& completion_cur,
                       const Word& completion_prev);
bool handle_monitor(Args& args, bool request_completion, const Word& completion_cur,
                    const Word& completion_prev);

// ---- Call and emit (ydbus_call.cpp) ----

/// The types of the input arguments of a method, from the object's introspection data.
std::optional<std::vector<YVariantType>> call_helper_get_method_in_signature(
    DBusConnection& connection, const Word& dest, const std::string& path,
    const std::string& interface_name, const std::string& method_name, YError* error);

/// The fallback parse of a word: the word in double quotes, its double quotes escaped.
std::optional<YVariant> _y_variant_parse_me_harder(const YVariantType* type,
                                                   std::string_view given_str, YError* error);

/// Parses one positional word as a value (of `type` when given), falling back to the word as a
/// quoted string. On failure *report holds the context report of the first attempt.
std::optional<YVariant> parse_argument(std::string_view word, const YVariantType* type,
                                       std::string* report);

/// The timeout in milliseconds for "--timeout": positive seconds × 1000 (capped at the largest
/// int), other values unchanged.
int call_timeout_ms(int seconds);

// ---- Introspection printer (ydbus_introspect.cpp) ----

/// Options of introspect that the printer reads.
struct IntrospectOptions {
  Word dest;
  bool xml = false;
  bool recurse = false;
  bool only_properties = false;
};

/// The printer's state: the options and the text printed so far (standard output).
struct IntrospectPrinter {
  IntrospectOptions options;
  std::string out;
};

bool introspect_do(IntrospectPrinter& printer, DBusConnection* connection,
                   const std::string& object_path, int indent);
void dump_node(IntrospectPrinter& printer, DBusConnection* connection, const Word& name,
               const DBusNodeInfo& node, int indent, const Word& object_path, bool recurse);
void dump_interface(IntrospectPrinter& printer, DBusConnection* connection, const Word& name,
                    const DBusInterfaceInfo& interface, int indent, const Word& object_path);
void dump_method(std::string& out, const DBusMethodInfo& method, int indent);
void dump_signal(std::string& out, const DBusSignalInfo& signal, int indent);
void dump_property(std::string& out, const DBusPropertyInfo& property, int indent,
                   const YVariant* value);
void dump_arg(std::string& out, const DBusArgInfo& arg, int indent, std::string_view direction,
              bool ignore_indent, bool include_newline);
void dump_annotation(std::string& out, const DBusAnnotationInfo& annotation, int indent,
                     bool ignore_indent);
size_t count_args(const std::optional<std::vector<DBusArgInfo>>& args);

// ---- Monitor (ydbus_monitor.cpp) ----

void monitor_on_name_appeared(DBusConnection& connection, const std::string& name,
                              const std::string& name_owner);
void monitor_on_name_vanished(DBusConnection& connection, const std::string& name);
void monitor_signal_cb(DBusConnection& connection, const std::string& sender_name,
                       const std::string& object_path, const std::string& interface_name,
                       const std::string& signal_name, const YVariant& parameters);

}  // namespace yarvel::ydbus
