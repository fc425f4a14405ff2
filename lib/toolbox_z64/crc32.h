/*
 * CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, initial value
 * and final XOR 0xFFFFFFFF).
 *
 * Pure function: any context (task or interrupt), no lock.
 */
#ifndef TOOLBOX_Z64_CRC32_H
#define TOOLBOX_Z64_CRC32_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Continues the CRC `previous` (0 to start) over `length` bytes of `buffer`
 * and returns the CRC of everything so far: the CRC of a whole equals the
 * CRC of its second part continued from the CRC of its first part, and
 * crc32_calc_buffer(0, "123456789", 9) is 0xCBF43926. `length` 0 returns
 * `previous` (the buffer may then be null); otherwise `buffer` is required
 * (fatal check, "umbo_check failed").
 * Context: any. Locks: none. */
uint32_t crc32_calc_buffer(uint32_t previous, const void* buffer, size_t length);

UMBO_EXTERN_C_END

#endif /* TOOLBOX_Z64_CRC32_H */
