/*
 * Completion menu of the shell: completes the command word with Tab.
 *
 * Tab lists the commands of the shell's registries that begin with the word
 * under the cursor in a menu of three 30-column columns below the prompt,
 * with a reverse-video selection that the arrow keys and Tab move; Enter
 * writes the selected name into the line, Esc or any other key closes the
 * menu. With exactly one candidate Tab completes at once. Only the command
 * word is completed, never arguments.
 *
 * Concurrency: shell thread only (task context). Listing takes each
 * registry's lock for the walk.
 */
#ifndef CLI_SHELL_CLI_SHELL_COMPLETIONS_H
#define CLI_SHELL_CLI_SHELL_COMPLETIONS_H

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell_key_combo.h"
#include "cli/shell/cli_shell_line.h"

#include "umbo/core/base.h"
#include "umbo/core/umbo_string.h"

UMBO_EXTERN_C_BEGIN

typedef struct CliShellCompletions CliShellCompletions;

typedef enum {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

typedef enum {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

/* The part of the line that a completion replaces. */
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

/* Menu geometry. */
#define CLI_SHELL_COMPLETIONS_COLUMNS 3u
#define CLI_SHELL_COMPLETIONS_COLUMN_WIDTH 30u

/* `registries` points at the shell's two registries (looked through in
 * order); `line` is the shell's line editor.
 * Context: task. Locks: scheduler lock (heap). */
CliShellCompletions* cli_shell_completions_alloc(CliRegistry* const* registries, CliShell* shell,
                                                 CliShellLine* line);
/* Context: task. Locks: scheduler lock (heap). */
void cli_shell_completions_free(CliShellCompletions* completions);

/* Performs one action of the menu. Opening while the menu is shown and
 * closing while it is hidden are fatal; the key table never asks for
 * either. FullRerender redraws the menu when it is shown (after a
 * notification). Opening walks each registry under its mutex.
 * Context: task (the shell thread). Locks: the registries' mutexes, scheduler lock (heap). */
void cli_shell_completions_process(CliShellCompletions* completions,
                                   CliShellCompletionsAction action);

/* cli_shell_completions_process with FullRerender.
 * Context: task (the shell thread). Locks: none. */
void cli_shell_completions_full_rerender(CliShellCompletions* completions);

/* Whether the menu is on screen.
 * Context: task (the shell thread). Locks: none. */
bool cli_shell_completions_is_displaying(const CliShellCompletions* completions);
/* The number of candidates (for tests and diagnostics).
 * Context: task (the shell thread). Locks: none. */
size_t cli_shell_completions_count(const CliShellCompletions* completions);
/* The highlighted candidate (for tests and diagnostics).
 * Context: task (the shell thread). Locks: none. */
size_t cli_shell_completions_selected(const CliShellCompletions* completions);

/* The segment of `text` up to `position` that a completion would replace:
 * the command word from its first non-blank character to the position, or
 * an Arguments segment (0, 0) when a space follows the word before the
 * position.
 * Context: any. Locks: none. */
CliShellCompletionSegment cli_shell_completions_segment(const UmboString* text, size_t position);

/* Where selection moves in a menu of `count` candidates (count > 0) from
 * `selected` for Up, Down, Left or Right (other actions leave it).
 * Context: any. Locks: none. */
size_t cli_shell_completions_move(size_t count, size_t selected, CliShellCompletionsAction action);

/* The menu's key table (every entry without modifiers); its fallback closes
 * a shown menu and lets the key through. */
extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

UMBO_EXTERN_C_END

#endif /* CLI_SHELL_CLI_SHELL_COMPLETIONS_H */
