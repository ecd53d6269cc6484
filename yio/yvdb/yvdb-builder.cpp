#include "yio/yvdb/yvdb-builder.h"

#include <sys/mman.h>

#include <cstring>
#include <deque>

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

uint32_t from_le32(uint32_t v) {
  unsigned char bytes[4];
  std::memcpy(bytes, &v, 4);
  return load_le32(bytes);
}

// Byte-wise key order, bytes as unsigned values; a prefix sorts first. std::string's compare
// goes through char_traits<char>, which compares as unsigned char.
int compare_keys(std::string_view a, std::string_view b) { return a.compare(b); }

// The pieces of the file being laid out: one per block, in file order. The bytes of small chunks
// live in the builder's arena, so that a file of a million items does not cost two million
// separate allocations.
struct FileChunk {
  uint64_t offset = 0;
  uint64_t size = 0;
  unsigned char* data = nullptr;
};

struct FileBuilder {
  std::deque<FileChunk> chunks;  // first in, first out: file order
  uint64_t offset = YVDB_HEADER_SIZE;
  bool byteswap = false;

  // Address space for the largest file, reserved untouched: when the reservation can be made,
  // the bytes at file offset o are image[o], so the chunks are laid out as the file itself (the
  // padding between them never written, hence zero) and serialising copies nothing. Only the
  // pages written are ever backed by memory. Without it, chunk data lives in the arena below.
  static constexpr uint64_t kImageSize = uint64_t{1} << 32;
  unsigned char* image = nullptr;

  // A builder that hands its file on in pieces (yvdb_table_write_pieces) lays it out without
  // the image and borrows the bytes of large values from the items instead of copying them.
  bool borrow = false;

  explicit FileBuilder(bool reserve_image = true) {
    if (!reserve_image) return;
    if constexpr (sizeof(size_t) > 4) {
      void* map = mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (map != MAP_FAILED) {
        image = static_cast<unsigned char*>(map);
        // Large pages, where the system grants them, spare a fault per 4 KiB of a large file;
        // the first 2 MiB keep small pages, so that a small file touches no more than it needs.
        constexpr uint64_t kSmall = uint64_t{2} << 20;
        madvise(image + kSmall, kImageSize - kSmall, MADV_HUGEPAGE);
      }
    }
  }
  ~FileBuilder() {
    if (image != nullptr) munmap(image, kImageSize);
  }
  FileBuilder(const FileBuilder&) = delete;
  FileBuilder& operator=(const FileBuilder&) = delete;

  // Storage for chunk data, in blocks that never move. Within a block, chunk data lies as it
  // lies in the file: the `gap` bytes of padding before a chunk are kept, zeroed, in front of it.
  std::vector<std::unique_ptr<unsigned char[]>> arena;
  size_t arena_left = 0;
  unsigned char* arena_next = nullptr;

  bool in_image(uint64_t offset, uint64_t size) const {
    return image != nullptr && offset + size <= kImageSize;
  }

  unsigned char* take(uint64_t offset, uint64_t size, uint64_t gap) {
    if (in_image(offset, size)) return image + offset;
    constexpr size_t kBlock = 1 << 20;
    if (size > kBlock / 4) {
      arena.emplace_back(new unsigned char[size]);
      return arena.back().get();
    }
    if (gap + size > arena_left) {
      arena.emplace_back(new unsigned char[kBlock]);
      arena_next = arena.back().get();
      arena_left = kBlock;
      gap = 0;
    }
    std::memset(arena_next, 0, gap);
    unsigned char* data = arena_next + gap;
    arena_next += gap + size;
    arena_left -= gap + size;
    return data;
  }

