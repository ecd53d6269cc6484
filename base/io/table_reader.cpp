#include "base/io/table_reader.h"

#include "base/core/variant_access.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/core/file.h"
#include "base/core/text.h"
#include "base/core/tricks.h"
#include "base/core/variant_serialised.h"
#include "yio/yvdb/yvdb-format.h"

namespace yarvel {

using Access = detail::VariantAccess;

namespace {

bool invalid(YError* error, std::string message) {
  return set_error(error, TableError::Invalid, std::move(message));
}

// Whether [start, end) is a well-formed range inside a file of `size` bytes.
bool range_ok(uint32_t start, uint32_t end, size_t size) { return start <= end && end <= size; }


}  // namespace

std::optional<TableReader> TableReader::open(BytesRef bytes, YError* error) {
  if (!bytes) return invalid(error, "The data is not a table file: there is no data"), std::nullopt;
  const uint8_t* data = bytes->data();
  const size_t size = bytes->size();
  if (size < YVDB_HEADER_SIZE)
    return invalid(error, "The data is not a table file: it is shorter than a table file header"),
           std::nullopt;

  const uint32_t sig0 = load_le32(data), sig1 = load_le32(data + 4);
  bool values_little_endian;
  if (sig0 == YVDB_SIGNATURE_0 && sig1 == YVDB_SIGNATURE_1)
    values_little_endian = true;
  else if (sig0 == YVDB_SWAPPED_SIGNATURE_0 && sig1 == YVDB_SWAPPED_SIGNATURE_1)
    values_little_endian = false;
  else
    return invalid(error, "The data is not a table file: the signature is wrong"), std::nullopt;

  const uint32_t version = load_le32(data + 8);
  if (version != YVDB_VERSION)
    return invalid(error, "The table file has the unknown version " + std::to_string(version)),
           std::nullopt;

  const uint32_t start = load_le32(data + YVDB_HEADER_ROOT_OFFSET);
  const uint32_t end = load_le32(data + YVDB_HEADER_ROOT_OFFSET + 4);
  if (!range_ok(start, end, size))
    return invalid(error, "The table file's root table lies outside the file"), std::nullopt;
  return open_block(bytes, values_little_endian != host_is_little_endian, start, end, error);
}

std::optional<TableReader> TableReader::open_block(const BytesRef& bytes, bool byteswapped,
                                                   uint32_t start, uint32_t end, YError* error) {
  const uint8_t* data = bytes->data();
  if (end - start < YVDB_HASH_HEADER_SIZE)
    return invalid(error, "A hash table of the table file is truncated"), std::nullopt;
  const uint32_t n_bloom_words = load_le32(data + start) & YVDB_BLOOM_COUNT_MASK;
  const uint32_t n_buckets = load_le32(data + start + 4);
  const uint64_t buckets = uint64_t{start} + YVDB_HASH_HEADER_SIZE + 4ull * n_bloom_words;
  const uint64_t items = buckets + 4ull * n_buckets;
  if (items > end || (end - items) % YVDB_HASH_ITEM_SIZE != 0)
    return invalid(error, "A hash table of the table file has the wrong size"), std::nullopt;

  TableReader table;
  table.bytes_ = bytes;
  table.data_ = data;
  table.size_ = bytes->size();
  table.byteswapped_ = byteswapped;
  table.n_buckets_ = n_buckets;
  if (n_buckets != 0) table.bucket_magic_ = UINT64_MAX / n_buckets + 1;
  table.n_items_ = static_cast<uint32_t>((end - items) / YVDB_HASH_ITEM_SIZE);
  table.buckets_offset_ = static_cast<uint32_t>(buckets);
  table.items_offset_ = static_cast<uint32_t>(items);
  return table;
}

std::optional<TableReader> TableReader::open_file(const std::string& path, YError* error,
                                                   bool populate) {
  // Populating spares a fault at the first touch of each page, in the middle of a lookup; the
  // tools read a few keys of a file, so only a caller that asks pays for the whole file.
  BytesRef bytes = file_map_contents(path, error, populate);
  if (!bytes) return std::nullopt;
  std::optional<TableReader> table = open(std::move(bytes), error);
  if (!table) prefix_error(error, "File '" + path + "': ");
  return table;
}

const uint8_t* TableReader::item_record(uint32_t index) const {
  if (index >= n_items_) return nullptr;
  return data_ + items_offset_ + uint64_t{YVDB_HASH_ITEM_SIZE} * index;
}

std::string_view TableReader::item_segment(uint32_t index) const {
  const uint8_t* record = item_record(index);
  if (record == nullptr) return {};
  const uint32_t start = load_le32(record + YVDB_ITEM_KEY_START_OFFSET);
  const uint32_t size = load_le16(record + YVDB_ITEM_KEY_SIZE_OFFSET);
  if (uint64_t{start} + size > size_) return {};
  return {reinterpret_cast<const char*>(data_) + start, size};
}

std::optional<uint32_t> TableReader::item_parent(uint32_t index) const {
  const uint8_t* record = item_record(index);
  if (record == nullptr) return std::nullopt;
  const uint32_t parent = load_le32(record + YVDB_ITEM_PARENT_OFFSET);
  if (parent == YVDB_NO_PARENT || parent >= n_items_) return std::nullopt;
  return parent;
}

TableReader::Kind TableReader::item_kind(uint32_t index) const {
  const uint8_t* record = item_record(index);
  if (record == nullptr) return Kind::Invalid;
  switch (record[YVDB_ITEM_TYPE_OFFSET]) {
    case YVDB_TYPE_NONE: return Kind::None;
    case YVDB_TYPE_VALUE: return Kind::Value;
    case YVDB_TYPE_LIST: return Kind::List;
    case YVDB_TYPE_TABLE: return Kind::Table;
    default: return Kind::Invalid;
  }
}

// Compares the full key of item `index` with `key` from its end: each segment up the parent
// chain must end what is left of `key`. The walk is bounded by the number of items, so a parent
// loop in a damaged file ends.
bool TableReader::key_matches(uint32_t index, std::string_view key) const {
  const size_t file_size = size_;
  uint32_t current = index;
  for (uint32_t steps = 0; steps <= n_items_; ++steps) {
    const uint8_t* record = item_record(current);
    if (record == nullptr) return false;
    const uint32_t start = load_le32(record + YVDB_ITEM_KEY_START_OFFSET);
    const uint32_t size = load_le16(record + YVDB_ITEM_KEY_SIZE_OFFSET);
    if (uint64_t{start} + size > file_size || size > key.size()) return false;
    if (size != 0 && std::memcmp(key.data() + key.size() - size, data_ + start, size) != 0)
      return false;
    key.remove_suffix(size);
    const uint32_t parent = load_le32(record + YVDB_ITEM_PARENT_OFFSET);
    if (parent == YVDB_NO_PARENT) return key.empty();
    current = parent;
  }
  return false;
}

// The bucket, then its records, then the key bytes: three dependent reads of the file, and no
// allocation. A record whose hash matches has its data fetched while its key is compared, since
// a caller that finds a key most often reads its value next.
std::optional<uint32_t> TableReader::lookup(std::string_view key) const {
  if (n_buckets_ == 0 || n_items_ == 0) return std::nullopt;
  const uint32_t hash = djb_hash(key.data(), key.size());
  // hash mod n_buckets_ as a multiplication by a precomputed inverse (exact for every 32-bit
  // hash and bucket count), which keeps a division off the path to the first read.
  const uint32_t bucket = static_cast<uint32_t>(
      (static_cast<unsigned __int128>(bucket_magic_ * hash) * n_buckets_) >> 64);
  const uint8_t* buckets = data_ + buckets_offset_;
  const uint32_t first = load_le32(buckets + 4ull * bucket);
  uint32_t last = bucket + 1 < n_buckets_ ? load_le32(buckets + 4ull * (bucket + 1)) : n_items_;
  last = std::min(last, n_items_);
  const uint8_t* record = data_ + items_offset_ + uint64_t{YVDB_HASH_ITEM_SIZE} * first;
  for (uint32_t index = first; index < last; ++index, record += YVDB_HASH_ITEM_SIZE) {
    if (load_le32(record + YVDB_ITEM_HASH_OFFSET) != hash) continue;
    const uint32_t data_start = load_le32(record + YVDB_ITEM_VALUE_OFFSET);
    if (data_start < size_) prefetch(data_ + data_start);
    if (key_matches(index, key)) return index;
  }
  return std::nullopt;
}

// The full key is built from the parent chain; a chain longer than the number of items (a loop)
// or a key longer than the file (a writer stores every segment once) marks a damaged item.
std::optional<std::string> TableReader::item_key(uint32_t index) const {
  std::vector<std::string_view> segments;
  size_t length = 0;
  uint32_t current = index;
  for (uint32_t steps = 0;; ++steps) {
    const uint8_t* record = item_record(current);
    if (record == nullptr || steps > n_items_) return std::nullopt;
    const uint32_t start = load_le32(record + YVDB_ITEM_KEY_START_OFFSET);
    const uint32_t size = load_le16(record + YVDB_ITEM_KEY_SIZE_OFFSET);
    if (uint64_t{start} + size > size_) return std::nullopt;
    length += size;
    if (length > size_) return std::nullopt;
    segments.emplace_back(reinterpret_cast<const char*>(data_) + start, size);
    const uint32_t parent = load_le32(record + YVDB_ITEM_PARENT_OFFSET);
    if (parent == YVDB_NO_PARENT) break;
    current = parent;
  }
  std::string key;
  key.reserve(length);
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) key.append(*it);
  return key;
}

