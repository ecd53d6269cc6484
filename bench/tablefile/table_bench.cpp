// Benchmark driver for table files.
//
//   table_bench build INPUT OUTPUT   reads "key value" lines (as `cdb -c -m` does, in blocks),
//                                    puts every record in one table as a string item, writes
//                                    OUTPUT
//   table_bench lookup FILE INPUT N  opens FILE, looks up N keys picked at random from INPUT's
//                                    keys, reads each value, prints lookups per second
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/file.h"
#include "base/io/table_reader.h"
#include "yio/yvdb/yvdb-builder.h"

using namespace yarvel;

namespace {

// Calls `record(key, value)` for each line "key<blanks>value". One scan over the bytes, as a C
// reader of the same records would make (find_first_of with a set searches the set per byte).
template <typename F>
void for_each_record(std::string_view text, F record) {
  const char* p = text.data();
  const char* const end = p + text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (eol == nullptr) eol = end;
    const char* key_end = p;
    while (key_end < eol && !blank(*key_end)) ++key_end;
    if (key_end < eol) {
      const char* value = key_end;
      while (value < eol && blank(*value)) ++value;
      record(std::string_view(p, key_end - p), std::string_view(value, eol - value));
    }
    p = eol + 1;
  }
}

// Calls `record(key, value)` for each line of the file at `path`, read in blocks of 1 MiB into
// one buffer, as a C reader of the records (cdb's included) reads its input: the records are
// copied into the table anyway, so holding the whole input would only cost memory.
template <typename F>
bool for_each_record_in(const char* path, F record) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  constexpr size_t kBlock = 1 << 20;
  std::vector<char> buffer(kBlock);
  size_t kept = 0;  // the start of a line that continues in the next block
  for (;;) {
    if (kept == buffer.size()) buffer.resize(buffer.size() * 2);
    const size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, in);
    const size_t filled = kept + got;
    if (got == 0) {
      for_each_record(std::string_view(buffer.data(), filled), record);
      break;
    }
    const char* last = static_cast<const char*>(memrchr(buffer.data(), '\n', filled));
    const size_t whole = last == nullptr ? 0 : last + 1 - buffer.data();
    for_each_record(std::string_view(buffer.data(), whole), record);
    kept = filled - whole;
    std::memmove(buffer.data(), buffer.data() + whole, kept);
  }
  const bool ok = std::ferror(in) == 0;
  std::fclose(in);
  return ok;
}

int build(const char* input, const char* output) {
  YError error;
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  if (!for_each_record_in(input, [&](std::string_view key, std::string_view value) {
        yvdb_hash_table_insert_string(root.get(), key, value);
      })) {
    std::fprintf(stderr, "%s: %s\n", input, std::strerror(errno));
    return 1;
  }
  if (!yvdb_table_write_contents(root.get(), output, false, &error)) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
  }
  return 0;
}

int lookup(const char* file, const char* input, long n) {
  YError error;
  std::optional<std::string> text = file_get_contents(input, &error, FileSource::Any);
  std::optional<TableReader> table = text ? TableReader::open_file(file, &error, true) : std::nullopt;
  if (!table) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
  }
  std::vector<std::string> keys;
  for_each_record(*text, [&](std::string_view key, std::string_view) { keys.emplace_back(key); });
  // The queries are laid out in the order they are asked, so that the loop measures the reader
  // rather than random access to the benchmark's own key list.
  std::mt19937 rng(7);
  std::vector<std::string> queries(n);
  for (auto& query : queries)
    query = keys[std::uniform_int_distribution<size_t>(0, keys.size() - 1)(rng)];

  size_t found = 0, bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& query : queries) {
    std::optional<uint32_t> index = table->lookup(query);
    if (!index) continue;
    ++found;
    if (std::optional<Variant> value = table->item_value(*index)) bytes += value->get_string().size();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld lookups (%zu found, %zu value bytes) in %.3f s: %.2f million lookups/s\n", n,
              found, bytes, seconds, n / seconds / 1e6);
  return found == static_cast<size_t>(n) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "build") == 0) return build(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "lookup") == 0)
    return lookup(argv[2], argv[3], std::atol(argv[4]));
  std::fprintf(stderr, "usage: table_bench build INPUT OUTPUT | lookup FILE INPUT N\n");
  return 2;
}
