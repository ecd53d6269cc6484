// The commands that send messages: call (a method, printing its reply) and emit (a signal). Both
// take the message's arguments as positional words in the text form of typed values.
#include <climits>
#include <cstdio>

#include "base/core/i18n.h"
#include <yarvel/core/variant_text.h>
#include <yarvel/io/dbus_names.h>
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

std::optional<Variant> _y_variant_parse_me_harder(const VariantType* type,
                                                   std::string_view given_str, YError* error) {
  std::string text = "\"";
  for (char c : given_str) {
    if (c == '"') {
      text += "\\\"";
    } else {
      text += c;
    }
  }
  text += "\"";
  return forward_error(variant_parse(text, type), error);
}

std::optional<Variant> parse_argument(std::string_view word, const VariantType* type,
                                       std::string* report) {
  YError error;
  VariantTextRange range;
  auto value = forward_error(variant_parse(word, type, &range), &error);
  if (value) return value;
  std::string context = variant_parse_error_report(word, error, range);
  // A value nested too deeply is a value all the same, not text to send as a string.
  if (!error.is(VariantError::TooDeep)) {
    value = _y_variant_parse_me_harder(type, word, nullptr);
    if (value) return value;
  }
  if (report) *report = std::move(context);
  return std::nullopt;
}

// Zero and negative values pass through, which lets the -1 that CallOptions starts with reach the
// connection as the request for its default.
int call_timeout_ms(int seconds) {
  if (seconds <= 0) return seconds;
  // Seconds beyond what fits in milliseconds wait as long as an int allows.
  if (seconds > INT_MAX / 1000) return INT_MAX;
  // Cannot overflow: with a 32-bit int the largest value that gets here is 2147483, giving
  // 2147483000, while 2147484 has already been capped.
  return seconds * 1000;
}

std::optional<std::vector<VariantType>> call_helper_get_method_in_signature(
    DBusConnection& connection, const Word& dest, const std::string& path,
    const std::string& interface_name, const std::string& method_name, YError* error) {
  auto xml = introspect_xml(connection, dest, path, LOOKUP_TIMEOUT_MS, error);
  if (!xml) return std::nullopt;
  auto node = forward_error(dbus_node_info_parse(*xml), error);
  if (!node) return std::nullopt;
  const DBusInterfaceInfo* interface = dbus_node_info_lookup_interface(*node, interface_name);
  if (!interface) {
    set_error(error, GeneralError::Failed,
              "Warning: According to introspection data, interface '" + interface_name +
                  "' does not exist\n");
    return std::nullopt;
  }
  const DBusMethodInfo* method = dbus_interface_info_lookup_method(*interface, method_name);
  if (!method) {
    set_error(error, GeneralError::Failed,
              "Warning: According to introspection data, method '" + method_name +
                  "' does not exist on interface '" + interface_name + "'\n");
    return std::nullopt;
  }
  std::vector<VariantType> types;
  if (method->in_args) {
    for (const DBusArgInfo& arg : *method->in_args) {
      // The data comes from the remote object: a signature that is not one complete type gives
      // no list rather than a wrong one.
      auto type = VariantType::parse(arg.signature);
      if (!type || !type->is_definite()) {
        set_error(error, GeneralError::Failed,
                  "Warning: According to introspection data, argument '" + arg.name +
                      "' has the invalid type '" + arg.signature + "'\n");
        return std::nullopt;
      }
      types.push_back(*type);
    }
  }
  return types;
}