std::vector<std::string> TableReader::list_keys() const {
  std::vector<std::string> keys;
  keys.reserve(n_items_);
  for (uint32_t index = 0; index < n_items_; ++index)
    if (std::optional<std::string> key = item_key(index)) keys.push_back(std::move(*key));
  return keys;
}

namespace {

// The data pointer of an item record.
void load_pointer(const uint8_t* record, uint32_t* start, uint32_t* end) {
  *start = load_le32(record + YVDB_ITEM_VALUE_OFFSET);
  *end = load_le32(record + YVDB_ITEM_VALUE_OFFSET + 4);
}

}  // namespace

void TableReader::prefetch_item(uint32_t index, bool contents) const {
  const uint8_t* record = item_record(index);
  if (record == nullptr) return;
  if (!contents) {
    prefetch(record);
    return;
  }
  const uint32_t key = load_le32(record + YVDB_ITEM_KEY_START_OFFSET);
  if (key < size_) prefetch(data_ + key);
  uint32_t start, end;
  load_pointer(record, &start, &end);
  if (start < size_) prefetch(data_ + start);
  if (end > start && end <= size_) prefetch(data_ + end - 1);
}

uint32_t TableReader::item_hash(uint32_t index) const {
  const uint8_t* record = item_record(index);
  return record ? load_le32(record + YVDB_ITEM_HASH_OFFSET) : 0;
}

