#include "yio/yvdb/yvdb-builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <variant>

#include <sanitizer/asan_interface.h>

#include "base/core/file.h"
#include "base/core/huge_pages.h"
#include "base/core/log.h"
#include "base/core/tricks.h"
#include "base/core/variant_serialised.h"
#include "yio/yvdb/yvdb-format.h"

namespace yarvel {

namespace {

enum class ItemKind {
  Empty,     // nothing, or child items
  String,    // a string value stored right after the key
  Value,     // a value of its own
  Table,     // a nested table
  Replaced,  // taken over by a later item under the same key; kept only to be followed
};

// A replaced item's successor: the item that took its place, and where it is stored.
struct Replacement {
  YvdbItem* item;
  uint32_t handle;
};

// The parts of an item that most items lack, kept apart so that an item with only a key and a
// string costs its header and its bytes.
struct ItemLinks {
  // What the item holds instead of a stored string: a value or a nested table of its own, or,
  // once replaced, its successor.
  std::variant<std::monostate, Variant, YvdbHashTablePtr, Replacement> payload;
  std::unique_ptr<const std::string> long_key;  // a key too long for the header's size field
  YvdbItem* parent = nullptr;  // as linked; a parent that was replaced counts as none
  // While a file is written: the item's children, in the table's child lists, and the item's
  // index in its hash block, in file form.
  const YvdbItem* const* children = nullptr;
  uint32_t index = 0;
  uint32_t n_children : 31 = 0;
  uint32_t replacement : 1 = 0;  // took the place of an earlier item in the insertion order
};

// Key and string sizes the header holds; a longer key is kept in the item's links, a longer
// string as a value of its own.
constexpr uint16_t kLongKey = 0xffff;
constexpr size_t kMaxStoredText = 0xfffe;

// The most children an item can have; a table with more would be far over the largest table
// file anyway.
constexpr uint32_t kMaxChildren = (1u << 28) - 1;

// Loops over a large table touch memory at random (index slots, buckets, items in index order);
// each step asks for the memory of the step this many places ahead, so that the cache misses of
// many steps overlap instead of following one another (off with YARVEL_WITHOUT=prefetch).
constexpr size_t kAhead = 16;

constexpr size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

// An item is a 16-byte header in its table's storage, followed by the bytes of its key and of a
// stored string (without the string's zero byte). A table of a million keys with short string
// values thus costs little more than its keys and values: the rest of an item's state, which
// few items have, is in its links. An item made without a string is one that will get a value,
// a nested table or children, so its links are made at once in the storage right after its key
// rather than allocated apart; a string item's links, rarely needed, are allocated when they are.
struct YvdbItem {
  YvdbItem(uint32_t hash, uint16_t key_size, uint16_t text_size)
      : hash_value(hash), key_size(key_size), text_size(text_size) {}
  YvdbItem(const YvdbItem&) = delete;
  YvdbItem& operator=(const YvdbItem&) = delete;
  ~YvdbItem() {
    if (has_inline_links())
      std::destroy_at(links);
    else
      delete links;
  }

  ItemLinks* links = nullptr;
  uint32_t hash_value;  // djb_hash of the key
  uint16_t key_size;    // the key's size, or kLongKey for a key kept in the links
  uint16_t text_size;   // a stored string's normal form (the text and one zero byte), or 0

  const char* inline_bytes() const { return reinterpret_cast<const char*>(this + 1); }
  size_t inline_key_size() const { return key_size == kLongKey ? 0 : key_size; }
  // Where the links of an item without a stored string are kept, if they are kept inline.
  static size_t inline_links_offset(size_t inline_key) { return align8(sizeof(YvdbItem) + inline_key); }
  bool has_inline_links() const {
    // A pointer into the table's own storage cannot come from the heap.
    return text_size == 0 && links != nullptr &&
           reinterpret_cast<const std::byte*>(links) ==
               reinterpret_cast<const std::byte*>(this) + inline_links_offset(inline_key_size());
  }
  // The bytes the item takes in its table's storage.
  size_t footprint() const {
    if (has_inline_links()) return inline_links_offset(inline_key_size()) + sizeof(ItemLinks);
    return align8(sizeof(YvdbItem) + inline_key_size() + (text_size == 0 ? 0 : text_size - 1));
  }
  std::string_view key() const {
    if (key_size == kLongKey) return *links->long_key;
    return {inline_bytes(), key_size};
  }
  std::string_view text() const { return {inline_bytes() + inline_key_size(), size_t{text_size} - 1u}; }

