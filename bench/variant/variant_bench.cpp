// In-process timings of the typed-value text form and serialised form, for bench/variant/run.
//
//   variant_bench text FILE      parse FILE's text (no expected type) and print the value again
//   variant_bench store COUNT    store an "at" of COUNT elements and read every element back
//
// Prints "name seconds bytes" lines, each the best of several runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <yarvel/core/variant_text.h>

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
  std::optional<Variant> value;
  double parse = best_of(5, [&] {
    YError error;
    value = forward_error(variant_parse(source, nullptr), &error);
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

int store(size_t count) {
  std::vector<uint64_t> numbers(count);
  uint64_t expected = 0;
  for (size_t i = 0; i < count; ++i) {
    numbers[i] = i * 0x9e3779b97f4a7c15ull;
    expected += numbers[i] ^ i;
  }
  Variant value = Variant::new_fixed_array("t", numbers.data(), count);
  // The file buffer exists before the run, as a mapped output file would.
  std::string file(value.size(), '\0');
  uint64_t sum = 0;
  double seconds = best_of(5, [&] {
    value.store(file.data());
    auto read = Variant::from_bytes("at", Bytes::borrow(file.data(), file.size(), nullptr));
    std::span<const uint8_t> elements = read->get_fixed_array();
    sum = 0;
    for (size_t i = 0; i < elements.size() / 8; ++i) {
      uint64_t element;
      std::memcpy(&element, elements.data() + 8 * i, 8);
      sum += element ^ i;
    }
  });
  if (sum != expected) {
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
  std::fprintf(stderr, "usage: variant_bench text FILE | store COUNT\n");
  return 2;
}
