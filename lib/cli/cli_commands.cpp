#include "cli/cli_commands.h"

#include "cli/cli_args.h"
#include "containers/pipe.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/memmgr_heap.h"
#include "umbo/core/thread.h"
#include "umbo/core/thread_list.h"
#include "umbo/core/umbo_string.h"
#include "umbo_hal/umbo_hal_info.h"
#include "version/version.h"

#include <atomic>
#include <stdio.h>

namespace {

constexpr int kTopDefaultIntervalMs = 1000;
constexpr uint32_t kLogPollMs = 100;

// Waits `ms` in short slices and looks at the pipe after each (taking every
// key typed meanwhile), so Ctrl+C or a broken pipe ends a long wait
// promptly. True when the command should stop.
bool wait_or_stop(PipeSide* pipe, uint32_t ms) {
    while(ms > 0) {
        const uint32_t slice = ms < CLI_COMMANDS_POLL_SLICE_MS ? ms : CLI_COMMANDS_POLL_SLICE_MS;
        umbo_delay_ms(slice);
        ms -= slice;
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
    }
    return false;
}

uint32_t uptime_seconds(uint32_t tick) {
    return tick / umbo_kernel_get_tick_frequency();
}

// ---- top ----------------------------------------------------------------------------

void top_print_pass(UmboThreadList* list, int interval) {
    const uint32_t tick = umbo_get_tick();
    umbo_thread_enumerate(list);

    if(interval != 0) printf("\x1b[1;1H");

    const uint32_t seconds = uptime_seconds(tick);
    const size_t count = umbo_thread_list_size(list);
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\x1b[0K\r\n", count,
           static_cast<double>(umbo_thread_list_get_isr_time(list)) * 100.0,
           static_cast<unsigned long>(seconds / 3600), static_cast<unsigned long>(seconds / 60 % 60),
           static_cast<unsigned long>(seconds % 60));
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\x1b[0K\r\n\x1b[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\x1b[0K\r\n", "AppID", "Name", "State",
           "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t i = 0; i < count; i++) {
        const UmboThreadListItem* item = umbo_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\x1b[0K\r\n", item->app_id,
               item->name, item->state, static_cast<int>(item->priority),
               // The low 32 bits: a host address would push the columns out.
               static_cast<unsigned long>(static_cast<uint32_t>(item->stack_address)),
               static_cast<unsigned long>(item->stack_size),
               static_cast<unsigned long>(item->stack_min_free), item->heap,
               static_cast<double>(item->cpu));
    }
    printf("\x1b[0J");
    fflush(stdout);
}

// ---- log ----------------------------------------------------------------------------

const char* const kLogHelp[] = {
    "<log> — start logging using the current level from the system settings\r",
    "<log error> — only critical errors and other important messages\r",
    "<log warn> — non-critical errors and warnings including <log error>\r",
    "<log info> — non-critical information including <log warn>\r",
    "<log default> — the default system log level (equivalent to <log info>)\r",
    "<log debug> — debug information including <log info> (may impact system performance)\r",
    "<log trace> — system traces including <log debug> (may impact system performance)\r",
};

// Told to the session once log output had to be dropped. It starts with a
// colour reset, whose escape byte also ends an escape sequence that was cut
// off by the drop.
constexpr const char kLogDroppedNotice[] = "\x1b[0m\r\n[%zu bytes of log dropped]\r\n";

// The log handler's state. The handler runs in whichever thread logs (or an
// interrupt), with the log mutex held; the calls are serialised by that
// mutex, the command thread reads `dropped` only after removing the handler.
struct LogSession {
    PipeSide* pipe;
    std::atomic<size_t> dropped;
};

// Never waits: it runs under the log mutex, possibly in the very thread that
// drains the pipe, so a full pipe must not hold it up. What does not fit is
// counted; once the notice about it fits, it goes first and streaming
// resumes.
void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    LogSession* session = static_cast<LogSession*>(context);
    if(pipe_state(session->pipe) == PipeStateBroken) return; // nobody reads any more
    size_t dropped = session->dropped.load(std::memory_order_relaxed);
    if(dropped > 0) {
        char notice[sizeof(kLogDroppedNotice) + 24];
        const int length = snprintf(notice, sizeof(notice), kLogDroppedNotice, dropped);
        // This handler is the pipe's only writer meanwhile: the room it sees
        // can only grow before the send.
        if(length <= 0 || pipe_spaces_available(session->pipe) < static_cast<size_t>(length)) {
            session->dropped.store(dropped + size, std::memory_order_relaxed);
            return;
        }
        pipe_try_send(session->pipe, notice, static_cast<size_t>(length));
        dropped = 0;
    }
    const size_t sent = pipe_try_send(session->pipe, data, size);
    session->dropped.store(dropped + (size - sent), std::memory_order_relaxed);
}

} // namespace

extern "C" {

void cli_command_echo(PipeSide* pipe, UmboString* args, void* context) {
    (void)pipe;
    (void)context;
    printf("%s\r\n", umbo_string_get_cstr(args));
}

void cli_command_uptime(PipeSide* pipe, UmboString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    const uint32_t seconds = uptime_seconds(umbo_get_tick());
    printf("Uptime: %02lud %02luh %02lum %02lus", static_cast<unsigned long>(seconds / 86400),
           static_cast<unsigned long>(seconds / 3600 % 24), static_cast<unsigned long>(seconds / 60 % 60),
           static_cast<unsigned long>(seconds % 60));
}

void cli_command_free(PipeSide* pipe, UmboString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, UmboString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

void cli_command_top(PipeSide* pipe, UmboString* args, void* context) {
    (void)context;
    int interval = kTopDefaultIntervalMs;
    if(!args_read_int_and_trim(args, &interval)) interval = kTopDefaultIntervalMs;

    UmboThreadList* list = umbo_thread_list_alloc();
    for(;;) {
        top_print_pass(list, interval);
        // A single pass ends by itself and reads no key: what was typed
        // after the command line stays for the shell.
        if(interval <= 0 || wait_or_stop(pipe, static_cast<uint32_t>(interval))) break;
    }
    umbo_thread_list_free(list);
}

void cli_command_log(PipeSide* pipe, UmboString* args, void* context) {
    (void)context;
    const UmboLogLevel previous = umbo_log_get_level();
    bool restore = false;
    if(!umbo_string_empty(args)) {
        UmboLogLevel level = UmboLogLevelDefault;
        if(!umbo_log_level_from_string(umbo_string_get_cstr(args), &level)) {
            for(const char* line : kLogHelp) printf("%s\n", line);
            return;
        }
        umbo_log_set_level(level);
        restore = true;
    }

    const char* name = "unknown";
    umbo_log_level_to_string(umbo_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);
    // Printed before the handler goes in: from then on the handler is the
    // pipe's one writer, which keeps lines whole and the drop count exact.
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);

    LogSession session{pipe, {0}};
    const UmboLogHandler handler = {log_to_pipe, &session};
    umbo_log_add_handler(handler);
    while(!wait_or_stop(pipe, kLogPollMs)) {
    }
    // Removing takes the log mutex: no call of the handler is running after.
    umbo_log_remove_handler(handler);
    if(restore) umbo_log_set_level(previous);

    const size_t dropped = session.dropped.load(std::memory_order_relaxed);
    if(dropped > 0 && pipe_state(pipe) == PipeStateOpen) printf(kLogDroppedNotice, dropped);
}

void cli_command_device_info(PipeSide* pipe, UmboString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    umbo_hal_info_get(
        [](const char* key, const char* value, bool /*last*/, void* /*context*/) {
            printf("%-30s: %s\r\n", key, value);
        },
        '_', nullptr);
}

void cli_main_motd(void* context) {
    (void)context;
    printf("\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to Quillora \x1b[93m917\x1b[97m Command Line "
           "Interface!\r\nRead the manual: [insert docs link here]\r\nRun `help` or `?` to list "
           "available commands\r\n\r\n\x1b[0m");
    const Version* version = version_get();
    if(version != nullptr) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
               version_get_version(version), version_get_githash(version),
               version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}

} // extern "C"
