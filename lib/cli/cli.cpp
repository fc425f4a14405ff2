/*
 * Builds the global command registry at start-up and publishes it as a record. "device_info" goes
 * in first, then each entry of the build's generated command table, all with a null context.
 */
#include "cli/cli.h"
#include "cli/cli_commands.h"

#include "firmware_applications_z64/applications.h"

#include "umbo/core/check.h"
#include "umbo/core/record.h"

extern "C" {

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    umbo_record_create(CLI_RECORD, registry);
}

void cli_commands_init(CliRegistry* registry) {
    umbo_check(registry != nullptr);
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info, nullptr);
    // Table order matters: each entry keeps its own stack size, and a later duplicate name
    // replaces an earlier one.
    for(size_t i = 0; i < ORVEX_CLI_COMMANDS_COUNT; i++) {
        const OrvexInternalCommandApplication& command = ORVEX_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, command.name, command.flags, command.callback, nullptr,
                                    command.stack_size);
    }
}

} // extern "C"
