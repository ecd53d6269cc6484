// The type registry behind the C calls of yarvel-object.h (y_type_*), for the object layer's
// own use: a type's node and the one registration path that plain and boxed types share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <yarvel/yarvel-object.h>

namespace yarvel {

inline constexpr std::string_view LOG_DOMAIN_YOBJECT = "Yarvel-YObject";

struct TypeNode {
  YType type = 0;
  std::string name;
  YType parent = 0;
  std::vector<YType> children;
  size_t instance_size = 0;               // object types: bytes of an instance
  YBoxedCopyFunc boxed_copy = nullptr;    // boxed types
  YBoxedFreeFunc boxed_free = nullptr;
};

/// The node of a registered type, or null. Valid until the next registration.
const TypeNode* type_node(YType type);

/// Registers `name` below `parent`; 0 (with a warning) when the name is taken or the parent
/// unknown.
YType type_register(YType parent, std::string_view name, size_t instance_size,
                    YBoxedCopyFunc copy, YBoxedFreeFunc free);

}  // namespace yarvel
