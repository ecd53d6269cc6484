// Writes a large file through AtomicFile, for bench/atomic-write/run.
//
//   write_large PATH MIB
//
// Replaces PATH with MIB mebibytes written in 1 MiB pieces, then commits (sync and rename), as
// the compilers write their output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/core/file.h"

using namespace yarvel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_large PATH MIB\n");
    return 2;
  }
  std::string piece(size_t{1} << 20, 'x');
  for (size_t i = 0; i < piece.size(); i += 4096) piece[i] = char('a' + (i >> 12) % 26);
  AtomicFile file;
  YError error;
  bool ok = file.open(argv[1], &error);
  for (long i = 0; ok && i < std::atol(argv[2]); ++i) ok = file.write(piece, &error);
  if (ok) ok = file.commit(&error);
  if (!ok) std::fprintf(stderr, "%s\n", error.message.c_str());
  return ok ? 0 : 1;
}
