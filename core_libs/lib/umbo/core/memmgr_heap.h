/* Heap inspection and per-thread allocation tracing. Task context only. */
#ifndef UMBO_CORE_MEMMGR_HEAP_H
#define UMBO_CORE_MEMMGR_HEAP_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef void* UmboThreadId;

/* Size (header included) of the largest free block.
 * Context: task. Locks: scheduler lock. */
size_t memmgr_heap_get_max_free_block(void);
/* Prints "A %p S %lu\r\n" per free block, lowest address first, on the
 * calling thread's standard output.
 * Context: task. Locks: scheduler lock. */
void memmgr_heap_printf_free_blocks(void);

/* Starts tracing the blocks thread `id` allocates; crashes when it is
 * traced already.
 * Context: task. Locks: scheduler lock. */
void memmgr_heap_enable_thread_trace(UmboThreadId id);
/* Stops tracing thread `id`; crashes when it is not traced.
 * Context: task. Locks: scheduler lock. */
void memmgr_heap_disable_thread_trace(UmboThreadId id);
/* Allocation balance of a traced thread: the bytes of the blocks it
 * allocated that are still allocated; 0xFFFFFFFF when not traced.
 * Context: task. Locks: scheduler lock. */
size_t memmgr_heap_get_thread_memory(UmboThreadId id);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_MEMMGR_HEAP_H */
