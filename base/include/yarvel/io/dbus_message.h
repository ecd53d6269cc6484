// What the bus carries: which typed values can travel on it, and the errors of the bus layer.
// A message body is a sequence of complete types; as a value it is one tuple with an item per
// complete type ("()" for an empty body). The wire protocol has no maybe type, and handles ("h")
// are not sent: a handle in a value is only a number.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <yarvel/core/error.h>
#include <yarvel/core/variant_type.h>

namespace yarvel {

/// Errors of the bus: a local failure, a call that timed out, an error reply, a call given up.
enum class BusError { Failed, Timeout, Remote, Cancelled };
/// The domain of BusError codes.
constexpr ErrorDomain error_domain(BusError) { return {"yarvel-bus"}; }

/// Whether every part of `type` can travel on the bus: definite, no maybe, no handle, no unit
/// inside, dictionary entries only in arrays, no longer than 254 bytes (a signature has room
/// for 255, which sd-bus does not read back), and arrays and structures each nested at most 32
/// deep, all containers at most 64.
bool dbus_type_is_transportable(const VariantType& type);

}  // namespace yarvel

YARVEL_API_END
