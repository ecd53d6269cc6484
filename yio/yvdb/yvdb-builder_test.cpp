#include "yio/yvdb/yvdb-builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/core/log.h"
#include "base/io/table_reader.h"
#include "tests/support/tool_run.h"
#include "yio/yvdb/yvdb-format.h"

using namespace yarvel;

namespace {

// A failed write counts as a test failure with the builder's own message, but the caller still
// gets a string, an empty one, and runs on.
std::string contents(const YvdbHashTablePtr& root, bool byteswap = false) {
  YError error;
  std::optional<std::string> bytes = yvdb_table_get_contents(root.get(), byteswap, &error);
  EXPECT_TRUE(bytes) << error.message;
  return bytes.value_or("");
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned so that 0xc3 gives the digit indices 12 and 3; a negative
  // signed char would shift to a negative index.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

uint32_t le32(const std::string& file, size_t offset) {
  // Loads through a byte pointer, because an offset in the string need not be aligned for a
  // uint32_t. The caller keeps offset + 4 within the file.
  return load_le32(reinterpret_cast<const unsigned char*>(file.data()) + offset);
}

// The fields of hash item `index` of the hash block at `block`, in a file with N = M.
struct Record {
  uint32_t hash, parent, key_start;
  uint16_t key_size;
  uint8_t type;
  // Absolute file offsets of the item's data, with the end exclusive, so end - start is its size.
  // Both are 0 for an item without data.
  uint32_t start, end;
  std::string segment;
};

Record record(const std::string& file, uint32_t block, uint32_t index) {
  uint32_t n = le32(file, block + 4);
  // Items lie after the 8-byte block header and the n bucket entries of 4 bytes. In a file whose
  // root block at 24 has one item, that item is at 24 + 8 + 4 × 1 + 24 × 0 = 36. Bloom words would
  // push the items further on, and this sum leaves no room for them.
  size_t at = block + 8 + 4 * n + 24 * index;
  const auto* p = reinterpret_cast<const unsigned char*>(file.data()) + at;
  Record r{le32(file, at), le32(file, at + 4), le32(file, at + 8), load_le16(p + 12), p[14],
           le32(file, at + 16), le32(file, at + 20), ""};
  // This is the part of the key stored in the file; for an item with a parent it lacks the
  // parent's key.
  r.segment = file.substr(r.key_start, r.key_size);
  return r;
}

// The key segments of the children of the root table's item with key segment `segment`, in
// list order, each followed by a space.
std::string children_of(const std::string& file, std::string_view segment) {
  // The root block starts right after the 24-byte header, and its bucket count doubles as the item
  // count.
  const uint32_t n = le32(file, 24 + 4);
  for (uint32_t i = 0; i < n; ++i) {
    Record r = record(file, 24, i);
    if (r.segment != segment) continue;
    std::string listed;
    // An item that exists without a child list gives an empty string, so a test can tell it from a
    // missing item, which gives "(none)".
    if (r.type != YVDB_TYPE_LIST) return listed;
    // The list holds 4-byte item indices within the same block, so a range of 12 bytes names three
    // children.
    for (uint32_t at = r.start; at < r.end; at += 4) listed += record(file, 24, le32(file, at)).segment + " ";
    return listed;
  }
  return "(none)";
}

// Collects log messages as "domain-LEVEL: message" lines for as long as the object lives. The
// installed handler keeps a pointer to this object, so the object has to stay where it was made
// until its destructor has replaced the handler.
class LogCapture {
 public:
  LogCapture() {
    log_set_handler([this](std::string_view domain, LogLevel level, std::string_view message) {
      lines.push_back(std::string(domain) + "-" + std::string(log_level_name(level)) + ": " +
                      std::string(message));
    });
  }
  // Installs an empty handler rather than whichever one was set before, so captures are used one
  // after another and not nested.
  ~LogCapture() { log_set_handler({}); }
  std::vector<std::string> lines;
};

}  // namespace

// Bytes above 0x7f must enter the sum as negative numbers: 0xc3 counts as 195 - 256 = -61 and 0xa9
// as 169 - 256 = -87. Taking them as unsigned would give other hashes, and keys would land in
// other buckets.
TEST(DjbHash, BytesCountAsSigned) {
  struct Case {
    std::string key;
    uint32_t hash;
  } cases[] = {
      {"", 5381},
      {"a", 5381u * 33 + 97},
      {"\xc3\xa9", (5381u * 33 - 61) * 33 - 87},
      {"ab", (5381u * 33 + 97) * 33 + 98},
  };
  for (const Case& c : cases) EXPECT_EQ(djb_hash(c.key.data(), c.key.size()), c.hash) << hex(c.key);
  // Longer keys, taken several bytes at a time, give the byte-by-byte sum.
  const std::string bytes = "/org/\x80\xff\x7f\x01z\xc3\xa9-0123";
  // The text has 17 bytes, so its prefixes reach every path of the hash: length 15 takes one step
  // of eight, one of four and three single bytes, and length 16 takes two steps of eight.
  for (size_t size = 0; size <= bytes.size(); ++size) {
    uint32_t expected = 5381;
    // The negative byte values wrap modulo 2^32 when added to the unsigned sum, which is the
    // arithmetic the hash is defined by.
    for (size_t i = 0; i < size; ++i) expected = expected * 33 + static_cast<signed char>(bytes[i]);
    EXPECT_EQ(djb_hash(bytes.data(), size), expected) << hex(bytes.substr(0, size));
  }
}

// The root pointer runs from 0x18 = 24 to 0x20 = 32, so even an empty table designates eight
// bytes. They are the bloom header, shift 5 in the top five bits (5 << 27 = 0x28000000), and a
// bucket count of 0.
TEST(YvdbWrite, EmptyRootIsHeaderAndEmptyHashBlock) {
  EXPECT_EQ(hex(contents(yvdb_hash_table_new(nullptr, ""))),
            "59 56 61 72 69 61 6e 74 00 00 00 00 00 00 00 00 18 00 00 00 20 00 00 00 "
            "00 00 00 28 00 00 00 00");
}

// Pins each field of a minimal file. The hash 06 b6 02 00 is 177670 read as little-endian, and ff
// ff ff ff marks an item without a parent. The key ends at 61, so three zero bytes bring the value
// to 64, and its four bytes end at 0x44 = 68.
TEST(YvdbWrite, OneStringItemLayout) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  yvdb_hash_table_insert_string(root.get(), "a", "x");
  std::string file = contents(root);
  // Hash block 24..60 (8 + one bucket + one item), key "a" at 60, value box aligned to 64:
  // "x" NUL, the box's NUL, type "s".
  EXPECT_EQ(hex(file),
            "59 56 61 72 69 61 6e 74 00 00 00 00 00 00 00 00 18 00 00 00 3c 00 00 00 "
            "00 00 00 28 01 00 00 00 00 00 00 00 "
            "06 b6 02 00 ff ff ff ff 3c 00 00 00 01 00 76 00 40 00 00 00 44 00 00 00 "
            "61 00 00 00 78 00 00 73");
}

