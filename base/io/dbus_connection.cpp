#include <yarvel/io/dbus_connection.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <yarvel/io/dbus_message.h>
#include "base/io/sd_bus_message.h"
#include <yarvel/io/dbus_names.h>
#include "base/io/sd_bus_library.h"

namespace yarvel {

namespace {

constexpr const char* BUS_NAME = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";
constexpr const char* BUS_INTERFACE = "org.freedesktop.DBus";
uint64_t monotonic_usec() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// A timeout in milliseconds as sd-bus takes it, the default for 0 or a negative one.
uint64_t timeout_usec(int timeout_ms) {
  return static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : DBUS_DEFAULT_TIMEOUT_MS) * 1000u;
}

// Drives a started connection until it is ready: authenticated and, for a bus client, greeted
// (its Hello answered), so that the caller learns at once whether the other end is there. A peer
// that accepts the connection and never answers is given up after `timeout_ms`.
bool wait_until_ready(sd_bus* bus, int timeout_ms, const std::string& what, YError* error) {
  uint64_t deadline = monotonic_usec() + timeout_usec(timeout_ms);
  for (;;) {
    int r = libsystemd().sd_bus_is_ready(bus);
    if (r > 0) return true;
    if (r == 0) r = libsystemd().sd_bus_process(bus, nullptr);
    if (r < 0) return dbus_set_error(error, nullptr, r, what);
    if (r > 0) continue;
    uint64_t now = monotonic_usec();
    if (now >= deadline) return dbus_set_error(error, nullptr, -ETIMEDOUT, what);
    r = libsystemd().sd_bus_wait(bus, deadline - now);
    if (r < 0) return dbus_set_error(error, nullptr, r, what);
  }
}

struct BusErrorScope {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusErrorScope() { libsystemd().sd_bus_error_free(&e); }
};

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

std::string or_empty(const char* text) { return text ? text : ""; }

bool check_names(const std::optional<std::string>& destination, const std::string& path,
                 const std::optional<std::string>& interface, const std::string& member,
                 YError* error) {
  if (destination && !dbus_is_name(*destination)) {
    return set_error(error, BusError::Failed,
                     "'" + *destination + "' is not a valid bus name");
  }
  if (!dbus_is_object_path(path)) {
    return set_error(error, BusError::Failed,
                     "'" + path + "' is not a valid object path");
  }
  if (interface && !dbus_is_interface_name(*interface)) {
    return set_error(error, BusError::Failed,
                     "'" + *interface + "' is not a valid interface name");
  }
  if (!dbus_is_member_name(member)) {
    return set_error(error, BusError::Failed,
                     "'" + member + "' is not a valid member name");
  }
  return true;
}

// What an asynchronous reply callback needs: the connection (alive whenever sd-bus dispatches,
// since only DBusConnection::process dispatches) and the watch it is for.
struct PendingWatchCall {
  DBusConnection* connection;
  unsigned watch_id;
  void (*on_reply)(DBusConnection*, unsigned, sd_bus_message*);
};

void delete_pending(void* userdata) { delete static_cast<PendingWatchCall*>(userdata); }

int on_pending_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<PendingWatchCall*>(userdata);
  pending->on_reply(pending->connection, pending->watch_id, reply);
  return 1;
}

// Queues `run` on the record `id` of `records` (subscriptions, name watches), to be called from
// the main context if the record still exists then; a reference is held while it runs, since
// the callback may cancel its own record.
template <typename Record, typename Run>
void queue_for(std::vector<std::function<void()>>& queue,
               std::map<unsigned, std::shared_ptr<Record>>& records, unsigned id, Run run) {
  queue.push_back([&records, id, run = std::move(run)] {
    auto found = records.find(id);
    if (found == records.end()) return;
    std::shared_ptr<Record> keep = found->second;
    run(*keep);
  });
}

