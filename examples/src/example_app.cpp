/*
 * Answers calls on the bus and announces settings changes. create() opens the settings and the
 * constructor subscribes to them; serve() then exports what interfaces() describes and keeps the
 * connection that announce_change() emits on. A call arrives in the serve_call closure and passes
 * to handle(), which fills in a reply or an error, or returns false for a method it does not know.
 * A change goes through example_notify() to on_change(), which stores the key and the count before
 * announcing them. The closures hold this, so the object must outlive every use of them.
 */
#include "example_app.h"

#include <signal.h>

#include <cstdlib>
#include <map>
#include <tuple>

#include "example_c.h"

using namespace yarvel;

namespace example {

namespace {

// The argument tuples of the calls the application answers.
using PlatformData = std::map<std::string, Variant>;
using ActivateArguments = std::tuple<PlatformData>;
using OpenArguments = std::tuple<std::vector<std::string>, PlatformData>;
using ActionArguments = std::tuple<std::string, std::vector<Variant>, PlatformData>;
using ResourceArguments = std::tuple<std::string>;

// Refuses a call whose arguments are not of the method's types.
void refuse_arguments(DBusMethodReply& reply, const YError& error) {
  reply.error_name = "org.freedesktop.DBus.Error.InvalidArgs";
  reply.error_message = error.message;
}

}  // namespace

std::unique_ptr<ExampleApp> ExampleApp::create(YError* error) {
  Result<std::shared_ptr<Settings>> settings = Settings::for_schema(kAppId);
  if (!settings.ok()) {
    if (error) *error = std::move(settings).error();
    return nullptr;
  }
  // The constructor is private and out of reach of std::make_unique, hence the plain new, which
  // unique_ptr takes over at once.
  return std::unique_ptr<ExampleApp>(new ExampleApp(std::move(*settings)));
}

Status ExampleApp::stop_on_signals(MainLoop& loop) {
  for (int signum : {SIGTERM, SIGINT}) {
    // The callback refers to the caller's loop, so the loop must live for as long as the watch can
    // fire. If SIGTERM cannot be watched, SIGINT is not tried.
    Result<SourceId> watch = loop.context().add_signal_watch(signum, [&loop](int) {
      loop.quit();
      return true;
    });
    if (!watch.ok()) return watch.status();
  }
  return Status();
}

ExampleApp::ExampleApp(std::shared_ptr<Settings> settings) : settings_(std::move(settings)) {
  // Every change reaches the listener through a closure, as a C library would deliver it.
  settings_->connect_changed("", [this](Settings&, const std::string& key) {
    // Only the next count is computed here; on_change() stores what it is handed. With changes_ at
    // 0 the listener gets 1, and changes_ becomes 1.
    example_notify(&ExampleApp::on_change, nullptr, this, key.c_str(), changes_ + 1);
  });
}

// Static, so that it fits the C type ExampleChangeFunc; the object comes in as instance. Both
// fields are set before the announcement, so a client that reacts to the signal by asking for
// LastChanged finds the new values.
void ExampleApp::on_change(void* instance, const char* key, int count, void*) {
  auto* app = static_cast<ExampleApp*>(instance);
  app->last_changed_ = key;
  app->changes_ = count;
  app->announce_change(key);
}

void ExampleApp::announce_change(const std::string& key) {
  // Until serve() has exported the object, changes are still counted but nobody is told.
  if (!connection_) return;
  // Whoever listens learns of it; a failure to tell them changes nothing here.
  connection_->emit_object_signal(object_id_, "org.yarvel.Example", "SettingChanged",
                                  Variant::make_tuple(key))
      .ignore();
  // The count moves with every change, so Changes is listed each time: "volume" gives only
  // Changes, "greeting" gives Changes and Greeting.
  std::vector<std::string> changed{"Changes"};
  if (key == "greeting") changed.push_back("Greeting");
  connection_->emit_properties_changed(object_id_, "org.yarvel.Example", changed).ignore();
}

std::string ExampleApp::greeting() const {
  // A failed read gives an empty text, so callers cannot tell it from an empty greeting.
  return settings_->get<std::string>("greeting").value_or("");
}

namespace {

DBusArgInfo arg(const char* name, const char* signature) {
  return {.name = name, .signature = signature};
}

}  // namespace

std::vector<DBusExportedInterface> ExampleApp::interfaces() {
  // Every method answers at once through handle().
  auto serve_call = [this](DBusConnection&, std::shared_ptr<DBusMethodInvocation> invocation) {
    DBusMethodReply reply;
    // False means only that the method is unknown. Refused arguments and failed lookups return
    // true with error_name set.
    if (!handle(invocation->call(), reply)) {
      reply.error_name = "org.freedesktop.DBus.Error.UnknownMethod";
      reply.error_message = "No method " + invocation->call().member;
    }
    // An empty error_name is what marks success, so handle() has to set it for each failure.
    // Activate, for one, succeeds with reply.reply left unset.
    Status sent = reply.error_name.empty() ? invocation->return_value(reply.reply)
                                           : invocation->return_error(reply.error_name, reply.error_message);
    sent.ignore();  // the caller's connection is gone, or the reply is ours to fix
  };
  DBusExportedInterface application{
      .info = {.name = "org.freedesktop.Application",
               .methods = {{
                   {.name = "Activate", .in_args = {{arg("platform_data", "a{sv}")}}},
                   {.name = "Open",
                    .in_args = {{arg("uris", "as"), arg("platform_data", "a{sv}")}}},
                   {.name = "ActivateAction",
                    .in_args = {{arg("action_name", "s"), arg("parameter", "av"),
                                 arg("platform_data", "a{sv}")}}},
               }}},
      .method_call = serve_call};
  // The signatures must agree with the tuples handle() builds: LastChanged declares "s" and "i"
  // and answers with a string and an int32_t.
  DBusExportedInterface own{
      .info = {.name = "org.yarvel.Example",
               .methods = {{
                   {.name = "Greeting", .out_args = {{arg("greeting", "s")}}},
                   {.name = "Resource",
                    .in_args = {{arg("path", "s")}},
                    .out_args = {{arg("text", "s")}}},
                   {.name = "History", .out_args = {{arg("requests", "as")}}},
                   {.name = "LastChanged", .out_args = {{arg("key", "s"), arg("changes", "i")}}},
               }},
               .signals = {{{.name = "SettingChanged", .args = {{arg("key", "s")}}}}},
               .properties = {{
                   {.name = "Greeting", .signature = "s", .access = DBUS_PROPERTY_READWRITE},
                   {.name = "Changes", .signature = "i", .access = DBUS_PROPERTY_READABLE},
               }}},
      .method_call = serve_call,
      .get_property = [this](const std::string& name) -> Result<Variant> {
        // Any name other than Greeting gets the count, so a third readable property needs its own
        // branch here.
        if (name == "Greeting") return Variant::new_string(greeting());
        return Variant::new_int32(changes_);
      },
      .set_property = [this](const std::string&, const Variant& value) {
        // The name can be ignored because Greeting is the one property described as writable.
        return settings_->set_value("greeting", value);
      }};
  return {std::move(application), std::move(own)};
}

bool ExampleApp::serve(DBusConnection& connection, YError* error) {
  Result<unsigned> exported = connection.export_object(kObjectPath, interfaces());
  if (!exported) return forward_error(exported.status(), error);
  connection_ = &connection;
  object_id_ = *exported;
  // The name is requested last, so that whoever sees it appear finds the object already exported.
  return forward_error(connection.own_name_sync(kAppId), error);
}

bool ExampleApp::handle(const DBusMethodCall& call, DBusMethodReply& reply) {
  const Variant& args = call.arguments;
  if (call.interface == "org.freedesktop.Application") {
    if (call.member == "Activate") {
      // The types are checked before anything is recorded, so a refused call leaves no entry in
      // history_.
      Result<ActivateArguments> activate = args.get<ActivateArguments>();
      if (!activate.ok()) {
        refuse_arguments(reply, activate.error());
        return true;
      }
      history_.push_back("Activate");
    } else if (call.member == "Open") {
      Result<OpenArguments> open = args.get<OpenArguments>();
      if (!open.ok()) {
        refuse_arguments(reply, open.error());
        return true;
      }
      std::string entry = "Open";
      for (const std::string& uri : std::get<0>(*open)) entry += " " + uri;
      history_.push_back(entry);
    } else if (call.member == "ActivateAction") {
      Result<ActionArguments> activate = args.get<ActionArguments>();
      if (!activate.ok()) {
        refuse_arguments(reply, activate.error());
        return true;
      }
      const std::string& action = std::get<0>(*activate);
      if (action != "greet") {
        reply.error_name = "org.yarvel.Example.Error.UnknownAction";
        reply.error_message = "No action " + action;
        return true;
      }
      history_.push_back("ActivateAction " + action);
    } else {
      return false;
    }
    return true;
  }
  if (call.interface != "org.yarvel.Example") return false;
  if (call.member == "Greeting") {
    reply.reply = Variant::make_tuple(greeting());
  } else if (call.member == "Resource") {
    Result<ResourceArguments> resource = args.get<ResourceArguments>();
    if (!resource.ok()) {
      refuse_arguments(reply, resource.error());
      return true;
    }
    const std::string& path = std::get<0>(*resource);
    char* text = example_resource_text(path.c_str());
    if (!text) {
      reply.error_name = "org.yarvel.Example.Error.NotFound";
      reply.error_message = "No embedded file " + path;
      return true;
    }
    // The tuple is built from a std::string copy, so the C string can be freed right after.
    reply.reply = Variant::make_tuple(std::string(text));
    std::free(text);
  } else if (call.member == "History") {
    reply.reply = Variant::make_tuple(history_);
  } else if (call.member == "LastChanged") {
    reply.reply = Variant::make_tuple(last_changed_, int32_t{changes_});
  } else {
    return false;
  }
  return true;
}

}  // namespace example
