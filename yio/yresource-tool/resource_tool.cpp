/*
 * Reads a compiled resource file, or the resource sections of an ELF file, and lists its contents
 * or copies one entry out. yresource_main strips the section option, finds the command in a static
 * table and calls its handler. The handler gets the bundles through load, which rests on
 * get_bundles and read_image, and passes them on to list_resource or extract_resource. Bundles
 * refer to the loaded image, so the image has to live as long as they do. Usage text is built from
 * the same table that drives the dispatch.
 */
#include "yio/yresource-tool/resource_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/text.h"

namespace yarvel {

namespace {

// Each returns false when the output it wrote did not all arrive and that has been reported.
using Handler = bool (*)(const std::string& file, const std::optional<std::string>& section,
                         const std::optional<std::string>& path, bool details, std::FILE* out,
                         std::FILE* err);

// Declared ahead of the table, which stores their addresses. The handlers share one signature, so
// some leave parameters unused. A failed load has already printed its message and still returns
// true, because the result speaks only of output that fell short.
bool cmd_sections(const std::string& file, const std::optional<std::string>& section,
                  const std::optional<std::string>& path, bool details, std::FILE* out,
                  std::FILE* err);
bool cmd_list(const std::string& file, const std::optional<std::string>& section,
              const std::optional<std::string>& path, bool details, std::FILE* out,
              std::FILE* err);
bool cmd_extract(const std::string& file, const std::optional<std::string>& section,
                 const std::optional<std::string>& path, bool details, std::FILE* out,
                 std::FILE* err);

// One row drives both dispatch and help: yresource_main reads the handler and the argument limits,
// cmd_help the texts.
struct Command {
  const char* name;
  // Null for "help", which yresource_main answers before it looks at the table; the row is there
  // so that `help help` finds a usage text.
  Handler handler;
  // Handed to the handler unchanged; it is all that separates "list" from "details", which share
  // cmd_list.
  bool details;
  // Counted after `--section SECTION` has been taken out: `yresource extract FILE PATH` is 4 with
  // or without the option. A row with a handler needs a minimum of at least 3, since args[2] is
  // read without a further check.
  int min_argc, max_argc;  // argc counting the program name
  const char* description;
  const char* synopsis;
};

// N_ only marks the texts for translation; cmd_help translates them with _ when it prints. The
// argument words in a synopsis matter too, as cmd_help searches for them to choose which arguments
// to explain.
const Command kCommands[] = {
    {"help", nullptr, false, 2, 3, N_("Print help"), N_("[COMMAND]")},
    {"sections", cmd_sections, false, 3, 3, N_("List sections containing resources in an elf FILE"),
     N_("FILE")},
    {"list", cmd_list, false, 3, 4,
     N_("List resources\n"
        "If SECTION is given, only list resources in this section\n"
        "If PATH is given, only list matching resources"),
     N_("FILE [PATH]")},
    {"details", cmd_list, true, 3, 4,
     N_("List resources with details\n"
        "If SECTION is given, only list resources in this section\n"
        "If PATH is given, only list matching resources\n"
        "Details include the section, size and compression"),
     N_("FILE [PATH]")},
    {"extract", cmd_extract, false, 4, 4, N_("Extract a resource file to stdout"),
     N_("FILE PATH")},
};

// Matches the whole name, case included. The result points into the static table, so it stays
// valid; null means unknown.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Loads the bundles of FILE for a handler, only the section named `section` of an ELF file
// when given, printing why not when there are none.
std::optional<std::vector<ElfBundle>> load(const std::string& file,
                                           const std::optional<std::string>& section,
                                           std::FILE* err, BytesRef* image,
                                           UniqueFd* mapped = nullptr) {
  std::optional<FileBundles> found = get_bundles(file);
  if (!found) {
    std::fprintf(err, "Don't know how to handle %s\n", file.c_str());
    std::fputs("yresource is built without elf support\n", err);
    return std::nullopt;
  }
  *image = found->image;
  // Hands the open descriptor to the caller; otherwise it closes with `found` when this function
  // returns.
  if (mapped) *mapped = std::move(found->file);
  if (found->elf && found->bundles.empty()) {
    std::fprintf(err, "Can't find a resource section in %s\n", file.c_str());
    return std::nullopt;
  }
  // A plain bundle has no named sections, so a requested section is ignored for it rather than
  // reported as not found.
  if (!found->elf || !section) return std::move(found->bundles);
  // An ELF file may hold several sections of the same name; all that match are kept, in file order
  // as get_bundles gave them.
  std::vector<ElfBundle> named;
  for (ElfBundle& bundle : found->bundles)
    if (bundle.section == *section) named.push_back(std::move(bundle));
  if (named.empty()) {
    std::fprintf(err, "Can't find resource section %s in %s\n", section->c_str(), file.c_str());
    return std::nullopt;
  }
  return named;
}

bool cmd_sections(const std::string& file, const std::optional<std::string>&,
                  const std::optional<std::string>&, bool, std::FILE* out, std::FILE* err) {
  // A plain bundle has no sections: its one bundle has the empty name, which is not listed.
  BytesRef image;
  // Passes no section, so `--section` has no effect on this command.
  std::optional<std::vector<ElfBundle>> bundles = load(file, std::nullopt, err, &image);
  if (!bundles) return true;
  for (const ElfBundle& bundle : *bundles)
    if (!bundle.section.empty())
      std::fprintf(out, "%s\n", string_escape_controls(bundle.section).c_str());
  return true;
}

bool cmd_list(const std::string& file, const std::optional<std::string>& section,
              const std::optional<std::string>& path, bool details, std::FILE* out,
              std::FILE* err) {
  // Declared before the bundles so that it is destroyed after them: section names point into the
  // image.
  BytesRef image;
  std::optional<std::vector<ElfBundle>> bundles = load(file, section, err, &image);
  if (!bundles) return true;
  // Without PATH the prefix is empty. It agrees with every path over zero characters, so the whole
  // bundle is listed.
  for (const ElfBundle& bundle : *bundles)
    list_resource(bundle.resource, "/", bundle.section, path.value_or(""), details, out, err);
  return true;
}

bool cmd_extract(const std::string& file, const std::optional<std::string>& section,
                 const std::optional<std::string>& path, bool, std::FILE* out, std::FILE* err) {
  BytesRef image;
  UniqueFd mapped;
  std::optional<std::vector<ElfBundle>> bundles = load(file, section, err, &image, &mapped);
  if (!bundles) return true;
  // The first bundle that holds the path gives its data.
  for (const ElfBundle& bundle : *bundles) {
    std::size_t size = 0;
    // Only asks whether the path exists here, so a bundle without it is passed over silently.
    // Reading `*path` is sound because the table demands 4 arguments for this command, which makes
    // yresource_main fill it in.
    if (bundle.resource.get_info(*path, &size, nullptr, nullptr))
      return extract_resource(bundle.resource, *path, out, err, image, mapped.get());
  }
  std::fprintf(err, "Can't find resource path %s\n", path->c_str());
  return true;
}

// The bytes of FILE: a regular file is mapped; a pipe (standard input, a process substitution)
// is read whole, up to the largest size a table file can have; nothing else is taken.
// A regular file stays open in `mapped` when given.
BytesRef read_image(const std::string& file, UniqueFd* mapped = nullptr) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return nullptr;
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK makes no difference to a regular file, but should the path have become a FIFO
    // since the stat, the open does not wait for a writer.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return nullptr;
    BytesRef image = fd_map_contents(fd.get(), file, nullptr);
    // The descriptor is handed over only along with an image, so a caller never holds one without
    // the other's bytes.
    if (image && mapped) *mapped = std::move(fd);
    return image;
  }
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return nullptr;
  // Opened blocking, unlike the regular file: for a FIFO the open waits for a writer and the reads
  // wait for data.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  constexpr std::size_t kMaxBundle = std::size_t{0xFFFFFFFF};
  std::string contents;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal that interrupts the read before any data came is no failure; the read is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nullptr;
    if (n == 0) break;
    // Tested before appending, so the limit itself is still accepted: 0xFFFFFFFF bytes pass, one
    // more gives no image.
    if (contents.size() + static_cast<std::size_t>(n) > kMaxBundle) return nullptr;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return Bytes::take(std::move(contents));
}

}  // namespace

