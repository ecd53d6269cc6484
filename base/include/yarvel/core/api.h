/* api.h: what the shared libraries export. The libraries are compiled with hidden symbols, and
 * every public header brackets its declarations with YARVEL_API_BEGIN and YARVEL_API_END, so
 * that exactly what the public headers declare is exported; internal headers declare nothing
 * between them. A class takes the visibility of its brackets for all its members, private ones
 * included, so those that only the library calls are marked YARVEL_INTERNAL. Plain C99 and valid
 * C++. */
#ifndef YARVEL_CORE_API_H
#define YARVEL_CORE_API_H

#if defined(__GNUC__) && !defined(_WIN32)
/** Opens the declarations that the shared libraries export. */
#define YARVEL_API_BEGIN _Pragma("GCC visibility push(default)")
/** Closes what YARVEL_API_BEGIN opened. */
#define YARVEL_API_END _Pragma("GCC visibility pop")
/** Keeps a private member function, static member or nested type of a public class out of the
 *  shared libraries' exports: only the library's own code calls it. Never on what an inline
 *  function or template of a public header calls, nor on a virtual function (a derived class's
 *  vtable in the application names it). */
#define YARVEL_INTERNAL __attribute__((visibility("hidden")))
#else
#define YARVEL_API_BEGIN
#define YARVEL_API_END
#define YARVEL_INTERNAL
#endif

#endif /* YARVEL_CORE_API_H */
