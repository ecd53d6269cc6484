// How the library's own readers make values over bytes they have checked, and learn how deep a
// value lies within the one it was read from: what Variant keeps private from applications.
#pragma once

#include <cstddef>
#include <cstdint>

#include <yarvel/core/variant.h>

namespace yarvel::detail {

struct VariantAccess {
  // A value of `type` over `size` bytes at `data` within `bytes`, `depth` container levels
  // below the value it was read from; `trusted` when the bytes are known to be in normal form.
  static Variant make(VariantType type, BytesRef bytes, const uint8_t* data, size_t size,
                       bool trusted, unsigned depth = 0) {
    return Variant(std::move(type), std::move(bytes), data, size, trusted, depth);
  }
  // Container levels above `value` within the value it was read from.
  static unsigned depth(const Variant& value) { return value.depth(); }

  // The parsed node of `type`, borrowed or shared.
  static const TypeNode* node(const VariantType& type) { return type.node(); }
  static const std::shared_ptr<const TypeNode>& shared_node(const VariantType& type) {
    return type.shared_node();
  }
  // The type of a parsed node.
  static VariantType type(std::shared_ptr<const TypeNode> node) {
    return VariantType(std::move(node));
  }
};

}  // namespace yarvel::detail
