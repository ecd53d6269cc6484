#include "base/io/resource.h"

#include <algorithm>
#include <cstring>

#include "base/io/zlib_compress.h"
#include "yio/yvdb/yvdb-format.h"

namespace yarvel {

namespace {

// Deflate cannot expand data by more than about 1032 to 1; a record claiming more is damaged,
// and is refused before its size is allocated.
constexpr std::size_t kMaxInflateRatio = 1032;

bool not_found(YError* error, std::string_view path) {
  return set_error(error, ResourceError::NotFound,
                   "The resource at '" + std::string(path) + "' does not exist");
}

bool damaged(YError* error, std::string_view path) {
  return set_error(error, ResourceError::Internal,
                   "The resource at '" + std::string(path) + "' is damaged");
}

}  // namespace

std::optional<Resource> Resource::from_bytes(BytesRef bytes, YError* error) {
  YError table_error;
  std::optional<TableReader> table = TableReader::open(std::move(bytes), &table_error);
  if (!table) {
    set_error(error, ResourceError::Internal,
              "Not a resource bundle: " + table_error.message);
    return std::nullopt;
  }
  return Resource(std::move(*table));
}

std::optional<Resource> Resource::open_file(const std::string& path, YError* error) {
  std::optional<TableReader> table = TableReader::open_file(path, error);
  if (!table) return std::nullopt;
  return Resource(std::move(*table));
}

std::optional<std::vector<uint32_t>> Resource::checked_children(uint32_t index,
                                                                std::string_view path,
                                                                YError* error) const {
  std::optional<std::vector<uint32_t>> children = table_.item_children(index);
  if (!children) {
    damaged(error, path);
    return std::nullopt;
  }
  // The items of a directory lie anywhere in the file (in hash order): their records, and
  // then their keys and values, are fetched some steps ahead of their checks, so that the
  // waits for memory overlap.
  const std::vector<uint32_t>& list = *children;
  constexpr std::size_t kRecordsAhead = 16, kContentsAhead = 8;
  for (std::size_t i = 0; i < std::min(kRecordsAhead, list.size()); ++i)
    table_.prefetch_item(list[i], false);
  std::string full(path);
  std::string_view previous;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i + kRecordsAhead < list.size()) table_.prefetch_item(list[i + kRecordsAhead], false);
    if (i + kContentsAhead < list.size()) table_.prefetch_item(list[i + kContentsAhead], true);
    const uint32_t child = list[i];
    std::string_view name = table_.item_segment(child);
    full.resize(path.size());
    full += name;
    // Each child must name this directory as its parent and sort after the one before it, so
    // that a crafted list cannot repeat an item or list the directory inside itself. Its name
    // must be one component ("a.txt", "sub/"; a directory's ends in "/") carrying the hash of
    // its full path: then no two items of a walk share a path, the path of each leads back to
    // it, and walking costs one visit per item however the file was crafted.
    bool ok = table_.item_parent(child) == index && !name.empty() &&
              (previous.empty() || previous < name) && name.find('/') >= name.size() - 1 &&
              (table_.item_kind(child) != TableReader::Kind::List || name.back() == '/') &&
              table_.item_hash(child) == djb_hash(full.data(), full.size());
    if (!ok) {
      damaged(error, path);
      return std::nullopt;
    }
    previous = name;
  }
  return children;
}

std::optional<std::vector<std::string>> Resource::enumerate_children(std::string_view path,
                                                                     YError* error) const {
  std::optional<uint32_t> dir = table_.lookup(path);
  if (!dir || table_.item_kind(*dir) != TableReader::Kind::List) {
    not_found(error, path);
    return std::nullopt;
  }
  std::optional<std::vector<uint32_t>> children = checked_children(*dir, path, error);
  if (!children) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(children->size());
  for (uint32_t child : *children) names.emplace_back(table_.item_segment(child));
  return names;
}

