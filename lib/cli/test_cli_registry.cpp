/*
 * Checks the CLI command registry through its C API: a command is stored with its callback,
 * context, flags and stack depth. It is found only by its exact, case-sensitive name, and adding
 * the same name again replaces the whole record. A walk reports every stored name, a lookup blocks
 * while another thread holds the registry lock, and invalid registrations end the process in a
 * failed check.
 */
#include "cli/cli_registry.h"

#include "umbo_test.h"

#include "umbo/core/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

namespace {

// Two distinct do-nothing callbacks, so a test can tell by address which one a stored record
// holds.
void command_a(PipeSide*, UmboString*, void*) {}
void command_b(PipeSide*, UmboString*, void*) {}

// Owns an UmboString built from a C string for one scope and frees it in the destructor; lookups
// take the UmboString, not a char pointer.
struct Name {
    explicit Name(const char* text) : string(umbo_string_alloc_set_str(text)) {}
    ~Name() { umbo_string_free(string); }
    UmboString* string;
};

// Gathers the name of each walked entry while holding the registry lock. A set merges repeats, so
// callers add a count where duplicates matter.
std::set<std::string> names_of(CliRegistry* registry) {
    std::set<std::string> names;
    cli_registry_lock(registry);
    cli_registry_commands_for_each(
        cli_registry_get_commands(registry),
        [](const UmboString* name, const CliRegistryCommand*, void* context) {
            static_cast<std::set<std::string>*>(context)->insert(umbo_string_get_cstr(name));
            return true;
        },
        &names);
    cli_registry_unlock(registry);
    return names;
}

TEST(CliRegistry, StoresLooksUpExactlyAndReplacesWholeRecords) {
    CliRegistry* registry = cli_registry_alloc();
    int context = 0;
    cli_registry_add_command(registry, "free", CliCommandFlagParallelSafe, command_a, &context);
    cli_registry_add_command_ex(registry, "top", CliCommandFlagDefault, command_b, nullptr, 2048);

    CliRegistryCommand found{};
    Name free_name("free");
    ASSERT_TRUE(cli_registry_get_command(registry, free_name.string, &found));
    EXPECT_EQ(found.execute_callback, &command_a);
    EXPECT_EQ(found.context, &context);
    EXPECT_EQ(found.flags, CliCommandFlagParallelSafe);
    // cli_registry_add_command takes no stack depth, so the record gets the default; the _ex form
    // sets it explicitly.
    EXPECT_EQ(found.stack_depth, CLI_COMMAND_DEFAULT_STACK_SIZE);

    // Case matters, and a miss leaves the result alone.
    Name upper("FREE");
    CliRegistryCommand untouched{};
    untouched.stack_depth = 77;
    EXPECT_FALSE(cli_registry_get_command(registry, upper.string, &untouched));
    EXPECT_EQ(untouched.stack_depth, 77u);

    // The same name again replaces everything, and is still one entry.
    cli_registry_add_command_ex(registry, "free", CliCommandFlagDontAttachStdio, command_b, nullptr, 1024);
    ASSERT_TRUE(cli_registry_get_command(registry, free_name.string, &found));
    EXPECT_EQ(found.execute_callback, &command_b);
    EXPECT_EQ(found.context, nullptr);
    EXPECT_EQ(found.flags, CliCommandFlagDontAttachStdio);
    EXPECT_EQ(found.stack_depth, 1024u);
    // A set would hide a second "free" entry, so the count below is what shows the replacement
    // left two entries, not three.
    EXPECT_EQ(names_of(registry), (std::set<std::string>{"free", "top"}));
    EXPECT_EQ(cli_registry_commands_count(cli_registry_get_commands(registry)), 2u);

    cli_registry_free(registry);
}

TEST(CliRegistry, ManyCommandsAreEachVisitedOnce) {
    CliRegistry* registry = cli_registry_alloc();
    std::set<std::string> expected;
    // Forty distinct names, command_0 to command_39, all with the same callback, so only the names
    // tell the entries apart.
    for(int i = 0; i < 40; i++) {
        std::string name = "command_" + std::to_string(i);
        cli_registry_add_command(registry, name.c_str(), CliCommandFlagDefault, command_a, nullptr);
        expected.insert(name);
    }
    EXPECT_EQ(names_of(registry), expected);
    cli_registry_free(registry);
}

TEST(CliRegistry, LookupWaitsWhileAnotherThreadHoldsTheLock) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "echo", CliCommandFlagDefault, command_a, nullptr);
    std::atomic<bool> found{false};

    // The lock is taken before the reader starts, so its lookup must wait. found is atomic because
    // the reader writes it while this thread reads it; still false after 50 ms shows the lookup
    // had not returned by then.
    cli_registry_lock(registry);
    UmboThread* reader = umbo_test::start_thread("Reader", [&] {
        Name name("echo");
        CliRegistryCommand command{};
        found = cli_registry_get_command(registry, name.string, &command);
    });
    umbo_delay_ms(50);
    EXPECT_FALSE(found.load());
    cli_registry_unlock(registry);
    umbo_test::finish(reader);
    EXPECT_TRUE(found.load());
    cli_registry_free(registry);
}

using CliRegistryDeathTest = testing::Test;

// Each EXPECT_EXIT body runs in a child process that must die in a umbo_check, so the registries
// made there are never freed. The second case pairs the shell-thread flag with the no-stdio flag.
TEST(CliRegistryDeathTest, RefusesNamesWithSpacesAndShellThreadWithoutStdio) {
    EXPECT_EXIT(
        {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "two words", CliCommandFlagDefault, command_a, nullptr);
        },
        testing::ExitedWithCode(umbo_test::kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(
        {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "help",
                                     CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio,
                                     command_a, nullptr);
        },
        testing::ExitedWithCode(umbo_test::kCrashStatus), "umbo_check failed");
}

} // namespace