// A ready client connection to `address`: with `bus_client` it has greeted a bus (Hello, a
// unique name), otherwise it talks to a peer. Null, with the error naming `what`, on failure.
SdBusPtr start_client(std::string_view address, bool bus_client, int timeout_ms,
                      const std::string& what, YError* error) {
  if (!load_libsystemd(error)) return nullptr;
  sd_bus* raw = nullptr;
  int r = libsystemd().sd_bus_new(&raw);
  if (r < 0) return dbus_set_error(error, nullptr, r, what), nullptr;
  SdBusPtr bus(raw);
  std::string text(address);
  if ((r = libsystemd().sd_bus_set_address(bus.get(), text.c_str())) < 0 ||
      (r = libsystemd().sd_bus_set_bus_client(bus.get(), bus_client)) < 0 ||
      (r = libsystemd().sd_bus_start(bus.get())) < 0) {
    return dbus_set_error(error, nullptr, r, what), nullptr;
  }
  if (!wait_until_ready(bus.get(), timeout_ms, what, error)) return nullptr;
  return bus;
}

}  // namespace

void SdBusDeleter::operator()(sd_bus* bus) const {
  // Flushing a connection that never became ready would wait for its authentication again.
  if (libsystemd().sd_bus_is_ready(bus) > 0) {
    libsystemd().sd_bus_flush_close_unref(bus);
  } else {
    libsystemd().sd_bus_close_unref(bus);
  }
}

struct DBusConnection::Subscription {
  DBusSignalFilter filter;
  DBusSignalCallback callback;
  std::string rule;
};

struct DBusConnection::NameWatch {
  std::string name;
  DBusNameAppearedCallback appeared;
  DBusNameVanishedCallback vanished;
  std::string rule;
  bool known = false;       // whether the initial state has been reported
  bool got_signal = false;  // a NameOwnerChanged arrived: a later GetNameOwner reply is stale
  std::optional<std::string> owner;
};

struct DBusConnection::Object {
  DBusConnection* connection = nullptr;
  std::string path;
  DBusObjectHandler handler;
  SdBusSlotPtr slot;  // unexports the object when it goes
};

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

struct DBusConnection::Dispatch {
  static int on_message(sd_bus_message* message, void* userdata, sd_bus_error* ret_error);
  static int on_object_call(sd_bus_message* message, void* userdata, sd_bus_error* ret_error);
};

void DBusConnection::SlotRelease::operator()(sd_bus_slot* slot) const { dbus_slot_release(slot); }

DBusConnection::DBusConnection(SdBusPtr bus, MainContext* context)
    : bus_(std::move(bus)), context_(context ? context : &MainContext::default_context()) {}

// The exported objects' and the filter's slots go with their members, before the bus itself.
DBusConnection::~DBusConnection() { detach(); }

std::shared_ptr<DBusConnection> DBusConnection::bus_get_sync(DBusBusType type, YError* error,
                                                             MainContext* context, int timeout_ms) {
  static std::weak_ptr<DBusConnection> shared[2];
  std::weak_ptr<DBusConnection>& slot = shared[type == DBusBusType::System ? 0 : 1];
  if (auto existing = slot.lock()) return existing;
  if (!load_libsystemd(error)) return nullptr;

  const std::string what = std::string("Cannot connect to the ") +
                           (type == DBusBusType::System ? "system" : "session") + " bus";
  sd_bus* raw = nullptr;
  int r = type == DBusBusType::System ? libsystemd().sd_bus_open_system(&raw)
                                      : libsystemd().sd_bus_open_user(&raw);
  if (r < 0) return dbus_set_error(error, nullptr, r, what), nullptr;
  SdBusPtr bus(raw);
  const char* unique = nullptr;
  if (!wait_until_ready(bus.get(), timeout_ms, what, error)) return nullptr;
  if ((r = libsystemd().sd_bus_get_unique_name(bus.get(), &unique)) < 0) {
    return dbus_set_error(error, nullptr, r, what), nullptr;
  }
  auto connection = std::shared_ptr<DBusConnection>(new DBusConnection(std::move(bus), context));
  connection->unique_name_ = unique;
  connection->attach();
  slot = connection;
  return connection;
}