TEST(YvdbWrite, ByteswapReversesSignatureHalvesAndSwapsValues) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  yvdb_item_set_value(yvdb_hash_table_insert(root.get(), "n"), Variant::new_uint32(0x01020304));
  std::string plain = contents(root, false), swapped = contents(root, true);
  ASSERT_EQ(plain.size(), swapped.size());
  EXPECT_EQ(plain.substr(0, 8), "YVariant");
  EXPECT_EQ(swapped.substr(0, 8), "raVYtnai");
  Record r = record(plain, 24, 0);
  EXPECT_EQ(hex(plain.substr(r.start, r.end - r.start)), "04 03 02 01 00 75");
  EXPECT_EQ(hex(swapped.substr(r.start, r.end - r.start)), "01 02 03 04 00 75");
  // Nothing but the signature and the value bytes differ: structure stays little-endian.
  EXPECT_EQ(plain.substr(8, r.start - 8), swapped.substr(8, r.start - 8));
}

TEST(YvdbWrite, BucketChainsTakeItemsAtTheFront) {
  // With two buckets "a" (177670) and "c" (177672) share bucket 0, "b" would go to bucket 1.
  // Inserted a then c, the chain is c, a: c gets index 0 and a index 1; bucket 1 is empty.
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  yvdb_hash_table_insert_string(root.get(), "a", "1");
  yvdb_hash_table_insert_string(root.get(), "c", "2");
  std::string file = contents(root);
  EXPECT_EQ(le32(file, 24 + 4), 2u);
  // With no bloom words the bucket entries begin right after the 8-byte block header, at 24 + 8.
  EXPECT_EQ(le32(file, 24 + 8), 0u);
  // A bucket ends where the next one starts, so the entry 2 both closes bucket 0 after items 0 and
  // 1 and leaves bucket 1 empty, as 2 is also the number of items.
  EXPECT_EQ(le32(file, 24 + 12), 2u);
  EXPECT_EQ(record(file, 24, 0).segment, "c");
  EXPECT_EQ(record(file, 24, 1).segment, "a");
  // Blocks follow in index order: c's key and value before a's.
  EXPECT_LE(record(file, 24, 0).end, record(file, 24, 1).key_start);
}

