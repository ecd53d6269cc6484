// D-Bus introspection data: the records of an introspection XML document and its parser.
//
// The document is a tree of "node" elements (optional "name": the object path, or a relative
// child name) holding "interface" elements ("name"), which hold "method", "signal" ("name") and
// "property" ("name", "type", "access" = read | write | readwrite) elements. "arg" ("type",
// optional "name", optional "direction" = in | out, in by default) belongs to methods and
// signals; "annotation" ("name", "value") may appear inside any of these and inside another
// annotation. Elements and attributes with a namespace prefix (documentation such as
// "doc:doc") are skipped; a DOCTYPE is fine; any other element, attribute or non-blank text is
// an error, and so is nesting elements more than 256 deep.
//
// Lists: every list of a record is either absent or present. The parser makes a list present
// exactly when the document has at least one element of that kind there, so a node without
// "interface" elements has no interface list, a method without "arg" elements no argument
// lists. Annotations are a plain list (absence and emptiness mean the same).
//
// Arguments without a name are named "arg_N", N counting the record's arguments from 0 in
// document order (for a method, in and out arguments together).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/io/dbus_introspection.h>

#include "base/core/markup.h"

namespace yarvel {

/// Parses an introspection document; errors are MarkupError codes, their message prefixed
/// with the position ("line 2, column 3: ...").
std::optional<DBusNodeInfo> dbus_node_info_new_for_xml(std::string_view xml, YError* error);

/// Number of entries of an argument list; 0 for an absent one.
inline size_t dbus_arg_count(const std::optional<std::vector<DBusArgInfo>>& args) {
  return args ? args->size() : 0;
}

}  // namespace yarvel
