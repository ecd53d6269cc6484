/*
 * Runs a D-Bus connection on top of sd-bus and ties it to a main context. Factories open a bus, a
 * plain peer or a server end, wait where needed until it is ready, and hand it to adopt(), which
 * attaches the descriptor to the context. From then on process() drives sd-bus; its callbacks
 * mostly turn replies and signals into entries of queued_, which run after sd-bus has finished
 * reading. Records of subscriptions, watches, objects, calls and name requests live in maps by id,
 * so a record erased early silences its queued callback. Code that makes sd-bus send something
 * calls rearm() or schedule_process() afterwards.
 */
#include <yarvel/io/dbus_connection.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include <yarvel/io/dbus_message.h>
#include "base/io/sd_bus_message.h"
#include <yarvel/io/dbus_names.h>
#include "base/io/sd_bus_library.h"

namespace yarvel {

namespace {

// The bus daemon's own name, path and interface. They address its methods (AddMatch, GetNameOwner,
// RequestName) and also serve in on_message to recognise signals that the daemon itself sent.
constexpr const char* BUS_NAME = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";
constexpr const char* BUS_INTERFACE = "org.freedesktop.DBus";
// Microseconds on the monotonic clock, the clock sd_bus_get_timeout uses for its absolute
// deadlines, so the two can be subtracted in rearm(). For 2 s and 3500 ns the result is 2,000,003;
// the rest below a microsecond is cut off.
uint64_t monotonic_usec() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// A timeout in milliseconds as sd-bus takes it, the default for 0 or a negative one.
uint64_t timeout_usec(int timeout_ms) {
  // The factor turns milliseconds into microseconds, 250 giving 250,000. The conversion to 64 bits
  // happens before the multiplication, so a large timeout does not overflow an int.
  return static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : DBUS_DEFAULT_TIMEOUT_MS) * 1000u;
}

// Drives a started connection until it is ready: authenticated and, for a bus client, greeted
// (its Hello answered), so that the caller learns at once whether the other end is there. A peer
// that accepts the connection and never answers is given up after `timeout_ms`.
bool wait_until_ready(sd_bus* bus, int timeout_ms, const std::string& what, YError* error) {
  uint64_t deadline = monotonic_usec() + timeout_usec(timeout_ms);
  for (;;) {
    // Each round asks first whether the connection is ready, and only when it is not does it let
    // sd-bus take one step. A positive result of that step means progress, so the loop goes round
    // without waiting; the deadline is looked at only once there is nothing left to do but wait.
    int r = libsystemd().sd_bus_is_ready(bus);
    if (r > 0) return true;
    if (r == 0) r = libsystemd().sd_bus_process(bus, nullptr);
    if (r < 0) return dbus_set_error(error, nullptr, r, what);
    if (r > 0) continue;
    uint64_t now = monotonic_usec();
    if (now >= deadline) return dbus_set_error(error, nullptr, -ETIMEDOUT, what);
    // sd_bus_wait takes a relative time, hence the difference. It cannot wrap, because the case
    // now >= deadline has returned just above.
    r = libsystemd().sd_bus_wait(bus, deadline - now);
    if (r < 0) return dbus_set_error(error, nullptr, r, what);
  }
}

// Holds the error that a blocking sd_bus_call fills in and frees its strings on each way out of
// the caller's scope. The error text must therefore be copied, as dbus_set_error is used to do,
// before the scope ends.
struct BusErrorScope {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusErrorScope() { libsystemd().sd_bus_error_free(&e); }
};

// Quotes a value for a match rule. Inside single quotes nothing can be escaped, so an apostrophe
// closes the quotes, stands escaped on its own and opens them again: it's becomes 'it'\''s'. A
// comma needs no care, since it is inside the quotes.
std::string quote_match_value(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// sd-bus gives null for a header field a message does not have, and a std::string must not be
// built from null. Callers see a missing field as an empty string, for example a method call sent
// without an interface.
std::string or_empty(const char* text) { return text ? text : ""; }

// Checks the parts of an address before a message is built, so that the caller gets an error that
// names the bad part. The first invalid one in the order destination, path, interface, member is
// reported.
bool check_names(const std::optional<std::string>& destination, const std::string& path,
                 const std::optional<std::string>& interface, const std::string& member,
                 YError* error) {
  // An absent destination or interface counts as valid and has a null name pointer. The loop
  // dereferences the name only for an invalid entry, and an invalid entry is always one that is
  // present.
  const struct {
    bool valid;
    const std::string* name;
    const char* kind;
  } checks[] = {
      {!destination || dbus_is_name(*destination), destination ? &*destination : nullptr, "bus name"},
      {dbus_is_object_path(path), &path, "object path"},
      {!interface || dbus_is_interface_name(*interface), interface ? &*interface : nullptr, "interface name"},
      {dbus_is_member_name(member), &member, "member name"},
  };
  for (const auto& check : checks) {
    if (!check.valid) {
      return set_error(error, BusError::Failed, "'" + *check.name + "' is not a valid " + check.kind);
    }
  }
  return true;
}

constexpr const char* INTROSPECTABLE_INTERFACE = "org.freedesktop.DBus.Introspectable";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";

// Makes an error to be returned straight into a Status or Result, for the functions that do not
// report through an out-parameter.
YError bus_failure(std::string message) {
  YError error;
  set_error(&error, BusError::Failed, std::move(message));
  return error;
}

// The error of `what` when its step failed with the negative errno `r`.
YError bus_failure(int r, const std::string& what) {
  YError error;
  dbus_set_error(&error, nullptr, r, what);
  return error;
}

// What sd-bus makes through an out-pointer (a bus, a message, a slot), owned from the start;
// `r` receives the result of `make`, and the owner is empty when that is negative.
template <typename Owner, typename Make>
Owner make_owned(int& r, Make make) {
  // The pointer type is taken from what the owner's get() returns, so one helper serves buses and
  // messages alike. It starts as null so that a `make` that fails without writing anything leaves
  // an empty owner.
  std::remove_cvref_t<decltype(std::declval<const Owner&>().get())> raw = nullptr;
  r = make(&raw);
  return Owner(raw);
}

// Sets *error for the failed step `r` of `what` and gives the null a failed constructor returns.
std::nullptr_t connect_failed(YError* error, int r, const std::string& what) {
  dbus_set_error(error, nullptr, r, what);
  return nullptr;
}

// A method call to send: names checked, arguments appended. Null with *error set on failure.
SdBusMessagePtr new_call_message(sd_bus* bus, const std::optional<std::string>& destination,
                                 const std::string& path,
                                 const std::optional<std::string>& interface,
                                 const std::string& member,
                                 const std::optional<Variant>& parameters, YError* error) {
  if (!check_names(destination, path, interface, member, error)) return SdBusMessagePtr();
  int r;
  // Absent destination and interface go to sd-bus as null pointers, which leaves the header fields
  // out. A call to a peer has no destination, and a call without an interface leaves the choice of
  // interface to the receiver.
  SdBusMessagePtr call = make_owned<SdBusMessagePtr>(r, [&](sd_bus_message** made) {
    return libsystemd().sd_bus_message_new_method_call(bus, made, destination ? destination->c_str() : nullptr,
                                                       path.c_str(), interface ? interface->c_str() : nullptr,
                                                       member.c_str());
  });
  if (r < 0) {
    dbus_set_error(error, nullptr, r, "Cannot call " + member);
    return call;
  }
  // When the arguments cannot be appended, the half-filled message is dropped with `call` and the
  // caller gets an empty owner. Callers thus need to test only the returned pointer.
  if (parameters && !dbus_message_append_tuple(call.get(), *parameters, error)) {
    return SdBusMessagePtr();
  }
  return call;
}

// The body of a method reply, checked against `reply_type` when given.
std::optional<Variant> read_reply(sd_bus_message* reply, const std::string& member,
                                   const VariantType* reply_type, YError* error) {
  auto body = dbus_message_read_body(reply, error);
  if (!body) return std::nullopt;
  // The body is a tuple even for a single result, so the expected type is a tuple type as well: a
  // method that returns one uint32 is checked against '(u)', not 'u'.
  if (reply_type && !body->is_of_type(*reply_type)) {
    set_error(error, BusError::Failed,
              "Method '" + member + "' returned type '" + body->type_string() +
                  "', but expected '" + reply_type->str() + "'");
    return std::nullopt;
  }
  return body;
}

// Answers `call` with `tuple` on `bus`; for an sd-bus object callback.
int answer_call(sd_bus* bus, sd_bus_message* call, const Variant& tuple, sd_bus_error* ret_error) {
  int r;
  SdBusMessagePtr answer = make_owned<SdBusMessagePtr>(
      r, [call](sd_bus_message** made) { return libsystemd().sd_bus_message_new_method_return(call, made); });
  if (r < 0) return r;
  YError error;
  if (!dbus_message_append_tuple(answer.get(), tuple, &error)) {
    return libsystemd().sd_bus_error_set(ret_error, SD_BUS_ERROR_FAILED, error.message.c_str());
  }
  r = libsystemd().sd_bus_send(bus, answer.get(), nullptr);
  return r < 0 ? r : 1;
}

// Fills `ret_error` and returns the negative errno that sd-bus derives from the error name.
// Returning that value from the object callback is what makes sd-bus send the error reply.
int answer_error(sd_bus_error* ret_error, const char* name, const std::string& message) {
  return libsystemd().sd_bus_error_set(ret_error, name, message.c_str());
}

// The interfaces every described object has besides its own; the connection answers them.
const std::vector<DBusInterfaceInfo>& standard_interfaces() {
  // Built once, on first use. The list serves the introspection text alone: calls to these
  // interfaces are told apart by name in serve_described(), so an entry added here is announced
  // but not answered by that.
  static const std::vector<DBusInterfaceInfo> interfaces = {
      {.name = "org.freedesktop.DBus.Peer",
       .methods = {{{.name = "Ping"},
                    {.name = "GetMachineId",
                     .out_args = {{{.name = "machine_uuid", .signature = "s"}}}}}}},
      {.name = INTROSPECTABLE_INTERFACE,
       .methods = {{{.name = "Introspect", .out_args = {{{.name = "xml_data", .signature = "s"}}}}}}},
      {.name = PROPERTIES_INTERFACE,
       .methods = {{{.name = "Get",
                     .in_args = {{{.name = "interface_name", .signature = "s"},
                                  {.name = "property_name", .signature = "s"}}},
                     .out_args = {{{.name = "value", .signature = "v"}}}},
                    {.name = "GetAll",
                     .in_args = {{{.name = "interface_name", .signature = "s"}}},
                     .out_args = {{{.name = "props", .signature = "a{sv}"}}}},
                    {.name = "Set",
                     .in_args = {{{.name = "interface_name", .signature = "s"},
                                  {.name = "property_name", .signature = "s"},
                                  {.name = "value", .signature = "v"}}}}}},
       .signals = {{{.name = "PropertiesChanged",
                     .args = {{{.name = "interface_name", .signature = "s"},
                               {.name = "changed_properties", .signature = "a{sv}"},
                               {.name = "invalidated_properties", .signature = "as"}}}}}}},
  };
  return interfaces;
}

// Reads a property through the interface's getter and checks the value's type.
Result<Variant> read_property(const DBusExportedInterface& interface,
                               const DBusPropertyInfo& property) {
  if (!interface.get_property) {
    return bus_failure("Property " + property.name + " of " + interface.info.name +
                       " has no getter");
  }
  Result<Variant> value = interface.get_property(property.name);
  if (value.ok() && value->type_string() != property.signature) {
    return bus_failure("Property " + property.name + " of " + interface.info.name +
                       " read as type '" + value->type_string() + "', but it is declared '" +
                       property.signature + "'");
  }
  return value;
}

// Finds an interface by exact name among those given at export; the standard ones are not in that
// list. The pointer goes into the caller's vector and is valid only while that vector is neither
// changed nor destroyed.
const DBusExportedInterface* find_interface(const std::vector<DBusExportedInterface>& interfaces,
                                            std::string_view name) {
  for (const DBusExportedInterface& interface : interfaces)
    if (interface.info.name == name) return &interface;
  return nullptr;
}

// Queues `run` on the record `id` of `records` (subscriptions, name watches), to be called from
// the main context if the record still exists then; a reference is held while it runs, since
// the callback may cancel its own record.
template <typename Record, typename Run>
void queue_for(std::vector<std::function<void()>>& queue,
               std::map<unsigned, std::shared_ptr<Record>>& records, unsigned id, Run run) {
  // The entry holds the map by reference and the record by id, never the record itself, so that
  // cancelling between queueing and running has its effect. The map has to outlive the queue,
  // which holds because both are members of the same State.
  queue.push_back([&records, id, run = std::move(run)] {
    auto found = records.find(id);
    if (found == records.end()) return;
    std::shared_ptr<Record> keep = found->second;
    run(*keep);
  });
}

// Flushes what is queued on a ready connection, closes it and drops it.
struct SdBusDeleter {
  // The unique_ptr calls this for a non-null bus only. A ready bus gets its unsent messages
  // written out before it closes, so a signal emitted just before the connection goes is still
  // sent.
  void operator()(sd_bus* bus) const {
    // Flushing a connection that never became ready would wait for its authentication again.
    if (libsystemd().sd_bus_is_ready(bus) > 0) {
      libsystemd().sd_bus_flush_close_unref(bus);
    } else {
      libsystemd().sd_bus_close_unref(bus);
    }
  }
};
// An owned sd-bus connection.
using SdBusPtr = std::unique_ptr<sd_bus, SdBusDeleter>;

// A ready client connection to `address`: with `bus_client` it has greeted a bus (Hello, a
// unique name), otherwise it talks to a peer. Null, with the error naming `what`, on failure.
SdBusPtr start_client(std::string_view address, bool bus_client, int timeout_ms,
                      const std::string& what, YError* error) {
  if (!load_libsystemd(error)) return nullptr;
  int r;
  SdBusPtr bus = make_owned<SdBusPtr>(r, libsystemd().sd_bus_new);
  if (r < 0) return connect_failed(error, r, what);
  // A string_view need not end in a zero byte, while sd-bus takes a C string, so the address is
  // copied.
  std::string text(address);
  // Address and client mode have to be set before sd_bus_start. The chain stops at the first
  // negative result, which stays in `r` and becomes the error; `bus` then closes itself on return.
  if ((r = libsystemd().sd_bus_set_address(bus.get(), text.c_str())) < 0 ||
      (r = libsystemd().sd_bus_set_bus_client(bus.get(), bus_client)) < 0 ||
      (r = libsystemd().sd_bus_start(bus.get())) < 0) {
    return connect_failed(error, r, what);
  }
  if (!wait_until_ready(bus.get(), timeout_ms, what, error)) return nullptr;
  return bus;
}

}  // namespace

// What a connection keeps behind its public calls: the sd-bus connection, the records of
// subscriptions, name watches, exported objects, calls and name requests, and the code that only
// the connection runs (sd-bus's callbacks among it). Callbacks get `connection`, whose life this
// state shares.
struct DBusConnection::State {
  struct Subscription;
  struct NameWatch;
  struct Object;
  struct PendingCall;
  struct NameRequest;
  // What an asynchronous call of the bus's own methods needs when its reply comes: the state
  // (alive whenever sd-bus dispatches, since only process() dispatches) and the watch it is for.
  struct PendingWatchCall {
    State* state;
    unsigned watch_id;
    void (*on_reply)(State*, unsigned, sd_bus_message*);
  };

