/*
 * The firmware heap: one first-fit allocator over a fixed region.
 *
 * Allocation never returns null and always returns zero-filled memory aligned
 * to 8 bytes; exhaustion ("out of memory"), a zero size ("malloc(0)") and use
 * from an interrupt ("memmgt in ISR") end in the crash report.
 * Task context only; the allocator serialises itself with the scheduler lock.
 *
 * Firmware code calls malloc/free/... by their standard names; the forced
 * header firmware_names.h maps them onto the umbo_ definitions below.
 */
#ifndef UMBO_CORE_MEMMGR_H
#define UMBO_CORE_MEMMGR_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

void* umbo_malloc(size_t size);
void umbo_free(void* p);
void* umbo_realloc(void* p, size_t size);
void* umbo_calloc(size_t count, size_t size);
char* umbo_strdup(const char* s);

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);

/* The memory pool: absent on this target; always falls back to malloc. */
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_MEMMGR_H */
