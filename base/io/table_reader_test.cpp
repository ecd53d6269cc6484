#include "base/io/table_reader.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/tool_run.h"
#include "yio/yvdb/yvdb-format.h"

using namespace yarvel;

namespace {

// Writes v in little-endian order whatever the host, so the fixture has the same bytes on any
// machine. The string must already reach offset + 4, as it is not grown here.
void put32(std::string& file, size_t offset, uint32_t v) {
  store_le32(reinterpret_cast<unsigned char*>(file.data()) + offset, v);
}

// A small table file laid out by hand, one bucket for all items:
//   0    header, root (24, 108)
//   24   hash block: bloom header, N = 1, bucket 0 = 0, three items
//          0 "/"           no parent  'L' (112, 120)  children 1, 2
//          1 "a" -> "/a"   parent 0   'v' (120, 124)  the string "x"
//          2 "t" -> "/t"   parent 0   'H' (124, 132)  an empty table
//   108  key bytes "/", "a", "t"; 111 padding
//   112  child list; 120 value box; 124 nested empty hash block
constexpr size_t kItems = 24 + 8 + 4;
// Byte offset of an item record in the root block. Records take 24 bytes, so items 0, 1 and 2
// start at 36, 60 and 84, and the last ends at 108, where the key bytes begin.
size_t item_at(int index) { return kItems + 24 * index; }

// Returns the intact file. Bytes not written below stay zero, which the version field at offset 8
// relies on.
std::string fixture() {
  std::string f(132, '\0');
  f.replace(0, 8, "YVariant");
  put32(f, 16, 24);
  put32(f, 20, 108);
  put32(f, 24, YVDB_BLOOM_SHIFT << YVDB_BLOOM_SHIFT_BIT);
  put32(f, 28, 1);
  put32(f, 32, 0);
  // A record holds the hash of the full key but points at the bytes of the last segment: item 1 is
  // hashed as "/a", while key_start 109 with length 1 gives "a". The reader gets back to "/a"
  // through parent 0.
  struct Item {
    const char* full_key;
    uint32_t parent, key_start;
    char type;
    uint32_t start, end;
  } items[] = {
      {"/", YVDB_NO_PARENT, 108, 'L', 112, 120},
      {"/a", 0, 109, 'v', 120, 124},
      {"/t", 0, 110, 'H', 124, 132},
  };
  for (int i = 0; i < 3; ++i) {
    const Item& it = items[i];
    size_t at = item_at(i);
    put32(f, at, djb_hash(it.full_key, std::strlen(it.full_key)));
    put32(f, at + 4, it.parent);
    put32(f, at + 8, it.key_start);
    f[at + 12] = 1;
    f[at + 14] = it.type;
    put32(f, at + 16, it.start);
    put32(f, at + 20, it.end);
  }
  f.replace(108, 3, "/at");
  put32(f, 112, 1);
  put32(f, 116, 2);
  // The explicit length is needed because the text has zeros inside: 'x' with its terminator, a
  // zero separator, then the type string "s".
  f.replace(120, 4, std::string("x\0\0s", 4));
  put32(f, 124, YVDB_BLOOM_SHIFT << YVDB_BLOOM_SHIFT_BIT);
  return f;
}

BytesRef bytes_of(std::string s) { return Bytes::take(std::move(s)); }

// A key looked up from the start of a page whose preceding page cannot be read, so that a
// lookup reading before the key's first byte faults instead of comparing whatever lies there.
class GuardedKey {
 public:
  explicit GuardedKey(std::string_view key)
      : page_(static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
    void* base =
        ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<char*>(base);
    ::mprotect(base_, page_, PROT_NONE);
    std::memcpy(base_ + page_, key.data(), key.size());
    key_ = {base_ + page_, key.size()};
  }
  ~GuardedKey() { ::munmap(base_, 2 * page_); }
  GuardedKey(const GuardedKey&) = delete;
  GuardedKey& operator=(const GuardedKey&) = delete;
  std::string_view view() const { return key_; }