  // Only stores its arguments. The event sources are added by attach(), which needs
  // weak_from_this() and so must wait until a shared_ptr owns the connection; adopt() keeps that
  // order.
  State(DBusConnection& connection, SdBusPtr bus, MainContext* context);

  // The connection over the ready `bus`, attached to `context`; on a bus (`on_a_bus`) it learns
  // its unique name first. Null, with *error naming `what`, when that fails.
  static std::shared_ptr<DBusConnection> adopt(SdBusPtr bus, MainContext* context, bool on_a_bus,
                                               const std::string& what, YError* error);
  // The factories of DBusConnection in the out-parameter form they are written in.
  static std::shared_ptr<DBusConnection> bus_get_sync_impl(DBusBusType type, YError* error,
                                                           MainContext* context, int timeout_ms);
  static std::shared_ptr<DBusConnection> new_for_address_sync_impl(std::string_view address,
                                                                   YError* error,
                                                                   MainContext* context,
                                                                   int timeout_ms);
  static std::shared_ptr<DBusConnection> new_bus_for_address_sync_impl(std::string_view address,
                                                                       YError* error,
                                                                       MainContext* context,
                                                                       int timeout_ms);
  static std::shared_ptr<DBusConnection> new_server_for_fd_impl(int fd, YError* error,
                                                                MainContext* context);

  // The calls of DBusConnection that report through an out-parameter.
  std::optional<Variant> call_sync_impl(const std::optional<std::string>& destination,
                                         const std::string& path,
                                         const std::optional<std::string>& interface,
                                         const std::string& member,
                                         const std::optional<Variant>& parameters,
                                         const VariantType* reply_type, int timeout_ms,
                                         YError* error);
  bool emit_signal_impl(const std::optional<std::string>& destination, const std::string& path,
                        const std::string& interface, const std::string& member,
                        const std::optional<Variant>& parameters, YError* error);
  bool own_name_sync_impl(const std::string& name, YError* error);
  bool flush_sync_impl(YError* error);
  unsigned register_object_impl(const std::string& path, DBusObjectHandler handler, YError* error);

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
  bool call_bus_async(const char* method, const Variant& arguments, unsigned watch_id,
                      void (*on_reply)(State*, unsigned, sd_bus_message*));
  unsigned add_object(std::shared_ptr<Object> object, YError* error);
  std::string introspect(const Object& object) const;
  Status send(sd_bus_message* message, const std::string& what);
  void name_request_answered(unsigned request_id, Result<Variant> reply);
  void name_owner_event(const std::string& member, const std::string& name);
  void report_name(unsigned request_id, bool acquired);

  // The callbacks that sd-bus calls.
  static int on_message(sd_bus_message* message, void* userdata, sd_bus_error* ret_error);
  static int on_object_call(sd_bus_message* message, void* userdata, sd_bus_error* ret_error);
  static int on_call_reply(sd_bus_message* reply, void* userdata, sd_bus_error* ret_error);
  static int on_pending_reply(sd_bus_message* reply, void* userdata, sd_bus_error* ret_error);
  static void delete_pending(void* userdata);
  // The calls to an object exported with its description.
  int serve_described(Object& object, sd_bus_message* message, DBusMethodCall call,
                      sd_bus_error* ret_error);
  int serve_properties(Object& object, sd_bus_message* message, const DBusMethodCall& call,
                       sd_bus_error* ret_error);