  // Appends `size` bytes at `offset`, `gap` bytes after the end of the last chunk, and returns
  // their buffer. Bytes that follow the last chunk's in the same block extend that chunk (its
  // padding included), so a file of a million items is a few hundred chunks, not millions.
  unsigned char* add_chunk(uint64_t offset, uint64_t size, uint64_t gap) {
    unsigned char* data = take(offset, size, gap);
    if (!chunks.empty()) {
      FileChunk& last = chunks.back();
      if (last.data + last.size + gap == data && last.offset + last.size + gap == offset) {
        last.size += gap + size;
        return data;
      }
    }
    FileChunk& chunk = chunks.emplace_back();
    chunk.offset = offset;
    chunk.size = size;
    chunk.data = data;
    return data;
  }
};

struct Pointer {
  uint64_t start = 0;
  uint64_t end = 0;
};

void store_pointer(unsigned char* p, const Pointer& pointer) {
  store_le32(p, static_cast<uint32_t>(pointer.start));
  store_le32(p + 4, static_cast<uint32_t>(pointer.end));
}

std::unique_ptr<FileBuilder> file_builder_new(bool byteswap, bool borrow = false) {
  auto fb = std::make_unique<FileBuilder>(!borrow);
  fb->byteswap = byteswap;
  fb->borrow = borrow;
  return fb;
}

// Reserves `size` bytes aligned to `alignment` at the end of the file and returns the buffer to
// fill (zeroed), or null for a size of 0, which allocates nothing and leaves `pointer` unset.
unsigned char* file_builder_allocate(FileBuilder* fb, uint32_t alignment, uint64_t size,
                                     Pointer* pointer) {
  if (size == 0) return nullptr;
  const uint64_t gap = (alignment - fb->offset % alignment) % alignment;
  fb->offset += gap;
  unsigned char* data = fb->add_chunk(fb->offset, size, gap);
  // The image is fresh memory, zero until written, and each of its bytes is written at most
  // once; only arena memory has to be cleared.
  if (!fb->in_image(fb->offset, size)) std::memset(data, 0, size);
  pointer->start = fb->offset;
  pointer->end = fb->offset + size;
  fb->offset += size;
  return data;
}

// A key segment: its bytes placed at the current offset, without alignment or terminator.
bool file_builder_add_string(FileBuilder* fb, std::string_view segment, uint32_t* start,
                             uint16_t* size, std::string_view key, YError* error) {
  if (segment.size() > YVDB_MAX_KEY_SIZE) {
    std::string shown(key.substr(0, 40));
    if (shown.size() < key.size()) shown += "...";
    return set_error(error, ErrorDomain::Table, TableError::TooLarge,
                     "The key '" + shown + "' is too long for a table file (" +
                         std::to_string(segment.size()) + " bytes in one part; at most 65535)");
  }
  *start = static_cast<uint32_t>(fb->offset);
  *size = static_cast<uint16_t>(segment.size());
  if (segment.empty()) return true;
  std::memcpy(fb->add_chunk(fb->offset, segment.size(), 0), segment.data(), segment.size());
  fb->offset += segment.size();
  return true;
}

// The value boxed in a "v" in normal form, byte-swapped first when the builder swaps. A boxed
// value's normal form is the value's normal form, a zero byte and the value's type string, so
// the box is stored straight into the chunk rather than built as a value first.
void file_builder_add_boxed(FileBuilder* fb, const unsigned char* bytes, size_t size,
                            const std::string& type, Pointer* pointer) {
  unsigned char* data =
      file_builder_allocate(fb, YVDB_VALUE_ALIGNMENT, size + 1 + type.size(), pointer);
  if (size != 0) std::memcpy(data, bytes, size);
  data[size] = '\0';
  std::memcpy(data + size + 1, type.data(), type.size());
}

