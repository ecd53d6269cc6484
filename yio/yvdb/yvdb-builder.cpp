#include "yio/yvdb/yvdb-builder.h"

#include <cstring>

#include "base/core/file.h"
#include "base/core/log.h"
#include "base/core/variant_serialised.h"
#include "yio/yvdb/yvdb-format.h"

namespace yarvel {

namespace {

// A broken internal invariant of the writer is a program error: stop with an assertion message.
#define YVDB_ASSERT(expr)                                                                     \
  do {                                                                                        \
    if (!(expr))                                                                              \
      log_printf(LOG_DOMAIN_YIO, LOG_LEVEL_ERROR, "%s:%d:%s: assertion failed: (%s)", __FILE__, \
                 __LINE__, __func__, #expr);                                                  \
  } while (0)

bool host_is_little_endian() {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

uint32_t to_le32(uint32_t v) {
  unsigned char bytes[4];
  store_le32(bytes, v);
  uint32_t out;
  std::memcpy(&out, bytes, 4);
  return out;
}

// Byte-wise key order, bytes as unsigned values; a prefix sorts first. std::string's compare
// goes through char_traits<char>, which compares as unsigned char.
int compare_keys(std::string_view a, std::string_view b) { return a.compare(b); }

// The file is written in two phases. The layout is computed first, from the items alone: every
// table is numbered, and the offset of every block follows from the sizes of the blocks before
// it. Then the bytes are produced in file order and handed on in pieces, so that writing a file
// costs a small buffer rather than an image of the whole file.
//
// File order: the header, then the root table. A table is its hash block (aligned to 4), then,
// for each item in index order, its key segment followed by its data: a boxed value (aligned to
// 8), a child list (aligned to 4) or a nested table laid out the same way.

struct Pointer {
  uint64_t start = 0;
  uint64_t end = 0;
};

void store_pointer(unsigned char* p, const Pointer& pointer) {
  store_le32(p, static_cast<uint32_t>(pointer.start));
  store_le32(p + 4, static_cast<uint32_t>(pointer.end));
}

uint64_t align_up(uint64_t offset, uint32_t alignment) {
  return offset + (alignment - offset % alignment) % alignment;
}

uint64_t hash_block_size(size_t n_items) {
  return YVDB_HASH_HEADER_SIZE + 4ull * n_items + uint64_t{YVDB_HASH_ITEM_SIZE} * n_items;
}

// The bytes of the file in order, handed on to `piece` in blocks of up to kBuffer bytes; a run
// of bytes at least that large goes on as it is, without a copy. After a piece is refused,
// nothing more is handed on and ok() is false.
class FileStream {
 public:
  explicit FileStream(const std::function<bool(std::string_view)>& piece) : piece_(piece) {
    buffer_.reserve(kBuffer);
  }

  void put(const void* data, size_t size) {
    offset_ += size;
    if (!ok_) return;
    if (size >= kBuffer) {
      flush();
      if (ok_) ok_ = piece_(std::string_view(static_cast<const char*>(data), size));
      return;
    }
    if (buffer_.size() + size > kBuffer) flush();
    buffer_.append(static_cast<const char*>(data), size);
  }
  void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
  void align(uint32_t alignment) {
    static constexpr char kZeros[8] = {};
    put(kZeros, align_up(offset_, alignment) - offset_);
  }
  bool finish() {
    flush();
    return ok_;
  }
  uint64_t offset() const { return offset_; }

 private:
  static constexpr size_t kBuffer = 64 * 1024;
  void flush() {
    if (ok_ && !buffer_.empty()) ok_ = piece_(buffer_);
    buffer_.clear();
  }

  const std::function<bool(std::string_view)>& piece_;
  std::string buffer_;
  uint64_t offset_ = 0;
  bool ok_ = true;
};

// The index order of a table's items. Items are numbered bucket by bucket (one bucket per item,
// the item with hash h in bucket h mod n), and within a bucket latest first: counting down from
// each bucket's end in insertion order numbers every item. Sets each item's assigned_index.
struct Numbering {
  std::vector<uint32_t> bucket_start;           // each bucket's first index
  std::unique_ptr<const YvdbItem*[]> order;     // the items in index order
};

bool number_items(const YvdbHashTable* table, Numbering* numbering, YError* error) {
  const size_t n_items = table->items.size();
  if (n_items > 0x7fffffff)
    return set_error(error, ErrorDomain::Table, TableError::TooLarge,
                     "Too many items for one table of a table file");
  // The loops touch items in insertion order, which is their order in memory; only the bucket
  // array is hit at random, and fetching a few steps ahead hides that latency.
  constexpr size_t kAhead = 8;
  std::vector<uint32_t>& bucket_start = numbering->bucket_start;
  bucket_start.assign(n_items, 0);
  for (size_t i = 0; i < n_items; ++i) {
    if (i + kAhead < n_items)
      __builtin_prefetch(&bucket_start[table->items[i + kAhead]->hash_value % n_items], 1);
    ++bucket_start[table->items[i]->hash_value % n_items];
  }
  uint32_t total = 0;
  for (size_t bucket = 0; bucket < n_items; ++bucket) {
    total += bucket_start[bucket];
    bucket_start[bucket] = total;
  }
  numbering->order.reset(new const YvdbItem*[n_items]);
  for (size_t i = 0; i < n_items; ++i) {
    if (i + kAhead < n_items)
      __builtin_prefetch(&bucket_start[table->items[i + kAhead]->hash_value % n_items], 1);
    YvdbItem* item = table->items[i];
    const uint32_t index = --bucket_start[item->hash_value % n_items];
    item->assigned_index = to_le32(index);
    numbering->order[index] = item;
  }
  return true;
}

// An item's index in file form, or "no parent" for none.
uint32_t item_to_index(const YvdbItem* item) {
  if (item == nullptr) return to_le32(YVDB_NO_PARENT);
  return item->assigned_index;
}

std::string_view key_segment(const YvdbItem* item) {
  std::string_view segment = item->key;
  if (item->parent != nullptr) segment.remove_prefix(item->parent->key.size());
  return segment;
}

bool check_segment(std::string_view segment, std::string_view key, YError* error) {
  if (segment.size() <= YVDB_MAX_KEY_SIZE) return true;
  std::string shown(key.substr(0, 40));
  if (shown.size() < key.size()) shown += "...";
  return set_error(error, ErrorDomain::Table, TableError::TooLarge,
                   "The key '" + shown + "' is too long for a table file (" +
                       std::to_string(segment.size()) + " bytes in one part; at most 65535)");
}

// The value an item's box holds: its own value, byte-swapped when the file swaps, or null for a
// stored string (which reads the same in either byte order).
std::optional<YVariant> swapped_value(const YvdbItem* item, bool byteswap) {
  const YVariant* own = item->value.own();
  if (own == nullptr || !byteswap) return std::nullopt;
  return own->byteswap();
}

// The size of an item's boxed value: the value's normal form, a zero byte and its type string.
uint64_t boxed_size(const YvdbItem* item, const std::optional<YVariant>& swapped) {
  if (swapped) return swapped->size() + 1 + swapped->type_string().size();
  if (const YVariant* own = item->value.own()) return own->size() + 1 + own->type_string().size();
  return item->value.text_size() + 2;  // the text's zero byte, the box's zero byte and "s"
}

uint64_t children_count(const YvdbItem* item) {
  uint64_t n = 0;
  for (const YvdbItem* child = item->child; child != nullptr; child = child->sibling) ++n;
  return n;
}

// A table laid out with its hash block at a given offset: its numbering, and the offset just
// past its last byte, nested tables included.
struct TableLayout {
  Numbering numbering;
  uint64_t end = 0;
};

bool lay_out_table(const YvdbHashTable* table, uint64_t start, bool byteswap, TableLayout* layout,
                   YError* error);

// Places the key segment and the data of `item` at `*offset` and moves `*offset` past them.
// Sets the item's key start, type and data pointer.
bool lay_out_item(const YvdbItem* item, bool byteswap, uint64_t* offset, uint32_t* key_start,
                  uint8_t* type, Pointer* data, YError* error) {
  const std::string_view segment = key_segment(item);
  if (!check_segment(segment, item->key, error)) return false;
  *key_start = static_cast<uint32_t>(*offset);
  *offset += segment.size();
  *type = YVDB_TYPE_NONE;
  *data = Pointer();
  uint64_t size = 0;
  uint32_t alignment = 1;
  if (item->value) {
    YVDB_ASSERT(item->child == nullptr && item->table == nullptr);
    *type = YVDB_TYPE_VALUE;
    alignment = YVDB_VALUE_ALIGNMENT;
    size = boxed_size(item, swapped_value(item, byteswap));
  } else if (item->child != nullptr) {
    YVDB_ASSERT(item->table == nullptr);
    *type = YVDB_TYPE_LIST;
    alignment = YVDB_LIST_ALIGNMENT;
    size = 4 * children_count(item);
  } else if (item->table != nullptr) {
    *type = YVDB_TYPE_TABLE;
    const uint64_t start = align_up(*offset, YVDB_HASH_ALIGNMENT);
    TableLayout nested;
    if (!lay_out_table(item->table.get(), start, byteswap, &nested, error)) return false;
    *data = {start, start + hash_block_size(item->table->items.size())};
    *offset = nested.end;
    return true;
  }
  // An item with none of the three keeps type 0 and a zero pointer, so a reader finds neither a
  // value, nor children, nor a table in it.
  if (size == 0) return true;
  *offset = align_up(*offset, alignment);
  *data = {*offset, *offset + size};
  *offset += size;
  return true;
}

bool lay_out_table(const YvdbHashTable* table, uint64_t start, bool byteswap, TableLayout* layout,
                   YError* error) {
  if (!number_items(table, &layout->numbering, error)) return false;
  const size_t n_items = table->items.size();
  uint64_t offset = start + hash_block_size(n_items);
  constexpr size_t kAhead = 8;
  for (size_t index = 0; index < n_items; ++index) {
    if (index + kAhead < n_items) __builtin_prefetch(layout->numbering.order[index + kAhead]);
    uint32_t key_start;
    uint8_t type;
    Pointer data;
    if (!lay_out_item(layout->numbering.order[index], byteswap, &offset, &key_start, &type, &data,
                      error))
      return false;
  }
  layout->end = offset;
  return true;
}

bool write_table(FileStream& out, const YvdbHashTable* table, const Numbering& numbering,
                 bool byteswap, YError* error);

bool check_file_size(uint64_t size, YError* error) {
  if (size <= 0xffffffffu) return true;
  return set_error(error, ErrorDomain::Table, TableError::TooLarge,
                   "The table file would be " + std::to_string(size) +
                       " bytes long; a table file must be smaller than 4 GiB");
}

// Writes an item's key segment and data, at the offsets lay_out_item gave them.
bool write_item_data(FileStream& out, const YvdbItem* item, bool byteswap, YError* error) {
  out.put(key_segment(item));
  if (item->value) {
    out.align(YVDB_VALUE_ALIGNMENT);
    const std::optional<YVariant> swapped = swapped_value(item, byteswap);
    const YVariant* stored = swapped ? &*swapped : item->value.own();
    static constexpr char kBoxEnd[] = {'\0', 's'};
    if (stored == nullptr) {
      out.put(item->value.text(), item->value.text_size());
      out.put(kBoxEnd, sizeof kBoxEnd);
      return true;
    }
    // Values built in memory already hold their normal form; others are stored into a buffer.
    if (stored->is_trusted()) {
      out.put(stored->data().data(), stored->size());
    } else {
      std::string bytes(stored->size(), '\0');
      stored->store(bytes.data());
      out.put(bytes);
    }
    out.put(kBoxEnd, 1);
    out.put(stored->type_string());
  } else if (item->child != nullptr) {
    out.align(YVDB_LIST_ALIGNMENT);
    for (const YvdbItem* child = item->child; child != nullptr; child = child->sibling) {
      const uint32_t child_index = item_to_index(child);
      out.put(&child_index, 4);
    }
  } else if (item->table != nullptr) {
    out.align(YVDB_HASH_ALIGNMENT);
    Numbering nested;
    if (!number_items(item->table.get(), &nested, error)) return false;
    return write_table(out, item->table.get(), nested, byteswap, error);
  }
  return true;
}

// Writes the table numbered in `numbering` at the current offset: its hash block, then every
// item's key and data. Placing the records finds every fault of the layout (a key segment too
// long, a file too large), so that nothing past the records is written for a table that cannot
// be made; the caller then drops what was written.
bool write_table(FileStream& out, const YvdbHashTable* table, const Numbering& numbering,
                 bool byteswap, YError* error) {
  const size_t n_items = table->items.size();
  const uint64_t block_start = out.offset();
  unsigned char word[4];
  store_le32(word, (YVDB_BLOOM_SHIFT << YVDB_BLOOM_SHIFT_BIT) | 0);
  out.put(word, 4);
  store_le32(word, static_cast<uint32_t>(n_items));
  out.put(word, 4);
  for (size_t bucket = 0; bucket < n_items; ++bucket) {
    store_le32(word, numbering.bucket_start[bucket]);
    out.put(word, 4);
  }

  // The records, with the offsets their data will have; the items a few places ahead come into
  // the cache while one is placed.
  constexpr size_t kAhead = 8;
  uint64_t offset = block_start + hash_block_size(n_items);
  for (size_t index = 0; index < n_items; ++index) {
    if (index + kAhead < n_items) __builtin_prefetch(numbering.order[index + kAhead]);
    const YvdbItem* item = numbering.order[index];
    unsigned char record[YVDB_HASH_ITEM_SIZE] = {};
    uint32_t key_start;
    uint8_t type;
    Pointer data;
    if (!lay_out_item(item, byteswap, &offset, &key_start, &type, &data, error)) return false;
    store_le32(record + YVDB_ITEM_HASH_OFFSET, item->hash_value);
    const uint32_t parent = item_to_index(item->parent);
    std::memcpy(record + YVDB_ITEM_PARENT_OFFSET, &parent, 4);
    store_le32(record + YVDB_ITEM_KEY_START_OFFSET, key_start);
    store_le16(record + YVDB_ITEM_KEY_SIZE_OFFSET, static_cast<uint16_t>(key_segment(item).size()));
    record[YVDB_ITEM_TYPE_OFFSET] = type;
    store_pointer(record + YVDB_ITEM_VALUE_OFFSET, data);
    out.put(record, sizeof record);
  }
  const uint64_t end = offset;
  if (!check_file_size(end, error)) return false;

  for (size_t index = 0; index < n_items; ++index) {
    if (index + 2 * kAhead < n_items) __builtin_prefetch(numbering.order[index + 2 * kAhead]);
    if (index + kAhead < n_items) {
      const YvdbItem* ahead = numbering.order[index + kAhead];
      __builtin_prefetch(ahead->key.data());
      __builtin_prefetch(ahead->value.text());
    }
    if (!write_item_data(out, numbering.order[index], byteswap, error)) return false;
  }
  YVDB_ASSERT(out.offset() == end);
  return true;
}

// The file header for the root table at `root`.
void file_header(bool byteswap, const Pointer& root, unsigned char (&header)[YVDB_HEADER_SIZE]) {
  // The signature announces the byte order the values are stored in: the host's, or the other
  // one when swapping.
  bool values_little_endian = host_is_little_endian() != byteswap;
  store_le32(header, values_little_endian ? YVDB_SIGNATURE_0 : YVDB_SWAPPED_SIGNATURE_0);
  store_le32(header + 4, values_little_endian ? YVDB_SIGNATURE_1 : YVDB_SWAPPED_SIGNATURE_1);
  store_le32(header + 8, YVDB_VERSION);
  store_le32(header + 12, 0);
  store_pointer(header + YVDB_HEADER_ROOT_OFFSET, root);
}


// The key index of a table: open addressing over the key hashes, so that inserting a million
// keys stays cheap. The djb hash is spread over the slots by a multiplicative mix.
size_t index_start(uint32_t hash, size_t mask) {
  return static_cast<size_t>((uint64_t{hash} * 0x9e3779b97f4a7c15ull) >> 32) & mask;
}

void index_put(std::vector<YvdbHashTable::Slot>& index, uint32_t hash, uint32_t item) {
  const size_t mask = index.size() - 1;
  size_t at = index_start(hash, mask);
  while (index[at].item != 0) at = (at + 1) & mask;
  index[at] = {hash, item};
}

// Enters the items not yet indexed, making the index larger first when it would be over half
// full. The slots of a run of items are fetched a few items ahead, so that their cache misses
// overlap instead of following one another.
void index_catch_up(const YvdbHashTable* table) {
  const size_t n_items = table->items.size();
  if (table->indexed == n_items) return;
  std::vector<YvdbHashTable::Slot>& index = table->index;
  if (n_items * 2 > index.size()) {
    size_t size = index.empty() ? 16 : index.size();
    while (n_items * 2 > size || table->expected * 2 > size) size *= 2;
    std::vector<YvdbHashTable::Slot> old = std::move(index);
    index.assign(size, YvdbHashTable::Slot{0, 0});
    for (const YvdbHashTable::Slot& slot : old)
      if (slot.item != 0) index_put(index, slot.hash, slot.item);
  }
  constexpr size_t kAhead = 8;
  const size_t mask = index.size() - 1;
  for (size_t i = table->indexed; i < n_items; ++i) {
    if (i + kAhead < n_items)
      __builtin_prefetch(&index[index_start(table->items[i + kAhead]->hash_value, mask)], 1);
    index_put(index, table->items[i]->hash_value, static_cast<uint32_t>(i + 1));
  }
  table->indexed = n_items;
}

// The filter: one 64-bit word per hash with four of its bits set, 32 bits per item. A key whose
// bits are not all set is surely not in the table; a key whose bits are set is looked for in the
// index. Items with the same hash always pass, and are told apart by their keys there.
uint64_t filter_mix(uint32_t hash) { return uint64_t{hash} * 0x9e3779b97f4a7c15ull; }

uint64_t filter_bits(uint64_t mix) {
  uint64_t m = (mix ^ (mix >> 31)) * 0x94d049bb133111ebull;
  return (uint64_t{1} << (m >> 58)) | (uint64_t{1} << ((m >> 52) & 63)) |
         (uint64_t{1} << ((m >> 46) & 63)) | (uint64_t{1} << ((m >> 40) & 63));
}

uint64_t& filter_word(std::vector<uint64_t>& filter, uint64_t mix) {
  return filter[(mix >> 32) & (filter.size() - 1)];
}

bool filter_may_hold(const YvdbHashTable* table, uint32_t hash) {
  if (table->filter.empty()) return false;
  const uint64_t mix = filter_mix(hash);
  const uint64_t bits = filter_bits(mix);
  return (table->filter[(mix >> 32) & (table->filter.size() - 1)] & bits) == bits;
}

// Adds the hash of a new item; a filter that would hold more items than it is sized for is
// made anew at twice the size (or the announced size) from the items' hashes.
void filter_add(YvdbHashTable* table, uint32_t hash) {
  const size_t n_items = table->items.size();
  if (n_items > table->filter_capacity) {
    size_t capacity = table->filter_capacity == 0 ? 64 : table->filter_capacity * 2;
    while (capacity < n_items || capacity < table->expected) capacity *= 2;
    table->filter_capacity = capacity;
    table->filter.assign(capacity / 2, 0);
    for (size_t i = 0; i + 1 < n_items; ++i) {
      const uint64_t mix = filter_mix(table->items[i]->hash_value);
      filter_word(table->filter, mix) |= filter_bits(mix);
    }
  }
  const uint64_t mix = filter_mix(hash);
  filter_word(table->filter, mix) |= filter_bits(mix);
}

// Blocks start small, since most tables are small, and double up to a bound.
size_t pool_block_size(size_t block) {
  constexpr size_t kFirst = 8;
  constexpr size_t kMaxShift = 7;  // at most 1,024 items a block
  return kFirst << (block < kMaxShift ? block : kMaxShift);
}

// The item under `key`, whose hash is `hash`, or null.
YvdbItem* index_find(const YvdbHashTable* table, std::string_view key, uint32_t hash) {
  if (!filter_may_hold(table, hash)) return nullptr;
  index_catch_up(table);
  if (table->index.empty()) return nullptr;
  const size_t mask = table->index.size() - 1;
  for (size_t at = index_start(hash, mask);; at = (at + 1) & mask) {
    const YvdbHashTable::Slot& slot = table->index[at];
    if (slot.item == 0) return nullptr;
    if (slot.hash == hash) {
      YvdbItem* item = table->items[slot.item - 1];
      if (item->key == key) return item;
    }
  }
}

// `size` bytes of the table's storage. Blocks start small and double, up to 1 MiB; what is too
// large for a block gets its own.
char* table_new_bytes(YvdbHashTable* table, size_t size) {
  if (size > table->bytes_left) {
    constexpr size_t kFirst = 256;
    constexpr size_t kMaxShift = 12;  // at most 1 MiB a block
    const size_t n = table->byte_blocks.size();
    size_t block = kFirst << (n < kMaxShift ? n : kMaxShift);
    if (block < size) block = size;
    table->byte_blocks.emplace_back(new char[block]);
    table->bytes_next = table->byte_blocks.back().get();
    table->bytes_left = block;
  }
  char* data = table->bytes_next;
  table->bytes_next += size;
  table->bytes_left -= size;
  return data;
}

YvdbItem* pool_new_item(YvdbHashTable* table) {
  if (table->pool_left == 0) {
    size_t block = pool_block_size(table->pool.size());
    // An announced size makes the rest of the items in one block.
    if (table->expected > table->items.size() + block) block = table->expected - table->items.size();
    table->pool.emplace_back(new YvdbItem[block]);
    table->pool_used = 0;
    table->pool_left = block;
  }
  --table->pool_left;
  return &table->pool.back()[table->pool_used++];
}

void destroy_item(YvdbItem* item) {
  // Keep the tree sound: take the item out of its parent's list and release its children.
  if (item->parent != nullptr) {
    YvdbItem** link = &item->parent->child;
    while (*link != nullptr && *link != item) link = &(*link)->sibling;
    if (*link == item) *link = item->sibling;
  }
  for (YvdbItem* child = item->child; child != nullptr;) {
    YvdbItem* next = child->sibling;
    child->parent = nullptr;
    child->sibling = nullptr;
    child = next;
  }
}

}  // namespace

YvdbHashTablePtr yvdb_hash_table_new(YvdbHashTable* parent, std::string_view name) {
  auto table = std::make_shared<YvdbHashTable>();
  if (parent != nullptr) {
    YvdbItem* item = yvdb_hash_table_insert(parent, name);
    yvdb_item_set_hash_table(item, table);
  }
  return table;
}

void yvdb_hash_table_reserve(YvdbHashTable* table, size_t n_items) {
  if (n_items <= table->expected) return;
  table->expected = n_items;
  table->items.reserve(n_items);
}

namespace {

// Inserts an item under `key` (see yvdb_hash_table_insert) and makes `room` bytes of storage for
// its string value: right after the key's bytes for a new item, on their own for a replacement.
YvdbItem* insert_item(YvdbHashTable* table, std::string_view key, size_t room, char** room_bytes) {
  const uint32_t hash = djb_hash(key.data(), key.size());
  if (YvdbItem* old = index_find(table, key, hash)) {
    // The new item takes the place of the old one, in the same slot of the insertion order and
    // under the same key bytes.
    destroy_item(old);
    const std::string_view stored = old->key;
    *old = YvdbItem();
    old->key = stored;
    old->hash_value = hash;
    if (room != 0) *room_bytes = table_new_bytes(table, room);
    return old;
  }
  YvdbItem* item = pool_new_item(table);
  char* bytes = key.size() + room == 0 ? nullptr : table_new_bytes(table, key.size() + room);
  if (!key.empty()) std::memcpy(bytes, key.data(), key.size());
  item->key = std::string_view(bytes, key.size());
  if (room != 0) *room_bytes = bytes + key.size();
  item->hash_value = hash;
  table->items.push_back(item);
  filter_add(table, hash);
  return item;
}

}  // namespace

YvdbItem* yvdb_hash_table_insert(YvdbHashTable* table, std::string_view key) {
  return insert_item(table, key, 0, nullptr);
}

YvdbItem* yvdb_hash_table_insert_string(YvdbHashTable* table, std::string_view key,
                                        std::string_view text) {
  // A text that is no valid string value is refused by the value constructor, with its warning.
  const bool valid = text.find('\0') == std::string_view::npos && detail::utf8_valid(text) &&
                     text.size() < 0xffffffffu;
  if (!valid) {
    YvdbItem* item = insert_item(table, key, 0, nullptr);
    yvdb_item_set_value(item, YVariant::new_string(text));
    return item;
  }
  // The value's normal form is the text, which has been checked, and one zero byte.
  char* bytes;
  YvdbItem* item = insert_item(table, key, text.size() + 1, &bytes);
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  item->value = YvdbValue::stored_string(reinterpret_cast<const unsigned char*>(bytes),
                                         static_cast<uint32_t>(text.size() + 1));
  return item;
}

YvdbItem* yvdb_hash_table_lookup(const YvdbHashTable* table, std::string_view key) {
  return index_find(table, key, djb_hash(key.data(), key.size()));
}

void yvdb_item_set_value(YvdbItem* item, YVariant value) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, !item->value && !item->table && !item->child);
  item->value = YvdbValue(std::move(value));
}

void yvdb_item_set_hash_table(YvdbItem* item, YvdbHashTablePtr table) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, !item->value && !item->table && !item->child);
  item->table = std::move(table);
}