  // The object that owns this state, and so valid for as long as the state is. Closures handed to
  // the main context go through a weak pointer instead, since they may run after the connection is
  // gone.
  DBusConnection& connection;
  // Has to stay above the slots and the maps: members are destroyed in reverse order, so the slots
  // are released while the bus they belong to still exists.
  SdBusPtr bus_;
  // Set once and not null, as the constructor puts the default context in place of a null
  // argument.
  MainContext* context_;
  // The name the bus gave this connection, such as ':1.42'. It is empty on a peer connection, and
  // that is how the other methods tell whether there is a bus to send match rules and name
  // requests to.
  std::optional<std::string> unique_name_;
  // The watch on sd-bus's descriptor. 0 means detached: rearm() and schedule_process() then do
  // nothing, so no new source is added for a lost connection.
  SourceId fd_watch_ = 0;
  // The one-shot timeout for sd-bus's next deadline, or 0. rearm() replaces it each time, so at
  // most one is pending.
  SourceId timer_ = 0;
  // The pending idle source of schedule_process(), or 0. Several requests before it runs share the
  // one source.
  SourceId idle_ = 0;
  // Set at the first sign of loss. Failure can show up in both process() and rearm(), and this
  // keeps the watchers from being told twice.
  bool lost_reported_ = false;
  std::function<void(DBusConnection&)> closed_callback_;
  SdBusSlotPtr filter_slot_;
  // One counter for subscriptions, watches, objects, calls and name requests, so an id is not
  // shared between kinds. It starts at 1, which leaves 0 free to mean failure in add_object(). On
  // a new connection own_name() uses 1 for the request and 2 for the call it sends.
  unsigned next_id_ = 1;
  std::map<unsigned, std::shared_ptr<Subscription>> subscriptions_;
  // Changed by unwatch_name() at any time, also from a callback. Queued entries therefore look
  // their watch up again instead of keeping an iterator.
  std::map<unsigned, std::shared_ptr<NameWatch>> watches_;
  // Keeps the exported objects alive while sd-bus holds raw pointers to them; erasing an entry
  // releases the slot and with it the export.
  std::map<unsigned, std::shared_ptr<Object>> objects_;
  // Calls sent and neither delivered nor cancelled yet. sd-bus holds a raw pointer to each record,
  // so an entry may go only together with its slot.
  std::map<unsigned, std::shared_ptr<PendingCall>> calls_;
  std::map<unsigned, std::shared_ptr<NameRequest>> name_requests_;
  // Callbacks waiting for the main context, in arrival order.
  std::vector<std::function<void()>> queued_;
};

struct DBusConnection::State::Subscription {
  DBusSignalFilter filter;
  DBusSignalCallback callback;
  // The exact text sent with AddMatch. The bus finds the rule to remove by its content, so
  // RemoveMatch has to send the same one.
  std::string rule;
};

struct DBusConnection::State::NameWatch {
  std::string name;
  DBusNameAppearedCallback appeared;
  DBusNameVanishedCallback vanished;
  // Empty when the watch was made without a bus or on a closed connection. In that case no match
  // was added, and unwatch_name() has none to remove.
  std::string rule;
  bool known = false;       // whether the initial state has been reported
  bool got_signal = false;  // a NameOwnerChanged arrived: a later GetNameOwner reply is stale
  // The owner's unique name as last learnt. Together with `known` it gives three states: not known
  // yet, known to be owned, and known to have no owner.
  std::optional<std::string> owner;
};

struct DBusConnection::State::Object {
  // The way back from sd-bus's callback, which is given only the Object. add_object() sets it
  // before the object is exported.
  State* state = nullptr;
  std::string path;
  DBusObjectHandler handler;  // serves everything, when set; else the interfaces do
  std::vector<DBusExportedInterface> interfaces;
  SdBusSlotPtr slot;  // unexports the object when it goes
};

struct DBusConnection::State::PendingCall {
  State* state = nullptr;
  unsigned id = 0;
  std::string member;
  // None means that a reply of any type is accepted. It is copied into the record because the
  // caller's value may be gone when the reply comes.
  std::optional<VariantType> reply_type;
  DBusReplyCallback callback;
  SdBusSlotPtr slot;  // cancels the call when it goes
};

struct DBusConnection::State::NameRequest {
  std::string name;
  DBusNameCallback acquired;
  DBusNameCallback lost;
  std::optional<bool> owned;  // what was last reported: none before the first report
};

struct DBusMethodInvocation::State {
  // Weak, so that a handler that keeps its invocation for a late answer does not keep the
  // connection open. The answering methods lock it and fail when the connection is gone.
  std::weak_ptr<DBusConnection> connection;
  // A reference of its own to the call message. The answer is built from that message, possibly
  // long after sd-bus has finished dispatching it.
  SdBusMessagePtr message;
  DBusMethodCall call;
  // The tuple type of the method's declared results, taken when the call arrives, so the answer
  // can be checked even after the object has been unexported.
  std::string reply_type;
  bool replied = false;
};

// Absent fields are left out of the rule and so match anything. A filter with sender ':1.5' and
// member 'Changed' gives type='signal',sender=':1.5',member='Changed'. The fields are added in a
// fixed order, so equal filters give equal text.
std::string dbus_match_rule_for(const DBusSignalFilter& filter) {
  std::string rule = "type='signal'";
  auto add = [&rule](const char* key, const std::optional<std::string>& value) {
    if (value) rule += std::string(",") + key + "=" + quote_match_value(*value);
  };
  add("sender", filter.sender);
  add("path", filter.path);
  add("interface", filter.interface);
  add("member", filter.member);
  add("arg0", filter.arg0);
  return rule;
}

DBusConnection::State::State(DBusConnection& connection, SdBusPtr bus, MainContext* context)
    : connection(connection),
      bus_(std::move(bus)),
      context_(context ? context : &MainContext::default_context()) {}

DBusConnection::DBusConnection() = default;

// The exported objects' and the filter's slots go with their members, before the bus itself.
DBusConnection::~DBusConnection() { state_->detach(); }

// Shares one connection per bus type within the process. While an earlier one is alive the caller
// gets that one, attached to the context it was made with, and `context` and `timeout_ms` have no
// part in it.
std::shared_ptr<DBusConnection> DBusConnection::State::bus_get_sync_impl(DBusBusType type,
                                                                         YError* error,
                                                                         MainContext* context,
                                                                         int timeout_ms) {
  // Index 0 is the system bus, 1 the session bus. The pointers are weak: the connection ends with
  // its last user, and the next caller then opens a new one.
  static std::weak_ptr<DBusConnection> shared[2];
  std::weak_ptr<DBusConnection>& slot = shared[type == DBusBusType::System ? 0 : 1];
  if (auto existing = slot.lock()) return existing;
  if (!load_libsystemd(error)) return nullptr;

  const std::string what = std::string("Cannot connect to the ") +
                           (type == DBusBusType::System ? "system" : "session") + " bus";
  int r;
  SdBusPtr bus = make_owned<SdBusPtr>(r, type == DBusBusType::System ? libsystemd().sd_bus_open_system
                                                                     : libsystemd().sd_bus_open_user);
  if (r < 0) return connect_failed(error, r, what);
  if (!wait_until_ready(bus.get(), timeout_ms, what, error)) return nullptr;
  auto connection = adopt(std::move(bus), context, true, what, error);
  // Stored only after success, so a failed attempt leaves the slot as it was and the next call
  // tries again.
  if (connection) slot = connection;
  return connection;
}

std::shared_ptr<DBusConnection> DBusConnection::State::new_for_address_sync_impl(
    std::string_view address, YError* error, MainContext* context, int timeout_ms) {
  std::string what = "Cannot connect to '" + std::string(address) + "'";
  SdBusPtr bus = start_client(address, false, timeout_ms, what, error);
  if (!bus) return nullptr;
  return adopt(std::move(bus), context, false, what, error);
}

std::shared_ptr<DBusConnection> DBusConnection::State::new_bus_for_address_sync_impl(
    std::string_view address, YError* error, MainContext* context, int timeout_ms) {
  std::string what = "Cannot connect to '" + std::string(address) + "'";
  SdBusPtr bus = start_client(address, true, timeout_ms, what, error);
  if (!bus) return nullptr;
  return adopt(std::move(bus), context, true, what, error);
}

std::shared_ptr<DBusConnection> DBusConnection::State::new_server_for_fd_impl(
    int fd, YError* error, MainContext* context) {
  const std::string what = "Cannot serve a peer connection";
  // Closes the descriptor on each early return, so the caller has given it away whatever the
  // result. Once sd_bus_set_fd has succeeded the bus closes it, and the release that follows
  // prevents a second close.
  UniqueFd owned(fd);  // until the connection has taken it over
  if (!load_libsystemd(error)) return nullptr;
  int r;
  SdBusPtr bus = make_owned<SdBusPtr>(r, libsystemd().sd_bus_new);
  if (r < 0) return connect_failed(error, r, what);
  sd_id128_t id;
  if ((r = libsystemd().sd_bus_set_fd(bus.get(), fd, fd)) < 0) return connect_failed(error, r, what);
  (void)owned.release();
  // A server needs an id that it shows to its client during authentication; a random one is made
  // for each connection. Server mode has to be set before the start. Unlike the client factories,
  // this one does not wait until the peer has authenticated: process() carries that on.
  if ((r = libsystemd().sd_id128_randomize(&id)) < 0 ||
      (r = libsystemd().sd_bus_set_server(bus.get(), 1, id)) < 0 ||
      (r = libsystemd().sd_bus_start(bus.get())) < 0) {
    return connect_failed(error, r, what);
  }
  return adopt(std::move(bus), context, false, what, error);
}

std::shared_ptr<DBusConnection> DBusConnection::State::adopt(SdBusPtr bus, MainContext* context,
                                                             bool on_a_bus, const std::string& what,
                                                             YError* error) {
  // Points into memory of the bus. It remains valid after the bus has been moved into the state,
  // because only the owner changes, and it is copied into unique_name_ there.
  const char* unique = nullptr;
  if (on_a_bus) {
    int r = libsystemd().sd_bus_get_unique_name(bus.get(), &unique);
    if (r < 0) return connect_failed(error, r, what);
  }
  // The order counts from here on: a shared_ptr must own the connection before attach() calls
  // weak_from_this(), and state_ must be set before an event can reach process().
  std::shared_ptr<DBusConnection> connection(new DBusConnection());
  connection->state_ = std::make_unique<State>(*connection, std::move(bus), context);
  if (unique) connection->state_->unique_name_ = unique;
  connection->state_->attach();
  return connection;
}

bool DBusConnection::is_closed() const {
  // An error from sd_bus_is_open counts as closed as well, since it is negative.
  return libsystemd().sd_bus_is_open(state_->bus_.get()) <= 0;
}

// Connects sd-bus with the main context: a filter that sees incoming messages, a watch on the
// descriptor and, through rearm(), the timer. Runs once, from adopt().
void DBusConnection::State::attach() {
  if (!filter_slot_) {
    sd_bus_slot* slot = nullptr;
    if (libsystemd().sd_bus_add_filter(bus_.get(), &slot, &on_message, this) >= 0) {
      filter_slot_.reset(slot);
    }
  }
  int fd = libsystemd().sd_bus_get_fd(bus_.get());
  if (fd < 0) return;
  std::weak_ptr<DBusConnection> weak = connection.weak_from_this();
  // The watch holds the connection weakly, so being attached does not keep it alive. IO_IN is only
  // a first value: the rearm() below replaces it with the events sd-bus asks for at the moment.
  fd_watch_ = context_->add_fd_watch(fd, IO_IN, [weak](int, unsigned) {
    auto self = weak.lock();
    if (!self) return false;
    self->process();
    // process() may have found the connection lost, in which case detach() has set fd_watch_ to 0.
    // The callback then returns false, as it does for a connection that no longer exists.
    return self->state_->fd_watch_ != 0;
  });
  rearm();
}

// Removes the three event sources and sets their ids to 0, so a second call does nothing. That
// happens when a connection is lost first and destroyed later.
void DBusConnection::State::detach() {
  for (SourceId* id : {&fd_watch_, &timer_, &idle_}) {
    if (*id) context_->remove(*id);
    *id = 0;
  }
}

// Passes sd-bus's present wishes to the main context: which descriptor events to wait for and when
// to wake at the latest. Both change with each message sent or processed, so this has to follow
// such steps; without it a queued message could wait for a write event that nobody watches for.
void DBusConnection::State::rearm() {
  if (!fd_watch_) return;
  int events = libsystemd().sd_bus_get_events(bus_.get());
  // sd_bus_get_events fails on a connection that is no longer open, so this is a second place,
  // besides process(), where a loss is noticed.
  if (events < 0) {
    connection_lost();
    return;
  }
  unsigned conditions = 0;
  if (events & POLLIN) conditions |= IO_IN;
  if (events & POLLOUT) conditions |= IO_OUT;
  context_->modify_fd_watch(fd_watch_, conditions);

  // UINT64_MAX stands for no deadline, which is also how a failing query is treated. The old timer
  // is removed in either case, since its time may no longer be right.
  uint64_t when = UINT64_MAX;
  if (libsystemd().sd_bus_get_timeout(bus_.get(), &when) < 0) when = UINT64_MAX;
  if (timer_) context_->remove(timer_);
  timer_ = 0;
  if (when == UINT64_MAX) return;
  uint64_t now = monotonic_usec();
  // Rounds up to whole milliseconds: 1500 µs left give (1500 + 999) / 1000 = 2 ms. Rounding down
  // would wake after 1 ms, before the deadline, and find nothing to do. A deadline already passed
  // gives 0, which also avoids a wrapped subtraction.
  uint64_t ms = when <= now ? 0 : (when - now + 999) / 1000;
  if (ms > UINT32_MAX) ms = UINT32_MAX;
  std::weak_ptr<DBusConnection> weak = connection.weak_from_this();
  timer_ = context_->add_timeout(static_cast<unsigned>(ms), [weak] {
    if (auto self = weak.lock()) {
      // Cleared before process() runs, because the rearm() at its end would otherwise remove this
      // timer by id while it is being dispatched.
      self->state_->timer_ = 0;
      self->process();
    }
    return false;
  });
}

// Asks for a process() from the main context soon. It is needed when work waits in memory and not
// in the socket: messages that a blocking call has read and put aside, or entries in queued_. The
// descriptor does not become readable for those.
void DBusConnection::State::schedule_process() {
  if (idle_ || !fd_watch_) return;
  std::weak_ptr<DBusConnection> weak = connection.weak_from_this();
  idle_ = context_->add_idle(
      [weak] {
        if (auto self = weak.lock()) {
          // Cleared first, so that a callback run by process() can schedule another round.
          self->state_->idle_ = 0;
          self->process();
        }
        return false;
      },
      PRIORITY_DEFAULT);
}

// Does the work of the connection: lets sd-bus read and dispatch until it has nothing more, then
// runs the queued callbacks. Those may send, make blocking calls or queue more, so the two steps
// repeat until both are empty, and only then are the event sources set anew.
void DBusConnection::process() {
  auto self = shared_from_this();  // a callback may drop the last outside reference
  for (;;) {
    for (;;) {
      // One call handles at most one step, such as one message: positive means there may be more,
      // 0 that nothing is left. A negative result ends this connection, yet the outer loop still
      // delivers what was queued before the loss.
      int r = libsystemd().sd_bus_process(state_->bus_.get(), nullptr);
      if (r < 0) {
        state_->connection_lost();
        break;
      }
      if (r == 0) break;
    }
    if (state_->queued_.empty()) break;
    state_->dispatch_queued();
  }
  state_->rearm();
}

void DBusConnection::State::dispatch_queued() {
  std::vector<std::function<void()>> batch;
  // The queue is swapped out first because a callback may add entries, which would invalidate the
  // iteration. New entries land in the empty queued_ and wait for the next round of process().
  batch.swap(queued_);
  for (auto& run : batch) run();
}

// Reports the end of the connection once. The sources are detached first, so that callbacks that
// send or schedule something add none again. Entries already waiting in queued_ stay in front, so
// signals received before the loss are still delivered before the news of it.
void DBusConnection::State::connection_lost() {
  if (lost_reported_) return;
  lost_reported_ = true;
  detach();
  // Whoever followed a name on this connection learns that it is gone, then whoever follows
  // the connection itself.
  for (auto& [id, watch] : watches_) {
    // A watch already told that the name has no owner is skipped. One that has had no answer yet
    // is included, so its user gets a first report even though the bus will not answer any more.
    if (watch->known && !watch->owner) continue;
    watch->known = true;
    watch->owner.reset();
    queue_vanished(id);
  }
  for (auto& [id, request] : name_requests_) {
    // Only requests last reported as owned lose something. A request without a report compares
    // unequal to true and is left alone here.
    if (request->owned == true) queued_.push_back([this, id = id] { report_name(id, false); });
  }
  if (closed_callback_) {
    queued_.push_back([this] {
      // The callback is moved into a local variable before it is called, so it stays valid while
      // it runs even when it sets another one. The test covers a callback that was cleared between
      // queueing and running.
      if (auto callback = std::move(closed_callback_)) callback(connection);
    });
  }
  if (!queued_.empty()) {
    // Dispatching can drop the last outside reference to the connection; this one keeps it and its
    // state alive until the queue has run.
    auto self = connection.shared_from_this();
    dispatch_queued();
  }
}

// Replaces an earlier callback; an empty function clears it. It has to be set before the loss is
// handled, as connection_lost() acts once and looks at the callback then.
void DBusConnection::set_closed_callback(std::function<void(DBusConnection&)> callback) {
  state_->closed_callback_ = std::move(callback);
}

void DBusConnection::State::queue_vanished(unsigned watch_id) {
  // The name is read from the watch when the entry runs, and a watch removed by then is passed
  // over. The callback may be empty, since a user may care for appearances only.
  queue_for(queued_, watches_, watch_id, [this](NameWatch& watch) {
    if (watch.vanished) watch.vanished(connection, watch.name);
  });
}

void DBusConnection::State::delete_pending(void* userdata) {
  delete static_cast<PendingWatchCall*>(userdata);
}

// Error replies arrive here too, so each on_reply function has to look at the message itself.
// Returning 1 tells sd-bus that the reply has been handled.
int DBusConnection::State::on_pending_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<PendingWatchCall*>(userdata);
  pending->on_reply(pending->state, pending->watch_id, reply);
  return 1;
}

