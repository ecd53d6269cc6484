/* A test module whose query answer is chosen at build time by ANSWER: 2 (the names "a" and "b"),
 * 0 (an empty list), -1 (NULL), or no query function at all when ANSWER is not defined. */
#include <stdlib.h>
#include <string.h>

#ifdef ANSWER
char **y_io_module_query(void);

char **y_io_module_query(void) {
  if (ANSWER < 0) return NULL;
  char **names = calloc(3, sizeof *names);
  if (ANSWER == 2) {
    names[0] = strdup("a");
    names[1] = strdup("b");
  }
  return names;
}
#else
int y_io_module_other(void);
int y_io_module_other(void) { return 0; }
#endif
