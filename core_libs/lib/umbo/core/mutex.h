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

UmboMutex* umbo_mutex_alloc(UmboMutexType type);
void umbo_mutex_free(UmboMutex* mutex);
UmboStatus umbo_mutex_acquire(UmboMutex* mutex, uint32_t timeout);
UmboStatus umbo_mutex_release(UmboMutex* mutex);
UmboThreadId umbo_mutex_get_owner(UmboMutex* mutex);

UMBO_EXTERN_C_END

#endif
