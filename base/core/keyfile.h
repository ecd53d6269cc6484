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
//
// Groups and the keys of each group are indexed by name, so loading a file and looking a key up
// cost the same per line in a file of ten keys or of a hundred thousand.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <yarvel/core/error.h>

namespace yarvel {

class KeyFile {
 public:
  /// Replaces the contents with the parsed `text`. A malformed line fails the whole load
  /// (GeneralError::Failed) with a message starting "line N: "; the object is then empty.
  bool load_from_text(std::string_view text, YError* error);
  /// Reads and parses the file at `path` (read errors are FileError values).
  bool load_from_file(const std::string& path, YError* error);

  /// Group names in file order.
  std::vector<std::string> groups() const;
  bool has_group(std::string_view group) const;
  /// The keys of `group` in file order (empty when there is no such group).
  std::vector<std::string> keys(std::string_view group) const;
  /// The number of keys of `group` (0 when there is no such group).
  std::size_t n_keys(std::string_view group) const;
  /// The raw text of a key's value, or nullopt when the group or key does not exist.
  std::optional<std::string> value(std::string_view group, std::string_view key) const;

  /// The value with the escapes \s \n \t \r \\ replaced; nullopt (GeneralError::Failed) when the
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
  /// when they are new. Refuses (GeneralError::Failed) a group name, key or value that would not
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
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  // Name -> position in the vector it indexes; only names present (not removed) are in it.
  using NameIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

  // Removed keys and groups stay in their vectors, marked, so that removing costs the same
  // whatever the size of the file and the positions held by the indexes stay valid.
  struct Entry {
    std::string key, value;
    std::vector<std::string> comments;  // lines before the key line
    bool removed = false;
  };
  struct Group {
    std::string name;
    std::vector<std::string> comments;  // lines before the group line
    std::vector<Entry> entries;
    NameIndex key_index;  // built once the group has more than SMALL_GROUP entries
    std::size_t n_keys = 0;  // entries not removed
    bool removed = false;
  };
  // Up to this many entries (removed ones included) a group is scanned rather than indexed:
  // most groups are small, and an index for each costs more to build than a scan.
  static constexpr std::size_t SMALL_GROUP = 8;

  Group* find_group(std::string_view name);
  const Group* find_group(std::string_view name) const;
  static Entry* find_entry(Group& group, std::string_view key);
  static const Entry* find_entry(const Group& group, std::string_view key);
  // Adds a key at the end of `group`.
  static Entry& add_entry(Group& group, std::string_view key, std::string_view value,
                          std::vector<std::string> comments);
  void clear();

  std::vector<Group> groups_;
  NameIndex group_index_;
  std::vector<std::string> trailing_comments_;
};

}  // namespace yarvel
