/*
 * Hooks the firmware implements for the kernel port.
 *
 * The port calls these; the Umbo core defines them (check.cpp, core.cpp), as
 * an application defines a kernel's application hooks. A port includes this
 * header; firmware outside the core has no reason to.
 */
#ifndef UMBO_PORT_HOOKS_H
#define UMBO_PORT_HOOKS_H

#include <stdint.h>

#include "umbo/port/port.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel's assertion: the port found a broken rule (`what` says which).
 * Ends in the crash report; never returns.
 * Context: any. Locks: none. */
__attribute__((noreturn)) void umbo_port_assert_failed(const char* what);
/* A failed check the port injects into a task (fault injection on the
 * host). Ends in the crash report; never returns.
 * Context: task. Locks: none. */
__attribute__((noreturn)) void umbo_port_check_failed(void);
/* Memory for the idle task, asked for once when the scheduler starts.
 * Context: task. Locks: none. */
void umbo_port_get_idle_task_memory(UmboPortTaskStorage** storage, uint32_t** stack,
                                    uint32_t* stack_words);
/* Memory for the timer service task, asked for once when the scheduler
 * starts.
 * Context: task. Locks: none. */
void umbo_port_get_timer_task_memory(UmboPortTaskStorage** storage, uint32_t** stack,
                                     uint32_t* stack_words);

#ifdef __cplusplus
}
#endif

#endif /* UMBO_PORT_HOOKS_H */
