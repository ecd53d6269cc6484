// A D-Bus connection: the shared system and session bus connections, private connections to an
// address, and the server end of a peer-to-peer connection. sd-bus carries the wire protocol;
// this layer adds typed values (dbus_message.h), synchronous and asynchronous calls with
// timeouts, signal emission, signal subscriptions, name watching and owning, and exported
// objects, with their callbacks delivered through a main context (<yarvel/core/main_loop.h>).
//
// Every connection is attached to a main context when it is made: a descriptor watch and a
// timeout follow what sd-bus waits for, so incoming messages are processed while the context is
// iterated. Synchronous calls do not need the context: they block until their reply, and what
// arrives meanwhile is kept for the next iteration.
//
// Signal and name-watch callbacks run from the main context after sd-bus has finished reading,
// never from inside a synchronous call, so they may make calls, subscribe and cancel freely.
// Handlers of exported objects run while the message is processed. A handler given with
// register_object answers at once; an object exported with its description (export_object) gets
// its introspection and properties served by the connection, and its method handlers answer
// through an invocation, at once or later.
//
// Errors are BusError codes. An error reply reads "NAME: message" (BusError::Remote, or
// BusError::Timeout when the call timed out).
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/main_loop.h>
#include <yarvel/core/result.h>
#include <yarvel/core/variant.h>
#include <yarvel/io/dbus_introspection.h>
#include <yarvel/io/dbus_message.h>

namespace yarvel {

/// Which shared bus to connect to.
enum class DBusBusType { System, Session };

/// How long connecting and a call may take unless the caller says otherwise: the bus's
/// conventional 25 s.
constexpr int DBUS_DEFAULT_TIMEOUT_MS = 25'000;

class DBusConnection;

/// A signal as a subscription delivers it: the sender's unique name (or "" on a peer
/// connection without one), the object path, interface, member and the arguments as a tuple.
using DBusSignalCallback =
    std::function<void(DBusConnection& connection, const std::string& sender,
                       const std::string& path, const std::string& interface,
                       const std::string& member, const Variant& arguments)>;

/// Which signals a subscription receives; an unset field matches anything. `arg0` compares the
/// first argument, which must then be a string.
struct DBusSignalFilter {
  std::optional<std::string> sender;     ///< The sender's unique or well-known name.
  std::optional<std::string> path;       ///< The object path.
  std::optional<std::string> interface;  ///< The interface name.
  std::optional<std::string> member;     ///< The signal name.
  std::optional<std::string> arg0;       ///< The first argument, a string.
};

/// Called when a watched name gets an owner, with the owner's unique name.
using DBusNameAppearedCallback = std::function<void(
    DBusConnection& connection, const std::string& name, const std::string& owner)>;
/// Called when a watched name has no owner.
using DBusNameVanishedCallback =
    std::function<void(DBusConnection& connection, const std::string& name)>;

/// A method call to an exported object.
struct DBusMethodCall {
  std::string sender;     ///< The caller's unique name; "" on a peer connection.
  std::string path;       ///< The object path called.
  std::string interface;  ///< The interface named by the caller, or "".
  std::string member;     ///< The method name.
  Variant arguments;     ///< The arguments, as a tuple.
};

/// What an object handler answers: a reply tuple, or an error name and message.
struct DBusMethodReply {
  std::optional<Variant> reply;  ///< The reply tuple; "()" when neither this nor an error is set.
  std::string error_name;         ///< The error name, when the call failed.
  std::string error_message;      ///< The error message, with error_name.
};

/// Handles a call to an exported object. Returns false when the object does not know the
/// method, and the connection answers with the standard unknown-method error.
using DBusObjectHandler =
    std::function<bool(DBusConnection& connection, const DBusMethodCall& call, DBusMethodReply& reply)>;

/// Called once, from the main context, with the reply tuple of an asynchronous call or with its
/// failure (BusError::Remote, Timeout, or Cancelled when the call was cancelled).
using DBusReplyCallback = std::function<void(DBusConnection& connection, Result<Variant> reply)>;

/// A method call to a described object (see export_object), answered exactly once through
/// return_value or return_error: at once inside the handler, or later from the main context's
/// thread. An invocation dropped without an answer answers with org.freedesktop.DBus.Error.NoReply,
/// so that the caller does not wait for its timeout.
class DBusMethodInvocation {
 public:
  /// Answers NoReply when nothing has been answered yet.
  ~DBusMethodInvocation();
  DBusMethodInvocation(const DBusMethodInvocation&) = delete;
  DBusMethodInvocation& operator=(const DBusMethodInvocation&) = delete;

  /// The call: sender, path, interface, member and its arguments (already of the declared types).
  const DBusMethodCall& call() const;
  /// Whether an answer has been sent.
  bool replied() const;
  /// Answers with `reply`, a tuple of the method's declared out types (none: the empty tuple).
  /// Fails, sending nothing, after a first answer, for a tuple of other types, or when the
  /// connection is gone.
  Status return_value(const std::optional<Variant>& reply = std::nullopt);
  /// Answers with the error `name` (a D-Bus error name) and `message`; fails as return_value does.
  Status return_error(const std::string& name, const std::string& message);