 private:
  size_t page_;
  char* base_;
  std::string_view key_;
};

// A call that failed said why, as a table error.
void expect_table_error(const YError& error, const char* call, uint32_t index) {
  EXPECT_TRUE(error.domain == error_domain(TableError()) && !error.message.empty())
      << call << " of item " << index << " failed without an error";
}

// Touches everything a table offers, as a consumer walking an unknown file would, and checks
// what must hold in any file: a lookup finds only an item with that very key, an item's key ends
// with its segment, parents and children are items of the table, and what an item offers matches
// its kind, or the call that refuses it sets an error.
void walk(const TableReader& table, int depth = 0) {
  for (const std::string& key : table.list_keys()) {
    if (std::optional<uint32_t> found = table.lookup(key)) {
      EXPECT_EQ(table.item_key(*found), key) << "lookup of '" << key << "'";
    }
  }
  for (uint32_t i = 0; i < table.n_items(); ++i) {
    const TableReader::Kind kind = table.item_kind(i);
    if (std::optional<std::string> key = table.item_key(i)) {
      EXPECT_TRUE(key->ends_with(table.item_segment(i))) << "item " << i << ": " << *key;
    }
    if (std::optional<uint32_t> parent = table.item_parent(i)) {
      EXPECT_LT(*parent, table.n_items());
    }
    YError error;
    if (std::optional<Variant> value = table.item_value(i, &error)) {
      EXPECT_EQ(kind, TableReader::Kind::Value) << "item " << i;
      value->n_children();
    } else {
      expect_table_error(error, "item_value", i);
    }
    error = {};
    if (std::optional<std::vector<uint32_t>> children = table.item_children(i, &error)) {
      EXPECT_TRUE(kind == TableReader::Kind::List || kind == TableReader::Kind::None) << i;
      for (uint32_t child : *children) EXPECT_LT(child, table.n_items()) << "item " << i;
    } else {
      expect_table_error(error, "item_children", i);
    }
    error = {};
    if (std::optional<TableReader> nested = table.item_table(i, &error)) {
      EXPECT_EQ(kind, TableReader::Kind::Table) << "item " << i;
      if (depth < 4) walk(*nested, depth + 1);
    } else {
      expect_table_error(error, "item_table", i);
    }
  }
}

}  // namespace

TEST(TableReader, ReadsKeysChildrenValuesAndNestedTables) {
  YError error;
  std::optional<TableReader> table = TableReader::open(bytes_of(fixture()), &error);
  ASSERT_TRUE(table) << error.message;
  EXPECT_FALSE(table->byteswapped());
  EXPECT_EQ(table->n_items(), 3u);
  EXPECT_EQ(table->list_keys(), (std::vector<std::string>{"/", "/a", "/t"}));
  EXPECT_EQ(table->lookup("/a"), 1u);
  EXPECT_EQ(table->item_segment(1), "a");
  EXPECT_EQ(table->item_parent(1), 0u);
  EXPECT_EQ(table->item_parent(0), std::nullopt);
  EXPECT_EQ(table->item_kind(2), TableReader::Kind::Table);

  EXPECT_EQ(table->list_children("/"), (std::vector<std::string>{"a", "t"}));
  std::optional<Variant> value = table->get_value("/a", &error);
  ASSERT_TRUE(value) << error.message;
  EXPECT_EQ(*value, Variant::new_string("x"));
  std::optional<TableReader> nested = table->get_table("/t", &error);
  ASSERT_TRUE(nested) << error.message;
  EXPECT_EQ(nested->n_items(), 0u);
  EXPECT_FALSE(nested->has_key(""));
}

