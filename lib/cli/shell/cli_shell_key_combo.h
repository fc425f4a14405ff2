/*
 * Key dispatch tables of the shell's components (completion menu, line
 * editor).
 *
 * The shell hands each parsed key to the components in order. Within one
 * component, every record whose combo equals the key (same modifiers, same
 * key) is tried in table order; the first action that returns true ends all
 * processing. When none does, the component's fallback (if any) is tried;
 * when that returns false too, the next component gets the key.
 *
 * Concurrency: tables are constant; actions run in the shell thread only.
 */
#ifndef CLI_SHELL_CLI_SHELL_KEY_COMBO_H
#define CLI_SHELL_CLI_SHELL_KEY_COMBO_H

#include "cli/shell/cli_ansi_parser.h"

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Acts on a key for `component` (the component's own object). Returns true
 * when the key has been consumed.
 * Context: task (the shell thread). Locks: the registries' mutexes, scheduler lock (heap). */
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* component);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback; /* may be null */
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

/* Offers `combo` to one component as described above. Returns true when the
 * component consumed it.
 * Context: task (the shell thread). Locks: those of the actions it runs. */
bool cli_shell_key_combo_set_dispatch(const CliShellKeyComboSet* set, CliKeyCombo combo,
                                      void* component);

UMBO_EXTERN_C_END

#endif /* CLI_SHELL_CLI_SHELL_KEY_COMBO_H */
