/* The parts of the example written on the C API: the embedded bundle and a closure. */
#ifndef EXAMPLE_C_H
#define EXAMPLE_C_H

#ifdef __cplusplus
extern "C" {
#endif

/* The text of the embedded file at `path` as a new string (free it with free()); NULL when the
 * bundle has no such file. */
char *example_resource_text(const char *path);

/* The names under the embedded folder `path`, one a line, as a new string (free()). */
char *example_resource_listing(const char *path);

/* A listener of settings changes: the key that changed and how many changes came so far. */
typedef void (*ExampleChangeFunc)(void *instance, const char *key, int count, void *user_data);

/* Calls `func` through a closure whose marshaller was generated from example_marshal.list. */
void example_notify(ExampleChangeFunc func, void *user_data, void *instance, const char *key,
                    int count);

#ifdef __cplusplus
}
#endif

#endif /* EXAMPLE_C_H */
