// The start-up hook over the build's own generated command table: the
// global registry is published as "cli" and holds "device_info" and exactly
// the table's commands, each with its own flags and stack size.
#include "cli/cli.h"
#include "cli/cli_commands.h"

#include "firmware_applications_z64/applications.h"

#include "umbo_test.h"

#include "umbo/core/record.h"
#include "umbo/core/umbo_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Name {
    explicit Name(const char* text)
        : string(umbo_string_alloc_set_str(text)) {
    }
    ~Name() {
        umbo_string_free(string);
    }
    UmboString* string;
};

size_t position_in_table(const std::string& name) {
    for(size_t i = 0; i < ORVEX_CLI_COMMANDS_COUNT; i++) {
        if(name == ORVEX_CLI_COMMANDS[i].name) return i;
    }
    return ORVEX_CLI_COMMANDS_COUNT;
}

TEST(CliStartup, PublishesTheRegistryWithTheGeneratedCommands) {
    // Runs once per process: the record cannot be created twice.
    umbo_test::keeps_heap_objects("the command registry is published for the process");
    cli_on_system_start();
    CliRegistry* registry = static_cast<CliRegistry*>(umbo_record_open(CLI_RECORD));
    ASSERT_NE(registry, nullptr);

    cli_registry_lock(registry);
    const size_t count = cli_registry_commands_count(cli_registry_get_commands(registry));
    cli_registry_unlock(registry);
    EXPECT_EQ(count, ORVEX_CLI_COMMANDS_COUNT + 1); // device_info comes before the table

    for(size_t i = 0; i < ORVEX_CLI_COMMANDS_COUNT; i++) {
        const OrvexInternalCommandApplication& entry = ORVEX_CLI_COMMANDS[i];
        SCOPED_TRACE(entry.name);
        Name name(entry.name);
        CliRegistryCommand found{};
        ASSERT_TRUE(cli_registry_get_command(registry, name.string, &found));
        EXPECT_EQ(found.execute_callback, entry.callback);
        EXPECT_EQ(found.flags, entry.flags);
        EXPECT_EQ(found.stack_depth, entry.stack_size);
        EXPECT_EQ(found.context, nullptr);
    }

    // The device information command, with its own flags and the default stack.
    Name device_info("device_info");
    CliRegistryCommand found{};
    ASSERT_TRUE(cli_registry_get_command(registry, device_info.string, &found));
    EXPECT_EQ(found.execute_callback, cli_command_device_info);
    EXPECT_EQ(found.flags, CliCommandFlagParallelSafe);
    EXPECT_EQ(found.stack_depth, 4096u);
    EXPECT_EQ(found.context, nullptr);
    umbo_record_close(CLI_RECORD);
}

// The diagnostic commands sit at their ranks: in this relative order, with
// their entries, default flags and 2048-byte stacks.
TEST(CliStartup, TableHoldsTheDiagnosticCommandsInRankOrder) {
    const struct {
        const char* name;
        CliCommandExecuteCallback callback;
    } expected[] = {
        {"echo", cli_command_echo},       {"uptime", cli_command_uptime}, {"log", cli_command_log},
        {"free_blocks", cli_command_free_blocks}, {"free", cli_command_free}, {"top", cli_command_top},
    };
    bool first = true;
    size_t previous = 0;
    for(const auto& command : expected) {
        SCOPED_TRACE(command.name);
        const size_t at = position_in_table(command.name);
        ASSERT_LT(at, ORVEX_CLI_COMMANDS_COUNT);
        if(!first) {
            EXPECT_GT(at, previous);
        }
        first = false;
        previous = at;
        EXPECT_EQ(ORVEX_CLI_COMMANDS[at].callback, command.callback);
        EXPECT_EQ(ORVEX_CLI_COMMANDS[at].flags, CliCommandFlagDefault);
        EXPECT_EQ(ORVEX_CLI_COMMANDS[at].stack_size, 2048u);
    }
    // And the hook is the first start-up hook.
    ASSERT_GT(ORVEX_ON_SYSTEM_START_COUNT, 0u);
    EXPECT_EQ(ORVEX_ON_SYSTEM_START[0], cli_on_system_start);
}

} // namespace