std::shared_ptr<DBusConnection> DBusConnection::new_for_address_sync(std::string_view address,
                                                                     YError* error,
                                                                     MainContext* context,
                                                                     int timeout_ms) {
  std::string what = "Cannot connect to '" + std::string(address) + "'";
  SdBusPtr bus = start_client(address, false, timeout_ms, what, error);
  if (!bus) return nullptr;
  auto connection = std::shared_ptr<DBusConnection>(new DBusConnection(std::move(bus), context));
  connection->attach();
  return connection;
}

std::shared_ptr<DBusConnection> DBusConnection::new_bus_for_address_sync(std::string_view address,
                                                                         YError* error,
                                                                         MainContext* context,
                                                                         int timeout_ms) {
  std::string what = "Cannot connect to '" + std::string(address) + "'";
  SdBusPtr bus = start_client(address, true, timeout_ms, what, error);
  if (!bus) return nullptr;
  const char* unique = nullptr;
  int r;
  if ((r = libsystemd().sd_bus_get_unique_name(bus.get(), &unique)) < 0) {
    return dbus_set_error(error, nullptr, r, what), nullptr;
  }
  auto connection = std::shared_ptr<DBusConnection>(new DBusConnection(std::move(bus), context));
  connection->unique_name_ = unique;
  connection->attach();
  return connection;
}

std::shared_ptr<DBusConnection> DBusConnection::new_server_for_fd(int fd, YError* error,
                                                                  MainContext* context) {
  const std::string what = "Cannot serve a peer connection";
  UniqueFd owned(fd);  // until the connection has taken it over
  if (!load_libsystemd(error)) return nullptr;
  sd_bus* raw = nullptr;
  int r = libsystemd().sd_bus_new(&raw);
  if (r < 0) return dbus_set_error(error, nullptr, r, what), nullptr;
  SdBusPtr bus(raw);
  sd_id128_t id;
  if ((r = libsystemd().sd_bus_set_fd(bus.get(), fd, fd)) < 0) {
    return dbus_set_error(error, nullptr, r, what), nullptr;
  }
  (void)owned.release();
  if ((r = libsystemd().sd_id128_randomize(&id)) < 0 ||
      (r = libsystemd().sd_bus_set_server(bus.get(), 1, id)) < 0 ||
      (r = libsystemd().sd_bus_start(bus.get())) < 0) {
    return dbus_set_error(error, nullptr, r, what), nullptr;
  }
  auto connection = std::shared_ptr<DBusConnection>(new DBusConnection(std::move(bus), context));
  connection->attach();
  return connection;
}

bool DBusConnection::is_closed() const { return libsystemd().sd_bus_is_open(bus_.get()) <= 0; }

void DBusConnection::attach() {
  if (!filter_slot_) {
    sd_bus_slot* slot = nullptr;
    if (libsystemd().sd_bus_add_filter(bus_.get(), &slot, &Dispatch::on_message, this) >= 0) {
      filter_slot_.reset(slot);
    }
  }
  int fd = libsystemd().sd_bus_get_fd(bus_.get());
  if (fd < 0) return;
  std::weak_ptr<DBusConnection> weak = weak_from_this();
  fd_watch_ = context_->add_fd_watch(fd, IO_IN, [weak](int, unsigned) {
    auto self = weak.lock();
    if (!self) return false;
    self->process();
    return self->fd_watch_ != 0;
  });
  rearm();
}

void DBusConnection::detach() {
  for (SourceId* id : {&fd_watch_, &timer_, &idle_}) {
    if (*id) context_->remove(*id);
    *id = 0;
  }
}

