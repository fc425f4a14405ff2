/*
 * Hexadecimal digits.
 *
 * Pure function: any context (task or interrupt), no lock.
 */
#ifndef TOOLBOX_Z64_HEX_H
#define TOOLBOX_Z64_HEX_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* '0'-'9' give 0-9, 'A'-'F' and 'a'-'f' give 10-15; any other character
 * returns false and leaves `nibble` alone. `nibble` is required (fatal
 * check, "umbo_check failed").
 * Context: any. Locks: none. */
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

UMBO_EXTERN_C_END

#endif /* TOOLBOX_Z64_HEX_H */