void file_builder_add_value(FileBuilder* fb, const YVariant& value, Pointer* pointer) {
  std::optional<YVariant> swapped;
  if (fb->byteswap) swapped = value.byteswap();
  const YVariant& stored = swapped ? *swapped : value;
  // Values built in memory already hold their normal form; copying it directly spares touching
  // the value's reference count.
  if (stored.is_trusted()) {
    // A large value of an item (not a swapped copy, which goes with this call) is borrowed:
    // its bytes become a chunk of their own, followed by the box's zero byte and type string.
    constexpr size_t kBorrowedSize = 64 * 1024;
    if (fb->borrow && !swapped && stored.size() >= kBorrowedSize) {
      const std::string& type = stored.type_string();
      fb->offset += (YVDB_VALUE_ALIGNMENT - fb->offset % YVDB_VALUE_ALIGNMENT) % YVDB_VALUE_ALIGNMENT;
      FileChunk& chunk = fb->chunks.emplace_back();
      chunk.offset = fb->offset;
      chunk.size = stored.size();
      chunk.data = const_cast<unsigned char*>(stored.data().data());
      pointer->start = fb->offset;
      fb->offset += stored.size();
      Pointer tail;
      unsigned char* data = file_builder_allocate(fb, 1, 1 + type.size(), &tail);
      data[0] = '\0';
      std::memcpy(data + 1, type.data(), type.size());
      pointer->end = tail.end;
      return;
    }
    file_builder_add_boxed(fb, stored.data().data(), stored.size(), stored.type_string(), pointer);
    return;
  }
  const std::string& type = stored.type_string();
  const size_t size = stored.size();
  unsigned char* data = file_builder_allocate(fb, YVDB_VALUE_ALIGNMENT, size + 1 + type.size(), pointer);
  stored.store(data);
  data[size] = '\0';
  std::memcpy(data + size + 1, type.data(), type.size());
}

const std::string& string_type() {
  static const std::string type = "s";
  return type;
}

// An item's index in file form, or "no parent" for none.
uint32_t item_to_index(const YvdbItem* item) {
  if (item == nullptr) return to_le32(YVDB_NO_PARENT);
  return item->assigned_index;
}

// The hash block: header, bloom words, buckets, items. Returns the block's buffer and sets the
// parts' positions within it.
unsigned char* file_builder_allocate_for_hash(FileBuilder* fb, uint32_t n_buckets,
                                              uint32_t n_items, uint32_t bloom_shift,
                                              uint32_t n_bloom_words, unsigned char** bloom_filter,
                                              unsigned char** hash_buckets,
                                              unsigned char** hash_items, Pointer* pointer) {
  uint64_t size = YVDB_HASH_HEADER_SIZE + 4ull * n_bloom_words + 4ull * n_buckets +
                  uint64_t{YVDB_HASH_ITEM_SIZE} * n_items;
  unsigned char* block = file_builder_allocate(fb, YVDB_HASH_ALIGNMENT, size, pointer);
  store_le32(block, (bloom_shift << YVDB_BLOOM_SHIFT_BIT) | n_bloom_words);
  store_le32(block + 4, n_buckets);
  *bloom_filter = block + YVDB_HASH_HEADER_SIZE;
  *hash_buckets = *bloom_filter + 4ull * n_bloom_words;
  *hash_items = *hash_buckets + 4ull * n_buckets;
  return block;
}

bool file_builder_add_hash(FileBuilder* fb, const YvdbHashTable* table, Pointer* pointer,
                           YError* error);

