// Trees written by the table builder and read back by the base library's table reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/io/table_reader.h"
#include "tests/support/tool_run.h"
#include "yio/yvdb/yvdb-builder.h"

using namespace yarvel;

namespace {

// What the reader must find for one key.
struct Expected {
  // None is the state of an item that exists but carries no data, so a default-constructed entry
  // is already right for the empty items.
  TableReader::Kind kind = TableReader::Kind::None;
  // Set for each entry of kind Value and for no other kind; check() dereferences it without
  // testing.
  std::optional<Variant> value;
  // Kept in the order the children were linked; check() sorts a copy before comparing.
  std::vector<std::string> children;  // full keys
  std::map<std::string, Expected> table;
};
using Model = std::map<std::string, Expected>;

// Builds a random table and, in step with it, the model of what a reader must find there. All
// choices come from one seeded generator, so a seed named in a failure message gives the same tree
// again with the same compiler and standard library; the distributions are not fixed by the
// standard, so another library may draw a different tree.
class TreeMaker {
 public:
  explicit TreeMaker(unsigned seed) : rng_(seed) {}

  // Fills `table` with a random mix of directory chains, values, empty items and nested tables.
  Model make(YvdbHashTable* table, int depth) {
    Model model;
    // The number of attempts, not of items: a duplicate key or too deep a nesting skips one, while
    // a chain can add several directories. Zero is possible, so empty tables are covered too.
    int n = pick(0, depth == 0 ? 60 : 15);
    for (int i = 0; i < n; ++i) {
      switch (pick(0, 5)) {
        case 0:
        case 1: {  // a value under a chain of directories, as a bundle stores files
          std::string key = "/";
          for (int d = pick(0, 3); d > 0; --d) key += segment() + "/";
          key += segment();
          // Skips a value whose name is already a directory, such as "/a" when "/a/" exists. The
          // reverse order is allowed: "/a/" made after "/a" is simply a second, distinct key.
          if (model.count(key) || model.count(key + "/")) break;
          YvdbItem* item = yvdb_hash_table_insert(table, key);
          Variant value = random_value();
          yvdb_item_set_value(item, value);
          model[key].kind = TableReader::Kind::Value;
          model[key].value = value;
          link(table, model, item);
          break;
        }
        case 2: {  // a value without parent
          // The first letter differs for each case ("k", "e", "t", "s", and "/" for chains), so a
          // key can only clash with one from the same case.
          std::string key = "k" + segment();
          if (model.count(key)) break;
          Variant value = random_value();
          yvdb_item_set_value(yvdb_hash_table_insert(table, key), value);
          model[key] = {TableReader::Kind::Value, value, {}, {}};
          break;
        }
        case 3: {  // an item with nothing
          std::string key = "e" + segment();
          if (model.count(key)) break;
          yvdb_hash_table_insert(table, key);
          // The entry must be created even though it is empty, because check() compares the number
          // of items and the full list of keys.
          model[key] = {};
          break;
        }
        case 4: {  // a nested table
          // The root has depth 0, so tables nest at depths 1 and 2 and the recursion ends there.
          if (depth >= 2) break;
          std::string key = "t" + segment();
          if (model.count(key)) break;
          // Creating the table with a parent and a key also makes the item that holds it. The
          // local pointer ends with this case, so the test relies on that item to keep the nested
          // table until the root is written.
          YvdbHashTablePtr nested = yvdb_hash_table_new(table, key);
          model[key].kind = TableReader::Kind::Table;
          model[key].table = make(nested.get(), depth + 1);
          break;
        }
        case 5: {  // a string item, the compilers' most common case
          std::string key = "s" + segment();
          if (model.count(key)) break;
          std::string text = segment();
          yvdb_hash_table_insert_string(table, key, text);
          model[key] = {TableReader::Kind::Value, Variant::new_string(text), {}, {}};
          break;
        }
      }
    }
    return model;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  // Short names over a small alphabet so that siblings share prefixes; "\xc3\xa9" checks that
  // bytes order as unsigned values.
  std::string segment() {
    // "ab" can come from one draw or from "a" followed by "b", which makes duplicate names likely
    // enough to exercise the skips. No part contains "/" or "~": link() relies on the first, and
    // the absent-key probe in check() on the second.
    static const char* const parts[] = {"a", "b", "ab", "\xc3\xa9", "z", "-", "0"};
    std::string s;
    for (int n = pick(1, 3); n > 0; --n) s += parts[pick(0, 6)];
    return s;
  }

  Variant random_value() {
    switch (pick(0, 7)) {
      case 0: return Variant::new_int32(pick(-1000, 1000));
      // Eight different bytes, so a wrong byte order cannot go unnoticed. Multiplying by at most 9
      // carries nothing between bytes (8 × 9 = 72), so they stay different.
      case 1: return Variant::new_uint64(0x0102030405060708ull * pick(1, 9));
      // Quarters are exact in binary, so comparing for equality is sound.
      case 2: return Variant::new_double(pick(-50, 50) / 4.0);
      case 3: return Variant::new_strv({segment(), segment()});
      case 4: {
        // A length of 0 gives an empty array at the end of the tuple.
        std::vector<uint8_t> data(pick(0, 40), static_cast<uint8_t>(pick(0, 255)));
        return Variant::make_tuple(static_cast<uint32_t>(data.size()), uint32_t{1}, data);
      }
      case 5: {
        VariantDict dict;
        dict.insert("n", Variant::new_int16(static_cast<int16_t>(pick(-300, 300))));
        dict.insert("s", Variant::new_string(segment()));
        return dict.end();
      }
      case 6: return Variant::new_boolean(pick(0, 1));
      default: return Variant::new_byte(static_cast<uint8_t>(pick(0, 255)));
    }
  }

  // Links `item` under its directory, making the directory items on the way ("/a/b/" under
  // "/a/" under "/").
  void link(YvdbHashTable* table, Model& model, YvdbItem* item) {
    const std::string key(yvdb_item_key(item));
    // "/" is the topmost directory and ends the recursion. The test also keeps key.size() - 2
    // below from wrapping round.
    if (key.size() <= 1) return;
    // Starting at the second last byte passes over a directory's own trailing slash: "/a/b/" has
    // size 5, the search starts at index 3 and finds the slash at 2, giving "/a/". The file "/a/b"
    // gives "/a/" as well.
    size_t cut = key.find_last_of('/', key.size() - 2);
    std::string dir = key.substr(0, cut + 1);
    YvdbItem* parent = yvdb_hash_table_lookup(table, dir);
    // A directory that already exists was linked upwards when it was made, so only a new one needs
    // the recursive call. Directories are made only here, for a child about to be linked, so none
    // has an empty child list.
    if (parent == nullptr) {
      parent = yvdb_hash_table_insert(table, dir);
      model[dir].kind = TableReader::Kind::List;
      link(table, model, parent);
    }
    yvdb_item_set_parent(item, parent);
    model[dir].children.push_back(key);
  }

  std::mt19937 rng_;
};

// Compares one table with its model and calls itself for nested tables; `where` grows into the
// path shown in failure messages. A failed ASSERT leaves only the current call, so the caller goes
// on with its next key.
void check(const TableReader& table, const Model& model, const std::string& where) {
  ASSERT_EQ(table.n_items(), model.size()) << where;
  std::vector<std::string> keys = table.list_keys();
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> expected_keys;
  // The map iterates in std::string order, which compares bytes as unsigned values, the same order
  // std::sort gives the reader's keys.
  for (const auto& [key, _] : model) expected_keys.push_back(key);
  EXPECT_EQ(keys, expected_keys) << where;

  for (const auto& [key, expected] : model) {
    std::optional<uint32_t> index = table.lookup(key);
    ASSERT_TRUE(index) << where << key;
    EXPECT_FALSE(table.has_key(key + "~")) << where << key;
    ASSERT_EQ(table.item_kind(*index), expected.kind) << where << key;
    YError error;
    switch (expected.kind) {
      case TableReader::Kind::Value: {
        std::optional<Variant> value = table.get_value(key, &error);
        ASSERT_TRUE(value) << where << key << ": " << error.message;
        EXPECT_EQ(*value, *expected.value) << where << key;
        break;
      }
      case TableReader::Kind::List: {
        // The file orders children by the bytes of their full keys. They share the parent's key as
        // prefix, so sorting before cutting it off gives the order of the names too: under "/a/",
        // "/a/b" is listed as "b" and "/a/b/" as "b/".
        std::vector<std::string> sorted = expected.children;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> names;
        for (const std::string& child : sorted) names.push_back(child.substr(key.size()));
        EXPECT_EQ(table.list_children(key, &error), names) << where << key;
        break;
      }
      case TableReader::Kind::Table: {
        std::optional<TableReader> nested = table.get_table(key, &error);
        ASSERT_TRUE(nested) << where << key << ": " << error.message;
        check(*nested, expected.table, where + key + " > ");
        break;
      }
      default:
        // An item without data must answer both queries with an empty result, also when no error
        // object is passed.
        EXPECT_EQ(table.list_children(key), std::vector<std::string>()) << where << key;
        EXPECT_FALSE(table.get_value(key)) << where << key;
    }
  }
}

}  // namespace

TEST(YvdbRoundTrip, RandomTreesReadBackInBothByteOrders) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    TreeMaker maker(seed);
    YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
    Model model = maker.make(root.get(), 0);
    // Both files are written from the same builder tree, so writing it once must leave it fit to
    // be written again.
    for (bool byteswap : {false, true}) {
      YError error;
      std::optional<std::string> bytes = yvdb_table_get_contents(root.get(), byteswap, &error);
      ASSERT_TRUE(bytes) << error.message;
      std::optional<TableReader> table = TableReader::open(Bytes::take(std::move(*bytes)), &error);
      ASSERT_TRUE(table) << error.message;
      EXPECT_EQ(table->byteswapped(), byteswap);
      check(*table, model, "seed " + std::to_string(seed) + (byteswap ? " swapped: " : ": "));
    }
  }
}

