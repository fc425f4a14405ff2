/*
 * Checks and the crash entry.
 *
 * Every broken invariant is fatal: the crash entry masks interrupts, prints
 * the crash report through the logger's interrupt path (and a copy straight
 * to the debug stream) and halts. Callable from any context.
 */
#ifndef UMBO_CORE_CHECK_H
#define UMBO_CORE_CHECK_H

#include "umbo/core/base.h"
#include "umbo/core/kernel.h"

UMBO_EXTERN_C_BEGIN

/* Built-in crash texts, passed as small message values. */
#define UMBO_CRASH_MESSAGE_FATAL ((const char*)(uintptr_t)0)  /* "Fatal Error" */
#define UMBO_CRASH_MESSAGE_ASSERT ((const char*)(uintptr_t)1) /* "umbo_assert failed" */
#define UMBO_CRASH_MESSAGE_CHECK ((const char*)(uintptr_t)2)  /* "umbo_check failed" */

/* The crash entry (use umbo_crash): the report, then the halt; never
 * returns.
 * Context: any. Locks: none. */
UMBO_NORETURN void __umbo_crash_implementation(const char* message);

/* Replaceable hook called during the report (weak default prints a line).
 * Context: any. Locks: none. */
void umbo_crash_handler(void);

/* Text of the crash path (the report, fault handlers' lines): to the log
 * handlers through the logger's interrupt path and, as a copy, straight to
 * the debug stream. For the crash path only (interrupts masked).
 * Context: any. Locks: none. */
void umbo_crash_print(const char* text);
/* `value` in decimal (base 10) or lower-case hexadecimal (base 16), as
 * umbo_crash_print.
 * Context: any. Locks: none. */
void umbo_crash_print_u32(uint32_t value, unsigned base);

/* The message of the crash in progress (null until a crash). */
extern const char* volatile __umbo_check_message;

UMBO_EXTERN_C_END

/* Crashes with `message` (or a built-in text); never returns.
 * Context: any. Locks: none. */
#define umbo_crash(message) __umbo_crash_implementation(message)

/* Crashes with "umbo_check failed" when `condition` is false.
 * Context: any. Locks: none. */
#define umbo_check(condition)                                                 \
    do {                                                                      \
        if(__builtin_expect(!(condition), 0)) {                               \
            __umbo_crash_implementation(UMBO_CRASH_MESSAGE_CHECK);            \
        }                                                                     \
    } while(0)

/* umbo_check with an explicit crash text, e.g. "Invalid serial id".
 * Context: any. Locks: none. */
#define umbo_check_message(condition, message)                                \
    do {                                                                      \
        if(__builtin_expect(!(condition), 0)) {                               \
            __umbo_crash_implementation(message);                             \
        }                                                                     \
    } while(0)

/* Crashes with "umbo_assert failed" when `condition` is false.
 * Context: any. Locks: none. */
#define umbo_assert(condition)                                                \
    do {                                                                      \
        if(__builtin_expect(!(condition), 0)) {                               \
            __umbo_crash_implementation(UMBO_CRASH_MESSAGE_ASSERT);           \
        }                                                                     \
    } while(0)

/* Named checks of a function's contract (the "Context:" line at its
 * declaration). Each crashes with "umbo_check failed" when broken. */

/* The caller runs in task context: not in an interrupt handler, interrupts
 * not masked.
 * Context: any. Locks: none. */
#define umbo_check_task_context() umbo_check(!umbo_kernel_is_irq_or_masked())

#endif /* UMBO_CORE_CHECK_H */
