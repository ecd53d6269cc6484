/*
 * Parses key file text into groups and entries, answers lookups, applies edits and writes the
 * result back as text. Vectors hold the order, name indexes hold positions in those vectors, and a
 * removal marks its item instead of moving others. Loading builds separate containers and installs
 * them at the end, so a failed parse leaves an empty object. The typed getters fetch the raw value
 * and decode it on each call; since storage keeps the escapes, writing has nothing to re-escape.
 */
#include "base/core/keyfile.h"

#include "base/core/file.h"
#include "base/core/text.h"

#include <utility>

namespace yarvel {

namespace {

bool fail(YError* error, std::string message) {
  return set_error(error, GeneralError::Failed, std::move(message));
}

bool fail_at(YError* error, size_t line, std::string message) {
  return fail(error, "line " + std::to_string(line) + ": " + message);
}

// Rejects control characters, DEL and brackets but accepts spaces and bytes from 0x80 up. The
// unsigned cast matters for the latter: where char is signed, 0xC3 would compare as -61, fall
// below 0x20 and be refused.
bool valid_group_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '[' || c == ']' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// A key that reads back as itself: white space at either end is dropped when reading, '='
// ends the key, and a leading '#' or '[' would make the line a comment or a group header.
bool valid_key_name(std::string_view key) {
  if (key.empty() || key != ascii_strip(key) || key[0] == '#' || key[0] == '[') return false;
  for (char c : key) {
    if (c == '=' || c == '\n') return false;
  }
  return true;
}

// Replaces the escapes \s \n \t \r \\ (and "\" + `separator` when one is given).
bool unescape(std::string_view text, std::string* out, char separator, YError* error) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return fail(error, "Key file value ends in a lone '\\'");
    switch (text[i]) {
      case 's': *out += ' '; break;
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case 'r': *out += '\r'; break;
      case '\\': *out += '\\'; break;
      default:
        // A zero separator means none is accepted. The fixed escapes are matched first, so with
        // 'n' as separator "\n" still gives a line break.
        if (separator && text[i] == separator) {
          *out += separator;
          break;
        }
        return fail(error, std::string("Key file value holds the invalid escape '\\") + text[i] + "'");
    }
  }
  return true;
}

}  // namespace

KeyFile::Group* KeyFile::find_group(std::string_view name) {
  auto found = group_index_.find(name);
  return found == group_index_.end() ? nullptr : &groups_[found->second];
}

const KeyFile::Group* KeyFile::find_group(std::string_view name) const {
  auto found = group_index_.find(name);
  return found == group_index_.end() ? nullptr : &groups_[found->second];
}

// Scans small groups, where removed entries still sit among the others and must be skipped, and
// asks the index for larger ones, which holds no removed key. The size limit has to match the one
// in add_entry and remove_key.
const KeyFile::Entry* KeyFile::find_entry(const Group& group, std::string_view key) {
  if (group.entries.size() <= SMALL_GROUP) {
    for (const Entry& entry : group.entries) {
      if (!entry.removed && entry.key == key) return &entry;
    }
    return nullptr;
  }
  auto found = group.key_index.find(key);
  return found == group.key_index.end() ? nullptr : &group.entries[found->second];
}

// as_const selects the const overload; without it this function would call itself forever. Casting
// const away is allowed because `group` came in as non-const.
KeyFile::Entry* KeyFile::find_entry(Group& group, std::string_view key) {
  return const_cast<Entry*>(find_entry(std::as_const(group), key));
}

// The caller must have checked that no present entry has this key: emplace keeps an existing index
// position, so lookups would go on finding the older entry. The returned reference holds until the
// next entry is added, which may move the vector.
KeyFile::Entry& KeyFile::add_entry(Group& group, std::string_view key, std::string_view value,
                                   std::vector<std::string> comments) {
  Entry& entry = group.entries.emplace_back(Entry{std::string(key), std::string(value), std::move(comments)});
  ++group.n_keys;
  // The ninth entry builds the index from the entries still present, itself included; from the
  // tenth on, one position is added per call. Removed entries count towards the size, so a group
  // past the limit stays indexed even when few keys remain.
  if (group.entries.size() == SMALL_GROUP + 1) {
    for (size_t i = 0; i < group.entries.size(); ++i) {
      if (!group.entries[i].removed) group.key_index.emplace(group.entries[i].key, i);
    }
  } else if (group.entries.size() > SMALL_GROUP) {
    group.key_index.emplace(entry.key, group.entries.size() - 1);
  }
  return entry;
}

void KeyFile::clear() {
  groups_.clear();
  group_index_.clear();
  trailing_comments_.clear();
}

