// The table builder: item tables assembled in memory and written as one table file (the records
// are in yio/yvdb/yvdb-format.h).
//
// A compiler creates item tables, inserts items by key, gives each item a value, a nested table
// or child items, and finally hands the root table to yvdb_table_write_contents, which computes
// the layout of the whole file first and then writes its bytes in order through an atomic file,
// replacing the target in one piece.
//
// Item tables are shared by reference count (YvdbHashTablePtr): the creator holds one reference
// and an item with the table attached holds another. A table owns its items; destroying a table
// destroys them. Items iterate in insertion order, so the same input gives the same file bytes on
// every run and every machine.
//
// Refused preconditions log a critical warning in "Yarvel-YIO" and change nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/variant.h"

namespace yarvel {

struct YvdbHashTable;
using YvdbHashTablePtr = std::shared_ptr<YvdbHashTable>;

/// The value of an item: none, a value of its own, or a string value whose normal form (the
/// text and one zero byte) lies in the item table's storage, as yvdb_hash_table_insert_string
/// makes it. Reading it (`*value`, `value->`) gives the value as a YVariant of its own.
class YvdbValue {
 public:
  YvdbValue() = default;
  YvdbValue(YVariant value) : own_(std::make_unique<YVariant>(std::move(value))) {}
  /// A string value over `size` bytes of normal form (the text and its zero byte) that live as
  /// long as the value is used.
  static YvdbValue stored_string(const unsigned char* bytes, uint32_t size) {
    YvdbValue value;
    value.text_ = bytes;
    value.text_size_ = size;
    return value;
  }

  explicit operator bool() const { return own_ != nullptr || text_ != nullptr; }
  YVariant operator*() const {
    if (own_) return *own_;
    return YVariant::new_string(std::string_view(reinterpret_cast<const char*>(text_), text_size_ - 1));
  }
  struct Arrow {
    YVariant value;
    const YVariant* operator->() const { return &value; }
  };
  Arrow operator->() const { return {**this}; }

  /// The value of its own, or null for none or a stored string.
  const YVariant* own() const { return own_.get(); }
  /// A stored string's normal form, or null.
  const unsigned char* text() const { return text_; }
  uint32_t text_size() const { return text_size_; }

 private:
  std::unique_ptr<YVariant> own_;
  const unsigned char* text_ = nullptr;
  uint32_t text_size_ = 0;
};

/// One entry of an item table. At most one of `value`, `table` and `child` is set. An item does
/// not own its parent or its children: every item belongs to its item table.
struct YvdbItem {
  std::string_view key;             // the full key, in the table's key storage
  uint32_t hash_value = 0;          // djb_hash of key
  uint32_t assigned_index = 0;      // index in the table's hash block, little-endian form; set while writing
  YvdbItem* parent = nullptr;       // the parent item, or none
  YvdbItem* sibling = nullptr;      // the next child of the same parent, in key order
  YvdbValue value;                  // the item's value, or none
  YvdbHashTablePtr table;           // the nested table, or none
  YvdbItem* child = nullptr;        // the first child, or none
};

/// An item table: a map from full key to item that owns both, iterated in insertion order.
struct YvdbHashTable {
  /// Items in insertion order; re-inserting a key replaces the item in its slot.
  std::vector<YvdbItem*> items;

  // Storage and key index, used through the yvdb_hash_table_* operations only.
  std::vector<std::unique_ptr<YvdbItem[]>> pool;  // items are made in blocks
  size_t pool_used = 0;                           // items made in the last block
  size_t pool_left = 0;                           // items still free in the last block
  // The bytes of the keys, and of the string values made by yvdb_hash_table_insert_string
  // (each right after its key), back to back in blocks that never move; items view them.
  std::vector<std::unique_ptr<char[]>> byte_blocks;
  char* bytes_next = nullptr;  // the free part of the last block
  size_t bytes_left = 0;
  size_t expected = 0;     // the number of items announced by yvdb_hash_table_reserve
  struct Slot {
    uint32_t hash;
    uint32_t item;  // index in `items` + 1; 0 for a free slot
  };
  // The key index: open addressing, a power of two in size, at most half full. It is brought up
  // to date only when it is asked (a lookup, or an insert whose key may be present): items
  // from `indexed` on are not in it yet. A filter over the key hashes of all items, kept up to
  // date at every insert, tells which keys are surely absent.
  mutable std::vector<Slot> index;
  mutable size_t indexed = 0;
  std::vector<uint64_t> filter;  // one word per hash, a power of two in size
  size_t filter_capacity = 0;    // items the filter is sized for
};

/// A new empty item table. With a parent, also inserts an item `name` into the parent and
/// attaches the new table to it (the item takes its own reference; the caller keeps one).
YvdbHashTablePtr yvdb_hash_table_new(YvdbHashTable* parent, std::string_view name);

/// Announces that `table` will hold about `n_items` items, so that its storage is made at that
/// size at once rather than grown. Optional; the table stays the same map either way.
void yvdb_hash_table_reserve(YvdbHashTable* table, size_t n_items);

/// Inserts a new empty item under `key` and returns it. An item already stored under that key is
/// replaced and destroyed (it is first taken out of its parent's child list, and its children
/// lose their parent link, so that no destroyed item stays referred to).
YvdbItem* yvdb_hash_table_insert(YvdbHashTable* table, std::string_view key);

/// Inserts an item as yvdb_hash_table_insert does and gives it the string value `text`.
YvdbItem* yvdb_hash_table_insert_string(YvdbHashTable* table, std::string_view key,
                                        std::string_view text);

/// The item stored under `key`, or null.
YvdbItem* yvdb_hash_table_lookup(const YvdbHashTable* table, std::string_view key);

/// The item shares `value`. Refused unless the item has no value, no table and no child.
void yvdb_item_set_value(YvdbItem* item, YVariant value);

/// The item takes a reference to `table`. Refused unless the item has no value, no table and no
/// child.
void yvdb_item_set_hash_table(YvdbItem* item, YvdbHashTablePtr table);

/// Links `item` into `parent`'s child list, which stays in ascending byte order of keys. Refused
/// unless the parent's key is a prefix of the item's key, the parent has no value and no table,
/// and the item has no parent and no sibling yet. Parent and child must be items of the same
/// table (not checked).
void yvdb_item_set_parent(YvdbItem* item, YvdbItem* parent);

/// The whole table file for `root`, with values byte-swapped when `byteswap` is set. Fails
/// (TableError::TooLarge) for a key segment over 65535 bytes or a file of 4 GiB or more.
std::optional<std::string> yvdb_table_get_contents(const YvdbHashTable* root, bool byteswap,
                                                   YError* error);

/// The table file for `root`, handed on in pieces: `start` is told its size, then `piece`
/// receives its bytes in order. The bytes of large values are not copied: they come from the
/// items' values, so a file of large values costs little more memory than the values. Stops at
/// the first callback that returns false; returns false then, or with `error` set when the file
/// cannot be laid out.
bool yvdb_table_write_pieces(const YvdbHashTable* root, bool byteswap,
                             const std::function<bool(uint64_t size)>& start,
                             const std::function<bool(std::string_view piece)>& piece,
                             YError* error);

/// Writes the table file for `root` to `filename`, replacing any file there in one piece; on
/// failure nothing is written and an existing file is left as it was. Returns false on error.
bool yvdb_table_write_contents(const YvdbHashTable* root, const std::string& filename,
                               bool byteswap, YError* error);

}  // namespace yarvel