std::span<const uint8_t> TableReader::item_value_box(uint32_t index) const {
  if (item_kind(index) != Kind::Value) return {};
  uint32_t start, end;
  load_pointer(item_record(index), &start, &end);
  if (!range_ok(start, end, size_) || start == end || start % YVDB_VALUE_ALIGNMENT != 0) return {};
  return {data_ + start, end - start};
}

// The stored box is opened in place, as the box's own reading would open it: its child is read
// defensively, one boxing level down, and a box whose type string is not valid reads as the
// unit "()".
std::optional<Variant> TableReader::item_value(uint32_t index, YError* error) const {
  if (item_kind(index) != Kind::Value)
    return invalid(error, "The item holds no value"), std::nullopt;
  const std::span<const uint8_t> stored = item_value_box(index);
  if (stored.empty())
    return invalid(error, "The value of an item lies outside the table file"), std::nullopt;
  const uint8_t* box = stored.data();
  const uint32_t box_size = static_cast<uint32_t>(stored.size());
  // The most common box, a string: its bytes, a zero byte and the type "s". It opens to what the
  // general reading below gives, without parsing the type string; a string reads the same in
  // either byte order.
  if (box_size >= 2 && box[box_size - 1] == 's' && box[box_size - 2] == 0) {
    static const VariantType string_type("s");
    return Access::make(string_type, bytes_, box, box_size - 2, false, 1);
  }
  detail::VariantParts parts = detail::variant_parts({box, box_size}, 0);
  if (!parts.type) {
    static const Variant unit = Variant::new_tuple(std::span<const Variant>());
    return unit;
  }
  Variant value = Access::make(Access::type(std::move(parts.type)), bytes_, parts.child.data,
                                parts.child.size, false, 1);
  if (byteswapped_) return value.byteswap();
  return value;
}

