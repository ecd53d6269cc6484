// The functions of libsystemd that the D-Bus layer calls, loaded with dlopen on first use.
//
// Mapping libsystemd and the libraries it needs costs every start of a program about 2 ms, and
// most commands of the programs that can talk to a bus never do. So the programs do not link it:
// the library is opened when the first connection is made, and the D-Bus code calls sd-bus
// through this table, whose entries have the types of the declarations in <systemd/sd-bus.h>.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>

#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>

#include <yarvel/core/error.h>
#include <yarvel/io/dbus_message.h>

namespace yarvel {

/// What an entry of a table does when its function is not there: it fails as sd-bus functions
/// fail, with -ENOSYS, or returns null for a pointer, so that the caller reports an error.
template <typename Function>
struct UnavailableFunction;
template <typename R, typename... Args>
struct UnavailableFunction<R(Args...)> {
  static R call(Args...) { return failure(); }
  static R failure() {
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_integral_v<R>) {
      return static_cast<R>(-ENOSYS);
    } else {
      return R{};
    }
  }
};
template <typename R, typename... Args>
struct UnavailableFunction<R(Args..., ...)> {
  static R call(Args..., ...) { return UnavailableFunction<R()>::failure(); }
};

/// Looks up the symbols of an opened shared object by name, remembering the first it did not
/// find. The entries of SdBusLibrary are initialised from it, in order.
class SharedObjectSymbols {
 public:
  /// An address that converts to the function pointer type of the entry it initialises; a
  /// missing one to a function that fails (UnavailableFunction).
  class Address {
   public:
    explicit Address(void* address) : address_(address) {}
    template <typename Function>
    operator Function*() const {
      if (!address_) return &UnavailableFunction<Function>::call;
      return reinterpret_cast<Function*>(address_);
    }

   private:
    void* address_;
  };

  /// The symbols of `handle`; with a null handle, none.
  explicit SharedObjectSymbols(void* handle) : handle_(handle) {}
  /// The address of `name`, null when the object has none.
  Address resolve(const char* name);
  /// The first name that did not resolve, "" when all did.
  const std::string& missing() const { return missing_; }

 private:
  void* handle_;
  std::string missing_;
};

struct SdBusLibrary : SharedObjectSymbols {
  /// Opens the shared object `soname` and resolves every entry. Fails (BusError::Failed,
  /// "Failed to load SONAME: reason") when it cannot be opened or lacks one of the functions;
  /// it is then closed again.
  static std::unique_ptr<const SdBusLibrary> open(const char* soname, YError* error);

  using SharedObjectSymbols::SharedObjectSymbols;

