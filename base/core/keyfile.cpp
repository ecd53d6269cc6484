#include "base/core/keyfile.h"

#include "base/core/file.h"
#include "base/core/text.h"

namespace yarvel {

namespace {

bool fail(YError* error, std::string message) {
  return set_error(error, ErrorDomain::Failed, 0, std::move(message));
}

bool fail_at(YError* error, size_t line, std::string message) {
  return fail(error, "line " + std::to_string(line) + ": " + message);
}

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
  for (Group& group : groups_) {
    if (group.name == name) return &group;
  }
  return nullptr;
}

const KeyFile::Group* KeyFile::find_group(std::string_view name) const {
  for (const Group& group : groups_) {
    if (group.name == name) return &group;
  }
  return nullptr;
}

bool KeyFile::load_from_text(std::string_view text, YError* error) {
  groups_.clear();
  trailing_comments_.clear();
  std::vector<Group> groups;
  std::vector<std::string> comments;  // waiting for the line they stand before
  size_t current = SIZE_MAX;          // index of the group the key lines belong to
  size_t line_number = 0;

  while (!text.empty()) {
    ++line_number;
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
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
      std::string_view name = stripped.substr(1, stripped.size() - 2);
      if (!valid_group_name(name)) {
        return fail_at(error, line_number, "invalid group name '" + std::string(name) + "'");
      }
      current = SIZE_MAX;
      for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].name == name) current = i;
      }
      if (current == SIZE_MAX) {
        current = groups.size();
        groups.push_back({std::string(name), std::move(comments), {}});
        comments.clear();
      }
      // Comments before a repeated header stay pending for the group's next key.
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return fail_at(error, line_number,
                     "expected a group header, a key=value line or a comment, got '" +
                         std::string(stripped) + "'");
    }
    std::string_view key = ascii_strip(line.substr(0, equals));
    if (key.empty()) return fail_at(error, line_number, "key name missing before '='");
    if (current == SIZE_MAX) {
      return fail_at(error, line_number, "key '" + std::string(key) + "' outside of any group");
    }
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && ascii_isspace(value.front())) value.remove_prefix(1);

    std::vector<Entry>& entries = groups[current].entries;
    Entry* existing = nullptr;
    for (Entry& entry : entries) {
      if (entry.key == key) existing = &entry;
    }
    if (existing) {
      existing->value = std::string(value);
      existing->comments.insert(existing->comments.end(), comments.begin(), comments.end());
    } else {
      entries.push_back({std::string(key), std::string(value), std::move(comments)});
    }
    comments.clear();
  }
  groups_ = std::move(groups);
  trailing_comments_ = std::move(comments);
  return true;
}

bool KeyFile::load_from_file(const std::string& path, YError* error) {
  auto text = file_get_contents(path, error);
  if (!text) {
    groups_.clear();
    trailing_comments_.clear();
    return false;
  }
  return load_from_text(*text, error);
}

std::vector<std::string> KeyFile::groups() const {
  std::vector<std::string> names;
  for (const Group& group : groups_) names.push_back(group.name);
  return names;
}

bool KeyFile::has_group(std::string_view group) const { return find_group(group) != nullptr; }

std::vector<std::string> KeyFile::keys(std::string_view group) const {
  std::vector<std::string> names;
  if (const Group* found = find_group(group)) {
    for (const Entry& entry : found->entries) names.push_back(entry.key);
  }
  return names;
}

std::optional<std::string> KeyFile::value(std::string_view group, std::string_view key) const {
  if (const Group* found = find_group(group)) {
    for (const Entry& entry : found->entries) {
      if (entry.key == key) return entry.value;
    }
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
  if (!piece.empty() && !finish()) return std::nullopt;
  return pieces;
}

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
    groups_.push_back({std::string(group), {}, {}});
    found = &groups_.back();
  }
  for (Entry& entry : found->entries) {
    if (entry.key == key) {
      entry.value = std::string(value);
      return true;
    }
  }
  found->entries.push_back({std::string(key), std::string(value), {}});
  return true;
}

bool KeyFile::remove_key(std::string_view group, std::string_view key) {
  Group* found = find_group(group);
  if (!found) return false;
  for (auto it = found->entries.begin(); it != found->entries.end(); ++it) {
    if (it->key == key) {
      found->entries.erase(it);
      return true;
    }
  }
  return false;
}

bool KeyFile::remove_group(std::string_view group) {
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    if (it->name == group) {
      groups_.erase(it);
      return true;
    }
  }
  return false;
}

std::string KeyFile::to_text() const {
  std::string out;
  for (size_t i = 0; i < groups_.size(); ++i) {
    const Group& group = groups_[i];
    if (i > 0 && group.comments.empty()) out += "\n";
    // Blank lines that separated this group from one removed before it do not start the file.
    size_t first_comment = 0;
    if (i == 0) {
      while (first_comment < group.comments.size() && ascii_strip(group.comments[first_comment]).empty()) {
        ++first_comment;
      }
    }
    for (size_t c = first_comment; c < group.comments.size(); ++c) out += group.comments[c] + "\n";
    out += "[" + group.name + "]\n";
    for (const Entry& entry : group.entries) {
      for (const std::string& line : entry.comments) out += line + "\n";
      out += entry.key + "=" + entry.value + "\n";
    }
  }
  for (const std::string& line : trailing_comments_) out += line + "\n";
  return out;
}

}  // namespace yarvel
