#include "base/core/i18n.h"

#include <libintl.h>
#include <limits.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/core/file.h"
#include "base/core/log.h"
#include "base/core/tricks.h"

namespace yarvel {

std::string locale_directory() {
  std::optional<std::string> folder = program_directory();
  if (!folder) return YARVEL_LOCALEDIR;
  if (folder->back() != '/') *folder += '/';
  return *folder + YARVEL_LOCALEDIR_FROM_BINDIR;
}

namespace {

// The categories of the locale that the programs read, and the variables that name them.
constexpr struct {
  int category;
  const char* variable;
} READ_CATEGORIES[] = {{LC_CTYPE, "LC_CTYPE"}, {LC_MESSAGES, "LC_MESSAGES"}, {LC_TIME, "LC_TIME"}};

// The locale that setlocale(category, "") takes for the category named by `variable`.
std::string_view environment_locale(const char* variable) {
  for (const char* name : {"LC_ALL", variable, "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "C";
}

}  // namespace

bool environment_translates_nothing() {
  bool plain = true;
  for (const auto& read : READ_CATEGORIES) {
    std::string_view name = environment_locale(read.variable);
    if (name == "C.UTF-8" || name == "C.utf8") {
      plain = false;
    } else if (name != "C" && name != "POSIX") {
      return false;
    }
  }
  if (plain) return true;
  const char* language = std::getenv("LANGUAGE");
  return !language || !*language;
}

void init_program(const char* argv0) {
  // The programs read only three categories of the locale: messages (their catalogs and the C
  // library's error texts), the character set (what those error texts are converted to) and
  // time (schema defaults translated in the time category). Each category of a locale kept in
  // files, such as C.UTF-8 without a locale archive, is a file to find and map at every start,
  // so the other ten are left at "C", which is also what every output of ours assumes.
  //
  // Under C, or C.UTF-8 with no LANGUAGE, nothing is translated either way and the C locale that
  // the process starts in is all the programs' output needs; loading C.UTF-8 (finding it, reading
  // the locale aliases, mapping its files) would be a third of a short command's instructions,
  // and the catalogs' folder (found from the program's own path) would never be read.
  if (!trick_enabled("c-locale-shortcut") || !environment_translates_nothing()) {
    if (trick_enabled("locale-categories")) {
      for (const auto& read : READ_CATEGORIES) std::setlocale(read.category, "");
    } else {
      std::setlocale(LC_ALL, "");
    }
    bindtextdomain(TEXT_DOMAIN, locale_directory().c_str());
    bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
  }
  if (argv0) log_set_program_name(argv0);
}

const char* library_version() { return YARVEL_VERSION; }

}  // namespace yarvel

const char* _(const char* message) { return dgettext(yarvel::TEXT_DOMAIN, message); }

const char* C_(const char* context, const char* message) {
  std::string key = std::string(context) + '\004' + message;
  const char* translated = dgettext(yarvel::TEXT_DOMAIN, key.c_str());
  // An untranslated lookup returns the key itself, which is ours and goes away: give the message.
  return std::strcmp(translated, key.c_str()) == 0 ? message : translated;
}
