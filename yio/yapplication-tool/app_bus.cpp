// The requests of yapplication to running applications, over the session bus.
#include <cstdlib>
#include <string>

#include "base/core/i18n.h"
#include <yarvel/io/dbus_connection.h>
#include "yio/yapplication-tool/yapplication.h"

namespace yarvel {

std::string app_path_for_id(const std::string& app_id) {
  std::string path = "/" + app_id;
  // Characters other than '.' and '-' pass unchanged. '-' is legal in a bus name but not in an
  // object path, whose elements allow only letters, digits and underscores. The mapping cannot be
  // reversed: "a-b" and "a_b" both give "/a_b".
  for (char& c : path) {
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  }
  return path;
}

Variant app_get_platform_data() {
  VariantDict data;
  if (const char* startup_id = std::getenv("DESKTOP_STARTUP_ID"))
    data.insert("desktop-startup-id", Variant::new_string(startup_id));
  return data.end();
}

int app_activate(const std::string& app_id, std::FILE* err) {
  return app_call(app_id, "Activate", Variant::new_tuple({app_get_platform_data()}), err);
}

int app_call(const std::string& app_id, const std::string& method_name,
             const Variant& parameters, std::FILE* err) {
  YError error;
  auto session =
      forward_error(DBusConnection::bus_get_sync(DBusBusType::Session), &error).value_or(nullptr);
  if (!session) {
    std::fprintf(err, _("unable to connect to D-Bus: %s\n"), error.message.c_str());
    return 1;
  }
  static const VariantType kEmptyReply("()");
  if (!forward_error(
          session->call_sync(app_id, app_path_for_id(app_id), "org.freedesktop.Application",
                             method_name, parameters, &kEmptyReply, -1),
          &error)) {
    std::fprintf(err, _("error sending %s message to application: %s\n"), method_name.c_str(),
                 error.message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace yarvel