// Handles one line per turn: blank and comment lines wait in `comments`, a header selects
// `current`, and a key line goes to that group together with the waiting lines. What still waits
// after the last line becomes the trailing comments.
bool KeyFile::load_from_text(std::string_view text, YError* error) {
  clear();
  std::vector<Group> groups;
  NameIndex group_index;
  std::vector<std::string> comments;  // waiting for the line they stand before
  Group* current = nullptr;           // the group the key lines belong to
  size_t line_number = 0;

  while (!text.empty()) {
    ++line_number;
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // Text ending in a line break yields no extra empty line: "a=1\n" leaves nothing after its
    // first turn.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view stripped = ascii_strip(line);
    if (stripped.empty() || stripped[0] == '#') {
      comments.emplace_back(line);
      continue;
    }
    if (stripped[0] == '[') {
      if (stripped.back() != ']') {
        return fail_at(error, line_number, "unterminated group header '" + std::string(stripped) + "'");
      }
      // At least two characters are here, because a lone "[" has already failed the check for a
      // closing bracket, so size() - 2 can't wrap around.
      std::string_view name = stripped.substr(1, stripped.size() - 2);
      if (!valid_group_name(name)) {
        return fail_at(error, line_number, "invalid group name '" + std::string(name) + "'");
      }
      // groups.size() is the position the group takes if the name is new; for a repeated name
      // emplace leaves the stored position alone and `found` leads to the first appearance.
      auto [found, added] = group_index.emplace(std::string(name), groups.size());
      if (added) {
        groups.push_back({std::string(name), std::move(comments), {}, {}});
        comments.clear();
      }
      // Comments before a repeated header stay pending for the group's next key.
      current = &groups[found->second];
      continue;
    }
    // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return fail_at(error, line_number,
                     "expected a group header, a key=value line or a comment, got '" +
                         std::string(stripped) + "'");
    }
    std::string_view key = ascii_strip(line.substr(0, equals));
    if (key.empty()) return fail_at(error, line_number, "key name missing before '='");
    if (!current) {
      return fail_at(error, line_number, "key '" + std::string(key) + "' outside of any group");
    }
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && ascii_isspace(value.front())) value.remove_prefix(1);

    if (Entry* existing = find_entry(*current, key)) {
      existing->value = std::string(value);
      existing->comments.insert(existing->comments.end(), comments.begin(), comments.end());
    } else {
      add_entry(*current, key, value, std::move(comments));
    }
    comments.clear();
  }
  groups_ = std::move(groups);
  group_index_ = std::move(group_index);
  trailing_comments_ = std::move(comments);
  return true;
}

bool KeyFile::load_from_file(const std::string& path, YError* error) {
  auto text = file_get_contents(path, error);
  if (!text) {
    // A failed read empties the object too, so it ends up the same as after a failed parse.
    clear();
    return false;
  }
  return load_from_text(*text, error);
}

std::vector<std::string> KeyFile::groups() const {
  std::vector<std::string> names;
  for (const Group& group : groups_) {
    if (!group.removed) names.push_back(group.name);
  }
  return names;
}

bool KeyFile::has_group(std::string_view group) const { return find_group(group) != nullptr; }

std::vector<std::string> KeyFile::keys(std::string_view group) const {
  std::vector<std::string> names;
  if (const Group* found = find_group(group)) {
    names.reserve(found->n_keys);
    for (const Entry& entry : found->entries) {
      if (!entry.removed) names.push_back(entry.key);
    }
  }
  return names;
}

std::size_t KeyFile::n_keys(std::string_view group) const {
  const Group* found = find_group(group);
  return found ? found->n_keys : 0;
}

