// The text form of what the commands find: the reply of a call, the introspection tree rendered
// like an interface declaration, and the monitor's events, one line each.
#include <cerrno>
#include <cstdio>

#include <yarvel/core/variant_text.h>
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

namespace {

// The test guards the cast: a negative n would turn into a huge size_t.
void spaces(std::string& out, int n) {
  if (n > 0) out.append(static_cast<size_t>(n), ' ');
}

// Writes what is rendered so far; before a message to the error stream, flushed, so that the
// message stands where the walk met it.
void write_pending(std::string& out, const Streams& streams, bool flush) {
  std::fwrite(out.data(), 1, out.size(), streams.out);
  // Emptied so that rendering goes on in the same string and the last write of introspection()
  // does not repeat this text.
  out.clear();
  if (flush) std::fflush(streams.out);
}

// A method or a signal: the name, then the arguments one to a line, lined up after the
// opening parenthesis.
void dump_member(std::string& out, const std::string& name,
                 const std::vector<DBusAnnotationInfo>& annotations,
                 std::initializer_list<std::pair<const std::optional<std::vector<DBusArgInfo>>*, const char*>> lists,
                 int indent) {
  for (const DBusAnnotationInfo& annotation : annotations) dump_annotation(out, annotation, indent, false);
  spaces(out, indent);
  out += name + "(";
  // Counted over the lists together, so that the comma stops at the member's last argument, not at
  // the end of one list: with two `in` and one `out`, k runs 0, 1, 2 and k = 2 gets none. Without
  // arguments the loop body, and with it total - 1, is not reached.
  size_t total = 0;
  for (const auto& [list, direction] : lists) total += count_args(*list);
  size_t k = 0;
  for (const auto& [list, direction] : lists) {
    if (!*list) continue;
    for (const DBusArgInfo& arg : **list) {
      // The column is the one after the parenthesis: Ping at indent 6 gives 6 + 4 + 1 = 11. The
      // first argument skips the indent, as the name and parenthesis already stand on its line.
      dump_arg(out, arg, indent + static_cast<int>(name.size()) + 1, direction, k == 0, k != total - 1);
      ++k;
    }
  }
  out += ");\n";
}

}  // namespace

size_t count_args(const std::optional<std::vector<DBusArgInfo>>& args) { return args ? args->size() : 0; }

// ignore_indent holds for the first line alone, for an annotation that follows an opening
// parenthesis; nested ones start new lines, two columns deeper at each level.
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
    // An annotation ends its line, so once one is out, the next annotation or the argument itself
    // needs the indent again.
    ignore_indent = false;
  }
  spaces(out, ignore_indent ? 0 : indent);
  out += std::string(direction) + arg.signature + " " + arg.name + (include_newline ? ",\n" : "");
}

void dump_method(std::string& out, const DBusMethodInfo& method, int indent) {
  dump_member(out, method.name, method.annotations, {{&method.in_args, "in  "}, {&method.out_args, "out "}},
              indent);
}

void dump_signal(std::string& out, const DBusSignalInfo& signal, int indent) {
  dump_member(out, signal.name, signal.annotations, {{&signal.args, ""}}, indent);
}

void dump_property(std::string& out, const DBusPropertyInfo& property, int indent,
                   const Variant* value) {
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

void dump_interface(std::string& out, const DBusInterfaceInfo& interface,
                    const std::map<std::string, Variant>* values, int indent, bool only_properties) {
  for (const DBusAnnotationInfo& annotation : interface.annotations) {
    dump_annotation(out, annotation, indent, false);
  }
  spaces(out, indent);
  out += "interface " + interface.name + " {\n";
  // A heading depends on the list being set, not on its length. only_properties drops methods and
  // signals but not the annotations above.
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
      const Variant* value = nullptr;
      // `values` maps property names to values and may be null; a property without an entry prints
      // without a value.
      if (values) {
        auto found = values->find(property.name);
        if (found != values->end()) value = &found->second;
      }
      dump_property(out, property, indent + 4, value);
    }
  }
  spaces(out, indent);
  out += "};\n";
}