TEST(YvdbRoundTrip, ATableUnderTwoItemsReadsBackUnderEach) {
  // One table, with a child list and a table of its own, attached to two items: each copy in
  // the file carries its own child list and nested table.
  YvdbHashTablePtr shared = yvdb_hash_table_new(nullptr, "");
  YvdbItem* dir = yvdb_hash_table_insert(shared.get(), "/");
  // "/b" goes in before "/a", so a child list written in insertion order would fail the
  // comparison.
  for (const char* name : {"/b", "/a"}) {
    YvdbItem* item = yvdb_hash_table_insert(shared.get(), name);
    yvdb_item_set_value(item, Variant::new_string(name));
    yvdb_item_set_parent(item, dir);
  }
  YvdbHashTablePtr deep = yvdb_hash_table_new(shared.get(), "deep");
  yvdb_hash_table_insert_string(deep.get(), "k", "v");
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  for (const char* key : {"one", "two"}) yvdb_item_set_hash_table(yvdb_hash_table_insert(root.get(), key), shared);

  Model inner;
  inner["/"] = {TableReader::Kind::List, std::nullopt, {"/a", "/b"}, {}};
  for (const char* name : {"/a", "/b"}) inner[name] = {TableReader::Kind::Value, Variant::new_string(name), {}, {}};
  inner["deep"].kind = TableReader::Kind::Table;
  inner["deep"].table["k"] = {TableReader::Kind::Value, Variant::new_string("v"), {}, {}};
  Model model;
  for (const char* key : {"one", "two"}) model[key] = {TableReader::Kind::Table, std::nullopt, {}, inner};

  YError error;
  std::optional<std::string> bytes = yvdb_table_get_contents(root.get(), false, &error);
  ASSERT_TRUE(bytes) << error.message;
  std::optional<TableReader> table = TableReader::open(Bytes::take(std::move(*bytes)), &error);
  ASSERT_TRUE(table) << error.message;
  check(*table, model, "");
}

