// Feeds arbitrary bytes to the introspection parser as a peer's reply would, then walks the
// records the way the bus client does (lookups, argument lists, nested annotations) and runs the
// name tests over every name found.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <yarvel/io/dbus_names.h>
#include "base/io/introspection.h"

using namespace yarvel;

namespace {

// Gathers the results so that the calls have a use. The total is not checked, and being unsigned
// it may wrap.
size_t sink = 0;

// Each test adds 0 or 1. Either answer is acceptable here; the point is that any text can be
// tested.
void names(std::string_view text) {
  sink += dbus_is_object_path(text) + dbus_is_interface_name(text) + dbus_is_member_name(text) +
          dbus_is_name(text) + dbus_is_unique_name(text) + dbus_is_action_name(text);
}

// Annotations can hold annotations, so the recursion goes as deep as the parsed input nests them.
void walk(const std::vector<DBusAnnotationInfo>& annotations) {
  for (const DBusAnnotationInfo& a : annotations) {
    sink += a.key.size() + a.value.size();
    walk(a.annotations);
  }
}

void walk(const std::optional<std::vector<DBusArgInfo>>& args) {
  // An absent list is skipped, and an empty one simply has nothing to visit.
  if (!args) return;
  for (const DBusArgInfo& arg : *args) {
    names(arg.name);
    sink += arg.signature.size();
    walk(arg.annotations);
  }
}

void walk(const DBusNodeInfo& node) {
  if (node.path) names(*node.path);
  walk(node.annotations);
  if (node.interfaces) {
    for (const DBusInterfaceInfo& interface : *node.interfaces) {
      names(interface.name);
      walk(interface.annotations);
      // A name taken from the node must be found by lookup. Only a null result traps, so with
      // duplicate names any matching record will do.
      if (dbus_node_info_lookup_interface(node, interface.name) == nullptr) __builtin_trap();
      if (interface.methods)
        for (const DBusMethodInfo& method : *interface.methods) {
          names(method.name);
          if (dbus_interface_info_lookup_method(interface, method.name) == nullptr) __builtin_trap();
          walk(method.in_args);
          walk(method.out_args);
          walk(method.annotations);
        }
      if (interface.signals)
        for (const DBusSignalInfo& signal : *interface.signals) {
          names(signal.name);
          walk(signal.args);
          walk(signal.annotations);
        }
      if (interface.properties)
        for (const DBusPropertyInfo& property : *interface.properties) {
          // The parser must give each property some access, and no value above read and write
          // together.
          if (property.access == 0 || property.access > DBUS_PROPERTY_READWRITE) __builtin_trap();
          names(property.name);
          walk(property.annotations);
        }
    }
  }
  if (node.nodes)
    for (const DBusNodeInfo& child : *node.nodes) walk(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  // The name tests also get raw input that may not be XML. substr() shortens the count for smaller
  // inputs, so even an empty one works.
  names(xml.substr(0, 300));
  YError error;
  // Input that does not parse is an ordinary outcome; only a finished tree is walked.
  if (auto node = dbus_node_info_new_for_xml(xml, &error)) walk(*node);
  return 0;
}
