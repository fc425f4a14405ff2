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

/* A zero-filled block of at least `size` bytes (malloc); never null.
 * Context: task. Locks: scheduler lock. */
void* umbo_malloc(size_t size);
/* Releases a block (free); null is ignored.
 * Context: task. Locks: scheduler lock. */
void umbo_free(void* p);
/* A new block with the old contents (realloc); size 0 frees and returns null.
 * Context: task. Locks: scheduler lock. */
void* umbo_realloc(void* p, size_t size);
/* A zero-filled block for `count` items of `size` bytes (calloc).
 * Context: task. Locks: scheduler lock. */
void* umbo_calloc(size_t count, size_t size);
/* A copy of `s` on the heap (strdup).
 * Context: task. Locks: scheduler lock. */
char* umbo_strdup(const char* s);

/* Whether the region has been set up (first allocation done). Any context;
 * the crash report uses it to print figures of a heap never touched.
 * Context: any. Locks: none. */
bool memmgr_heap_is_initialised(void);
/* Free bytes now. Heap figures; any context (the crash report reads them), no lock.
 * memmgr_get_total_heap is a fatal assertion while the heap is not set up
 * (before the first allocation); the crash report asks
 * memmgr_heap_is_initialised first. Free bytes and the low-water mark are 0
 * until then.
 * Context: any. Locks: none. */
size_t memmgr_get_free_heap(void);
/* Bytes of the whole region.
 * Context: any. Locks: none. */
size_t memmgr_get_total_heap(void);
/* Least free bytes ever seen (the low-water mark).
 * Context: any. Locks: none. */
size_t memmgr_get_minimum_free_heap(void);

/* The memory pool: absent on this target; always falls back to malloc.
 * Task context only, like malloc.
 * Context: task. Locks: scheduler lock. */
void* memmgr_alloc_from_pool(size_t size);
/* Free bytes of the pool (0: there is none).
 * Context: any. Locks: none. */
size_t memmgr_pool_get_free(void);
/* Largest block the pool could give (0: there is none).
 * Context: any. Locks: none. */
size_t memmgr_pool_get_max_block(void);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_MEMMGR_H */
