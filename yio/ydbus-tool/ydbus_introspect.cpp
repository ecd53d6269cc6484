// The introspect command: a remote object's introspection data as received, or its object tree
// with the current property values (optionally the whole tree below), handed to the renderer
// once the walk is done.
#include <cstdio>
#include <map>

#include "base/core/i18n.h"
#include "base/core/text.h"
#include <yarvel/io/dbus_names.h>
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

namespace {

// The current values of an interface's properties: GetAll, or one Get per property when GetAll
// fails, none of them past `deadline`. Nothing here is reported; what cannot be read in time
// has no value.
std::map<std::string, Variant> fetch_properties(DBusConnection& connection, const std::string& name,
                                                 const DBusInterfaceInfo& interface,
                                                 const std::string& object_path,
                                                 const Deadline& deadline) {
  std::map<std::string, Variant> values;
  if (deadline.passed()) return values;
  const std::optional<std::string> properties_interface("org.freedesktop.DBus.Properties");
  auto all = connection.call_sync(name, object_path, properties_interface, "GetAll",
                                  Variant::make_tuple(interface.name), nullptr,
                                  deadline.call_timeout_ms(LOOKUP_TIMEOUT_MS));
  if (all) {
    if (all->is_of_type("(a{sv})")) {
      for (const Variant& entry : all->child(0).children()) {
        values.insert_or_assign(std::string(entry.child(0).get_string()), entry.child(1).get_variant());
      }
    }
    return values;
  }
  VariantType reply_type("(v)");
  for (const DBusPropertyInfo& property : *interface.properties) {
    if (deadline.passed()) break;
    auto one = connection.call_sync(name, object_path, properties_interface, "Get",
                                    Variant::make_tuple(interface.name, property.name),
                                    &reply_type, deadline.call_timeout_ms(LOOKUP_TIMEOUT_MS));
    if (one) values.insert_or_assign(property.name, one->child(0).get_variant());
  }
  return values;
}

}  // namespace

std::unique_ptr<IntrospectedObject> introspect_object(IntrospectWalk& walk,
                                                      DBusConnection* connection,
                                                      const std::string& object_path, int depth,
                                                      std::string* error) {
  if (!connection) return nullptr;
  walk.visited.insert(object_path);
  YError failure;
  auto xml = introspect_xml(*connection, walk.options.dest, object_path,
                            walk.walk.call_timeout_ms(LOOKUP_TIMEOUT_MS), &failure);
  if (!xml) {
    *error = string_substitute(_("Error: %s\n"), {failure.message});
    return nullptr;
  }
  auto node = dbus_node_info_parse(*xml);
  if (!node) {
    *error = string_substitute(_("Error parsing introspection XML: %s\n"), {node.error().message});
    return nullptr;
  }
  auto object = std::make_unique<IntrospectedObject>();
  object->path = object_path;
  object->node = std::move(*node);
  // The object's property values are fetched before its children are introspected, so this
  // deadline is the object's own.
  walk.properties = walk.walk.earlier(Deadline::in(LOOKUP_TIMEOUT_MS));
  const Word& dest = walk.options.dest;
  if (object->node.interfaces) {
    for (const DBusInterfaceInfo& interface : *object->node.interfaces) {
      // Only what is printed is asked for: interfaces without properties are left out with
      // "--only-properties".
      bool printed = !walk.options.only_properties ||
                     (interface.properties && !interface.properties->empty());
      bool wanted = dest && interface.properties && printed;
      object->values.push_back(wanted ? fetch_properties(*connection, *dest, interface, object_path,
                                                         walk.properties)
                                      : std::map<std::string, Variant>());
    }
  }
  introspect_children(walk, connection, *object, depth);
  return object;
}