std::optional<std::vector<uint32_t>> TableReader::item_children(uint32_t index,
                                                                YError* error) const {
  const Kind kind = item_kind(index);
  // An item written without children, value or table lists no children.
  if (kind == Kind::None) return std::vector<uint32_t>();
  if (kind != Kind::List) return invalid(error, "The item holds no list of children"), std::nullopt;
  uint32_t start, end;
  load_pointer(item_record(index), &start, &end);
  if (!range_ok(start, end, size_) || (end - start) % 4 != 0)
    return invalid(error, "The children of an item lie outside the table file"), std::nullopt;
  std::vector<uint32_t> children;
  children.reserve((end - start) / 4);
  for (uint32_t offset = start; offset < end; offset += 4) {
    const uint32_t child = load_le32(data_ + offset);
    if (child >= n_items_)
      return invalid(error, "An item of the table file lists a child that does not exist"),
             std::nullopt;
    children.push_back(child);
  }
  return children;
}

std::optional<TableReader> TableReader::item_table(uint32_t index, YError* error) const {
  if (item_kind(index) != Kind::Table)
    return invalid(error, "The item holds no nested table"), std::nullopt;
  uint32_t start, end;
  load_pointer(item_record(index), &start, &end);
  if (!range_ok(start, end, size_))
    return invalid(error, "A nested table lies outside the table file"), std::nullopt;
  return open_block(bytes_, byteswapped_, start, end, error);
}

namespace {

std::optional<uint32_t> find(const TableReader& table, std::string_view key, YError* error) {
  std::optional<uint32_t> index = table.lookup(key);
  if (!index)
    set_error(error, TableError::NotFound,
              "The key " + string_quoted(key) + " is not in the table");
  return index;
}

}  // namespace

std::optional<Variant> TableReader::get_value(std::string_view key, YError* error) const {
  std::optional<uint32_t> index = find(*this, key, error);
  if (!index) return std::nullopt;
  std::optional<Variant> value = item_value(*index, error);
  if (!value) prefix_error(error, "Key " + string_quoted(key) + ": ");
  return value;
}

std::optional<std::vector<std::string>> TableReader::list_children(std::string_view key,
                                                                   YError* error) const {
  std::optional<uint32_t> index = find(*this, key, error);
  if (!index) return std::nullopt;
  std::optional<std::vector<uint32_t>> children = item_children(*index, error);
  if (!children) {
    prefix_error(error, "Key " + string_quoted(key) + ": ");
    return std::nullopt;
  }
  std::vector<std::string> names;
  names.reserve(children->size());
  for (uint32_t child : *children) names.emplace_back(item_segment(child));
  return names;
}

std::optional<TableReader> TableReader::get_table(std::string_view key, YError* error) const {
  std::optional<uint32_t> index = find(*this, key, error);
  if (!index) return std::nullopt;
  std::optional<TableReader> table = item_table(*index, error);
  if (!table) prefix_error(error, "Key " + string_quoted(key) + ": ");
  return table;
}

}  // namespace yarvel
