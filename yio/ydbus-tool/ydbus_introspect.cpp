// The introspect command: a remote object's introspection data as received, or rendered like an
// interface declaration with the current property values, optionally for the whole tree below.
#include <cstdio>
#include <map>

#include "base/core/i18n.h"
#include <yarvel/core/variant_text.h>
#include "base/io/dbus_names.h"
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

namespace {

// Writes what is printed so far; before a message to the error stream, flushed, so that the
// message stands where the walk met it.
void write_pending(IntrospectPrinter& printer, bool flush = true) {
  std::fwrite(printer.out.data(), 1, printer.out.size(), printer.streams.out);
  printer.out.clear();
  if (flush) std::fflush(printer.streams.out);
}

void spaces(std::string& out, int n) {
  if (n > 0) out.append(static_cast<size_t>(n), ' ');
}

// The current values of an interface's properties: GetAll, or one Get per property when GetAll
// fails, none of them past `deadline`. Nothing here is reported; what cannot be read in time
// prints without a value.
std::map<std::string, YVariant> fetch_properties(DBusConnection& connection, const std::string& name,
                                                 const DBusInterfaceInfo& interface,
                                                 const std::string& object_path,
                                                 const Deadline& deadline) {
  std::map<std::string, YVariant> values;
  if (deadline.passed()) return values;
  const std::optional<std::string> properties_interface("org.freedesktop.DBus.Properties");
  auto all = connection.call_sync(name, object_path, properties_interface, "GetAll",
                                  YVariant::make_tuple(interface.name), nullptr,
                                  deadline.call_timeout_ms(LOOKUP_TIMEOUT_MS), nullptr);
  if (all) {
    if (all->is_of_type("(a{sv})")) {
      for (const YVariant& entry : all->child(0).children()) {
        values.insert_or_assign(std::string(entry.child(0).get_string()), entry.child(1).get_variant());
      }
    }
    return values;
  }
  YVariantType reply_type("(v)");
  for (const DBusPropertyInfo& property : *interface.properties) {
    if (deadline.passed()) break;
    auto one = connection.call_sync(name, object_path, properties_interface, "Get",
                                    YVariant::make_tuple(interface.name, property.name), &reply_type,
                                    deadline.call_timeout_ms(LOOKUP_TIMEOUT_MS), nullptr);
    if (one) values.insert_or_assign(property.name, one->child(0).get_variant());
  }
  return values;
}

}  // namespace

size_t count_args(const std::optional<std::vector<DBusArgInfo>>& args) { return dbus_arg_count(args); }

void dump_annotation(std::string& out, const DBusAnnotationInfo& annotation, int indent,
                     bool ignore_indent) {
  spaces(out, ignore_indent ? 0 : indent);
  out += "@" + annotation.key + "(\"" + annotation.value + "\")\n";
  for (const DBusAnnotationInfo& nested : annotation.annotations) {
    dump_annotation(out, nested, indent + 2, false);
  }
}

void dump_arg(std::string& out, const DBusArgInfo& arg, int indent, std::string_view direction,
              bool ignore_indent, bool include_newline) {
  for (const DBusAnnotationInfo& annotation : arg.annotations) {
    dump_annotation(out, annotation, indent, ignore_indent);
    ignore_indent = false;
  }
  spaces(out, ignore_indent ? 0 : indent);
  out += std::string(direction) + arg.signature + " " + arg.name + (include_newline ? ",\n" : "");
}

namespace {

// A method or a signal: the name, then the arguments one to a line, lined up after the
// opening parenthesis.
void dump_member(std::string& out, const std::string& name,
                 const std::vector<DBusAnnotationInfo>& annotations,
                 std::initializer_list<std::pair<const std::optional<std::vector<DBusArgInfo>>*, const char*>> lists,
                 int indent) {
  for (const DBusAnnotationInfo& annotation : annotations) dump_annotation(out, annotation, indent, false);
  spaces(out, indent);
  out += name + "(";
  size_t total = 0;
  for (const auto& [list, direction] : lists) total += count_args(*list);
  size_t k = 0;
  for (const auto& [list, direction] : lists) {
    if (!*list) continue;
    for (const DBusArgInfo& arg : **list) {
      dump_arg(out, arg, indent + static_cast<int>(name.size()) + 1, direction, k == 0, k != total - 1);
      ++k;
    }
  }
  out += ");\n";
}

}  // namespace

