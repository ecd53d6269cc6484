#include "yio/yarvel-compile-resources/description.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/markup.h"
#include "base/core/spawn.h"
#include "base/core/text.h"
#include "base/io/zlib_compress.h"

namespace yarvel {

namespace {

// Files of this size and more do not fit the 32-bit sizes of a resource record.
constexpr uint64_t kMaxFileSize = uint64_t{1} << 32;

// `format` with each "%s" replaced by the next of `args`.
std::string fill(const char* format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// A file made from the "resource-XXXXXXXX" template in the working directory, deleted when the
// object goes.
struct TempFile {
  std::string name;
  ~TempFile() {
    if (!name.empty()) unlink(name.c_str());
  }
};

bool make_temp_file(TempFile* temp, YError* error) {
  std::string name = "resource-XXXXXXXX";
  errno = 0;
  UniqueFd fd = file_make_unique(name, nullptr);
  if (!fd) {
    int err = errno ? errno : EIO;
    return set_error(error, ErrorDomain::File, FileError::Failed,
                     fill(_("Failed to create temp file: %s"), {errno_text(err)}));
  }
  temp->name = name;
  return true;
}

bool run_filter(const std::vector<std::string>& argv, YError* error) {
  SpawnOptions options;
  // A program named without a directory (XMLLINT=xmllint) is one from the command search path,
  // never one that happens to lie in the working directory.
  options.search_path = true;
  options.stdout_mode = SpawnStream::Null;
  int status = 0;
  if (!spawn_sync(argv, options, nullptr, nullptr, &status, error)) return false;
  return spawn_check_wait_status(status, error);
}

struct ParseState {
  FileTable* table = nullptr;
  std::unordered_map<std::string, std::size_t> index;  // resource path to slot in *table
  bool collect_data = true;
  const ResourceSettings* settings = nullptr;
  std::optional<std::string> prefix;
  std::optional<std::string> alias;
  bool compressed = false;
  std::optional<std::string> preproc_options;
  std::optional<std::string> string;
};

bool start_element(ParseState& state, MarkupContext& context, std::string_view name,
                   MarkupAttributes attributes, YError* error) {
  std::optional<std::string_view> container = context.parent();
  if (!container) {
    if (name == "yresources") return true;
  } else if (*container == "yresources") {
    if (name == "yresource")
      return markup_collect_attributes(name, attributes, {markup_optional("prefix", &state.prefix)},
                                       error);
  } else if (*container == "yresource") {
    if (name == "file") {
      if (!markup_collect_attributes(name, attributes,
                                     {markup_optional("alias", &state.alias),
                                      markup_optional_bool("compressed", &state.compressed),
                                      markup_optional("preprocess", &state.preproc_options)},
                                     error))
        return false;
      state.string.emplace();
      return true;
    }
  }
  if (container)
    return set_error(error, ErrorDomain::Markup, MarkupError::UnknownElement,
                     fill(_("Element <%s> not allowed inside <%s>"), {name, *container}));
  return set_error(error, ErrorDomain::Markup, MarkupError::UnknownElement,
                   fill(_("Element <%s> not allowed at toplevel"), {name}));
}

bool text(ParseState& state, MarkupContext& context, std::string_view chunk, YError* error) {
  if (std::all_of(chunk.begin(), chunk.end(), ascii_isspace)) return true;
  if (state.string) {
    *state.string += chunk;
    return true;
  }
  return set_error(error, ErrorDomain::Markup, MarkupError::InvalidContent,
                   fill(_("text may not appear inside <%s>"), {context.element()}));
}

std::optional<std::string> find_file(const ResourceSettings& settings, const std::string& name) {
  if (path_is_absolute(name)) return name;
  for (const std::string& dir : *settings.sourcedirs) {
    std::string candidate = build_filename({dir, name});
    if (file_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// Reads, filters and compresses the file now located at `input` into `data`.
bool collect_file_data(const ParseState& state, std::string input, FileData* data,
                       YError* error) {
  bool xml_stripblanks = false;
  bool to_pixdata = false;
  if (state.preproc_options) {
    std::string_view options = *state.preproc_options;
    while (true) {
      std::size_t comma = options.find(',');
      std::string_view piece = options.substr(0, comma);
      if (piece == "xml-stripblanks")
        xml_stripblanks = true;
      else if (piece == "to-pixdata")
        to_pixdata = true;
      else
        return set_error(error, ErrorDomain::Markup, MarkupError::InvalidContent,
                         fill(_("Unknown processing option \"%s\""), {piece}));
      if (comma == std::string_view::npos) break;
      options.remove_prefix(comma + 1);
    }
  }

  TempFile stripped, converted;
  if (xml_stripblanks && state.settings->xmllint) {
    if (!make_temp_file(&stripped, error)) return false;
    if (!run_filter({*state.settings->xmllint, "--nonet", "--noblanks", "--output", stripped.name,
                     input},
                    error))
      return false;
    input = stripped.name;
  }
  if (to_pixdata) {
    if (!state.settings->imra_rastel_pixdata)
      return set_error(error, ErrorDomain::File, FileError::Failed,
                       "to-rastel preprocessing requested but IMRA_RASTEL_PIXDATA not set and "
                       "imra-rastel-pixdata not found in path");
    if (!make_temp_file(&converted, error)) return false;
    if (!run_filter({*state.settings->imra_rastel_pixdata, input, converted.name}, error))
      return false;
    input = converted.name;
  }

  struct stat st;
  if (stat(input.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= kMaxFileSize)
    return set_error(error, ErrorDomain::File, FileError::TooLarge,
                     fill(_("File %s is too large: resources must be smaller than 4 GiB"),
                          {input}));
  YError read_error;
  std::optional<std::string> contents = file_get_contents(input, &read_error);
  if (!contents)
    return set_error(error, ErrorDomain::Markup, MarkupError::InvalidContent,
                     fill(_("Error reading file %s: %s"), {input, read_error.message}));
  if (contents->size() >= kMaxFileSize)
    return set_error(error, ErrorDomain::File, FileError::TooLarge,
                     fill(_("File %s is too large: resources must be smaller than 4 GiB"),
                          {input}));
  data->size = contents->size();
  if (state.compressed) {
    auto packed = zlib_compress(
        std::span(reinterpret_cast<const uint8_t*>(contents->data()), contents->size()), 9,
        nullptr);
    if (!packed)
      return set_error(error, ErrorDomain::Markup, MarkupError::InvalidContent,
                       fill(_("Error compressing file %s"), {input}));
    data->content.assign(packed->begin(), packed->end());
    data->flags |= RESOURCE_COMPRESSED;
  } else {
    data->content = std::move(*contents);
  }
  return true;
}

bool end_file(ParseState& state, YError* error) {
  // The element's fields end with it, whatever happens below.
  std::string name = std::move(*state.string);
  std::optional<std::string> alias = std::move(state.alias);
  state.string.reset();
  state.alias.reset();
  struct Reset {
    ParseState& s;
    ~Reset() { s.preproc_options.reset(); }
  } reset{state};

  std::string path = build_path("/", {"/", state.prefix ? std::string_view(*state.prefix) : "",
                                      alias ? std::string_view(*alias) : std::string_view(name)});
  if (state.index.count(path))
    return set_error(error, ErrorDomain::Markup, MarkupError::InvalidContent,
                     fill(_("File %s appears multiple times in the resource"), {path}));

  std::optional<std::string> located;
  if (state.settings->sourcedirs) {
    located = find_file(*state.settings, name);
    if (!located)
      return set_error(error, ErrorDomain::File, FileError::NotFound,
                       fill(_("Failed to locate '%s' in any source directory"), {name}));
  } else {
    if (!file_exists(name))
      return set_error(error, ErrorDomain::File, FileError::NotFound,
                       fill(_("Failed to locate '%s' in current directory"), {name}));
    located = name;
  }

  FileData data;
  data.filename = *located;
  if (state.collect_data && !collect_file_data(state, *located, &data, error)) return false;
  state.index.emplace(path, state.table->size());
  state.table->emplace_back(std::move(path), std::move(data));
  return true;
}

bool end_element(ParseState& state, std::string_view name, YError* error) {
  if (name == "yresource") {
    state.prefix.reset();
    return true;
  }
  if (name == "file" && state.string) return end_file(state, error);
  return true;
}

// The directory item that holds the item named by key[0, length), made with its own
// ancestors as needed; none for the root "/". Fails when the directory is a file.
bool get_parent(YvdbHashTable* table, std::string key, std::size_t length, YvdbItem** parent,
                YError* error) {
  *parent = nullptr;
  if (length <= 1) return true;
  --length;
  while (length > 0 && key[length - 1] != '/') --length;
  key.resize(length);
  if (YvdbItem* item = yvdb_hash_table_lookup(table, key)) {
    if (item->value)
      return set_error(error, ErrorDomain::Markup, MarkupError::InvalidContent,
                       fill(_("File %s is also a directory of other files in the resource"),
                            {key}));
    *parent = item;
    return true;
  }
  YvdbItem* item = yvdb_hash_table_insert(table, key);
  YvdbItem* grandparent = nullptr;
  if (!get_parent(table, key, length, &grandparent, error)) return false;
  if (grandparent) yvdb_item_set_parent(item, grandparent);
  *parent = item;
  return true;
}

// The "(uuay)" record of a file, laid out here in one copy of the content: two words in the
// host's order (the table builder swaps them for a foreign-endian file), then the stored bytes,
// which end with one zero byte when they are not compressed. A tuple whose last member is an
// array has no framing offsets, so these bytes are its normal form.
YVariant resource_record(const FileData& data) {
  const bool zero = !(data.flags & RESOURCE_COMPRESSED);
  std::string bytes(8 + data.content.size() + (zero ? 1 : 0), '\0');
  const uint32_t words[2] = {static_cast<uint32_t>(data.size), data.flags};
  std::memcpy(bytes.data(), words, 8);
  std::memcpy(bytes.data() + 8, data.content.data(), data.content.size());
  return *YVariant::from_bytes(YVariantType("(uuay)"), YBytes::take(std::move(bytes)), 0,
                               std::string::npos, true);
}

}  // namespace

std::optional<FileTable> parse_resource_file(const std::string& filename, bool collect_data,
                                             const ResourceSettings& settings, YError* error) {
  YError read_error;
  std::optional<std::string> document = file_get_contents(filename, &read_error);
  if (!document) {
    set_error(error, read_error.domain, read_error.code,
              read_error.message);
    return std::nullopt;
  }

  FileTable table;
  ParseState state;
  state.table = &table;
  state.collect_data = collect_data;
  state.settings = &settings;

  MarkupCallbacks callbacks;
  callbacks.start_element = [&state](MarkupContext& context, std::string_view name,
                                     MarkupAttributes attributes, YError* e) {
    return start_element(state, context, name, attributes, e);
  };
  callbacks.end_element = [&state](MarkupContext&, std::string_view name, YError* e) {
    return end_element(state, name, e);
  };
  callbacks.text = [&state](MarkupContext& context, std::string_view chunk, YError* e) {
    return text(state, context, chunk, e);
  };
  YError parse_error;
  if (!markup_parse(*document, callbacks, MARKUP_CDATA_AS_TEXT | MARKUP_PREFIX_ERROR_POSITION,
                    &parse_error)) {
    set_error(error, parse_error.domain, parse_error.code,
              filename + ": " + parse_error.message + ".");
    return std::nullopt;
  }
  return table;
}

YvdbHashTablePtr build_bundle_table(FileTable& files, YError* error) {
  YvdbHashTablePtr root = yvdb_hash_table_new(nullptr, "");
  for (auto& [path, data] : files) {
    if (yvdb_hash_table_lookup(root.get(), path)) {
      set_error(error, ErrorDomain::Markup, MarkupError::InvalidContent,
                fill(_("File %s is also a directory of other files in the resource"), {path}));
      return nullptr;
    }
    YvdbItem* item = yvdb_hash_table_insert(root.get(), path);
    YvdbItem* parent = nullptr;
    if (!get_parent(root.get(), path, path.size(), &parent, error)) return nullptr;
    if (parent) yvdb_item_set_parent(item, parent);
    yvdb_item_set_value(item, resource_record(data));
    data.content = {};
  }
  return root;
}

}  // namespace yarvel
