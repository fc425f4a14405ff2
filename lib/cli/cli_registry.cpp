// Command registry: a hash map from owned name strings to command records,
// guarded by one recursive mutex.
#include "cli/cli_registry.h"

#include "umbo/core/check.h"
#include "umbo/core/hash_map.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/mutex.h"

#include <new>
#include <string.h>

namespace {

// Hashes the text of the name, not the pointer, so a lookup with a different UmboString holding
// the same characters lands on the same bucket as the stored key.
struct NameHash {
    size_t operator()(const UmboString* name) const {
        return umbo::hash_mix(umbo_string_hash(name));
    }
};

// Compares names by content, paired with NameHash; the comparison is case-sensitive, so "Help" and
// "help" are separate commands.
struct NameEqual {
    bool operator()(const UmboString* a, const UmboString* b) const {
        return umbo_string_equal(a, b);
    }
};

} // namespace

// Kept as its own type so the header can hand callers an opaque pointer for iteration. The map
// owns every key string, and they are released only in cli_registry_free.
struct CliRegistryCommands {
    umbo::HashMap<UmboString*, CliRegistryCommand, NameHash, NameEqual> map;
};

// The mutex is recursive, so a thread already holding cli_registry_lock may still call
// cli_registry_get_command or cli_registry_add_command without deadlocking.
struct CliRegistry {
    CliRegistryCommands commands;
    UmboMutex* mutex;
};

extern "C" {

CliRegistry* cli_registry_alloc(void) {
    void* memory = malloc(sizeof(CliRegistry));
    // Placement new runs the map's constructor in malloc'd memory, and the empty braces zero
    // `mutex` before it is set. cli_registry_free undoes this with an explicit destructor call
    // followed by free.
    CliRegistry* registry = new(memory) CliRegistry{};
    registry->mutex = umbo_mutex_alloc(UmboMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    umbo_check(registry != nullptr);
    umbo_check(umbo_mutex_acquire(registry->mutex, UmboWaitForever) == UmboStatusOk);
    umbo_mutex_free(registry->mutex);
    // Each key is freed before clear() so that no owned name pointer is dropped unreleased.
    registry->commands.map.for_each(
        [](UmboString* name, CliRegistryCommand&) { umbo_string_free(name); });
    registry->commands.map.clear();
    registry->~CliRegistry();
    free(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context,
                                CLI_COMMAND_DEFAULT_STACK_SIZE);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size) {
    umbo_check(registry != nullptr);
    umbo_check(name != nullptr);
    umbo_check(callback != nullptr);
    umbo_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));

    UmboString* key = umbo_string_alloc_set_str(name);
    // A name with a space is fatal because cli_shell_execute_command splits a line at its first
    // space, so such a name could never be typed.
    umbo_check(umbo_string_search_char(key, ' ', 0) == UMBO_STRING_NOT_FOUND);

    CliRegistryCommand command = {
        .context = context,
        .execute_callback = callback,
        .flags = flags,
        .stack_depth = stack_size,
    };

    cli_registry_lock(registry);
    // The lookup matches by text. Adding "help" twice leaves one entry holding the second record,
    // and the second key string is freed because the first one stays in the map.
    CliRegistryCommand* existing = registry->commands.map.find(key);
    if(existing != nullptr) {
        // The map keeps its own copy of the name: only the record changes.
        *existing = command;
        umbo_string_free(key);
    } else {
        registry->commands.map.insert(key, command);
    }
    cli_registry_unlock(registry);
}

bool cli_registry_get_command(CliRegistry* registry, UmboString* name, CliRegistryCommand* result) {
    umbo_check(registry != nullptr);
    umbo_check(name != nullptr);
    umbo_check(result != nullptr);
    cli_registry_lock(registry);
    const CliRegistryCommand* command = registry->commands.map.find(name);
    // The record is copied while the lock is held, so the caller keeps a consistent record even if
    // another thread replaces the entry right after.
    if(command != nullptr) *result = *command;
    cli_registry_unlock(registry);
    return command != nullptr;
}

void cli_registry_lock(CliRegistry* registry) {
    umbo_check(registry != nullptr);
    umbo_check(umbo_mutex_acquire(registry->mutex, UmboWaitForever) == UmboStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    umbo_check(registry != nullptr);
    umbo_check(umbo_mutex_release(registry->mutex) == UmboStatusOk);
}

CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    umbo_check(registry != nullptr);
    return &registry->commands;
}

void cli_registry_commands_for_each(CliRegistryCommands* commands, CliRegistryVisitor visit,
                                    void* context) {
    umbo_check(commands != nullptr);
    umbo_check(visit != nullptr);
    // The map's for_each cannot stop early, so once the visitor returns false the remaining
    // entries are still walked but not visited.
    bool going = true;
    commands->map.for_each([&](UmboString* name, CliRegistryCommand& command) {
        if(going) going = visit(name, &command, context);
    });
}

size_t cli_registry_commands_count(CliRegistryCommands* commands) {
    umbo_check(commands != nullptr);
    return commands->map.size();
}

} // extern "C"