TEST(YvdbWrite, ChildrenStoreSegmentsAndAreListedInKeyOrder) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  // The children are inserted as c, a, b, so neither insertion order nor its reverse would pass
  // for key order.
  YvdbItem* dir = yvdb_hash_table_insert(root.get(), "/d/");
  for (const char* key : {"/d/c", "/d/a", "/d/b"})
    yvdb_item_set_parent(yvdb_hash_table_insert_string(root.get(), key, key), dir);

  std::string file = contents(root);
  // All records are decoded first, because the indices in the child list can only be turned into
  // segments once each index has its record.
  std::map<uint32_t, Record> by_index;
  uint32_t dir_index = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    by_index[i] = record(file, 24, i);
    if (by_index[i].segment == "/d/") dir_index = i;
  }
  const Record& d = by_index[dir_index];
  EXPECT_EQ(d.type, 'L');
  EXPECT_EQ(d.parent, YVDB_NO_PARENT);
  // Three children at 4 bytes an index; the loop below relies on this size.
  ASSERT_EQ(d.end - d.start, 12u);
  std::string listed;
  for (uint32_t at = d.start; at < d.end; at += 4) {
    const Record& child = by_index[le32(file, at)];
    EXPECT_EQ(child.parent, dir_index);
    listed += child.segment + " ";
  }
  EXPECT_EQ(listed, "a b c ");
  // Each child stores the hash of its full key, not of its segment.
  for (auto& [index, r] : by_index) {
    if (index == dir_index) continue;
    // The full key is "/d/" and a one-letter segment, hence 4 bytes. Hashing just the segment
    // would make a lookup by full key search the wrong bucket.
    EXPECT_EQ(r.hash, djb_hash(("/d/" + r.segment).data(), 4));
  }
}

// After the parent's "p" the segments begin with 0x2d, 0x61, 0x61 and 0xc3. Compared as signed
// characters 0xc3 would be -61 and come first, and "a" must come before "ab" because it is its
// prefix.
TEST(YvdbWrite, ChildListOrdersBytesUnsignedAndPrefixesFirst) {
  YvdbHashTablePtr table = yvdb_hash_table_new(nullptr, "");
  YvdbItem* parent = yvdb_hash_table_insert(table.get(), "p");
  for (const char* key : {"p\xc3\xa9", "pab", "pa", "p-"})
    yvdb_item_set_parent(yvdb_hash_table_insert(table.get(), key), parent);
  EXPECT_EQ(children_of(contents(table), "p"), "- a ab \xc3\xa9 ");
}

