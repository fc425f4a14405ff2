/*
 * Strict integer parsing with typed error codes.
 *
 * All five parsers share one algorithm:
 *   1. leading white space (bytes 9 to 13 and the space) is skipped;
 *   2. one optional sign is taken; a second sign right after it, or a minus
 *      sign for an unsigned type, is StrintParseSignError;
 *   3. a prefix is detected, case-insensitively: "0x" (base 16), "0b"
 *      (base 2), a leading '0' (base 8), otherwise base 10. The prefix is
 *      skipped even when the caller gives a base ("0x1f" in base 10 reads
 *      1), with one exception: with base 16 given, "0b" is no prefix but
 *      hex digits ("0B12" reads 0xB12; only "0x" is skipped);
 *   4. the base is the given one, or the detected one when `base` is 0;
 *   5. digits ('0'-'9', then 'a'-'z' / 'A'-'Z' as 10-35) are read while they
 *      are below the base; a value beyond the type's limit for the sign is
 *      StrintParseOverflowError;
 *   6. no digit at all is StrintParseAbsentError, except after a lone '0'
 *      (possibly signed), which reads as 0.
 * Anything may follow the digits: `end` receives the first character after
 * them. `end` and `out` may be null; neither is written on an error. A null
 * `str` is StrintParseAbsentError.
 *
 * Pure functions: any context (task or interrupt), no lock, no allocation.
 */
#ifndef TOOLBOX_Z64_STRINT_H
#define TOOLBOX_Z64_STRINT_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/* 0 .. 4294967295; a minus sign is refused.
 * Context: any. Locks: none. */
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
/* -2147483648 .. 2147483647.
 * Context: any. Locks: none. */
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
/* 0 .. 65535; a minus sign is refused.
 * Context: any. Locks: none. */
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
/* 0 .. 255; a minus sign is refused.
 * Context: any. Locks: none. */
StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base);
/* -128 .. 127.
 * Context: any. Locks: none. */
StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base);

UMBO_EXTERN_C_END

#endif /* TOOLBOX_Z64_STRINT_H */
