// Start-up and translation. Every program calls init_program() first: it takes the locale from
// the environment (the categories of messages, character set and time) and binds the text domain
// "yarvel20" (codeset UTF-8) to the locale directory of the install prefix, found from the
// program's own folder.
#pragma once

#include <string>
#include <string_view>

namespace yarvel {

inline constexpr const char* TEXT_DOMAIN = "yarvel20";

/// setlocale(category, "") for LC_CTYPE, LC_MESSAGES and LC_TIME (LC_ALL with
/// YARVEL_WITHOUT=locale-categories), bindtextdomain to locale_directory() and
/// bind_textdomain_codeset, all skipped when environment_translates_nothing(); sets the log's
/// program name from argv0.
void init_program(const char* argv0);

/// Whether the locale that the environment names for messages, character set and time is "C",
/// "POSIX" or C.UTF-8 (spelt "C.UTF-8" or "C.utf8"), without a LANGUAGE list: then no message has
/// a translation, the C library's error texts are ASCII, and init_program() leaves the process
/// in the C locale instead of loading C.UTF-8 and binds no catalog folder (unless
/// YARVEL_WITHOUT names "c-locale-shortcut").
bool environment_translates_nothing();

/// The folder of the catalogs: the install prefix's locale folder as seen from the folder of
/// the running program (bin/../share/locale in the usual layout), or the configured absolute
/// folder when the program's own path cannot be read.
std::string locale_directory();

/// The base library's version ("0.1.0"), from the build's project version.
const char* library_version();

}  // namespace yarvel

/// Translates a message through the "yarvel20" domain.
const char* _(const char* message);
/// Marks a message for translation without translating it here.
constexpr const char* N_(const char* message) { return message; }
/// Translates with a context ("context\004message"), as xgettext's pgettext keyword expects.
const char* C_(const char* context, const char* message);
