/*
 * What a command of the command line is: the function that runs it and the
 * flags that tell a shell how to run it. Kept apart from the registry so that
 * the generated command table (firmware_applications_z64) can name these
 * types without pulling in the registry.
 */
#ifndef CLI_CLI_COMMAND_H
#define CLI_CLI_COMMAND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct UmboString UmboString;

/* Runs one command. `pipe` is the shell's pipe end the command reads from
 * and writes to; `args` is everything after the command name and the single
 * space that ends it (possibly empty, possibly starting with more spaces);
 * `context` is the value registered with the command. Runs in the command's
 * own thread, or in the shell thread with CliCommandFlagUseShellThread.
 * Context: task. Locks: none. */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, UmboString* args, void* context);

/* How a shell runs a command (bit set, one byte). */
typedef uint8_t CliCommandFlag;
enum {
    CliCommandFlagDefault = 0,         /* own thread, pipe as stdin/stdout */
    CliCommandFlagParallelSafe = 1,    /* stored only */
    CliCommandFlagInsomniaSafe = 2,    /* stored only */
    CliCommandFlagDontAttachStdio = 4, /* own thread, output goes to the log output */
    CliCommandFlagUseShellThread = 8,  /* run in the shell thread itself */
    CliCommandFlagExternal = 16,       /* stored only */
};

#ifdef __cplusplus
}
#endif

#endif /* CLI_CLI_COMMAND_H */
