// ydbus: the command-line client of the message bus. The frame (ydbus_frame.cpp) dispatches the
// command word through a table, rewrites the argument vector, sets up the connection and runs
// the completion protocol; the command handlers live in ydbus_call.cpp (call, emit),
// ydbus_introspect.cpp and ydbus_monitor.cpp; the candidate listers that the handlers call while
// completing are in ydbus_completion.cpp.
//
// Every handler takes one Invocation: the argument vector (rewritten in place: the command word
// goes, argument 0 becomes "PROGRAM COMMAND"), the completion request, and the two streams it
// writes to. A handler parses its options into an options struct of its own, so nothing outside
// the invocation holds state, and returns true when the command did its work.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/main_loop.h>
#include "base/core/option.h"
#include <yarvel/core/variant.h>
#include <yarvel/io/dbus_connection.h>
#include "base/io/introspection.h"

namespace yarvel::ydbus {

using Args = std::vector<std::string>;
using Word = std::optional<std::string>;

/// How long each bus call that only reads introspection data or lists names may take.
constexpr int LOOKUP_TIMEOUT_MS = 3000;

/// How long completing a command line may take in all, connecting included: the shell waits for
/// it at every TAB, and a bus that does not answer by then gives no candidates.
constexpr int COMPLETION_TIMEOUT_MS = 1000;

/// The end of a series of bus calls, or none: each call may take its own timeout, but none runs
/// past the end.
struct Deadline {
  std::optional<std::chrono::steady_clock::time_point> end;

  /// The end `ms` milliseconds from now.
  static Deadline in(int ms);
  /// Whether the end has come.
  bool passed() const;
  /// The timeout of the next call: `per_call_ms`, cut to what is left before the end, and at
  /// least 1 ms, so that a call made after the end fails at once as timed out.
  int call_timeout_ms(int per_call_ms) const;
  /// The earlier of this and `other`.
  Deadline earlier(const Deadline& other) const;
};

/// How long "introspect" may take in all, with "--recurse" too: no longer than one call may.
constexpr int INTROSPECT_TIMEOUT_MS = DBUS_DEFAULT_TIMEOUT_MS;

/// How deep below its start a walk of the object tree goes (introspect --recurse, and path
/// completion): a peer may describe a tree without end.
constexpr int MAX_WALK_DEPTH = 64;

/// Where a command writes: its output and its messages.
struct Streams {
  FILE* out = stdout;
  FILE* err = stderr;
};

/// Whether the tool is completing its own command line, with the word under the cursor and the
/// word before it.
struct Completion {
  bool requested = false;
  Word cur;
  Word prev;
  Deadline deadline;  // for the whole completion (COMPLETION_TIMEOUT_MS)
};

/// One run of a command.
struct Invocation {
  Args args;
  Completion completion;
  Streams streams;