// Accepts a plain bundle only; an ELF file gives none here, even if it has resource sections.
std::optional<Resource> get_resource(const std::string& file) {
  BytesRef image = read_image(file);
  if (!image) return std::nullopt;
  return Resource::from_bytes(std::move(image), nullptr);
}

std::optional<FileBundles> get_bundles(const std::string& file) {
  FileBundles found;
  found.image = read_image(file, &found.file);
  if (!found.image) return std::nullopt;
  // The plain format is tried first and ELF only when that fails. The image is passed without
  // being moved, as it is needed for the second attempt and by the caller.
  if (std::optional<Resource> resource = Resource::from_bytes(found.image, nullptr)) {
    found.bundles.push_back({"", std::move(*resource)});
    return found;
  }
  std::optional<std::vector<ElfBundle>> sections = elf_resource_bundles(found.image);
  if (!sections) return std::nullopt;
  // Set even if the file has no resource sections, which lets load tell that case from a file of
  // an unknown kind.
  found.elf = true;
  found.bundles = std::move(*sections);
  return found;
}

void list_resource(const Resource& resource, const std::string& path, std::string_view section,
                   const std::string& prefix, bool details, std::FILE* out, std::FILE* err) {
  // Lines are gathered and written in large pieces: a listing of many small lines spends more
  // in the stream's calls than in the walk.
  std::string lines;
  auto flush = [&] {
    std::fwrite(lines.data(), 1, lines.size(), out);
    lines.clear();
  };
  // Used only in the detailed form; the space is part of it, so an unnamed bundle adds no empty
  // column.
  const std::string lead = section.empty() ? "" : string_escape_controls(section) + " ";
  resource.walk(
      path, prefix,
      [&](std::string_view file, std::size_t size, uint32_t flags) {
        if (details) {
          // Large enough for any size: 20 digits, the space, the letter, the space and the
          // terminator take 24 bytes, so `n` is the length really written. Size 1234, compressed,
          // gives "  1234 c ".
          char column[32];
          int n = std::snprintf(column, sizeof column, "%6lu %c ",
                                static_cast<unsigned long>(size),
                                (flags & RESOURCE_FLAG_COMPRESSED) ? 'c' : 'u');
          lines += lead;
          lines.append(column, static_cast<std::size_t>(n));
        }
        lines += file;
        lines += '\n';
        // Checked after a whole line is added, so a piece ends at a line break and may run
        // slightly over 65536 bytes.
        if (lines.size() >= 65536) flush();
      },
      [&](const YError& error) {
        // Messages keep their place among the lines.
        flush();
        std::fprintf(err, "%s\n", error.message.c_str());
      });
  flush();
}

