// Completion of ydbus's own command line: reading the "complete LINE POINT" request and the
// candidate listers (bus names, object paths, methods) that the handlers call while completing.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>

#include "base/core/i18n.h"
#include "base/core/text.h"
#include "yio/ydbus-tool/ydbus.h"

namespace yarvel::ydbus {

namespace {

std::optional<DBusNodeInfo> introspect_for_completion(const Streams& streams,
                                                      DBusConnection& connection, const Word& name,
                                                      const std::string& path,
                                                      const Deadline& deadline) {
  YError error;
  auto xml = introspect_xml(connection, name, path, deadline.call_timeout_ms(LOOKUP_TIMEOUT_MS),
                            &error);
  if (!xml) {
    std::fprintf(streams.err, _("Error: %s\n"), error.message.c_str());
    return std::nullopt;
  }
  auto node = dbus_node_info_parse(*xml);
  if (!node) {
    std::fprintf(streams.err, _("Error parsing introspection XML: %s\n"), node.error().message.c_str());
    return std::nullopt;
  }
  return std::move(*node);
}

// print_paths below `path`, `depth` levels under where the walk began; `visited` holds every
// path introspected so far, so that a peer whose children lead back is not walked round again.
void print_paths_below(const Streams& streams, DBusConnection& connection, const Word& name,
                       const std::string& path, int depth, std::set<std::string>& visited,
                       const Deadline& deadline) {
  if (!visited.insert(path).second) return;
  // What was found in time is offered; the rest of the walk is left.
  if (depth > 0 && deadline.passed()) return;
  auto node = introspect_for_completion(streams, connection, name, path, deadline);
  if (!node) return;
  if (node->interfaces) std::fprintf(streams.out, "%s \n", path.c_str());
  if (!node->nodes || depth >= MAX_WALK_DEPTH) return;
  for (const DBusNodeInfo& child : *node->nodes) {
    // A child element without a name has no path to offer.
    if (!child.path) continue;
    std::string child_path = path == "/" ? "/" + *child.path : path + "/" + *child.path;
    print_paths_below(streams, connection, name, child_path, depth + 1, visited, deadline);
  }
}

}  // namespace

Deadline Deadline::in(int ms) {
  return {std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)};
}

bool Deadline::passed() const { return end && std::chrono::steady_clock::now() >= *end; }

int Deadline::call_timeout_ms(int per_call_ms) const {
  if (!end) return per_call_ms;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - std::chrono::steady_clock::now());
  int limit = left.count() < 1 ? 1 : left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
  return per_call_ms > 0 && per_call_ms < limit ? per_call_ms : limit;
}

Deadline Deadline::earlier(const Deadline& other) const {
  if (!end) return other;
  if (!other.end) return *this;
  return *end < *other.end ? *this : other;
}

// A cursor directly behind a word still belongs to it. In "ab  cd", with two spaces, cursor 2
// gives "ab" beginning at 0, cursor 3 gives an empty word at 3, and cursor 5 gives "cd" beginning
// at 4.
Word pick_word_at(std::string_view s, size_t cursor, long* begins_at) {
  if (s.empty()) {
    if (begins_at) *begins_at = -1;
    return std::nullopt;
  }
  if (cursor > s.size()) cursor = s.size();
  // The terminating NUL (at s.size()) is not white space.
  auto space_at = [&s](size_t i) { return i < s.size() && ascii_isspace(s[i]); };
  if (space_at(cursor) && (cursor == 0 || space_at(cursor - 1))) {
    if (begins_at) *begins_at = static_cast<long>(cursor);
    return std::string();
  }
  size_t begin = cursor;
  while (begin > 0 && !space_at(begin - 1)) --begin;
  // The scan starts again from the beginning of the word and may pass the cursor, so the whole
  // word is returned and not just the part before it.
  size_t end = begin;
  while (end < s.size() && !ascii_isspace(s[end])) ++end;
  if (begins_at) *begins_at = static_cast<long>(begin);
  return std::string(s.substr(begin, end - begin));
}

std::optional<CompletionRequest> completion_request(std::string_view line, std::string_view point) {
  // Base-10 digits after an optional sign, nothing else after them. A number too large for
  // any position (as a shell may pass) still lies beyond one end of the line.
  std::string_view digits = point;
  bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ascii_isdigit))
    return std::nullopt;
  auto words = shell_split(line, nullptr);
  if (!words) return std::nullopt;

  size_t cursor = line.size();
  if (auto value = parse_int64(point, 10, nullptr))
    cursor = *value < 0 ? 0 : std::min(static_cast<uint64_t>(*value), uint64_t{line.size()});
  else if (negative)
    cursor = 0;
  CompletionRequest request;
  request.words = std::move(*words);
  long begin = -1;
  request.cur = pick_word_at(line, cursor, &begin);
  for (long i = begin - 1; i >= 0; --i) {
    if (!ascii_isspace(line[static_cast<size_t>(i)])) {
      request.prev = pick_word_at(line, static_cast<size_t>(i), nullptr);
      break;
    }
  }
  return request;
}

std::string completion_parent_path(std::string_view path) {
  std::string parent(path);
  size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return parent;
  // Keeps the slash itself, since cutting before it would leave an empty text instead of the root.
  if (slash == 0) return parent.substr(0, 1);
  return parent.substr(0, slash);
}

void print_names(const Streams& streams, DBusConnection& connection, bool include_unique_names,
                 const Deadline& deadline) {
  std::set<std::string> names;
  VariantType reply_type("(as)");
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    YError error;
    auto reply = forward_error(
        connection.call_sync(std::string("org.freedesktop.DBus"), "/org/freedesktop/DBus",
                             std::string("org.freedesktop.DBus"), method, std::nullopt, &reply_type,
                             deadline.call_timeout_ms(LOOKUP_TIMEOUT_MS)),
        &error);
    if (!reply) {
      std::fprintf(streams.err, _("Error: %s\n"), error.message.c_str());
      return;
    }
    for (std::string& name : reply->child(0).get_strv()) names.insert(std::move(name));
  }
  for (const std::string& name : names) {
    if (!include_unique_names && name.starts_with(":")) continue;
    std::fprintf(streams.out, "%s \n", name.c_str());
  }
}

void print_paths(const Streams& streams, DBusConnection& connection, const Word& name,
                 const std::string& path, const Deadline& deadline) {
  std::set<std::string> visited;
  print_paths_below(streams, connection, name, path, 0, visited, deadline);
}

void print_methods(const Streams& streams, DBusConnection& connection, const Word& name,
                   const std::string& path, const Deadline& deadline) {
  auto node = introspect_for_completion(streams, connection, name, path, deadline);
  if (!node || !node->interfaces) return;
  for (const DBusInterfaceInfo& interface : *node->interfaces) {
    if (!interface.methods) continue;
    for (const DBusMethodInfo& method : *interface.methods) {
      std::fprintf(streams.out, "%s.%s \n", interface.name.c_str(), method.name.c_str());
    }
  }
}

}  // namespace yarvel::ydbus
