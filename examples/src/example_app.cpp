#include "example_app.h"

#include <cstdlib>

#include <yarvel/io/settings_schema.h>
#include "example_c.h"

using namespace yarvel;

namespace example {

std::unique_ptr<ExampleApp> ExampleApp::create(YError* error) {
  auto schema = SettingsSchemaSource::get_default()->lookup(kAppId, true);
  if (!schema) {
    set_error(error, GeneralError::Failed, std::string("The schema ") + kAppId + " is not installed");
    return nullptr;
  }
  Result<std::shared_ptr<Settings>> settings = Settings::create(schema);
  if (!forward_error(settings.status(), error)) return nullptr;
  return std::unique_ptr<ExampleApp>(new ExampleApp(std::move(*settings)));
}

ExampleApp::ExampleApp(std::shared_ptr<Settings> settings) : settings_(std::move(settings)) {
  // Every change reaches the listener through a closure, as a C library would deliver it.
  settings_->connect_changed("", [this](Settings&, const std::string& key) {
    example_notify(&ExampleApp::on_change, nullptr, this, key.c_str(), changes_ + 1);
  });
}

void ExampleApp::on_change(void* instance, const char* key, int count, void*) {
  auto* app = static_cast<ExampleApp*>(instance);
  app->last_changed_ = key;
  app->changes_ = count;
}

std::string ExampleApp::greeting() const {
  return std::string(settings_->get_value("greeting").get_string());
}

bool ExampleApp::serve(DBusConnection& connection, YError* error) {
  auto handler = [this](DBusConnection&, const DBusMethodCall& call, DBusMethodReply& reply) {
    return handle(call, reply);
  };
  if (!connection.register_object(kObjectPath, handler, error)) return false;
  return connection.own_name_sync(kAppId, error);
}

bool ExampleApp::handle(const DBusMethodCall& call, DBusMethodReply& reply) {
  const YVariant& args = call.arguments;
  if (call.interface == "org.freedesktop.Application") {
    if (call.member == "Activate") {
      history_.push_back("Activate");
    } else if (call.member == "Open") {
      std::string entry = "Open";
      for (const std::string& uri : args.child(0).get_strv()) entry += " " + uri;
      history_.push_back(entry);
    } else if (call.member == "ActivateAction") {
      std::string action(args.child(0).get_string());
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
    reply.reply = YVariant::make_tuple(greeting());
  } else if (call.member == "Resource") {
    std::string path(args.child(0).get_string());
    char* text = example_resource_text(path.c_str());
    if (!text) {
      reply.error_name = "org.yarvel.Example.Error.NotFound";
      reply.error_message = "No embedded file " + path;
      return true;
    }
    reply.reply = YVariant::make_tuple(std::string(text));
    std::free(text);
  } else if (call.member == "History") {
    reply.reply = YVariant::make_tuple(history_);
  } else if (call.member == "LastChanged") {
    reply.reply = YVariant::make_tuple(last_changed_, int32_t{changes_});
  } else {
    return false;
  }
  return true;
}

}  // namespace example
