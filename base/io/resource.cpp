#include "base/io/resource.h"

#include "base/io/zlib_compress.h"

namespace yarvel {

namespace {

// Deflate cannot expand data by more than about 1032 to 1; a record claiming more is damaged,
// and is refused before its size is allocated.
constexpr std::size_t kMaxInflateRatio = 1032;

bool not_found(YError* error, std::string_view path) {
  return set_error(error, ErrorDomain::Resource, ResourceError::NotFound,
                   "The resource at '" + std::string(path) + "' does not exist");
}

bool damaged(YError* error, std::string_view path) {
  return set_error(error, ErrorDomain::Resource, ResourceError::Internal,
                   "The resource at '" + std::string(path) + "' is damaged");
}

}  // namespace

std::optional<Resource> Resource::from_bytes(YBytesRef bytes, YError* error) {
  YError table_error;
  std::optional<TableReader> table = TableReader::open(std::move(bytes), &table_error);
  if (!table) {
    set_error(error, ErrorDomain::Resource, ResourceError::Internal,
              "Not a resource bundle: " + table_error.message);
    return std::nullopt;
  }
  return Resource(std::move(*table));
}

std::optional<Resource> Resource::open_file(const std::string& path, YError* error) {
  std::optional<TableReader> table = TableReader::open_file(path, error);
  if (!table) return std::nullopt;
  return Resource(std::move(*table));
}

std::optional<std::vector<std::string>> Resource::enumerate_children(std::string_view path,
                                                                     YError* error) const {
  std::optional<uint32_t> dir = table_.lookup(path);
  if (!dir || table_.item_kind(*dir) != TableReader::Kind::List) {
    not_found(error, path);
    return std::nullopt;
  }
  std::optional<std::vector<uint32_t>> children = table_.item_children(*dir);
  if (!children) {
    damaged(error, path);
    return std::nullopt;
  }
  std::vector<std::string> names;
  names.reserve(children->size());
  std::string full(path);
  for (uint32_t child : *children) {
    std::string_view name = table_.item_segment(child);
    // Each child must name this directory as its parent and sort after the one before it:
    // otherwise a crafted list could repeat an item, or list the directory inside itself.
    // Its full path must also lead back to it and not to another item of the same key: a
    // directory reached under two names would be walked once per name, which crafted
    // duplicates can make exponential.
    full.resize(path.size());
    full += name;
    if (table_.item_parent(child) != dir || name.empty() ||
        (!names.empty() && !(names.back() < name)) || table_.lookup(full) != child) {
      damaged(error, path);
      return std::nullopt;
    }
    names.emplace_back(name);
  }
  return names;
}

std::optional<YVariant> Resource::get_record(std::string_view path, std::size_t* size,
                                             uint32_t* flags, YError* error) const {
  std::optional<uint32_t> index = table_.lookup(path);
  if (!index || table_.item_kind(*index) != TableReader::Kind::Value) {
    not_found(error, path);
    return std::nullopt;
  }
  std::optional<YVariant> value = table_.item_value(*index);
  if (!value || value->type_string() != "(uuay)") {
    damaged(error, path);
    return std::nullopt;
  }
  *size = value->child(0).get_uint32();
  *flags = value->child(1).get_uint32();
  return value;
}

bool Resource::get_info(std::string_view path, std::size_t* size, uint32_t* flags,
                        YError* error) const {
  std::size_t s = 0;
  uint32_t f = 0;
  if (!get_record(path, &s, &f, error)) return false;
  if (size) *size = s;
  if (flags) *flags = f;
  return true;
}

YBytesRef Resource::lookup_data(std::string_view path, YError* error) const {
  std::size_t size = 0;
  uint32_t flags = 0;
  std::optional<YVariant> record = get_record(path, &size, &flags, error);
  if (!record) return nullptr;
  YVariant stored_value = record->child(2);
  std::span<const uint8_t> stored = stored_value.get_bytes();
  if (flags & RESOURCE_FLAG_COMPRESSED) {
    if (size / kMaxInflateRatio > stored.size()) {
      damaged(error, path);
      return nullptr;
    }
    std::vector<uint8_t> data(size);
    if (!zlib_decompress(stored, data, nullptr)) {
      damaged(error, path);
      return nullptr;
    }
    return YBytes::take(std::move(data));
  }
  if (stored.size() < size) {
    damaged(error, path);
    return nullptr;
  }
  // The bytes of the value stay alive with the bundle's bytes, which the view keeps.
  std::shared_ptr<const void> keeper = stored_value.bytes();
  return YBytes::borrow(stored.data(), size, std::move(keeper));
}

}  // namespace yarvel
