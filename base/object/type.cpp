// The type registry: fundamental types at fixed identifiers, derived types registered at run
// time, each with a unique name, a parent and its children in registration order.
#include "base/object/type.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/core/log.h"

namespace yarvel {
namespace {

// Derived identifiers begin just past the last fundamental slot and advance by TYPE_STEP, which
// keeps the low flag bits clear in every one of them.
constexpr YType FIRST_DERIVED = Y_TYPE_MAKE_FUNDAMENTAL(Y_TYPE_FUNDAMENTAL_MAX + 1);
constexpr YType TYPE_STEP = YType{1} << Y_TYPE_FUNDAMENTAL_SHIFT;

struct Registry {
  // Indexed by type number, with one slot per possible fundamental; a slot with an empty name is
  // unused. Slot 0 stays unused, so looking up type 0 fails and walks up the parents end there.
  std::vector<TypeNode> fundamentals{Y_TYPE_FUNDAMENTAL_MAX + 1};
  std::vector<TypeNode> derived;
  std::unordered_map<std::string, YType> by_name;

  Registry() {
    struct Fundamental {
      YType type;
      const char* name;
      size_t instance_size;
    } const table[] = {
        {Y_TYPE_NONE, "void", 0},         {Y_TYPE_INTERFACE, "YInterface", 0},
        {Y_TYPE_CHAR, "ychar", 0},        {Y_TYPE_UCHAR, "yuchar", 0},
        {Y_TYPE_BOOLEAN, "yboolean", 0},  {Y_TYPE_INT, "yint", 0},
        {Y_TYPE_UINT, "yuint", 0},        {Y_TYPE_LONG, "ylong", 0},
        {Y_TYPE_ULONG, "yulong", 0},      {Y_TYPE_INT64, "yint64", 0},
        {Y_TYPE_UINT64, "yuint64", 0},    {Y_TYPE_ENUM, "YEnum", 0},
        {Y_TYPE_FLAGS, "YFlags", 0},      {Y_TYPE_FLOAT, "yfloat", 0},
        {Y_TYPE_DOUBLE, "ydouble", 0},    {Y_TYPE_STRING, "ychararray", 0},
        {Y_TYPE_POINTER, "ypointer", 0},  {Y_TYPE_BOXED, "YBoxed", 0},
        {Y_TYPE_PARAM, "YParam", 0},      {Y_TYPE_OBJECT, "YObject", sizeof(YObject)},
        {Y_TYPE_VARIANT, "YVariant", 0},
    };
    for (const Fundamental& f : table) {
      TypeNode& node = fundamentals[f.type >> Y_TYPE_FUNDAMENTAL_SHIFT];
      node.type = f.type;
      node.name = f.name;
      node.instance_size = f.instance_size;
      by_name.emplace(f.name, f.type);
    }
  }

  // Turns an identifier into its node by arithmetic alone. Pointers into derived last only until
  // the next registration, which may reallocate that vector.
  TypeNode* find(YType type) {
    if (type & (TYPE_STEP - 1)) return nullptr;  // flag bits set: not an identifier
    if (type < FIRST_DERIVED) {
      TypeNode& node = fundamentals[type >> Y_TYPE_FUNDAMENTAL_SHIFT];
      return node.name.empty() ? nullptr : &node;
    }
    // With a step of 4, the third derived type is FIRST_DERIVED + 8, giving index 2.
    YType index = (type - FIRST_DERIVED) / TYPE_STEP;
    return index < derived.size() ? &derived[index] : nullptr;
  }
};

Registry& registry() {
  // Built on first use, so types can be registered even while other static objects are being
  // constructed.
  static Registry instance;
  return instance;
}

}  // namespace

const TypeNode* type_node(YType type) { return registry().find(type); }

// Checks the parent and the name before changing anything, so a refusal returns 0 and leaves the
// registry as it was.
YType type_register(YType parent, std::string_view name, size_t instance_size,
                    YBoxedCopyFunc copy, YBoxedFreeFunc free) {
  Registry& r = registry();
  TypeNode* parent_node = r.find(parent);
  if (!parent_node || name.empty()) {
    log_return_if_fail_warning(LOG_DOMAIN_YOBJECT, "y_type_register_static",
                               parent_node ? "type_name != NULL" : "parent is a registered type");
    return 0;
  }
  std::string key(name);
  if (r.by_name.count(key)) {
    log_printf(LOG_DOMAIN_YOBJECT, LOG_LEVEL_WARNING, "cannot register existing type '%s'", key.c_str());
    return 0;
  }
  // An object type must hold its parent's fields, so a smaller size, including 0, is raised to the
  // parent's.
  if (y_type_is_a(parent, Y_TYPE_OBJECT) && instance_size < parent_node->instance_size)
    instance_size = parent_node->instance_size;
  YType type = FIRST_DERIVED + r.derived.size() * TYPE_STEP;
  TypeNode node;
  node.type = type;
  node.name = key;
  node.parent = parent;
  node.instance_size = instance_size;
  // A type registered without boxed functions inherits its parent's, so types derived from a boxed
  // type can still be copied and freed.
  node.boxed_copy = copy ? copy : parent_node->boxed_copy;
  node.boxed_free = free ? free : parent_node->boxed_free;
  // The parent may move when derived grows, so record the child first.
  parent_node->children.push_back(type);
  r.derived.push_back(std::move(node));
  r.by_name.emplace(std::move(key), type);
  return type;
}

}  // namespace yarvel

using yarvel::type_node;

extern "C" {

YType y_type_from_name(const char* name) {
  if (!name) return 0;
  auto& names = yarvel::registry().by_name;
  auto it = names.find(name);
  return it == names.end() ? 0 : it->second;
}

const char* y_type_name(YType type) {
  const yarvel::TypeNode* node = type_node(type);
  return node ? node->name.c_str() : nullptr;
}

YType y_type_parent(YType type) {
  const yarvel::TypeNode* node = type_node(type);
  return node ? node->parent : 0;
}

YType y_type_fundamental(YType type) {
  // Climbs until a node has no parent. An unknown type, or one with flag bits, gives 0.
  const yarvel::TypeNode* node = type_node(type);
  while (node && node->parent) node = type_node(node->parent);
  return node ? node->type : 0;
}

yboolean y_type_is_a(YType type, YType is_a_type) {
  // Starts at the type itself, so a registered type is its own kind; an unknown type is none, even
  // compared with itself.
  for (const yarvel::TypeNode* node = type_node(type); node; node = type_node(node->parent))
    if (node->type == is_a_type) return TRUE;
  return FALSE;
}

YType* y_type_children(YType type, yuint* n_children) {
  const yarvel::TypeNode* node = type_node(type);
  size_t n = node ? node->children.size() : 0;
  // One extra zeroed entry ends the list, so even an unknown type yields an array, which the
  // caller releases with y_free.
  auto* children = static_cast<YType*>(std::calloc(n + 1, sizeof(YType)));
  if (node && n) std::memcpy(children, node->children.data(), n * sizeof(YType));
  if (n_children) *n_children = static_cast<yuint>(n);
  return children;
}

YType y_type_register_static(YType parent, const char* name, ysize instance_size) {
  // Tested here because building a string_view from a null pointer is undefined.
  if (!name) {
    yarvel::log_return_if_fail_warning(yarvel::LOG_DOMAIN_YOBJECT, __func__, "name != NULL");
    return 0;
  }
  return yarvel::type_register(parent, name, instance_size, nullptr, nullptr);
}

}  // extern "C"
