#include "base/core/i18n.h"

#include <libintl.h>
#include <limits.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>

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

void init_program(const char* argv0) {
  // The programs read only three categories of the locale: messages (their catalogs and the C
  // library's error texts), the character set (what those error texts are converted to) and
  // time (schema defaults translated in the time category). Each category of a locale kept in
  // files, such as C.UTF-8 without a locale archive, is a file to find and map at every start,
  // so the other ten are left at "C", which is also what every output of ours assumes.
  if (trick_enabled("locale-categories")) {
    for (int category : {LC_CTYPE, LC_MESSAGES, LC_TIME}) std::setlocale(category, "");
  } else {
    std::setlocale(LC_ALL, "");
  }
  bindtextdomain(TEXT_DOMAIN, locale_directory().c_str());
  bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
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
