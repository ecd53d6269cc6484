// Key files: text made of named groups ("[name]") of "key=value" lines, with "#" comment lines
// and blank lines. Override files, desktop entries and the settings store use this format.
//
// Reading keeps the file's order: groups in the order they first appear, a group's keys in the
// order they first appear. A key given twice in a group keeps its first place and takes the later
// value; a group given twice is merged into its first appearance. White space around the key and
// before the value is ignored; the value is otherwise kept as written (the raw text).
//
// Comment and blank lines are kept with the group or key line that follows them (those at the end
// with the end of the file), so that to_text() gives back a loaded file unchanged apart from
// repeated keys and groups being merged and blank lines before the first group being dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace yarvel {

class KeyFile {
 public:
  /// Replaces the contents with the parsed `text`. A malformed line fails the whole load
  /// (ErrorDomain::Failed) with a message starting "line N: "; the object is then empty.
  bool load_from_text(std::string_view text, YError* error);
  /// Reads and parses the file at `path` (read errors are FileError values).
  bool load_from_file(const std::string& path, YError* error);

  /// Group names in file order.
  std::vector<std::string> groups() const;
  bool has_group(std::string_view group) const;
  /// The keys of `group` in file order (empty when there is no such group).
  std::vector<std::string> keys(std::string_view group) const;
  /// The raw text of a key's value, or nullopt when the group or key does not exist.
  std::optional<std::string> value(std::string_view group, std::string_view key) const;

  /// The value with the escapes \s \n \t \r \\ replaced; nullopt (ErrorDomain::Failed) when the
  /// key is missing or holds an unknown escape.
  std::optional<std::string> get_string(std::string_view group, std::string_view key,
                                        YError* error) const;
  /// "true" or "false"; anything else fails.
  std::optional<bool> get_boolean(std::string_view group, std::string_view key, YError* error) const;
  /// The value split at unescaped `separator`, each piece unescaped as get_string does (and
  /// "\;" for the separator); a final separator ends the last piece ("a;b;" gives "a", "b").
  std::optional<std::vector<std::string>> get_string_list(std::string_view group,
                                                          std::string_view key, YError* error,
                                                          char separator = ';') const;

  /// Sets a key's raw value, adding the group at the end and the key at the end of its group
  /// when they are new. Refuses (ErrorDomain::Failed) a group name, key or value that would not
  /// read back the same: a value may not hold "\n", start with white space or end in "\r".
  bool set_value(std::string_view group, std::string_view key, std::string_view value,
                 YError* error);
  /// Removes a key; returns false when there was none.
  bool remove_key(std::string_view group, std::string_view key);
  /// Removes a group with all its keys; returns false when there was none.
  bool remove_group(std::string_view group);

  /// The whole file as text; every line ends in "\n"; a group after another one is preceded by
  /// an empty line unless comment or blank lines of its own stand there.
  std::string to_text() const;

 private:
  struct Entry {
    std::string key, value;
    std::vector<std::string> comments;  // lines before the key line
  };
  struct Group {
    std::string name;
    std::vector<std::string> comments;  // lines before the group line
    std::vector<Entry> entries;
  };
  Group* find_group(std::string_view name);
  const Group* find_group(std::string_view name) const;

  std::vector<Group> groups_;
  std::vector<std::string> trailing_comments_;
};

}  // namespace yarvel
