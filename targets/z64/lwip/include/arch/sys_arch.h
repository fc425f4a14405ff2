/*
 * Types of lwIP's operating-system layer on the Umbo core.
 *
 * Every lwIP object is a handle (a pointer) to a core object that the layer
 * creates on the firmware heap; a null handle means "not created" (or freed),
 * which is what the valid/invalid helpers below test and set. lwIP keeps the
 * handles in its own structures, zero-initialised, so a fresh handle is
 * invalid.
 *
 *   sys_sem_t    -> UmboSemaphore   (binary/counting semaphore)
 *   sys_mutex_t  -> UmboMutex       (normal mutex; the tcpip core lock)
 *   sys_mbox_t   -> UmboMessageQueue of pointers (the tcpip input mailbox)
 *   sys_thread_t -> UmboThread      (the "LwipWorker" stack thread)
 *
 * The operations themselves (sys_init, sys_now, sys_mutex_*, sys_sem_*,
 * sys_mbox_*, sys_thread_new, sys_arch_protect/unprotect) are defined by the
 * layer's implementation beside this folder. Concurrency: lwIP calls them
 * from its stack thread and from any task that posts to it or takes the core
 * lock; never from an interrupt.
 */
#ifndef ORVEX_LWIP_ARCH_SYS_ARCH_H
#define ORVEX_LWIP_ARCH_SYS_ARCH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UmboSemaphore;
struct UmboMutex;
struct UmboMessageQueue;
struct UmboThread;

typedef struct UmboSemaphore* sys_sem_t;
typedef struct UmboMutex* sys_mutex_t;
typedef struct UmboMessageQueue* sys_mbox_t;
typedef struct UmboThread* sys_thread_t;

/* sys_arch_protect() returns 1 (the protection mutex is recursive, so no
 * previous level has to be carried back to sys_arch_unprotect()). */
typedef int sys_prot_t;

#define SYS_SEM_NULL NULL
#define SYS_MUTEX_NULL NULL
#define SYS_MBOX_NULL NULL

#define sys_sem_valid(sem) (((sem) != NULL) && (*(sem) != NULL))
#define sys_sem_set_invalid(sem) \
    do {                         \
        if((sem) != NULL) {      \
            *(sem) = NULL;       \
        }                        \
    } while(0)

#define sys_mutex_valid(mutex) (((mutex) != NULL) && (*(mutex) != NULL))
#define sys_mutex_set_invalid(mutex) \
    do {                             \
        if((mutex) != NULL) {        \
            *(mutex) = NULL;         \
        }                            \
    } while(0)

#define sys_mbox_valid(mbox) (((mbox) != NULL) && (*(mbox) != NULL))
#define sys_mbox_set_invalid(mbox) \
    do {                           \
        if((mbox) != NULL) {       \
            *(mbox) = NULL;        \
        }                          \
    } while(0)

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_LWIP_ARCH_SYS_ARCH_H */
