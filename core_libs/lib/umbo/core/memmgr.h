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

/* Whether the region has been set up (first allocation done). Any context;
 * the crash report uses it to print figures of a heap never touched. */
bool memmgr_heap_is_initialised(void);
/* Heap figures; any context (the crash report reads them), no lock.
 * memmgr_get_total_heap is a fatal assertion while the heap is not set up
 * (before the first allocation); the crash report asks
 * memmgr_heap_is_initialised first. Free bytes and the low-water mark are 0
 * until then. */
size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);

/* The memory pool: absent on this target; always falls back to malloc.
 * Task context only, like malloc. */
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_MEMMGR_H */
