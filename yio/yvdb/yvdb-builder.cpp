#include "yio/yvdb/yvdb-builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "base/core/file.h"
#include "base/core/huge_pages.h"
#include "base/core/log.h"
#include "base/core/tricks.h"
#include "base/core/variant_serialised.h"
#include "yio/yvdb/yvdb-format.h"

namespace yarvel {

namespace {

enum class ItemKind : uint32_t {
  Empty,     // nothing, or child items (`size` counts them)
  String,    // a string value whose normal form follows the key in the table's storage
  Value,     // a value of its own
  Table,     // a nested table
  Replaced,  // taken over by a later item under the same key; kept only to be followed
};

// The largest normal form kept as a stored string, and the most children an item can have; both
// fit the 28 bits of an item's size. A longer string is kept as a value of its own; a table
// with more children would be far over the largest table file anyway.
constexpr uint32_t kMaxItemSize = (1u << 28) - 1;

// Loops over a large table touch memory at random (index slots, buckets, items in index order);
// each step asks for the memory of the step this many places ahead, so that the cache misses of
// many steps overlap instead of following one another (off with YARVEL_WITHOUT=prefetch).
constexpr size_t kAhead = 16;

}  // namespace

// Items are small, since a table of a million keys holds a million of them: parent links and
// values are pointers, the kind and the size share one word, and the child lists are made from
// the parent links only while a file is written.
struct YvdbItem {
  ~YvdbItem() { release_payload(); }

  const char* bytes;        // the key, then the normal form of a stored string
  YvdbItem* parent;         // as linked; a parent that was replaced counts as none
  // What the kind calls for, in one word. The item owns a value or table of its own and
  // releases it when it is replaced or destroyed.
  union Payload {
    Variant* value;                  // Value
    YvdbHashTablePtr* table;          // Table
    YvdbItem* replacement;            // Replaced: the item that took its place
    const YvdbItem* const* children;  // Empty with children, while a file is written: its
                                      // children in the table's child lists
  } payload;
  uint32_t key_size;
  uint32_t hash_value;      // djb_hash of the key
  uint32_t assigned_index;  // the index in the table's hash block, set while writing; for a
                            // replaced item, the slot of the item that took its place
  uint32_t size : 28;       // a stored string's normal form (the text and one zero byte), or
                            // the number of children
  uint32_t kind : 3;
  uint32_t replacement : 1;  // took the place of an earlier item in the insertion order

  std::string_view key() const { return {bytes, key_size}; }
  ItemKind item_kind() const { return static_cast<ItemKind>(kind); }
  bool has_value() const { return item_kind() == ItemKind::String || item_kind() == ItemKind::Value; }
  bool has_table() const { return item_kind() == ItemKind::Table; }
  bool has_children() const { return item_kind() == ItemKind::Empty && size != 0; }
  const Variant* own_value() const { return item_kind() == ItemKind::Value ? payload.value : nullptr; }
  const YvdbHashTable* table() const { return has_table() ? payload.table->get() : nullptr; }
  void release_payload() {
    if (item_kind() == ItemKind::Value) delete payload.value;
    if (item_kind() == ItemKind::Table) delete payload.table;
    payload.value = nullptr;
  }
  // The parent, unless none was linked or it has been replaced since.
  YvdbItem* live_parent() const {
    return parent != nullptr && parent->item_kind() != ItemKind::Replaced ? parent : nullptr;
  }
};

static_assert(sizeof(void*) != 8 || sizeof(YvdbItem) == 40);

// An item table: items in insertion order, in blocks that never move, and a key index.
//
// Inserting only appends: whether the key was there before is found out when the table is next
// asked about its keys (a lookup, or writing the file). Settling the table then enters the new
// items in the key index, and an item whose key is already there replaces the earlier one. A
// million inserts thus cost a million appends and one pass over the index, made in order and
// with its memory fetched ahead, instead of a million dependent lookups.
struct YvdbHashTable {
  YvdbHashTable() = default;
  YvdbHashTable(const YvdbHashTable&) = delete;
  YvdbHashTable& operator=(const YvdbHashTable&) = delete;
  ~YvdbHashTable();

