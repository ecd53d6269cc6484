// ydbus: the command-line client of the message bus. The frame (ydbus_frame.cpp) dispatches the
// command word through the command table and takes every command through the steps they share
// (argument rewriting, options, connection, destination and object path); the command handlers
// live in ydbus_call.cpp (call, emit), ydbus_introspect.cpp and ydbus_monitor.cpp; they hand what
// they find to a renderer (ydbus_render.cpp), which alone formats the output. The candidate
// listers that the handlers call while completing are in ydbus_completion.cpp.
//
// Every handler takes one Invocation: the argument vector (rewritten in place: the command word
// goes, argument 0 becomes "PROGRAM COMMAND"), the completion request, the two streams and the
// renderer. A handler parses its options into an options struct of its own, so nothing outside
// the invocation holds state, and returns true when the command did its work.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/main_loop.h>
#include "base/core/i18n.h"
#include "base/core/option.h"
#include <yarvel/core/variant.h>
#include <yarvel/io/dbus_connection.h>
#include <yarvel/io/dbus_introspection.h>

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

class Renderer;

/// One run of a command.
struct Invocation {
  Args args;
  Completion completion;
  Streams streams;
  Renderer* renderer = nullptr;  // the text form on `streams` when none is given

  bool completing() const { return completion.requested; }
  FILE* out() const { return streams.out; }
  FILE* err() const { return streams.err; }
};

// ---- Output (ydbus_render.cpp) ----

/// A walked object of "introspect": its introspection data, the property values fetched for
/// it, and what the walk did with each child node.
struct IntrospectedObject;

/// What the walk did with one child node of an object, in document order.
struct IntrospectedChild {
  enum class Kind {
    Described,  // printed as the parent's document describes it (`node`)
    Walked,     // introspected in turn (`object`)
    Skipped,    // not walked; `message` is a line of the output
    Warned,     // not walked; `message` goes to the error stream
    Failed,     // introspecting it failed; `message` goes to the error stream
    Omitted,    // not walked, and nothing to say (a limit already reported)
  };
  Kind kind = Kind::Described;
  const DBusNodeInfo* node = nullptr;
  std::unique_ptr<IntrospectedObject> object;
  std::string message;
};

struct IntrospectedObject {
  std::string path;
  DBusNodeInfo node;
  /// Per interface of node.interfaces, in order: the property values that could be read in
  /// time (none for an interface whose properties were not asked for).
  std::vector<std::map<std::string, Variant>> values;
  /// One per element of node.nodes, in order.
  std::vector<IntrospectedChild> children;
};

/// Prints what the commands found: a handler hands each finding to the renderer as soon as it
/// has it, and never formats output itself. Messages about failures are not findings; handlers
/// write them to the error stream. A renderer returns false once its output cannot be written.
class Renderer {
 public:
  virtual ~Renderer() = default;
  /// The reply of "call".
  virtual bool call_reply(const Variant& reply) = 0;
  /// The introspection document of "introspect --xml", as received.
  virtual bool introspection_xml(std::string_view xml) = 0;
  /// The object tree of "introspect"; `only_properties` leaves out methods, signals and the
  /// interfaces without properties.
  virtual bool introspection(const IntrospectedObject& root, bool only_properties) = 0;
  /// "monitor" has begun following `dest` (none on a peer connection), at `path` or everywhere.
  virtual bool monitor_started(const Word& dest, const Word& path) = 0;
  /// The watched name got the owner `owner`.
  virtual bool name_owned(const std::string& name, const std::string& owner) = 0;
  /// The watched name lost its owner.
  virtual bool name_unowned(const std::string& name) = 0;
  /// A signal arrived.
  virtual bool signal(const std::string& path, const std::string& interface,
                      const std::string& member, const Variant& arguments) = 0;
  /// Why the output could not be written, once a call has returned false.
  virtual YError write_error() const = 0;
};

/// The text form: what ydbus prints. Monitor events are written and flushed one by one, so
/// that they can be followed as they come.
class TextRenderer final : public Renderer {
 public:
  explicit TextRenderer(Streams streams) : streams_(streams) {}
  bool call_reply(const Variant& reply) override;
  bool introspection_xml(std::string_view xml) override;
  bool introspection(const IntrospectedObject& root, bool only_properties) override;
  bool monitor_started(const Word& dest, const Word& path) override;
  bool name_owned(const std::string& name, const std::string& owner) override;
  bool name_unowned(const std::string& name) override;
  bool signal(const std::string& path, const std::string& interface, const std::string& member,
              const Variant& arguments) override;
  YError write_error() const override { return error_; }

 private:
  bool line(const std::string& text);
  Streams streams_;
  YError error_;
};

/// The introspection tree in the text form, into `out`; the messages of children that go to the
/// error stream are written to `streams.err` where they stand, after what `out` holds so far has
/// been written to `streams.out`.
void render_introspected(std::string& out, const Streams& streams, const IntrospectedObject& object,
                         int indent, bool only_properties);