// `values` and `children` run parallel to node.interfaces and node.nodes by index. Either may be
// null or too short: the interface then prints without values, the child as Described. A Warned or
// Failed child makes this write `out` to the stream and empty it, so on return `out` may hold just
// the rest, which the caller still has to write.
void dump_node(std::string& out, const Streams& streams, const DBusNodeInfo& node,
               const std::vector<std::map<std::string, Variant>>* values,
               const std::vector<IntrospectedChild>* children, int indent, const Word& object_path,
               bool only_properties) {
  std::string label = node.path ? *node.path : object_path ? *object_path : "(not set)";
  for (const DBusAnnotationInfo& annotation : node.annotations) {
    dump_annotation(out, annotation, indent, false);
  }
  spaces(out, indent);
  out += "node " + label;
  if (!node.interfaces && !node.nodes) {
    out += "\n";
    return;
  }
  out += " {\n";
  if (node.interfaces) {
    for (size_t i = 0; i < node.interfaces->size(); ++i) {
      const DBusInterfaceInfo& interface = (*node.interfaces)[i];
      // Skipping still advances i, which keeps (*values)[i] with the right interface.
      if (only_properties && (!interface.properties || interface.properties->empty())) continue;
      dump_interface(out, interface, values && i < values->size() ? &(*values)[i] : nullptr,
                     indent + 2, only_properties);
    }
  }
  if (node.nodes) {
    for (size_t i = 0; i < node.nodes->size(); ++i) {
      const IntrospectedChild* child = children && i < children->size() ? &(*children)[i] : nullptr;
      using Kind = IntrospectedChild::Kind;
      switch (child ? child->kind : Kind::Described) {
        case Kind::Described:
          // No path is passed, so a child without a name prints as (not set), and the null lists
          // make everything below it Described too.
          dump_node(out, streams, (*node.nodes)[i], nullptr, nullptr, indent + 2, std::nullopt,
                    only_properties);
          break;
        case Kind::Walked:
          render_introspected(out, streams, *child->object, indent + 2, only_properties);
          break;
        case Kind::Skipped:
          out += child->message;
          break;
        case Kind::Warned:
        case Kind::Failed:
          // Without this the message would come ahead of lines rendered before it, which still
          // wait in `out`.
          write_pending(out, streams, true);
          std::fputs(child->message.c_str(), streams.err);
          break;
        case Kind::Omitted:
          break;
      }
    }
  }
  spaces(out, indent);
  out += "};\n";
}

void render_introspected(std::string& out, const Streams& streams, const IntrospectedObject& object,
                         int indent, bool only_properties) {
  dump_node(out, streams, object.node, &object.values, &object.children, indent, object.path,
            only_properties);
}

bool TextRenderer::call_reply(const Variant& reply) {
  // A large reply's text is written as it is made.
  variant_print_to(reply, true, streams_.out);
  std::fputc('\n', streams_.out);
  return true;
}

bool TextRenderer::introspection_xml(std::string_view xml) {
  // Written by length, since a string_view need not end in a null byte; no line end is added.
  std::fwrite(xml.data(), 1, xml.size(), streams_.out);
  return true;
}

bool TextRenderer::introspection(const IntrospectedObject& root, bool only_properties) {
  std::string out;
  render_introspected(out, streams_, root, 0, only_properties);
  // Writes what is left since the last warning, or the whole text when there was none.
  write_pending(out, streams_, false);
  return true;
}

// Writes a line at once, so that it can be followed as it comes.
bool TextRenderer::line(const std::string& text) {
  // Cleared so that an errno left by an earlier call is not taken for the cause; if it is still 0
  // after a failure, EIO stands in.
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), streams_.out);
  // fwrite can fail by itself and the fflush after it still succeed, so the error flag is looked
  // at too. It stays set until cleared, so later lines fail as well.
  if (std::fflush(streams_.out) == 0 && !std::ferror(streams_.out)) return true;
  set_error_from_errno(&error_, errno ? errno : EIO, "Failed to write output");
  return false;
}

bool TextRenderer::monitor_started(const Word& dest, const Word& path) {
  if (!dest) {
    return line(path ? "Monitoring signals on object " + *path + " of the peer\n"
                     : std::string("Monitoring signals from all objects of the peer\n"));
  }
  return line(path ? "Monitoring signals on object " + *path + " owned by " + *dest + "\n"
                   : "Monitoring signals from all objects owned by " + *dest + "\n");
}

// False when the line could not be written, which makes the monitor quit its loop.
bool TextRenderer::name_owned(const std::string& name, const std::string& owner) {
  return line("The name " + name + " is owned by " + owner + "\n");
}

bool TextRenderer::name_unowned(const std::string& name) {
  return line("The name " + name + " does not have an owner\n");
}

bool TextRenderer::signal(const std::string& path, const std::string& interface,
                          const std::string& member, const Variant& arguments) {
  // Built whole before writing, so that an event goes out with one flush. Path /a/b, interface
  // a.b.Demo and member Changed begin the line as "/a/b: a.b.Demo.Changed ", with the arguments
  // after it.
  std::string text = path + ": " + interface + "." + member + " ";
  variant_print_append(arguments, true, text);
  text += '\n';
  return line(text);
}

}  // namespace yarvel::ydbus