void dump_method(std::string& out, const DBusMethodInfo& method, int indent) {
  dump_member(out, method.name, method.annotations, {{&method.in_args, "in  "}, {&method.out_args, "out "}},
              indent);
}

void dump_signal(std::string& out, const DBusSignalInfo& signal, int indent) {
  dump_member(out, signal.name, signal.annotations, {{&signal.args, ""}}, indent);
}

void dump_property(std::string& out, const DBusPropertyInfo& property, int indent,
                   const YVariant* value) {
  const char* access = "readwrite";
  if ((property.access & DBUS_PROPERTY_READWRITE) == DBUS_PROPERTY_READABLE) access = "readonly";
  if ((property.access & DBUS_PROPERTY_READWRITE) == DBUS_PROPERTY_WRITABLE) access = "writeonly";
  for (const DBusAnnotationInfo& annotation : property.annotations) {
    dump_annotation(out, annotation, indent, false);
  }
  spaces(out, indent);
  out += std::string(access) + " " + property.signature + " " + property.name;
  if (value) out += " = " + variant_print(*value, false);
  out += ";\n";
}

void dump_interface(IntrospectPrinter& printer, DBusConnection* connection, const Word& name,
                    const DBusInterfaceInfo& interface, int indent, const Word& object_path) {
  std::map<std::string, YVariant> values;
  if (connection && name && object_path && interface.properties) {
    values = fetch_properties(*connection, *name, interface, *object_path, printer.properties);
  }
  std::string& out = printer.out;
  bool only_properties = printer.options.only_properties;
  for (const DBusAnnotationInfo& annotation : interface.annotations) {
    dump_annotation(out, annotation, indent, false);
  }
  spaces(out, indent);
  out += "interface " + interface.name + " {\n";
  if (interface.methods && !only_properties) {
    spaces(out, indent);
    out += "  methods:\n";
    for (const DBusMethodInfo& method : *interface.methods) dump_method(out, method, indent + 4);
  }
  if (interface.signals && !only_properties) {
    spaces(out, indent);
    out += "  signals:\n";
    for (const DBusSignalInfo& signal : *interface.signals) dump_signal(out, signal, indent + 4);
  }
  if (interface.properties) {
    spaces(out, indent);
    out += "  properties:\n";
    for (const DBusPropertyInfo& property : *interface.properties) {
      auto found = values.find(property.name);
      dump_property(out, property, indent + 4, found == values.end() ? nullptr : &found->second);
    }
  }
  spaces(out, indent);
  out += "};\n";
}

void dump_node(IntrospectPrinter& printer, DBusConnection* connection, const Word& name,
               const DBusNodeInfo& node, int indent, const Word& object_path, bool recurse) {
  std::string label = node.path ? *node.path : object_path ? *object_path : "(not set)";
  for (const DBusAnnotationInfo& annotation : node.annotations) {
    dump_annotation(printer.out, annotation, indent, false);
  }
  spaces(printer.out, indent);
  printer.out += "node " + label;
  if (!node.interfaces && !node.nodes) {
    printer.out += "\n";
    return;
  }
  printer.out += " {\n";
  if (node.interfaces) {
    for (const DBusInterfaceInfo& interface : *node.interfaces) {
      if (printer.options.only_properties && (!interface.properties || interface.properties->empty())) {
        continue;
      }
      dump_interface(printer, connection, name, interface, indent + 2, object_path);
    }
  }
  if (node.nodes) {
    for (const DBusNodeInfo& child : *node.nodes) {
      // A child without a name, or met without a path to start from, can only be printed as
      // far as this document describes it.
      if (!recurse || !child.path || !object_path) {
        dump_node(printer, nullptr, std::nullopt, child, indent + 2, std::nullopt, false);
        continue;
      }
      // An absolute child must lie below its parent. One that names the parent itself, or an
      // empty relative name at "/", would send the walk round in a circle.
      bool absolute = dbus_is_object_path(*child.path);
      std::string child_path = absolute               ? *child.path
                               : *object_path == "/" ? "/" + *child.path
                                                     : *object_path + "/" + *child.path;
      if ((absolute && !child_path.starts_with(*object_path)) || child_path == *object_path) {
        printer.out += "Skipping path " + child_path + " that is not enclosed by parent " +
                       *object_path + "\n";
        continue;
      }
      // A peer may list a child more than once, or lead back to where the walk has been.
      if (printer.visited.contains(child_path)) {
        printer.out += "Skipping path " + child_path + " that was already introspected\n";
        continue;
      }
      // Each level indents by two: a peer may describe a tree without end.
      if (indent / 2 + 1 > MAX_WALK_DEPTH) {
        if (printer.depth_reported) continue;
        printer.depth_reported = true;
        write_pending(printer);
        std::fprintf(printer.streams.err,
                     _("Warning: not introspecting %s: more than %d levels below the start\n"),
                     child_path.c_str(), MAX_WALK_DEPTH);
        continue;
      }
      if (printer.walk.passed()) {
        if (printer.deadline_reported) continue;
        printer.deadline_reported = true;
        write_pending(printer);
        std::fprintf(printer.streams.err,
                     _("Warning: not introspecting %s: the walk took more than %d seconds\n"),
                     child_path.c_str(), INTROSPECT_TIMEOUT_MS / 1000);
        continue;
      }
      introspect_do(printer, connection, child_path, indent + 2);
    }
  }
  spaces(printer.out, indent);
  printer.out += "};\n";
}

