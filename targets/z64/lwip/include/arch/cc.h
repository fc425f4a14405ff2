/*
 * lwIP compiler and platform abstraction for the Orvex firmware.
 *
 * Both the Cortex-M4 target and the 64-bit host build use GCC and are
 * little-endian. The stack gets no C-library stdio: diagnostics compile to
 * nothing and a failed lwIP assertion is a firmware crash.
 */
#ifndef ORVEX_LWIP_ARCH_CC_H
#define ORVEX_LWIP_ARCH_CC_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "umbo/core/check.h"

#define BYTE_ORDER LITTLE_ENDIAN

/* lwIP's own character classes instead of the C library's locale tables. */
#define LWIP_NO_CTYPE_H 1

/* Error numbers (err_to_errno) are the C library's <errno.h> constants. */
#define LWIP_ERRNO_STDINCLUDE 1

/* ssize_t: lwIP includes <unistd.h> for it when SSIZE_MAX is known; the
 * type itself lives in <sys/types.h> on both newlib and glibc. */
#ifdef SSIZE_MAX
#include <sys/types.h>
#define LWIP_NO_UNISTD_H 1
#endif

/* Protocol headers are read straight out of frame buffers at any offset
 * (the IPv6 header follows the 14-byte Ethernet header). */
#define PACK_STRUCT_BEGIN
#define PACK_STRUCT_STRUCT __attribute__((__packed__))
#define PACK_STRUCT_END
#define PACK_STRUCT_FIELD(x) x

/* No diagnostic output from the stack (LWIP_DEBUG is off). */
#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
    } while(0)

/* A broken lwIP invariant ends in the crash report with lwIP's message.
 * Any context. */
#define LWIP_PLATFORM_ASSERT(x) __umbo_crash_implementation(x)

#endif /* ORVEX_LWIP_ARCH_CC_H */