bool file_builder_add_item(FileBuilder* fb, const YvdbItem* item, unsigned char* record,
                           YError* error) {
  store_le32(record + YVDB_ITEM_HASH_OFFSET, item->hash_value);
  uint32_t parent = item_to_index(item->parent);
  std::memcpy(record + YVDB_ITEM_PARENT_OFFSET, &parent, 4);

  std::string_view segment = item->key;
  if (item->parent != nullptr) segment.remove_prefix(item->parent->key.size());
  uint32_t key_start;
  uint16_t key_size;
  if (!file_builder_add_string(fb, segment, &key_start, &key_size, item->key, error)) return false;
  store_le32(record + YVDB_ITEM_KEY_START_OFFSET, key_start);
  store_le16(record + YVDB_ITEM_KEY_SIZE_OFFSET, key_size);

  uint8_t type = YVDB_TYPE_NONE;
  Pointer data;
  if (item->value) {
    YVDB_ASSERT(item->child == nullptr && item->table == nullptr);
    if (const YVariant* own = item->value.own())
      file_builder_add_value(fb, *own, &data);
    else  // a string reads the same in either byte order
      file_builder_add_boxed(fb, item->value.text(), item->value.text_size(), string_type(), &data);
    type = YVDB_TYPE_VALUE;
  } else if (item->child != nullptr) {
    YVDB_ASSERT(item->table == nullptr);
    uint64_t n_children = 0;
    for (YvdbItem* child = item->child; child != nullptr; child = child->sibling) ++n_children;
    unsigned char* list = file_builder_allocate(fb, YVDB_LIST_ALIGNMENT, 4 * n_children, &data);
    uint64_t written = 0;
    for (YvdbItem* child = item->child; child != nullptr; child = child->sibling) {
      uint32_t child_index = item_to_index(child);
      std::memcpy(list + 4 * written++, &child_index, 4);
    }
    YVDB_ASSERT(written == n_children);
    type = YVDB_TYPE_LIST;
  } else if (item->table != nullptr) {
    type = YVDB_TYPE_TABLE;
    if (!file_builder_add_hash(fb, item->table.get(), &data, error)) return false;
  }
  // An item with none of the three keeps type 0 and a zero pointer, so a reader finds neither a
  // value, nor children, nor a table in it.
  record[YVDB_ITEM_TYPE_OFFSET] = type;
  store_pointer(record + YVDB_ITEM_VALUE_OFFSET, data);
  return true;
}

