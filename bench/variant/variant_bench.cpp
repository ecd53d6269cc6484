// In-process timings of the typed-value text form and serialised form, for bench/variant/run.
//
//   variant_bench text FILE      parse FILE's text (no expected type) and print the value again
//   variant_bench store WORDS    store an "au" of WORDS elements and read it back from the bytes
//
// Prints "name seconds bytes" lines, each the best of several runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/variant_text.h"

using namespace yarvel;

namespace {

template <typename F>
double best_of(int runs, F&& body) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

int text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string source = buffer.str();
  std::optional<YVariant> value;
  double parse = best_of(5, [&] {
    YError error;
    value = variant_parse(source, nullptr, &error);
    if (!value) {
      std::fprintf(stderr, "parse failed: %s\n", error.message.c_str());
      std::exit(1);
    }
  });
  std::string printed;
  double print = best_of(5, [&] { printed = variant_print(*value, false); });
  if (printed != source) {
    std::fprintf(stderr, "printed text differs from the input\n");
    return 1;
  }
  std::printf("parse %.6f %zu\nprint %.6f %zu\n", parse, source.size(), print, printed.size());
  return 0;
}

int store(size_t words) {
  std::vector<uint32_t> numbers(words);
  for (size_t i = 0; i < words; ++i) numbers[i] = static_cast<uint32_t>(i * 2654435761u);
  YVariant value = YVariant::new_uint32_array(numbers);
  std::vector<uint32_t> back;
  double seconds = best_of(5, [&] {
    std::string file(value.size(), '\0');
    value.store(file.data());
    auto read = YVariant::from_bytes("au", YBytes::take(std::move(file)));
    back = read->get_uint32_array();
  });
  if (back != numbers) {
    std::fprintf(stderr, "read back differs\n");
    return 1;
  }
  std::printf("store+read %.6f %zu\n", seconds, value.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "text") return text(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "store") return store(std::strtoull(argv[2], nullptr, 10));
  std::fprintf(stderr, "usage: variant_bench text FILE | store WORDS\n");
  return 2;
}
