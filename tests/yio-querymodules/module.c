/* A test module whose query answer is chosen at build time by ANSWER: 2 (the names "a" and "b"),
 * 0 (an empty list), -1 (NULL), 3 (it looks its type up in the loading program's type system,
 * registers it below YObject when it is not there yet, and answers "found" or "registered" and
 * the name of the type's parent), 4 (names that a cache line cannot hold, beside a good one),
 * or no query function at all when ANSWER is not defined. Modules that misbehave: CRASH makes
 * the query die on a signal (SIGSEGV) or abort() (CRASH=6), EXIT makes it call exit(EXIT), and
 * CONSTRUCTOR_EXIT makes the module call exit() as it is loaded; they print on standard output
 * first, which must not reach the tool's answers. HANG makes the query never return. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef CONSTRUCTOR_EXIT
__attribute__((constructor)) static void leave_on_load(void) { exit(CONSTRUCTOR_EXIT); }
#endif

#ifdef ANSWER
#include <yarvel/yarvel-object.h>

char **y_io_module_query(void);

char **y_io_module_query(void) {
#if defined(CRASH) || defined(EXIT)
  printf("S\nA garbage from the module\n");
  fflush(stdout);
#endif
#ifdef CRASH
  if (CRASH == SIGABRT) abort();
  raise(CRASH);
#endif
#ifdef EXIT
  exit(EXIT);
#endif
#ifdef HANG
  for (;;) pause();
#endif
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
  } else if (ANSWER == 4) {
    names = realloc(names, 5 * sizeof *names);
    names[0] = strdup("line\nbreak");
    names[1] = strdup("good");
    names[2] = strdup("com,ma");
    names[3] = strdup("co:lon");
    names[4] = NULL;
  }
  return names;
}
#else
int y_io_module_other(void);
int y_io_module_other(void) { return 0; }
#endif
