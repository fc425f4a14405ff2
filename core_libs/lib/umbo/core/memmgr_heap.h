/* Heap inspection and per-thread allocation tracing. Task context only. */
#ifndef UMBO_CORE_MEMMGR_HEAP_H
#define UMBO_CORE_MEMMGR_HEAP_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef void* UmboThreadId;

/* Size (header included) of the largest free block. */
size_t memmgr_heap_get_max_free_block(void);
/* Prints "A %p S %lu\r\n" per free block, lowest address first, on the
 * calling thread's standard output. */
void memmgr_heap_printf_free_blocks(void);

void memmgr_heap_enable_thread_trace(UmboThreadId id);
void memmgr_heap_disable_thread_trace(UmboThreadId id);
/* Allocation balance of a traced thread; 0xFFFFFFFF when not traced. */
size_t memmgr_heap_get_thread_memory(UmboThreadId id);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_MEMMGR_HEAP_H */
