/*
 * Command registry: command names mapped to how to run them.
 *
 * The system has one global registry, published as the record "cli"
 * (CLI_RECORD) by the start-up hook cli_on_system_start; every shell has a
 * private one for its built-ins; test consoles make their own. A registry
 * only stores and looks up; the shell decides how a command runs.
 *
 * Concurrency: every operation takes the registry's recursive mutex (wait
 * forever), so any task may use a registry while shells run on it. Task
 * context only, never from an interrupt handler. Records are copied out by
 * value: a command may run after its entry was replaced.
 */
#ifndef CLI_CLI_REGISTRY_H
#define CLI_CLI_REGISTRY_H

#include "cli/cli_command.h"

#include "umbo/core/base.h"
#include "umbo/core/umbo_string.h"

UMBO_EXTERN_C_BEGIN

/* Name of the record holding the global CliRegistry*. */
#define CLI_RECORD "cli"

/* Stack size of a command registered without one. */
#define CLI_COMMAND_DEFAULT_STACK_SIZE 4096u

/* The value kept per command name. */
typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth; /* bytes of stack of the command's own thread */
} CliRegistryCommand;

/* Settings of a shell that can also run commands stored in files. No shell
 * of this firmware is given one; a shell that has one adds a hint to `help`. */
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

typedef struct CliRegistry CliRegistry;

/* An empty registry. Never fails (out of memory is fatal).
 * Context: task. Locks: scheduler lock (heap). */
CliRegistry* cli_registry_alloc(void);

/* Frees the registry and every name in it. No other thread may use it any
 * more.
 * Context: task. Locks: the registry's mutex, scheduler lock (heap). */
void cli_registry_free(CliRegistry* registry);

/* cli_registry_add_command_ex with CLI_COMMAND_DEFAULT_STACK_SIZE.
 * Context: task. Locks: the registry's mutex, scheduler lock (heap). */
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);

/* Registers `name`, or replaces its whole record. Fatal: a null registry,
 * name or callback, a name containing a space, CliCommandFlagUseShellThread
 * together with CliCommandFlagDontAttachStdio.
 * Context: task. Locks: the registry's mutex, scheduler lock (heap). */
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size);

/* Exact, case-sensitive lookup. Copies the record into `result` and returns
 * true when found; otherwise leaves `result` alone and returns false.
 * Context: task. Locks: the registry's mutex. */
bool cli_registry_get_command(CliRegistry* registry, UmboString* name, CliRegistryCommand* result);

/* Takes the registry's recursive mutex (wait forever). It brackets every
 * iteration; lookups may be made while holding it.
 * Context: task. Locks: the registry's mutex (held on return). */
void cli_registry_lock(CliRegistry* registry);
/* Releases what cli_registry_lock took.
 * Context: task. Locks: the registry's mutex (released). */
void cli_registry_unlock(CliRegistry* registry);

typedef struct CliRegistryCommands CliRegistryCommands;
/* The registry's map of commands, for iteration. The caller holds the lock
 * (cli_registry_lock) for the whole iteration, so the set cannot change
 * under it.
 * Context: task. Locks: none (the caller holds the registry's mutex). */
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);

/* Called for each command by cli_registry_commands_for_each; returns false
 * to stop early and must not change the registry.
 * Context: task (the iterating thread). Locks: the registry's mutex (held by the caller). */
typedef bool (*CliRegistryVisitor)(const UmboString* name, const CliRegistryCommand* command,
                                   void* context);
/* Visits every command once, in the map's stable (not alphabetical) order.
 * Context: task. Locks: none (the caller holds the registry's mutex). */
void cli_registry_commands_for_each(CliRegistryCommands* commands, CliRegistryVisitor visit,
                                    void* context);

/* Number of commands in the map.
 * Context: task. Locks: none (the caller holds the registry's mutex). */
size_t cli_registry_commands_count(CliRegistryCommands* commands);

UMBO_EXTERN_C_END

#endif /* CLI_CLI_REGISTRY_H */
