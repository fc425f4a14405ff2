/*
 * The diagnostic commands of the global registry and the greeting of the
 * host-link shell.
 *
 * Every command has the signature of CliCommandExecuteCallback and ignores
 * its context. Each runs in a thread of its own with the session's pipe end
 * as standard input and output (the shell's doing), so "prints" means writes
 * to that thread's standard output. Streaming commands (`top`, `log`) poll
 * the pipe themselves and end on Ctrl+C or when the pipe breaks; they never
 * wait longer than a short slice (CLI_COMMANDS_POLL_SLICE_MS) between two
 * polls, and each poll takes every key typed meanwhile (keys after a Ctrl+C
 * stay for the shell). A command that ends by itself (`top 0`, `log ?`)
 * reads no key at all, so what was typed after it reaches the shell. The
 * commands take no lock of their own; the core calls they make
 * take the log mutex (`log`) or the scheduler lock (heap and thread
 * figures). Task context only, never from an interrupt handler.
 */
#ifndef CLI_CLI_COMMANDS_H
#define CLI_CLI_COMMANDS_H

#include "cli/cli_command.h"

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Longest wait of a streaming command between two looks at the pipe. */
#define CLI_COMMANDS_POLL_SLICE_MS 50u

/* "echo": the argument text and "\r\n".
 * Context: task (the command's thread). Locks: none. */
void cli_command_echo(PipeSide* pipe, UmboString* args, void* context);

/* "uptime": "Uptime: DDd HHh MMm SSs" (no line end).
 * Context: task (the command's thread). Locks: none. */
void cli_command_uptime(PipeSide* pipe, UmboString* args, void* context);

/* "free": six lines of heap and pool figures.
 * Context: task (the command's thread). Locks: scheduler lock (heap). */
void cli_command_free(PipeSide* pipe, UmboString* args, void* context);

/* "free_blocks": one line "A <address> S <size>" per free heap block.
 * Context: task (the command's thread). Locks: scheduler lock (heap). */
void cli_command_free_blocks(PipeSide* pipe, UmboString* args, void* context);

/* "device_info": the device information (umbo_hal_info_get) with '_' joining
 * the parts of each key, one line "%-30s: %s\r\n" per pair. Waits until the
 * Wi-Fi service has published its record (the driver is up).
 * Context: task (the command's thread). Locks: the records' mutex, netproc, scheduler lock (heap), log mutex. */
void cli_command_device_info(PipeSide* pipe, UmboString* args, void* context);

/* "top [interval_ms]": thread monitor, refreshed every interval (default
 * 1000 ms) until Ctrl+C or a broken pipe; an interval of 0 or below prints
 * one snapshot and returns without reading a key.
 * Context: task (the command's thread). Locks: scheduler lock (heap, thread list). */
void cli_command_top(PipeSide* pipe, UmboString* args, void* context);

/* "log [level]": live log view in the session until Ctrl+C or a broken
 * pipe; a level name sets the system log level for the view's duration, "?"
 * or any other text prints the list of levels. The log reaches the pipe
 * through a log handler that never blocks: what does not fit in the pipe is
 * dropped and counted, and the count is reported in the session once there
 * is room again.
 * Context: task (the command's thread). Locks: log mutex. */
void cli_command_log(PipeSide* pipe, UmboString* args, void* context);

/* Greeting of the host-link shell (a CliShellMotd; the context is ignored):
 * the welcome banner, then the firmware version line. Prints to the calling
 * thread's standard output.
 * Context: task (the shell thread). Locks: none. */
void cli_main_motd(void* context);

UMBO_EXTERN_C_END

#endif /* CLI_CLI_COMMANDS_H */
