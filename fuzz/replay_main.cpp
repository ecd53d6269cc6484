// The entry point of a fuzz target built without libFuzzer: every input named on the command line
// (a file, or a folder standing for each file in it) goes once through LLVMFuzzerTestOneInput, in
// name order, after the empty input. So the saved seeds and findings of fuzz/corpus/ run with
// any compiler, as tests, and a finding reproduces with "TARGET FILE" as under libFuzzer. A
// fault is the target's own: it aborts or the sanitizers stop it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Defined by the targets that set themselves up once.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The files that `path` stands for, or false when it names neither a file nor a folder.
bool collect(const std::filesystem::path& path, std::vector<std::filesystem::path>* inputs) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    inputs->push_back(path);
    return true;
  }
  std::vector<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) found.push_back(it->path());
  if (ec) return false;
  std::sort(found.begin(), found.end());
  inputs->insert(inputs->end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], &inputs)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  static const uint8_t nothing[1] = {0};
  LLVMFuzzerTestOneInput(nothing, 0);
  for (const std::filesystem::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
      return 2;
    }
    std::fprintf(stderr, "%s\n", input.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size() + 1);
  return 0;
}
