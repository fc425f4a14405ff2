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

void umbo_log_init(void);
void umbo_log_set_level(UmboLogLevel level);
UmboLogLevel umbo_log_get_level(void);
bool umbo_log_add_handler(UmboLogHandler handler);
bool umbo_log_remove_handler(UmboLogHandler handler);
void umbo_log_print_format(UmboLogLevel level, const char* tag, const char* format, ...)
    UMBO_PRINTF_FORMAT(3, 4);
void umbo_log_tx(const uint8_t* data, size_t size);
void umbo_log_puts(const char* text);
void umbo_log_putu32(uint32_t value);
void umbo_log_puthex32(uint32_t value);
bool umbo_log_level_to_string(UmboLogLevel level, const char** str);
bool umbo_log_level_from_string(const char* str, UmboLogLevel* level);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_LOG_H */
