#include "yio/yresource-tool/resource_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string_view>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/text.h"

namespace yarvel {

namespace {

using Handler = void (*)(const std::string& file, const std::optional<std::string>& section,
                         const std::optional<std::string>& path, bool details, std::FILE* out,
                         std::FILE* err);

void cmd_sections(const std::string& file, const std::optional<std::string>& section,
                  const std::optional<std::string>& path, bool details, std::FILE* out,
                  std::FILE* err);
void cmd_list(const std::string& file, const std::optional<std::string>& section,
              const std::optional<std::string>& path, bool details, std::FILE* out,
              std::FILE* err);
void cmd_extract(const std::string& file, const std::optional<std::string>& section,
                 const std::optional<std::string>& path, bool details, std::FILE* out,
                 std::FILE* err);

struct Command {
  const char* name;
  Handler handler;
  bool details;
  int min_argc, max_argc;  // argc counting the program name
  const char* description;
  const char* synopsis;
};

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

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Loads FILE for a handler, printing why not when it cannot.
std::optional<Resource> load(const std::string& file, std::FILE* err) {
  std::optional<Resource> resource = get_resource(file);
  if (!resource) {
    std::fprintf(err, "Don't know how to handle %s\n", file.c_str());
    std::fputs("yresource is built without elf support\n", err);
  }
  return resource;
}

void cmd_sections(const std::string& file, const std::optional<std::string>&,
                  const std::optional<std::string>&, bool, std::FILE*, std::FILE* err) {
  // A plain bundle has no sections: there is nothing to list.
  load(file, err);
}

void cmd_list(const std::string& file, const std::optional<std::string>&,
              const std::optional<std::string>& path, bool details, std::FILE* out,
              std::FILE* err) {
  std::optional<Resource> resource = load(file, err);
  if (!resource) return;
  list_resource(*resource, "/", "", path.value_or(""), details, out, err);
}

void cmd_extract(const std::string& file, const std::optional<std::string>&,
                 const std::optional<std::string>& path, bool, std::FILE* out, std::FILE* err) {
  std::optional<Resource> resource = load(file, err);
  if (!resource) return;
  extract_resource(*resource, *path, out, err);
}

}  // namespace

std::optional<Resource> get_resource(const std::string& file) {
  // A regular file is mapped. A pipe (standard input, a process substitution) is read whole, up
  // to the largest size a table file can have; nothing else is taken for a bundle.
  if (std::optional<Resource> mapped = Resource::open_file(file, nullptr)) return mapped;
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
    return std::nullopt;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  constexpr std::size_t kMaxBundle = std::size_t{0xFFFFFFFF};
  std::string contents;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (contents.size() + static_cast<std::size_t>(n) > kMaxBundle) return std::nullopt;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return Resource::from_bytes(YBytes::take(std::move(contents)), nullptr);
}

void list_resource(const Resource& resource, const std::string& path, const std::string& section,
                   const std::string& prefix, bool details, std::FILE* out, std::FILE* err) {
  // Depth first, with one path buffer and an explicit stack, so that a deeply nested bundle
  // costs neither stack nor a copy of the path per level.
  struct Frame {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::size_t path_length = 0;
  };
  std::vector<Frame> stack;
  std::string child = path;
  auto enter = [&](const std::string& dir) {
    YError error;
    auto names = resource.enumerate_children(dir, &error);
    if (!names) {
      std::fprintf(err, "%s\n", error.message.c_str());
      return;
    }
    stack.push_back({std::move(*names), 0, dir.size()});
  };
  enter(path);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      stack.pop_back();
      continue;
    }
    child.resize(frame.path_length);
    child += frame.names[frame.next++];
    std::size_t n = std::min(child.size(), prefix.size());
    if (child.compare(0, n, prefix, 0, n) != 0) continue;
    std::size_t size = 0;
    uint32_t flags = 0;
    if (!resource.get_info(child, &size, &flags, nullptr)) {
      enter(child);
      continue;
    }
    if (details)
      std::fprintf(out, "%s%s%6lu %s %s\n", section.c_str(), section.empty() ? "" : " ",
                   static_cast<unsigned long>(size), (flags & RESOURCE_FLAG_COMPRESSED) ? "c" : "u",
                   child.c_str());
    else
      std::fprintf(out, "%s\n", child.c_str());
  }
}

void extract_resource(const Resource& resource, const std::string& path, std::FILE* out,
                      std::FILE* err) {
  YBytesRef data = resource.lookup_data(path, nullptr);
  if (!data) {
    std::fprintf(err, "Can't find resource path %s\n", path.c_str());
    return;
  }
  std::size_t written = std::fwrite(data->data(), 1, data->size(), out);
  if (std::fflush(out) != 0 || written < data->size()) std::fputs("Data truncated\n", err);
}

int cmd_help(bool requested, const std::optional<std::string>& command, std::FILE* out,
             std::FILE* err) {
  std::string text;
  const Command* known = command ? find_command(*command) : nullptr;
  if (command && !known) {
    text = string_substitute(_("Unknown command %s\n\n"), {*command});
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
    if (known->handler == cmd_list || known->handler == cmd_extract)
      option = std::string("[--section ") + _("SECTION") + "]";
    text += string_substitute(_("Usage:\n  yresource %s%s%s %s\n\n%s\n\n"),
                 {option, option.empty() ? "" : " ", known->name, synopsis, _(known->description)});
    text += _("Arguments:\n");
    if (!option.empty()) text += _("  SECTION   An (optional) elf section name\n");
    if (synopsis.find(_("[COMMAND]")) != std::string::npos)
      text += _("  COMMAND   The (optional) command to explain\n");
    if (synopsis.find(_("FILE")) != std::string::npos) {
      if (known->handler == cmd_sections)
        text += _("  FILE      An elf file (a binary or a shared library)\n");
      else
        text += _("  FILE      An elf file (a binary or a shared library)\n"
                  "            or a compiled resource file\n");
    }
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
  if (args.size() > 3 && args[1] == "--section") {
    section = args[2];
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  const int argc = static_cast<int>(args.size());
  if (args[1] == "help")
    return cmd_help(true, argc > 2 ? std::optional<std::string>(args[2]) : std::nullopt, out, err);
  const Command* command = find_command(args[1]);
  if (command && command->handler && argc >= command->min_argc && argc <= command->max_argc) {
    command->handler(args[2], section,
                     argc > 3 ? std::optional<std::string>(args[3]) : std::nullopt,
                     command->details, out, err);
    return 0;
  }
  return cmd_help(false, args[1], out, err);
}

}  // namespace yarvel