std::optional<std::string> KeyFile::value(std::string_view group, std::string_view key) const {
  if (const Group* found = find_group(group)) {
    if (const Entry* entry = find_entry(*found, key)) return entry->value;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> required_value(const KeyFile& file, std::string_view group,
                                          std::string_view key, YError* error) {
  auto raw = file.value(group, key);
  if (!raw) {
    if (!file.has_group(group)) fail(error, "Key file does not have group '" + std::string(group) + "'");
    else fail(error, "Key file does not have key '" + std::string(key) + "' in group '" + std::string(group) + "'");
  }
  return raw;
}

}  // namespace

std::optional<std::string> KeyFile::get_string(std::string_view group, std::string_view key,
                                               YError* error) const {
  auto raw = required_value(*this, group, key, error);
  if (!raw) return std::nullopt;
  std::string out;
  if (!unescape(*raw, &out, 0, error)) return std::nullopt;
  return out;
}

// Surrounding white space is ignored, so a raw "true  " counts, and "1" and "0" are accepted too;
// case matters, so "True" fails.
std::optional<bool> KeyFile::get_boolean(std::string_view group, std::string_view key,
                                         YError* error) const {
  auto raw = required_value(*this, group, key, error);
  if (!raw) return std::nullopt;
  std::string_view text = ascii_strip(*raw);
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  fail(error, "Key file value '" + *raw + "' for key '" + std::string(key) + "' is not a boolean");
  return std::nullopt;
}

// Splits first and unescapes afterwards, piece by piece, so an escaped separator is still
// recognisable while splitting. For "a\;b;;c;" the pieces are "a;b", "" and "c".
std::optional<std::vector<std::string>> KeyFile::get_string_list(std::string_view group,
                                                                 std::string_view key,
                                                                 YError* error,
                                                                 char separator) const {
  auto raw = required_value(*this, group, key, error);
  if (!raw) return std::nullopt;
  std::vector<std::string> pieces;
  std::string piece;  // raw text of the current piece, escapes still in it
  auto finish = [&]() {
    std::string unescaped;
    if (!unescape(piece, &unescaped, separator, error)) return false;
    pieces.push_back(std::move(unescaped));
    piece.clear();
    return true;
  };
  const std::string& text = *raw;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      piece += text[i];
      piece += text[++i];  // an escaped character never separates
    } else if (text[i] == separator) {
      if (!finish()) return std::nullopt;
    } else {
      piece += text[i];
    }
  }
  // Only a non-empty rest becomes a piece here: the end of "a;" adds nothing, while "a;;" has
  // already gained its empty second piece in the loop. An empty value gives an empty list.
  if (!piece.empty() && !finish()) return std::nullopt;
  return pieces;
}

// The checks come before the first change, so a refusal leaves the file untouched and creates no
// empty group.
bool KeyFile::set_value(std::string_view group, std::string_view key, std::string_view value,
                        YError* error) {
  if (!valid_group_name(group)) return fail(error, "Invalid key file group name '" + std::string(group) + "'");
  if (!valid_key_name(key)) return fail(error, "Invalid key file key name '" + std::string(key) + "'");
  if (value.find('\n') != std::string_view::npos ||
      (!value.empty() && (ascii_isspace(value.front()) || value.back() == '\r'))) {
    return fail(error, "Key file value for '" + std::string(key) +
                           "' must not hold a line break, start with white space or end in a carriage return");
  }
  Group* found = find_group(group);
  if (!found) {
    group_index_.emplace(std::string(group), groups_.size());
    found = &groups_.emplace_back(Group{std::string(group), {}, {}, {}});
  }
  if (Entry* entry = find_entry(*found, key)) {
    entry->value = std::string(value);
  } else {
    add_entry(*found, key, value, {});
  }
  return true;
}

// The group stays even with no keys left, and to_text still writes its header. The comment lines
// held by the removed entry are no longer written.
bool KeyFile::remove_key(std::string_view group, std::string_view key) {
  Group* found = find_group(group);
  if (!found) return false;
  Entry* entry = find_entry(*found, key);
  if (!entry) return false;
  entry->removed = true;
  // At or below the limit the index is empty, so find would return end(), which must not be passed
  // to erase.
  if (found->entries.size() > SMALL_GROUP) found->key_index.erase(found->key_index.find(key));
  --found->n_keys;
  return true;
}

// Dropping the name from the index makes a later set_value create a fresh group at the end, so the
// old keys don't come back.
bool KeyFile::remove_group(std::string_view group) {
  auto found = group_index_.find(group);
  if (found == group_index_.end()) return false;
  groups_[found->second].removed = true;
  group_index_.erase(found);
  return true;
}

std::string KeyFile::to_text() const {
  std::string out;
  bool first = true;
  for (const Group& group : groups_) {
    if (group.removed) continue;
    // A group loaded with a blank line before it carries that line among its comments, so adding
    // another would lengthen the file at each save.
    if (!first && group.comments.empty()) out += "\n";
    // Blank lines that separated this group from one removed before it do not start the file.
    size_t first_comment = 0;
    if (first) {
      while (first_comment < group.comments.size() && ascii_strip(group.comments[first_comment]).empty()) {
        ++first_comment;
      }
    }
    first = false;
    for (size_t c = first_comment; c < group.comments.size(); ++c) out += group.comments[c] + "\n";
    out += "[" + group.name + "]\n";
    for (const Entry& entry : group.entries) {
      if (entry.removed) continue;
      for (const std::string& line : entry.comments) out += line + "\n";
      out += entry.key + "=" + entry.value + "\n";
    }
  }
  for (const std::string& line : trailing_comments_) out += line + "\n";
  return out;
}

}  // namespace yarvel
