#include "yio/yarvel-compile-resources/compile.h"

#include <algorithm>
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

// Writes `text` at once, so that the tool's messages and those of the filters it starts come
// in the order they happened.
void say(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Writes the C source for `bundle` to `target` in pieces: each piece of the bundle is turned
// into its lines of text and written on, so that the text (six times the bundle's size) is
// never in memory whole. Prints what failed to `err`.
bool write_c_source(const CNames& names, std::string_view bundle, const std::string& target,
                    std::FILE* err) {
  AtomicFile out;
  bool ok = out.open(target, nullptr);
  // 64 KiB of the bundle a piece: about 400 KB of text.
  constexpr std::size_t kPiece = 65536;
  const auto* bytes = reinterpret_cast<const uint8_t*>(bundle.data());
  std::string text = c_source_head(names, bundle.size());
  text.reserve(kPiece * 7);
  for (std::size_t at = 0; ok && at < bundle.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bundle.size() - at);
    c_source_lines({bytes + at, n}, at + n == bundle.size(), text);
    ok = out.write(text, nullptr);
    text.clear();
  }
  ok = ok && out.write(c_source_tail(names), nullptr) && out.commit(nullptr);
  if (!ok) say(err, "can't write to file " + target);
  return ok;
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
    std::fwrite(help->data(), 1, help->size(), out);
    if (!stream_flush(out, &error)) {
      say(err, error.message + "\n");
      return 1;
    }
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
    std::fwrite(list.data(), 1, list.size(), out);
    if (!stream_flush(out, &error)) {
      say(err, error.message + "\n");
      return 1;
    }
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
    // The source is written straight from the laid-out bundle: no copy of it is made.
    bool laid_out = false;
    if (!yvdb_table_use_contents(
            root.get(), kByteswap,
            [&](std::string_view bundle) {
              laid_out = true;
              return write_c_source(names, bundle, *target, err);
            },
            &error)) {
      if (!laid_out) say(err, error.message + "\n");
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
