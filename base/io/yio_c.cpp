// The C interface of yio/yio.h over the resource facility.
#include <yarvel/yio/yio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/io/resource.h"

// Shared by reference count: refs starts at 1 for whoever receives the new pointer, and the unref
// that drops the last reference deletes the wrapper.
struct _YResource {
  std::atomic<int> refs{1};
  yarvel::Resource resource;
  explicit _YResource(yarvel::Resource r) : resource(std::move(r)) {}
};

struct _YBytes {
  std::atomic<int> refs{1};
  yarvel::BytesRef bytes;
};

namespace {

using yarvel::YError;

// The copy is malloc'd and belongs to the caller, because e dies when the calling function
// returns. A null error means the message is not wanted.
void give_error(char** error, const YError& e) {
  if (error) *error = strdup(e.message.c_str());
}

void give_error(char** error, const char* message) {
  if (error) *error = strdup(message);
}

::YBytes* wrap_bytes(yarvel::BytesRef bytes) {
  auto* b = new _YBytes;
  b->bytes = std::move(bytes);
  return b;
}

// The extra zeroed slot is the terminator that y_resource_strv_free stops at, so two names take
// three slots. An empty vector gives an array with just the terminator, which is different from
// the nullptr that signals failure.
char** to_strv(const std::vector<std::string>& names) {
  auto** strv = static_cast<char**>(calloc(names.size() + 1, sizeof(char*)));
  for (std::size_t i = 0; i < names.size(); ++i) strv[i] = strdup(names[i].c_str());
  return strv;
}

// The registered bundles, in registration order; each holds a reference.
std::mutex registry_mutex;
// The vector is never deleted, so no static destructor tears it down at exit. Hold registry_mutex
// while touching it.
std::vector<YResource*>& registry() {
  static auto* list = new std::vector<YResource*>;
  return *list;
}

// Takes a snapshot under the lock with a reference on each entry, so lookups can run unlocked
// while a concurrent unregister cannot free a bundle in use. The reversed order lets the newest
// registration win. Hand the result to unref_all when done.
std::vector<YResource*> registered_newest_first() {
  std::lock_guard lock(registry_mutex);
  std::vector<YResource*> list(registry().rbegin(), registry().rend());
  for (YResource* r : list) y_resource_ref(r);
  return list;
}

void unref_all(const std::vector<YResource*>& list) {
  for (YResource* r : list) y_resource_unref(r);
}

// Directory keys end in "/"; callers may leave it out.
std::string directory_key(const char* path) {
  std::string key(path);
  if (key.empty() || key.back() != '/') key += '/';
  return key;
}

std::string not_found_message(const char* path) {
  return std::string("The resource at '") + (path ? path : "") + "' does not exist";
}

}  // namespace