// The key is empty as well, so this item has neither key bytes nor data, yet it still takes its
// place in the hash block.
TEST(YvdbWrite, ItemWithNothingHasTypeZeroAndZeroPointer) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  yvdb_hash_table_insert(root.get(), "");
  Record r = record(contents(root), 24, 0);
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.start, 0u);
  EXPECT_EQ(r.end, 0u);
  EXPECT_EQ(r.key_size, 0);
}

TEST(YvdbWrite, NestedTableFollowsItsItemDepthFirst) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  // Creating a table with a parent table and a name also inserts the item "t" into the parent, so
  // no separate insert is needed.
  YvdbHashTablePtr inner = yvdb_hash_table_new(root.get(), "t");
  yvdb_hash_table_insert_string(inner.get(), "k", "v");
  std::string file = contents(root);
  Record t = record(file, 24, 0);
  EXPECT_EQ(t.type, 'H');
  EXPECT_EQ(t.segment, "t");
  EXPECT_EQ(t.start, t.key_start + 4);  // 'H' is aligned to 4 right after the key
  // The nested block has the same shape as a root block: 8 bytes of header, one 4-byte bucket and
  // one 24-byte item, 36 bytes in all.
  EXPECT_EQ(t.end - t.start, 8u + 4 + 24);
  // The nested block is decoded with its own start, because item and bucket indices count from the
  // block they are in.
  Record k = record(file, t.start, 0);
  EXPECT_EQ(k.segment, "k");
  EXPECT_EQ(k.type, 'v');
  EXPECT_EQ(k.end, file.size());
  // The caller's reference and the item's: dropping the caller's keeps the table alive.
  EXPECT_EQ(inner.use_count(), 2);
}

TEST(YvdbWrite, SameTreeGivesSameBytesAgain) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  for (int i = 0; i < 200; ++i) yvdb_hash_table_insert_string(root.get(), "key" + std::to_string(i), "v");
  std::string first = contents(root);
  // The second write starts from the tree the first one has just walked, so a write that reordered
  // items or changed links would show up as a difference.
  EXPECT_EQ(contents(root), first);
}

TEST(YvdbWrite, PiecesMakeTheSameFileAndLargeValuesAreNotCopied) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  YvdbItem* dir = yvdb_hash_table_insert(root.get(), "/d/");
  const Variant large = Variant::new_string(std::string((64 << 10) + 3, 'L'));
  yvdb_item_set_parent(yvdb_hash_table_insert_string(root.get(), "/d/small", "s"), dir);
  YvdbItem* item = yvdb_hash_table_insert(root.get(), "/d/large");
  yvdb_item_set_value(item, large);
  yvdb_item_set_parent(item, dir);
  yvdb_item_set_value(yvdb_hash_table_insert(root.get(), "/d/after"), Variant::new_int32(7));
  for (bool byteswap : {false, true}) {
    std::string joined;
    uint64_t announced = 0;
    bool borrowed = false;
    YError error;
    ASSERT_TRUE(yvdb_table_write_pieces(
        root.get(), byteswap, [&](uint64_t size) { return announced = size, true; },
        [&](std::string_view piece) {
          borrowed |= reinterpret_cast<const unsigned char*>(piece.data()) == large.data().data();
          joined += piece;
          return true;
        },
        &error))
        << error.message;
    EXPECT_TRUE(joined == contents(root, byteswap)) << byteswap;
    EXPECT_EQ(announced, joined.size());
    // A swapped value is a copy made for the file; an unswapped one is handed on where it is.
    EXPECT_EQ(borrowed, !byteswap);
  }
  // A callback that fails stops the writing.
  int pieces = 0;
  EXPECT_FALSE(yvdb_table_write_pieces(
      root.get(), false, [](uint64_t) { return true; },
      [&](std::string_view) { return ++pieces, false; }, nullptr));
  EXPECT_EQ(pieces, 1);
}