TEST(YvdbRoundTrip, WrittenFileReadsBackThroughAMapping) {
  yarvel::testing::TempDir dir;
  std::string path = dir.file("bundle");
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  YvdbItem* top = yvdb_hash_table_insert(root.get(), "/");
  YvdbItem* file = yvdb_hash_table_insert(root.get(), "/data.txt");
  yvdb_item_set_parent(file, top);
  // The array holds three bytes including the final zero, while the first number of the tuple is
  // 2; both must come back as stored.
  std::vector<uint8_t> content = {'h', 'i', 0};
  yvdb_item_set_value(file, Variant::make_tuple(uint32_t{2}, uint32_t{0}, content));
  YError error;
  ASSERT_TRUE(yvdb_table_write_contents(root.get(), path, false, &error)) << error.message;

  // Declared outside the block so that it outlives the reader: its bytes must remain readable
  // after the table that opened the file is gone.
  std::optional<Variant> record;
  {
    std::optional<TableReader> table = TableReader::open_file(path, &error);
    ASSERT_TRUE(table) << error.message;
    EXPECT_EQ(table->list_children("/"), std::vector<std::string>{"data.txt"});
    record = table->get_value("/data.txt", &error);
  }
  ASSERT_TRUE(record) << error.message;
  ASSERT_EQ(record->type_string(), "(uuay)");
  std::span<const uint8_t> data = record->child(2).get_bytes();
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), content);
}