  bool completing() const { return completion.requested; }
  FILE* out() const { return streams.out; }
  FILE* err() const { return streams.err; }
};

// ---- Frame (ydbus_frame.cpp) ----

/// The connection options, filled by the "connection" option group.
struct ConnectionOptions {
  bool system = false;
  bool session = false;
  Word address;
};

using Handler = bool (*)(Invocation& invocation);

/// A command: its word, the least and most argument count it accepts (argument 0 and the
/// command word included), whether it is recognised while completing, and its handler.
struct Command {
  std::string_view word;
  size_t least_args;
  size_t most_args;
  bool while_completing;
  Handler handler;
};

/// The commands, in the order in which the command word is compared.
extern const std::vector<Command> COMMANDS;

/// Runs the command that invocation.args names; returns the exit status (0 or 1).
int ydbus_run(Invocation& invocation);

/// The whole program: argv as main receives it; returns the exit status (0 or 1).
int ydbus_main(int argc, char** argv);

/// The usage text (option help with the command list), as printed by usage().
std::string usage_text(const Args& args);
/// Prints the usage text to `stream`.
void usage(const Args& args, FILE* stream);

/// Removes argument `num` (at most the argument count).
void remove_arg(size_t num, Args& args);
/// Removes the command word (argument 1, which must be `command`) and makes argument 0
/// "ARGV0 COMMAND".
void modify_argv0_for_command(Args& args, std::string_view command);

/// Handler skeleton, steps 1 and 2: removes the command word from the arguments and returns the
/// command's option context (built-in help off, the tool's text domain, the translated
/// `summary`), with the command's `entries` and the connection options filled into `connection`.
OptionContext command_option_context(Invocation& invocation, std::string_view command,
                                     const char* summary, const std::vector<OptionEntry>& entries,
                                     ConnectionOptions& connection);

/// A new option group holding the connection options, filled into `options`.
OptionGroup connection_get_group(ConnectionOptions& options);
/// The connection that `options` ask for, or null with *error set. Connecting (authentication
/// and the bus's greeting included) may take `timeout_ms` (the library's default when 0 or
/// negative).
std::shared_ptr<DBusConnection> connection_get_dbus_connection(const ConnectionOptions& options,
                                                               int timeout_ms, YError* error);

/// Handler skeleton, step 3: when completing, more than one argument remains and the last one is
/// `option`, removes it and returns true.
bool strip_completion_option(Invocation& invocation, std::string_view option);

/// Handler skeleton, steps 4 and 5: parses the options (printing the command's help on a
/// failure, unless completing) and connects (printing the connection error, or while completing
/// the endpoint candidates). Connecting may take as long as `timeout_seconds` (a "--timeout"
/// option, read once parsed) allows, else the library's default. Null when the handler is to
/// stop.
std::shared_ptr<DBusConnection> parse_and_connect(Invocation& invocation, OptionContext& context,
                                                  const ConnectionOptions& connection,
                                                  const int* timeout_seconds = nullptr);

/// The destination stage; false when the handler is to stop there.
bool destination_stage(Invocation& invocation, DBusConnection& connection, bool complete_names,
                       const Word& dest);
/// The object-path stage of call and introspect; false when the handler is to stop there.
bool object_path_stage(Invocation& invocation, DBusConnection& connection, bool complete_paths,
                       const Word& dest, const Word& path);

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

/// Candidates to streams.out, errors to streams.err; no bus call runs past `deadline`.
void print_names(const Streams& streams, DBusConnection& connection, bool include_unique_names,
                 const Deadline& deadline);
/// The objects with interfaces at and below `path`, each path offered once; the walk stops
/// silently MAX_WALK_DEPTH levels below `path`, and when `deadline` has passed.
void print_paths(const Streams& streams, DBusConnection& connection, const Word& name,
                 const std::string& path, const Deadline& deadline);
void print_methods(const Streams& streams, DBusConnection& connection, const Word& name,
                   const std::string& path, const Deadline& deadline);

// ---- Commands ----

bool handle_help(Invocation& invocation);
bool handle_complete(Invocation& invocation);
bool handle_emit(Invocation& invocation);
bool handle_call(Invocation& invocation);
bool handle_introspect(Invocation& invocation);
bool handle_monitor(Invocation& invocation);

// ---- Call and emit (ydbus_call.cpp) ----

struct EmitOptions {
  Word dest;
  Word object_path;
  Word signal;
  ConnectionOptions connection;
};

struct CallOptions {
  Word dest;
  Word object_path;
  Word method;
  int timeout = -1;  // seconds; -1 for the library's default
  ConnectionOptions connection;
};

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

struct IntrospectOptions {
  Word dest;
  Word object_path;
  bool xml = false;
  bool recurse = false;
  bool only_properties = false;
  ConnectionOptions connection;
};

/// The printer's state: the options, the streams, the text printed so far (not yet written to
/// streams.out), the paths that the walk has introspected, whether it has said that it stopped
/// at the depth limit or at its deadline (once is enough), the deadline of the whole walk and
/// that of the property values of the object being printed (LOOKUP_TIMEOUT_MS for all its
/// interfaces together, so that an object that does not answer costs one timeout).
struct IntrospectPrinter {
  IntrospectOptions options;
  Streams streams;
  std::string out;
  std::set<std::string> visited;
  bool depth_reported = false;
  bool deadline_reported = false;
  Deadline walk;
  Deadline properties;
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

struct MonitorOptions {
  Word dest;
  Word object_path;
  ConnectionOptions connection;
};

/// What a running monitor follows: its options, its streams, the loop it runs in, and the
/// current signal subscription (0 for none; there is one exactly while the watched name has an
/// owner, or, on a peer connection without a destination, while monitoring).
struct Monitor {
  MonitorOptions options;
  Streams streams;
  unsigned filter_id = 0;
  MainLoop* loop = nullptr;  // quit when the output cannot be written
  int write_errno = 0;       // why the output could not be written
};

void monitor_on_name_appeared(Monitor& monitor, DBusConnection& connection,
                              const std::string& name, const std::string& name_owner);
void monitor_on_name_vanished(Monitor& monitor, DBusConnection& connection,
                              const std::string& name);
void monitor_signal_cb(Monitor& monitor, const std::string& object_path,
                       const std::string& interface_name, const std::string& signal_name,
                       const YVariant& parameters);

}  // namespace yarvel::ydbus
