#include "base/io/sd_bus_message.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/io/sd_bus_library.h"

namespace yarvel {

namespace {

// The longest signature written. The wire protocol has room for 255 bytes (the length is one
// byte), but sd-bus does not read a 255-byte signature back (a message body is dropped on
// receipt, a variant fails to read), so one byte less is the most that arrives.
constexpr size_t MAX_SIGNATURE = 254;

// How deep the bus lets containers nest: arrays and structures (dictionary entries among them)
// each at most 32 deep within one signature, and all containers of a value, boxed values
// included, at most 64 deep. A daemon drops a message beyond that and disconnects its sender.
constexpr unsigned MAX_SIGNATURE_NESTING = 32;
constexpr unsigned MAX_VALUE_NESTING = 64;

// The containers around a type: within its signature, and in the whole value.
struct Nesting {
  unsigned arrays = 0;
  unsigned structures = 0;
  unsigned containers = 0;
};

// Whether `type` nests within the bus's limits inside the containers `around` it.
bool nesting_fits(const VariantType& type, Nesting around) {
  switch (type.letter()) {
    case 'a':
      ++around.arrays;
      break;
    case '(':
    case '{':
      ++around.structures;
      break;
    case 'v':
      break;
    default:
      return true;
  }
  ++around.containers;
  if (around.arrays > MAX_SIGNATURE_NESTING || around.structures > MAX_SIGNATURE_NESTING ||
      around.containers > MAX_VALUE_NESTING) {
    return false;
  }
  if (type.letter() == 'v') return true;  // its contents are checked with the boxed value
  if (type.is_array()) return nesting_fits(type.element(), around);
  for (const VariantType& item : type.items()) {
    if (!nesting_fits(item, around)) return false;
  }
  return true;
}

// Whether `type` can be written to a message. A dictionary entry may only be an array's
// element, the wire protocol has no empty structure, and every type must fit in a signature.
bool transportable(const VariantType& type, bool array_element) {
  if (!type.is_definite() || type.str().size() > MAX_SIGNATURE) return false;
  switch (type.letter()) {
    case 'm':
    case 'h':
      return false;
    case 'a':
      return transportable(type.element(), true);
    case '(':
      if (type.n_items() == 0) return false;
      for (const VariantType& item : type.items()) {
        if (!transportable(item, false)) return false;
      }
      return true;
    case '{':
      return array_element && transportable(type.key(), false) && transportable(type.value(), false);
    default:
      return true;
  }
}

bool nested_too_deeply(YError* error, const Variant& value) {
  return set_error(error, BusError::Failed,
                   "A value of type '" + value.type_string() +
                       "' nests deeper than the bus allows (32 arrays or structures, 64 "
                       "containers in all)");
}

// The type string of a container's contents as sd-bus wants it: the element of an array, the
// items of a structure or dictionary entry without the brackets.
std::string contents_of(const VariantType& type) {
  const std::string& s = type.str();
  if (type.is_array()) return type.element().str();
  return s.substr(1, s.size() - 2);
}

bool append_failed(YError* error, int r, const Variant& value) {
  return set_error(error, BusError::Failed,
                   "Cannot add a value of type '" + value.type_string() + "' to a message: " +
                       errno_text(-r));
}

// Appends `value`, which stands inside `containers` containers of the message body.
bool append_value(sd_bus_message* m, const Variant& value, unsigned containers, YError* error) {
  int r = 0;
  switch (value.classify()) {
    case Variant::Class::Boolean: {
      int b = value.get_boolean() ? 1 : 0;
      r = libsystemd().sd_bus_message_append_basic(m, 'b', &b);
      break;
    }
    case Variant::Class::Byte: {
      uint8_t v = value.get_byte();
      r = libsystemd().sd_bus_message_append_basic(m, 'y', &v);
      break;
    }
    case Variant::Class::Int16: {
      int16_t v = value.get_int16();
      r = libsystemd().sd_bus_message_append_basic(m, 'n', &v);
      break;
    }
    case Variant::Class::Uint16: {
      uint16_t v = value.get_uint16();
      r = libsystemd().sd_bus_message_append_basic(m, 'q', &v);
      break;
    }
    case Variant::Class::Int32: {
      int32_t v = value.get_int32();
      r = libsystemd().sd_bus_message_append_basic(m, 'i', &v);
      break;
    }
    case Variant::Class::Uint32: {
      uint32_t v = value.get_uint32();
      r = libsystemd().sd_bus_message_append_basic(m, 'u', &v);
      break;
    }
    case Variant::Class::Int64: {
      int64_t v = value.get_int64();
      r = libsystemd().sd_bus_message_append_basic(m, 'x', &v);
      break;
    }
    case Variant::Class::Uint64: {
      uint64_t v = value.get_uint64();
      r = libsystemd().sd_bus_message_append_basic(m, 't', &v);
      break;
    }
    case Variant::Class::Double: {
      double v = value.get_double();
      r = libsystemd().sd_bus_message_append_basic(m, 'd', &v);
      break;
    }
    case Variant::Class::String:
    case Variant::Class::ObjectPath:
    case Variant::Class::Signature: {
      std::string text(value.get_string());
      r = libsystemd().sd_bus_message_append_basic(m, static_cast<char>(value.classify()),
                                                   text.c_str());
      break;
    }
    case Variant::Class::Variant: {
      Variant child = value.get_variant();
      if (!transportable(child.type(), false)) {
        return set_error(error, BusError::Failed,
                         "A value of type '" + child.type_string() +
                             "' cannot be sent on the bus");
      }
      // The boxed value starts a signature of its own, inside every container so far.
      if (!nesting_fits(child.type(), {0, 0, containers + 1})) return nested_too_deeply(error, child);
      r = libsystemd().sd_bus_message_open_container(m, 'v', child.type_string().c_str());
      if (r < 0) return append_failed(error, r, value);
      if (!append_value(m, child, containers + 1, error)) return false;
      r = libsystemd().sd_bus_message_close_container(m);
      break;
    }
    case Variant::Class::Array:
    case Variant::Class::Tuple:
    case Variant::Class::DictEntry: {
      char kind = value.classify() == Variant::Class::Array   ? 'a'
                  : value.classify() == Variant::Class::Tuple ? 'r'
                                                               : 'e';
      r = libsystemd().sd_bus_message_open_container(m, kind, contents_of(value.type()).c_str());
      if (r < 0) return append_failed(error, r, value);
      size_t n = value.n_children();
      for (size_t i = 0; i < n; ++i) {
        if (!append_value(m, value.child(i), containers + 1, error)) return false;
      }
      r = libsystemd().sd_bus_message_close_container(m);
      break;
    }
    case Variant::Class::Handle:
    case Variant::Class::Maybe:
      return set_error(error, BusError::Failed,
                       "A value of type '" + value.type_string() + "' cannot be sent on the bus");
  }
  if (r < 0) return append_failed(error, r, value);
  return true;
}

bool read_failed(YError* error, int r) {
  return set_error(error, BusError::Failed,
                   "Cannot read the message body: " + errno_text(-r));
}

// Reads an array of `element` (a fixed-size basic type, its serialised form `width` bytes an
// element) at the current position straight into the serialised form of the whole array: a
// value per element would cost a hundred times the array's size. Bytes are the message's own
// and are taken in one piece.
template <typename Wire, typename Stored = Wire>
std::optional<Variant> read_fixed_array(sd_bus_message* m, char element, YError* error) {
  int r = libsystemd().sd_bus_message_enter_container(m, 'a', std::string(1, element).c_str());
  if (r < 0) return read_failed(error, r), std::nullopt;
  std::vector<Stored> items;
  for (;;) {
    Wire v{};
    r = libsystemd().sd_bus_message_read_basic(m, element, &v);
    if (r < 0) return read_failed(error, r), std::nullopt;
    if (r == 0) break;
    items.push_back(static_cast<Stored>(v));
  }
  if ((r = libsystemd().sd_bus_message_exit_container(m)) < 0) {
    return read_failed(error, r), std::nullopt;
  }
  return Variant::new_fixed_array(VariantType(std::string(1, element)), items.data(), items.size());
}

std::optional<Variant> read_byte_array(sd_bus_message* m, YError* error) {
  const void* data = nullptr;
  size_t size = 0;
  int r = libsystemd().sd_bus_message_read_array(m, 'y', &data, &size);
  if (r < 0) return read_failed(error, r), std::nullopt;
  return Variant::new_fixed_array(VariantType("y"), data, size);
}

// The array reader for `contents` (an array's element type), or null when the array is read
// value by value.
std::optional<Variant> read_array_fast(sd_bus_message* m, const char* contents, bool* done,
                                        YError* error) {
  *done = true;
  if (contents && contents[0] != '\0' && contents[1] == '\0') {
    switch (contents[0]) {
      case 'y': return read_byte_array(m, error);
      case 'b': return read_fixed_array<int, uint8_t>(m, 'b', error);
      case 'n': return read_fixed_array<int16_t>(m, 'n', error);
      case 'q': return read_fixed_array<uint16_t>(m, 'q', error);
      case 'i': return read_fixed_array<int32_t>(m, 'i', error);
      case 'u': return read_fixed_array<uint32_t>(m, 'u', error);
      case 'x': return read_fixed_array<int64_t>(m, 'x', error);
      case 't': return read_fixed_array<uint64_t>(m, 't', error);
      case 'd': return read_fixed_array<double>(m, 'd', error);
      default: break;
    }
  }
  *done = false;
  return std::nullopt;
}

// Reads the next complete value at the current position; its type letter is `type` and, for
// containers, `contents` as sd_bus_message_peek_type gives them.
std::optional<Variant> read_value(sd_bus_message* m, char type, const char* contents,
                                   YError* error) {
  int r = 0;
  switch (type) {
    case 'b': {
      int v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 'b', &v)) < 0) break;
      return Variant::new_boolean(v != 0);
    }
    case 'y': {
      uint8_t v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 'y', &v)) < 0) break;
      return Variant::new_byte(v);
    }
    case 'n': {
      int16_t v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 'n', &v)) < 0) break;
      return Variant::new_int16(v);
    }
    case 'q': {
      uint16_t v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 'q', &v)) < 0) break;
      return Variant::new_uint16(v);
    }
    case 'i': {
      int32_t v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 'i', &v)) < 0) break;
      return Variant::new_int32(v);
    }
    case 'u': {
      uint32_t v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 'u', &v)) < 0) break;
      return Variant::new_uint32(v);
    }
    case 'x': {
      int64_t v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 'x', &v)) < 0) break;
      return Variant::new_int64(v);
    }
    case 't': {
      uint64_t v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 't', &v)) < 0) break;
      return Variant::new_uint64(v);
    }
    case 'h': {
      int v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 'h', &v)) < 0) break;
      return Variant::new_handle(v);
    }
    case 'd': {
      double v = 0;
      if ((r = libsystemd().sd_bus_message_read_basic(m, 'd', &v)) < 0) break;
      return Variant::new_double(v);
    }
    case 's':
    case 'o':
    case 'g': {
      const char* v = nullptr;
      if ((r = libsystemd().sd_bus_message_read_basic(m, type, &v)) < 0) break;
      std::string_view text = v ? v : "";
      if (type == 's') return Variant::new_string(text);
      if (type == 'o') return Variant::new_object_path(text);
      return Variant::new_signature(text);
    }
    case 'v':
    case 'a':
    case 'r':
    case 'e': {
      if (type == 'a') {
        bool done = false;
        auto array = read_array_fast(m, contents, &done, error);
        if (done) return array;
      }
      std::string inner = contents ? contents : "";
      if ((r = libsystemd().sd_bus_message_enter_container(m, type, contents)) < 0) break;
      std::vector<Variant> children;
      for (;;) {
        char child_type = 0;
        const char* child_contents = nullptr;
        r = libsystemd().sd_bus_message_peek_type(m, &child_type, &child_contents);
        if (r < 0) return read_failed(error, r), std::nullopt;
        if (r == 0) break;
        auto child = read_value(m, child_type, child_contents, error);
        if (!child) return std::nullopt;
        children.push_back(std::move(*child));
      }
      if ((r = libsystemd().sd_bus_message_exit_container(m)) < 0) break;
      if (type == 'v') {
        if (children.size() != 1) break;
        return Variant::new_variant(children[0]);
      }
      if (type == 'a') {
        auto element = forward_error(VariantType::parse(inner), error);
        if (!element) return std::nullopt;
        return Variant::new_array(*element, children);
      }
      if (type == 'e') {
        if (children.size() != 2) break;
        return Variant::new_dict_entry(children[0], children[1]);
      }
      return Variant::new_tuple(children);
    }
    default:
      return set_error(error, BusError::Failed,
                       std::string("Unknown type '") + type + "' in the message body"),
             std::nullopt;
  }
  if (r >= 0) r = -EBADMSG;
  return read_failed(error, r), std::nullopt;
}

}  // namespace

