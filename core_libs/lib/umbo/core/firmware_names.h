/*
 * Forced into every firmware translation unit (see cmake/Firmware.cmake).
 *
 * The firmware owns its allocator, its console and its crash path. On the
 * target the C library's symbols are replaced at link time; on the host the
 * process's own C library must stay intact for the stand-ins and tools, so
 * inside firmware code the standard names are mapped onto umbo_-prefixed
 * definitions instead. The C headers are included first so that their
 * declarations are seen before the mapping.
 */
#ifndef UMBO_CORE_FIRMWARE_NAMES_H
#define UMBO_CORE_FIRMWARE_NAMES_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <assert.h>
#ifdef __cplusplus
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#endif

/* The firmware's definitions of those names. */
#include "print/print.h"
#include "umbo/core/memmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* abort() of firmware code: the crash report with "AbortHandler".
 * Context: any. Locks: none. */
__attribute__((noreturn)) void umbo_abort(void);

#ifdef __cplusplus
}
/* std::malloc, std::snprintf, ... name the same functions after the mapping. */
namespace std {
using ::umbo_malloc;
using ::umbo_free;
using ::umbo_realloc;
using ::umbo_calloc;
using ::umbo_printf;
using ::umbo_vprintf;
using ::umbo_snprintf;
using ::umbo_vsnprintf;
using ::umbo_puts;
using ::umbo_putchar;
using ::umbo_putc;
using ::umbo_fflush;
using ::umbo_fgetc;
using ::umbo_getchar;
using ::umbo_abort;
} // namespace std
#endif

#define malloc umbo_malloc
#define free umbo_free
#define realloc umbo_realloc
#define calloc umbo_calloc
#define strdup umbo_strdup
#define printf umbo_printf
#define vprintf umbo_vprintf
#define snprintf umbo_snprintf
#define vsnprintf umbo_vsnprintf
#define puts umbo_puts
#define putchar umbo_putchar
#define putc umbo_putc
#define fflush umbo_fflush
#define fgetc umbo_fgetc
#define getchar umbo_getchar
#define abort umbo_abort
#define __assert_func umbo___assert_func
/* glibc's assert() expands to __assert_fail(); newlib's to __assert_func(). */
#define __assert_fail umbo___assert_fail

#endif /* UMBO_CORE_FIRMWARE_NAMES_H */
