/* Prints the parent of a type registered through the C API: "YObject". */
#include <stdio.h>

#include <yarvel-object.h>

int main(void) {
  YType type = y_type_register_static(Y_TYPE_OBJECT, "COnlyThing", sizeof(YObject));
  if (!type) return 1;
  puts(y_type_name(y_type_parent(type)));
  return 0;
}
