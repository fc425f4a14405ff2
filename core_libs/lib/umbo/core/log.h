/*
 * Logging: levelled, tagged, timestamped lines written to a list of output
 * handlers under one recursive mutex.
 *
 * From a thread every call may block on the log mutex. From an interrupt or
 * masked context nothing blocks: formatted lines are dropped, raw transmits
 * go straight to the handlers unless a thread holds the mutex.
 */
#ifndef UMBO_CORE_LOG_H
#define UMBO_CORE_LOG_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef uint8_t UmboLogLevel;
enum {
    UmboLogLevelDefault = 0,
    UmboLogLevelNone = 1,
    UmboLogLevelError = 2,
    UmboLogLevelWarn = 3,
    UmboLogLevelInfo = 4,
    UmboLogLevelDebug = 5,
    UmboLogLevelTrace = 6,
};

typedef struct {
    const char* str;
    UmboLogLevel level;
} UmboLogLevelDescription;

extern const UmboLogLevelDescription UMBO_LOG_LEVEL_DESCRIPTIONS[7];

typedef void (*UmboLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    UmboLogHandlerCallback callback;
    void* context;
} UmboLogHandler;

/* Creates the log mutex; once, from umbo_init.
 * Context: task. Locks: none. */
void umbo_log_init(void);
/* Lines above `level` are dropped from now on.
 * Context: any. Locks: none. */
void umbo_log_set_level(UmboLogLevel level);
/* The level set last.
 * Context: any. Locks: none. */
UmboLogLevel umbo_log_get_level(void);
/* Adds an output handler; false when it is already there.
 * Context: task. Locks: the log mutex. */
bool umbo_log_add_handler(UmboLogHandler handler);
/* Removes an output handler; false when it was not there. Once it returns,
 * the handler is not called any more.
 * Context: task. Locks: the log mutex. */
bool umbo_log_remove_handler(UmboLogHandler handler);
/* One line "TICK [L][tag] message\r\n" to the handlers, when `level` is
 * not above the level set; dropped from an interrupt or while the mutex is
 * held elsewhere before the scheduler runs.
 * Context: any. Locks: the log mutex. */
void umbo_log_print_format(UmboLogLevel level, const char* tag, const char* format, ...)
    UMBO_PRINTF_FORMAT(3, 4);
/* Raw bytes to the handlers (nothing for an empty transmit). From an
 * interrupt they go straight to the handlers unless a thread is logging.
 * Context: any. Locks: the log mutex. */
void umbo_log_tx(const uint8_t* data, size_t size);
/* `text` as raw bytes (umbo_log_tx).
 * Context: any. Locks: the log mutex. */
void umbo_log_puts(const char* text);
/* `value` in decimal as raw bytes (umbo_log_tx).
 * Context: any. Locks: the log mutex. */
void umbo_log_putu32(uint32_t value);
/* `value` in lower-case hexadecimal as raw bytes (umbo_log_tx).
 * Context: any. Locks: the log mutex. */
void umbo_log_puthex32(uint32_t value);
/* The name of `level` ("info", ...); false for an unknown level.
 * Context: any. Locks: none. */
bool umbo_log_level_to_string(UmboLogLevel level, const char** str);
/* The level named `str`; false for an unknown name.
 * Context: any. Locks: none. */
bool umbo_log_level_from_string(const char* str, UmboLogLevel* level);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_LOG_H */