  ItemKind item_kind() const {
    if (links) {
      if (std::holds_alternative<Variant>(links->payload)) return ItemKind::Value;
      if (std::holds_alternative<YvdbHashTablePtr>(links->payload)) return ItemKind::Table;
      if (std::holds_alternative<Replacement>(links->payload)) return ItemKind::Replaced;
    }
    return text_size != 0 ? ItemKind::String : ItemKind::Empty;
  }
  bool has_value() const { return item_kind() == ItemKind::String || item_kind() == ItemKind::Value; }
  bool has_table() const { return item_kind() == ItemKind::Table; }
  uint32_t n_children() const { return links ? links->n_children : 0; }
  bool has_children() const { return item_kind() == ItemKind::Empty && n_children() != 0; }
  const Variant* own_value() const { return links ? std::get_if<Variant>(&links->payload) : nullptr; }
  const YvdbHashTable* table() const {
    const YvdbHashTablePtr* table = links ? std::get_if<YvdbHashTablePtr>(&links->payload) : nullptr;
    return table ? table->get() : nullptr;
  }
  const Replacement* successor() const { return links ? std::get_if<Replacement>(&links->payload) : nullptr; }
  bool is_replacement() const { return links && links->replacement != 0; }
  ItemLinks& own_links() {
    if (!links) links = new ItemLinks();
    return *links;
  }
  // The parent, unless none was linked or it has been replaced since.
  YvdbItem* live_parent() const {
    YvdbItem* parent = links ? links->parent : nullptr;
    return parent != nullptr && parent->item_kind() != ItemKind::Replaced ? parent : nullptr;
  }
};

static_assert(sizeof(void*) != 8 || sizeof(YvdbItem) == 16);

// An item table: items in insertion order, in storage blocks that never move, and a key index.
//
// Inserting only appends: whether the key was there before is found out when the table is next
// asked about its keys (a lookup, or writing the file). Settling the table then enters the new
// items in the key index, and an item whose key is already there replaces the earlier one. A
// million inserts thus cost a million appends. A table that is written without ever having been
// asked needs no index at all: the items are numbered as if every key were new, and only when
// two items of one bucket have the same key is the table settled and numbered again.
struct YvdbHashTable {
  YvdbHashTable() = default;
  YvdbHashTable(const YvdbHashTable&) = delete;
  YvdbHashTable& operator=(const YvdbHashTable&) = delete;
  ~YvdbHashTable();

  // An item is named by a 32-bit handle: its block in the high bits, its offset in 8-byte units
  // in the low ones. Blocks start small and double up to 8 MiB.
  static constexpr unsigned kOffsetBits = 20;
  static constexpr size_t kMaxBlock = size_t{8} << kOffsetBits;
  static constexpr size_t kMaxBlocks = (size_t{1} << (32 - kOffsetBits)) - 1;
  struct BlockFree {
    std::align_val_t alignment;
    size_t size;
    void operator()(std::byte* p) const {
      ASAN_UNPOISON_MEMORY_REGION(p, size);
      ::operator delete(p, alignment);
    }
  };
  struct Block {
    std::unique_ptr<std::byte, BlockFree> data;
    size_t size;
    size_t used;
  };
  static uint32_t handle(size_t block, size_t offset) {
    return static_cast<uint32_t>(block << kOffsetBits | offset >> 3);
  }
  YvdbItem* item_at(uint32_t handle) const {
    std::byte* data = blocks[handle >> kOffsetBits].data.get();
    return reinterpret_cast<YvdbItem*>(data + (size_t{handle & ((1u << kOffsetBits) - 1)} << 3));
  }

