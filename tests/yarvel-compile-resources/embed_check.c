/* Reads back the resources that generated C source embeds and compares them with the original
 * files in the directory given as the only argument. Built twice: with constructors registering
 * the bundle ("embed"), and with MANUAL_REGISTER ("_manual_embed", --manual-register). Prints
 * one line per check and exits 1 when any check fails. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Both public headers in one translation unit: their shared macros must not clash. */
#include <yarvel-object.h>
#include <yio/yio.h>

#ifdef MANUAL_REGISTER
#include "embed_manual.h"
/* The generated getter carries a different prefix in each build. Naming it through this macro lets
   main() and check_resource() stay the same for both. */
#define GET_RESOURCE _manual_embed_get_resource
#else
#include "embed_auto.h"
#define GET_RESOURCE embed_get_resource
#endif

/* Counted by check() and turned into the exit status only at the end of main(), so one failed
   check does not hide the results of the later ones. */
static int failures = 0;

static void check(int ok, const char *what) {
  printf("%s %s\n", ok ? "ok" : "FAIL", what);
  if (!ok) failures++;
}

/* Returns the whole file in a buffer that the caller frees, or NULL when the file cannot be
   opened; *size is then left as the caller set it. */
static char *read_file(const char *dir, const char *name, size_t *size) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* The extra byte keeps the request above zero for an empty file, where malloc(0) could return
     NULL and look like a missing file. */
  char *data = malloc(n + 1);
  *size = fread(data, 1, n, f);
  fclose(f);
  return data;
}

/* A failed lookup or a missing file counts as a difference. The sizes are compared before
   memcmp(), which therefore does not read past the end of the shorter buffer. */
static int same_as_file(YBytes *bytes, const char *dir, const char *name) {
  size_t expected_size = 0, size = 0;
  char *expected = read_file(dir, name, &expected_size);
  const void *data = bytes ? y_bytes_get_data(bytes, &size) : NULL;
  int same = expected && data && size == expected_size && memcmp(data, expected, size) == 0;
  free(expected);
  return same;
}

static void check_resource(YResource *resource, const char *dir) {
  /* Resource path and file path are separate columns because they can differ: blob.bin lies in
     icons/ on disk but directly under the prefix in the bundle. */
  static const char *files[][2] = {
      {"/org/example/embed/hello.txt", "hello.txt"},
      {"/org/example/embed/big.txt", "big.txt"},
      {"/org/example/embed/blob.bin", "icons/blob.bin"},
  };
  for (size_t i = 0; i < sizeof files / sizeof files[0]; i++) {
    YBytes *bytes = y_resource_lookup_data(resource, files[i][0], Y_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
    check(same_as_file(bytes, dir, files[i][1]), files[i][0]);
    if (bytes) y_bytes_unref(bytes);
  }
  size_t size = 0;
  uint32_t flags = 0;
  check(y_resource_get_info(resource, "/org/example/embed/big.txt", Y_RESOURCE_LOOKUP_FLAGS_NONE,
                            &size, &flags, NULL) &&
            size == 123200 && flags == Y_RESOURCE_FLAGS_COMPRESSED,
        "info of a compressed file");
  char **names = y_resource_enumerate_children(resource, "/org/example/embed",
                                               Y_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
  /* Each entry is tested for NULL before it is compared, so a list that is too short ends the
     chain at its terminator. The expected order is by name, not the order of the table above. */
  check(names && names[0] && strcmp(names[0], "big.txt") == 0 && names[1] &&
            strcmp(names[1], "blob.bin") == 0 && names[2] && strcmp(names[2], "hello.txt") == 0 &&
            !names[3],
        "children in order");
  y_resource_strv_free(names);
  char *error = NULL;
  /* The error text belongs to the caller. It starts as NULL, so the free() below is also fine if
     the lookup unexpectedly succeeds. */
  check(!y_resource_lookup_data(resource, "/org/example/embed/none", Y_RESOURCE_LOOKUP_FLAGS_NONE,
                                &error) &&
            error && strstr(error, "/org/example/embed/none"),
        "missing path fails with a message");
  free(error);
}

/* Searches the global set of registered resources instead of a given bundle, so the answer changes
   with registration. */
static int registered(void) {
  YBytes *bytes = y_resources_lookup_data("/org/example/embed/hello.txt",
                                          Y_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
  if (bytes) y_bytes_unref(bytes);
  return bytes != NULL;
}

int main(int argc, char **argv) {
  /* Wrong usage gives 2, which keeps it apart from the 1 of a failed check. */
  if (argc != 2) return 2;
  YResource *resource = GET_RESOURCE();
  check(resource != NULL, "get_resource");
  if (!resource) return 1;
  check_resource(resource, argv[1]);
#ifdef MANUAL_REGISTER
  /* The getter has already run at this point, so this also shows that fetching the bundle does not
     register it. */
  check(!registered(), "not registered before register_resource");
  _manual_embed_register_resource();
  check(registered(), "registered by register_resource");
  _manual_embed_unregister_resource();
  check(!registered(), "unregistered by unregister_resource");
#else
  check(registered(), "registered by the constructor");
#endif
  return failures ? 1 : 0;
}
