/** @file
 * ymacros.h: declaration brackets and attributes shared by the public C headers of the Yarvel
 * base library (yarvel-object.h, yio/yio.h). Plain C99 and valid C++. */
#ifndef YARVEL_YMACROS_H
#define YARVEL_YMACROS_H

/** @{ */
/** Open and close the C declarations of a header (extern "C" in C++). */
#ifdef __cplusplus
#define Y_BEGIN_DECLS extern "C" {
#define Y_END_DECLS }
#else
#define Y_BEGIN_DECLS
#define Y_END_DECLS
#endif
/** @} */

/** Hidden from other shared objects: for the symbols of generated code. */
#if defined(__GNUC__) && !defined(_WIN32)
#define Y_GNUC_INTERNAL __attribute__((visibility("hidden")))
#else
#define Y_GNUC_INTERNAL
#endif

/** Allows a static function or variable of generated code to go unused. */
#if defined(__GNUC__)
#define Y_GNUC_UNUSED __attribute__((__unused__))
#else
#define Y_GNUC_UNUSED
#endif

#endif /* YARVEL_YMACROS_H */