void DBusConnection::rearm() {
  if (!fd_watch_) return;
  int events = libsystemd().sd_bus_get_events(bus_.get());
  if (events < 0) {
    connection_lost();
    return;
  }
  unsigned conditions = 0;
  if (events & POLLIN) conditions |= IO_IN;
  if (events & POLLOUT) conditions |= IO_OUT;
  context_->modify_fd_watch(fd_watch_, conditions);

  uint64_t when = UINT64_MAX;
  if (libsystemd().sd_bus_get_timeout(bus_.get(), &when) < 0) when = UINT64_MAX;
  if (timer_) context_->remove(timer_);
  timer_ = 0;
  if (when == UINT64_MAX) return;
  uint64_t now = monotonic_usec();
  uint64_t ms = when <= now ? 0 : (when - now + 999) / 1000;
  if (ms > UINT32_MAX) ms = UINT32_MAX;
  std::weak_ptr<DBusConnection> weak = weak_from_this();
  timer_ = context_->add_timeout(static_cast<unsigned>(ms), [weak] {
    if (auto self = weak.lock()) {
      self->timer_ = 0;
      self->process();
    }
    return false;
  });
}

void DBusConnection::schedule_process() {
  if (idle_ || !fd_watch_) return;
  std::weak_ptr<DBusConnection> weak = weak_from_this();
  idle_ = context_->add_idle(
      [weak] {
        if (auto self = weak.lock()) {
          self->idle_ = 0;
          self->process();
        }
        return false;
      },
      PRIORITY_DEFAULT);
}

void DBusConnection::process() {
  auto self = shared_from_this();  // a callback may drop the last outside reference
  for (;;) {
    for (;;) {
      int r = libsystemd().sd_bus_process(bus_.get(), nullptr);
      if (r < 0) {
        connection_lost();
        break;
      }
      if (r == 0) break;
    }
    if (queued_.empty()) break;
    dispatch_queued();
  }
  rearm();
}

void DBusConnection::dispatch_queued() {
  std::vector<std::function<void()>> batch;
  batch.swap(queued_);
  for (auto& run : batch) run();
}

void DBusConnection::connection_lost() {
  if (lost_reported_) return;
  lost_reported_ = true;
  detach();
  // Whoever followed a name on this connection learns that it is gone, then whoever follows
  // the connection itself.
  for (auto& [id, watch] : watches_) {
    if (watch->known && !watch->owner) continue;
    watch->known = true;
    watch->owner.reset();
    queue_vanished(id);
  }
  if (closed_callback_) {
    queued_.push_back([this] {
      if (auto callback = std::move(closed_callback_)) callback(*this);
    });
  }
  if (!queued_.empty()) {
    auto self = shared_from_this();
    dispatch_queued();
  }
}

void DBusConnection::set_closed_callback(std::function<void(DBusConnection&)> callback) {
  closed_callback_ = std::move(callback);
}

void DBusConnection::queue_vanished(unsigned watch_id) {
  queue_for(queued_, watches_, watch_id, [this](NameWatch& watch) {
    if (watch.vanished) watch.vanished(*this, watch.name);
  });
}