namespace {

// emit after the frame's connection step.
bool emit_signal(Invocation& invocation, DBusConnection& connection, const EmitOptions& options) {
  FILE* err = invocation.err();
  if (!options.object_path) {
    std::fputs(_("Error: object path not specified.\n"), err);
    return false;
  }
  if (!dbus_is_object_path(*options.object_path)) {
    std::fprintf(err, _("Error: %s is not a valid object path\n"), options.object_path->c_str());
    return false;
  }
  if (!options.signal) {
    std::fputs(_("Error: signal not specified.\n"), err);
    return false;
  }
  size_t dot = options.signal->rfind('.');
  if (dot == std::string::npos) {
    std::fputs(_("Error: signal must be the fully-qualified name.\n"), err);
    return false;
  }
  std::string interface = options.signal->substr(0, dot);
  std::string member = options.signal->substr(dot + 1);
  if (!dbus_is_interface_name(interface)) {
    std::fprintf(err, _("Error: %s is not a valid interface name\n"), interface.c_str());
    return false;
  }
  if (!dbus_is_member_name(member)) {
    std::fprintf(err, _("Error: %s is not a valid member name\n"), member.c_str());
    return false;
  }
  if (options.dest && !dbus_is_unique_name(*options.dest)) {
    std::fprintf(err, _("Error: %s is not a valid unique bus name.\n"), options.dest->c_str());
    return false;
  }

  const Args& args = invocation.args;
  VariantBuilder builder = VariantBuilder::tuple();
  for (size_t n = 1; n < args.size(); ++n) {
    std::string report;
    auto value = parse_argument(args[n], nullptr, &report);
    if (!value) {
      std::fprintf(err, _("Error parsing parameter %d: %s\n"), static_cast<int>(n), report.c_str());
      return false;
    }
    builder.add(*value);
  }

  YError error;
  if (!forward_error(connection.emit_signal(options.dest, *options.object_path, interface, member,
                                            builder.end()),
                     &error)) {
    std::fprintf(err, _("Error: %s\n"), error.message.c_str());
    return false;
  }
  if (!forward_error(connection.flush_sync(), &error)) {
    std::fprintf(err, _("Error flushing connection: %s\n"), error.message.c_str());
    return false;
  }
  return true;
}

// Builds the argument tuple of call from the positional words, each of its introspected type
// when known; prints the failure and returns none when a word does not parse.
std::optional<Variant> call_arguments(Invocation& invocation,
                                       const std::optional<std::vector<VariantType>>& in_signature) {
  const Args& args = invocation.args;
  FILE* err = invocation.err();
  VariantBuilder builder = VariantBuilder::tuple();
  for (size_t n = 1; n < args.size(); ++n) {
    const VariantType* type = nullptr;
    if (in_signature) {
      if (n <= in_signature->size()) {
        type = &(*in_signature)[n - 1];
      } else if (n == in_signature->size() + 1) {
        std::fprintf(err, "Warning: Introspection data indicates %d parameters but more was passed\n",
                     static_cast<int>(in_signature->size()));
      }
    }
    std::string report;
    auto value = parse_argument(args[n], type, &report);
    if (!value) {
      if (type) {
        std::fprintf(err, _("Error parsing parameter %d of type '%s': %s\n"), static_cast<int>(n),
                     type->str().c_str(), report.c_str());
      } else {
        std::fprintf(err, _("Error parsing parameter %d: %s\n"), static_cast<int>(n), report.c_str());
      }
      return std::nullopt;
    }
    builder.add(*value);
  }
  return builder.end();
}

// call after the frame's destination and object-path stages.
bool call_method(Invocation& invocation, DBusConnection& connection, bool complete_methods,
                 const CallOptions& options) {
  const std::string& path = *options.object_path;
  auto list = [&](const Word&) {
    print_methods(invocation.streams, connection, options.dest, path, invocation.completion.deadline);
  };
  if (!option_stage(invocation,
                    {complete_methods, "--method", N_("Error: Method name is not specified\n"), list},
                    options.method)) {
    return false;
  }
  if (invocation.completing()) return false;

  size_t dot = options.method->rfind('.');
  if (dot == std::string::npos) {
    std::fprintf(invocation.err(), _("Error: Method name '%s' is invalid\n"), options.method->c_str());
    return false;
  }
  std::string interface = options.method->substr(0, dot);
  std::string method = options.method->substr(dot + 1);

  // Without introspection data the words are read without expected types; the reason is not
  // worth a message.
  auto in_signature = call_helper_get_method_in_signature(connection, options.dest, path,
                                                          interface, method, nullptr);
  auto arguments = call_arguments(invocation, in_signature);
  if (!arguments) return false;

  YError error;
  auto reply = forward_error(connection.call_sync(options.dest, path, interface, method, *arguments,
                                                  nullptr, call_timeout_ms(options.timeout)),
                             &error);
  if (!reply) {
    std::fprintf(invocation.err(), _("Error: %s\n"), error.message.c_str());
    if (in_signature) {
      std::string joined;
      for (const VariantType& type : *in_signature) joined += type.str();
      std::fprintf(invocation.err(), "(According to introspection data, you need to pass '%s')\n",
                   joined.c_str());
    }
    return false;
  }
  return invocation.renderer->call_reply(*reply);
}

}  // namespace

bool handle_emit(Invocation& invocation) {
  EmitOptions options;
  CommandFrame frame{
      .word = "emit",
      .summary = N_("Emit a signal."),
      .entries = {
          {"dest", 'd', 0, OptionArg::String, &options.dest,
           N_("Optional destination for signal (unique name)")},
          {"object-path", 'o', 0, OptionArg::String, &options.object_path,
           N_("Object path to emit signal on")},
          {"signal", 's', 0, OptionArg::String, &options.signal, N_("Signal and interface name")},
      },
  };
  auto found = frame_run(invocation, frame, options.connection);
  if (!found) return false;
  return emit_signal(invocation, *found->connection, options);
}

bool handle_call(Invocation& invocation) {
  CallOptions options;
  CommandFrame frame{
      .word = "call",
      .summary = N_("Invoke a method on a remote object."),
      .entries = {
          {"dest", 'd', 0, OptionArg::String, &options.dest, N_("Destination name to invoke method on")},
          {"object-path", 'o', 0, OptionArg::String, &options.object_path,
           N_("Object path to invoke method on")},
          {"method", 'm', 0, OptionArg::String, &options.method, N_("Method and interface name")},
          {"timeout", 't', 0, OptionArg::Int, &options.timeout, N_("Timeout in seconds")},
      },
      .stages = Stages::DestinationAndPath,
      .complete_methods = true,
      .dest = &options.dest,
      .path = &options.object_path,
      .timeout_seconds = &options.timeout,
  };
  auto found = frame_run(invocation, frame, options.connection);
  if (!found) return false;
  return call_method(invocation, *found->connection, found->complete_methods, options);
}

}  // namespace yarvel::ydbus
