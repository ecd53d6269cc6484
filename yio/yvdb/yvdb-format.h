// The on-disk records of a table file, shared by the writer (yio/yvdb/yvdb-builder) and the
// reader of the base library (base/io/table_reader).
//
// A table file is a read-only, hashed, hierarchical key/value table in one file. Every structural
// integer in it (header words, pointers, hash block words, bucket entries, item fields, child
// indices) is unsigned and little-endian, whatever the host and whatever the byte order of the
// stored values. All offsets are 32-bit absolute file offsets, so a file is smaller than 4 GiB.
//
// Layout:
//
//   header (24 bytes at offset 0)
//     signature  8 bytes  "YVariant" when the stored values are little-endian; each 4-byte half
//                         reversed ("raVYtnai") when they are big-endian
//     version    4 bytes  0
//     options    4 bytes  0
//     root       pointer  the root table's hash block
//
//   pointer (8 bytes): start, end — the data is the bytes [start, end). The writer only ever
//   writes pointers that designate at least one byte.
//
//   hash block (one per table, aligned to 4)
//     bloom header  4 bytes   bits 27..31 the bloom shift, bits 0..26 the number B of bloom words
//     n_buckets     4 bytes   N
//     bloom words   4 × B
//     buckets       4 × N     the index of each bucket's first item
//     items         24 × M    the hash items, indexed from 0
//   The writer puts one bucket per item (N = M), bloom shift 5 and no bloom words, so an empty
//   table is the eight bytes 00 00 00 28 00 00 00 00. The items of bucket b are the indices
//   buckets[b] up to buckets[b + 1] (the last bucket runs to the end of the items); an item with
//   hash h lies in bucket h mod N.
//
//   hash item (24 bytes)
//     hash_value  4 bytes  djb hash of the item's full key
//     parent      4 bytes  index of the parent item in the same block, or YVDB_NO_PARENT
//     key_start   4 bytes  file offset of the key segment
//     key_size    2 bytes  length of the key segment
//     type        1 byte   'v' value, 'L' child list, 'H' nested table, 0 for an item with none
//     unused      1 byte   0
//     value       pointer  the item's data (zero for an item with no type)
//
//   A key segment is raw bytes, no terminator, no alignment. An item's full key is the segments
//   of its parent chain joined from the topmost ancestor down; an item with a parent stores only
//   the part of its key after the parent's key.
//
//   item data
//     'v'  aligned 8: the item's value boxed in a "v" and serialised in normal form, numbers in
//          the byte order the signature announces; the box carries the value's type
//     'L'  aligned 4: one 32-bit index per child, in ascending byte order of the children's keys
//     'H'  aligned 4: the nested table's hash block; its items are indexed within that block
//
// Bytes between blocks are zero; the gap before a block is 0 to 7 bytes. The order of the blocks
// after the header is not part of the format: everything is found through pointers.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/core/little_endian.h"

