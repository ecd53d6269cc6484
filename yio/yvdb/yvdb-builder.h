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

#include <yarvel/core/error.h>
#include <yarvel/core/variant.h>
#include "base/io/table_reader.h"

namespace yarvel {

struct YvdbHashTable;
using YvdbHashTablePtr = std::shared_ptr<YvdbHashTable>;

/// One entry of an item table: a key with a value, a nested table, child items or nothing. Items
/// belong to their table, which hands them out by pointer; a pointer stays valid until the table
/// is destroyed or the item is replaced.
struct YvdbItem;

/// A new empty item table. With a parent, also inserts an item `name` into the parent and
/// attaches the new table to it (the item takes its own reference; the caller keeps one).
YvdbHashTablePtr yvdb_hash_table_new(YvdbHashTable* parent, std::string_view name);

/// Announces that `table` will hold about `n_items` items, so that its storage is made at that
/// size at once rather than grown. Optional; the table stays the same map either way.
void yvdb_hash_table_reserve(YvdbHashTable* table, size_t n_items);

/// Inserts a new empty item under `key` and returns it. An item already stored under that key is
/// replaced: the new item takes its place in the insertion order, the old one leaves its
/// parent's child list, its children lose their parent link, and it is destroyed (a pointer to
/// it must not be used again).
YvdbItem* yvdb_hash_table_insert(YvdbHashTable* table, std::string_view key);

/// Inserts an item as yvdb_hash_table_insert does and gives it the string value `text`.
YvdbItem* yvdb_hash_table_insert_string(YvdbHashTable* table, std::string_view key,
                                        std::string_view text);

/// The item stored under `key`, or null.
YvdbItem* yvdb_hash_table_lookup(const YvdbHashTable* table, std::string_view key);

/// The number of items in `table`, a replaced item counted once.
size_t yvdb_hash_table_size(const YvdbHashTable* table);

/// The item's full key.
std::string_view yvdb_item_key(const YvdbItem* item);

/// A copy of the item's value, or none.
std::optional<Variant> yvdb_item_value(const YvdbItem* item);

/// The item shares `value`. Refused unless the item has no value, no table and no child.
void yvdb_item_set_value(YvdbItem* item, Variant value);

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
