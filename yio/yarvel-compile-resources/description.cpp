#include "yio/yarvel-compile-resources/description.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "base/core/file.h"
#include "base/core/huge_pages.h"
#include "base/core/i18n.h"
#include "base/core/markup.h"
#include "base/core/serialised_builder.h"
#include "base/core/spawn.h"
#include "base/core/text.h"
#include "base/io/zlib_compress.h"

namespace yarvel {

namespace {

// Files of this size and more do not fit the 32-bit sizes of a resource record.
constexpr uint64_t kMaxFileSize = uint64_t{1} << 32;

// A new file from the "resource-XXXXXXXX" template in the working directory, for a filter's
// output; it goes with the object, or when a signal ends the tool meanwhile.
bool make_temp_file(TemporaryFile* temp, YError* error) {
  errno = 0;
  if (!temp->create("resource-XXXXXXXX", nullptr)) {
    int err = errno ? errno : EIO;
    return set_error(error, FileError::Failed,
                     string_substitute(_("Failed to create temp file: %s"), {errno_text(err)}));
  }
  temp->close();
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

// The records of a bundle, which all live until the bundle is written, laid end to end in
// large mappings that the system may back with huge pages: a bundle of many files then costs
// few page faults on its way in.
class RecordArena {
 public:
  RecordBytes allocate(std::size_t size) {
    RecordBytes record;
    record.size = size;
    if (size > kChunk / 4) {  // a large file gets a mapping of its own
      record.keeper = map(size);
      record.bytes = static_cast<uint8_t*>(const_cast<void*>(record.keeper.get()));
      return record;
    }
    if (!chunk_ || kChunk - used_ < size) {
      chunk_ = map(kChunk);
      used_ = 0;
    }
    record.bytes = static_cast<uint8_t*>(const_cast<void*>(chunk_.get())) + used_;
    record.keeper = chunk_;
    used_ += (size + 7) & ~std::size_t{7};
    return record;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{32} << 20;

  static std::shared_ptr<const void> map(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    advise_huge_pages(p, size);
    return std::shared_ptr<const void>(p, [size](const void* q) {
      munmap(const_cast<void*>(q), size);
    });
  }

  std::shared_ptr<const void> chunk_;
  std::size_t used_ = 0;
};

struct ParseState {
  FileTable* table = nullptr;
  std::unordered_map<std::string, std::size_t> index;  // resource path to slot in *table
  bool collect_data = true;
  const ResourceSettings* settings = nullptr;
  RecordArena* arena = nullptr;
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
    return set_error(error, MarkupError::UnknownElement,
                     string_substitute(_("Element <%s> not allowed inside <%s>"), {name, *container}));
  return set_error(error, MarkupError::UnknownElement,
                   string_substitute(_("Element <%s> not allowed at toplevel"), {name}));
}

bool text(ParseState& state, MarkupContext& context, std::string_view chunk, YError* error) {
  if (std::all_of(chunk.begin(), chunk.end(), ascii_isspace)) return true;
  if (state.string) {
    *state.string += chunk;
    return true;
  }
  return set_error(error, MarkupError::InvalidContent,
                   string_substitute(_("text may not appear inside <%s>"), {context.element()}));
}

std::optional<std::string> find_file(const ResourceSettings& settings, const std::string& name) {
  if (path_is_absolute(name)) return name;
  for (const std::string& dir : *settings.sourcedirs) {
    std::string candidate = build_filename({dir, name});
    if (file_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// A record buffer from `arena`, or of its own from the heap when there is none.
RecordBytes record_bytes_new(RecordArena* arena, std::size_t size) {
  if (arena) return arena->allocate(size);
  RecordBytes record;
  std::shared_ptr<uint8_t[]> heap(new uint8_t[size]);
  record.bytes = heap.get();
  record.size = size;
  record.keeper = std::move(heap);
  return record;
}

bool too_large(YError* error, const std::string& input) {
  return set_error(error, FileError::TooLarge,
                   string_substitute(_("File %s is too large: resources must be smaller than 4 GiB"), {input}));
}

// A record buffer with the whole file at `input` as its data, followed by the zero byte;
// *size receives the data's length. A regular file is read straight into the buffer.
std::optional<RecordBytes> read_input(const std::string& input, RecordArena* arena,
                                      std::size_t* size, YError* error) {
  UniqueFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) >= kMaxFileSize) {
      too_large(error, input);
      return std::nullopt;
    }
    const std::size_t n = static_cast<std::size_t>(st.st_size);
    RecordBytes record = record_bytes_new(arena, 8 + n + 1);
    uint8_t* out = record.bytes + 8;
    std::size_t done = 0;
    ssize_t got = 0;
    while (done < n) {
      got = ::read(fd.get(), out + done, n - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    if (done == n) {
      uint8_t probe;
      do got = ::read(fd.get(), &probe, 1);
      while (got < 0 && errno == EINTR);
      if (got == 0) {
        out[n] = 0;
        *size = n;
        return record;
      }
    }
  }
  // Anything else (a file that cannot be opened or read, that is not a regular file, or that
  // changed its size while it was read) goes the general way, which also words the error.
  YError read_error;
  std::optional<std::string> contents = file_get_contents(input, &read_error);
  if (!contents) {
    set_error(error, MarkupError::InvalidContent,
              string_substitute(_("Error reading file %s: %s"), {input, read_error.message}));
    return std::nullopt;
  }
  if (contents->size() >= kMaxFileSize) {
    too_large(error, input);
    return std::nullopt;
  }
  RecordBytes record = record_bytes_new(arena, 8 + contents->size() + 1);
  std::memcpy(record.bytes + 8, contents->data(), contents->size());
  record.bytes[8 + contents->size()] = 0;
  *size = contents->size();
  return record;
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
        return set_error(error, MarkupError::InvalidContent,
                         string_substitute(_("Unknown processing option \"%s\""), {piece}));
      if (comma == std::string_view::npos) break;
      options.remove_prefix(comma + 1);
    }
  }

  // Only a regular file is read: a FIFO would block the read (or a filter) for ever, and a
  // device such as /dev/zero would never end.
  struct stat st;
  if (stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return set_error(error, MarkupError::InvalidContent,
                     string_substitute(_("Error reading file %s: %s"),
                                       {input, _("Not a regular file")}));

  TemporaryFile stripped, converted;
  if (xml_stripblanks && state.settings->xmllint) {
    if (!make_temp_file(&stripped, error)) return false;
    if (!run_filter({*state.settings->xmllint, "--nonet", "--noblanks", "--output",
                     stripped.path(), input},
                    error))
      return false;
    input = stripped.path();
  }
  if (to_pixdata) {
    if (!state.settings->imra_rastel_pixdata)
      return set_error(error, FileError::Failed,
                       "to-rastel preprocessing requested but IMRA_RASTEL_PIXDATA not set and "
                       "imra-rastel-pixdata not found in path");
    if (!make_temp_file(&converted, error)) return false;
    if (!run_filter({*state.settings->imra_rastel_pixdata, input, converted.path()}, error))
      return false;
    input = converted.path();
  }

  std::size_t size = 0;
  // Data to be compressed is read into a buffer of its own, which goes once it is compressed.
  std::optional<RecordBytes> read =
      read_input(input, state.compressed ? nullptr : state.arena, &size, error);
  if (!read) return false;
  data->size = size;
  if (!state.compressed) {
    data->record = std::move(*read);
    return true;
  }
  // The stream goes to a buffer of the largest size it can take, then to a record of its own
  // size.
  std::span<const uint8_t> bytes(read->bytes + 8, size);
  std::optional<std::size_t> bound = zlib_compress_bound(size, 9, nullptr);
  std::unique_ptr<uint8_t[]> packed(bound ? new uint8_t[*bound] : nullptr);
  std::optional<std::size_t> packed_size =
      bound ? zlib_compress_into(bytes, 9, std::span(packed.get(), *bound), nullptr) : std::nullopt;
  if (!packed_size)
    return set_error(error, MarkupError::InvalidContent,
                     string_substitute(_("Error compressing file %s"), {input}));
  read.reset();
  data->record = record_bytes_new(state.arena, 8 + *packed_size);
  std::memcpy(data->record.bytes + 8, packed.get(), *packed_size);
  data->flags |= RESOURCE_COMPRESSED;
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
    return set_error(error, MarkupError::InvalidContent,
                     string_substitute(_("File %s appears multiple times in the resource"), {path}));

  std::optional<std::string> located;
  if (state.settings->sourcedirs) {
    located = find_file(*state.settings, name);
    if (!located)
      return set_error(error, FileError::NotFound,
                       string_substitute(_("Failed to locate '%s' in any source directory"), {name}));
  } else {
    if (!file_exists(name))
      return set_error(error, FileError::NotFound,
                       string_substitute(_("Failed to locate '%s' in current directory"), {name}));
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
    if (yvdb_item_value(item))
      return set_error(error, MarkupError::InvalidContent,
                       string_substitute(_("File %s is also a directory of other files in the resource"),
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

// The "(uuay)" record of a file, made from its record bytes without a copy: the head, the two
// words in the host's order (the table builder swaps them for a foreign-endian file), is laid
// out into the 8 bytes kept in front of the data. The array is the tuple's last member, so no
// framing offset follows it and these bytes are the record's normal form. A file that was only
// located (a table made in dependency mode) has no bytes: it gets the record of empty data.
Variant resource_record(FileData& data) {
  if (!data.record.bytes) {
    data.record = record_bytes_new(nullptr, 8 + 1);
    data.record.bytes[8] = 0;
    data.size = 0;
  }
  std::string head;
  SerialisedBuilder tuple(head, SerialisedBuilder::Kind::Tuple);
  for (uint32_t word : {static_cast<uint32_t>(data.size), data.flags})
    tuple.add_member(std::string_view(reinterpret_cast<const char*>(&word), sizeof word), 4, true);
  tuple.begin_member(1);  // where the array starts
  std::memcpy(data.record.bytes, head.data(), head.size());
  RecordBytes record = std::move(data.record);
  data.record = {};
  return *Variant::from_bytes(VariantType("(uuay)"),
                               Bytes::borrow(record.bytes, record.size, std::move(record.keeper)),
                               0, std::string::npos, true);
}

}  // namespace

std::optional<FileTable> parse_resource_file(const std::string& filename, bool collect_data,
                                             const ResourceSettings& settings, YError* error) {
  YError read_error;
  // The description may come from a pipe or a device (standard input): it is read only as far
  // as the markup parser would read it.
  std::optional<std::string> document = markup_read_file(filename, &read_error, FileSource::Any);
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
  RecordArena arena;
  state.arena = &arena;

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
      set_error(error, MarkupError::InvalidContent,
                string_substitute(_("File %s is also a directory of other files in the resource"), {path}));
      return nullptr;
    }
    YvdbItem* item = yvdb_hash_table_insert(root.get(), path);
    YvdbItem* parent = nullptr;
    if (!get_parent(root.get(), path, path.size(), &parent, error)) return nullptr;
    if (parent) yvdb_item_set_parent(item, parent);
    yvdb_item_set_value(item, resource_record(data));
  }
  return root;
}

}  // namespace yarvel