bool DBusConnection::call_bus_async(const char* method, const YVariant& arguments,
                                    unsigned watch_id,
                                    void (*on_reply)(DBusConnection*, unsigned, sd_bus_message*)) {
  sd_bus_message* raw = nullptr;
  if (libsystemd().sd_bus_message_new_method_call(bus_.get(), &raw, BUS_NAME, BUS_PATH,
                                                  BUS_INTERFACE, method) < 0) {
    return false;
  }
  SdBusMessagePtr call(raw);
  if (!dbus_message_append_tuple(call.get(), arguments, nullptr)) return false;
  auto pending = std::make_unique<PendingWatchCall>(PendingWatchCall{this, watch_id, on_reply});
  sd_bus_slot* raw_slot = nullptr;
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

std::optional<YVariant> DBusConnection::call_sync(const std::optional<std::string>& destination,
                                                  const std::string& path,
                                                  const std::optional<std::string>& interface,
                                                  const std::string& member,
                                                  const std::optional<YVariant>& parameters,
                                                  const YVariantType* reply_type, int timeout_ms,
                                                  YError* error) {
  if (!check_names(destination, path, interface, member, error)) return std::nullopt;
  std::string what = "Cannot call " + member;
  sd_bus_message* raw = nullptr;
  int r = libsystemd().sd_bus_message_new_method_call(bus_.get(), &raw,
                                         destination ? destination->c_str() : nullptr,
                                         path.c_str(), interface ? interface->c_str() : nullptr,
                                         member.c_str());
  if (r < 0) return dbus_set_error(error, nullptr, r, what), std::nullopt;
  SdBusMessagePtr call(raw);
  if (parameters && !dbus_message_append_tuple(call.get(), *parameters, error)) return std::nullopt;

  BusErrorScope bus_error;
  raw = nullptr;
  r = libsystemd().sd_bus_call(bus_.get(), call.get(), timeout_usec(timeout_ms), &bus_error.e,
                               &raw);
  SdBusMessagePtr reply(raw);
  schedule_process();
  if (r < 0) return dbus_set_error(error, &bus_error.e, r, what), std::nullopt;

  auto body = dbus_message_read_body(reply.get(), error);
  if (!body) return std::nullopt;
  if (reply_type && !body->is_of_type(*reply_type)) {
    set_error(error, BusError::Failed,
              "Method '" + member + "' returned type '" + body->type_string() +
                  "', but expected '" + reply_type->str() + "'");
    return std::nullopt;
  }
  return body;
}

bool DBusConnection::emit_signal(const std::optional<std::string>& destination,
                                 const std::string& path, const std::string& interface,
                                 const std::string& member,
                                 const std::optional<YVariant>& parameters, YError* error) {
  if (!check_names(destination, path, interface, member, error)) return false;
  std::string what = "Cannot emit " + member;
  sd_bus_message* raw = nullptr;
  int r = libsystemd().sd_bus_message_new_signal(bus_.get(), &raw, path.c_str(), interface.c_str(),
                                    member.c_str());
  if (r < 0) return dbus_set_error(error, nullptr, r, what);
  SdBusMessagePtr signal(raw);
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

bool DBusConnection::own_name_sync(const std::string& name, YError* error) {
  // RequestName flags and answers of the bus.
  constexpr uint32_t kDoNotQueue = 4;
  constexpr uint32_t kPrimaryOwner = 1, kAlreadyOwner = 4;
  const YVariantType reply_type("(u)");
  std::optional<YVariant> reply =
      call_sync(std::string("org.freedesktop.DBus"), "/org/freedesktop/DBus",
                std::string("org.freedesktop.DBus"), "RequestName",
                YVariant::make_tuple(name, kDoNotQueue), &reply_type, -1, error);
  if (!reply) return false;
  uint32_t answer = reply->child(0).get_uint32();
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) return true;
  return set_error(error, BusError::Failed,
                   "The name " + name + " is owned by another connection");
}

bool DBusConnection::flush_sync(YError* error) {
  int r = libsystemd().sd_bus_flush(bus_.get());
  if (r < 0) return dbus_set_error(error, nullptr, r, "Cannot flush the connection");
  rearm();
  return true;
}

void DBusConnection::add_match(const std::string& rule) {
  if (!unique_name_) return;  // a peer connection receives everything its peer sends
  // Registered before returning, so that no matching signal sent afterwards is missed; a bus
  // that refuses the rule only means the signals do not come.
  call_sync(std::string(BUS_NAME), BUS_PATH, std::string(BUS_INTERFACE), "AddMatch",
            YVariant::make_tuple(rule), nullptr, -1, nullptr);
}

void DBusConnection::remove_match(const std::string& rule) {
  if (!unique_name_ || is_closed()) return;
  sd_bus_message* raw = nullptr;
  if (libsystemd().sd_bus_message_new_method_call(bus_.get(), &raw, BUS_NAME, BUS_PATH,
                                                  BUS_INTERFACE, "RemoveMatch") < 0) {
    return;
  }
  SdBusMessagePtr call(raw);
  libsystemd().sd_bus_message_set_expect_reply(call.get(), 0);
  if (libsystemd().sd_bus_message_append_basic(call.get(), 's', rule.c_str()) < 0) return;
  libsystemd().sd_bus_send(bus_.get(), call.get(), nullptr);
  rearm();
}

unsigned DBusConnection::signal_subscribe(const DBusSignalFilter& filter,
                                          DBusSignalCallback callback) {
  auto subscription = std::make_shared<Subscription>();
  subscription->filter = filter;
  subscription->callback = std::move(callback);
  subscription->rule = dbus_match_rule_for(filter);
  unsigned id = next_id_++;
  subscriptions_[id] = subscription;
  add_match(subscription->rule);
  return id;
}

void DBusConnection::signal_unsubscribe(unsigned id) {
  auto it = subscriptions_.find(id);
  if (it == subscriptions_.end()) return;
  std::string rule = it->second->rule;
  subscriptions_.erase(it);
  remove_match(rule);
}

unsigned DBusConnection::watch_name(const std::string& name, bool auto_start,
                                    DBusNameAppearedCallback appeared,
                                    DBusNameVanishedCallback vanished) {
  auto watch = std::make_shared<NameWatch>();
  watch->name = name;
  watch->appeared = std::move(appeared);
  watch->vanished = std::move(vanished);
  unsigned id = next_id_++;
  watches_[id] = watch;
  if (!unique_name_ || is_closed()) {
    // Without a message bus nobody owns names.
    name_owner_known(id, std::nullopt, false);
    schedule_process();
    return id;
  }
  DBusSignalFilter filter;
  filter.sender = BUS_NAME;
  filter.path = BUS_PATH;
  filter.interface = BUS_INTERFACE;
  filter.member = "NameOwnerChanged";
  filter.arg0 = name;
  watch->rule = dbus_match_rule_for(filter);
  add_match(watch->rule);

  if (!auto_start) {
    watch_get_owner(id);
    return id;
  }
  // Whatever the bus answers, the owner is asked next.
  auto ask_owner = [](DBusConnection* c, unsigned watch_id, sd_bus_message*) {
    c->watch_get_owner(watch_id);
  };
  if (!call_bus_async("StartServiceByName", YVariant::make_tuple(name, uint32_t{0}), id,
                      ask_owner)) {
    watch_get_owner(id);
  }
  return id;
}

void DBusConnection::watch_get_owner(unsigned watch_id) {
  auto it = watches_.find(watch_id);
  if (it == watches_.end()) return;
  auto owner_known = [](DBusConnection* c, unsigned id, sd_bus_message* reply) {
    auto found = c->watches_.find(id);
    if (found == c->watches_.end() || found->second->got_signal) return;
    const char* owner = nullptr;
    if (libsystemd().sd_bus_message_is_method_error(reply, nullptr) > 0 ||
        libsystemd().sd_bus_message_read_basic(reply, 's', &owner) < 0 || !owner) {
      c->name_owner_known(id, std::nullopt, false);
    } else {
      c->name_owner_known(id, std::string(owner), false);
    }
  };
  if (!call_bus_async("GetNameOwner", YVariant::make_tuple(it->second->name), watch_id,
                      owner_known)) {
    name_owner_known(watch_id, std::nullopt, false);
    schedule_process();
  }
}

void DBusConnection::name_owner_known(unsigned watch_id, std::optional<std::string> owner,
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
    queue_for(queued_, watches_, watch_id, [this, owner = *owner](NameWatch& found) {
      if (found.appeared) found.appeared(*this, found.name, owner);
    });
  } else {
    if (watch.known && !watch.owner) return;
    watch.known = true;
    watch.owner.reset();
    queue_vanished(watch_id);
  }
}