TEST(TableReader, KeysMustMatchWholeThroughTheParentChain) {
  std::optional<TableReader> table = TableReader::open(bytes_of(fixture()), nullptr);
  ASSERT_TRUE(table);
  // Right segment, wrong prefix; a prefix of a key; the segment alone; a longer key.
  for (const char* key : {"xa", "", "a", "/a/", "//a"}) EXPECT_FALSE(table->has_key(key)) << key;

  struct Case {
    std::function<bool(YError*)> call;
    TableError code;
    const char* message;
  } cases[] = {
      {[&](YError* e) { return bool(table->get_value("/b", e)); }, TableError::NotFound,
       "The key '/b' is not in the table"},
      {[&](YError* e) { return bool(table->get_value("/", e)); }, TableError::Invalid,
       "Key '/': The item holds no value"},
      {[&](YError* e) { return bool(table->list_children("/a", e)); }, TableError::Invalid,
       "Key '/a': The item holds no list of children"},
      {[&](YError* e) { return bool(table->get_table("/a", e)); }, TableError::Invalid,
       "Key '/a': The item holds no nested table"},
  };
  for (const Case& c : cases) {
    YError error;
    EXPECT_FALSE(c.call(&error));
    EXPECT_TRUE(error.is(c.code)) << error.message;
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(TableReader, LookupUsesTheBucketOfTheHash) {
  // Two buckets; "/a" hashes to bucket 1 (its hash is odd) but the bucket array puts every item
  // in bucket 0, so a lookup must not find it even though its record is intact.
  std::string f = fixture();
  uint32_t hash = djb_hash("/a", 2);
  ASSERT_EQ(hash % 2, 1u);
  // Rebuild the block with N = 2: items shift by one bucket word.
  std::string g = f.substr(0, 36) + std::string(4, '\0') + f.substr(36);
  // The root's end moves from 108 to 112, because the second bucket word makes the block four
  // bytes longer.
  put32(g, 20, 112);
  put32(g, 28, 2);
  put32(g, 32, 0);  // bucket 0: items 0..2
  put32(g, 36, 3);  // bucket 1: empty
  // The blocks after the hash block moved by the added bucket word.
  for (int i = 0; i < 3; ++i) {
    // Item 0 now starts at 40. Key start, range start and range end are file offsets and move by
    // 4; hash and parent are not offsets and stay as they are, and so do the item numbers in the
    // child list.
    size_t at = item_at(i) + 4;
    put32(g, at + 8, load_le32(reinterpret_cast<unsigned char*>(g.data()) + at + 8) + 4);
    put32(g, at + 16, load_le32(reinterpret_cast<unsigned char*>(g.data()) + at + 16) + 4);
    put32(g, at + 20, load_le32(reinterpret_cast<unsigned char*>(g.data()) + at + 20) + 4);
  }
  std::optional<TableReader> table = TableReader::open(bytes_of(g), nullptr);
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->has_key("/a"));
  // These two keys have even hashes, so they are looked for in bucket 0, where their records are.
  EXPECT_TRUE(table->has_key("/"));
  EXPECT_TRUE(table->has_key("/t"));
  // Listing goes by the records and not by the buckets, so "/a" still appears here.
  EXPECT_EQ(table->list_keys(), (std::vector<std::string>{"/", "/a", "/t"}));
}

TEST(TableReader, DamagedFilesGiveErrorsNotCrashes) {
  enum Expect { OpenFails, Missing, NoValue, NoChildren, NoTable };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    Expect expect;
  } cases[] = {
      {"shorter than a header", [](std::string& f) { f.resize(23); }, OpenFails},
      {"wrong signature", [](std::string& f) { f[0] = 'y'; }, OpenFails},
      {"unknown version", [](std::string& f) { put32(f, 8, 1); }, OpenFails},
      {"root beyond the end", [](std::string& f) { put32(f, 20, 133); }, OpenFails},
      {"root backwards", [](std::string& f) { put32(f, 16, 109); }, OpenFails},
      {"root shorter than a hash header", [](std::string& f) { put32(f, 20, 30); }, OpenFails},
      {"bucket count past the block", [](std::string& f) { put32(f, 28, 0xffffffff); }, OpenFails},
      {"bloom words past the block", [](std::string& f) { put32(f, 24, 0x7ffffff); }, OpenFails},
      {"partial item", [](std::string& f) { put32(f, 20, 107); }, OpenFails},
      {"bucket start past the items", [](std::string& f) { put32(f, 32, 7); }, Missing},
      {"parent loop", [](std::string& f) { put32(f, item_at(1) + 4, 1); }, Missing},
      {"parent out of range", [](std::string& f) { put32(f, item_at(1) + 4, 3); }, Missing},
      {"key past the end", [](std::string& f) { put32(f, item_at(1) + 8, 132); }, Missing},
      // The root's segment "/a" is longer than the "/" left of "/a" once "a" has matched.
      {"segment longer than the rest of the key", [](std::string& f) { f[item_at(0) + 12] = 2; },
       Missing},
      {"wrong hash", [](std::string& f) { put32(f, item_at(1), 0); }, Missing},
      {"value past the end", [](std::string& f) { put32(f, item_at(1) + 20, 200); }, NoValue},
      {"value backwards", [](std::string& f) { put32(f, item_at(1) + 16, 125); }, NoValue},
      {"value misaligned", [](std::string& f) { put32(f, item_at(1) + 16, 121); }, NoValue},
      {"unknown type", [](std::string& f) { f[item_at(1) + 14] = 'X'; }, NoValue},
      {"child out of range", [](std::string& f) { put32(f, 116, 3); }, NoChildren},
      {"child list ragged", [](std::string& f) { put32(f, item_at(0) + 20, 119); }, NoChildren},
      {"nested table past the end", [](std::string& f) { put32(f, item_at(2) + 20, 140); }, NoTable},
      {"nested table too small", [](std::string& f) { put32(f, item_at(2) + 20, 128); }, NoTable},
  };
  for (const Case& c : cases) {
    std::string f = fixture();
    c.damage(f);
    YError error;
    std::optional<TableReader> table = TableReader::open(bytes_of(f), &error);
    if (c.expect == OpenFails) {
      EXPECT_FALSE(table) << c.what;
      EXPECT_TRUE(error.is(TableError::Invalid)) << c.what;
      continue;
    }
    ASSERT_TRUE(table) << c.what << ": " << error.message;
    walk(*table);
    EXPECT_EQ(table->has_key(GuardedKey("/a").view()), c.expect != Missing) << c.what;
    if (c.expect == Missing) continue;
    if (c.expect == NoValue) {
      EXPECT_FALSE(table->get_value("/a", &error)) << c.what;
      EXPECT_TRUE(error.is(TableError::Invalid)) << c.what;
    }
    EXPECT_EQ(table->list_children("/").has_value(), c.expect != NoChildren) << c.what;
    EXPECT_EQ(table->get_table("/t").has_value(), c.expect != NoTable) << c.what;
  }
}

