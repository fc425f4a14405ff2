/*
 * The command line over the host link: the service `cli_intercom_srv`
 * ("CliIntercomSrv", app id "cli_intercom") carries one command-line session
 * on intercom channel 4 (IntercomChannelCli).
 *
 * Every message, both ways, is one intercom frame: a status byte, then 0 to
 * 63 data bytes. The status byte holds the type in bits 7..6 and the number
 * of data bytes that follow in bits 5..0; the frame's payload is exactly
 * 1 + that number of bytes long.
 *
 *   host -> device  Spawn (0x00)       opens a session (ending an open one first)
 *                   Disconnect (0x40)  closes the session
 *                   Data (0x80 | n)    n keystrokes, 1..63 (0 changes nothing)
 *   device -> host  Data (0x80 | n)    n bytes of shell output, 1..63
 *                   Disconnect (0x40)  the shell ended on its own (exit, Ctrl+D)
 *
 * On Spawn the service creates a pipe (1024 bytes each way), keeps one end
 * and starts a shell (greeting cli_main_motd, prompt "917", the global
 * registry "cli") on the other; keystrokes go into the pipe, the shell's
 * output comes back as Data messages. One session at a time. The service is
 * published as the record "cli_intercom" (CLI_INTERCOM_RECORD) once it takes
 * messages.
 *
 * Messages that break the rules above (type 3; Spawn or Disconnect with data;
 * a payload whose size is not 1 + the stated length; an empty payload) are
 * dropped and logged at warning level, tag "CliIntercom".
 *
 * Threads: the intercom's receive thread runs the receive callback (it only
 * checks messages, queues Spawn and Disconnect and hands keystrokes over);
 * the service thread does everything else; the shell runs in its own
 * thread. See cli_intercom.cpp for how they meet.
 */
#ifndef CLI_INTERCOM_H
#define CLI_INTERCOM_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Name of the record holding the service object. */
#define CLI_INTERCOM_RECORD "cli_intercom"

/* The service object (one instance, never freed). */
typedef struct CliIntercom CliIntercom;

/* Message types, bits 7..6 of the status byte. */
typedef uint8_t CliIntercomMessageType;
enum {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
    CliIntercomMessageTypeMAX = 3, /* not a valid type */
};

/* Most data bytes in one message. */
#define CLI_INTERCOM_DATA_MAX 63u

/* The status byte of a message of `type` with `length` data bytes. */
#define CLI_INTERCOM_STATUS(type, length) ((uint8_t)(((type) << 6) | ((length)&0x3Fu)))

/* The service entry (service table: rank 0, "CliIntercomSrv", app id
 * "cli_intercom", stack 2048). Waits for the records "cli" and "intercom",
 * takes channel 4, publishes "cli_intercom" and serves sessions forever.
 * Context: task. Locks: none. */
int32_t cli_intercom_srv(void* context);

UMBO_EXTERN_C_END

#endif /* CLI_INTERCOM_H */