TEST(YvdbWrite, ReinsertedKeyReplacesItemAndLeavesNoDanglingLinks) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  YvdbItem* dir = yvdb_hash_table_insert(root.get(), "/");
  YvdbItem* a = yvdb_hash_table_insert(root.get(), "/a/");
  yvdb_item_set_parent(a, dir);
  YvdbItem* file = yvdb_hash_table_insert_string(root.get(), "/a/f", "old");
  yvdb_item_set_parent(file, a);

  // The new item takes over the key but none of the links: the old item leaves the list of "/",
  // and "/a/f" loses its parent.
  YvdbItem* replacement = yvdb_hash_table_insert(root.get(), "/a/");
  EXPECT_EQ(yvdb_hash_table_lookup(root.get(), "/a/"), replacement);
  EXPECT_EQ(yvdb_hash_table_size(root.get()), 3u);
  // The directory lost its child and the file its parent; the orphan is written with its whole
  // key and can be linked again.
  std::string bytes = contents(root);
  EXPECT_EQ(children_of(bytes, "/"), "");
  std::map<std::string, Record> by_segment;
  for (uint32_t i = 0; i < 3; ++i) by_segment[record(bytes, 24, i).segment] = record(bytes, 24, i);
  // Checked first, because operator[] below would make up an empty record for a missing segment.
  ASSERT_EQ(by_segment.count("/a/f"), 1u);
  EXPECT_EQ(by_segment["/a/f"].parent, YVDB_NO_PARENT);
  EXPECT_EQ(by_segment["/"].type, YVDB_TYPE_NONE);
  // This succeeds only because the replacement cleared the item's old parent; an item that still
  // has one is refused.
  yvdb_item_set_parent(file, replacement);
  EXPECT_EQ(children_of(contents(root), "/a/"), "f ");
}

// A key inserted again before the table is next asked about it still replaces the earlier
// item, in the earlier item's place, and a chain of replacements ends at the last one.
TEST(YvdbWrite, ReplacementsKeepTheFirstPlaceAndTheLastItem) {
  auto build = [](bool with_lookups) {
    YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
    YvdbItem* dir = yvdb_hash_table_insert(root.get(), "/");
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 50; ++i) {
        const std::string key = "/" + std::to_string(i);
        if (with_lookups) yvdb_hash_table_lookup(root.get(), key);
        if (round > 0 && i % 3 != 0) continue;
        YvdbItem* item = yvdb_hash_table_insert_string(root.get(), key, key + "#" + std::to_string(round));
        yvdb_item_set_parent(item, dir);
      }
    }
    return root;
  };
  YvdbHashTablePtr settled_late = build(false), settled_often = build(true);
  const std::string file = contents(settled_late);
  EXPECT_EQ(contents(settled_often), file);
  EXPECT_EQ(yvdb_hash_table_size(settled_late.get()), 51u);
  std::optional<TableReader> table = TableReader::open(Bytes::take(std::string(file)), nullptr);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->get_value("/3")->get_string(), "/3#2");
  EXPECT_EQ(table->get_value("/4")->get_string(), "/4#0");
  EXPECT_EQ(table->list_children("/")->size(), 50u);
  // The places of items in their buckets follow the first insert of each key, as a table built
  // without replacements shows.
  YvdbHashTablePtr plain = yvdb_hash_table_new(nullptr, "");
  YvdbItem* dir = yvdb_hash_table_insert(plain.get(), "/");
  for (int i = 0; i < 50; ++i) {
    const std::string key = "/" + std::to_string(i);
    yvdb_item_set_parent(
        yvdb_hash_table_insert_string(plain.get(), key, key + "#" + std::to_string(i % 3 == 0 ? 2 : 0)),
        dir);
  }
  EXPECT_EQ(contents(plain), file);
}

