/*
 * Inside the shell: the session record and what its components (line
 * editor, completion menu) and built-in commands use of it.
 *
 * Concurrency: everything here runs in the shell thread, except the request
 * queue and `closed`, which other threads reach through
 * cli_shell_notification_print.
 */
#ifndef CLI_SHELL_CLI_SHELL_INTERNAL_H
#define CLI_SHELL_CLI_SHELL_INTERNAL_H

#include "cli/shell/cli_ansi_parser.h"
#include "cli/shell/cli_shell.h"
#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_line.h"

#include "umbo/core/event_flag.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/event_loop_timer.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/mutex.h"
#include "umbo/core/thread.h"

UMBO_EXTERN_C_BEGIN

/* The shell's two registries: the one handed to cli_shell_alloc, then the
 * private one of built-ins, in lookup order. */
typedef enum {
    CliShellRegistryIdGlobal = 0,
    CliShellRegistryIdBuiltinCommands = 1,
    CliShellRegistryIdCount = 2,
} CliShellRegistryId;

/* The components keys are offered to, in order. */
typedef enum {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentCount = 2,
} CliShellComponent;

typedef enum {
    CliShellApiRequestTypeNotification = 0,
} CliShellApiRequestType;

/* A request of another thread; the shell sets bit 0 of `api_lock` when it is
 * done with it. */
typedef struct {
    CliShellApiRequestType type;
    UmboApiLock api_lock;
    UmboString* text; /* notification text, owned by the caller */
} CliShellApiRequest;

/* What a command's own thread is given. */
typedef struct {
    CliRegistryCommand* command;
    PipeSide* pipe;
    UmboString* args;
} CliCommandThreadData;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryIdCount];
    const CliCommandExternalConfig* ext_config;
    UmboThread* thread;
    const char* prompt;
    UmboMessageQueue* api_queue;
    UmboEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    UmboEventLoopTimer* ansi_parsing_timer;
    void* components[CliShellComponentCount];
    PipeSide* pipe;
    /* Guards `closed` against the queueing of requests: once the shell has
     * stopped serving requests, callers are answered at once. */
    UmboMutex* api_mutex;
    bool closed;
};

/* The prompt name, or null for none.
 * Context: task (the shell thread). Locks: none. */
const char* cli_shell_get_prompt(CliShell* shell);

/* Runs one command line (no surrounding blanks): looks up the first word in
 * the shell's registries and runs it as its flags say; an unknown name
 * prints the red "could not find command" line.
 * Context: task (the shell thread). Locks: the registries' mutexes, scheduler lock (heap). */
void cli_shell_execute_command(CliShell* shell, UmboString* command);

/* Built-in of every shell (context: the shell), "help" and "?": lists the
 * commands of both registries.
 * Context: task (the shell thread). Locks: the registries' mutexes, scheduler lock (heap). */
void cli_command_help(PipeSide* pipe, UmboString* args, void* context);
/* Built-in of every shell (context: the shell), "exit": ends the session.
 * Context: task (the shell thread). Locks: none. */
void cli_command_exit(PipeSide* pipe, UmboString* args, void* context);

UMBO_EXTERN_C_END

#endif /* CLI_SHELL_CLI_SHELL_INTERNAL_H */