void dbus_message_release(sd_bus_message* message) {
  libsystemd().sd_bus_message_unref(message);
}

void dbus_slot_release(sd_bus_slot* slot) { libsystemd().sd_bus_slot_unref(slot); }

bool dbus_type_is_transportable(const VariantType& type) {
  return transportable(type, false) && nesting_fits(type, {});
}

bool dbus_message_append_tuple(sd_bus_message* message, const Variant& tuple, YError* error) {
  if (!tuple.type().is_tuple()) {
    return set_error(error, BusError::Failed,
                     "A message body must be a tuple, not '" + tuple.type_string() + "'");
  }
  const std::string& body_type = tuple.type_string();
  for (const VariantType& item : tuple.type().items()) {
    // The body's signature is the items' types without the tuple's parentheses.
    if (!transportable(item, false) || body_type.size() - 2 > MAX_SIGNATURE) {
      return set_error(error, BusError::Failed,
                       "A value of type '" + tuple.type_string() + "' cannot be sent on the bus");
    }
    if (!nesting_fits(item, {})) return nested_too_deeply(error, tuple);
  }
  size_t n = tuple.n_children();
  for (size_t i = 0; i < n; ++i) {
    if (!append_value(message, tuple.child(i), 0, error)) return false;
  }
  return true;
}

