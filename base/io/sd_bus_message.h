// Conversion between typed values and the bodies of sd-bus messages, and between sd-bus errors
// and YError: the part of the bus layer that names sd-bus types, kept out of the public headers.
//
// A message body is a sequence of complete types; as a value it is one tuple with an item per
// complete type ("()" for an empty body). The wire protocol has no maybe type, so a value holding
// "m" anywhere is refused. File descriptors ("h") are refused on writing too: a handle in a value
// is only a number, and sending it would pass whatever descriptor of this process has that
// number; on reading, a received descriptor reads as a handle holding its descriptor number in
// the message (valid while the message lives). Types longer than 254 bytes are refused as well:
// a signature has room for 255, but sd-bus does not read one of that length back. So are values
// nested deeper than a bus daemon accepts, which it would answer by disconnecting the sender.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

#include <yarvel/core/error.h>
#include <yarvel/core/unique_handle.h>
#include <yarvel/core/variant.h>
#include <yarvel/io/dbus_message.h>

namespace yarvel {

///@{
/// Drops a reference through the loaded libsystemd (these objects exist only once it is loaded).
void dbus_message_release(sd_bus_message* message);
void dbus_slot_release(sd_bus_slot* slot);
///@}

/// A reference to an sd-bus message, dropped when the object goes.
using SdBusMessagePtr =
    UniqueHandle<sd_bus_message*, PointerHandleTraits<sd_bus_message, dbus_message_release>>;
/// A reference to an sd-bus slot (a filter, an exported object, a pending call), dropped when
/// the object goes, which ends what the slot stands for unless it was made floating.
using SdBusSlotPtr = UniqueHandle<sd_bus_slot*, PointerHandleTraits<sd_bus_slot, dbus_slot_release>>;

/// Appends the items of `tuple` (a tuple value) to the body of `message`. Fails
/// (BusError::Failed) for a value that the wire protocol cannot carry; the message is then
/// unusable.
[[nodiscard]] bool dbus_message_append_tuple(sd_bus_message* message, const Variant& tuple,
                                             YError* error);

/// Reads the whole body of `message` (from its start) as one tuple.
[[nodiscard]] std::optional<Variant> dbus_message_read_body(sd_bus_message* message,
                                                            YError* error);

/// Fills *error from an sd-bus result: "NAME: message" (BusError::Remote, or Timeout for
/// org.freedesktop.DBus.Error.Timeout and NoReply) when `bus_error` names an error, else
/// "<what>: <strerror of -r>" (BusError::Timeout for ETIMEDOUT, else Failed). Returns false.
bool dbus_set_error(YError* error, const sd_bus_error* bus_error, int r, const std::string& what);

}  // namespace yarvel
