/* Prints whether /check/text.txt is found among the registered bundles before and after the
 * program registers its bundle, then the file: "before: no", "after: yes", "bundled". */
#include <stdio.h>

#include <yio/yio.h>

#include "check-bundle.h"

static int found(void) {
  YBytes *bytes = y_resources_lookup_data("/check/text.txt", Y_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
  if (!bytes) return 0;
  y_bytes_unref(bytes);
  return 1;
}

int main(void) {
  printf("before: %s\n", found() ? "yes" : "no");
  check_register_resource();
  printf("after: %s\n", found() ? "yes" : "no");
  YBytes *bytes = y_resource_lookup_data(check_get_resource(), "/check/text.txt",
                                         Y_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
  if (!bytes) return 1;
  size_t size = 0;
  const void *data = y_bytes_get_data(bytes, &size);
  fwrite(data, 1, size, stdout);
  y_bytes_unref(bytes);
  return 0;
}
