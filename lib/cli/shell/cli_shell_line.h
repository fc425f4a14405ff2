/*
 * Line editor of the shell: the command line being typed, a short history,
 * and the terminal output of every edit.
 *
 * Slot 0 of the history is the line under edit; slots 1 upward hold earlier
 * command lines, most recent first (at most 9 of them). Up and Down select a
 * slot; a selected history entry is shown and the cursor can move in it, but
 * before any change to its text it is copied into slot 0 and slot 0 is
 * selected, so history entries themselves never change.
 *
 * Output goes to the calling thread's standard output (the shell's pipe);
 * the shell flushes it after each key.
 *
 * Concurrency: shell thread only (task context), like the shell's other
 * components.
 */
#ifndef CLI_SHELL_CLI_SHELL_LINE_H
#define CLI_SHELL_CLI_SHELL_LINE_H

#include "cli/shell/cli_shell_key_combo.h"

#include "umbo/core/base.h"
#include "umbo/core/umbo_string.h"

UMBO_EXTERN_C_BEGIN

typedef struct CliShell CliShell;
typedef struct CliShellLine CliShellLine;

/* History slots, the line under edit included. */
#define CLI_SHELL_LINE_HISTORY_SIZE 10u

/* Buffers for the formatted prompt "<prompt>>: ": the printed prompt line
 * (at most 30 characters shown), redraws, and the width used for cursor
 * columns. */
#define CLI_SHELL_LINE_PROMPT_PRINT_SIZE 32u
#define CLI_SHELL_LINE_PROMPT_REDRAW_SIZE 64u
#define CLI_SHELL_LINE_PROMPT_MEASURE_SIZE 128u

/* Character classes of word movement. */
typedef enum {
    CliCharClassWord = 0,  /* 0-9, A-Z, a-z, _ */
    CliCharClassSpace = 1, /* ' ' only */
    CliCharClassOther = 2,
} CliCharClass;

typedef enum {
    CliSkipDirectionLeft = 0,
    CliSkipDirectionRight = 1,
} CliSkipDirection;

/* A line editor for `shell` (its prompt, and where entered lines run).
 * Slot 0 holds an empty line; one history entry in use.
 * Context: task. Locks: scheduler lock (heap). */
CliShellLine* cli_shell_line_alloc(CliShell* shell);
/* Frees every slot in use and the editor.
 * Context: task. Locks: scheduler lock (heap). */
void cli_shell_line_free(CliShellLine* line);

/* The selected slot (what the terminal shows). The string stays owned by
 * the editor.
 * Context: task (the shell thread). Locks: none. */
UmboString* cli_shell_line_get_selected(CliShellLine* line);
/* Slot 0 (the line under edit). The string stays owned by the editor.
 * Context: task (the shell thread). Locks: none. */
UmboString* cli_shell_line_get_editing(CliShellLine* line);

/* Cursor position in the selected line, in characters from its start.
 * Context: task (the shell thread). Locks: none. */
size_t cli_shell_line_get_line_position(CliShellLine* line);
/* Moves the cursor to `position`, at most the selected line's size (fatal
 * otherwise).
 * Context: task (the shell thread). Locks: none. */
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);

/* When a history entry is selected, copies it into slot 0 and selects slot 0
 * (the cursor stays where it is). Called before any change to the line's
 * text.
 * Context: task (the shell thread). Locks: scheduler lock (heap). */
void cli_shell_line_edit_selected(CliShellLine* line);

/* The session is ending: Enter prints no new prompt.
 * Context: task (the shell thread). Locks: none. */
void cli_shell_line_set_about_to_exit(CliShellLine* line);

/* Writes "<prompt>>: " into `buffer` (`length` bytes, at least 2) with a
 * limit of `length - 1`, so at most `length - 2` characters. An empty
 * prompt when the shell has none.
 * Context: task (the shell thread). Locks: none. */
void cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t length);
/* Columns the prompt takes on the terminal (measured in the 128-byte
 * buffer).
 * Context: task (the shell thread). Locks: none. */
size_t cli_shell_line_prompt_width(CliShellLine* line);

/* Prints the prompt on a new line: "\r\n<prompt>>: ".
 * Context: task (the shell thread). Locks: none. */
void cli_shell_line_prompt(CliShellLine* line);
/* Redraws the prompt and the selected line and puts the cursor back
 * (after a notification was printed over them).
 * Context: task (the shell thread). Locks: none. */
void cli_shell_line_full_rerender(CliShellLine* line);

/* Class of a character for word movement.
 * Context: any. Locks: none. */
CliCharClass cli_shell_line_char_class(char c);
/* Where the cursor lands from `position` after skipping one run of
 * characters of the same class in `direction`: moving left, the run of the
 * character before the cursor (stopping at its start or at 0); moving
 * right, the run of the character at the cursor (stopping after it or at
 * the end). Unchanged at the respective end and on an empty text.
 * Context: any. Locks: none. */
size_t cli_shell_line_skip_run(const UmboString* text, size_t position, CliSkipDirection direction);

/* The editor's key table; its fallback is normal input (printable ASCII
 * without modifiers). */
extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

UMBO_EXTERN_C_END

#endif /* CLI_SHELL_CLI_SHELL_LINE_H */