bool file_builder_add_hash(FileBuilder* fb, const YvdbHashTable* table, Pointer* pointer,
                           YError* error) {
  const size_t n_items = table->items.size();
  if (n_items > 0x7fffffff)
    return set_error(error, ErrorDomain::Table, TableError::TooLarge,
                     "Too many items for one table of a table file");
  // Count the items of each bucket (one bucket per item). The loops below touch items in
  // insertion order, which is their order in memory; only the bucket array is hit at random,
  // and fetching a few steps ahead hides that latency.
  constexpr size_t kAhead = 8;
  std::vector<uint32_t> bucket_start(n_items);
  for (size_t i = 0; i < n_items; ++i) {
    if (i + kAhead < n_items)
      __builtin_prefetch(&bucket_start[table->items[i + kAhead]->hash_value % n_items], 1);
    ++bucket_start[table->items[i]->hash_value % n_items];
  }

  // First pass: items are numbered bucket by bucket, and within a bucket latest first, so the
  // earliest item of a bucket takes the bucket's last place: counting down from each bucket's
  // end in insertion order numbers every item. `order` lists the items in index order;
  // afterwards bucket_start holds each bucket's first index.
  uint32_t total = 0;
  for (size_t bucket = 0; bucket < n_items; ++bucket) {
    total += bucket_start[bucket];
    bucket_start[bucket] = total;
  }
  std::unique_ptr<const YvdbItem*[]> order(new const YvdbItem*[n_items]);
  for (size_t i = 0; i < n_items; ++i) {
    if (i + kAhead < n_items)
      __builtin_prefetch(&bucket_start[table->items[i + kAhead]->hash_value % n_items], 1);
    YvdbItem* item = table->items[i];
    const uint32_t index = --bucket_start[item->hash_value % n_items];
    item->assigned_index = to_le32(index);
    order[index] = item;
  }

  unsigned char* bloom_filter;
  unsigned char* hash_buckets;
  unsigned char* hash_items;
  file_builder_allocate_for_hash(fb, static_cast<uint32_t>(n_items), static_cast<uint32_t>(n_items),
                                 YVDB_BLOOM_SHIFT, 0, &bloom_filter, &hash_buckets, &hash_items,
                                 pointer);

  // Second pass, in index order, counting from 0 again.
  bool ok = true;
  uint32_t index = 0;
  for (size_t bucket = 0; bucket < n_items && ok; ++bucket) {
    store_le32(hash_buckets + 4ull * bucket, index);
    YVDB_ASSERT(index == bucket_start[bucket]);
    const uint32_t bucket_end = static_cast<size_t>(bucket) + 1 < n_items
                                    ? bucket_start[bucket + 1]
                                    : static_cast<uint32_t>(n_items);
    for (; index < bucket_end && ok; ++index) {
      // The items a few places ahead, then their bytes, come into the cache while this one is
      // written.
      if (index + 2 * kAhead < n_items) __builtin_prefetch(order[index + 2 * kAhead]);
      if (index + kAhead < n_items) {
        const YvdbItem* ahead = order[index + kAhead];
        __builtin_prefetch(ahead->key.data());
        __builtin_prefetch(ahead->value.text());
      }
      const YvdbItem* item = order[index];
      unsigned char* record = hash_items + uint64_t{YVDB_HASH_ITEM_SIZE} * index;
      const YVariant* own = item->value.own();
      // A value without parent (every item of a large flat table), whose bytes go as they are:
      // its whole key, then its boxed value. Any other item takes the general way.
      if (!item->value || item->parent != nullptr || item->key.size() > YVDB_MAX_KEY_SIZE ||
          (own != nullptr && (!own->is_trusted() || fb->byteswap))) {
        YVDB_ASSERT(index == from_le32(item->assigned_index));
        ok = file_builder_add_item(fb, item, record, error);
        continue;
      }
      store_le32(record + YVDB_ITEM_HASH_OFFSET, item->hash_value);
      store_le32(record + YVDB_ITEM_PARENT_OFFSET, YVDB_NO_PARENT);
      uint32_t key_start;
      uint16_t key_size;
      file_builder_add_string(fb, item->key, &key_start, &key_size, {}, error);
      store_le32(record + YVDB_ITEM_KEY_START_OFFSET, key_start);
      store_le16(record + YVDB_ITEM_KEY_SIZE_OFFSET, key_size);
      Pointer data;
      if (own != nullptr)
        file_builder_add_boxed(fb, own->data().data(), static_cast<uint32_t>(own->size()),
                               own->type_string(), &data);
      else
        file_builder_add_boxed(fb, item->value.text(), item->value.text_size(), string_type(), &data);
      record[YVDB_ITEM_TYPE_OFFSET] = YVDB_TYPE_VALUE;
      store_pointer(record + YVDB_ITEM_VALUE_OFFSET, data);
    }
  }
  return ok;
}

// The whole file: the header, then every chunk after its padding. In the image the chunks
// already lie in place and only the header is written; otherwise they are joined in `joined`.
// The file header for the root table at `root`.
void file_builder_header(const FileBuilder* fb, const Pointer& root,
                         unsigned char (&header)[YVDB_HEADER_SIZE]) {
  // The signature announces the byte order the values are stored in: the host's, or the other
  // one when swapping.
  bool values_little_endian = host_is_little_endian() != fb->byteswap;
  store_le32(header, values_little_endian ? YVDB_SIGNATURE_0 : YVDB_SWAPPED_SIGNATURE_0);
  store_le32(header + 4, values_little_endian ? YVDB_SIGNATURE_1 : YVDB_SWAPPED_SIGNATURE_1);
  store_le32(header + 8, YVDB_VERSION);
  store_le32(header + 12, 0);
  store_pointer(header + YVDB_HEADER_ROOT_OFFSET, root);
}

