/*
 * The global command registry: created once at start-up from the build's
 * command table (ORVEX_CLI_COMMANDS, generated from the applications of the
 * build) and published as the record "cli" (CLI_RECORD).
 *
 * Lives in a library of its own (cli_startup): it reads the command table,
 * and the table library in turn links the commands, so keeping this apart
 * from `cli` keeps the libraries free of cycles. The table itself comes from
 * the table library of the binary (the product's, or a benchmark's own set).
 */
#ifndef CLI_CLI_H
#define CLI_CLI_H

#include "cli/cli_registry.h"

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Start-up hook (the first of ORVEX_ON_SYSTEM_START): allocates the global
 * registry, fills it with cli_commands_init and publishes it as "cli". Runs
 * once, in the start-up thread; a second call crashes (the record exists).
 * Context: task. Locks: the registry's mutex, scheduler lock (heap), the records' mutex. */
void cli_on_system_start(void);

/* Adds "device_info" (cli_command_device_info, CliCommandFlagParallelSafe,
 * the default stack of 4096 bytes), then every entry of ORVEX_CLI_COMMANDS,
 * in table order, with its own name, flags, callback and stack size; every
 * context is none (a later entry of the same name replaces an earlier one).
 * Takes the registry's mutex once per command.
 * Context: task. Locks: the registry's mutex, scheduler lock (heap). */
void cli_commands_init(CliRegistry* registry);

UMBO_EXTERN_C_END

#endif /* CLI_CLI_H */