bool extract_resource(const Resource& resource, const std::string& path, std::FILE* out,
                      std::FILE* err, const BytesRef& image, int file) {
  YError error;
  BytesRef data = resource.lookup_data(path, &error);
  if (!data) {
    // A file that a listing shows but whose data cannot be read is damaged, not missing.
    if (resource.get_info(path, nullptr, nullptr, nullptr))
      std::fprintf(err, "%s\n", error.message.c_str());
    else
      std::fprintf(err, "Can't find resource path %s\n", path.c_str());
    return true;
  }
  // Where the data lie in the mapping, if they do (data that were uncompressed lie elsewhere).
  const auto at = reinterpret_cast<std::uintptr_t>(data->data());
  const auto start = image ? reinterpret_cast<std::uintptr_t>(image->data()) : 0;
  // Subtracting instead of adding addresses keeps the test from wrapping; each difference is taken
  // only after the check that makes it non-negative. With an image of 1000 bytes, data at offset
  // 900 pass with size 100 (100 <= 1000 - 900) but not with 101, which go through the stream
  // instead. The offset serves as a file position too, so `image` must map `file` from its first
  // byte.
  if (file >= 0 && image && at >= start && at - start <= image->size() &&
      data->size() <= image->size() - (at - start)) {
    // Stored as is in the mapped file: what the stream holds goes first, then the kernel copies
    // the bytes from the file.
    std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    // The copy goes straight to the descriptor, past the stream's buffer; without the flush,
    // earlier output would land after it. The stream cannot record a failure of this copy, hence
    // the false result.
    if (std::fflush(out) != 0 || !fd_write_file_range(fileno(out), file, off_t(at - start), bytes)) {
      std::fputs("Data truncated\n", err);
      return false;
    }
    return true;
  }
  std::size_t written = std::fwrite(data->data(), 1, data->size(), out);
  if (std::fflush(out) != 0 || written < data->size()) std::fputs("Data truncated\n", err);
  return true;  // the stream holds the failure
}

