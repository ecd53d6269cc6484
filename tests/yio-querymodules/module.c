/* A test module whose query answer is chosen at build time by ANSWER: 2 (the names "a" and "b"),
 * 0 (an empty list), -1 (NULL), 3 (it looks its type up in the loading program's type system,
 * registers it below YObject when it is not there yet, and answers "found" or "registered" and
 * the name of the type's parent), or no query function at all when ANSWER is not defined. */
#include <stdlib.h>
#include <string.h>

#ifdef ANSWER
#include "yarvel-object.h"

char **y_io_module_query(void);

char **y_io_module_query(void) {
  if (ANSWER < 0) return NULL;
  char **names = calloc(3, sizeof *names);
  if (ANSWER == 2) {
    names[0] = strdup("a");
    names[1] = strdup("b");
  } else if (ANSWER == 3) {
    YType type = y_type_from_name("QueryModuleThing");
    names[0] = strdup(type ? "found" : "registered");
    if (!type) type = y_type_register_static(Y_TYPE_OBJECT, "QueryModuleThing", sizeof(YObject));
    names[1] = strdup(type ? y_type_name(y_type_parent(type)) : "(no type)");
  }
  return names;
}
#else
int y_io_module_other(void);
int y_io_module_other(void) { return 0; }
#endif
