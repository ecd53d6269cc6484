// TableReader: reads a table file (records in yio/yvdb/yvdb-format.h) in place, over shared
// bytes or a mapped file. Nothing is parsed up front: opening checks the header and the root
// hash block, and each lookup hashes the key and scans its one bucket.
//
// The file is treated as hostile: every pointer, index and length is checked before it is used,
// so a damaged or crafted file gives errors (or missing keys), never a crash or a read out of
// bounds. Values are made over the file's bytes without copying (unless the file's values are
// in the other byte order) and keep those bytes — a mapping included — alive while they live.
//
// A TableReader is one table of a file: the root table, or a nested table opened from an item.
// It is cheap to copy; every copy shares the file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <yarvel/core/error.h>
#include <yarvel/core/variant.h>
#include <yarvel/core/variant_bytes.h>

namespace yarvel {

/// Errors of table files.
enum class TableError { Invalid, NotFound, TooLarge };
/// The domain of TableError codes.
constexpr ErrorDomain error_domain(TableError) { return {"yarvel-table"}; }

/// A table file read in place: items by full key or by index, each holding a value, a list of
/// children or a nested table. Copies share the bytes.
class TableReader {
 public:
  /// What an item holds.
  enum class Kind {
    None,     // nothing (an item written without value, children or table)
    Value,    // a typed value
    List,     // a list of child items
    Table,    // a nested table
    Invalid,  // a type byte this reader does not know
  };

  /// An empty table (no items).
  TableReader() = default;

  /// The root table of the table file in `bytes`. Fails (TableError::Invalid) when the bytes do
  /// not start with a valid header and root hash block.
  static std::optional<TableReader> open(BytesRef bytes, YError* error);
  /// The root table of the table file at `path`, mapped read-only. File errors are FileError
  /// values; anything but a regular file (a FIFO, a device) is refused without waiting or
  /// reading, with "Failed to read file 'PATH': Not a regular file"; a file that is not a table
  /// file fails with TableError::Invalid naming the file.
  /// With `populate`, the mapping's page tables are filled at once: worth it for a caller that
  /// will look up many keys at random (about 3 ms for 74 MB), not for one that reads a few.
  static std::optional<TableReader> open_file(const std::string& path, YError* error,
                                              bool populate = false);

  /// Whether the file's values are stored in the other byte order than the host's (they are
  /// swapped, and so copied, when read).
  bool byteswapped() const { return byteswapped_; }
  /// The bytes of the whole file.
  const BytesRef& bytes() const { return bytes_; }

  /// The number of items of this table (entries of its hash block).
  uint32_t n_items() const { return n_items_; }
  /// The full key of every item whose key can be read, in stored order.
  std::vector<std::string> list_keys() const;

  /// The index of the item with full key `key`, or none.
  std::optional<uint32_t> lookup(std::string_view key) const;
  /// Whether an item has the full key `key`.
  bool has_key(std::string_view key) const { return lookup(key).has_value(); }

  // Items by index (< n_items(); an index out of range reads as an invalid item).

  /// The full key of item `index`, or none when its key cannot be read.
  std::optional<std::string> item_key(uint32_t index) const;
  /// The key segment of item `index`: its name relative to its parent (the whole key without
  /// one). Empty when it cannot be read.
  std::string_view item_segment(uint32_t index) const;
  /// The parent of item `index`, or none.
  std::optional<uint32_t> item_parent(uint32_t index) const;
  /// Asks the processor to fetch item `index`'s record, or with `contents` the key segment and
  /// the value that its record points to, for a caller about to read many items.
  void prefetch_item(uint32_t index, bool contents) const;
  /// The stored hash of item `index`'s full key (0 for an index out of range).
  uint32_t item_hash(uint32_t index) const;
  /// The stored bytes of item `index`'s value: the boxed value in normal form, its type string
  /// last. Empty when the item holds no value or its data lies outside the file.
  std::span<const uint8_t> item_value_box(uint32_t index) const;
  /// What item `index` holds.
  Kind item_kind(uint32_t index) const;
  /// The value of item `index` (the stored "v" box opened, in the host's byte order).
  std::optional<Variant> item_value(uint32_t index, YError* error = nullptr) const;
  /// The children of item `index`, in stored order (ascending key order).
  std::optional<std::vector<uint32_t>> item_children(uint32_t index, YError* error = nullptr) const;
  /// The nested table of item `index`.
  std::optional<TableReader> item_table(uint32_t index, YError* error = nullptr) const;

  // Items by full key. A missing key fails with TableError::NotFound, an item of another kind or
  // with damaged data with TableError::Invalid.

  /// The value of the item `key`.
  std::optional<Variant> get_value(std::string_view key, YError* error = nullptr) const;
  /// The names (key segments, relative to the item) of the children of `key`, in stored order.
  std::optional<std::vector<std::string>> list_children(std::string_view key,
                                                        YError* error = nullptr) const;
  /// The nested table of the item `key`.
  std::optional<TableReader> get_table(std::string_view key, YError* error = nullptr) const;

 private:
  // The item record `index`, or null when out of range.
  const uint8_t* item_record(uint32_t index) const;
  bool key_matches(uint32_t index, std::string_view key) const;
  static std::optional<TableReader> open_block(const BytesRef& bytes, bool byteswapped,
                                               uint32_t start, uint32_t end, YError* error);

  BytesRef bytes_;
  const uint8_t* data_ = nullptr;  // bytes_->data() and bytes_->size(), held for lookups
  size_t size_ = 0;
  bool byteswapped_ = false;
  uint32_t n_buckets_ = 0;
  uint64_t bucket_magic_ = 0;  // 2^64 / n_buckets_ rounded up: h mod n_buckets_ without a division
  uint32_t n_items_ = 0;
  uint32_t buckets_offset_ = 0;  // file offset of the bucket array
  uint32_t items_offset_ = 0;    // file offset of the first hash item
};

}  // namespace yarvel
