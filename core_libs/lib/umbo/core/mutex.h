/* Mutex (plain or recursive). Acquire/release from tasks only (ErrorISR from
 * an interrupt); get_owner from any context. */
#ifndef UMBO_CORE_MUTEX_H
#define UMBO_CORE_MUTEX_H

#include "umbo/core/base.h"
#include "umbo/core/thread.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboMutex UmboMutex;

typedef enum {
    UmboMutexTypeNormal = 0,
    UmboMutexTypeRecursive = 1,
} UmboMutexType;

/* A new mutex of `type`, not held.
 * Context: task. Locks: scheduler lock (heap). */
UmboMutex* umbo_mutex_alloc(UmboMutexType type);
/* Frees the mutex once no release that woke a waiter is still inside it.
 * Context: task. Locks: the mutex's monitor, scheduler lock (heap). */
void umbo_mutex_free(UmboMutex* mutex);
/* Takes the mutex, waiting up to `timeout` ticks; a recursive mutex nests
 * for its owner. UmboStatusErrorISR from an interrupt.
 * Context: task. Locks: the mutex's monitor. */
UmboStatus umbo_mutex_acquire(UmboMutex* mutex, uint32_t timeout);
/* Gives one level of the mutex back; only its owner may.
 * UmboStatusErrorISR from an interrupt.
 * Context: task. Locks: the mutex's monitor. */
UmboStatus umbo_mutex_release(UmboMutex* mutex);
/* The thread holding the mutex, null when free.
 * Context: any. Locks: none. */
UmboThreadId umbo_mutex_get_owner(UmboMutex* mutex);

UMBO_EXTERN_C_END

#endif
