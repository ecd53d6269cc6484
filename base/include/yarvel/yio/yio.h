/** @file
 * yio/yio.h: the C interface of the Yarvel I/O layer's resource facility.
 *
 * Code written by yarvel-compile-resources includes this header and links with libyarvel-io:
 * the generated source describes its embedded bundle with a YStaticResource and registers it;
 * the application then reads its resources by path, from one bundle or from all registered ones.
 *
 *   YBytes *bytes = y_resources_lookup_data ("/org/app/ui/main.ui", Y_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
 *   size_t size;
 *   const void *data = y_bytes_get_data (bytes, &size);
 *   ...
 *   y_bytes_unref (bytes);
 *
 * Data is returned uncompressed. Data stored uncompressed is not copied: the YBytes points into
 * the bundle (which it keeps alive). Failing calls return NULL (or 0) and, when `error` is not
 * NULL, store a message in *error that the caller releases with free().
 *
 * Plain C99 (and valid C++).
 */
#ifndef YARVEL_YIO_H
#define YARVEL_YIO_H

#include <stddef.h>
#include <stdint.h>

#include "../core/api.h"
#include "../ymacros.h"

Y_BEGIN_DECLS
YARVEL_API_BEGIN

/** A byte, as the bundle data of generated code is written. */
typedef unsigned char yuint8;

/* ---- Resources ---- */

/** A bundle opened for reading; reference counted. */
typedef struct _YResource YResource;

/** A piece of immutable data; reference counted. */
typedef struct _YBytes YBytes;

/** How a file is stored in a bundle. */
typedef enum {
  Y_RESOURCE_FLAGS_NONE = 0,             /**< Stored as it is. */
  Y_RESOURCE_FLAGS_COMPRESSED = 1 << 0   /**< Stored zlib-compressed. */
} YResourceFlags;

/** Options of a lookup; there are none yet. */
typedef enum {
  Y_RESOURCE_LOOKUP_FLAGS_NONE = 0  /**< The only value. */
} YResourceLookupFlags;

/** Opens a bundle over a copy of `size` bytes at `data`; NULL when they are not a bundle. */
YResource *y_resource_new_from_data (const void *data, size_t size, char **error);
/** Opens the bundle file at `filename`. */
YResource *y_resource_load (const char *filename, char **error);
/** Adds a reference; returns `resource`. */
YResource *y_resource_ref (YResource *resource);
/** Drops a reference; the last one closes the bundle. */
void y_resource_unref (YResource *resource);

/** The data of the file at `path`, uncompressed; NULL when there is none. */
YBytes *y_resource_lookup_data (YResource *resource, const char *path,
                                YResourceLookupFlags lookup_flags, char **error);
/** Size (uncompressed) and YResourceFlags of the file at `path`; 0 when there is none. */
int y_resource_get_info (YResource *resource, const char *path, YResourceLookupFlags lookup_flags,
                         size_t *size, uint32_t *flags, char **error);
/** The names of the children of the directory `path` ("/org/app/"; the final "/" may be left
 * out), a directory's name ending in "/", as a NULL-terminated array released with
 * y_resource_strv_free(); NULL when `path` is not a directory of the bundle. */
char **y_resource_enumerate_children (YResource *resource, const char *path,
                                      YResourceLookupFlags lookup_flags, char **error);
/** Frees an array of names and the names in it; NULL is allowed. */
void y_resource_strv_free (char **strv);

/** Adds `resource` to the registered bundles, which lookups try from the latest registered
 * to the first. */
void y_resources_register (YResource *resource);
/** Removes `resource` from the registered bundles. */
void y_resources_unregister (YResource *resource);
/** The data of the file at `path` in the registered bundles, uncompressed; NULL when none has it. */
YBytes *y_resources_lookup_data (const char *path, YResourceLookupFlags lookup_flags, char **error);
/** Size and flags of the file at `path` in the registered bundles; 0 when none has it. */
int y_resources_get_info (const char *path, YResourceLookupFlags lookup_flags, size_t *size,
                          uint32_t *flags, char **error);
/** The children of `path` in all registered bundles together, each name once, sorted. */
char **y_resources_enumerate_children (const char *path, YResourceLookupFlags lookup_flags,
                                       char **error);

/** The bytes, valid while `bytes` lives; their number goes to *size when size is not NULL. */
const void *y_bytes_get_data (YBytes *bytes, size_t *size);
/** The number of bytes. */
size_t y_bytes_get_size (YBytes *bytes);
/** Adds a reference; returns `bytes`. */
YBytes *y_bytes_ref (YBytes *bytes);
/** Drops a reference; the last one releases the data (or its hold on the bundle). */
void y_bytes_unref (YBytes *bytes);

/* ---- Bundles embedded in a program ---- */

/** What generated code fills in: the bundle's bytes and size; the other members start as NULL
 * and belong to the library. */
typedef struct _YStaticResource YStaticResource;
struct _YStaticResource {
  const yuint8 *data;       /**< The bundle's bytes. */
  size_t data_len;          /**< The number of bytes. */
  YResource *resource;      /**< The opened bundle (the library's). */
  YStaticResource *next;    /**< The next initialised record (the library's). */
  void *padding;            /**< Reserved. */
};

/** Opens the bundle (without copying its bytes) and registers it. */
void y_static_resource_init (YStaticResource *static_resource);
/** Unregisters the bundle and releases what init made; the record can be initialised again. */
void y_static_resource_fini (YStaticResource *static_resource);
/** The bundle, opened on first use even when it was not registered. */
YResource *y_static_resource_get_resource (YStaticResource *static_resource);

YARVEL_API_END
Y_END_DECLS

#endif /* YARVEL_YIO_H */