// Sends a call to the bus daemon on behalf of a name watch, without blocking. False means that
// nothing was sent and on_reply will not run for it, so the callers have to carry on by
// themselves. The watch is passed as an id, because it may be gone when the reply comes.
bool DBusConnection::State::call_bus_async(const char* method, const Variant& arguments,
                                           unsigned watch_id,
                                           void (*on_reply)(State*, unsigned, sd_bus_message*)) {
  int r;
  SdBusMessagePtr call = make_owned<SdBusMessagePtr>(r, [&](sd_bus_message** made) {
    return libsystemd().sd_bus_message_new_method_call(bus_.get(), made, BUS_NAME, BUS_PATH, BUS_INTERFACE, method);
  });
  if (r < 0) return false;
  if (!dbus_message_append_tuple(call.get(), arguments, nullptr)) return false;
  // Owned here until sd-bus has accepted the call, so the failing return below frees it. After
  // that the slot's destroy callback does.
  auto pending = std::make_unique<PendingWatchCall>(PendingWatchCall{this, watch_id, on_reply});
  sd_bus_slot* raw_slot = nullptr;
  // A timeout of 0 lets sd-bus use its own default.
  if (libsystemd().sd_bus_call_async(bus_.get(), &raw_slot, call.get(), on_pending_reply,
                                     pending.get(), 0) < 0) {
    return false;
  }
  SdBusSlotPtr slot(raw_slot);
  // The slot owns the pending record from here on and frees it when it goes.
  libsystemd().sd_bus_slot_set_destroy_callback(slot.get(), delete_pending);
  (void)pending.release();
  // The bus keeps the slot until the reply came; our own reference is not needed.
  libsystemd().sd_bus_slot_set_floating(slot.get(), 1);
  rearm();
  return true;
}

// Sends a call and blocks until the reply, an error or the timeout. Other messages that arrive
// meanwhile are put aside by sd-bus, so neither signals nor object calls are dispatched in the
// middle of the caller's code.
std::optional<Variant> DBusConnection::State::call_sync_impl(
    const std::optional<std::string>& destination, const std::string& path,
    const std::optional<std::string>& interface, const std::string& member,
    const std::optional<Variant>& parameters, const VariantType* reply_type, int timeout_ms,
    YError* error) {
  SdBusMessagePtr call =
      new_call_message(bus_.get(), destination, path, interface, member, parameters, error);
  if (!call) return std::nullopt;
  BusErrorScope bus_error;
  int r;
  SdBusMessagePtr reply = make_owned<SdBusMessagePtr>(r, [&](sd_bus_message** made) {
    return libsystemd().sd_bus_call(bus_.get(), call.get(), timeout_usec(timeout_ms), &bus_error.e, made);
  });
  // Done before the result is looked at, since messages may have been put aside during a failed
  // call as well. Without it they would wait until something else makes the descriptor ready.
  schedule_process();
  if (r < 0) {
    // `bus_error` holds the remote side's error name and text when it answered with an error; for
    // a local failure such as a broken connection, `r` is what tells the cause.
    dbus_set_error(error, &bus_error.e, r, "Cannot call " + member);
    return std::nullopt;
  }
  return read_reply(reply.get(), member, reply_type, error);
}

// The non-blocking counterpart of call_sync(). The answer goes through on_call_reply() and queued_
// to `callback`, with the connection as its first argument. The returned id is good for
// cancel_call() until the callback has been started.
Result<unsigned> DBusConnection::call(const std::optional<std::string>& destination,
                                             const std::string& path,
                                             const std::optional<std::string>& interface,
                                             const std::string& member,
                                             const std::optional<Variant>& parameters,
                                             const std::optional<VariantType>& reply_type,
                                             int timeout_ms, DBusReplyCallback callback) {
  YError error;
  SdBusMessagePtr message =
      new_call_message(state_->bus_.get(), destination, path, interface, member, parameters,
                       &error);
  if (!message) return error;
  auto pending = std::make_shared<State::PendingCall>();
  pending->state = state_.get();
  pending->id = state_->next_id_++;
  pending->member = member;
  pending->reply_type = reply_type;
  pending->callback = std::move(callback);
  sd_bus_slot* slot = nullptr;
  // sd-bus keeps the raw record pointer. The map entry made below keeps the record alive until
  // delivery or cancelling; when sending fails, no pointer was kept and the record goes with
  // `pending`.
  int r = libsystemd().sd_bus_call_async(state_->bus_.get(), &slot, message.get(),
                                         &State::on_call_reply, pending.get(),
                                         timeout_usec(timeout_ms));
  if (r < 0) return bus_failure(r, "Cannot call " + member);
  pending->slot.reset(slot);
  state_->calls_[pending->id] = pending;
  // Makes the main context watch for writing if the message did not go out at once, and for the
  // deadline of this call.
  state_->rearm();
  return pending->id;
}

// Turns the reply into a value or an error and queues its delivery. A call that timed out comes
// here as well, with an error reply that sd-bus makes itself.
int DBusConnection::State::on_call_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<PendingCall*>(userdata);
  State* self = pending->state;
  unsigned id = pending->id;
  YError error;
  const sd_bus_error* remote = libsystemd().sd_bus_message_is_method_error(reply, nullptr) > 0
                                   ? libsystemd().sd_bus_message_get_error(reply)
                                   : nullptr;
  std::optional<Variant> body;
  if (remote) {
    dbus_set_error(&error, remote, -EIO, "Cannot call " + pending->member);
  } else {
    body = read_reply(reply, pending->member,
                      pending->reply_type ? &*pending->reply_type : nullptr, &error);
  }
  // Delivered once sd-bus has finished reading, like signals; a cancel in between wins.
  self->queued_.push_back([self, id, body, error] {
    auto found = self->calls_.find(id);
    if (found == self->calls_.end()) return;
    std::shared_ptr<PendingCall> keep = found->second;
    // Erased before the callback runs, so a cancel of the same id from inside it finds nothing.
    // `keep` holds the record, and with it the function being run, until the callback returns.
    self->calls_.erase(found);
    if (keep->callback) {
      keep->callback(self->connection, body ? Result<Variant>(*body) : Result<Variant>(error));
    }
  });
  return 1;
}