TEST(YvdbRoundTrip, StringValuesOfEverySizeReadBackAndOutliveTheirTable) {
  // Texts from empty to a few kilobytes fill shared blocks of growing size; texts of megabytes
  // take blocks of their own, in the builder and in the writer.
  std::vector<std::string> texts;
  // 7 and 1500 have no common factor, so the 600 lengths all differ, from 0 at i = 0 up to at most
  // 1499; i = 215 gives 1505 % 1500 = 5. The changing letter makes a mix-up of neighbouring texts
  // visible.
  for (size_t i = 0; i < 600; ++i) texts.push_back(std::string(i * 7 % 1500, static_cast<char>('a' + i % 26)));
  texts.push_back("h\xc3\xa9llo");
  texts.push_back(std::string((2 << 20) + 3, 'z'));
  texts.push_back(std::string(300 << 10, 'y'));
  texts.push_back("");

  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  std::vector<Variant> stored;
  for (size_t i = 0; i < texts.size(); ++i) {
    YvdbItem* item = yvdb_hash_table_insert_string(root.get(), "/k" + std::to_string(i), texts[i]);
    std::optional<Variant> value = yvdb_item_value(item);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Variant::new_string(texts[i])) << i;
    stored.push_back(*value);
  }
  YError error;
  std::optional<std::string> bytes = yvdb_table_get_contents(root.get(), false, &error);
  ASSERT_TRUE(bytes) << error.message;
  std::optional<TableReader> table = TableReader::open(Bytes::take(std::move(*bytes)), &error);
  ASSERT_TRUE(table) << error.message;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::optional<Variant> value = table->get_value("/k" + std::to_string(i), &error);
    ASSERT_TRUE(value) << i << ": " << error.message;
    EXPECT_EQ(value->get_string(), texts[i]) << i;
  }

  // From here only the variants in `stored` can keep their texts alive; item pointers into the
  // builder are no longer valid.
  root.reset();
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(stored[i].get_string(), texts[i]) << i;
}