namespace yarvel {

inline constexpr uint32_t YVDB_HEADER_SIZE = 24;
inline constexpr uint32_t YVDB_POINTER_SIZE = 8;
inline constexpr uint32_t YVDB_HASH_HEADER_SIZE = 8;
inline constexpr uint32_t YVDB_HASH_ITEM_SIZE = 24;

/// The signature words of a file whose values are little-endian ("YVar" "iant" read as
/// little-endian words) and of one whose values are big-endian (each half reversed).
inline constexpr uint32_t YVDB_SIGNATURE_0 = 0x72615659u;
inline constexpr uint32_t YVDB_SIGNATURE_1 = 0x746e6169u;
inline constexpr uint32_t YVDB_SWAPPED_SIGNATURE_0 = 0x59566172u;
inline constexpr uint32_t YVDB_SWAPPED_SIGNATURE_1 = 0x69616e74u;

inline constexpr uint32_t YVDB_VERSION = 0;
inline constexpr uint32_t YVDB_NO_PARENT = 0xffffffffu;

/// The bloom header: shift in the top five bits, word count below.
inline constexpr uint32_t YVDB_BLOOM_SHIFT = 5;
inline constexpr uint32_t YVDB_BLOOM_SHIFT_BIT = 27;
inline constexpr uint32_t YVDB_BLOOM_COUNT_MASK = (1u << YVDB_BLOOM_SHIFT_BIT) - 1;

/// Item types.
inline constexpr uint8_t YVDB_TYPE_NONE = 0;
inline constexpr uint8_t YVDB_TYPE_VALUE = 'v';
inline constexpr uint8_t YVDB_TYPE_LIST = 'L';
inline constexpr uint8_t YVDB_TYPE_TABLE = 'H';

/// Alignment of the blocks.
inline constexpr uint32_t YVDB_HASH_ALIGNMENT = 4;
inline constexpr uint32_t YVDB_LIST_ALIGNMENT = 4;
inline constexpr uint32_t YVDB_VALUE_ALIGNMENT = 8;

/// The largest key segment a hash item can describe.
inline constexpr uint32_t YVDB_MAX_KEY_SIZE = 0xffff;

// The records below are in file form: every field holds its little-endian bytes. Read and write
// them through yvdb_load_le*/yvdb_store_le* so that the code is the same on any host; the loads
// take byte pointers so that a record at a misaligned offset of a hostile file is still read
// safely.

struct yvdb_pointer {
  uint32_t start;
  uint32_t end;
};

struct yvdb_header {
  uint32_t signature[2];
  uint32_t version;
  uint32_t options;
  yvdb_pointer root;
};

struct yvdb_hash_item {
  uint32_t hash_value;
  uint32_t parent;
  uint32_t key_start;
  uint16_t key_size;
  uint8_t type;
  uint8_t unused;
  yvdb_pointer value;
};

static_assert(sizeof(yvdb_pointer) == YVDB_POINTER_SIZE);
static_assert(sizeof(yvdb_header) == YVDB_HEADER_SIZE);
static_assert(sizeof(yvdb_hash_item) == YVDB_HASH_ITEM_SIZE);

// Field offsets, for code that reads records out of raw bytes.
inline constexpr uint32_t YVDB_HEADER_ROOT_OFFSET = 16;
inline constexpr uint32_t YVDB_ITEM_HASH_OFFSET = 0;
inline constexpr uint32_t YVDB_ITEM_PARENT_OFFSET = 4;
inline constexpr uint32_t YVDB_ITEM_KEY_START_OFFSET = 8;
inline constexpr uint32_t YVDB_ITEM_KEY_SIZE_OFFSET = 12;
inline constexpr uint32_t YVDB_ITEM_TYPE_OFFSET = 14;
inline constexpr uint32_t YVDB_ITEM_VALUE_OFFSET = 16;

/// The key hash: h = h × 33 + byte from 5381, each byte taken as a signed 8-bit number, modulo
/// 2^32. The writer stores it for every item's full key; the reader uses it to pick the bucket.
inline uint32_t djb_hash(const char* key, size_t size) {
  auto byte = [key](size_t i) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
  };
  // Eight steps at a time, h * 33^8 + b0 * 33^7 + ... + b6 * 33 + b7, which is the same sum
  // modulo 2^32 with one multiplication on the chain of dependent steps instead of eight; then
  // four at a time the same way.
  uint32_t h = 5381;
  size_t i = 0;
  for (; i + 8 <= size; i += 8)
    h = h * 1954312449u + byte(i) * 3963737313u + byte(i + 1) * 1291467969u +
        byte(i + 2) * 39135393u + byte(i + 3) * 1185921u + byte(i + 4) * 35937u +
        byte(i + 5) * 1089u + byte(i + 6) * 33u + byte(i + 7);
  if (i + 4 <= size) {
    h = h * 1185921u + byte(i) * 35937u + byte(i + 1) * 1089u + byte(i + 2) * 33u + byte(i + 3);
    i += 4;
  }
  for (; i < size; ++i) h = h * 33 + byte(i);
  return h;
}

}  // namespace yarvel
