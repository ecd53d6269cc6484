// Closures: a C callback with its user data, called through a marshaller that turns YValues
// (or a va_list) into the callback's arguments.
#define Y_LOG_DOMAIN "Yarvel-YObject"

#include <yarvel/yarvel-object.h>

namespace {

// The zeroed block leaves both marshallers null, so the matching one must be set before an invoke.
// Callers get a pointer to the embedded closure, which y_closure_unref frees as the whole block
// and the C marshallers cast back, so it must stay the first member of YCClosure.
YClosure* cclosure_new(YCallback callback, ypointer user_data, YClosureNotify destroy_data,
                       bool swap) {
  auto* cc = static_cast<YCClosure*>(y_malloc0(sizeof(YCClosure)));
  cc->closure.ref_count = 1;
  cc->closure.derivative_flag = swap ? 1 : 0;
  cc->closure.data = user_data;
  cc->closure.destroy_data = destroy_data;
  cc->callback = reinterpret_cast<ypointer>(callback);
  return &cc->closure;
}

}  // namespace

extern "C" {

YClosure* y_cclosure_new(YCallback callback, ypointer user_data, YClosureNotify destroy_data) {
  y_return_val_if_fail(callback != NULL, nullptr);
  return cclosure_new(callback, user_data, destroy_data, false);
}

// With the swap flag, the standard marshallers pass user_data first and the instance last.
YClosure* y_cclosure_new_swap(YCallback callback, ypointer user_data, YClosureNotify destroy_data) {
  y_return_val_if_fail(callback != NULL, nullptr);
  return cclosure_new(callback, user_data, destroy_data, true);
}

YClosure* y_closure_ref(YClosure* closure) {
  y_return_val_if_fail(closure != NULL && closure->ref_count > 0, nullptr);
  ++closure->ref_count;
  return closure;
}

void y_closure_unref(YClosure* closure) {
  y_return_if_fail(closure != NULL && closure->ref_count > 0);
  if (--closure->ref_count > 0) return;
  // Must run before the block is freed, as it receives the closure. The count is already 0 here,
  // so y_closure_ref would refuse to revive it.
  if (closure->destroy_data) closure->destroy_data(closure->data, closure);
  y_free(closure);
}

void y_closure_set_marshal(YClosure* closure, YClosureMarshal marshal) {
  y_return_if_fail(closure != NULL);
  closure->marshal = marshal;
}

void y_closure_set_va_marshal(YClosure* closure, YVaClosureMarshal va_marshal) {
  y_return_if_fail(closure != NULL);
  closure->va_marshal = va_marshal;
}

void y_closure_invoke(YClosure* closure, YValue* return_value, yuint n_param_values,
                      const YValue* param_values, ypointer invocation_hint) {
  y_return_if_fail(closure != NULL && closure->marshal != NULL);
  // Hold a reference so that a callback dropping the last one does not free it under us.
  y_closure_ref(closure);
  // The final null is marshal_data, which makes the standard marshallers use the callback stored
  // in the closure.
  closure->marshal(closure, return_value, n_param_values, param_values, invocation_hint, nullptr);
  y_closure_unref(closure);
}

void y_closure_invoke_va(YClosure* closure, YValue* return_value, ypointer instance, va_list args,
                         int n_params, YType* param_types) {
  y_return_if_fail(closure != NULL && closure->va_marshal != NULL);
  // As in y_closure_invoke, keeps the closure alive if the callback drops the last outside
  // reference.
  y_closure_ref(closure);
  closure->va_marshal(closure, return_value, instance, args, nullptr, n_params, param_types);
  y_closure_unref(closure);
}

}  // extern "C"