void introspect_children(IntrospectWalk& walk, DBusConnection* connection,
                         IntrospectedObject& object, int depth) {
  if (!object.node.nodes) return;
  const std::string& path = object.path;
  for (const DBusNodeInfo& child : *object.node.nodes) {
    IntrospectedChild& item = object.children.emplace_back();
    item.node = &child;
    // A child without a name can only be printed as far as this document describes it.
    if (!walk.options.recurse || !child.path) continue;
    // An absolute child must lie below its parent. One that names the parent itself, or an
    // empty relative name at "/", would send the walk round in a circle.
    bool absolute = dbus_is_object_path(*child.path);
    std::string child_path = absolute      ? *child.path
                             : path == "/" ? "/" + *child.path
                                           : path + "/" + *child.path;
    using Kind = IntrospectedChild::Kind;
    if ((absolute && !child_path.starts_with(path)) || child_path == path) {
      item.kind = Kind::Skipped;
      item.message = "Skipping path " + child_path + " that is not enclosed by parent " + path + "\n";
      continue;
    }
    // A peer may list a child more than once, or lead back to where the walk has been.
    if (walk.visited.contains(child_path)) {
      item.kind = Kind::Skipped;
      item.message = "Skipping path " + child_path + " that was already introspected\n";
      continue;
    }
    // A peer may describe a tree without end.
    if (depth + 1 > MAX_WALK_DEPTH) {
      item.kind = walk.depth_reported ? Kind::Omitted : Kind::Warned;
      if (!walk.depth_reported) {
        item.message =
            string_printf(_("Warning: not introspecting %s: more than %d levels below the start\n"),
                          child_path.c_str(), MAX_WALK_DEPTH);
      }
      walk.depth_reported = true;
      continue;
    }
    if (walk.walk.passed()) {
      item.kind = walk.deadline_reported ? Kind::Omitted : Kind::Warned;
      if (!walk.deadline_reported) {
        item.message =
            string_printf(_("Warning: not introspecting %s: the walk took more than %d seconds\n"),
                          child_path.c_str(), INTROSPECT_TIMEOUT_MS / 1000);
      }
      walk.deadline_reported = true;
      continue;
    }
    item.object = introspect_object(walk, connection, child_path, depth + 1, &item.message);
    item.kind = item.object ? Kind::Walked : Kind::Failed;
  }
}

bool handle_introspect(Invocation& invocation) {
  IntrospectOptions options;
  CommandFrame frame{
      .word = "introspect",
      .summary = N_("Introspect a remote object."),
      .entries = {
          {"dest", 'd', 0, OptionArg::String, &options.dest, N_("Destination name to introspect")},
          {"object-path", 'o', 0, OptionArg::String, &options.object_path,
           N_("Object path to introspect")},
          {"xml", 'x', 0, OptionArg::None, &options.xml, N_("Print XML")},
          {"recurse", 'r', 0, OptionArg::None, &options.recurse, N_("Introspect children")},
          {"only-properties", 'p', 0, OptionArg::None, &options.only_properties,
           N_("Only print properties")},
      },
      .stages = Stages::DestinationAndPath,
      .lenient_completion = true,
      .dest = &options.dest,
      .path = &options.object_path,
  };
  auto found = frame_run(invocation, frame, options.connection);
  if (!found) return false;
  if (invocation.completing()) {
    if (!options.recurse) std::fputs("--recurse \n", invocation.out());
    if (!options.only_properties) std::fputs("--only-properties \n", invocation.out());
    return false;
  }

  IntrospectWalk walk;
  walk.options = options;
  walk.walk = Deadline::in(INTROSPECT_TIMEOUT_MS);
  DBusConnection& connection = *found->connection;
  const std::string& path = *options.object_path;
  if (options.xml) {
    YError error;
    auto xml = introspect_xml(connection, options.dest, path,
                              walk.walk.call_timeout_ms(LOOKUP_TIMEOUT_MS), &error);
    if (!xml) {
      std::fprintf(invocation.err(), _("Error: %s\n"), error.message.c_str());
      return false;
    }
    return invocation.renderer->introspection_xml(*xml);
  }
  std::string error;
  auto root = introspect_object(walk, &connection, path, 0, &error);
  if (!root) {
    std::fputs(error.c_str(), invocation.err());
    return false;
  }
  return invocation.renderer->introspection(*root, options.only_properties);
}

}  // namespace yarvel::ydbus