// Forgets a call and reports it to its callback as cancelled. An unknown id, or one whose result
// was delivered, is ignored, so a caller need not track whether the reply has come.
void DBusConnection::cancel_call(unsigned id) {
  auto found = state_->calls_.find(id);
  if (found == state_->calls_.end()) return;
  std::shared_ptr<State::PendingCall> keep = found->second;
  state_->calls_.erase(found);
  keep->slot.reset();  // sd-bus forgets the call; a late reply is dropped
  if (!keep->callback) return;
  // Queued instead of called here, so the callback does not run inside the caller's own code. The
  // lambda owns the record, which is no longer in the map.
  state_->queued_.push_back([this, keep] {
    YError error;
    set_error(&error, BusError::Cancelled, "The call of " + keep->member + " was cancelled");
    keep->callback(*this, error);
  });
  state_->schedule_process();
}

bool DBusConnection::State::emit_signal_impl(const std::optional<std::string>& destination,
                                             const std::string& path, const std::string& interface,
                                             const std::string& member,
                                             const std::optional<Variant>& parameters,
                                             YError* error) {
  if (!check_names(destination, path, interface, member, error)) return false;
  std::string what = "Cannot emit " + member;
  int r;
  SdBusMessagePtr signal = make_owned<SdBusMessagePtr>(r, [&](sd_bus_message** made) {
    return libsystemd().sd_bus_message_new_signal(bus_.get(), made, path.c_str(), interface.c_str(), member.c_str());
  });
  if (r < 0) return dbus_set_error(error, nullptr, r, what);
  // Without a destination the signal is a broadcast, which the bus passes to whoever has a
  // matching rule. With one it goes to that connection alone.
  if (destination &&
      (r = libsystemd().sd_bus_message_set_destination(signal.get(), destination->c_str())) < 0) {
    return dbus_set_error(error, nullptr, r, what);
  }
  if (parameters && !dbus_message_append_tuple(signal.get(), *parameters, error)) return false;
  r = libsystemd().sd_bus_send(bus_.get(), signal.get(), nullptr);
  if (r < 0) return dbus_set_error(error, nullptr, r, what);
  // The loop writes what is queued once it runs; flush_sync writes it now.
  rearm();
  return true;
}

// Asks for a name and waits for the answer. Flag 4 makes the bus refuse at once instead of
// queueing the request, so there are only two outcomes: answer 1 (now the owner) or 4 (was the
// owner already) is success, and any other, such as 3 for a name held by someone else, is an
// error.
bool DBusConnection::State::own_name_sync_impl(const std::string& name, YError* error) {
  // RequestName flags and answers of the bus.
  constexpr uint32_t kDoNotQueue = 4;
  constexpr uint32_t kPrimaryOwner = 1, kAlreadyOwner = 4;
  const VariantType reply_type("(u)");
  std::optional<Variant> reply =
      call_sync_impl(std::string("org.freedesktop.DBus"), "/org/freedesktop/DBus",
                     std::string("org.freedesktop.DBus"), "RequestName",
                     Variant::make_tuple(name, kDoNotQueue), &reply_type, -1, error);
  if (!reply) return false;
  // Reading child 0 as a uint32 relies on `reply_type`: a reply of any type but '(u)' was turned
  // into an error by read_reply().
  uint32_t answer = reply->child(0).get_uint32();
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) return true;
  return set_error(error, BusError::Failed,
                   "The name " + name + " is owned by another connection");
}

// Blocks until sd-bus has written its queued messages. The events are set anew afterwards, because
// there may be no reason left to wait for writing.
bool DBusConnection::State::flush_sync_impl(YError* error) {
  int r = libsystemd().sd_bus_flush(bus_.get());
  if (r < 0) return dbus_set_error(error, nullptr, r, "Cannot flush the connection");
  rearm();
  return true;
}

void DBusConnection::State::add_match(const std::string& rule) {
  if (!unique_name_) return;  // a peer connection receives everything its peer sends
  // Registered before returning, so that no matching signal sent afterwards is missed; a bus
  // that refuses the rule only means the signals do not come.
  call_sync_impl(std::string(BUS_NAME), BUS_PATH, std::string(BUS_INTERFACE), "AddMatch",
                 Variant::make_tuple(rule), nullptr, -1, nullptr);
}

// Withdraws a rule without waiting for the bus. On a peer or a closed connection there is no one
// to tell. A failure is passed over: the signals would still arrive, but on_message() finds no
// record for them.
void DBusConnection::State::remove_match(const std::string& rule) {
  if (!unique_name_ || connection.is_closed()) return;
  int r;
  SdBusMessagePtr call = make_owned<SdBusMessagePtr>(r, [&](sd_bus_message** made) {
    return libsystemd().sd_bus_message_new_method_call(bus_.get(), made, BUS_NAME, BUS_PATH, BUS_INTERFACE,
                                                       "RemoveMatch");
  });
  if (r < 0) return;
  // Marks the call as wanting no reply, so the bus sends none and no pending call remains.
  libsystemd().sd_bus_message_set_expect_reply(call.get(), 0);
  if (libsystemd().sd_bus_message_append_basic(call.get(), 's', rule.c_str()) < 0) return;
  libsystemd().sd_bus_send(bus_.get(), call.get(), nullptr);
  rearm();
}

unsigned DBusConnection::signal_subscribe(const DBusSignalFilter& filter,
                                                 DBusSignalCallback callback) {
  auto subscription = std::make_shared<State::Subscription>();
  subscription->filter = filter;
  subscription->callback = std::move(callback);
  subscription->rule = dbus_match_rule_for(filter);
  unsigned id = state_->next_id_++;
  // Recorded before the rule is added, since add_match() blocks until the bus has answered and
  // matching signals may arrive during that time. They are dispatched later and then find the
  // record.
  state_->subscriptions_[id] = subscription;
  state_->add_match(subscription->rule);
  return id;
}

void DBusConnection::signal_unsubscribe(unsigned id) {
  auto it = state_->subscriptions_.find(id);
  if (it == state_->subscriptions_.end()) return;
  // Copied, because the record that holds the text goes with the erase. Each subscription removes
  // one rule: the bus keeps equal rules once per AddMatch, so another subscription with the same
  // filter goes on receiving.
  std::string rule = it->second->rule;
  state_->subscriptions_.erase(it);
  state_->remove_match(rule);
}

// Follows the owner of a name. The match rule is in place before the owner is asked for, so a
// change between the two steps is not lost; it comes as a NameOwnerChanged signal. With
// `auto_start` the bus is first asked to start the service, and the owner is asked for when that
// has been answered.
unsigned DBusConnection::watch_name(const std::string& name, bool auto_start,
                                           DBusNameAppearedCallback appeared,
                                           DBusNameVanishedCallback vanished) {
  auto watch = std::make_shared<State::NameWatch>();
  watch->name = name;
  watch->appeared = std::move(appeared);
  watch->vanished = std::move(vanished);
  unsigned id = state_->next_id_++;
  state_->watches_[id] = watch;
  if (!state_->unique_name_ || is_closed()) {
    // Without a message bus nobody owns names.
    state_->name_owner_known(id, std::nullopt, false);
    state_->schedule_process();
    return id;
  }
  DBusSignalFilter filter;
  filter.sender = BUS_NAME;
  filter.path = BUS_PATH;
  filter.interface = BUS_INTERFACE;
  filter.member = "NameOwnerChanged";
  // arg0 of NameOwnerChanged is the name concerned, so the bus sends only the changes of this name
  // and not those of each client that comes or goes.
  filter.arg0 = name;
  watch->rule = dbus_match_rule_for(filter);
  state_->add_match(watch->rule);

  if (!auto_start) {
    state_->watch_get_owner(id);
    return id;
  }
  // Whatever the bus answers, the owner is asked next.
  auto ask_owner = [](State* c, unsigned watch_id, sd_bus_message*) {
    c->watch_get_owner(watch_id);
  };
  if (!state_->call_bus_async("StartServiceByName", Variant::make_tuple(name, uint32_t{0}), id,
                              ask_owner)) {
    // The start request could not be sent; the name may have an owner nevertheless, so the
    // question is asked directly.
    state_->watch_get_owner(id);
  }
  return id;
}

void DBusConnection::State::watch_get_owner(unsigned watch_id) {
  auto it = watches_.find(watch_id);
  if (it == watches_.end()) return;
  auto owner_known = [](State* c, unsigned id, sd_bus_message* reply) {
    auto found = c->watches_.find(id);
    // The watch may have been removed while the call was under way. It may also have learnt the
    // owner from a signal, which then takes precedence over this reply.
    if (found == c->watches_.end() || found->second->got_signal) return;
    const char* owner = nullptr;
    // The bus answers with an error when nobody owns the name. That and an unreadable reply are
    // both taken as no owner, so the watch gets its first report in either case.
    if (libsystemd().sd_bus_message_is_method_error(reply, nullptr) > 0 ||
        libsystemd().sd_bus_message_read_basic(reply, 's', &owner) < 0 || !owner) {
      c->name_owner_known(id, std::nullopt, false);
    } else {
      c->name_owner_known(id, std::string(owner), false);
    }
  };
  if (!call_bus_async("GetNameOwner", Variant::make_tuple(it->second->name), watch_id,
                      owner_known)) {
    name_owner_known(watch_id, std::nullopt, false);
    schedule_process();
  }
}

// Brings a watch up to date and queues the callbacks the change calls for. A repeated state is
// dropped. If ':1.5' owned the name and ':1.9' takes over, vanished is queued before appeared, so
// the user sees the old owner go first. A first answer of no owner queues vanished, which tells
// the user that nobody is there.
void DBusConnection::State::name_owner_known(unsigned watch_id, std::optional<std::string> owner,
                                             bool from_signal) {
  auto it = watches_.find(watch_id);
  if (it == watches_.end()) return;
  NameWatch& watch = *it->second;
  if (from_signal) watch.got_signal = true;
  if (owner) {
    if (watch.known && watch.owner == owner) return;
    if (watch.known && watch.owner) queue_vanished(watch_id);
    watch.known = true;
    watch.owner = owner;
    // The owner is captured by value: the watch may hold a newer one by the time the entry runs,
    // and each callback should get the owner its own event was about.
    queue_for(queued_, watches_, watch_id, [this, owner = *owner](NameWatch& found) {
      if (found.appeared) found.appeared(connection, found.name, owner);
    });
  } else {
    if (watch.known && !watch.owner) return;
    watch.known = true;
    watch.owner.reset();
    queue_vanished(watch_id);
  }
}

