// Fuzz target for the conversion between typed values and message bodies: the input is a value in
// the text form; when the bus can carry it, it is written into a message and read back, and must
// come back unchanged. A value the bus cannot carry must be refused, never half written and read.
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <yarvel/core/variant_text.h>
#include <yarvel/io/dbus_message.h>
#include "base/io/sd_bus_message.h"

using namespace yarvel;

namespace {

// A client connection over one end of a socket pair: enough for making and sealing messages,
// which never leave the process.
sd_bus* message_bus() {
  static sd_bus* bus = [] {
    int fds[2];
    sd_bus* b = nullptr;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || sd_bus_new(&b) < 0 ||
        sd_bus_set_fd(b, fds[0], fds[0]) < 0 || sd_bus_start(b) < 0) {
      std::abort();
    }
    return b;
  }();
  return bus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = variant_parse(text);
  if (!value) return 0;
  Variant tuple = value->type().is_tuple() ? *value : Variant::new_tuple({*value});

  bool transportable = true;
  for (const VariantType& item : tuple.type().items()) {
    transportable = transportable && dbus_type_is_transportable(item);
  }

  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_signal(message_bus(), &message, "/a", "a.b", "M") < 0) std::abort();
  bool appended = dbus_message_append_tuple(message, tuple, nullptr);
  // The bus also limits nesting depth and sizes, so a transportable type may still be refused;
  // an untransportable one never gets in.
  if (appended && !transportable) std::abort();
  if (appended && sd_bus_message_seal(message, 1, 0) >= 0) {
    auto back = dbus_message_read_body(message, nullptr);
    if (!back || !(*back == tuple)) std::abort();
  }
  sd_bus_message_unref(message);
  return 0;
}