void Resource::walk(std::string_view path, std::string_view prefix, const FileVisitor& file,
                    const FailureVisitor& failed) const {
  // Depth first, with one path buffer and an explicit stack, so that a deeply nested bundle
  // costs neither stack nor a copy of the path per level.
  struct Frame {
    std::vector<uint32_t> children;
    std::size_t next = 0;
    std::size_t path_length = 0;
  };
  std::vector<Frame> stack;
  std::string current(path);
  auto enter = [&](std::optional<uint32_t> dir) {
    YError error;
    if (!dir || table_.item_kind(*dir) != TableReader::Kind::List) {
      not_found(&error, current);
      failed(error);
      return;
    }
    std::optional<std::vector<uint32_t>> children = checked_children(*dir, current, &error);
    if (!children) {
      failed(error);
      return;
    }
    stack.push_back({std::move(*children), 0, current.size()});
  };
  enter(table_.lookup(path));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      stack.pop_back();
      continue;
    }
    const uint32_t child = frame.children[frame.next++];
    current.resize(frame.path_length);
    current += table_.item_segment(child);
    std::size_t n = std::min(current.size(), prefix.size());
    if (current.compare(0, n, prefix.substr(0, n)) != 0) continue;
    std::size_t size = 0;
    uint32_t flags = 0;
    if (item_info(child, &size, &flags))
      file(current, size, flags);
    else
      enter(child);
  }
}

bool Resource::item_info(uint32_t index, std::size_t* size, uint32_t* flags) const {
  // The stored box is the record's bytes, a zero byte and the type string "(uuay)"; the record
  // starts with the two words. A record too short for them reads them as 0, as the typed value
  // would.
  static constexpr std::string_view kTail{"\0(uuay)", 7};
  std::span<const uint8_t> box = table_.item_value_box(index);
  if (box.size() < kTail.size() ||
      std::memcmp(box.data() + box.size() - kTail.size(), kTail.data(), kTail.size()) != 0)
    return false;
  uint32_t words[2] = {0, 0};
  if (box.size() - kTail.size() >= sizeof words) std::memcpy(words, box.data(), sizeof words);
  if (table_.byteswapped()) {
    words[0] = __builtin_bswap32(words[0]);
    words[1] = __builtin_bswap32(words[1]);
  }
  *size = words[0];
  *flags = words[1];
  return true;
}

std::optional<Variant> Resource::get_record(std::string_view path, std::size_t* size,
                                             uint32_t* flags, YError* error) const {
  std::optional<uint32_t> index = table_.lookup(path);
  if (!index || table_.item_kind(*index) != TableReader::Kind::Value) {
    not_found(error, path);
    return std::nullopt;
  }
  std::optional<Variant> value = table_.item_value(*index);
  if (!value || value->type_string() != "(uuay)") {
    damaged(error, path);
    return std::nullopt;
  }
  *size = value->child(0).get_uint32();
  *flags = value->child(1).get_uint32();
  return value;
}

bool Resource::get_info(std::string_view path, std::size_t* size, uint32_t* flags,
                        YError* error) const {
  std::optional<uint32_t> index = table_.lookup(path);
  if (!index || table_.item_kind(*index) != TableReader::Kind::Value) return not_found(error, path);
  std::size_t s = 0;
  uint32_t f = 0;
  if (!item_info(*index, &s, &f)) return damaged(error, path);
  if (size) *size = s;
  if (flags) *flags = f;
  return true;
}

BytesRef Resource::lookup_data(std::string_view path, YError* error) const {
  std::size_t size = 0;
  uint32_t flags = 0;
  std::optional<Variant> record = get_record(path, &size, &flags, error);
  if (!record) return nullptr;
  Variant stored_value = record->child(2);
  std::span<const uint8_t> stored = stored_value.get_bytes();
  if (flags & RESOURCE_FLAG_COMPRESSED) {
    if (size / kMaxInflateRatio > stored.size()) {
      damaged(error, path);
      return nullptr;
    }
    std::vector<uint8_t> data(size);
    if (!zlib_decompress(stored, data, nullptr)) {
      damaged(error, path);
      return nullptr;
    }
    return Bytes::take(std::move(data));
  }
  if (stored.size() < size) {
    damaged(error, path);
    return nullptr;
  }
  // The bytes of the value stay alive with the bundle's bytes, which the view keeps.
  std::shared_ptr<const void> keeper = stored_value.bytes();
  return Bytes::borrow(stored.data(), size, std::move(keeper));
}

}  // namespace yarvel