void DBusConnection::unwatch_name(unsigned id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  std::string rule = it->second->rule;
  watches_.erase(it);
  if (!rule.empty()) remove_match(rule);
}

int DBusConnection::Dispatch::on_message(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<DBusConnection*>(userdata);
  if (self->subscriptions_.empty() && self->watches_.empty()) return 0;
  uint8_t type = 0;
  if (libsystemd().sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_SIGNAL) {
    return 0;
  }

  std::string sender = or_empty(libsystemd().sd_bus_message_get_sender(message));
  std::string path = or_empty(libsystemd().sd_bus_message_get_path(message));
  std::string interface = or_empty(libsystemd().sd_bus_message_get_interface(message));
  std::string member = or_empty(libsystemd().sd_bus_message_get_member(message));

  std::optional<YVariant> arguments = dbus_message_read_body(message, nullptr);
  if (!arguments) return 0;

  // Name owner changes, believed only when the bus itself sends them: any client may send a
  // signal of that name, but the bus stamps the true sender on every message.
  if (sender == BUS_NAME && path == BUS_PATH && interface == BUS_INTERFACE &&
      member == "NameOwnerChanged" && arguments->is_of_type("(sss)")) {
    std::string name(arguments->child(0).get_string());
    std::string new_owner(arguments->child(2).get_string());
    std::vector<unsigned> ids;
    for (auto& [id, watch] : self->watches_) {
      if (watch->name == name) ids.push_back(id);
    }
    for (unsigned id : ids) {
      self->name_owner_known(id, new_owner.empty() ? std::nullopt : std::optional(new_owner),
                             true);
    }
  }

  std::optional<std::string> arg0;
  if (arguments->n_children() > 0 && arguments->child(0).classify() == YVariant::Class::String) {
    arg0 = std::string(arguments->child(0).get_string());
  }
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
    queue_for(self->queued_, self->subscriptions_, id,
              [self, sender, path, interface, member, args = *arguments](Subscription& found) {
                found.callback(*self, sender, path, interface, member, args);
              });
  }
  return 0;
}

