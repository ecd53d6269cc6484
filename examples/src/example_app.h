// The example application: its settings, what it has been asked, and its answers on the session
// bus, as org.freedesktop.Application and as its own interface org.yarvel.Example:
//
//   Greeting() -> (s)          the "greeting" setting
//   Resource(s path) -> (s)    the text of an embedded file
//   History() -> (as)          the application requests received, oldest first
//   LastChanged() -> (si)      the last setting that changed and how many changes came
//   property Greeting (s)      the "greeting" setting, read and written
//   property Changes (i)       how many setting changes came
//   signal SettingChanged(s)   a setting changed (and PropertiesChanged for the properties)
//
// The interfaces are exported with their descriptions, so the connection answers introspection
// and the properties interface itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/main_loop.h>
#include <yarvel/io/dbus_connection.h>
#include <yarvel/io/settings.h>

namespace example {

inline constexpr char kAppId[] = "org.yarvel.Example";
inline constexpr char kObjectPath[] = "/org/yarvel/Example";

class ExampleApp {
 public:
  /// The application on the settings of the installed schema in the default store; null with
  /// *error set when the schema is not installed.
  static std::unique_ptr<ExampleApp> create(yarvel::YError* error);

  /// Makes SIGTERM and SIGINT end `loop` (the program then leaves its main loop and returns
  /// normally instead of being killed).
  static yarvel::Status stop_on_signals(yarvel::MainLoop& loop);

  /// Serves the application's object on `connection` and owns the application id there.
  bool serve(yarvel::DBusConnection& connection, yarvel::YError* error);

  /// Answers one call to the application's object; false for a method it does not know.
  bool handle(const yarvel::DBusMethodCall& call, yarvel::DBusMethodReply& reply);

  /// The interfaces of the application's object: their descriptions and the code behind them.
  std::vector<yarvel::DBusExportedInterface> interfaces();

  yarvel::Settings& settings() { return *settings_; }
  std::string greeting() const;
  const std::vector<std::string>& history() const { return history_; }
  const std::string& last_changed() const { return last_changed_; }
  int changes() const { return changes_; }

 private:
  explicit ExampleApp(std::shared_ptr<yarvel::Settings> settings);
  static void on_change(void* instance, const char* key, int count, void* user_data);

  void announce_change(const std::string& key);

  std::shared_ptr<yarvel::Settings> settings_;
  yarvel::DBusConnection* connection_ = nullptr;  // where the object is served, once it is
  unsigned object_id_ = 0;
  std::vector<std::string> history_;
  std::string last_changed_;
  int changes_ = 0;
};

}  // namespace example
