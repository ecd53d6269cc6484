// Memory, refused preconditions, parameter specifications, reference-counted objects and boxed
// types of the C interface.
#define Y_LOG_DOMAIN "Yarvel-YObject"

#include <cstdlib>
#include <cstring>

#include "base/core/log.h"
#include "base/object/type.h"
#include <yarvel/yarvel-object.h>

using yarvel::LOG_DOMAIN_YOBJECT;

extern "C" {

ychar* y_strdup(const ychar* str) {
  if (!str) return nullptr;
  size_t n = std::strlen(str) + 1;
  auto* copy = static_cast<ychar*>(std::malloc(n));
  if (!copy) std::abort();
  std::memcpy(copy, str, n);
  return copy;
}

void* y_malloc0(ysize size) {
  // calloc may return null for 0 bytes, which the next line would take for exhausted memory, so 0
  // asks for 1 byte.
  void* mem = std::calloc(1, size ? size : 1);
  if (!mem) std::abort();
  return mem;
}

void y_free(ypointer mem) { std::free(mem); }

void y_return_if_fail_warning(const char* log_domain, const char* function, const char* expression) {
  yarvel::log_return_if_fail_warning(log_domain ? log_domain : "", function ? function : "",
                                     expression ? expression : "");
}

// ---- Parameter specifications ----

YParamSpec* y_param_spec_new(const ychar* name, YType value_type) {
  auto* pspec = static_cast<YParamSpec*>(y_malloc0(sizeof(YParamSpec)));
  // The specification owns this copy. A null name becomes an empty string, so the name is never
  // null.
  pspec->name = y_strdup(name ? name : "");
  pspec->value_type = value_type;
  pspec->ref_count = 1;
  return pspec;
}

YParamSpec* y_param_spec_ref(YParamSpec* pspec) {
  y_return_val_if_fail(pspec != NULL && pspec->ref_count > 0, nullptr);
  ++pspec->ref_count;
  return pspec;
}

void y_param_spec_unref(YParamSpec* pspec) {
  y_return_if_fail(pspec != NULL && pspec->ref_count > 0);
  // From 2 the count drops to 1 and the call ends here; from 1 it reaches 0 and the name is freed
  // before the struct through which it is reached.
  if (--pspec->ref_count > 0) return;
  y_free(const_cast<ychar*>(pspec->name));
  y_free(pspec);
}

// ---- Objects ----

ypointer y_object_new(YType type) {
  const yarvel::TypeNode* node = yarvel::type_node(type);
  if (!node || !y_type_is_a(type, Y_TYPE_OBJECT)) {
    yarvel::log_return_if_fail_warning(LOG_DOMAIN_YOBJECT, __func__, "Y_TYPE_IS_OBJECT (type)");
    return nullptr;
  }
  // An instance size below the header, such as 0, is raised to sizeof(YObject), or the writes
  // below would run past the block.
  size_t size = node->instance_size < sizeof(YObject) ? sizeof(YObject) : node->instance_size;
  auto* object = static_cast<YObject*>(y_malloc0(size));
  object->y_type = type;
  // The caller owns this first reference. The finalize hook is still null from the zeroed memory.
  object->ref_count = 1;
  return object;
}

ypointer y_object_ref(ypointer instance) {
  auto* object = static_cast<YObject*>(instance);
  y_return_val_if_fail(object != NULL && object->ref_count > 0, nullptr);
  ++object->ref_count;
  return object;
}

void y_object_unref(ypointer instance) {
  auto* object = static_cast<YObject*>(instance);
  y_return_if_fail(object != NULL && object->ref_count > 0);
  if (--object->ref_count > 0) return;
  // Runs while the memory is still valid but the count is already 0, so a y_object_ref from the
  // hook is refused. The hook must leave the object itself to the y_free below.
  if (object->finalize) object->finalize(object);
  y_free(object);
}

// ---- Boxed types ----

YType y_boxed_type_register_static(const ychar* name, YBoxedCopyFunc boxed_copy,
                                   YBoxedFreeFunc boxed_free) {
  y_return_val_if_fail(name != NULL && boxed_copy != NULL && boxed_free != NULL, 0);
  return yarvel::type_register(Y_TYPE_BOXED, name, 0, boxed_copy, boxed_free);
}

// Judges a type by its two functions, not by its parent, and gives null for an unregistered type,
// so callers need only one test before using either function.
static const yarvel::TypeNode* boxed_node(YType type) {
  const yarvel::TypeNode* node = yarvel::type_node(type);
  return node && node->boxed_copy && node->boxed_free ? node : nullptr;
}

ypointer y_boxed_copy(YType boxed_type, yconstpointer src_boxed) {
  const yarvel::TypeNode* node = boxed_node(boxed_type);
  // Tested before the null source, so a wrong type is reported even when there is nothing to copy.
  y_return_val_if_fail(node != NULL, nullptr);
  if (!src_boxed) return nullptr;
  return node->boxed_copy(const_cast<ypointer>(src_boxed));
}

void y_boxed_free(YType boxed_type, ypointer boxed) {
  const yarvel::TypeNode* node = boxed_node(boxed_type);
  y_return_if_fail(node != NULL);
  if (boxed) node->boxed_free(boxed);
}

}  // extern "C"