/// A node as its document describes it; `values` (when given) holds the property values per
/// interface.
void dump_node(std::string& out, const Streams& streams, const DBusNodeInfo& node,
               const std::vector<std::map<std::string, Variant>>* values,
               const std::vector<IntrospectedChild>* children, int indent, const Word& object_path,
               bool only_properties);
void dump_interface(std::string& out, const DBusInterfaceInfo& interface,
                    const std::map<std::string, Variant>* values, int indent, bool only_properties);
void dump_method(std::string& out, const DBusMethodInfo& method, int indent);
void dump_signal(std::string& out, const DBusSignalInfo& signal, int indent);
void dump_property(std::string& out, const DBusPropertyInfo& property, int indent,
                   const Variant* value);
void dump_arg(std::string& out, const DBusArgInfo& arg, int indent, std::string_view direction,
              bool ignore_indent, bool include_newline);
void dump_annotation(std::string& out, const DBusAnnotationInfo& annotation, int indent,
                     bool ignore_indent);
size_t count_args(const std::optional<std::vector<DBusArgInfo>>& args);

// ---- Frame (ydbus_frame.cpp) ----

/// The connection options, filled by the "connection" option group.
struct ConnectionOptions {
  bool system = false;
  bool session = false;
  Word address;
};

using Handler = bool (*)(Invocation& invocation);

/// A command: its word, its line in the usage text (none for a command not listed there) and
/// the place of that line, the least and most argument count it accepts (argument 0 and the
/// command word included), whether it is recognised while completing, and its handler.
struct Command {
  std::string_view word;
  const char* summary;
  int usage_line;
  size_t least_args;
  size_t most_args;
  bool while_completing;
  Handler handler;
};

bool handle_help(Invocation& invocation);
bool handle_complete(Invocation& invocation);
bool handle_emit(Invocation& invocation);
bool handle_call(Invocation& invocation);
bool handle_introspect(Invocation& invocation);
bool handle_monitor(Invocation& invocation);

/// The commands, in the order in which the command word is compared and completed.
inline constexpr Command COMMANDS[] = {
    {"help", N_("Shows this information"), 0, 2, SIZE_MAX, true, handle_help},
    {"emit", N_("Emit a signal"), 4, 2, SIZE_MAX, true, handle_emit},
    {"call", N_("Invoke a method on a remote object"), 3, 2, SIZE_MAX, true, handle_call},
    {"introspect", N_("Introspect a remote object"), 1, 2, SIZE_MAX, true, handle_introspect},
    {"monitor", N_("Monitor a remote object"), 2, 2, SIZE_MAX, true, handle_monitor},
    // "complete LINE POINT" replaces the command line by LINE; a line being completed cannot
    // ask for completion again.
    {"complete", nullptr, -1, 4, 4, false, handle_complete},
};

/// Runs the command that invocation.args names; returns the exit status (0 or 1).
int ydbus_run(Invocation& invocation);

/// The whole program: argv as main receives it; returns the exit status (0 or 1).
int ydbus_main(int argc, char** argv);

/// The usage text (option help with the command list), as printed by usage().
std::string usage_text(const Args& args);
/// Prints the usage text to `stream`.
void usage(const Args& args, FILE* stream);
/// The command words offered when completing the command word, one "WORD \n" each.
std::string command_candidates();

/// Removes argument `num` (at most the argument count).
void remove_arg(size_t num, Args& args);
/// Removes the command word (argument 1, which must be `command`) and makes argument 0
/// "ARGV0 COMMAND".
void modify_argv0_for_command(Args& args, std::string_view command);

/// A new option group holding the connection options, filled into `options`.
OptionGroup connection_get_group(ConnectionOptions& options);
/// The connection that `options` ask for, or null with *error set (OptionError::Failed for
/// no endpoint or several). Connecting (authentication and the bus's greeting included) may take
/// `timeout_ms` (the library's default when 0 or negative).
std::shared_ptr<DBusConnection> connection_get_dbus_connection(const ConnectionOptions& options,
                                                               int timeout_ms, YError* error);

/// When completing, more than one argument remains and the last one is `option`: removes it
/// and returns true.
bool strip_completion_option(Invocation& invocation, std::string_view option);

/// How far the frame takes a command before the command's own work.
enum class Stages {
  Connect,              // emit: options and connection
  Destination,          // monitor: and the destination; the object path may be left out
  DestinationAndPath,   // call, introspect: and the object path, which must be given
};

/// What a command tells the frame: its word, summary and options, the options whose
/// completion it offers, and how far the frame goes.
struct CommandFrame {
  std::string_view word;
  const char* summary;
  std::vector<OptionEntry> entries;
  Stages stages = Stages::Connect;
  bool complete_methods = false;       // "--method" is completed (call)
  bool lenient_completion = false;     // unknown options pass while completing
  const Word* dest = nullptr;          // the command's "--dest" value, once parsed
  const Word* path = nullptr;          // its "--object-path" value
  const int* timeout_seconds = nullptr;  // its "--timeout" value: how long connecting may take
};