void DBusConnection::unwatch_name(unsigned id) {
  auto it = state_->watches_.find(id);
  if (it == state_->watches_.end()) return;
  // The rule is copied out before the record goes. Reports still queued for this watch find no
  // record and are dropped.
  std::string rule = it->second->rule;
  state_->watches_.erase(it);
  if (!rule.empty()) state_->remove_match(rule);
}

// The filter that sees each incoming message before sd-bus passes it to the objects. It returns 0
// throughout, so the message goes on to its other receivers. It calls no user code: matches are
// put into queued_, which process() runs later.
int DBusConnection::State::on_message(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<State*>(userdata);
  // A quick way out that saves copying headers and reading the body when no one is listening, for
  // example in a program that only serves objects.
  if (self->subscriptions_.empty() && self->watches_.empty() && self->name_requests_.empty()) {
    return 0;
  }
  uint8_t type = 0;
  if (libsystemd().sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_SIGNAL) {
    return 0;
  }

  std::string sender = or_empty(libsystemd().sd_bus_message_get_sender(message));
  std::string path = or_empty(libsystemd().sd_bus_message_get_path(message));
  std::string interface = or_empty(libsystemd().sd_bus_message_get_interface(message));
  std::string member = or_empty(libsystemd().sd_bus_message_get_member(message));

  std::optional<Variant> arguments = dbus_message_read_body(message, nullptr);
  // A signal whose body cannot be read is skipped; nobody waits for an answer to it.
  if (!arguments) return 0;

  // Name owner changes, believed only when the bus itself sends them: any client may send a
  // signal of that name, but the bus stamps the true sender on every message.
  if (sender == BUS_NAME && path == BUS_PATH && interface == BUS_INTERFACE &&
      member == "NameOwnerChanged" && arguments->is_of_type("(sss)")) {
    std::string name(arguments->child(0).get_string());
    // The three arguments are the name, its old owner and its new one. An empty new owner means
    // that the name is free now: ('org.example.App', ':1.5', '') makes the watches of that name
    // report vanished.
    std::string new_owner(arguments->child(2).get_string());
    // The ids are gathered first and each watch is then looked up again by name_owner_known(), so
    // this code does not depend on the map staying as it is during the updates.
    std::vector<unsigned> ids;
    for (auto& [id, watch] : self->watches_) {
      if (watch->name == name) ids.push_back(id);
    }
    for (unsigned id : ids) {
      self->name_owner_known(id, new_owner.empty() ? std::nullopt : std::optional(new_owner),
                             true);
    }
  }

  // The bus tells this connection alone that it gained or lost a name it asked for.
  if (sender == BUS_NAME && interface == BUS_INTERFACE &&
      (member == "NameAcquired" || member == "NameLost") && arguments->is_of_type("(s)")) {
    self->name_owner_event(member, std::string(arguments->child(0).get_string()));
  }

  std::optional<std::string> arg0;
  // Only a first argument of type string counts. For a signal without arguments, or with a number
  // first, arg0 stays empty, and a filter that names an arg0 does not match.
  if (arguments->n_children() > 0 && arguments->child(0).classify() == Variant::Class::String) {
    arg0 = std::string(arguments->child(0).get_string());
  }
  // The filter is applied again here because the bus sends one copy of a signal to a connection
  // even if only one of its rules matched. Without this check each subscription would get the
  // signals of the others; a peer connection has no rules on the other side at all.
  for (auto& [id, subscription] : self->subscriptions_) {
    const DBusSignalFilter& f = subscription->filter;
    // A well-known sender name is matched by the bus, which knows its owner; locally only a
    // unique name can be compared with the sender stamped on the message.
    if (f.sender && (f.sender->starts_with(':') || *f.sender == BUS_NAME) && *f.sender != sender) {
      continue;
    }
    if (f.path && *f.path != path) continue;
    if (f.interface && *f.interface != interface) continue;
    if (f.member && *f.member != member) continue;
    if (f.arg0 && (!arg0 || *f.arg0 != *arg0)) continue;
    // One entry per matching subscription, in the order of their ids, each with its own copy of
    // the headers and arguments, since `message` may be gone when they run.
    queue_for(self->queued_, self->subscriptions_, id,
              [self, sender, path, interface, member, args = *arguments](Subscription& found) {
                found.callback(self->connection, sender, path, interface, member, args);
              });
  }
  return 0;
}

unsigned DBusConnection::State::register_object_impl(const std::string& path,
                                                     DBusObjectHandler handler, YError* error) {
  auto object = std::make_shared<Object>();
  object->path = path;
  object->handler = std::move(handler);
  return add_object(std::move(object), error);
}

// Exports an object and returns its id, or 0 with *error set. sd-bus is given a raw pointer to the
// object, which the entry in objects_ keeps valid; on failure no entry is made and the object goes
// with the last shared_ptr.
unsigned DBusConnection::State::add_object(std::shared_ptr<Object> object, YError* error) {
  if (!dbus_is_object_path(object->path)) {
    set_error(error, BusError::Failed, "'" + object->path + "' is not a valid object path");
    return 0;
  }
  object->state = this;
  sd_bus_slot* slot = nullptr;
  int r = libsystemd().sd_bus_add_object(bus_.get(), &slot, object->path.c_str(),
                                         &on_object_call, object.get());
  // Stored before the result is tested, so a slot is owned in any case. After a failure the
  // pointer is null and there is nothing to release.
  object->slot.reset(slot);
  if (r < 0) {
    dbus_set_error(error, nullptr, r, "Cannot export " + object->path);
    return 0;
  }
  unsigned id = next_id_++;
  objects_[id] = object;
  return id;
}

Result<unsigned> DBusConnection::export_object(
    const std::string& path, std::vector<DBusExportedInterface> interfaces) {
  YError error;
  // Interface names are checked here and the path in add_object(). An empty list is accepted: such
  // an object can still be introspected.
  for (const DBusExportedInterface& interface : interfaces) {
    if (!dbus_is_interface_name(interface.info.name)) {
      return bus_failure("'" + interface.info.name + "' is not a valid interface name");
    }
  }
  auto object = std::make_shared<State::Object>();
  object->path = path;
  object->interfaces = std::move(interfaces);
  unsigned id = state_->add_object(std::move(object), &error);
  if (!id) return error;
  return id;
}

// Builds the description from three parts: the standard interfaces, the object's own, and the
// names of child nodes, by which a browsing tool finds its way down the tree.
std::string DBusConnection::State::introspect(const Object& object) const {
  DBusNodeInfo node;
  auto& interfaces = node.interfaces.emplace(standard_interfaces());
  for (const DBusExportedInterface& interface : object.interfaces) interfaces.push_back(interface.info);
  // The next path element of every exported object below this one.
  std::set<std::string> children;
  // The final slash keeps siblings apart: for '/org/a' the prefix is '/org/a/', which '/org/ab'
  // does not start with. The root path ends in a slash already and gets no second one.
  const std::string prefix = object.path == "/" ? "/" : object.path + "/";
  for (const auto& [id, other] : objects_) {
    // The length test leaves out the root object itself, whose path equals its prefix and would
    // give an empty child name.
    if (other->path.size() <= prefix.size() || !other->path.starts_with(prefix)) continue;
    std::string rest = other->path.substr(prefix.size());
    // Takes the part up to the next slash: below '/org', the object '/org/app/win' gives 'app',
    // even if nothing is exported at '/org/app'. The set reduces several objects under one element
    // to a single child.
    children.insert(rest.substr(0, rest.find('/')));
  }
  if (!children.empty()) {
    auto& nodes = node.nodes.emplace();
    for (const std::string& child : children) nodes.push_back({.path = child});
  }
  return dbus_node_info_to_xml(node);
}

// Answers a call to an object exported with descriptions. The standard interfaces come first, then
// the object's own are searched. The number and types of the arguments are checked against the
// description before the handler runs, so it can read them without checks of its own.
int DBusConnection::State::serve_described(Object& object, sd_bus_message* message,
                                           DBusMethodCall call, sd_bus_error* ret_error) {
  if (call.interface == INTROSPECTABLE_INTERFACE && call.member == "Introspect") {
    if (call.arguments.n_children() != 0) {
      return answer_error(ret_error, SD_BUS_ERROR_INVALID_ARGS, "Introspect takes no arguments");
    }
    return answer_call(bus_.get(), message, Variant::make_tuple(introspect(object)), ret_error);
  }
  if (call.interface == PROPERTIES_INTERFACE) {
    return serve_properties(object, message, call, ret_error);
  }

  const DBusExportedInterface* target = nullptr;
  const DBusMethodInfo* method = nullptr;
  for (const DBusExportedInterface& interface : object.interfaces) {
    // A call without an interface goes to the first interface, in the order given at export, that
    // has a method of that name.
    if (!call.interface.empty() && interface.info.name != call.interface) continue;
    method = dbus_interface_info_lookup_method(interface.info, call.member);
    if (method) {
      target = &interface;
      break;
    }
  }
  if (!target) {
    if (!call.interface.empty() && !find_interface(object.interfaces, call.interface)) {
      return 0;  // sd-bus answers for the interfaces it knows itself, the others are unknown
    }
    return answer_error(ret_error, SD_BUS_ERROR_UNKNOWN_METHOD,
                        "No method " + call.member + " on " + call.path +
                            (call.interface.empty() ? "" : " in interface " + call.interface));
  }
  const std::string expected = dbus_args_tuple_type(method->in_args);
  if (call.arguments.type_string() != expected) {
    return answer_error(ret_error, SD_BUS_ERROR_INVALID_ARGS,
                        "Method " + call.member + " takes '" + expected + "', not '" +
                            call.arguments.type_string() + "'");
  }
  if (!target->method_call) {
    return answer_error(ret_error, SD_BUS_ERROR_UNKNOWN_METHOD,
                        "Method " + call.member + " is not served");
  }
  // Fills in the interface that was found, so a handler that serves several interfaces can tell
  // them apart even when the caller named none.
  if (call.interface.empty()) call.interface = target->info.name;
  std::unique_ptr<DBusMethodInvocation::State> state(new DBusMethodInvocation::State{
      connection.weak_from_this(), SdBusMessagePtr(libsystemd().sd_bus_message_ref(message)),
      std::move(call),
      dbus_args_tuple_type(method->out_args)});
  // Shared, so that the handler may keep it and answer after it has returned. If it lets go
  // without answering, the destructor sends an error, and the caller does not wait for its
  // timeout.
  std::shared_ptr<DBusMethodInvocation> invocation(new DBusMethodInvocation(std::move(state)));
  // A copy, so that a handler that unexports its own object stays valid while it runs.
  DBusMethodCallHandler handler = target->method_call;
  handler(connection, std::move(invocation));
  // Says that the call was handled, whether or not it has been answered yet. With 0 sd-bus would
  // go on and answer it as unknown.
  return 1;
}