  // A place in the insertion order: an offset in a block.
  struct Cursor {
    size_t block = 0;
    size_t offset = 0;
  };
  // Calls `visit(item, handle)` for each item from `from` on, in insertion order.
  template <typename F>
  void for_each_item(Cursor from, F visit) const {
    for (size_t b = from.block; b < blocks.size(); ++b) {
      std::byte* data = blocks[b].data.get();
      for (size_t at = b == from.block ? from.offset : 0; at < blocks[b].used;) {
        YvdbItem* item = reinterpret_cast<YvdbItem*>(data + at);
        const size_t footprint = item->footprint();  // read first: `visit` may destroy the item
        visit(item, handle(b, at));
        at += footprint;
      }
    }
  }
  Cursor end() const { return blocks.empty() ? Cursor{} : Cursor{blocks.size() - 1, blocks.back().used}; }

  std::vector<Block> blocks;
  size_t n_items = 0;             // items made, replaced ones included
  mutable size_t n_replaced = 0;  // grows as the table is settled

  size_t expected = 0;  // the number of items announced by yvdb_hash_table_reserve

  // The key index: open addressing, a power of two in size, at most half full. It holds the
  // items made before `settled`, and is made at the first lookup.
  struct Slot {
    uint32_t hash;
    uint32_t item;  // handle + 1; 0 for a free slot
  };
  // Settling changes which items the table shows, not what it holds, so lookups and writing
  // settle a table they see as const.
  mutable std::vector<Slot, HugePageAllocator<Slot>> index;
  mutable Cursor settled;
  mutable size_t n_settled = 0;
};

YvdbHashTable::~YvdbHashTable() {
  for_each_item({}, [](YvdbItem* item, uint32_t) { std::destroy_at(item); });
}

namespace {

// ---- The key index -------------------------------------------------------------------------

// The djb hash is spread over the slots by a multiplicative mix.
size_t index_start(uint32_t hash, size_t mask) {
  return static_cast<size_t>((uint64_t{hash} * 0x9e3779b97f4a7c15ull) >> 32) & mask;
}

using Index = std::vector<YvdbHashTable::Slot, HugePageAllocator<YvdbHashTable::Slot>>;

void index_put(Index& index, uint32_t hash, uint32_t item) {
  const size_t mask = index.size() - 1;
  size_t at = index_start(hash, mask);
  while (index[at].item != 0) at = (at + 1) & mask;
  index[at] = {hash, item};
}

// Makes the index large enough for every item of the table while at most half full.
void index_grow(const YvdbHashTable* table) {
  Index& index = table->index;
  const size_t wanted = std::max(table->n_items, table->expected);
  if (wanted * 2 <= index.size()) return;
  size_t size = index.empty() ? 16 : index.size();
  while (wanted * 2 > size) size *= 2;
  Index old = std::move(index);
  index.assign(size, YvdbHashTable::Slot{0, 0});
  for (const YvdbHashTable::Slot& slot : old)
    if (slot.item != 0) index_put(index, slot.hash, slot.item);
}

// `replacement`, stored at `handle`, takes the place of `old`: `old` leaves its parent's
// children, its own children lose it as a parent, and what it held is destroyed.
void replace_item(const YvdbHashTable* table, YvdbItem* old, YvdbItem* replacement, uint32_t handle) {
  if (YvdbItem* parent = old->live_parent()) --parent->links->n_children;
  ItemLinks& links = old->own_links();
  links.payload = Replacement{replacement, handle};
  links.n_children = 0;
  replacement->own_links().replacement = 1;
  ++table->n_replaced;
}

// Enters the items made since the last time into the index, each replacing an earlier item
// under the same key.
void settle(const YvdbHashTable* table) {
  if (table->n_settled == table->n_items) return;
  index_grow(table);
  Index& index = table->index;
  const size_t mask = index.size() - 1;
  table->for_each_item(table->settled, [&](YvdbItem* item, uint32_t handle) {
    for (size_t at = index_start(item->hash_value, mask);; at = (at + 1) & mask) {
      YvdbHashTable::Slot& entry = index[at];
      if (entry.item == 0) {
        entry = {item->hash_value, handle + 1};
        return;
      }
      if (entry.hash == item->hash_value) {
        YvdbItem* earlier = table->item_at(entry.item - 1);
        if (earlier->key() == item->key()) {
          replace_item(table, earlier, item, handle);
          entry.item = handle + 1;
          return;
        }
      }
    }
  });
  table->settled = table->end();
  table->n_settled = table->n_items;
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
      YvdbItem* item = table->item_at(slot.item - 1);
      if (item->key() == key) return item;
    }
  }
}

// Calls `visit(item, handle)` for each item the table shows, in insertion order, an item that
// replaced another in the other's place. Items not yet settled show as they are.
template <typename F>
void for_each_shown_item(const YvdbHashTable* table, F visit) {
  if (table->n_replaced == 0) return table->for_each_item({}, visit);
  table->for_each_item({}, [&](YvdbItem* item, uint32_t handle) {
    if (item->is_replacement()) return;
    while (const Replacement* next = item->successor()) {
      handle = next->handle;
      item = next->item;
    }
    visit(item, handle);
  });
}

// Holds each value given to push() back for kAhead pushes before handing it to `work`, so that
// the memory its work will touch, asked for when it is pushed, has come meanwhile.
template <typename T, typename F>
class Delayed {
 public:
  explicit Delayed(F work) : work_(work) {}
  void push(const T& value) {
    T& slot = ring_[pushed_++ % kAhead];
    if (pushed_ > kAhead) work_(slot);
    slot = value;
  }
  void finish() {
    for (size_t i = pushed_ > kAhead ? pushed_ - kAhead : 0; i < pushed_; ++i) work_(ring_[i % kAhead]);
    pushed_ = 0;
  }

