/*
 * Checks strings against the D-Bus naming rules, plus a separate rule for action names, answering
 * yes or no without giving a reason. Interface and bus names share is_dotted, whose two flags
 * select how they differ. A bus name starting with ':' is handed to the unique-name check, any
 * other must have the well-known form. No state is kept, so the checks can be called in any order.
 */
#include <yarvel/io/dbus_names.h>

#include "base/core/text.h"

namespace yarvel {

namespace {

constexpr size_t kMaxNameLength = 255;

bool is_name_char(char c) { return ascii_isword(c); }

// Dot-separated elements of [A-Za-z0-9_] (plus '-' when `hyphen`), at least two, none empty;
// a digit may start an element only when `digit_first`.
bool is_dotted(std::string_view text, bool hyphen, bool digit_first) {
  // Counts elements closed by a dot; the last one has no dot after it, hence the + 1 at the end.
  // "a.b" leaves 1 here and passes, "a" leaves 0 and fails.
  size_t elements = 0;
  size_t length = 0;  // of the current element
  for (char c : text) {
    if (c == '.') {
      if (length == 0) return false;
      ++elements;
      length = 0;
      continue;
    }
    if (!(is_name_char(c) || (hyphen && c == '-'))) return false;
    if (length == 0 && !digit_first && ascii_isdigit(c)) return false;
    ++length;
  }
  // Refuses empty text and a trailing dot: after "a.b." the current element is still empty.
  if (length == 0) return false;
  return elements + 1 >= 2;
}

}  // namespace

bool dbus_is_object_path(std::string_view text) {
  if (text.empty() || text[0] != '/') return false;
  if (text.size() == 1) return true;
  // The leading '/' is already consumed, so "//" fails on its second character.
  bool after_slash = true;
  for (char c : text.substr(1)) {
    if (c == '/') {
      if (after_slash) return false;
      after_slash = true;
    } else if (is_name_char(c)) {
      after_slash = false;
    } else {
      return false;
    }
  }
  return !after_slash;
}

bool dbus_is_interface_name(std::string_view text) {
  return text.size() <= kMaxNameLength && is_dotted(text, false, false);
}

bool dbus_is_member_name(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameLength || ascii_isdigit(text[0])) return false;
  for (char c : text)
    if (!is_name_char(c)) return false;
  return true;
}

bool dbus_is_unique_name(std::string_view text) {
  return text.size() <= kMaxNameLength && !text.empty() && text[0] == ':' &&
         is_dotted(text.substr(1), true, true);
}

bool dbus_is_name(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameLength) return false;
  if (text[0] == ':') return dbus_is_unique_name(text);
  return is_dotted(text, true, false);
}

bool dbus_is_action_name(std::string_view text) {
  // Unlike the bus names there is no length limit, and dots may stand anywhere, even "..".
  if (text.empty()) return false;
  for (char c : text)
    if (!(ascii_isalnum(c) || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace yarvel