// Keys and stored texts on either side of the largest sizes an item keeps beside its key read
// back whole, from the builder and from the file, and find their items.
TEST(YvdbRoundTrip, KeysAndTextsAroundTheStoredSizeLimitReadBack) {
  struct Case {
    // 0xffff is the longest key segment the file format can describe, and these items have no
    // parent, so their whole key is one segment. Texts have no such limit, hence 0x10000.
    size_t key_size, text_size;
  } cases[] = {{0xfffe, 0xfffe}, {0xfffe, 0xffff}, {0xffff, 0xfffe}, {0xffff, 0x10000}, {1, 0xffff}};
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  // The index must stay a single digit for the key to have exactly key_size bytes; it also keeps
  // keys of equal length distinct. For the last case this gives just "4".
  auto key_of = [](size_t i, const Case& c) { return std::to_string(i) + std::string(c.key_size - 1, 'k'); };
  auto text_of = [](size_t i, const Case& c) { return std::string(c.text_size, static_cast<char>('a' + i)); };
  for (size_t i = 0; i < std::size(cases); ++i) {
    YvdbItem* item = yvdb_hash_table_insert_string(root.get(), key_of(i, cases[i]), text_of(i, cases[i]));
    EXPECT_EQ(yvdb_item_key(item), key_of(i, cases[i])) << i;
    EXPECT_EQ(yvdb_item_value(item)->get_string(), text_of(i, cases[i])) << i;
  }
  YError error;
  std::optional<std::string> bytes = yvdb_table_get_contents(root.get(), false, &error);
  ASSERT_TRUE(bytes) << error.message;
  std::optional<TableReader> table = TableReader::open(Bytes::take(std::move(*bytes)), &error);
  ASSERT_TRUE(table) << error.message;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = key_of(i, cases[i]);
    EXPECT_EQ(yvdb_item_key(yvdb_hash_table_lookup(root.get(), key)), key) << i;
    std::optional<Variant> value = table->get_value(key, &error);
    ASSERT_TRUE(value) << i << ": " << error.message;
    EXPECT_EQ(value->get_string(), text_of(i, cases[i])) << i;
  }
}

// Every count of buckets finds every key in the bucket of its hash, and no key that is absent;
// keys with bytes above 0x7f give hashes all over the 32-bit range.
TEST(YvdbRoundTrip, EveryBucketCountFindsItsKeys) {
  // The writer makes one bucket per item, so n is also the bucket count: every count from 0 to 40,
  // then steps of 13 up to 300. With n = 0 there are no buckets at all, and the lookups below must
  // still simply find nothing.
  for (int n = 0; n <= 300; n += (n < 40 ? 1 : 13)) {
    YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
    auto key = [](int i) {
      // The hash takes 0xff as -1: after "/" it is 5381 × 33 + 47 = 177620, and then 177620 × 33 -
      // 1 = 5861459. Writer and reader must agree on the sign or the lookup goes to the wrong
      // bucket.
      std::string k = "/\xff" + std::to_string(i * 7919);
      k.push_back(static_cast<char>(0x80 + i % 128));
      return k;
    };
    for (int i = 0; i < n; ++i) yvdb_hash_table_insert_string(root.get(), key(i), std::to_string(i));
    YError error;
    std::optional<std::string> bytes = yvdb_table_get_contents(root.get(), false, &error);
    ASSERT_TRUE(bytes) << error.message;
    std::optional<TableReader> table = TableReader::open(Bytes::take(std::move(*bytes)), &error);
    ASSERT_TRUE(table) << error.message;
    for (int i = 0; i < n; ++i) {
      std::optional<Variant> value = table->get_value(key(i), &error);
      ASSERT_TRUE(value) << n << " " << i << ": " << error.message;
      EXPECT_EQ(value->get_string(), std::to_string(i));
    }
    // key(n) is the first key that was not inserted; it has the same shape as the others, so its
    // hash still leads to a bucket when there is one.
    EXPECT_FALSE(table->has_key(key(n))) << n;
    EXPECT_FALSE(table->has_key("")) << n;
  }
}