int cmd_help(bool requested, const std::optional<std::string>& command, std::FILE* out,
             std::FILE* err) {
  std::string text;
  // Null both for no command and for an unknown one; the two differ only in the message and in
  // where the text goes.
  const Command* known = command ? find_command(*command) : nullptr;
  if (command && !known) {
    text = string_substitute(_("Unknown command %s\n\n"), {*command});
    // Sends the text to `err` with status 1, even though the user did ask for help.
    requested = false;
  }
  if (!known) {
    text += _("Usage:\n"
              "  yresource [--section SECTION] COMMAND [ARGS...]\n"
              "\n"
              "Commands:\n"
              "  help                      Show this information\n"
              "  sections                  List resource sections\n"
              "  list                      List resources\n"
              "  details                   List resources with details\n"
              "  extract                   Extract a resource\n"
              "\n"
              "Use 'yresource help COMMAND' to get detailed help.\n\n");
  } else {
    std::string synopsis = _(known->synopsis);
    std::string option;
    // Covers "list", "details" and "extract", the commands that heed the section option.
    if (known->handler == cmd_list || known->handler == cmd_extract)
      option = std::string("[--section ") + _("SECTION") + "]";
    text += string_substitute(_("Usage:\n  yresource %s%s%s %s\n\n%s\n\n"),
                 {option, option.empty() ? "" : " ", known->name, synopsis, _(known->description)});
    text += _("Arguments:\n");
    if (!option.empty()) text += _("  SECTION   An (optional) elf section name\n");
    // Synopsis and search word are both translated, so a translation must spell the word the same
    // way in both, or the argument goes unexplained.
    if (synopsis.find(_("[COMMAND]")) != std::string::npos)
      text += _("  COMMAND   The (optional) command to explain\n");
    if (synopsis.find(_("FILE")) != std::string::npos) {
      if (known->handler == cmd_sections)
        text += _("  FILE      An elf file (a binary or a shared library)\n");
      else
        text += _("  FILE      An elf file (a binary or a shared library)\n"
                  "            or a compiled resource file\n");
    }
    // The bracketed form is tested first because "PATH" is also found inside "[PATH]": "FILE
    // [PATH]" stops here, "FILE PATH" goes on to the second test.
    if (synopsis.find(_("[PATH]")) != std::string::npos)
      text += _("  PATH      An (optional) resource path (may be partial)\n");
    else if (synopsis.find(_("PATH")) != std::string::npos)
      text += _("  PATH      A resource path\n");
    text += "\n";
  }
  if (requested) {
    std::fputs(text.c_str(), out);
    return 0;
  }
  std::fprintf(err, "%s\n", text.c_str());
  return 1;
}

int yresource_main(const std::vector<std::string>& argv, std::FILE* out, std::FILE* err) {
  std::vector<std::string> args = argv;
  if (args.size() < 2) return cmd_help(false, std::nullopt, out, err);
  std::optional<std::string> section;
  // The option counts only directly after the program name and with a command behind it.
  // {yresource, --section, S, list, F} becomes {yresource, list, F}; with nothing after S the list
  // is left alone and "--section" is reported as an unknown command. Either way at least two words
  // remain, so args[1] exists.
  if (args.size() > 3 && args[1] == "--section") {
    section = args[2];
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  const int argc = static_cast<int>(args.size());
  if (args[1] == "help") {
    // Words after the command name are ignored.
    int status = cmd_help(true, argc > 2 ? std::optional<std::string>(args[2]) : std::nullopt, out, err);
    return status ? status : finish_output(out, err);
  }
  const Command* command = find_command(args[1]);
  // A known command with the wrong number of arguments falls through to its own usage on `err`,
  // with status 1.
  if (command && command->handler && argc >= command->min_argc && argc <= command->max_argc) {
    bool sent = command->handler(args[2], section,
                                 argc > 3 ? std::optional<std::string>(args[3]) : std::nullopt,
                                 command->details, out, err);
    // A short extraction has been reported as truncated data.
    int status = finish_output(out, command->handler == cmd_extract ? nullptr : err);
    // A copy made past the stream can fail while the stream itself is in order, so `sent`
    // overrides a status of 0.
    return sent ? status : 1;
  }
  return cmd_help(false, args[1], out, err);
}

}  // namespace yarvel