/// Where the frame left a command: its connection, and whether the command is to complete the
/// method name.
struct FrameResult {
  std::shared_ptr<DBusConnection> connection;
  bool complete_methods = false;
};

/// The steps every command shares: rewrites the arguments, parses the options (printing the
/// command's help on a failure, unless completing), connects (printing the connection error, or
/// while completing the endpoint candidates), and runs the destination and object-path stages
/// that `frame` asks for. None when the handler is to stop; while completing, the handler goes
/// on only to offer candidates of its own.
std::optional<FrameResult> frame_run(Invocation& invocation, const CommandFrame& frame,
                                     ConnectionOptions& connection);

/// The stage of an option that a command needs, and whose values completion offers: with
/// `stripped` (the line ended in the option) or when the word before the cursor is the option,
/// `list` offers the candidates, given the value typed so far; a missing value is offered as the
/// option itself while completing, else `missing` (untranslated; none when the option may be left
/// out) goes to the error stream.
struct OptionStage {
  bool stripped;
  const char* option;
  const char* missing;
  std::function<void(const Word& typed)> list;
};
/// Runs `stage` on the option's `value`; false when the handler is to stop there.
bool option_stage(Invocation& invocation, const OptionStage& stage, const Word& value);

/// The destination stage; false when the handler is to stop there.
bool destination_stage(Invocation& invocation, DBusConnection& connection, bool complete_names,
                       const Word& dest);
/// The object-path stage; false when the handler is to stop there. Without `required` a
/// missing path is no error.
bool object_path_stage(Invocation& invocation, DBusConnection& connection, bool complete_paths,
                       const Word& dest, const Word& path, bool required);

/// The introspection document of `path` at `dest`; the call may take `timeout_ms`.
std::optional<std::string> introspect_xml(DBusConnection& connection, const Word& dest,
                                          const std::string& path, int timeout_ms, YError* error);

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
std::optional<std::vector<VariantType>> call_helper_get_method_in_signature(
    DBusConnection& connection, const Word& dest, const std::string& path,
    const std::string& interface_name, const std::string& method_name, YError* error);

/// The fallback parse of a word: the word in double quotes, its double quotes escaped.
std::optional<Variant> _y_variant_parse_me_harder(const VariantType* type,
                                                   std::string_view given_str, YError* error);

/// Parses one positional word as a value (of `type` when given), falling back to the word as a
/// quoted string. On failure *report holds the context report of the first attempt.
std::optional<Variant> parse_argument(std::string_view word, const VariantType* type,
                                       std::string* report);

/// The timeout in milliseconds for "--timeout": positive seconds × 1000 (capped at the largest
/// int), other values unchanged.
int call_timeout_ms(int seconds);

// ---- Introspection (ydbus_introspect.cpp) ----

struct IntrospectOptions {
  Word dest;
  Word object_path;
  bool xml = false;
  bool recurse = false;
  bool only_properties = false;
  ConnectionOptions connection;
};

/// A walk of the object tree: the options, the paths introspected so far, whether it has said
/// that it stopped at the depth limit or at its deadline (once is enough), the deadline of the
/// whole walk and that of the property values of the object being walked (LOOKUP_TIMEOUT_MS for
/// all its interfaces together, so that an object that does not answer costs one timeout).
struct IntrospectWalk {
  IntrospectOptions options;
  std::set<std::string> visited;
  bool depth_reported = false;
  bool deadline_reported = false;
  Deadline walk;
  Deadline properties;
};

/// Introspects `object_path` `depth` levels below the start, with its property values, and
/// (with --recurse) the objects below; null with *error set (the whole message line) when the
/// object itself cannot be introspected.
std::unique_ptr<IntrospectedObject> introspect_object(IntrospectWalk& walk,
                                                      DBusConnection* connection,
                                                      const std::string& object_path, int depth,
                                                      std::string* error);
/// What the walk does with the children of `object` (whose node is in place): describes,
/// skips, or introspects each.
void introspect_children(IntrospectWalk& walk, DBusConnection* connection,
                         IntrospectedObject& object, int depth);

// ---- Monitor (ydbus_monitor.cpp) ----

struct MonitorOptions {
  Word dest;
  Word object_path;
  ConnectionOptions connection;
};

/// What a running monitor follows: its options, its renderer, the loop it runs in, and the
/// current signal subscription (0 for none; there is one exactly while the watched name has an
/// owner, or, on a peer connection without a destination, while monitoring).
struct Monitor {
  MonitorOptions options;
  Renderer* renderer = nullptr;
  unsigned filter_id = 0;
  MainLoop* loop = nullptr;  // quit when the output cannot be written
  bool write_failed = false;
};

void monitor_on_name_appeared(Monitor& monitor, DBusConnection& connection,
                              const std::string& name, const std::string& name_owner);
void monitor_on_name_vanished(Monitor& monitor, DBusConnection& connection,
                              const std::string& name);
void monitor_signal_cb(Monitor& monitor, const std::string& object_path,
                       const std::string& interface_name, const std::string& signal_name,
                       const Variant& parameters);

}  // namespace yarvel::ydbus
