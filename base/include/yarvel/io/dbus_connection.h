// A D-Bus connection: the shared system and session bus connections, private connections to an
// address, and the server end of a peer-to-peer connection. sd-bus carries the wire protocol;
// this layer adds typed values (dbus_message.h), synchronous calls with timeouts, signal
// emission, signal subscriptions, name watching and exported objects, with their callbacks
// delivered through a main context (base/core/main_loop.h).
//
// Every connection is attached to a main context when it is made: a descriptor watch and a
// timeout follow what sd-bus waits for, so incoming messages are processed while the context is
// iterated. Synchronous calls do not need the context: they block until their reply, and what
// arrives meanwhile is kept for the next iteration.
//
// Signal and name-watch callbacks run from the main context after sd-bus has finished reading,
// never from inside a synchronous call, so they may make calls, subscribe and cancel freely.
// Handlers of exported objects run while the message is processed and answer it at once.
//
// Errors are BusError codes. An error reply reads "NAME: message" (BusError::Remote, or
// BusError::Timeout when the call timed out).
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/main_loop.h>
#include <yarvel/core/variant.h>
#include <yarvel/io/dbus_message.h>

// The sd-bus objects beneath a connection, known here by name only, so that an application
// needs no sd-bus headers.
struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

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
                       const std::string& member, const YVariant& arguments)>;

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
  YVariant arguments;     ///< The arguments, as a tuple.
};

/// What an object handler answers: a reply tuple, or an error name and message.
struct DBusMethodReply {
  std::optional<YVariant> reply;  ///< The reply tuple; "()" when neither this nor an error is set.
  std::string error_name;         ///< The error name, when the call failed.
  std::string error_message;      ///< The error message, with error_name.
};

/// Handles a call to an exported object. Returns false when the object does not know the
/// method, and the connection answers with the standard unknown-method error.
using DBusObjectHandler =
    std::function<bool(DBusConnection& connection, const DBusMethodCall& call, DBusMethodReply& reply)>;

/// Deleter of an sd-bus connection: flushes what is queued (when it is ready), closes and
/// unreferences it.
struct SdBusDeleter {
  /// Flushes, closes and unreferences `bus`.
  void operator()(sd_bus* bus) const;
};
/// An owned sd-bus connection.
using SdBusPtr = std::unique_ptr<sd_bus, SdBusDeleter>;

/// A connection to a bus or a peer: calls, signals, name watches and exported objects, with its
/// messages dispatched by a main context.
class DBusConnection : public std::enable_shared_from_this<DBusConnection> {
 public:
  /// The process's connection to the system or session bus, made on first use (synchronously,
  /// including the bus's greeting) and shared while anyone holds it. The session bus is found
  /// through DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; the system bus through
  /// DBUS_SYSTEM_BUS_ADDRESS, else the standard socket. It is attached to the context of the
  /// request that made it. Connecting may take `timeout_ms` (0 or negative: the default).
  static std::shared_ptr<DBusConnection> bus_get_sync(DBusBusType type, YError* error,
                                                      MainContext* context = nullptr,
                                                      int timeout_ms = -1);

  /// A new private connection to a D-Bus address, opened synchronously and authenticated as a
  /// client. It does not greet a message bus, so it has no unique name: it is for talking to a
  /// peer that serves the address. Connecting may take `timeout_ms` (0 or negative: the
  /// default).
  static std::shared_ptr<DBusConnection> new_for_address_sync(std::string_view address,
                                                              YError* error,
                                                              MainContext* context = nullptr,
                                                              int timeout_ms = -1);

  /// A new connection of its own to the message bus at `address`, opened synchronously
  /// including the bus's greeting, so it has a unique name (not shared with anyone).
  /// Connecting may take `timeout_ms` (0 or negative: the default).
  static std::shared_ptr<DBusConnection> new_bus_for_address_sync(std::string_view address,
                                                                  YError* error,
                                                                  MainContext* context = nullptr,
                                                                  int timeout_ms = -1);

  /// The server end of a peer-to-peer connection over `fd` (an accepted socket, which the
  /// connection takes over). Authentication finishes while the context is iterated.
  static std::shared_ptr<DBusConnection> new_server_for_fd(int fd, YError* error,
                                                           MainContext* context = nullptr);