// A table written without ever having been asked about its keys finds its replaced keys while
// it is written, and makes the file that a table asked after every insert makes. Keys made of
// the blocks "AB" and "B!" all have one hash, so they share a bucket however many buckets
// there are.
TEST(YvdbWrite, TablesNeverAskedFindTheirRepeatedKeysWhenWritten) {
  std::vector<std::string> one_hash;
  for (int bits = 0; bits < 128; ++bits) {
    std::string key;
    for (int block = 0; block < 7; ++block) key += (bits >> block & 1) ? "B!" : "AB";
    one_hash.push_back(key);
  }
  std::vector<std::string> one_hash_again = one_hash;
  one_hash_again.push_back(one_hash[5]);
  std::vector<std::string> few_again = {"/a", "/b", "/c", "/a", "/d", "/b"};
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("/k/" + std::to_string(i));
  std::vector<std::string> many_again = many;
  many_again.push_back("/k/1234");
  struct Case {
    const char* what;
    const std::vector<std::string>& keys;
  } cases[] = {
      {"two keys of one hash", {"AB", "B!"}},
      {"a few keys, some again", few_again},
      {"many keys of one hash", one_hash},
      {"many keys of one hash, one again", one_hash_again},
      {"many keys, one again", many_again},
  };
  for (const Case& c : cases) {
    auto build = [&](bool asked) {
      YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
      for (size_t i = 0; i < c.keys.size(); ++i) {
        yvdb_hash_table_insert_string(root.get(), c.keys[i], std::to_string(i));
        if (asked) yvdb_hash_table_lookup(root.get(), c.keys[i]);
      }
      return root;
    };
    const std::string file = contents(build(false));
    EXPECT_EQ(file, contents(build(true))) << c.what;
    std::map<std::string, std::string> last;
    for (size_t i = 0; i < c.keys.size(); ++i) last[c.keys[i]] = std::to_string(i);
    EXPECT_EQ(le32(file, 24 + 4), last.size()) << c.what;
    std::optional<TableReader> table = TableReader::open(Bytes::take(std::string(file)), nullptr);
    ASSERT_TRUE(table) << c.what;
    for (const auto& [key, value] : last) {
      std::optional<Variant> read = table->get_value(key);
      ASSERT_TRUE(read) << c.what << ": " << key;
      EXPECT_EQ(read->get_string(), value) << c.what << ": " << key;
    }
  }
}

TEST(YvdbItem, RefusedPreconditionsWarnAndKeepTheState) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  YvdbItem* dir = yvdb_hash_table_insert(root.get(), "/");
  YvdbItem* child = yvdb_hash_table_insert(root.get(), "/c");
  yvdb_item_set_parent(child, dir);
  YvdbItem* valued = yvdb_hash_table_insert_string(root.get(), "/v", "x");
  YvdbItem* other = yvdb_hash_table_insert(root.get(), "x");
  YvdbItem* tabled = yvdb_hash_table_insert(root.get(), "/t");
  yvdb_item_set_hash_table(tabled, yvdb_hash_table_new(nullptr, ""));
  YvdbItem* under_v = yvdb_hash_table_insert(root.get(), "/vx");
  YvdbItem* under_t = yvdb_hash_table_insert(root.get(), "/tx");

  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"value on an item with children", [&] { yvdb_item_set_value(dir, Variant::new_int32(1)); },
       "yvdb_item_set_value: assertion 'item_is_empty(item)' failed"},
      {"second value", [&] { yvdb_item_set_value(valued, Variant::new_int32(1)); },
       "yvdb_item_set_value: assertion 'item_is_empty(item)' failed"},
      {"table on an item with a value",
       [&] { yvdb_item_set_hash_table(valued, yvdb_hash_table_new(nullptr, "")); },
       "yvdb_item_set_hash_table: assertion 'item_is_empty(item)' failed"},
      {"key not under the parent", [&] { yvdb_item_set_parent(other, dir); },
       "yvdb_item_set_parent: assertion 'item->key().starts_with(parent->key())' failed"},
      {"parent with a value",
       [&] { yvdb_item_set_parent(under_v, valued); },
       "yvdb_item_set_parent: assertion '!parent->has_value() && !parent->has_table()' failed"},
      {"parent with a table",
       [&] { yvdb_item_set_parent(under_t, tabled); },
       "yvdb_item_set_parent: assertion '!parent->has_value() && !parent->has_table()' failed"},
      {"linked twice", [&] { yvdb_item_set_parent(child, dir); },
       "yvdb_item_set_parent: assertion 'item->live_parent() == nullptr' failed"},
  };
  for (const Case& c : cases) {
    std::string before = contents(root);
    LogCapture capture;
    c.call();
    ASSERT_EQ(capture.lines.size(), 1u) << c.what;
    EXPECT_EQ(capture.lines[0], std::string("Yarvel-YIO-CRITICAL: ") + c.message) << c.what;
    EXPECT_EQ(contents(root), before) << c.what;
  }
  EXPECT_EQ(children_of(contents(root), "/"), "c ");
  EXPECT_EQ(yvdb_item_value(valued)->get_string(), "x");
}

