// The commands of yapplication and the dispatcher that runs them.
#include <string>
#include <string_view>
#include <vector>

#include "base/core/i18n.h"
#include <yarvel/core/variant_text.h>
#include <yarvel/io/dbus_names.h>
#include "base/io/desktop_entry.h"
#include "base/io/file_uri.h"
#include "yio/yapplication-tool/yapplication.h"

namespace yarvel {

namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

}  // namespace

int app_main(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // Without a command word the general help counts as requested, so it goes to `out` with status
  // 0. The check also keeps args[1] and begin() + 2 below within range.
  if (args.size() < 2) return app_help(true, std::nullopt, out, err);
  const std::string& command = args[1];
  // A view into `args`, not a copy, so it is valid only as long as the caller's vector. The
  // handlers see their own arguments from index 0.
  std::span<const std::string> rest(args.begin() + 2, args.end());

  // Only the first word after "help" is used; further words are ignored.
  if (command == "help")
    return app_help(true, rest.empty() ? std::nullopt : std::optional<std::string>(rest[0]), out,
                    err);
  if (command == "version") return app_version(rest, out, err);
  if (command == "list-apps") return app_list(rest, out, err);
  if (command == "launch") return app_launch(rest, out, err);
  if (command == "action") return app_action(rest, out, err);
  if (command == "list-actions") return app_list_actions(rest, out, err);

  // The message goes out first, then app_help with `requested` false adds the general help on
  // `err` and supplies the status 1.
  std::fprintf(err, _("unrecognised command: %s\n\n"), command.c_str());
  return app_help(false, std::nullopt, out, err);
}

bool app_check_name(std::span<const std::string> args, const char* command, std::FILE* err) {
  // This test has to come before args[0] is read. Callers rely on a true result to use args[0]
  // without checking the size again.
  if (args.empty()) {
    std::fprintf(err, _("%s command requires an application id to directly follow\n\n"), command);
    return false;
  }
  if (!dbus_is_name(args[0])) {
    std::fprintf(err, _("invalid application id: '%s'\n"), args[0].c_str());
    return false;
  }
  return true;
}

int app_no_args(const char* command, std::FILE* out, std::FILE* err) {
  std::fprintf(err, _("'%s' takes no arguments\n\n"), command);
  // Naming the command gives its own help rather than the general one; `requested` false sends it
  // to `err`.
  return app_help(false, std::string(command), out, err);
}

int app_version(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (!args.empty()) return app_no_args("version", out, err);
  std::fprintf(out, "%s\n", library_version());
  return 0;
}

int app_list(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (!args.empty()) return app_no_args("list-apps", out, err);
  // Entries that could not be used are reported on `err`, but the listing goes on and the status
  // stays 0.
  std::vector<YError> refused;
  std::vector<DesktopEntry> entries = desktop_entries_all(&refused);
  for (const YError& error : refused) std::fprintf(err, "%s\n", error.message.c_str());
  for (const DesktopEntry& entry : entries) {
    std::string_view id = entry.id;
    // The suffix test guards the remove_suffix below, which cuts a fixed number of characters:
    // "org.example.App.desktop" is listed as "org.example.App".
    if (!desktop_entry_get_boolean(entry, "DBusActivatable") || !id.ends_with(kDesktopSuffix))
      continue;
    id.remove_suffix(kDesktopSuffix.size());
    // The shortened view still points into the full id, so there is no terminator where it ends;
    // the precision stops the output before ".desktop".
    std::fprintf(out, "%.*s\n", static_cast<int>(id.size()), id.data());
  }
  return 0;
}

int app_launch(std::span<const std::string> args, std::FILE*, std::FILE* err) {
  if (!app_check_name(args, "launch", err)) return 1;
  if (args.size() == 1) return app_activate(args[0], err);

  std::vector<std::string> uris;
  for (const std::string& word : args.subspan(1)) {
    YError error;
    auto uri = file_uri_for_commandline_arg(word, &error);
    if (!uri) {
      std::fprintf(err, "%s\n", error.message.c_str());
      return 1;
    }
    uris.push_back(std::move(*uri));
  }
  return app_call(args[0], "Open",
                  Variant::new_tuple({Variant::new_strv(uris), app_get_platform_data()}), err);
}

int app_action(std::span<const std::string> args, std::FILE*, std::FILE* err) {
  if (!app_check_name(args, "action", err)) return 1;
  if (args.size() < 2) {
    std::fprintf(err, "%s", _("action name must be given after application id\n"));
    return 1;
  }
  const std::string& name = args[1];
  if (!dbus_is_action_name(name)) {
    std::fprintf(err,
                 _("invalid action name: '%s'\n"
                   "action names must consist of only alphanumerics, '-' and '.'\n"),
                 name.c_str());
    return 1;
  }

  std::vector<Variant> parameters;
  if (args.size() > 2) {
    YError error;
    VariantTextRange range;
    auto value = forward_error(variant_parse(args[2], nullptr, &range), &error);
    if (!value) {
      std::string report = variant_parse_error_report(args[2], error, range);
      std::fprintf(err, _("error parsing action parameter: %s\n"), report.c_str());
      return 1;
    }
    parameters.push_back(Variant::new_variant(*value));
  }
  if (args.size() > 3) {
    std::fprintf(err, "%s", _("actions accept a maximum of one parameter\n"));
    return 1;
  }

  return app_call(args[0], "ActivateAction",
                  Variant::new_tuple({Variant::new_string(name),
                                       Variant::new_array("v", parameters),
                                       app_get_platform_data()}),
                  err);
}

int app_list_actions(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (!app_check_name(args, "list-actions", err)) return 1;
  if (args.size() > 1) {
    std::fprintf(err, "%s\n\n", _("list-actions command takes only the application id"));
    return app_help(false, std::string("list-actions"), out, err);
  }
  YError error;
  auto entry = desktop_entry_lookup(args[0] + std::string(kDesktopSuffix), &error);
  if (!entry) {
    if (error.is(FileError::NotFound))
      std::fprintf(err, _("unable to find desktop file for application %s\n"), args[0].c_str());
    else
      std::fprintf(err, "%s\n", error.message.c_str());  // the file is there but unusable
    return 1;
  }
  for (const std::string& action : desktop_entry_get_actions(*entry))
    std::fprintf(out, "%s\n", action.c_str());
  return 0;
}

}  // namespace yarvel
