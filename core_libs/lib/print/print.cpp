/*
 * The console wrappers: the C library's console calls, routed to the calling
 * thread's standard streams, and the traps for the C library's own output
 * and assertion paths.
 */
#include "print/print.h"

#include <string.h>

#include "umbo/core/check.h"
#include "umbo/core/thread.h"

namespace {

/* Each character goes on its own: the thread's line buffering decides when
 * text leaves. */
void stdout_output(char c, void* context) {
    (void)context;
    umbo_thread_stdout_write(&c, 1);
}

struct BufferOutput {
    char* buffer;
    size_t size;
    size_t length; /* produced so far, stored or not */
};

void buffer_output(char c, void* context) {
    BufferOutput* target = static_cast<BufferOutput*>(context);
    if(target->length + 1 < target->size) target->buffer[target->length] = c;
    target->length++;
}

} // namespace

int umbo_vprintf(const char* format, va_list args) {
    return umbo_vformat(stdout_output, nullptr, format, args);
}

int umbo_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = umbo_vprintf(format, args);
    va_end(args);
    return result;
}

int umbo_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    BufferOutput target{buffer, size, 0};
    const int result = umbo_vformat(buffer_output, &target, format, args);
    if(size > 0) buffer[target.length < size ? target.length : size - 1] = '\0';
    return result;
}

int umbo_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = umbo_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int umbo_puts(const char* text) {
    const size_t length = strlen(text);
    if(length > 0) umbo_thread_stdout_write(text, length);
    umbo_thread_stdout_write("\n", 1);
    return static_cast<int>(length + 1);
}

int umbo_putchar(int c) {
    const char byte = static_cast<char>(c);
    umbo_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

int umbo_putc(int c, FILE* stream) {
    (void)stream; /* every stream of the firmware is the thread's output */
    return umbo_putchar(c);
}

int umbo_fflush(FILE* stream) {
    if(stream == stdout || stream == nullptr) umbo_thread_stdout_flush();
    return 0;
}

int umbo_fgetc(FILE* stream) {
    if(stream != stdin) return -1;
    char c;
    if(umbo_thread_stdin_read(&c, 1, UmboWaitForever) != 1) return -1;
    return static_cast<unsigned char>(c);
}

int umbo_getchar(void) {
    return umbo_fgetc(stdin);
}

void umbo___assert_func(const char* file, int line, const char* function,
                        const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    __umbo_crash_implementation(expression);
}

void umbo___assert_fail(const char* expression, const char* file, unsigned int line,
                        const char* function) {
    (void)file;
    (void)line;
    (void)function;
    __umbo_crash_implementation(expression);
}

long umbo__write_r(void* reent, int fd, const void* data, size_t size) {
    (void)reent;
    (void)fd;
    (void)data;
    (void)size;
    __umbo_crash_implementation("write_r()");
}