unsigned DBusConnection::register_object(const std::string& path, DBusObjectHandler handler,
                                         YError* error) {
  if (!dbus_is_object_path(path)) {
    set_error(error, BusError::Failed, "'" + path + "' is not a valid object path");
    return 0;
  }
  auto object = std::make_shared<Object>();
  object->connection = this;
  object->path = path;
  object->handler = std::move(handler);
  sd_bus_slot* slot = nullptr;
  int r = libsystemd().sd_bus_add_object(bus_.get(), &slot, path.c_str(),
                                         &Dispatch::on_object_call, object.get());
  object->slot.reset(slot);
  if (r < 0) {
    dbus_set_error(error, nullptr, r, "Cannot export " + path);
    return 0;
  }
  unsigned id = next_id_++;
  objects_[id] = object;
  return id;
}

void DBusConnection::unregister_object(unsigned id) {
  auto it = objects_.find(id);
  if (it == objects_.end()) return;
  objects_.erase(it);
}

int DBusConnection::Dispatch::on_object_call(sd_bus_message* message, void* userdata,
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
  DBusMethodReply reply;
  // A copy, so that a handler that unregisters its own object stays valid while it runs.
  DBusObjectHandler handler = object->handler;
  DBusConnection& connection = *object->connection;
  if (!handler(connection, call, reply)) return 0;

  if (!reply.error_name.empty()) {
    return libsystemd().sd_bus_error_set(ret_error, reply.error_name.c_str(),
                            reply.error_message.empty() ? nullptr : reply.error_message.c_str());
  }
  sd_bus_message* raw = nullptr;
  int r = libsystemd().sd_bus_message_new_method_return(message, &raw);
  if (r < 0) return r;
  SdBusMessagePtr answer(raw);
  if (reply.reply && !dbus_message_append_tuple(answer.get(), *reply.reply, &error)) {
    return libsystemd().sd_bus_error_set(ret_error, SD_BUS_ERROR_FAILED, error.message.c_str());
  }
  r = libsystemd().sd_bus_send(connection.bus_.get(), answer.get(), nullptr);
  return r < 0 ? r : 1;
}

}  // namespace yarvel