  decltype(&::sd_bus_add_filter) sd_bus_add_filter = resolve("sd_bus_add_filter");
  decltype(&::sd_bus_add_object) sd_bus_add_object = resolve("sd_bus_add_object");
  decltype(&::sd_bus_call) sd_bus_call = resolve("sd_bus_call");
  decltype(&::sd_bus_call_async) sd_bus_call_async = resolve("sd_bus_call_async");
  decltype(&::sd_bus_close_unref) sd_bus_close_unref = resolve("sd_bus_close_unref");
  decltype(&::sd_bus_error_free) sd_bus_error_free = resolve("sd_bus_error_free");
  decltype(&::sd_bus_error_is_set) sd_bus_error_is_set = resolve("sd_bus_error_is_set");
  decltype(&::sd_bus_error_set) sd_bus_error_set = resolve("sd_bus_error_set");
  decltype(&::sd_bus_flush) sd_bus_flush = resolve("sd_bus_flush");
  decltype(&::sd_bus_flush_close_unref) sd_bus_flush_close_unref =
      resolve("sd_bus_flush_close_unref");
  decltype(&::sd_bus_get_events) sd_bus_get_events = resolve("sd_bus_get_events");
  decltype(&::sd_bus_get_fd) sd_bus_get_fd = resolve("sd_bus_get_fd");
  decltype(&::sd_bus_get_timeout) sd_bus_get_timeout = resolve("sd_bus_get_timeout");
  decltype(&::sd_bus_get_unique_name) sd_bus_get_unique_name = resolve("sd_bus_get_unique_name");
  decltype(&::sd_bus_is_open) sd_bus_is_open = resolve("sd_bus_is_open");
  decltype(&::sd_bus_is_ready) sd_bus_is_ready = resolve("sd_bus_is_ready");
  decltype(&::sd_bus_message_append_basic) sd_bus_message_append_basic =
      resolve("sd_bus_message_append_basic");
  decltype(&::sd_bus_message_close_container) sd_bus_message_close_container =
      resolve("sd_bus_message_close_container");
  decltype(&::sd_bus_message_enter_container) sd_bus_message_enter_container =
      resolve("sd_bus_message_enter_container");
  decltype(&::sd_bus_message_exit_container) sd_bus_message_exit_container =
      resolve("sd_bus_message_exit_container");
  decltype(&::sd_bus_message_get_error) sd_bus_message_get_error =
      resolve("sd_bus_message_get_error");
  decltype(&::sd_bus_message_get_interface) sd_bus_message_get_interface =
      resolve("sd_bus_message_get_interface");
  decltype(&::sd_bus_message_get_member) sd_bus_message_get_member =
      resolve("sd_bus_message_get_member");
  decltype(&::sd_bus_message_get_path) sd_bus_message_get_path = resolve("sd_bus_message_get_path");
  decltype(&::sd_bus_message_get_sender) sd_bus_message_get_sender =
      resolve("sd_bus_message_get_sender");
  decltype(&::sd_bus_message_get_type) sd_bus_message_get_type = resolve("sd_bus_message_get_type");
  decltype(&::sd_bus_message_is_method_call) sd_bus_message_is_method_call =
      resolve("sd_bus_message_is_method_call");
  decltype(&::sd_bus_message_is_method_error) sd_bus_message_is_method_error =
      resolve("sd_bus_message_is_method_error");
  decltype(&::sd_bus_message_new_method_call) sd_bus_message_new_method_call =
      resolve("sd_bus_message_new_method_call");
  decltype(&::sd_bus_message_new_method_error) sd_bus_message_new_method_error =
      resolve("sd_bus_message_new_method_error");
  decltype(&::sd_bus_message_new_method_return) sd_bus_message_new_method_return =
      resolve("sd_bus_message_new_method_return");
  decltype(&::sd_bus_message_new_signal) sd_bus_message_new_signal =
      resolve("sd_bus_message_new_signal");
  decltype(&::sd_bus_message_open_container) sd_bus_message_open_container =
      resolve("sd_bus_message_open_container");
  decltype(&::sd_bus_message_peek_type) sd_bus_message_peek_type =
      resolve("sd_bus_message_peek_type");
  decltype(&::sd_bus_message_read_array) sd_bus_message_read_array =
      resolve("sd_bus_message_read_array");
  decltype(&::sd_bus_message_read_basic) sd_bus_message_read_basic =
      resolve("sd_bus_message_read_basic");
  decltype(&::sd_bus_message_ref) sd_bus_message_ref = resolve("sd_bus_message_ref");
  decltype(&::sd_bus_message_rewind) sd_bus_message_rewind = resolve("sd_bus_message_rewind");
  decltype(&::sd_bus_message_set_destination) sd_bus_message_set_destination =
      resolve("sd_bus_message_set_destination");
  decltype(&::sd_bus_message_set_expect_reply) sd_bus_message_set_expect_reply =
      resolve("sd_bus_message_set_expect_reply");
  decltype(&::sd_bus_message_unref) sd_bus_message_unref = resolve("sd_bus_message_unref");
  decltype(&::sd_bus_new) sd_bus_new = resolve("sd_bus_new");
  decltype(&::sd_bus_open_system) sd_bus_open_system = resolve("sd_bus_open_system");
  decltype(&::sd_bus_open_user) sd_bus_open_user = resolve("sd_bus_open_user");
  decltype(&::sd_bus_process) sd_bus_process = resolve("sd_bus_process");
  decltype(&::sd_bus_send) sd_bus_send = resolve("sd_bus_send");
  decltype(&::sd_bus_set_address) sd_bus_set_address = resolve("sd_bus_set_address");
  decltype(&::sd_bus_set_bus_client) sd_bus_set_bus_client = resolve("sd_bus_set_bus_client");
  decltype(&::sd_bus_set_fd) sd_bus_set_fd = resolve("sd_bus_set_fd");
  decltype(&::sd_bus_set_server) sd_bus_set_server = resolve("sd_bus_set_server");
  decltype(&::sd_bus_slot_set_destroy_callback) sd_bus_slot_set_destroy_callback =
      resolve("sd_bus_slot_set_destroy_callback");
  decltype(&::sd_bus_slot_set_floating) sd_bus_slot_set_floating =
      resolve("sd_bus_slot_set_floating");
  decltype(&::sd_bus_slot_unref) sd_bus_slot_unref = resolve("sd_bus_slot_unref");
  decltype(&::sd_bus_start) sd_bus_start = resolve("sd_bus_start");
  decltype(&::sd_bus_wait) sd_bus_wait = resolve("sd_bus_wait");
  decltype(&::sd_id128_randomize) sd_id128_randomize = resolve("sd_id128_randomize");
};

/// The table of libsystemd.so.0, opened on the first call and kept for the life of the process.
/// Every call that makes an sd-bus object comes here first, so that a missing or unusable
/// libsystemd is an error of that call. Null with *error set when it cannot be loaded (again
/// at every call).
const SdBusLibrary* load_libsystemd(YError* error);

/// The table, for code that holds an sd-bus object already: it was made after loading, or by a
/// program that links libsystemd itself. When libsystemd could not be loaded (a caller that did
/// not ask load_libsystemd() first), every entry fails with -ENOSYS or returns null, which the
/// caller reports as it reports any sd-bus failure.
const SdBusLibrary& libsystemd();

}  // namespace yarvel
