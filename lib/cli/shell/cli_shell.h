/*
 * Shell: one interactive command-line session on one pipe end.
 *
 * The shell runs in its own thread "CliShell" with its own event loop: it
 * reads the pipe one byte at a time, folds escape sequences into keys, lets
 * the completion menu and then the line editor act on each key, and runs the
 * entered command line: looked up in the registry it was given, then in its
 * private registry of built-ins ("help", "?", "exit"); a command runs in its
 * own thread with the pipe as its standard input and output (unless its
 * flags say otherwise) while the shell waits for it.
 *
 * The shell ends on `exit`, Ctrl+D, or when the pipe breaks and nothing is
 * left to read.
 *
 * Concurrency: alloc, the setters, start, join and free are called by the
 * owner of the shell (one task at a time, never an interrupt handler);
 * cli_shell_notification_print from any other task. Everything else runs in
 * the shell thread.
 */
#ifndef CLI_SHELL_CLI_SHELL_H
#define CLI_SHELL_CLI_SHELL_H

#include "cli/cli_registry.h"
#include "containers/pipe.h"

#include "umbo/core/base.h"
#include "umbo/core/umbo_string.h"

UMBO_EXTERN_C_BEGIN

typedef struct CliShell CliShell;

/* Where the command line is documented: the page of the firmware's source
 * tree that `help` names on its closing line ("Find out more: " and this).
 * That page names itself the same way; a test holds the two together. */
#define CLI_SHELL_DOCUMENTATION "docs/cli.md"

/* Prints the greeting when a session starts (in the shell thread, with the
 * pipe as standard output).
 * Context: task (the shell thread). Locks: none. */
typedef void (*CliShellMotd)(void* context);

/* A stopped shell on `pipe` with the global `registry`. `motd`, `pipe` and
 * `registry` are required (fatal otherwise); `ext_config` may be null.
 * Context: task. Locks: scheduler lock (heap). */
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);

/* Only before cli_shell_start (fatal after). The prompt text is not copied
 * and must outlive the shell; a null prompt is an empty one.
 * Context: task (the owner). Locks: none. */
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
/* The shell frees its pipe end when its thread ends. Only before start.
 * Context: task (the owner). Locks: none. */
void cli_shell_free_pipe_on_exit(CliShell* shell);

/* Starts the shell thread, which greets and serves the session.
 * Context: task (the owner). Locks: scheduler lock (heap). */
void cli_shell_start(CliShell* shell);
/* Waits until the shell thread has ended.
 * Context: task (the owner). Locks: none. */
void cli_shell_join(CliShell* shell);
/* Frees the shell (after cli_shell_join).
 * Context: task (the owner). Locks: scheduler lock (heap). */
void cli_shell_free(CliShell* shell);

/* Prints `text` (lines separated by "\r\n") into the running shell without
 * garbling the line being edited; returns once it is printed. Waits while a
 * command runs. The caller keeps ownership of `text`. Any task other than
 * the shell thread.
 * Context: task. Locks: the shell's API mutex (not held while waiting), scheduler lock (heap). */
void cli_shell_notification_print(CliShell* shell, UmboString* text);

UMBO_EXTERN_C_END

#endif /* CLI_SHELL_CLI_SHELL_H */
