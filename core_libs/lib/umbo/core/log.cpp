// Logging: one recursive mutex serialises every line and every raw
// transmit; handlers run with it held, in the caller's thread.

#include "umbo/core/log.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/mutex.h"
#include "umbo/core/umbo_string.h"

#include <atomic>
#include <new>

namespace {

// This is one registered handler in a singly linked heap list; new handlers are pushed at the
// head.
struct HandlerNode {
    UmboLogHandler handler;
    HandlerNode* next;
};

struct LevelStyle {
    const char* letter;
    const char* colour;
};

// The table is indexed by the level value, and umbo_log_print_format clamps the index above Trace.
// The first two entries print a blank letter with the reset colour.
const LevelStyle kStyles[] = {
    {" ", "\x1b[0m"},    {" ", "\x1b[0m"},    {"E", "\x1b[0;31m"}, {"W", "\x1b[0;33m"},
    {"I", "\x1b[0;32m"}, {"D", "\x1b[0;34m"}, {"T", "\x1b[0;35m"},
};

// Messages up to this size are formatted on the stack; longer ones in a
// heap string.
constexpr size_t kInlineMessage = 192;

// The level is atomic, so it can be set and read, and messages filtered, without the mutex.
std::atomic<UmboLogLevel> g_level{UmboLogLevelInfo};
// The mutex stays null until umbo_log_init. Until then acquire fails, so messages are dropped and
// adding or removing a handler crashes.
UmboMutex* g_mutex = nullptr;
// Holds of the log mutex in progress: the interrupt path drops while > 0.
std::atomic<int> g_holders{0};
HandlerNode* g_handlers = nullptr;

// The holder count rises only after the mutex is held, so the interrupt path sees a thread as
// logging for as long as it holds the lock.
bool acquire(uint32_t timeout) {
    if(g_mutex == nullptr || umbo_mutex_acquire(g_mutex, timeout) != UmboStatusOk) return false;
    g_holders.fetch_add(1);
    return true;
}

void release() {
    g_holders.fetch_sub(1);
    umbo_check(umbo_mutex_release(g_mutex) == UmboStatusOk);
}

// The list is walked without its own lock. The task path calls it with the mutex held, and the
// interrupt path only when g_holders is 0.
void call_handlers(const uint8_t* data, size_t size) {
    for(HandlerNode* node = g_handlers; node != nullptr; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

void tx_text(const char* text, size_t size) {
    umbo_log_tx(reinterpret_cast<const uint8_t*>(text), size);
}

bool same(const UmboLogHandler& a, const UmboLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

} // namespace

extern "C" {

const UmboLogLevelDescription UMBO_LOG_LEVEL_DESCRIPTIONS[7] = {
    {"default", UmboLogLevelDefault}, {"none", UmboLogLevelNone}, {"error", UmboLogLevelError},
    {"warn", UmboLogLevelWarn},       {"info", UmboLogLevelInfo}, {"debug", UmboLogLevelDebug},
    {"trace", UmboLogLevelTrace},
};

void umbo_log_init(void) {
    g_level.store(UmboLogLevelInfo);
    g_mutex = umbo_mutex_alloc(UmboMutexTypeRecursive);
    g_handlers = nullptr;
}

void umbo_log_set_level(UmboLogLevel level) {
    umbo_check(level <= UmboLogLevelTrace);
    g_level.store(level == UmboLogLevelDefault ? static_cast<UmboLogLevel>(UmboLogLevelInfo) : level);
}

UmboLogLevel umbo_log_get_level(void) {
    return g_level.load();
}

// A handler with the same callback and context as one already registered is not added again, and
// the call returns false.
bool umbo_log_add_handler(UmboLogHandler handler) {
    umbo_check(handler.callback != nullptr);
    umbo_check(acquire(UmboWaitForever));
    bool added = true;
    for(HandlerNode* node = g_handlers; node != nullptr; node = node->next) {
        if(same(node->handler, handler)) added = false;
    }
    if(added) {
        HandlerNode* node = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
        node->handler = handler;
        node->next = g_handlers;
        g_handlers = node;
    }
    release();
    return added;
}

// Every matching node is unlinked and freed. The result tells whether any was found.
bool umbo_log_remove_handler(UmboLogHandler handler) {
    umbo_check(acquire(UmboWaitForever));
    bool removed = false;
    HandlerNode** link = &g_handlers;
    while(*link != nullptr) {
        HandlerNode* node = *link;
        if(same(node->handler, handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    release();
    return removed;
}

void umbo_log_print_format(UmboLogLevel level, const char* tag, const char* format, ...) {
    // Messages above the current level are dropped before any locking; for example, a Debug
    // message is dropped at Info.
    if(level > g_level.load()) return;
    // Before the scheduler runs, the lock is only tried, without waiting, so an unavailable mutex
    // drops the line.
    if(!acquire(umbo_kernel_is_running() ? UmboWaitForever : 0)) return;

    const LevelStyle& style = kStyles[level <= UmboLogLevelTrace ? level : static_cast<UmboLogLevel>(UmboLogLevelTrace)];
    char header[96];
    int header_size = snprintf(header, sizeof(header), "%lu %s[%s][%s] \x1b[0m",
                               static_cast<unsigned long>(umbo_get_tick()), style.colour, style.letter,
                               tag != nullptr ? tag : "");
    // snprintf returns the length it would have written. A header that did not fit is sent
    // truncated to 95 bytes.
    if(header_size > 0) {
        tx_text(header, static_cast<size_t>(header_size) < sizeof(header) ? static_cast<size_t>(header_size)
                                                                          : sizeof(header) - 1);
    }

    char message[kInlineMessage];
    va_list args;
    va_start(args, format);
    int size = vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // A message that fits in 192 bytes including the NUL is sent from the stack. A longer one is
    // formatted again into a heap string, which needs a fresh va_start because the first pass used
    // up args. An empty or failed format sends nothing.
    if(size > 0 && static_cast<size_t>(size) < sizeof(message)) {
        tx_text(message, static_cast<size_t>(size));
    } else if(size > 0) {
        UmboString* text = umbo_string_alloc();
        va_start(args, format);
        umbo_string_vprintf(text, format, args);
        va_end(args);
        tx_text(umbo_string_get_cstr(text), umbo_string_size(text));
        umbo_string_free(text);
    }
    // Every line ends with CR LF, even when the message was empty.
    tx_text("\r\n", 2);
    release();
}

void umbo_log_tx(const uint8_t* data, size_t size) {
    // Nothing to send: handlers (the serial port among them) never see an
    // empty transmit.
    if(data == nullptr || size == 0) return;
    // A task waits for the mutex. Because the mutex is recursive, a thread already inside
    // umbo_log_print_format gets straight through.
    if(!umbo_kernel_is_irq_or_masked()) {
        umbo_check(acquire(UmboWaitForever));
        call_handlers(data, size);
        release();
        return;
    }
    // The interrupt path cannot wait for the mutex, so it sends only while no thread is holding
    // it.
    if(g_holders.load() > 0) return; // a thread is logging: drop
    call_handlers(data, size);
}

void umbo_log_puts(const char* text) {
    umbo_check(text != nullptr);
    tx_text(text, strlen(text));
}

// 11 bytes hold the 10 decimal digits of the largest uint32_t plus the NUL. The do-while prints 0
// as "0", and 305 as "305".
void umbo_log_putu32(uint32_t value) {
    char digits[11];
    size_t position = sizeof(digits) - 1;
    digits[position] = '\0';
    do {
        digits[--position] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while(value != 0);
    umbo_log_puts(&digits[position]);
}

// The result is lowercase with no prefix; for example, 0xAB prints "ab" and 0 prints "0".
void umbo_log_puthex32(uint32_t value) {
    static const char kHex[] = "0123456789abcdef";
    char digits[11];
    size_t position = sizeof(digits) - 1;
    digits[position] = '\0';
    do {
        digits[--position] = kHex[value & 0xF];
        value >>= 4;
    } while(value != 0);
    umbo_log_puts(&digits[position]);
}

// For a level that is not in the table, the function returns false and leaves *str unchanged.
bool umbo_log_level_to_string(UmboLogLevel level, const char** str) {
    for(const UmboLogLevelDescription& description : UMBO_LOG_LEVEL_DESCRIPTIONS) {
        if(description.level == level) {
            *str = description.str;
            return true;
        }
    }
    return false;
}

// The name must match exactly, including case. A null name, or one not in the table, returns false
// and leaves *level unchanged.
bool umbo_log_level_from_string(const char* str, UmboLogLevel* level) {
    if(str == nullptr) return false;
    for(const UmboLogLevelDescription& description : UMBO_LOG_LEVEL_DESCRIPTIONS) {
        if(strcmp(description.str, str) == 0) {
            *level = description.level;
            return true;
        }
    }
    return false;
}

} // extern "C"
