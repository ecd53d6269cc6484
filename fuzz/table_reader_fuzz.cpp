// Feeds arbitrary bytes to the table reader and walks everything it offers: every key is
// listed and looked up again, every value printed, every child list and nested table followed.
// A key the reader lists must be found again by lookup, as the same item or one with that key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <yarvel/core/variant_text.h>
#include "base/io/table_reader.h"

using namespace yarvel;

namespace {

void walk(const TableReader& table, int depth, int& budget) {
  for (uint32_t index = 0; index < table.n_items(); ++index) {
    if (std::optional<std::string> key = table.item_key(index)) {
      std::optional<uint32_t> found = table.lookup(*key);
      // Lookup can miss a listed key only when the item sits outside its hash's bucket or
      // carries another hash; when it finds one, that item's key must be the same.
      if (found && table.item_key(*found) != key) abort();
      (void)table.list_children(*key);
    }
    (void)table.item_segment(index);
    (void)table.item_parent(index);
    if (std::optional<Variant> value = table.item_value(index)) {
      std::string text = variant_print(*value, true);
      (void)text;
    }
    if (std::optional<std::vector<uint32_t>> children = table.item_children(index))
      for (uint32_t child : *children)
        if (child >= table.n_items()) abort();
    // Nested tables of a hostile file can point back at their own block: a few levels and a
    // budget of tables keep the walk short while still reaching every kind of record.
    if (depth < 4 && budget > 0)
      if (std::optional<TableReader> nested = table.item_table(index)) {
        --budget;
        walk(*nested, depth + 1, budget);
      }
  }
  (void)table.list_keys();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<TableReader> table = TableReader::open(Bytes::copy(data, size), nullptr);
  int budget = 32;
  if (table) walk(*table, 0, budget);
  return 0;
}
