/*
 * Turns a command line into one output: a dependency list, a C header, a C source or a binary
 * bundle. The options are parsed first, then the description file is read into a table of files,
 * which becomes a hash table that the chosen output is made from. The dependency list stops after
 * the first table. For the C source, the table builder calls CSourceWriter with the size, then
 * with the pieces in order, and finish must follow to write the tail and commit the file. Failures
 * print a message and give status 1.
 */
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
  // A string_view need not end in a zero byte, so the length is passed along.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Turns the pieces of a bundle, as the table builder hands them on, into the C source's text,
// written to the target as it goes: neither the bundle nor its text (six times its size) is
// ever in memory whole.
class CSourceWriter {
 public:
  // Both arguments are kept by reference, so they must outlive the writer.
  CSourceWriter(const CNames& names, AtomicFile& out) : names_(names), out_(out) {}

  bool start(uint64_t bundle_size) {
    // Nothing is written yet: the head waits in text_ and goes out with the first byte lines that
    // fill the buffer, or in finish.
    text_ = c_source_head(names_, bundle_size);
    return true;
  }
  // The last one to eight bytes are held back: they may be the bundle's end, whose last line
  // has no comma after its last byte.
  bool piece(std::string_view bytes) {
    // Tops up the held bytes first, so that lines still start at multiples of eight however the
    // builder cuts its pieces.
    while (!bytes.empty() && held_.size() < 8) {
      held_ += bytes.front();
      bytes.remove_prefix(1);
    }
    // All bytes fitted into held_, and they may be the bundle's end, so they wait for the next
    // piece or for finish.
    if (bytes.empty()) return true;
    // Here held_ has exactly eight bytes and more follow, so it is a full line that cannot be the
    // last.
    if (!lines(held_, false)) return false;
    // The largest multiple of eight that still leaves a byte over: 16 bytes give 8 and keep 8, 17
    // give 16 and keep 1. The slices below are multiples of eight too, since kPiece is one.
    const std::size_t body = (bytes.size() - 1) / 8 * 8;
    for (std::size_t at = 0; at < body; at += kPiece)
      if (!lines(bytes.substr(at, std::min(kPiece, body - at)), false)) return false;
    held_.assign(bytes.substr(body));
    return true;
  }
  bool finish() {
    // This is the one call with last set. For an empty bundle held_ is empty and no line is added.
    if (!lines(held_, true)) return false;
    text_ += c_source_tail(names_);
    return out_.write(text_, nullptr) && out_.commit(nullptr);
  }

 private:
  // 64 KiB of the bundle at a time: about 400 KB of text.
  static constexpr std::size_t kPiece = 65536;

  bool lines(std::string_view bytes, bool last) {
    c_source_lines({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, last, text_);
    // The limit is 393216 characters. A full slice of 65536 bytes makes 393216 + 8192 * 3 = 417792
    // and is written at once, while smaller ones gather in text_.
    if (text_.size() < kPiece * 6) return true;
    bool ok = out_.write(text_, nullptr);
    text_.clear();
    return ok;
  }

  const CNames& names_;
  AtomicFile& out_;
  std::string text_;
  std::string held_;
};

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
  // Comes before the count of arguments, so that asking for help needs no file name.
  if (const auto& help = context.help_request()) {
    std::fwrite(help->data(), 1, help->size(), out);
    return finish_output(out, err);
  }
  // What parse leaves in args must be the program name and one description file.
  if (args.size() != 2) {
    say(err, _("You should give exactly one file name\n"));
    return 1;
  }
  const std::string& description = args[1];
  const std::string linkage = internal ? "Y_GNUC_INTERNAL" : "extern";

  ResourceSettings settings;
  // Left unset without the option, which makes the parser look for files in the current directory
  // instead of a list.
  if (!sourcedirs.empty()) settings.sourcedirs = sourcedirs;
  settings.xmllint = find_filter("XMLLINT", "xmllint");
  // A missing xmllint costs just a message, and files that ask for xml-stripblanks are then taken
  // unstripped. A missing imra-rastel-pixdata is an error, but not until a file asks for
  // to-pixdata.
  if (!settings.xmllint)
    say(err, "XMLLINT not set and xmllint not found in path; skipping xml preprocessing.\n");
  settings.imra_rastel_pixdata = find_filter("IMRA_RASTEL_PIXDATA", "imra-rastel-pixdata");

  if (!target) {
    target = derive_target(description, generate_source);
  } else if (generate_automatic) {
    // Any other extension sets neither flag, so the binary bundle is written.
    if (target->ends_with(".c"))
      generate_source = true;
    else if (target->ends_with(".h"))
      generate_header = true;
  }
  // Checked after the extension has set its flag, so that --generate with a target ending in .c or
  // .h is refused here as well.
  if (generate_dependencies && (generate_header || generate_source)) {
    say(err, _("--generate-dependencies cannot be combined with --generate-header or "
              "--generate-source\n"));
    return 1;
  }

  // For a dependency list the files are located but not read, and no filter runs.
  std::optional<FileTable> files =
      parse_resource_file(description, !generate_dependencies, settings, &error);
  if (!files) {
    say(err, error.message + "\n");
    return 1;
  }
  if (generate_dependencies) {
    std::string list;
    // Lists the path where the file was found, not its path inside the resource.
    for (const auto& [path, data] : *files) list += data.filename + "\n";
    std::fwrite(list.data(), 1, list.size(), out);
    return finish_output(out, err);
  }

  YvdbHashTablePtr root = build_bundle_table(*files, &error);
  if (!root) {
    say(err, description + ": " + error.message + ".\n");
    return 1;
  }
  // The file data has moved into the records of root, so what is left of the table can go before
  // the output is written.
  files.reset();

  std::string c_name = c_name_option ? *c_name_option : derive_c_name(description);
  // names holds views of c_name and linkage, so both strings must stay alive and unchanged while
  // it is in use.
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
    AtomicFile out;
    if (!out.open(*target, nullptr)) {
      say(err, "can't write to file " + *target);
      return 1;
    }
    CSourceWriter writer(names, out);
    // Tells the two kinds of failure apart. If the builder fails before it reports the size, error
    // holds its message; after that, the failure is reported as one of writing the target.
    bool laid_out = false;
    bool ok = yvdb_table_write_pieces(
        root.get(), kByteswap,
        [&](uint64_t size) {
          laid_out = true;
          return writer.start(size);
        },
        [&](std::string_view piece) { return writer.piece(piece); }, &error);
    if (!ok && !laid_out) {
      say(err, error.message + "\n");
      return 1;
    }
    // finish runs only if all pieces went through, so a failed run does not reach the commit.
    if (!ok || !writer.finish()) {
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