void yvdb_item_set_parent(YvdbItem* item, YvdbItem* parent) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, item->key.starts_with(parent->key));
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, !parent->value && !parent->table);
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, !item->parent && !item->sibling);

  YvdbItem** link = &parent->child;
  while (*link != nullptr && compare_keys((*link)->key, item->key) <= 0) link = &(*link)->sibling;
  item->sibling = *link;
  *link = item;
  item->parent = parent;
}

namespace {

// Writes the file for `root` to `piece`. With `start`, the layout is computed first, and `start`
// is told the file's size before any byte is handed on.
bool write_file(const YvdbHashTable* root, bool byteswap,
                const std::function<bool(uint64_t size)>* start,
                const std::function<bool(std::string_view piece)>& piece, YError* error) {
  Numbering numbering;
  if (start != nullptr) {
    TableLayout layout;
    if (!lay_out_table(root, YVDB_HEADER_SIZE, byteswap, &layout, error) ||
        !check_file_size(layout.end, error) || !(*start)(layout.end))
      return false;
    numbering = std::move(layout.numbering);
  } else if (!number_items(root, &numbering, error)) {
    return false;
  }
  FileStream out(piece);
  unsigned char header[YVDB_HEADER_SIZE] = {};
  file_header(byteswap, {YVDB_HEADER_SIZE, YVDB_HEADER_SIZE + hash_block_size(root->items.size())},
              header);
  out.put(header, sizeof header);
  return write_table(out, root, numbering, byteswap, error) && out.finish();
}

}  // namespace

bool yvdb_table_write_pieces(const YvdbHashTable* root, bool byteswap,
                             const std::function<bool(uint64_t size)>& start,
                             const std::function<bool(std::string_view piece)>& piece,
                             YError* error) {
  return write_file(root, byteswap, &start, piece, error);
}

std::optional<std::string> yvdb_table_get_contents(const YvdbHashTable* root, bool byteswap,
                                                   YError* error) {
  std::string contents;
  if (!write_file(
          root, byteswap, nullptr,
          [&](std::string_view piece) {
            contents.append(piece);
            return true;
          },
          error))
    return std::nullopt;
  return contents;
}

bool yvdb_table_write_contents(const YvdbHashTable* root, const std::string& filename,
                               bool byteswap, YError* error) {
  // A table that turns out not to fit stops the writing before it is committed, so the target
  // is left as it was, as it is after a failed write.
  AtomicFile file;
  return file.open(filename, error) &&
         write_file(
             root, byteswap, nullptr,
             [&](std::string_view piece) { return file.write(piece, error); }, error) &&
         file.commit(error);
}

}  // namespace yarvel