TEST(TableReader, EveryTruncationAndByteFlipIsSafe) {
  const std::string good = fixture();
  // The root block ends at 108, so lengths 108 to 131 are the interesting ones: the block is
  // whole, but items in it point past the end.
  for (size_t size = 0; size < good.size(); ++size)
    if (auto table = TableReader::open(bytes_of(good.substr(0, size)), nullptr)) walk(*table);
  // Flips the lowest bit, the highest bit and then all bits of each byte, which gives 396 files.
  // Small changes move offsets by little, large ones throw them far outside the file.
  for (size_t at = 0; at < good.size(); ++at)
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      std::string f = good;
      f[at] = static_cast<char>(f[at] ^ flip);
      if (auto table = TableReader::open(bytes_of(f), nullptr)) walk(*table);
    }
}

TEST(TableReader, ItemWithoutTypeListsNoChildren) {
  std::string f = fixture();
  f[item_at(0) + 14] = 0;
  put32(f, item_at(0) + 16, 0);
  put32(f, item_at(0) + 20, 0);
  std::optional<TableReader> table = TableReader::open(bytes_of(f), nullptr);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->item_kind(0), TableReader::Kind::None);
  // The result is an empty list and not nullopt: an item without a type counts as one with no
  // children, whereas a value item such as "/a" is refused.
  EXPECT_EQ(table->list_children("/"), std::vector<std::string>());
  EXPECT_FALSE(table->get_value("/"));
}

TEST(TableReader, BigEndianValuesAreSwappedOnRead) {
  // The fixture's value replaced with the uint32 0x01020304 stored big-endian: "u" box.
  std::string f = fixture();
  f.replace(0, 8, "raVYtnai");
  f.resize(136);
  put32(f, item_at(1) + 16, 128);
  put32(f, item_at(1) + 20, 134);
  f.replace(128, 6, std::string("\x01\x02\x03\x04\0u", 6));
  std::optional<TableReader> table = TableReader::open(bytes_of(f), nullptr);
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->byteswapped());
  std::optional<Variant> value = table->get_value("/a");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Variant::new_uint32(0x01020304));
}

TEST(TableReader, MappedFileOutlivesTheReader) {
  yarvel::testing::TempDir dir;
  const std::string path = dir.write("t.table", fixture());
  const std::string empty = dir.write("empty", "");
  std::optional<Variant> value;
  {
    YError error;
    std::optional<TableReader> table = TableReader::open_file(path, &error);
    ASSERT_TRUE(table) << error.message;
    value = table->get_value("/a");
  }
  unlink(path.c_str());
  ASSERT_TRUE(value);
  EXPECT_EQ(value->get_string(), "x");

  YError error;
  EXPECT_FALSE(TableReader::open_file(path, &error));
  EXPECT_TRUE(error.is(FileError::NotFound)) << error.message;
  EXPECT_FALSE(TableReader::open_file(empty, &error));
  EXPECT_TRUE(error.is(TableError::Invalid));
  EXPECT_EQ(error.message, "File '" + empty +
                               "': The data is not a table file: it is shorter than a table file header");
}
