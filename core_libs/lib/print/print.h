/*
 * The firmware's formatter and console wrappers.
 *
 * umbo_vformat is the one formatting engine of the firmware: formatted print,
 * snprintf, the logger and the strings all end up here. It is printf
 * compatible:
 *
 *   flags        - + space # 0
 *   width        digits or * (a negative * width left-justifies)
 *   precision    .digits or .* (a negative * precision counts as omitted)
 *   length       hh h l ll z t j, and L for floating point (read as long
 *                double, printed with double precision)
 *   conversions  d i u o x X, b B (binary; # adds "0b"/"0B"), c s p %,
 *                f F e E g G, including inf and nan
 *
 * %p prints "0x" and every hex digit of the pointer's width (zero padded).
 * A null %s prints "(null)". Floating point output is rounded exactly (ties
 * to even, as the C library does) on the first 40 significant digits; digits
 * beyond those are printed as 0.
 *
 * A format error - an unknown conversion, %n (never supported: the engine
 * does not write through arguments), %a, %ls, a width or precision beyond
 * INT_MAX - stops the output and makes the call return -1; what was produced
 * before the error has been handed out already.
 *
 * The console wrappers (umbo_printf, umbo_puts, ...) are declared in
 * umbo/core/firmware_names.h, which maps the C library's names onto them in
 * firmware code. They write to the calling thread's standard output (see
 * umbo/core/thread.h); text leaves the thread at each newline, at
 * fflush(stdout), and when the thread ends.
 */
#ifndef UMBO_PRINT_PRINT_H
#define UMBO_PRINT_PRINT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Receives the formatter's output one character at a time.
 * Context: any (that of the formatting call). Locks: none. */
typedef void (*UmboFormatOutput)(char c, void* context);

/* Formats into `output` (called once per produced character with `context`).
 * Returns the number of characters produced, or -1 on a format error.
 * Reentrant: any context, including interrupts, as far as `output` allows;
 * uses no heap; stack: about 350 bytes, 800 with floating point (64-bit
 * host figures, less on the device).
 * Context: any. Locks: none (those of `output`). */
int umbo_vformat(UmboFormatOutput output, void* context, const char* format, va_list args)
    UMBO_PRINTF_FORMAT(3, 0);
/* umbo_vformat with the arguments given in place.
 * Context: any. Locks: none (those of `output`). */
int umbo_format(UmboFormatOutput output, void* context, const char* format, ...)
    UMBO_PRINTF_FORMAT(3, 4);

/*
 * Console wrappers. Firmware code calls them by their C library names
 * (printf, puts, ...) through umbo/core/firmware_names.h; host code, such as
 * the tests, by these names.
 *
 * Output goes to the calling thread's standard output and input comes from
 * its standard input (umbo_thread_stdout_write / umbo_thread_stdin_read):
 * task context, from an UmboThread only (crash otherwise). Each thread has
 * its own output buffer, so concurrent printers never share one.
 */

/* Every produced character is written on its own; returns the number of
 * characters, or -1 on a format error.
 * Context: task. Locks: none. */
int umbo_printf(const char* format, ...) UMBO_PRINTF_FORMAT(1, 2);
/* umbo_printf with a va_list.
 * Context: task. Locks: none. */
int umbo_vprintf(const char* format, va_list args) UMBO_PRINTF_FORMAT(1, 0);

/* Formats into `buffer`, cut to `size` - 1 characters and zero terminated
 * (nothing is written for a size of 0). Returns the full length the text
 * would have, or -1 on a format error.
 * Context: any. Locks: none. */
int umbo_snprintf(char* buffer, size_t size, const char* format, ...) UMBO_PRINTF_FORMAT(3, 4);
/* umbo_snprintf with a va_list.
 * Context: any. Locks: none. */
int umbo_vsnprintf(char* buffer, size_t size, const char* format, va_list args)
    UMBO_PRINTF_FORMAT(3, 0);

/* Writes `text` and "\n"; returns the number of bytes written.
 * Context: task. Locks: none. */
int umbo_puts(const char* text);
/* Writes the byte `c` to standard output; returns `c` as an unsigned char.
 * Context: task. Locks: none. */
int umbo_putchar(int c);
/* As umbo_putchar, whatever the stream.
 * Context: task. Locks: none. */
int umbo_putc(int c, FILE* stream);
/* Flushes the thread's output buffer when `stream` is stdout (or null, which
 * means every stream); always returns 0.
 * Context: task. Locks: none. */
int umbo_fflush(FILE* stream);
/* One byte of standard input, waiting as long as it takes; -1 when the
 * thread's input delivers nothing (no input callback) or `stream` is not
 * stdin.
 * Context: task. Locks: none. */
int umbo_fgetc(FILE* stream);
/* umbo_fgetc(stdin).
 * Context: task. Locks: none. */
int umbo_getchar(void);

/* The C library's assertion hook (newlib's): crashes with the expression
 * text as the message.
 * Context: any. Locks: none (the crash report's own path). */
UMBO_NORETURN void umbo___assert_func(const char* file, int line, const char* function,
                                      const char* expression);
/* The same for glibc's hook.
 * Context: any. Locks: none (the crash report's own path). */
UMBO_NORETURN void umbo___assert_fail(const char* expression, const char* file, unsigned int line,
                                      const char* function);

/* The raw write of the C library's system layer. Console output must go
 * through the wrappers, so reaching this is a crash ("write_r()").
 * Context: any. Locks: none (the crash report's own path). */
UMBO_NORETURN long umbo__write_r(void* reent, int fd, const void* data, size_t size);

UMBO_EXTERN_C_END

#endif /* UMBO_PRINT_PRINT_H */