TEST(YvdbItem, StringItemRefusesTextsNoStringValueHolds) {
  for (std::string_view text : {std::string_view("a\0b", 3), std::string_view("\xff"),
                                std::string_view("\xc3")}) {
    std::vector<std::string> expected;
    {
      LogCapture capture;
      Variant::new_string(text);
      expected = capture.lines;
    }
    YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
    LogCapture capture;
    YvdbItem* item = yvdb_hash_table_insert_string(root.get(), "k", text);
    EXPECT_FALSE(expected.empty()) << hex(text);
    EXPECT_EQ(capture.lines, expected) << hex(text);
    EXPECT_EQ(yvdb_item_value(item), Variant::new_string("")) << hex(text);
  }
}

TEST(YvdbWriteContents, WritesTheFileAndRefusesWhatDoesNotFit) {
  yarvel::testing::TempDir dir;
  std::string target = dir.file("out.table");
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  yvdb_hash_table_insert_string(root.get(), "k", "v");
  // Enough items that the file is written in several pieces.
  for (int i = 0; i < 5000; ++i)
    yvdb_hash_table_insert_string(root.get(), "/k/" + std::to_string(i), std::string(i % 11, 'v'));
  YError error;
  ASSERT_TRUE(yvdb_table_write_contents(root.get(), target, false, &error)) << error.message;
  EXPECT_EQ(yarvel::testing::read_file(target), contents(root));

  // A key segment over 65535 bytes fails and leaves the old file as it was.
  std::string big(65536, 'k');
  yvdb_hash_table_insert(root.get(), big);
  std::string old = yarvel::testing::read_file(target);
  EXPECT_FALSE(yvdb_table_write_contents(root.get(), target, false, &error));
  EXPECT_TRUE(error.is(TableError::TooLarge));
  EXPECT_EQ(error.message,
            "The key '" + std::string(40, 'k') +
                "...' is too long for a table file (65536 bytes in one part; at most 65535)");
  EXPECT_EQ(yarvel::testing::read_file(target), old);

  // 65535 bytes is the largest segment that fits, and only the segment counts.
  YvdbHashTablePtr fits = yvdb_hash_table_new(nullptr, "");
  YvdbItem* parent = yvdb_hash_table_insert(fits.get(), "p/");
  yvdb_item_set_parent(yvdb_hash_table_insert(fits.get(), "p/" + std::string(65535, 'x')), parent);
  EXPECT_TRUE(yvdb_table_get_contents(fits.get(), false, &error)) << error.message;

  // A failed file write reports the file error.
  EXPECT_FALSE(yvdb_table_write_contents(fits.get(), dir.file("missing/out.table"), false, &error));
  EXPECT_EQ(error.domain, error_domain(FileError()));
}