extern "C" {

YResource* y_resource_new_from_data(const void* data, size_t size, char** error) {
  // Null data is accepted only with size 0; otherwise the call fails without setting a message.
  if (!data && size) return nullptr;
  YError e;
  auto resource = yarvel::Resource::from_bytes(yarvel::Bytes::copy(data, size), &e);
  if (!resource) {
    give_error(error, e);
    return nullptr;
  }
  return new _YResource(std::move(*resource));
}

YResource* y_resource_load(const char* filename, char** error) {
  if (!filename) return nullptr;
  YError e;
  auto resource = yarvel::Resource::open_file(filename, &e);
  if (!resource) {
    give_error(error, e);
    return nullptr;
  }
  return new _YResource(std::move(*resource));
}

YResource* y_resource_ref(YResource* resource) {
  if (resource) resource->refs.fetch_add(1);
  return resource;
}

void y_resource_unref(YResource* resource) {
  // fetch_sub returns the count before the subtraction, so just the one thread that sees 1
  // deletes.
  if (resource && resource->refs.fetch_sub(1) == 1) delete resource;
}

YBytes* y_resource_lookup_data(YResource* resource, const char* path, YResourceLookupFlags,
                               char** error) {
  if (!resource || !path) return nullptr;
  YError e;
  yarvel::BytesRef bytes = resource->resource.lookup_data(path, &e);
  if (!bytes) {
    give_error(error, e);
    return nullptr;
  }
  return wrap_bytes(std::move(bytes));
}

int y_resource_get_info(YResource* resource, const char* path, YResourceLookupFlags, size_t* size,
                        uint32_t* flags, char** error) {
  if (!resource || !path) return 0;
  YError e;
  if (!resource->resource.get_info(path, size, flags, &e)) {
    give_error(error, e);
    return 0;
  }
  return 1;
}

char** y_resource_enumerate_children(YResource* resource, const char* path, YResourceLookupFlags,
                                     char** error) {
  if (!resource || !path) return nullptr;
  YError e;
  auto names = resource->resource.enumerate_children(directory_key(path), &e);
  if (!names) {
    give_error(error, e);
    return nullptr;
  }
  return to_strv(*names);
}

void y_resource_strv_free(char** strv) {
  if (!strv) return;
  for (char** p = strv; *p; ++p) free(*p);
  free(strv);
}

// The registry takes its own reference and the caller keeps theirs. Registering a resource twice
// makes two entries, each needing its own unregister.
void y_resources_register(YResource* resource) {
  if (!resource) return;
  std::lock_guard lock(registry_mutex);
  registry().push_back(y_resource_ref(resource));
}

void y_resources_unregister(YResource* resource) {
  YResource* found = nullptr;
  {
    std::lock_guard lock(registry_mutex);
    auto& list = registry();
    // Scans from the back so the latest registration goes first: with [A, B, A], removing A leaves
    // [A, B].
    for (auto it = list.end(); it != list.begin();) {
      --it;
      if (*it == resource) {
        found = *it;
        list.erase(it);
        break;
      }
    }
  }
  // Dropped after the lock is released, since this may be the last reference and destroy the
  // resource. An unregistered pointer leaves found null, and nothing happens.
  y_resource_unref(found);
}

YBytes* y_resources_lookup_data(const char* path, YResourceLookupFlags, char** error) {
  if (!path) return nullptr;
  auto list = registered_newest_first();
  ::YBytes* result = nullptr;
  for (YResource* r : list) {
    if (yarvel::BytesRef bytes = r->resource.lookup_data(path, nullptr)) {
      result = wrap_bytes(std::move(bytes));
      break;
    }
  }
  unref_all(list);
  if (!result) give_error(error, not_found_message(path).c_str());
  return result;
}

int y_resources_get_info(const char* path, YResourceLookupFlags, size_t* size, uint32_t* flags,
                         char** error) {
  if (!path) return 0;
  auto list = registered_newest_first();
  bool found = false;
  for (YResource* r : list)
    if ((found = r->resource.get_info(path, size, flags, nullptr))) break;
  unref_all(list);
  if (!found) give_error(error, not_found_message(path).c_str());
  return found ? 1 : 0;
}

char** y_resources_enumerate_children(const char* path, YResourceLookupFlags, char** error) {
  if (!path) return nullptr;
  auto list = registered_newest_first();
  // The set merges the bundles' children, sorted and without duplicates: {b, a} and {b, c} give a,
  // b, c.
  std::set<std::string> names;
  // Separates a directory that exists but has no children from one that no bundle has.
  bool any = false;
  for (YResource* r : list) {
    if (auto children = r->resource.enumerate_children(directory_key(path), nullptr)) {
      any = true;
      names.insert(children->begin(), children->end());
    }
  }
  unref_all(list);
  if (!any) {
    give_error(error, not_found_message(path).c_str());
    return nullptr;
  }
  return to_strv(std::vector<std::string>(names.begin(), names.end()));
}

const void* y_bytes_get_data(YBytes* bytes, size_t* size) {
  if (size) *size = bytes ? bytes->bytes->size() : 0;
  return bytes ? bytes->bytes->data() : nullptr;
}

size_t y_bytes_get_size(YBytes* bytes) { return bytes ? bytes->bytes->size() : 0; }

YBytes* y_bytes_ref(YBytes* bytes) {
  if (bytes) bytes->refs.fetch_add(1);
  return bytes;
}

void y_bytes_unref(YBytes* bytes) {
  if (bytes && bytes->refs.fetch_sub(1) == 1) delete bytes;
}

// The static records are initialised and released under the registry's lock.
static YResource* open_static(YStaticResource* s) {
  // Call with registry_mutex held. The record owns the first reference, and the pointer is
  // returned without adding another. If opening fails, the field stays null and the next call
  // tries again.
  if (!s->resource) {
    auto resource = yarvel::Resource::from_bytes(
        yarvel::Bytes::borrow(s->data, s->data_len, nullptr), nullptr);
    if (resource) s->resource = new _YResource(std::move(*resource));
  }
  return s->resource;
}

void y_static_resource_init(YStaticResource* static_resource) {
  if (!static_resource) return;
  YResource* resource;
  {
    // The lock must end before y_resources_register, which takes the same non-recursive mutex and
    // would deadlock. After a first init the count is 2: the record's reference and the
    // registry's.
    std::lock_guard lock(registry_mutex);
    resource = open_static(static_resource);
  }
  if (resource) y_resources_register(resource);
}

void y_static_resource_fini(YStaticResource* static_resource) {
  if (!static_resource) return;
  YResource* resource;
  {
    std::lock_guard lock(registry_mutex);
    resource = static_resource->resource;
    static_resource->resource = nullptr;
  }
  if (!resource) return;
  // Undoes a single init in two steps: the registry's reference goes (2 to 1), then the record's
  // (1 to 0). A resource opened through y_static_resource_get_resource alone has no registry
  // entry, so just the second step takes effect.
  y_resources_unregister(resource);
  y_resource_unref(resource);
}

// Opens the resource if needed but does not register it. The pointer is borrowed: take a reference
// to keep it beyond y_static_resource_fini.
YResource* y_static_resource_get_resource(YStaticResource* static_resource) {
  if (!static_resource) return nullptr;
  std::lock_guard lock(registry_mutex);
  return open_static(static_resource);
}

}  // extern "C"