  // Block k holds kFirstBlock << k items, so that slot s is found with one bit count.
  static constexpr size_t kFirstBlockShift = 3;
  static constexpr size_t kFirstBlock = size_t{1} << kFirstBlockShift;
  static size_t block_of(size_t slot) { return std::bit_width((slot >> kFirstBlockShift) + 1) - 1; }
  static size_t block_start(size_t block) { return (kFirstBlock << block) - kFirstBlock; }
  static size_t block_size(size_t block) { return kFirstBlock << block; }
  YvdbItem* slot(size_t s) const {
    const size_t block = block_of(s);
    return &blocks[block][s - block_start(block)];
  }

  std::vector<YvdbItem*> blocks;  // raw storage; items are made in it one by one
  size_t n_slots = 0;             // items made, replaced ones included
  mutable size_t n_replaced = 0;  // grows as the table is settled

  // The bytes of the keys and of stored strings (each right after its key), back to back in
  // blocks that never move.
  std::vector<std::unique_ptr<char[]>> byte_blocks;
  char* bytes_next = nullptr;  // the free part of the last block
  size_t bytes_left = 0;

  size_t expected = 0;  // the number of items announced by yvdb_hash_table_reserve

  // The key index: open addressing, a power of two in size, at most half full. It holds the
  // items of the slots before `settled`.
  struct Slot {
    uint32_t hash;
    uint32_t item;  // slot + 1; 0 for a free slot
  };
  // Settling changes which items the table shows, not what it holds, so lookups and writing
  // settle a table they see as const.
  mutable std::vector<Slot, HugePageAllocator<Slot>> index;
  mutable size_t settled = 0;
};

YvdbHashTable::~YvdbHashTable() {
  for (size_t s = 0; s < n_slots; ++s) std::destroy_at(slot(s));
  for (YvdbItem* block : blocks) ::operator delete(block);
}

namespace {

// ---- The key index -------------------------------------------------------------------------

// The djb hash is spread over the slots by a multiplicative mix.
size_t index_start(uint32_t hash, size_t mask) {
  return static_cast<size_t>((uint64_t{hash} * 0x9e3779b97f4a7c15ull) >> 32) & mask;
}

void index_put(std::vector<YvdbHashTable::Slot, HugePageAllocator<YvdbHashTable::Slot>>& index, uint32_t hash, uint32_t item) {
  const size_t mask = index.size() - 1;
  size_t at = index_start(hash, mask);
  while (index[at].item != 0) at = (at + 1) & mask;
  index[at] = {hash, item};
}

// Makes the index large enough for every slot of the table while at most half full.
void index_grow(const YvdbHashTable* table) {
  std::vector<YvdbHashTable::Slot, HugePageAllocator<YvdbHashTable::Slot>>& index = table->index;
  const size_t wanted = std::max(table->n_slots, table->expected);
  if (wanted * 2 <= index.size()) return;
  size_t size = index.empty() ? 16 : index.size();
  while (wanted * 2 > size) size *= 2;
  std::vector<YvdbHashTable::Slot, HugePageAllocator<YvdbHashTable::Slot>> old = std::move(index);
  index.assign(size, YvdbHashTable::Slot{0, 0});
  for (const YvdbHashTable::Slot& slot : old)
    if (slot.item != 0) index_put(index, slot.hash, slot.item);
}

// `replacement`, in slot `replacement_slot`, takes the place of `old`: `old` leaves its parent's
// children, its own children lose it as a parent, and what it held is destroyed.
void replace_item(const YvdbHashTable* table, YvdbItem* old, YvdbItem* replacement,
                  size_t replacement_slot) {
  if (YvdbItem* parent = old->live_parent()) --parent->size;
  old->release_payload();
  old->kind = static_cast<uint32_t>(ItemKind::Replaced);
  old->size = 0;
  old->payload.replacement = replacement;
  old->assigned_index = static_cast<uint32_t>(replacement_slot);
  replacement->replacement = 1;
  ++table->n_replaced;
}

// Enters the items made since the last time into the index, each replacing an earlier item
// under the same key.
void settle(const YvdbHashTable* table) {
  if (table->settled == table->n_slots) return;
  index_grow(table);
  std::vector<YvdbHashTable::Slot, HugePageAllocator<YvdbHashTable::Slot>>& index = table->index;
  const size_t mask = index.size() - 1;
  // The index slots of the items a few places ahead come into the cache while one is entered.
  for (size_t s = table->settled; s < table->n_slots; ++s) {
    if (s + kAhead < table->n_slots)
      prefetch(&index[index_start(table->slot(s + kAhead)->hash_value, mask)], true);
    YvdbItem* item = table->slot(s);
    size_t at = index_start(item->hash_value, mask);
    for (;; at = (at + 1) & mask) {
      YvdbHashTable::Slot& entry = index[at];
      if (entry.item == 0) {
        entry = {item->hash_value, static_cast<uint32_t>(s + 1)};
        break;
      }
      if (entry.hash == item->hash_value) {
        YvdbItem* earlier = table->slot(entry.item - 1);
        if (earlier->key() == item->key()) {
          replace_item(table, earlier, item, s);
          entry.item = static_cast<uint32_t>(s + 1);
          break;
        }
      }
    }
  }
  table->settled = table->n_slots;
}

YvdbItem* index_find(const YvdbHashTable* table, std::string_view key) {
  settle(table);
  if (table->index.empty()) return nullptr;
  const uint32_t hash = djb_hash(key.data(), key.size());
  const size_t mask = table->index.size() - 1;
  for (size_t at = index_start(hash, mask);; at = (at + 1) & mask) {
    const YvdbHashTable::Slot& slot = table->index[at];
    if (slot.item == 0) return nullptr;
    if (slot.hash == hash) {
      YvdbItem* item = table->slot(slot.item - 1);
      if (item->key() == key) return item;
    }
  }
}

// Calls `visit(slot)` with the slot of each item the table shows, in insertion order, an item
// that replaced another in the other's place. The table must be settled.
template <typename F>
void for_each_shown_slot(const YvdbHashTable* table, F visit) {
  for (size_t s = 0; s < table->n_slots; ++s) {
    const YvdbItem* item = table->slot(s);
    if (table->n_replaced == 0) {
      visit(s);
      continue;
    }
    if (item->replacement) continue;
    size_t shown = s;
    while (item->item_kind() == ItemKind::Replaced) {
      shown = item->assigned_index;
      item = item->payload.replacement;
    }
    visit(shown);
  }
}

// ---- Storage -------------------------------------------------------------------------------

// `size` bytes of the table's storage. Blocks start small and double, up to 8 MiB; what is too
// large for a block gets its own.
char* table_new_bytes(YvdbHashTable* table, size_t size) {
  if (size > table->bytes_left) {
    constexpr size_t kFirst = 256;
    constexpr size_t kMaxShift = 15;  // at most 8 MiB a block
    const size_t n = table->byte_blocks.size();
    size_t block = kFirst << (n < kMaxShift ? n : kMaxShift);
    if (block < size) block = size;
    table->byte_blocks.emplace_back(new char[block]);
    advise_huge_pages(table->byte_blocks.back().get(), block);
    table->bytes_next = table->byte_blocks.back().get();
    table->bytes_left = block;
  }
  char* data = table->bytes_next;
  table->bytes_next += size;
  table->bytes_left -= size;
  return data;
}

// Makes a new item under `key` in the next slot, with `room` bytes of storage for its string
// value right after the key's bytes.
YvdbItem* insert_item(YvdbHashTable* table, std::string_view key, size_t room, char** room_bytes) {
  const size_t s = table->n_slots;
  const size_t block = YvdbHashTable::block_of(s);
  if (block == table->blocks.size()) {
    const size_t size = YvdbHashTable::block_size(block) * sizeof(YvdbItem);
    table->blocks.push_back(static_cast<YvdbItem*>(::operator new(size)));
    advise_huge_pages(table->blocks.back(), size);
  }
  char* bytes = key.size() + room == 0 ? nullptr : table_new_bytes(table, key.size() + room);
  if (!key.empty()) std::memcpy(bytes, key.data(), key.size());
  if (room != 0) *room_bytes = bytes + key.size();
  YvdbItem* item = new (table->slot(s)) YvdbItem{bytes, nullptr, {nullptr},
                                                 static_cast<uint32_t>(key.size()),
                                                 djb_hash(key.data(), key.size()), 0, 0,
                                                 static_cast<uint32_t>(ItemKind::Empty), 0};
  ++table->n_slots;
  return item;
}

// ---- Writing -------------------------------------------------------------------------------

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

// A table numbered for writing. Items are numbered bucket by bucket (one bucket per item, the
// item with hash h in bucket h mod n), and within a bucket latest first: counting down from each
// bucket's end in insertion order numbers every item. Sets each item's assigned_index, and
// points each parent at its children, in key order, in `children`.
struct Numbering {
  const YvdbHashTable* table = nullptr;
  std::vector<uint32_t, HugePageAllocator<uint32_t>> bucket_start;  // each bucket's first index
  std::vector<uint32_t, HugePageAllocator<uint32_t>> order;  // the items' slots in index order
  std::vector<const YvdbItem*> children;  // every parent's children, a parent's together
  const YvdbItem* item(size_t index) const { return table->slot(order[index]); }
};

// Puts the table's children, gathered in `numbering->children`, in groups by parent and in key
// order within a group, and points each parent at its group. Built while writing only: linking
// a child is then one step, however many children its parent has.
bool list_children(Numbering* numbering) {
  std::vector<const YvdbItem*>& children = numbering->children;
  std::sort(children.begin(), children.end(), [](const YvdbItem* a, const YvdbItem* b) {
    if (a->parent != b->parent) return std::less<const YvdbItem*>()(a->parent, b->parent);
    return compare_keys(a->key(), b->key()) < 0;
  });
  for (size_t i = 0; i < children.size();) {
    YvdbItem* parent = children[i]->parent;
    size_t end = i;
    while (end < children.size() && children[end]->parent == parent) ++end;
    // Each child was counted as it was linked; a list of another length is a fault of this
    // writer, and writing on would make a file whose child lists lie.
    if (end - i != parent->size) return false;
    parent->payload.children = &children[i];
    i = end;
  }
  return true;
}

bool number_items(const YvdbHashTable* table, Numbering* numbering, YError* error) {
  settle(table);
  const size_t n_items = table->n_slots - table->n_replaced;
  if (n_items > 0x7fffffff)
    return set_error(error, TableError::TooLarge,
                     "Too many items for one table of a table file");
  numbering->table = table;
  numbering->children.clear();
  // The loops touch items in insertion order, which is their order in memory; only the bucket
  // array is hit at random, and fetching a few steps ahead hides that latency.
  auto& bucket_start = numbering->bucket_start;
  bucket_start.assign(n_items, 0);
  const auto ahead = [&](size_t s) {
    if (s + kAhead < table->n_slots)
      prefetch(&bucket_start[table->slot(s + kAhead)->hash_value % n_items], true);
  };
  for_each_shown_slot(table, [&](size_t s) {
    ahead(s);
    ++bucket_start[table->slot(s)->hash_value % n_items];
  });
  uint32_t total = 0;
  for (size_t bucket = 0; bucket < n_items; ++bucket) {
    total += bucket_start[bucket];
    bucket_start[bucket] = total;
  }
  numbering->order.resize(n_items);
  for_each_shown_slot(table, [&](size_t s) {
    ahead(s);
    YvdbItem* item = table->slot(s);
    const uint32_t index = --bucket_start[item->hash_value % n_items];
    item->assigned_index = to_le32(index);
    numbering->order[index] = static_cast<uint32_t>(s);
    if (item->live_parent() != nullptr) numbering->children.push_back(item);
  });
  if (!list_children(numbering))
    return set_error(error, TableError::Invalid,
                     "Internal error: the child lists of a table do not match their counts");
  return true;
}

// An item's index in file form, or "no parent" for none.
uint32_t item_to_index(const YvdbItem* item) {
  if (item == nullptr) return to_le32(YVDB_NO_PARENT);
  return item->assigned_index;
}

std::string_view key_segment(const YvdbItem* item) {
  std::string_view segment = item->key();
  if (const YvdbItem* parent = item->live_parent()) segment.remove_prefix(parent->key_size);
  return segment;
}

bool check_segment(std::string_view segment, std::string_view key, YError* error) {
  if (segment.size() <= YVDB_MAX_KEY_SIZE) return true;
  std::string shown(key.substr(0, 40));
  if (shown.size() < key.size()) shown += "...";
  return set_error(error, TableError::TooLarge,
                   "The key '" + shown + "' is too long for a table file (" +
                       std::to_string(segment.size()) + " bytes in one part; at most 65535)");
}

// The value an item's box holds: its own value, byte-swapped when the file swaps, or null for a
// stored string (which reads the same in either byte order).
std::optional<Variant> swapped_value(const YvdbItem* item, bool byteswap) {
  const Variant* own = item->own_value();
  if (own == nullptr || !byteswap) return std::nullopt;
  return own->byteswap();
}

// The size of an item's boxed value: the value's normal form, a zero byte and its type string.
uint64_t boxed_size(const YvdbItem* item, const std::optional<Variant>& swapped) {
  if (swapped) return swapped->size() + 1 + swapped->type_string().size();
  if (const Variant* own = item->own_value()) return own->size() + 1 + own->type_string().size();
  return item->size + 2;  // the text's zero byte, the box's zero byte and "s"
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
  if (!check_segment(segment, item->key(), error)) return false;
  *key_start = static_cast<uint32_t>(*offset);
  *offset += segment.size();
  *type = YVDB_TYPE_NONE;
  *data = Pointer();
  uint64_t size = 0;
  uint32_t alignment = 1;
  if (item->has_value()) {
    *type = YVDB_TYPE_VALUE;
    alignment = YVDB_VALUE_ALIGNMENT;
    size = boxed_size(item, swapped_value(item, byteswap));
  } else if (item->has_children()) {
    *type = YVDB_TYPE_LIST;
    alignment = YVDB_LIST_ALIGNMENT;
    size = 4ull * item->size;
  } else if (const YvdbHashTable* nested_table = item->table()) {
    *type = YVDB_TYPE_TABLE;
    const uint64_t start = align_up(*offset, YVDB_HASH_ALIGNMENT);
    TableLayout nested;
    if (!lay_out_table(nested_table, start, byteswap, &nested, error)) return false;
    *data = {start, start + hash_block_size(nested.numbering.bucket_start.size())};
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
  const size_t n_items = layout->numbering.bucket_start.size();
  uint64_t offset = start + hash_block_size(n_items);
  for (size_t index = 0; index < n_items; ++index) {
    if (index + kAhead < n_items) prefetch(layout->numbering.item(index + kAhead));
    uint32_t key_start;
    uint8_t type;
    Pointer data;
    if (!lay_out_item(layout->numbering.item(index), byteswap, &offset, &key_start, &type, &data,
                      error))
      return false;
  }
  layout->end = offset;
  return true;
}

bool write_table(FileStream& out, const Numbering& numbering, bool byteswap, YError* error);

bool check_file_size(uint64_t size, YError* error) {
  if (size <= 0xffffffffu) return true;
  return set_error(error, TableError::TooLarge,
                   "The table file would be " + std::to_string(size) +
                       " bytes long; a table file must be smaller than 4 GiB");
}

// Writes an item's key segment and data, at the offsets lay_out_item gave them.
bool write_item_data(FileStream& out, const YvdbItem* item, bool byteswap, YError* error) {
  out.put(key_segment(item));
  if (item->has_value()) {
    out.align(YVDB_VALUE_ALIGNMENT);
    const std::optional<Variant> swapped = swapped_value(item, byteswap);
    const Variant* stored = swapped ? &*swapped : item->own_value();
    static constexpr char kBoxEnd[] = {'\0', 's'};
    if (stored == nullptr) {
      out.put(item->bytes + item->key_size, item->size);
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
  } else if (item->has_children()) {
    out.align(YVDB_LIST_ALIGNMENT);
    const YvdbItem* const* children = item->payload.children;
    for (size_t i = 0; i < item->size; ++i) {
      const uint32_t child_index = item_to_index(children[i]);
      out.put(&child_index, 4);
    }
  } else if (const YvdbHashTable* nested_table = item->table()) {
    out.align(YVDB_HASH_ALIGNMENT);
    Numbering nested;
    if (!number_items(nested_table, &nested, error)) return false;
    return write_table(out, nested, byteswap, error);
  }
  return true;
}

// Writes the table numbered in `numbering` at the current offset: its hash block, then every
// item's key and data. Placing the records finds every fault of the layout (a key segment too
// long, a file too large), so that nothing past the records is written for a table that cannot
// be made; the caller then drops what was written.
bool write_table(FileStream& out, const Numbering& numbering, bool byteswap, YError* error) {
  const size_t n_items = numbering.bucket_start.size();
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
  uint64_t offset = block_start + hash_block_size(n_items);
  for (size_t index = 0; index < n_items; ++index) {
    if (index + kAhead < n_items) prefetch(numbering.item(index + kAhead));
    const YvdbItem* item = numbering.item(index);
    unsigned char record[YVDB_HASH_ITEM_SIZE] = {};
    uint32_t key_start;
    uint8_t type;
    Pointer data;
    if (!lay_out_item(item, byteswap, &offset, &key_start, &type, &data, error)) return false;
    store_le32(record + YVDB_ITEM_HASH_OFFSET, item->hash_value);
    const uint32_t parent = item_to_index(item->live_parent());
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
    if (index + 2 * kAhead < n_items) prefetch(numbering.item(index + 2 * kAhead));
    if (index + kAhead < n_items) prefetch(numbering.item(index + kAhead)->bytes);
    if (!write_item_data(out, numbering.item(index), byteswap, error)) return false;
  }
  if (out.offset() != end)
    return set_error(error, TableError::Invalid,
                     "Internal error: the items of a table did not fill the space laid out for them");
  return true;
}

// The file header for the root table at `root`.
void file_header(bool byteswap, const Pointer& root, unsigned char (&header)[YVDB_HEADER_SIZE]) {
  // The signature announces the byte order the values are stored in: the host's, or the other
  // one when swapping.
  bool values_little_endian = host_is_little_endian != byteswap;
  store_le32(header, values_little_endian ? YVDB_SIGNATURE_0 : YVDB_SWAPPED_SIGNATURE_0);
  store_le32(header + 4, values_little_endian ? YVDB_SIGNATURE_1 : YVDB_SWAPPED_SIGNATURE_1);
  store_le32(header + 8, YVDB_VERSION);
  store_le32(header + 12, 0);
  store_pointer(header + YVDB_HEADER_ROOT_OFFSET, root);
}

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
  file_header(byteswap,
              {YVDB_HEADER_SIZE, YVDB_HEADER_SIZE + hash_block_size(numbering.bucket_start.size())},
              header);
  out.put(header, sizeof header);
  return write_table(out, numbering, byteswap, error) && out.finish();
}

bool item_is_empty(const YvdbItem* item) {
  return item->item_kind() == ItemKind::Empty && item->size == 0;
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
  if (n_items > table->expected) table->expected = n_items;
}

YvdbItem* yvdb_hash_table_insert(YvdbHashTable* table, std::string_view key) {
  return insert_item(table, key, 0, nullptr);
}

YvdbItem* yvdb_hash_table_insert_string(YvdbHashTable* table, std::string_view key,
                                        std::string_view text) {
  // A text that is no valid string value is refused by the value constructor, with its warning;
  // one too long to be stored after its key becomes a value of its own.
  const bool valid = text.find('\0') == std::string_view::npos && detail::utf8_valid(text);
  if (!valid || text.size() >= kMaxItemSize) {
    YvdbItem* item = insert_item(table, key, 0, nullptr);
    yvdb_item_set_value(item, Variant::new_string(text));
    return item;
  }
  // The value's normal form is the text, which has been checked, and one zero byte.
  char* bytes;
  YvdbItem* item = insert_item(table, key, text.size() + 1, &bytes);
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  item->kind = static_cast<uint32_t>(ItemKind::String);
  item->size = static_cast<uint32_t>(text.size() + 1);
  return item;
}

YvdbItem* yvdb_hash_table_lookup(const YvdbHashTable* table, std::string_view key) {
  return index_find(table, key);
}

size_t yvdb_hash_table_size(const YvdbHashTable* table) {
  settle(table);
  return table->n_slots - table->n_replaced;
}

std::string_view yvdb_item_key(const YvdbItem* item) { return item->key(); }

std::optional<Variant> yvdb_item_value(const YvdbItem* item) {
  if (const Variant* own = item->own_value()) return *own;
  if (item->item_kind() != ItemKind::String) return std::nullopt;
  return Variant::new_string(std::string_view(item->bytes + item->key_size, item->size - 1));
}

void yvdb_item_set_value(YvdbItem* item, Variant value) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, item_is_empty(item));
  item->payload.value = new Variant(std::move(value));
  item->kind = static_cast<uint32_t>(ItemKind::Value);
}

void yvdb_item_set_hash_table(YvdbItem* item, YvdbHashTablePtr table) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, item_is_empty(item));
  item->payload.table = new YvdbHashTablePtr(std::move(table));
  item->kind = static_cast<uint32_t>(ItemKind::Table);
}

void yvdb_item_set_parent(YvdbItem* item, YvdbItem* parent) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, item->key().starts_with(parent->key()));
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, !parent->has_value() && !parent->has_table());
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, item->live_parent() == nullptr);
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, parent->size < kMaxItemSize);
  item->parent = parent;
  ++parent->size;
}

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
