/*
 * The co-processor's IP stack (lwIP, IPv6 only): the start-up hook that
 * starts its thread "LwipWorker", and the record "network" (NETWORK_RECORD)
 * whose existence means the stack runs. Services that use the stack open the
 * record before they touch it (it carries no data).
 */
#ifndef NETWORK_H
#define NETWORK_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

#define NETWORK_RECORD "network"

/* What the record "network" holds: nothing yet (the pointer is null). */
typedef struct Network Network;

/* Start-up hook: starts the IP stack (tcpip_init), waits until its thread
 * runs, then creates the record "network". Once, from the start-up thread.
 * Context: task. Locks: none. */
void network_on_system_start(void);

/* Prepares the calling thread for the IP stack's callback API; with this
 * stack there is nothing to do. Call after opening "network", with the
 * record's data. Context: task. Locks: none. */
void network_init_current_thread(Network* network);

UMBO_EXTERN_C_END

#endif /* NETWORK_H */