  ~DBusConnection();
  DBusConnection(const DBusConnection&) = delete;
  DBusConnection& operator=(const DBusConnection&) = delete;

  /// The unique name the bus gave this connection; none when it is not on a message bus.
  const std::optional<std::string>& unique_name() const { return unique_name_; }
  /// Whether the connection is gone (closed by the peer or after an error).
  bool is_closed() const;
  /// Calls `callback` once, from the main context, when the connection is lost (after the name
  /// watches have heard that their names vanished); null for none.
  void set_closed_callback(std::function<void(DBusConnection& connection)> callback);

  /// Calls a method and waits for the reply. `destination` may be none (a peer connection),
  /// `interface` too; `parameters` is a tuple or none (no arguments). With `reply_type`, a reply
  /// of another type fails. `timeout_ms` is in milliseconds; 0 or a negative value selects the
  /// default (DBUS_DEFAULT_TIMEOUT_MS). Returns the reply tuple.
  std::optional<YVariant> call_sync(const std::optional<std::string>& destination,
                                    const std::string& path,
                                    const std::optional<std::string>& interface,
                                    const std::string& member,
                                    const std::optional<YVariant>& parameters,
                                    const YVariantType* reply_type, int timeout_ms, YError* error);

  /// Queues a signal: to `destination`, or broadcast when it is none. `parameters` is a tuple
  /// or none.
  [[nodiscard]] bool emit_signal(const std::optional<std::string>& destination,
                                 const std::string& path, const std::string& interface,
                                 const std::string& member,
                                 const std::optional<YVariant>& parameters, YError* error);

  /// Makes this connection the primary owner of the bus name `name` and waits for the bus's
  /// answer. The request does not queue: when another connection owns the name, it fails.
  [[nodiscard]] bool own_name_sync(const std::string& name, YError* error);

  /// Writes everything queued and waits until it has been written.
  [[nodiscard]] bool flush_sync(YError* error);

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
  /// registration's id, or 0 with *error set.
  unsigned register_object(const std::string& path, DBusObjectHandler handler, YError* error);
  /// Stops serving the registration `id`.
  void unregister_object(unsigned id);

  /// Reads and dispatches what has arrived, without blocking (the main context calls this).
  void process();

 private:
  struct Subscription;
  struct NameWatch;
  struct Object;
  // The callbacks that sd-bus calls, which name its types.
  struct Dispatch;
  // Drops the filter's slot.
  struct SlotRelease {
    void operator()(sd_bus_slot* slot) const;
  };

  DBusConnection(SdBusPtr bus, MainContext* context);

  void attach();
  void detach();
  void rearm();
  void schedule_process();
  void dispatch_queued();
  void add_match(const std::string& rule);
  void remove_match(const std::string& rule);
  void name_owner_known(unsigned watch_id, std::optional<std::string> owner, bool from_signal);
  void watch_get_owner(unsigned watch_id);
  void connection_lost();
  void queue_vanished(unsigned watch_id);
  bool call_bus_async(const char* method, const YVariant& arguments, unsigned watch_id,
                      void (*on_reply)(DBusConnection*, unsigned, sd_bus_message*));

  SdBusPtr bus_;
  MainContext* context_;
  std::optional<std::string> unique_name_;
  SourceId fd_watch_ = 0;
  SourceId timer_ = 0;
  SourceId idle_ = 0;
  bool lost_reported_ = false;
  std::function<void(DBusConnection&)> closed_callback_;
  std::unique_ptr<sd_bus_slot, SlotRelease> filter_slot_;
  unsigned next_id_ = 1;
  std::map<unsigned, std::shared_ptr<Subscription>> subscriptions_;
  std::map<unsigned, std::shared_ptr<NameWatch>> watches_;
  std::map<unsigned, std::shared_ptr<Object>> objects_;
  // Callbacks waiting for the main context, in arrival order.
  std::vector<std::function<void()>> queued_;
};

/// The D-Bus match rule for `filter` (type='signal', then each set field, values quoted).
std::string dbus_match_rule_for(const DBusSignalFilter& filter);

}  // namespace yarvel

YARVEL_API_END