bool introspect_do(IntrospectPrinter& printer, DBusConnection* connection,
                   const std::string& object_path, int indent) {
  if (!connection) return false;
  printer.visited.insert(object_path);
  YError error;
  YVariantType reply_type("(s)");
  auto reply = connection->call_sync(printer.options.dest, object_path,
                                     std::string("org.freedesktop.DBus.Introspectable"), "Introspect",
                                     std::nullopt, &reply_type,
                                     printer.walk.call_timeout_ms(LOOKUP_TIMEOUT_MS), &error);
  if (!reply) {
    write_pending(printer);
    std::fprintf(printer.streams.err, _("Error: %s\n"), error.message.c_str());
    return false;
  }
  std::string_view xml = reply->child(0).get_string();
  if (printer.options.xml) {
    printer.out += xml;
    return true;
  }
  auto node = dbus_node_info_new_for_xml(xml, &error);
  if (!node) {
    write_pending(printer);
    std::fprintf(printer.streams.err, _("Error parsing introspection XML: %s\n"),
                 error.message.c_str());
    return false;
  }
  // The object's interfaces are printed before its children are introspected, so this
  // deadline is the object's own until dump_node is done with them.
  printer.properties = printer.walk.earlier(Deadline::in(LOOKUP_TIMEOUT_MS));
  dump_node(printer, connection, printer.options.dest, *node, indent, object_path,
            printer.options.recurse);
  return true;
}

bool handle_introspect(Invocation& invocation) {
  IntrospectOptions options;
  OptionContext context = command_option_context(
      invocation, "introspect", N_("Introspect a remote object."),
      {
        {"dest", 'd', 0, OptionArg::String, &options.dest, N_("Destination name to introspect")},
        {"object-path", 'o', 0, OptionArg::String, &options.object_path,
         N_("Object path to introspect")},
        {"xml", 'x', 0, OptionArg::None, &options.xml, N_("Print XML")},
        {"recurse", 'r', 0, OptionArg::None, &options.recurse, N_("Introspect children")},
        {"only-properties", 'p', 0, OptionArg::None, &options.only_properties,
         N_("Only print properties")},
      },
      options.connection);
  if (invocation.completing()) context.set_ignore_unknown_options(true);

  bool complete_names = strip_completion_option(invocation, "--dest");
  bool complete_paths = strip_completion_option(invocation, "--object-path");

  auto connection = parse_and_connect(invocation, context, options.connection);
  if (!connection) return false;
  if (!destination_stage(invocation, *connection, complete_names, options.dest) ||
      !object_path_stage(invocation, *connection, complete_paths, options.dest,
                         options.object_path)) {
    return false;
  }
  if (invocation.completing()) {
    if (!options.recurse) std::fputs("--recurse \n", invocation.out());
    if (!options.only_properties) std::fputs("--only-properties \n", invocation.out());
    return false;
  }

  IntrospectPrinter printer;
  printer.options = options;
  printer.streams = invocation.streams;
  printer.walk = Deadline::in(INTROSPECT_TIMEOUT_MS);
  bool ok = introspect_do(printer, connection.get(), *options.object_path, 0);
  write_pending(printer, false);
  return ok;
}

}  // namespace yarvel::ydbus
