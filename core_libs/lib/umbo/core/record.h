/*
 * Records: the registry through which services find each other.
 *
 * A service publishes a pointer under a well-known name ("intercom", "wifi",
 * "cli", ...) with umbo_record_create; any thread gets it with
 * umbo_record_open, which waits until the record has been created, so start
 * order never matters. Names are compared by content but stored as the
 * pointer given, not copied: they must be constants that live for the whole
 * run. Records are never removed.
 *
 * Concurrency: task context only, from any thread (the registry takes a
 * plain mutex); never from an interrupt handler. The registry lock is held
 * only for the map update, never during an opener's wait.
 *
 * Every function crashes with "umbo_check failed" when the registry is not
 * initialised or the name is null.
 */
#ifndef UMBO_CORE_RECORD_H
#define UMBO_CORE_RECORD_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Creates the registry. Called once, from umbo_init (before the scheduler
 * starts); a second call crashes.
 * Context: task. Locks: none. */
void umbo_record_init(void);

/* Publishes `data` (may be null) under `name` and releases every opener
 * waiting for it. Crashes if the record already holds non-null data.
 * Context: task. Locks: the registry's mutex. */
void umbo_record_create(const char* name, void* data);

/* Counts one more holder of `name` and returns its data, blocking without
 * limit until the record has been created.
 * Context: task. Locks: the registry's mutex. */
void* umbo_record_open(const char* name);

/* Counts one holder less; crashes if `name` was never created nor opened.
 * Context: task. Locks: the registry's mutex. */
void umbo_record_close(const char* name);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_RECORD_H */