 private:
  friend class DBusConnection;
  struct YARVEL_INTERNAL State;
  YARVEL_INTERNAL explicit DBusMethodInvocation(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Serves the calls to the methods of a described interface; answers through `invocation`.
using DBusMethodCallHandler =
    std::function<void(DBusConnection& connection, std::shared_ptr<DBusMethodInvocation> invocation)>;
/// The value of a readable property, of its declared type, or the failure to send the caller.
using DBusPropertyGetter = std::function<Result<Variant>(const std::string& property)>;
/// Stores a value (of the declared type) into a writable property, or fails for the caller.
using DBusPropertySetter = std::function<Status(const std::string& property, const Variant& value)>;

/// An interface of an exported object: its description and the code behind it. Calls of methods
/// it does not declare, or with arguments of other types than declared, are answered by the
/// connection with the standard errors and never reach `method_call`.
struct DBusExportedInterface {
  DBusInterfaceInfo info{};               ///< Its methods, signals and properties.
  DBusMethodCallHandler method_call{};    ///< Serves its methods; none: they are unknown.
  DBusPropertyGetter get_property{};      ///< Reads its readable properties.
  DBusPropertySetter set_property{};      ///< Writes its writable properties.
};

/// How own_name asks for a name; the values are the bus's own RequestName flags.
enum DBusNameOwnerFlags : unsigned {
  DBUS_NAME_OWNER_NONE = 0,                    ///< Keep the name; wait in the queue for it.
  DBUS_NAME_OWNER_ALLOW_REPLACEMENT = 1u << 0, ///< Give it up to a connection that replaces.
  DBUS_NAME_OWNER_REPLACE = 1u << 1,           ///< Take it from an owner that allows it.
  DBUS_NAME_OWNER_DO_NOT_QUEUE = 1u << 2,      ///< Do not wait in the queue: lost at once.
};
/// Called from the main context about a name this connection asked for.
using DBusNameCallback = std::function<void(DBusConnection& connection, const std::string& name)>;

/// A connection to a bus or a peer: calls, signals, name watches and exported objects, with its
/// messages dispatched by a main context.
class DBusConnection : public std::enable_shared_from_this<DBusConnection> {
 public:
  /// The process's connection to the system or session bus, made on first use (synchronously,
  /// including the bus's greeting) and shared while anyone holds it. The session bus is found
  /// through DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; the system bus through
  /// DBUS_SYSTEM_BUS_ADDRESS, else the standard socket. It is attached to the context of the
  /// request that made it. Connecting may take `timeout_ms` (0 or negative: the default).
  static Result<std::shared_ptr<DBusConnection>> bus_get_sync(DBusBusType type,
                                                              MainContext* context = nullptr,
                                                              int timeout_ms = -1);

  /// A new private connection to a D-Bus address, opened synchronously and authenticated as a
  /// client. It does not greet a message bus, so it has no unique name: it is for talking to a
  /// peer that serves the address. Connecting may take `timeout_ms` (0 or negative: the
  /// default).
  static Result<std::shared_ptr<DBusConnection>> new_for_address_sync(
      std::string_view address, MainContext* context = nullptr, int timeout_ms = -1);

  /// A new connection of its own to the message bus at `address`, opened synchronously
  /// including the bus's greeting, so it has a unique name (not shared with anyone).
  /// Connecting may take `timeout_ms` (0 or negative: the default).
  static Result<std::shared_ptr<DBusConnection>> new_bus_for_address_sync(
      std::string_view address, MainContext* context = nullptr, int timeout_ms = -1);

  /// The server end of a peer-to-peer connection over `fd` (an accepted socket, which the
  /// connection takes over). Authentication finishes while the context is iterated.
  static Result<std::shared_ptr<DBusConnection>> new_server_for_fd(int fd,
                                                                   MainContext* context = nullptr);

  ~DBusConnection();
  DBusConnection(const DBusConnection&) = delete;
  DBusConnection& operator=(const DBusConnection&) = delete;

  /// The unique name the bus gave this connection; none when it is not on a message bus.
  const std::optional<std::string>& unique_name() const;
  /// Whether the connection is gone (closed by the peer or after an error).
  bool is_closed() const;
  /// Calls `callback` once, from the main context, when the connection is lost (after the name
  /// watches have heard that their names vanished); null for none.
  void set_closed_callback(std::function<void(DBusConnection& connection)> callback);

  /// Calls a method and waits for the reply. `destination` may be none (a peer connection),
  /// `interface` too; `parameters` is a tuple or none (no arguments). With `reply_type`, a reply
  /// of another type fails. `timeout_ms` is in milliseconds; 0 or a negative value selects the
  /// default (DBUS_DEFAULT_TIMEOUT_MS). Returns the reply tuple.
  Result<Variant> call_sync(const std::optional<std::string>& destination,
                             const std::string& path, const std::optional<std::string>& interface,
                             const std::string& member, const std::optional<Variant>& parameters,
                             const VariantType* reply_type, int timeout_ms);

  /// Queues a signal: to `destination`, or broadcast when it is none. `parameters` is a tuple
  /// or none.
  Status emit_signal(const std::optional<std::string>& destination, const std::string& path,
                     const std::string& interface, const std::string& member,
                     const std::optional<Variant>& parameters);

  /// Makes this connection the primary owner of the bus name `name` and waits for the bus's
  /// answer. The request does not queue: when another connection owns the name, it fails.
  Status own_name_sync(const std::string& name);

  /// Writes everything queued and waits until it has been written.
  Status flush_sync();

  /// Delivers the signals that match `filter` to `callback`, from the main context. On a bus
  /// the match rule is registered before this returns. Returns the subscription's id (never 0).
  unsigned signal_subscribe(const DBusSignalFilter& filter, DBusSignalCallback callback);
  /// Cancels a subscription; its callback is not called again.
  void signal_unsubscribe(unsigned id);

  /// Follows the owner of a bus name: `appeared` with the owner's unique name when the name has
  /// an owner, `vanished` when it has none, first once for the initial state and then at every
  /// change (a change of owner is a vanish followed by an appearance). With `auto_start` the bus
  /// is first asked to start an owner. Returns the watch's id (never 0).
  unsigned watch_name(const std::string& name, bool auto_start, DBusNameAppearedCallback appeared,
                      DBusNameVanishedCallback vanished);
  /// Ends the name watch `id`.
  void unwatch_name(unsigned id);

  /// Serves the method calls to exactly `path` with `handler`, Introspect and Properties
  /// included; calls it leaves unhandled get the standard unknown-method error. Returns the
  /// registration's id (never 0).
  Result<unsigned> register_object(const std::string& path, DBusObjectHandler handler);
  /// Stops serving the registration `id`.
  void unregister_object(unsigned id);

  /// Calls a method without waiting: `callback` gets the reply tuple (checked against
  /// `reply_type` when given) or the failure, once, from the main context. Arguments are as
  /// call_sync takes them. Returns the call's id (never 0) for cancel_call; an invalid name or
  /// argument fails here, and the callback is then never called.
  Result<unsigned> call(const std::optional<std::string>& destination, const std::string& path,
                        const std::optional<std::string>& interface, const std::string& member,
                        const std::optional<Variant>& parameters,
                        const std::optional<VariantType>& reply_type, int timeout_ms,
                        DBusReplyCallback callback);
  /// Gives up waiting for the call `id`: unless its callback has run, it runs from the main
  /// context with BusError::Cancelled, and a reply that comes later is dropped.
  void cancel_call(unsigned id);

  /// Exports an object at exactly `path` that implements `interfaces`: the connection answers
  /// org.freedesktop.DBus.Introspectable from their descriptions (with the exported children
  /// below `path`) and org.freedesktop.DBus.Properties (Get, Set, GetAll) through their
  /// getters and setters, and hands method calls to their handlers. Returns the registration's
  /// id, which unregister_object takes.
  Result<unsigned> export_object(const std::string& path,
                                 std::vector<DBusExportedInterface> interfaces);
  /// Emits the signal `member` of `interface` from the exported object `object_id`, broadcast;
  /// `arguments` (a tuple, none for an empty one) must have the types its description declares.
  Status emit_object_signal(unsigned object_id, const std::string& interface,
                            const std::string& member, const std::optional<Variant>& arguments);
  /// Emits org.freedesktop.DBus.Properties.PropertiesChanged from the exported object
  /// `object_id` for `properties` of `interface`, with their current values read through the
  /// getter; a property annotated org.freedesktop.DBus.Property.EmitsChangedSignal=invalidates
  /// is listed by name only.
  Status emit_properties_changed(unsigned object_id, const std::string& interface,
                                 const std::vector<std::string>& properties);

  /// Asks the bus for `name` with DBusNameOwnerFlags `flags`. `acquired` runs when this
  /// connection becomes its primary owner, `lost` when the bus refuses it, when another
  /// connection replaces this one, and when the connection goes while it owns the name; either
  /// may be null. With a queueing request, `acquired` may come long after. Returns the
  /// request's id for unown_name.
  Result<unsigned> own_name(const std::string& name, unsigned flags, DBusNameCallback acquired,
                            DBusNameCallback lost);
  /// Releases the name of request `id` (or leaves its queue); no callback of it runs again.
  void unown_name(unsigned id);

  /// Reads and dispatches what has arrived, without blocking (the main context calls this).
  void process();

 private:
  // The sd-bus connection beneath, the connection's records and the code over them: its own,
  // so that neither sd-bus nor the connection's layout is part of the API.
  struct YARVEL_INTERNAL State;
  friend class DBusMethodInvocation;
  YARVEL_INTERNAL DBusConnection();
  std::unique_ptr<State> state_;
};

/// The D-Bus match rule for `filter` (type='signal', then each set field, values quoted).
std::string dbus_match_rule_for(const DBusSignalFilter& filter);

}  // namespace yarvel

YARVEL_API_END
