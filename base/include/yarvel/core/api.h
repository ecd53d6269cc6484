/* api.h: what the shared libraries export. The libraries are compiled with hidden symbols, and
 * every public header brackets its declarations with YARVEL_API_BEGIN and YARVEL_API_END, so
 * that exactly what the public headers declare is exported; internal headers declare nothing
 * between them. Plain C99 and valid C++. */
#ifndef YARVEL_CORE_API_H
#define YARVEL_CORE_API_H

#if defined(__GNUC__) && !defined(_WIN32)
/** Opens the declarations that the shared libraries export. */
#define YARVEL_API_BEGIN _Pragma("GCC visibility push(default)")
/** Closes what YARVEL_API_BEGIN opened. */
#define YARVEL_API_END _Pragma("GCC visibility pop")
#else
#define YARVEL_API_BEGIN
#define YARVEL_API_END
#endif

#endif /* YARVEL_CORE_API_H */