int DBusConnection::State::serve_properties(Object& object, sd_bus_message* message,
                                            const DBusMethodCall& call, sd_bus_error* ret_error) {
  const Variant& args = call.arguments;
  // The member name alone decides which arguments are expected. Any other member of the Properties
  // interface gives null and is left to sd-bus by returning 0.
  const char* expected = call.member == "Get" ? "(ss)" : call.member == "Set" ? "(ssv)"
                         : call.member == "GetAll" ? "(s)" : nullptr;
  if (!expected) return 0;
  if (args.type_string() != expected) {
    return answer_error(ret_error, SD_BUS_ERROR_INVALID_ARGS,
                        call.member + " takes '" + expected + "', not '" + args.type_string() + "'");
  }
  // Reading child 0 here and child 1 further down relies on the type check above: all three
  // accepted types begin with a string, and those of Get and Set have a second one.
  const std::string interface_name(args.child(0).get_string());
  const DBusExportedInterface* interface = find_interface(object.interfaces, interface_name);
  if (!interface) {
    return answer_error(ret_error, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                        "No interface " + interface_name + " on " + object.path);
  }
  if (call.member == "GetAll") {
    std::vector<Variant> entries;
    if (interface->info.properties) {
      for (const DBusPropertyInfo& property : *interface->info.properties) {
        // Write-only properties are left out without an error. A getter that fails, by contrast,
        // makes the whole GetAll fail, so the caller does not take a partial answer for a complete
        // one.
        if (!(property.access & DBUS_PROPERTY_READABLE)) continue;
        Result<Variant> value = read_property(*interface, property);
        if (!value) return answer_error(ret_error, SD_BUS_ERROR_FAILED, value.error().message);
        entries.push_back(Variant::new_dict_entry(Variant::new_string(property.name),
                                                   Variant::new_variant(*value)));
      }
    }
    return answer_call(bus_.get(), message,
                       Variant::new_tuple({Variant::new_array(VariantType("{sv}"), entries)}),
                       ret_error);
  }

  const std::string name(args.child(1).get_string());
  const DBusPropertyInfo* property = dbus_interface_info_lookup_property(interface->info, name);
  if (!property) {
    return answer_error(ret_error, SD_BUS_ERROR_UNKNOWN_PROPERTY,
                        "No property " + name + " in interface " + interface_name);
  }
  if (call.member == "Get") {
    if (!(property->access & DBUS_PROPERTY_READABLE)) {
      return answer_error(ret_error, SD_BUS_ERROR_INVALID_ARGS,
                          "Property " + name + " is not readable");
    }
    Result<Variant> value = read_property(*interface, *property);
    if (!value) return answer_error(ret_error, SD_BUS_ERROR_FAILED, value.error().message);
    return answer_call(bus_.get(), message, Variant::new_tuple({Variant::new_variant(*value)}),
                       ret_error);
  }
  if (!(property->access & DBUS_PROPERTY_WRITABLE)) {
    return answer_error(ret_error, SD_BUS_ERROR_PROPERTY_READ_ONLY,
                        "Property " + name + " is not writable");
  }
  // The value comes wrapped in a variant, as '(ssv)' says. It is the type inside that has to equal
  // the declared signature: 'u' for a property declared 'i' is refused, with no conversion.
  Variant value = args.child(2).get_variant();
  if (value.type_string() != property->signature) {
    return answer_error(ret_error, SD_BUS_ERROR_INVALID_ARGS,
                        "Property " + name + " has type '" + property->signature + "', not '" +
                            value.type_string() + "'");
  }
  if (!interface->set_property) {
    return answer_error(ret_error, SD_BUS_ERROR_FAILED, "Property " + name + " has no setter");
  }
  // A copy, for the same reason as with method handlers: the setter may unexport the object.
  // Nothing of the object is used after the call. A successful Set sends only the empty reply;
  // announcing the change is left to emit_properties_changed().
  DBusPropertySetter setter = interface->set_property;
  Status stored = setter(name, value);
  if (!stored) return answer_error(ret_error, SD_BUS_ERROR_FAILED, stored.error().message);
  return answer_call(bus_.get(), message, Variant::new_tuple({}), ret_error);
}

// Emits a signal that the object's description declares. Checking the name and the argument types
// against it keeps what is sent in line with what Introspect reports.
Status DBusConnection::emit_object_signal(unsigned object_id, const std::string& interface,
                                                 const std::string& member,
                                                 const std::optional<Variant>& arguments) {
  auto found = state_->objects_.find(object_id);
  if (found == state_->objects_.end()) {
    return bus_failure("No exported object " + std::to_string(object_id));
  }
  const State::Object& object = *found->second;
  const DBusExportedInterface* exported = find_interface(object.interfaces, interface);
  const DBusSignalInfo* signal =
      exported ? dbus_interface_info_lookup_signal(exported->info, member) : nullptr;
  if (!signal) {
    return bus_failure("The object at " + object.path + " has no signal " + interface + "." + member);
  }
  const std::string expected = dbus_args_tuple_type(signal->args);
  // Absent arguments count as the empty tuple '()', so they fit a signal declared without any and
  // fail for one that carries some.
  const std::string given = arguments ? arguments->type_string() : "()";
  if (given != expected) {
    return bus_failure("Signal " + member + " carries '" + expected + "', not '" + given + "'");
  }
  YError error;
  if (!state_->emit_signal_impl(std::nullopt, object.path, interface, member, arguments, &error))
    return error;
  return {};
}

// Announces changed properties in one PropertiesChanged signal, reading their present values
// through the getter. The values are gathered before anything is sent, so an unknown name or a
// failing getter returns an error and no signal goes out.
Status DBusConnection::emit_properties_changed(unsigned object_id,
                                                      const std::string& interface,
                                                      const std::vector<std::string>& properties) {
  auto found = state_->objects_.find(object_id);
  if (found == state_->objects_.end()) {
    return bus_failure("No exported object " + std::to_string(object_id));
  }
  const State::Object& object = *found->second;
  const DBusExportedInterface* exported = find_interface(object.interfaces, interface);
  if (!exported) return bus_failure("The object at " + object.path + " has no interface " + interface);
  std::vector<Variant> changed;
  std::vector<std::string> invalidated;
  for (const std::string& name : properties) {
    const DBusPropertyInfo* property = dbus_interface_info_lookup_property(exported->info, name);
    if (!property) return bus_failure("No property " + name + " in interface " + interface);
    // A property annotated with 'invalidates' is announced by name alone, and the receiver asks
    // for the value if it wants it. Its getter is not called here.
    bool by_name_only = false;
    for (const DBusAnnotationInfo& annotation : property->annotations) {
      by_name_only |= annotation.key == "org.freedesktop.DBus.Property.EmitsChangedSignal" &&
                      annotation.value == "invalidates";
    }
    if (by_name_only) {
      invalidated.push_back(name);
      continue;
    }
    Result<Variant> value = read_property(*exported, *property);
    if (!value) return value.status();
    changed.push_back(
        Variant::new_dict_entry(Variant::new_string(name), Variant::new_variant(*value)));
  }
  YError error;
  if (!state_->emit_signal_impl(std::nullopt, object.path, PROPERTIES_INTERFACE,
                                "PropertiesChanged",
                                Variant::new_tuple({Variant::new_string(interface),
                                                    Variant::new_array(VariantType("{sv}"), changed),
                                                    Variant::new_strv(invalidated)}),
                                &error)) {
    return error;
  }
  return {};
}

void DBusConnection::unregister_object(unsigned id) {
  auto it = state_->objects_.find(id);
  if (it == state_->objects_.end()) return;
  // Releases the object and its slot, after which sd-bus no longer calls on_object_call() for it.
  // An unknown id is ignored above.
  state_->objects_.erase(it);
}

// The entry point for calls to an exported object. It reads the message into a DBusMethodCall and
// passes it either to the object's handler, which answers through `reply`, or to serve_described()
// when there is none.
int DBusConnection::State::on_object_call(sd_bus_message* message, void* userdata,
                                          sd_bus_error* ret_error) {
  auto* object = static_cast<Object*>(userdata);
  if (libsystemd().sd_bus_message_is_method_call(message, nullptr, nullptr) <= 0) return 0;
  YError error;
  auto arguments = dbus_message_read_body(message, &error);
  if (!arguments) {
    return libsystemd().sd_bus_error_set(ret_error, SD_BUS_ERROR_INVALID_ARGS,
                                         error.message.c_str());
  }

  DBusMethodCall call{or_empty(libsystemd().sd_bus_message_get_sender(message)),
                      or_empty(libsystemd().sd_bus_message_get_path(message)),
                      or_empty(libsystemd().sd_bus_message_get_interface(message)),
                      or_empty(libsystemd().sd_bus_message_get_member(message)), *arguments};
  // Taken before the handler runs. The handler may unregister the object, and after that `object`
  // must not be used; the state lives on, as process() holds a reference to the connection.
  State& state = *object->state;
  DBusConnection& connection = state.connection;
  if (!object->handler) return state.serve_described(*object, message, std::move(call), ret_error);
  DBusMethodReply reply;
  // A copy, so that a handler that unregisters its own object stays valid while it runs.
  DBusObjectHandler handler = object->handler;
  // A handler that returns false has not taken the call. The 0 lets sd-bus look further and
  // finally answer with its own error.
  if (!handler(connection, call, reply)) return 0;

  // An error name takes precedence over a value in `reply`. With neither set, the empty tuple is
  // sent, which is the answer of a method without results.
  if (!reply.error_name.empty()) {
    return libsystemd().sd_bus_error_set(ret_error, reply.error_name.c_str(),
                            reply.error_message.empty() ? nullptr : reply.error_message.c_str());
  }
  return answer_call(state.bus_.get(), message, reply.reply.value_or(Variant::new_tuple({})),
                     ret_error);
}

// Sends an answer on behalf of a DBusMethodInvocation. An answer may be given outside process(),
// so the events have to be set anew here for the rest of it to be written.
Status DBusConnection::State::send(sd_bus_message* message, const std::string& what) {
  int r = libsystemd().sd_bus_send(bus_.get(), message, nullptr);
  if (r < 0) return bus_failure(r, what);
  rearm();
  return {};
}

DBusMethodInvocation::DBusMethodInvocation(std::unique_ptr<State> state) : state_(std::move(state)) {}

DBusMethodInvocation::~DBusMethodInvocation() {
  // An answer that failed leaves `replied` false, so this tries once more with an error. The
  // result is ignored because a destructor has no one to report to, and the connection may be
  // gone.
  if (!state_->replied) {
    return_error(SD_BUS_ERROR_NO_REPLY, "Method " + state_->call.member + " gave no answer").ignore();
  }
}

