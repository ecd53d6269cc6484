// The schema compiler end to end on arbitrary inputs: the bytes up to the first NUL become a
// schema file, the rest (if any) an override file, and the compiler runs over their directory
// and writes its output there; the output, when written, must read back as a table file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/core/file.h"
#include "base/io/table_reader.h"
#include "yio/yarvel-compile-schemas/compiler.h"
#include "fuzz/scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = yarvel::fuzzing::scratch_dir("schemas");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string schema_file = dir + "/input.yschema.xml";
  std::string override_file = dir + "/input.yschema.override";
  std::string target = dir + "/yschemas.compiled";
  unlink(override_file.c_str());
  unlink(target.c_str());
  if (!yarvel::file_set_contents(schema_file, input.substr(0, nul), nullptr)) return 0;
  if (nul != std::string_view::npos &&
      !yarvel::file_set_contents(override_file, input.substr(nul + 1), nullptr)) {
    return 0;
  }
  // What the compiler says is not looked at; only the file it writes is.
  static std::FILE* const discard = std::fopen("/dev/null", "w");
  int status = yarvel::compile_schemas_main({"yarvel-compile-schemas", dir}, discard, discard);
  if (status == 0 && yarvel::file_exists(target)) {
    yarvel::YError error;
    if (!yarvel::TableReader::open_file(target, &error)) std::abort();
  }
  return 0;
}
