// Validity tests for the names of the D-Bus protocol, plus application action names.
//
// - Object path: "/", or "/" followed by elements separated by single "/", each element one or
//   more of [A-Za-z0-9_]; no trailing "/".
// - Interface name: at most 255 bytes, two or more elements separated by ".", each element one
//   or more of [A-Za-z0-9_] not starting with a digit.
// - Member name: at most 255 bytes, one or more of [A-Za-z0-9_], not starting with a digit.
// - Bus name: at most 255 bytes. A unique name is ":" followed by two or more elements of
//   [A-Za-z0-9_-] separated by "." (elements may start with a digit). A well-known name is two
//   or more such elements that do not start with a digit and no leading ":".
// - Action name: one or more of [A-Za-z0-9.-].
#pragma once

#include <yarvel/core/api.h>

#include <string_view>

YARVEL_API_BEGIN
namespace yarvel {

/// Whether `text` is an object path.
bool dbus_is_object_path(std::string_view text);
/// Whether `text` is an interface name.
bool dbus_is_interface_name(std::string_view text);
/// Whether `text` is a member (method, signal or property) name.
bool dbus_is_member_name(std::string_view text);
/// A unique or a well-known bus name.
bool dbus_is_name(std::string_view text);
/// Whether `text` is a unique bus name (":1.42").
bool dbus_is_unique_name(std::string_view text);
/// Whether `text` is an application action name.
bool dbus_is_action_name(std::string_view text);

}  // namespace yarvel
YARVEL_API_END
