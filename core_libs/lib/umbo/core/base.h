/* Shared base types of the Umbo core: status codes, waits, flags, signals. */
#ifndef UMBO_CORE_BASE_H
#define UMBO_CORE_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define UMBO_EXTERN_C_BEGIN extern "C" {
#define UMBO_EXTERN_C_END }
#else
#define UMBO_EXTERN_C_BEGIN
#define UMBO_EXTERN_C_END
#endif

/* printf-style format checking; __printf__ so the firmware's name mapping
 * of printf cannot touch the archetype. */
#define UMBO_PRINTF_FORMAT(fmt_index, args_index) \
    __attribute__((format(__printf__, fmt_index, args_index)))
#define UMBO_NORETURN __attribute__((noreturn))

UMBO_EXTERN_C_BEGIN

typedef int32_t UmboStatus;
enum {
    UmboStatusOk = 0,
    UmboStatusError = -1,
    UmboStatusErrorTimeout = -2,   /* a real wait ran out */
    UmboStatusErrorResource = -3,  /* not available and no wait allowed */
    UmboStatusErrorParameter = -4,
    UmboStatusErrorNoMemory = -5,
    UmboStatusErrorISR = -6,       /* not allowed from an interrupt */
    UmboStatusReserved = 0x7FFFFFFF,
};

/* Time-outs are kernel ticks of one millisecond. */
typedef uint32_t UmboWait;
#define UmboWaitForever ((uint32_t)0xFFFFFFFFu)

typedef uint32_t UmboFlag;
#define UmboFlagWaitAny ((uint32_t)0u)
#define UmboFlagWaitAll ((uint32_t)1u)
#define UmboFlagNoClear ((uint32_t)2u)
#define UmboFlagError ((uint32_t)0x80000000u)
#define UmboFlagErrorUnknown ((uint32_t)0xFFFFFFFFu)
#define UmboFlagErrorTimeout ((uint32_t)0xFFFFFFFEu)
#define UmboFlagErrorResource ((uint32_t)0xFFFFFFFDu)
#define UmboFlagErrorParameter ((uint32_t)0xFFFFFFFCu)
#define UmboFlagErrorISR ((uint32_t)0xFFFFFFFAu)

typedef uint32_t UmboSignal;
enum {
    UmboSignalExit = 0,
    UmboSignalAboutToExit = 1,
    UmboSignalCustom = 100,
};

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_BASE_H */