std::optional<Variant> dbus_message_read_body(sd_bus_message* message, YError* error) {
  int r = libsystemd().sd_bus_message_rewind(message, 1);
  if (r < 0) return read_failed(error, r), std::nullopt;
  std::vector<Variant> items;
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    r = libsystemd().sd_bus_message_peek_type(message, &type, &contents);
    if (r < 0) return read_failed(error, r), std::nullopt;
    if (r == 0) break;
    auto item = read_value(message, type, contents, error);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return Variant::new_tuple(items);
}

bool dbus_set_error(YError* error, const sd_bus_error* bus_error, int r, const std::string& what) {
  if (bus_error && libsystemd().sd_bus_error_is_set(bus_error)) {
    std::string name = bus_error->name;
    std::string message = name;
    if (bus_error->message && *bus_error->message) message += std::string(": ") + bus_error->message;
    bool timeout = name == SD_BUS_ERROR_TIMEOUT || name == SD_BUS_ERROR_NO_REPLY;
    return set_error(error, timeout ? BusError::Timeout : BusError::Remote,
                     std::move(message));
  }
  int err = r < 0 ? -r : EIO;
  return set_error(error, err == ETIMEDOUT ? BusError::Timeout : BusError::Failed,
                   what + ": " + errno_text(err));
}

}  // namespace yarvel