const DBusMethodCall& DBusMethodInvocation::call() const { return state_->call; }

bool DBusMethodInvocation::replied() const { return state_->replied; }

// Answers the call once. The answer must have the declared tuple type: for a method with one
// result 's' that is '(s)', and no value stands for '()'. After a refused type the call is still
// open, and the handler can answer again.
Status DBusMethodInvocation::return_value(const std::optional<Variant>& reply) {
  const std::string what = "Cannot answer " + state_->call.member;
  if (state_->replied) return bus_failure(what + ": it has been answered already");
  Variant body = reply.value_or(Variant::new_tuple({}));
  if (body.type_string() != state_->reply_type) {
    return bus_failure(what + ": the answer has type '" + body.type_string() +
                       "', but the method declares '" + state_->reply_type + "'");
  }
  auto connection = state_->connection.lock();
  if (!connection || connection->is_closed()) return bus_failure(what + ": the connection is gone");
  int r;
  SdBusMessagePtr answer = make_owned<SdBusMessagePtr>(r, [&](sd_bus_message** made) {
    return libsystemd().sd_bus_message_new_method_return(state_->message.get(), made);
  });
  if (r < 0) return bus_failure(r, what);
  YError error;
  if (!dbus_message_append_tuple(answer.get(), body, &error)) return error;
  Status sent = connection->state_->send(answer.get(), what);
  // Set only when the message was accepted for sending, so a failure leaves both the handler and
  // the destructor free to answer.
  if (sent) state_->replied = true;
  return sent;
}

Status DBusMethodInvocation::return_error(const std::string& name, const std::string& message) {
  const std::string what = "Cannot answer " + state_->call.member;
  if (state_->replied) return bus_failure(what + ": it has been answered already");
  // D-Bus error names follow the same grammar as interface names, so the same check serves for
  // both.
  if (!dbus_is_interface_name(name)) return bus_failure("'" + name + "' is not a valid error name");
  auto connection = state_->connection.lock();
  if (!connection || connection->is_closed()) return bus_failure(what + ": the connection is gone");
  // Only borrows the two strings, which live until the function returns, so it is not freed.
  // Building the message copies them into it.
  sd_bus_error e = SD_BUS_ERROR_MAKE_CONST(name.c_str(), message.c_str());
  int r;
  SdBusMessagePtr answer = make_owned<SdBusMessagePtr>(r, [&](sd_bus_message** made) {
    return libsystemd().sd_bus_message_new_method_error(state_->message.get(), made, &e);
  });
  if (r < 0) return bus_failure(r, what);
  Status sent = connection->state_->send(answer.get(), what);
  if (sent) state_->replied = true;
  return sent;
}

// Asks for a name without blocking and goes on reporting until unown_name(). Reports come from two
// sources, the answer to RequestName and the signals NameAcquired and NameLost; both end in
// report_name(), which drops repetitions. A name starting with ':' is refused, since only the bus
// gives those out.
Result<unsigned> DBusConnection::own_name(const std::string& name, unsigned flags,
                                                 DBusNameCallback acquired, DBusNameCallback lost) {
  if (!dbus_is_name(name) || name.starts_with(':')) {
    return bus_failure("'" + name + "' is not a valid well-known bus name");
  }
  if (!state_->unique_name_) {
    return bus_failure("Cannot own " + name + ": the connection is not to a bus");
  }
  auto request = std::make_shared<State::NameRequest>();
  request->name = name;
  request->acquired = std::move(acquired);
  request->lost = std::move(lost);
  unsigned id = state_->next_id_++;
  // Recorded before the call is sent, so that on_message() finds the request whichever of the
  // signal and the reply comes first.
  state_->name_requests_[id] = request;
  // Bits outside the known flags are masked off and do not reach the bus.
  constexpr unsigned kKnownFlags = DBUS_NAME_OWNER_ALLOW_REPLACEMENT | DBUS_NAME_OWNER_REPLACE |
                                   DBUS_NAME_OWNER_DO_NOT_QUEUE;
  Result<unsigned> sent =
      call(std::string(BUS_NAME), BUS_PATH, std::string(BUS_INTERFACE), "RequestName",
           Variant::make_tuple(name, uint32_t{flags & kKnownFlags}), VariantType("(u)"), -1,
           [id](DBusConnection& connection, Result<Variant> reply) {
             connection.state_->name_request_answered(id, std::move(reply));
           });
  if (!sent) {
    // The request is taken back, because without a sent call no report would come for it.
    state_->name_requests_.erase(id);
    return sent.error();
  }
  return id;
}

void DBusConnection::State::name_request_answered(unsigned request_id, Result<Variant> reply) {
  // RequestName answers: primary owner, in the queue, exists (refused), already the owner.
  constexpr uint32_t kPrimaryOwner = 1, kInQueue = 2, kAlreadyOwner = 4;
  // A failed call is reported as not owned, so the user hears of it through the `lost` callback.
  // report_name() can be called directly, as this already runs from the queue.
  if (!reply) {
    report_name(request_id, false);
    return;
  }
  uint32_t answer = reply->child(0).get_uint32();
  if (answer == kInQueue) return;  // NameAcquired comes when the name is ours
  // The remaining answer, 3, means that another connection has the name and the request was
  // refused. It gives false and so the `lost` callback.
  report_name(request_id, answer == kPrimaryOwner || answer == kAlreadyOwner);
}

// Queues a report for each request for this name, as there may be several. The report runs later,
// when the request may be gone; report_name() looks it up again.
void DBusConnection::State::name_owner_event(const std::string& member, const std::string& name) {
  for (auto& [id, request] : name_requests_) {
    if (request->name != name) continue;
    queued_.push_back([this, id = id, acquired = member == "NameAcquired"] {
      report_name(id, acquired);
    });
  }
}

// Calls the user only when the state changes. If NameAcquired arrives first, `owned` becomes true
// and `acquired` runs; the reply with answer 1 then finds the same state and does nothing.
void DBusConnection::State::report_name(unsigned request_id, bool acquired) {
  auto found = name_requests_.find(request_id);
  if (found == name_requests_.end()) return;
  std::shared_ptr<NameRequest> keep = found->second;
  // An empty `owned` differs from false as well as from true, so a first refusal is reported even
  // though the name was never held.
  if (keep->owned == acquired) return;
  keep->owned = acquired;
  // A reference into the record, which `keep` holds; the callback may call unown_name() on its own
  // request without destroying itself.
  const DBusNameCallback& callback = acquired ? keep->acquired : keep->lost;
  if (callback) callback(connection, keep->name);
}

void DBusConnection::unown_name(unsigned id) {
  auto found = state_->name_requests_.find(id);
  if (found == state_->name_requests_.end()) return;
  std::string name = found->second->name;
  // Erased before the release is sent, so the NameLost that follows finds no request: giving a
  // name up by one's own wish does not call `lost`.
  state_->name_requests_.erase(found);
  if (is_closed()) return;
  // Nobody waits for the answer: the request is forgotten already.
  call(std::string(BUS_NAME), BUS_PATH, std::string(BUS_INTERFACE), "ReleaseName",
       Variant::make_tuple(name), std::nullopt, -1, nullptr)
      .ignore();
}

// ---- The public calls, reporting failure as a Status or Result ----

namespace {

// Turns the out-parameter form into a Result. Null means failure, and `error` must have been set
// then, as the factories do before they return null.
Result<std::shared_ptr<DBusConnection>> connection_or_error(std::shared_ptr<DBusConnection> made,
                                                            YError error) {
  if (!made) return error;
  return made;
}

}  // namespace

Result<std::shared_ptr<DBusConnection>> DBusConnection::bus_get_sync(DBusBusType type,
                                                                     MainContext* context,
                                                                     int timeout_ms) {
  YError error;
  auto made = State::bus_get_sync_impl(type, &error, context, timeout_ms);
  return connection_or_error(std::move(made), std::move(error));
}

Result<std::shared_ptr<DBusConnection>> DBusConnection::new_for_address_sync(
    std::string_view address, MainContext* context, int timeout_ms) {
  YError error;
  auto made = State::new_for_address_sync_impl(address, &error, context, timeout_ms);
  return connection_or_error(std::move(made), std::move(error));
}

Result<std::shared_ptr<DBusConnection>> DBusConnection::new_bus_for_address_sync(
    std::string_view address, MainContext* context, int timeout_ms) {
  YError error;
  auto made = State::new_bus_for_address_sync_impl(address, &error, context, timeout_ms);
  return connection_or_error(std::move(made), std::move(error));
}

Result<std::shared_ptr<DBusConnection>> DBusConnection::new_server_for_fd(int fd,
                                                                          MainContext* context) {
  YError error;
  auto made = State::new_server_for_fd_impl(fd, &error, context);
  return connection_or_error(std::move(made), std::move(error));
}

// Blocks the calling thread; callbacks for signals that arrive meanwhile run later from the main
// context. A null `reply_type` accepts a reply of any type.
Result<Variant> DBusConnection::call_sync(const std::optional<std::string>& destination,
                                           const std::string& path,
                                           const std::optional<std::string>& interface,
                                           const std::string& member,
                                           const std::optional<Variant>& parameters,
                                           const VariantType* reply_type, int timeout_ms) {
  return capture_result([&](YError* error) {
    return state_->call_sync_impl(destination, path, interface, member, parameters, reply_type,
                                  timeout_ms, error);
  });
}

// Returns once sd-bus has accepted the signal, which may be before it is written. A program that
// is about to end can call flush_sync() to wait for the writing.
Status DBusConnection::emit_signal(const std::optional<std::string>& destination,
                                   const std::string& path, const std::string& interface,
                                   const std::string& member,
                                   const std::optional<Variant>& parameters) {
  return capture_status([&](YError* error) {
    return state_->emit_signal_impl(destination, path, interface, member, parameters, error);
  });
}

Status DBusConnection::own_name_sync(const std::string& name) {
  return capture_status([&](YError* error) { return state_->own_name_sync_impl(name, error); });
}

Status DBusConnection::flush_sync() {
  return capture_status([&](YError* error) { return state_->flush_sync_impl(error); });
}

Result<unsigned> DBusConnection::register_object(const std::string& path,
                                                 DBusObjectHandler handler) {
  YError error;
  unsigned id = state_->register_object_impl(path, std::move(handler), &error);
  // 0 is not a valid id, since the counter starts at 1, so it can stand for failure here.
  if (id == 0) return error;
  return id;
}

const std::optional<std::string>& DBusConnection::unique_name() const {
  // A reference into the state, valid while the connection lives. It is empty for connections to a
  // peer.
  return state_->unique_name_;
}

}  // namespace yarvel
