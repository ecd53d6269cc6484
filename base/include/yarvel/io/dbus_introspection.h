// Descriptions of D-Bus objects: the records of an introspection document (a node, its
// interfaces, their methods, signals and properties), the document written from them, and the
// records read from a document that a peer sent. An
// application describes the interfaces it exports with these records, and the connection answers
// org.freedesktop.DBus.Introspectable from them (dbus_connection.h).
//
// Lists: every list of a record is either absent or present; an absent list and an empty one
// are written alike. Annotations are a plain list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/api.h>
#include <yarvel/core/result.h>

YARVEL_API_BEGIN
namespace yarvel {

/// An annotation: a key and its value, with annotations of its own.
struct DBusAnnotationInfo {
  std::string key{};                              ///< The annotation's name.
  std::string value{};                            ///< Its value.
  std::vector<DBusAnnotationInfo> annotations{};  ///< Annotations nested inside it.
};

/// An argument of a method or a signal.
struct DBusArgInfo {
  std::string name{};                             ///< The argument's name.
  std::string signature{};                        ///< Its single complete type, as "s" or "a{sv}".
  std::vector<DBusAnnotationInfo> annotations{};  ///< Its annotations.
};

/// A method: its name and its in and out arguments.
struct DBusMethodInfo {
  std::string name{};                                  ///< The method's name.
  std::optional<std::vector<DBusArgInfo>> in_args{};   ///< What the caller sends.
  std::optional<std::vector<DBusArgInfo>> out_args{};  ///< What the reply carries.
  std::vector<DBusAnnotationInfo> annotations{};       ///< Its annotations.
};

/// A signal: its name and its arguments.
struct DBusSignalInfo {
  std::string name{};                              ///< The signal's name.
  std::optional<std::vector<DBusArgInfo>> args{};  ///< What the signal carries.
  std::vector<DBusAnnotationInfo> annotations{};   ///< Its annotations.
};

/// Bits of a property's access; a property has at least one.
enum DBusPropertyAccess : unsigned {
  DBUS_PROPERTY_READABLE = 1u << 0,                                    ///< Get and GetAll read it.
  DBUS_PROPERTY_WRITABLE = 1u << 1,                                    ///< Set writes it.
  DBUS_PROPERTY_READWRITE = DBUS_PROPERTY_READABLE | DBUS_PROPERTY_WRITABLE,  ///< Both.
};

/// A property: its name, its type and who may read or write it.
struct DBusPropertyInfo {
  std::string name{};                             ///< The property's name.
  std::string signature{};                        ///< Its single complete type.
  unsigned access = DBUS_PROPERTY_READABLE;     ///< DBusPropertyAccess bits.
  std::vector<DBusAnnotationInfo> annotations{};  ///< Its annotations.
};

/// An interface: its name, methods, signals and properties.
struct DBusInterfaceInfo {
  std::string name{};                                        ///< The interface's name.
  std::optional<std::vector<DBusMethodInfo>> methods{};      ///< Its methods.
  std::optional<std::vector<DBusSignalInfo>> signals{};      ///< Its signals.
  std::optional<std::vector<DBusPropertyInfo>> properties{}; ///< Its properties.
  std::vector<DBusAnnotationInfo> annotations{};             ///< Its annotations.
};

/// An object: its interfaces and its child objects.
struct DBusNodeInfo {
  std::optional<std::string> path{};                          ///< The object path or child name.
  std::optional<std::vector<DBusInterfaceInfo>> interfaces{}; ///< What the object implements.
  std::optional<std::vector<DBusNodeInfo>> nodes{};           ///< Its children.
  std::vector<DBusAnnotationInfo> annotations{};              ///< Its annotations.
};

/// The introspection document of `node`: the standard DOCTYPE, then the node as XML, two spaces
/// of indentation a level, every attribute value escaped.
std::string dbus_node_info_to_xml(const DBusNodeInfo& node);

/// The records of an introspection document, as a peer's Introspect method returns it. A
/// document that is not one fails with a markup error whose message begins with the position
/// ("line 2, column 3: ...").
Result<DBusNodeInfo> dbus_node_info_parse(std::string_view xml);

/// The node's interface of that name, or null.
const DBusInterfaceInfo* dbus_node_info_lookup_interface(const DBusNodeInfo& node,
                                                         std::string_view name);

/// The interface's method of that name, or null.
const DBusMethodInfo* dbus_interface_info_lookup_method(const DBusInterfaceInfo& interface,
                                                        std::string_view name);
/// The interface's signal of that name, or null.
const DBusSignalInfo* dbus_interface_info_lookup_signal(const DBusInterfaceInfo& interface,
                                                        std::string_view name);
/// The interface's property of that name, or null.
const DBusPropertyInfo* dbus_interface_info_lookup_property(const DBusInterfaceInfo& interface,
                                                            std::string_view name);

/// The tuple type of an argument list, as "(sa{sv})"; "()" for an absent or empty list.
std::string dbus_args_tuple_type(const std::optional<std::vector<DBusArgInfo>>& args);

}  // namespace yarvel
YARVEL_API_END
