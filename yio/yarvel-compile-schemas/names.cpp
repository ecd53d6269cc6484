/*
 * Checks a key or child name and reports the first rule it breaks. The characters are read from
 * left to right and the rules on the ending and the length come after them, so a name that breaks
 * several rules gets the message for its leftmost bad character.
 */
#include "yio/yarvel-compile-schemas/names.h"

#include <string>

#include "base/core/i18n.h"
#include "base/core/text.h"

namespace yarvel {
namespace {

bool refuse(YError* error, std::string message) {
  return set_error(error, MarkupError::InvalidContent, std::move(message));
}

}  // namespace

bool is_valid_keyname(std::string_view name, bool allow_any_name, YError* error) {
  if (name.empty()) return refuse(error, _("empty names are not permitted"));
  // Comes after the empty check, so an empty name is refused in this mode too, while the length
  // limit below is skipped.
  if (allow_any_name) return true;

  // The name goes into the messages as a C string.
  auto quoted = [&] { return std::string(name); };
  if (!ascii_islower(name[0]))
    return refuse(error, string_printf(_("invalid name '%s': names must begin with a lowercase letter"),
                                quoted().c_str()));
  for (std::size_t i = 1; i < name.size(); i++) {
    char c = name[i];
    if (c == '-') {
      // i starts at 1, so name[i - 1] exists; a hyphen at index 0 was refused above.
      if (name[i - 1] == '-')
        return refuse(error, string_printf(_("invalid name '%s': two successive hyphens ('--') are not "
                                      "permitted."),
                                    quoted().c_str()));
    } else if (!ascii_islower(c) && !ascii_isdigit(c)) {
      return refuse(error, string_printf(_("invalid name '%s': invalid character '%c'; only lowercase "
                                    "letters, numbers and hyphen ('-') are permitted."),
                                  quoted().c_str(), c));
    }
  }
  // The loop lets a single hyphen pass at any later index, so 'a-' gets this far.
  if (name.back() == '-')
    return refuse(error, string_printf(_("invalid name '%s': the last character may not be a hyphen "
                                  "('-')."),
                                quoted().c_str()));
  if (name.size() > MAX_KEY_NAME_LENGTH)
    return refuse(error, string_printf(_("invalid name '%s': maximum length is 1024"), quoted().c_str()));
  return true;
}

}  // namespace yarvel