// Keys are found by their whole text whatever the sequence of inserts: many absent keys are
// asked between inserts, re-inserted keys replace their item in its place, and two keys with the
// same hash ("AB" and "B!": 65 × 33 + 66 = 66 × 33 + 33) stay two items.
TEST(YvdbHashTable, LookupAndReplaceAcrossManyInserts) {
  ASSERT_EQ(djb_hash("AB", 2), djb_hash("B!", 2));
  YvdbHashTablePtr table = yvdb_hash_table_new(nullptr, "");
  YvdbItem* ab = yvdb_hash_table_insert_string(table.get(), "AB", "ab");
  EXPECT_EQ(yvdb_hash_table_lookup(table.get(), "B!"), nullptr);
  YvdbItem* b = yvdb_hash_table_insert_string(table.get(), "B!", "b");
  EXPECT_NE(ab, b);
  std::vector<YvdbItem*> made;
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "/k/" + std::to_string(i);
    EXPECT_EQ(yvdb_hash_table_lookup(table.get(), key), nullptr) << key;
    made.push_back(yvdb_hash_table_insert_string(table.get(), key, std::to_string(i)));
    if (i % 97 == 0) {
      const std::string earlier = "/k/" + std::to_string(i / 2);
      ASSERT_EQ(yvdb_hash_table_lookup(table.get(), earlier), made[i / 2]) << earlier;
    }
  }
  for (int i = 0; i < 5000; i += 7)
    yvdb_hash_table_insert_string(table.get(), "/k/" + std::to_string(i), "again");
  YvdbItem* b_again = yvdb_hash_table_insert(table.get(), "B!");
  ASSERT_EQ(yvdb_hash_table_size(table.get()), 5002u);
  EXPECT_EQ(yvdb_hash_table_lookup(table.get(), "AB"), ab);
  EXPECT_EQ(yvdb_hash_table_lookup(table.get(), "B!"), b_again);
  EXPECT_EQ(yvdb_item_value(ab)->get_string(), "ab");
  EXPECT_FALSE(yvdb_item_value(b_again));
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "/k/" + std::to_string(i);
    YvdbItem* item = yvdb_hash_table_lookup(table.get(), key);
    ASSERT_NE(item, nullptr) << key;
    if (i % 7 != 0) {
      EXPECT_EQ(item, made[i]) << key;
    }
    EXPECT_EQ(yvdb_item_key(item), key);
    EXPECT_EQ(yvdb_item_value(item)->get_string(), i % 7 == 0 ? "again" : std::to_string(i)) << key;
  }
  EXPECT_EQ(yvdb_hash_table_lookup(table.get(), "/k/5000"), nullptr);
  EXPECT_EQ(yvdb_hash_table_lookup(table.get(), "/k/"), nullptr);
}

// A capacity announced in advance, smaller or larger than what comes, changes nothing in the
// table or in its file.
TEST(YvdbHashTable, ReserveChangesNeitherTheTableNorTheFile) {
  // The last insert replaces "/d/3" and leaves it without a parent, so n has to be above 3 for it
  // to be a replacement. The table then holds n + 1 items, 3001 for n = 3000.
  auto fill = [](YvdbHashTable* table, int n) {
    YvdbItem* dir = yvdb_hash_table_insert(table, "/d/");
    for (int i = 0; i < n; ++i) {
      YvdbItem* item = yvdb_hash_table_insert_string(table, "/d/" + std::to_string(i), "v");
      yvdb_item_set_parent(item, dir);
    }
    yvdb_hash_table_insert_string(table, "/d/3", "replaced");
  };
  YvdbHashTablePtr plain = yvdb_hash_table_new(nullptr, "");
  fill(plain.get(), 3000);
  const std::string expected = contents(plain);
  for (size_t reserved : {size_t{0}, size_t{1}, size_t{100}, size_t{3001}, size_t{20000}}) {
    YvdbHashTablePtr table = yvdb_hash_table_new(nullptr, "");
    yvdb_hash_table_reserve(table.get(), reserved);
    fill(table.get(), 3000);
    // Reserving again on a filled table, mostly for fewer items than it holds (1500 after 3001),
    // must not drop or move anything.
    yvdb_hash_table_reserve(table.get(), reserved / 2);
    EXPECT_EQ(yvdb_hash_table_size(table.get()), 3001u) << reserved;
    EXPECT_EQ(yvdb_item_value(yvdb_hash_table_lookup(table.get(), "/d/3"))->get_string(), "replaced");
    EXPECT_EQ(contents(table), expected) << reserved;
  }
}