 private:
  F work_;
  T ring_[kAhead];
  size_t pushed_ = 0;
};

// ---- Storage -------------------------------------------------------------------------------

// Room for an item of `size` bytes at the end of the table's storage, and its handle. Blocks
// start small and double up to kMaxBlock; a block of whole huge pages is aligned to them. Under
// the address sanitizer, the parts of a block that hold no item are poisoned, so that a read
// past an item's bytes is caught as if every item had been allocated alone.
std::byte* table_new_item(YvdbHashTable* table, size_t size, uint32_t* handle) {
  const size_t footprint = align8(size);
  if (table->blocks.empty() || table->blocks.back().size - table->blocks.back().used < footprint) {
    constexpr size_t kFirst = 256;
    constexpr size_t kHugePage = size_t{2} << 20;
    const size_t n = table->blocks.size();
    // Past the handles' reach (32 GiB of items, eight times the largest file) the table is
    // out of memory as surely as when the system refuses.
    if (n == YvdbHashTable::kMaxBlocks) throw std::bad_alloc();
    size_t block_size = std::min(kFirst << std::min<size_t>(n, 15), YvdbHashTable::kMaxBlock);
    while (block_size < footprint) block_size *= 2;
    const std::align_val_t alignment{block_size >= kHugePage ? kHugePage : alignof(std::max_align_t)};
    std::unique_ptr<std::byte, YvdbHashTable::BlockFree> data(
        static_cast<std::byte*>(::operator new(block_size, alignment)), {alignment, block_size});
    advise_huge_pages(data.get(), block_size);
    ASAN_POISON_MEMORY_REGION(data.get(), block_size);
    table->blocks.push_back({std::move(data), block_size, 0});
  }
  YvdbHashTable::Block& block = table->blocks.back();
  *handle = YvdbHashTable::handle(table->blocks.size() - 1, block.used);
  std::byte* room = block.data.get() + block.used;
  ASAN_UNPOISON_MEMORY_REGION(room, size);
  block.used += footprint;
  return room;
}

// Makes a new item under `key` at the end of the table, with a stored string `text` unless
// `text` is null.
YvdbItem* insert_item(YvdbHashTable* table, std::string_view key, const std::string_view* text) {
  const bool long_key = key.size() >= kLongKey;
  const size_t inline_key = long_key ? 0 : key.size();
  const size_t text_bytes = text ? text->size() : 0;
  const size_t size = text ? sizeof(YvdbItem) + inline_key + text_bytes
                           : YvdbItem::inline_links_offset(inline_key) + sizeof(ItemLinks);
  uint32_t handle;
  std::byte* room = table_new_item(table, size, &handle);
  YvdbItem* item = new (room) YvdbItem(djb_hash(key.data(), key.size()),
                                       static_cast<uint16_t>(long_key ? kLongKey : key.size()),
                                       static_cast<uint16_t>(text ? text->size() + 1 : 0));
  if (!text) item->links = new (room + YvdbItem::inline_links_offset(inline_key)) ItemLinks();
  char* bytes = reinterpret_cast<char*>(item + 1);
  if (long_key)
    item->own_links().long_key = std::make_unique<const std::string>(key);
  else if (!key.empty())
    std::memcpy(bytes, key.data(), key.size());
  if (text_bytes != 0) std::memcpy(bytes + inline_key, text->data(), text_bytes);
  ++table->n_items;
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
// bucket's end in insertion order numbers every item. Sets the index in the links of every item
// that has links, and points each parent at its children, in key order, in `children`.
struct Numbering {
  const YvdbHashTable* table = nullptr;
  std::vector<uint32_t, HugePageAllocator<uint32_t>> bucket_start;  // each bucket's first index
  // The items in index order, each with its hash, so that a bucket's hashes are compared
  // without a visit to its items.
  struct Entry {
    uint32_t handle;
    uint32_t hash;
  };
  std::vector<Entry, HugePageAllocator<Entry>> order;
  std::vector<const YvdbItem*> children;  // every parent's children, a parent's together
  const YvdbItem* item(size_t index) const { return table->item_at(order[index].handle); }
  size_t bucket_end(size_t bucket) const {
    return bucket + 1 < bucket_start.size() ? bucket_start[bucket + 1] : order.size();
  }
};

// Puts the table's children, gathered in `numbering->children`, in groups by parent and in key
// order within a group, and points each parent at its group. Built while writing only: linking
// a child is then one step, however many children its parent has.
bool list_children(Numbering* numbering) {
  std::vector<const YvdbItem*>& children = numbering->children;
  std::sort(children.begin(), children.end(), [](const YvdbItem* a, const YvdbItem* b) {
    if (a->links->parent != b->links->parent)
      return std::less<const YvdbItem*>()(a->links->parent, b->links->parent);
    return compare_keys(a->key(), b->key()) < 0;
  });
  for (size_t i = 0; i < children.size();) {
    YvdbItem* parent = children[i]->links->parent;
    size_t end = i;
    while (end < children.size() && children[end]->links->parent == parent) ++end;
    // Each child was counted as it was linked; a list of another length is a fault of this
    // writer, and writing on would make a file whose child lists lie.
    if (end - i != parent->n_children()) return false;
    parent->links->children = &children[i];
    i = end;
  }
  return true;
}

// Numbers the items the table shows as `n_items` buckets. The loops walk the items in insertion
// order, which is their order in memory; only the buckets and the order are hit at random, and
// each step's bucket is fetched a few steps ahead.
void place_items(const YvdbHashTable* table, size_t n_items, Numbering* numbering) {
  numbering->table = table;
  numbering->children.clear();
  auto& bucket_start = numbering->bucket_start;
  bucket_start.assign(n_items, 0);
  if (n_items == 0) {
    numbering->order.clear();
    return;
  }
  struct Placed {
    YvdbItem* item;
    uint32_t handle;
    uint32_t bucket;
  };
  auto delayed = [&](auto work) {
    return Delayed<Placed, decltype(work)>(work);
  };
  auto count = delayed([&](const Placed& p) { ++bucket_start[p.bucket]; });
  auto visit = [&](auto& step) {
    for_each_shown_item(table, [&](YvdbItem* item, uint32_t handle) {
      const uint32_t bucket = item->hash_value % n_items;
      prefetch(&bucket_start[bucket], true);
      step.push({item, handle, bucket});
    });
    step.finish();
  };
  visit(count);
  uint32_t total = 0;
  for (size_t bucket = 0; bucket < n_items; ++bucket) {
    total += bucket_start[bucket];
    bucket_start[bucket] = total;
  }
  numbering->order.resize(n_items);
  auto place = delayed([&](const Placed& p) {
    const uint32_t index = --bucket_start[p.bucket];
    numbering->order[index] = {p.handle, p.item->hash_value};
    if (ItemLinks* links = p.item->links) {
      links->index = to_le32(index);
      if (p.item->live_parent() != nullptr) numbering->children.push_back(p.item);
    }
  });
  visit(place);
}

// Whether two items of one bucket may have the same key: they do when both hash and key are
// equal. A bucket of many items is not searched and counts as one that may.
bool may_hold_equal_keys(const Numbering& numbering) {
  constexpr size_t kMaxSearched = 64;
  const size_t n_buckets = numbering.bucket_start.size();
  for (size_t bucket = 0; bucket < n_buckets; ++bucket) {
    const size_t start = numbering.bucket_start[bucket], end = numbering.bucket_end(bucket);
    if (end - start < 2) continue;
    if (end - start > kMaxSearched) return true;
    for (size_t i = start; i < end; ++i)
      for (size_t j = i + 1; j < end; ++j)
        if (numbering.order[i].hash == numbering.order[j].hash &&
            numbering.item(i)->key() == numbering.item(j)->key())
          return true;
  }
  return false;
}

bool number_items(const YvdbHashTable* table, Numbering* numbering, YError* error) {
  if (table->n_items > 0x7fffffff)
    return set_error(error, TableError::TooLarge,
                     "Too many items for one table of a table file");
  // A table never asked about its keys is numbered as if they were all new; if they are not,
  // it is settled and numbered again.
  const bool unsettled = table->n_settled == 0 && table->n_items != 0;
  if (unsettled) place_items(table, table->n_items, numbering);
  if (!unsettled || may_hold_equal_keys(*numbering)) {
    settle(table);
    place_items(table, table->n_items - table->n_replaced, numbering);
  }
  if (!list_children(numbering))
    return set_error(error, TableError::Invalid,
                     "Internal error: the child lists of a table do not match their counts");
  return true;
}

// An item's index in file form, or "no parent" for none.
uint32_t item_to_index(const YvdbItem* item) {
  if (item == nullptr) return to_le32(YVDB_NO_PARENT);
  return item->links->index;
}

std::string_view key_segment(const YvdbItem* item) {
  std::string_view segment = item->key();
  if (const YvdbItem* parent = item->live_parent()) segment.remove_prefix(parent->key().size());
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
  return item->text_size + 2u;  // the text's zero byte, the box's zero byte and "s"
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
// Sets the item's key start, type and data pointer. The layout of a nested table goes to
// `nested`, when given, for the writing of the table to use again.
bool lay_out_item(const YvdbItem* item, bool byteswap, uint64_t* offset, uint32_t* key_start,
                  uint8_t* type, Pointer* data, TableLayout* nested, YError* error) {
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
    size = 4ull * item->n_children();
  } else if (const YvdbHashTable* nested_table = item->table()) {
    *type = YVDB_TYPE_TABLE;
    const uint64_t start = align_up(*offset, YVDB_HASH_ALIGNMENT);
    TableLayout layout;
    if (!lay_out_table(nested_table, start, byteswap, &layout, error)) return false;
    *data = {start, start + hash_block_size(layout.numbering.bucket_start.size())};
    *offset = layout.end;
    if (nested) *nested = std::move(layout);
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
                      nullptr, error))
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

// Writes an item's key segment and data, at the offsets lay_out_item gave them; a nested table
// as numbered in `nested`.
bool write_item_data(FileStream& out, const YvdbItem* item, bool byteswap, const Numbering* nested,
                     YError* error) {
  out.put(key_segment(item));
  if (item->has_value()) {
    out.align(YVDB_VALUE_ALIGNMENT);
    const std::optional<Variant> swapped = swapped_value(item, byteswap);
    const Variant* stored = swapped ? &*swapped : item->own_value();
    static constexpr char kBoxEnd[] = {'\0', 's'};
    if (stored == nullptr) {
      // The stored text, its zero byte and the box's end.
      static constexpr char kTextEnd[] = {'\0', '\0', 's'};
      out.put(item->text());
      out.put(kTextEnd, sizeof kTextEnd);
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
    const YvdbItem* const* children = item->links->children;
    for (size_t i = 0; i < item->n_children(); ++i) {
      const uint32_t child_index = item_to_index(children[i]);
      out.put(&child_index, 4);
    }
  } else if (item->table() != nullptr) {
    out.align(YVDB_HASH_ALIGNMENT);
    return write_table(out, *nested, byteswap, error);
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
  // the cache while one is placed. The numberings of the nested tables, made to place them,
  // are kept for writing them.
  std::vector<TableLayout> nested;
  uint64_t offset = block_start + hash_block_size(n_items);
  for (size_t index = 0; index < n_items; ++index) {
    if (index + kAhead < n_items) prefetch(numbering.item(index + kAhead));
    const YvdbItem* item = numbering.item(index);
    unsigned char record[YVDB_HASH_ITEM_SIZE] = {};
    uint32_t key_start;
    uint8_t type;
    Pointer data;
    TableLayout* nested_layout = item->table() != nullptr ? &nested.emplace_back() : nullptr;
    if (!lay_out_item(item, byteswap, &offset, &key_start, &type, &data, nested_layout, error))
      return false;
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

  size_t next_nested = 0;
  for (size_t index = 0; index < n_items; ++index) {
    if (index + kAhead < n_items) {
      const char* ahead = reinterpret_cast<const char*>(numbering.item(index + kAhead));
      prefetch(ahead);
      prefetch(ahead + 63);
    }
    const YvdbItem* item = numbering.item(index);
    const Numbering* nested_numbering = item->table() != nullptr ? &nested[next_nested++].numbering : nullptr;
    if (!write_item_data(out, item, byteswap, nested_numbering, error)) return false;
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
  return item->item_kind() == ItemKind::Empty && item->n_children() == 0;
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
  return insert_item(table, key, nullptr);
}

YvdbItem* yvdb_hash_table_insert_string(YvdbHashTable* table, std::string_view key,
                                        std::string_view text) {
  // A text that is no valid string value is refused by the value constructor, with its warning;
  // one too long to be stored after its key becomes a value of its own.
  const bool valid = text.find('\0') == std::string_view::npos && detail::utf8_valid(text);
  if (!valid || text.size() > kMaxStoredText) {
    YvdbItem* item = insert_item(table, key, nullptr);
    yvdb_item_set_value(item, Variant::new_string(text));
    return item;
  }
  // The value's normal form is the text, which has been checked, and one zero byte.
  return insert_item(table, key, &text);
}

YvdbItem* yvdb_hash_table_lookup(const YvdbHashTable* table, std::string_view key) {
  return index_find(table, key);
}

size_t yvdb_hash_table_size(const YvdbHashTable* table) {
  settle(table);
  return table->n_items - table->n_replaced;
}

std::string_view yvdb_item_key(const YvdbItem* item) { return item->key(); }

std::optional<Variant> yvdb_item_value(const YvdbItem* item) {
  if (const Variant* own = item->own_value()) return *own;
  if (item->item_kind() != ItemKind::String) return std::nullopt;
  return Variant::new_string(item->text());
}

void yvdb_item_set_value(YvdbItem* item, Variant value) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, item_is_empty(item));
  item->own_links().payload = std::move(value);
}

void yvdb_item_set_hash_table(YvdbItem* item, YvdbHashTablePtr table) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, item_is_empty(item));
  item->own_links().payload = std::move(table);
}

void yvdb_item_set_parent(YvdbItem* item, YvdbItem* parent) {
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, item->key().starts_with(parent->key()));
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, !parent->has_value() && !parent->has_table());
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, item->live_parent() == nullptr);
  Y_RETURN_IF_FAIL(LOG_DOMAIN_YIO, parent->n_children() < kMaxChildren);
  item->own_links().parent = parent;
  ++parent->own_links().n_children;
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
