/*
 * The firmware's application tables and the start of its services.
 *
 * The tables are generated at build time (cmake/Applications.cmake) from the
 * applications that make up the firmware, each entry at its fixed rank. The
 * start-up code only walks them and never assumes their length: an empty
 * table is a null pointer with a count of 0.
 */
#ifndef ORVEX_FIRMWARE_APPLICATIONS_H
#define ORVEX_FIRMWARE_APPLICATIONS_H

#include "cli/cli_command.h"
#include "umbo/core/thread.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One service of the service table: started as its own thread. */
typedef struct {
    UmboThreadCallback app; /* entry function; receives a null context */
    const char* name;       /* thread name, also used in logs and the thread list */
    const char* appid;      /* application id given to the thread */
    size_t stack_size;      /* stack size of the service thread in bytes */
} OrvexInternalApplication;

/* A start-up hook: run once in the start-up thread after every service was
 * started.
 * Context: task (the start-up thread). Locks: none held by the caller. */
typedef void (*OrvexInternalOnStartHook)(void);

/* One built-in command of the command table: registered in the global
 * command registry by the start-up hook cli_on_system_start, with a context
 * of none. */
typedef struct {
    CliCommandExecuteCallback callback; /* runs the command */
    const char* name;                   /* command name, no spaces */
    size_t stack_size;                  /* bytes of stack of the command's thread */
    CliCommandFlag flags;               /* how a shell runs it */
} OrvexInternalCommandApplication;

/* The generated tables (constant data). */
extern const OrvexInternalApplication* const ORVEX_SERVICES;
extern const size_t ORVEX_SERVICES_COUNT;
extern const OrvexInternalOnStartHook* const ORVEX_ON_SYSTEM_START;
extern const size_t ORVEX_ON_SYSTEM_START_COUNT;
extern const OrvexInternalCommandApplication* const ORVEX_CLI_COMMANDS;
extern const size_t ORVEX_CLI_COMMANDS_COUNT;

/* Starts every service of ORVEX_SERVICES as a thread, in table order, then
 * runs every hook of ORVEX_ON_SYSTEM_START, in table order, synchronously in
 * the calling thread. Never fails: a thread that cannot be created ends in
 * the crash report.
 * Context: task (the start-up thread "Init"). Locks: log mutex, scheduler lock (heap); the hooks take their own. */
void orvex_init_services(void);

/* The same for tables given by the caller (`services` may be null when
 * `services_count` is 0, `hooks` when `hooks_count` is 0).
 * Context: task. Locks: log mutex, scheduler lock (heap); the hooks take their own. */
void orvex_init_services_from(const OrvexInternalApplication* services, size_t services_count,
                              const OrvexInternalOnStartHook* hooks, size_t hooks_count);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_FIRMWARE_APPLICATIONS_H */
