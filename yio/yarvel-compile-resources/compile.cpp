#include "yio/yarvel-compile-resources/compile.h"

#include <sys/mman.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/option.h"
#include "yio/yarvel-compile-resources/c_output.h"
#include "yio/yarvel-compile-resources/description.h"
#include "yio/yarvel-compile-resources/naming.h"
#include "yio/yvdb/yvdb-builder.h"

namespace yarvel {

namespace {


// The filter program named by the environment variable `variable` (set, even empty, wins), else
// `program` from the command search path.
std::optional<std::string> find_filter(const char* variable, std::string_view program) {
  if (const char* value = std::getenv(variable)) return std::string(value);
  return find_program_in_path(program);
}

// A buffer for the C source text (six times the bundle and more), mapped apart from the heap
// and backed by huge pages where the system allows, which saves most of the page faults.
class LargeBuffer {
 public:
  explicit LargeBuffer(std::size_t size) : size_(size) {
    mapped_ = size_ ? size_ : 1;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    madvise(p, mapped_, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
  }
  ~LargeBuffer() {
    if (data_) munmap(data_, mapped_);
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  char* data() { return data_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0, mapped_ = 0;
};

// Writes `text` at once, so that the tool's messages and those of the filters it starts come
// in the order they happened.
void say(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Bundles are stored little-endian whatever the host.
constexpr bool kByteswap = std::endian::native == std::endian::big;

}  // namespace

int compile_resources(std::vector<std::string> args, std::FILE* out, std::FILE* err) {
  std::optional<std::string> target;
  std::vector<std::string> sourcedirs;
  bool generate_automatic = false;
  bool generate_header = false;
  bool generate_source = false;
  bool generate_dependencies = false;
  bool manual_register = false;
  bool internal = false;
  std::optional<std::string> c_name_option;

  OptionContext context("FILE");
  context.set_summary(
      N_("Compile a resource specification into a resource file.\n"
         "Resource specification files have the extension .yresource.xml,\n"
         "and the resource file have the extension called .yresource."));
  context.set_translation_domain(TEXT_DOMAIN);
  context.add_main_entries({
      {"target", 0, 0, OptionArg::Filename, &target, N_("name of the output file"), N_("FILE")},
      {"sourcedir", 0, 0, OptionArg::FilenameArray, &sourcedirs,
       N_("The directories where files are to be read from (default to current directory)"),
       N_("DIRECTORY")},
      {"generate", 0, 0, OptionArg::None, &generate_automatic,
       N_("Generate output in the format selected for by the target filename extension")},
      {"generate-header", 0, 0, OptionArg::None, &generate_header, N_("Generate source header")},
      {"generate-source", 0, 0, OptionArg::None, &generate_source,
       N_("Generate sourcecode used to link in the resource file into your code")},
      {"generate-dependencies", 0, 0, OptionArg::None, &generate_dependencies,
       N_("Generate dependency list")},
      {"manual-register", 0, 0, OptionArg::None, &manual_register,
       N_("Don't automatically create and register resource")},
      {"internal", 0, 0, OptionArg::None, &internal,
       N_("Don't export functions; declare them Y_GNUC_INTERNAL")},
      {"c-name", 0, 0, OptionArg::String, &c_name_option,
       N_("C identifier name used for the generated source code")},
  });

  YError error;
  if (!context.parse(args, &error)) {
    say(err, error.message + "\n");
    return 1;
  }
  if (const auto& help = context.help_request()) {
    say(out, *help);
    return 0;
  }
  if (args.size() != 2) {
    say(err, _("You should give exactly one file name\n"));
    return 1;
  }
  const std::string& description = args[1];
  const std::string linkage = internal ? "Y_GNUC_INTERNAL" : "extern";

  ResourceSettings settings;
  if (!sourcedirs.empty()) settings.sourcedirs = sourcedirs;
  settings.xmllint = find_filter("XMLLINT", "xmllint");
  if (!settings.xmllint)
    say(err, "XMLLINT not set and xmllint not found in path; skipping xml preprocessing.\n");
  settings.imra_rastel_pixdata = find_filter("IMRA_RASTEL_PIXDATA", "imra-rastel-pixdata");

  if (!target) {
    target = derive_target(description, generate_source);
  } else if (generate_automatic) {
    if (target->ends_with(".c"))
      generate_source = true;
    else if (target->ends_with(".h"))
      generate_header = true;
  }
  if (generate_dependencies && (generate_header || generate_source)) {
    say(err, _("--generate-dependencies cannot be combined with --generate-header or "
              "--generate-source\n"));
    return 1;
  }

  std::optional<FileTable> files =
      parse_resource_file(description, !generate_dependencies, settings, &error);
  if (!files) {
    say(err, error.message + "\n");
    return 1;
  }
  if (generate_dependencies) {
    std::string list;
    for (const auto& [path, data] : *files) list += data.filename + "\n";
    say(out, list);
    return 0;
  }

  YvdbHashTablePtr root = build_bundle_table(*files, &error);
  if (!root) {
    say(err, description + ": " + error.message + ".\n");
    return 1;
  }
  files.reset();

  std::string c_name = c_name_option ? *c_name_option : derive_c_name(description);
  CNames names{c_name, strip_leading_underscores(c_name), linkage, manual_register};

  if (generate_header) {
    // With source generation on as well, only the header is written.
    if (!file_set_contents(*target, c_header_text(names), nullptr)) {
      say(err, "can't write to file " + *target);
      return 1;
    }
    return 0;
  }
  if (generate_source) {
    std::optional<std::string> bundle = yvdb_table_get_contents(root.get(), kByteswap, &error);
    if (!bundle) {
      say(err, error.message + "\n");
      return 1;
    }
    root.reset();
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(bundle->data()),
                                   bundle->size());
    LargeBuffer source(c_source_size(names, bytes.size()));
    if (!source.data()) {
      say(err, "Out of memory\n");
      return 1;
    }
    c_source_write(names, bytes, source.data());
    bundle.reset();
    if (!file_set_contents(*target, source.view(), nullptr)) {
      say(err, "can't write to file " + *target);
      return 1;
    }
    return 0;
  }
  if (!yvdb_table_write_contents(root.get(), *target, kByteswap, &error)) {
    say(err, error.message + "\n");
    return 1;
  }
  return 0;
}

}  // namespace yarvel
