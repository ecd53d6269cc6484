/*
 * Builds a gettext catalog in memory as one string: header, table of originals, table of
 * translations, then the NUL-terminated texts that both tables point into.
 */
#include "tests/support/message_catalog.h"

#include <cstdint>

namespace yarvel::testing {

std::string message_catalog(std::map<std::string, std::string> messages) {
  messages[""] = "Content-Type: text/plain; charset=UTF-8\n";
  uint32_t n = static_cast<uint32_t>(messages.size());
  // Seven 4-byte header words take 28 bytes and each table entry takes 8 (length, offset), so n =
  // 2 gives 28, 44 and 60.
  uint32_t originals = 28, translations = originals + 8 * n, strings = translations + 8 * n;
  std::string head, text;
  auto word = [](std::string& out, uint32_t value) { out.append(reinterpret_cast<char*>(&value), 4); };
  for (uint32_t w : {0x950412deu, 0u, n, originals, translations, 0u, strings}) word(head, w);
  std::string originals_table, translations_table;
  for (int pass = 0; pass < 2; ++pass) {
    // The map iterates in sorted key order, which gettext's binary search needs.
    for (const auto& [from, to] : messages) {
      const std::string& s = pass == 0 ? from : to;
      word(pass == 0 ? originals_table : translations_table, static_cast<uint32_t>(s.size()));
      word(pass == 0 ? originals_table : translations_table,
           strings + static_cast<uint32_t>(text.size()));
      text += s;
      text += '\0';
    }
  }
  return head + originals_table + translations_table + text;
}

}  // namespace yarvel::testing
