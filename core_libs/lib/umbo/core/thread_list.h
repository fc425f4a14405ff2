/*
 * Thread list: a snapshot table of every kernel task that survives between
 * snapshots, so CPU shares can be computed from two consecutive ones.
 * Filled by umbo_thread_enumerate; owned by one caller, not locked.
 */
#ifndef UMBO_CORE_THREAD_LIST_H
#define UMBO_CORE_THREAD_LIST_H

#include "umbo/core/base.h"
#include "umbo/core/thread.h"

UMBO_EXTERN_C_BEGIN

/* Room for a name or application id in a list item, with its terminator
 * (longer texts are cut). */
#define UMBO_THREAD_LIST_TEXT_SIZE 32

typedef struct {
    UmboThread* thread;        /* task handle; may be gone by the time it is read */
    /* The kernel's number of the task, unique for the run: with the handle,
     * the key. The heap hands a freed thread's address to the next thread,
     * which must start a row of its own (at 0 %), not inherit the old one. */
    uint32_t number;
    /* Copies, not pointers: the list is read after enumeration has released
     * the scheduler lock, when a listed thread may already be freed. */
    char app_id[UMBO_THREAD_LIST_TEXT_SIZE]; /* "system" for tasks without an UmboThread */
    char name[UMBO_THREAD_LIST_TEXT_SIZE];   /* kernel task name */
    UmboThreadPriority priority;
    uintptr_t stack_address;   /* lowest address of the stack the task asked for (host: full width) */
    size_t heap;               /* allocation balance, 0 when not traced */
    uint32_t stack_size;       /* bytes the task asked for */
    uint32_t stack_min_free;   /* least free stack ever, bytes, against stack_size (host: docs/kernel-port.md) */
    const char* state;         /* kernel state name */
    float cpu;                 /* percent over the last interval */
    uint32_t counter_previous; /* run-time counter at the previous snapshot */
    uint32_t counter_current;  /* run-time counter at this snapshot */
    uint32_t tick;             /* tick of the snapshot that last updated it */
} UmboThreadListItem;

/* A new, empty list.
 * Context: task. Locks: scheduler lock (heap). */
UmboThreadList* umbo_thread_list_alloc(void);
/* Frees the list and its items.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_thread_list_free(UmboThreadList* list);
/* Number of items.
 * Context: task. Locks: none. */
size_t umbo_thread_list_size(UmboThreadList* list);
/* The item at `position` (below the size).
 * Context: task. Locks: none. */
UmboThreadListItem* umbo_thread_list_get_at(UmboThreadList* list, size_t position);
/* The item of the task (`thread`, `number`), created zeroed at the end when
 * absent.
 * Context: task. Locks: scheduler lock (heap). */
UmboThreadListItem* umbo_thread_list_get_or_insert(UmboThreadList* list, UmboThread* thread,
                                                   uint32_t number);
/* Closes a snapshot taken at `tick` with total run time `runtime`: computes
 * every item's CPU share over the interval and drops the items the
 * snapshot did not update.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_thread_list_process(UmboThreadList* list, uint32_t runtime, uint32_t tick);
/* Fraction (0..1) of the last interval spent in interrupt handlers.
 * Context: task. Locks: none. */
float umbo_thread_list_get_isr_time(UmboThreadList* list);

UMBO_EXTERN_C_END

#endif