std::string_view file_builder_serialise(FileBuilder* fb, const Pointer& root, std::string* joined) {
  unsigned char header[YVDB_HEADER_SIZE] = {};
  file_builder_header(fb, root, header);

  if (fb->image != nullptr) {
    std::memcpy(fb->image, header, sizeof header);
    uint64_t emitted = sizeof header;
    for (const FileChunk& chunk : fb->chunks) {
      YVDB_ASSERT(chunk.offset >= emitted && chunk.offset - emitted < 8);
      YVDB_ASSERT(chunk.data == fb->image + chunk.offset);
      emitted = chunk.offset + chunk.size;
    }
    YVDB_ASSERT(emitted == fb->offset);
    return {reinterpret_cast<const char*>(fb->image), fb->offset};
  }

  std::string& out = *joined;
  out.reserve(fb->offset);
  out.append(reinterpret_cast<const char*>(header), sizeof header);
  for (const FileChunk& chunk : fb->chunks) {
    YVDB_ASSERT(chunk.offset >= out.size() && chunk.offset - out.size() < 8);
    out.append(chunk.offset - out.size(), '\0');
    out.append(reinterpret_cast<const char*>(chunk.data), chunk.size);
  }
  fb->chunks.clear();
  fb->arena.clear();
  return out;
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

// Lays out the file for `root` in `fb` and returns its bytes, which live as long as `fb` and
// `joined`.
std::optional<std::string_view> table_contents(FileBuilder* fb, const YvdbHashTable* root,
                                               std::string* joined, YError* error) {
  Pointer pointer;
  if (!file_builder_add_hash(fb, root, &pointer, error)) return std::nullopt;
  if (fb->offset > 0xffffffffu)
    return set_error(error, ErrorDomain::Table, TableError::TooLarge,
                     "The table file would be " + std::to_string(fb->offset) +
                         " bytes long; a table file must be smaller than 4 GiB"),
           std::nullopt;
  return file_builder_serialise(fb, pointer, joined);
}

}  // namespace

std::optional<std::string> yvdb_table_get_contents(const YvdbHashTable* root, bool byteswap,
                                                   YError* error) {
  std::unique_ptr<FileBuilder> fb = file_builder_new(byteswap);
  std::string joined;
  std::optional<std::string_view> contents = table_contents(fb.get(), root, &joined, error);
  if (!contents) return std::nullopt;
  if (contents->data() == joined.data()) return joined;
  return std::string(*contents);
}

bool yvdb_table_write_pieces(const YvdbHashTable* root, bool byteswap,
                             const std::function<bool(uint64_t size)>& start,
                             const std::function<bool(std::string_view piece)>& piece,
                             YError* error) {
  std::unique_ptr<FileBuilder> fb = file_builder_new(byteswap, true);
  Pointer pointer;
  if (!file_builder_add_hash(fb.get(), root, &pointer, error)) return false;
  if (fb->offset > 0xffffffffu)
    return set_error(error, ErrorDomain::Table, TableError::TooLarge,
                     "The table file would be " + std::to_string(fb->offset) +
                         " bytes long; a table file must be smaller than 4 GiB");
  if (!start(fb->offset)) return false;
  // The header, then each chunk after its padding: the file as file_builder_serialise joins it.
  unsigned char header[YVDB_HEADER_SIZE] = {};
  file_builder_header(fb.get(), pointer, header);
  if (!piece(std::string_view(reinterpret_cast<const char*>(header), sizeof header))) return false;
  static constexpr char kZeros[YVDB_VALUE_ALIGNMENT] = {};
  uint64_t emitted = sizeof header;
  for (const FileChunk& chunk : fb->chunks) {
    YVDB_ASSERT(chunk.offset >= emitted && chunk.offset - emitted < 8);
    if (chunk.offset > emitted && !piece(std::string_view(kZeros, chunk.offset - emitted)))
      return false;
    if (!piece(std::string_view(reinterpret_cast<const char*>(chunk.data), chunk.size))) return false;
    emitted = chunk.offset + chunk.size;
  }
  return true;
}

bool yvdb_table_write_contents(const YvdbHashTable* root, const std::string& filename,
                               bool byteswap, YError* error) {
  std::unique_ptr<FileBuilder> fb = file_builder_new(byteswap);
  std::string joined;
  std::optional<std::string_view> contents = table_contents(fb.get(), root, &joined, error);
  if (!contents) return false;
  return file_set_contents(filename, *contents, error);
}

}  // namespace yarvel
