// Serial control: one thread owns the port handles and the logging port.
// Requests travel as messages; the sender waits on an API lock until the
// control thread has handled its message.

#include "umbo_hal/umbo_hal_serial_control.h"

#include "umbo_hal_serial_internal.h"

#include "umbo/core/check.h"
#include "umbo/core/event_flag.h"
#include "umbo/core/log.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/thread.h"
#include "umbo/port/port.h"

#include <atomic>
#include <new>

// Each value indexes kHandlers, so the enum order and the table order must stay the same; the
// control thread rejects any type above Logging.
typedef enum {
    UmboHalSerialControlMessageTypeStop = 0,
    UmboHalSerialControlMessageTypeAcquire = 1,
    UmboHalSerialControlMessageTypeRelease = 2,
    UmboHalSerialControlMessageTypeIsBusy = 3,
    UmboHalSerialControlMessageTypeLogging = 4,
} UmboHalSerialControlMessageType;

// `input` and `output` point into the requester's stack frame; this holds only because the
// requester blocks on `api_lock` until the handler has returned.
typedef struct {
    UmboHalSerialControlMessageType type;
    UmboApiLock api_lock; // set when handled; null: nobody waits
    const void* input;
    void* output;
} UmboHalSerialControlMessage;

typedef struct {
    UmboHalSerialId id;
    uint32_t baud_rate;
} UmboHalSerialControlMessageInputLogging;

// Created once; every field but the queue is used by the control thread only.
struct UmboHalSerialControl {
    // Indexed by port id; release checks that a handle's address is its own slot here.
    UmboHalSerialHandle handles[UmboHalSerialIdMax];
    UmboMessageQueue* queue;
    UmboThread* thread;
    // UmboHalSerialIdMax here means that no port carries the log.
    UmboHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    UmboLogHandler log_handler;
    // The port currently carrying the log, or null; it is set only while the port is initialised
    // and the log handler is installed, and it is never a port whose handle is in use.
    UmboHalSerialHandle* log_serial;
};

namespace {

// With 8 messages pending, further requesters block in the queue put until the thread catches up.
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStackSize = 512;
constexpr uint32_t kLogBaudRateMin = 9600;
constexpr uint32_t kLogBaudRateMax = 4000000;
// With interrupts masked (the crash report) the text is left to drain for up
// to this long: the process ends right after the report.
constexpr uint32_t kMaskedDrainMs = 100;

// Published with release only after every field is set, so any thread that reads it with acquire
// sees a complete object.
std::atomic<UmboHalSerialControl*> g_control{nullptr};

UmboHalSerialControl* control_object() {
    UmboHalSerialControl* control = g_control.load(std::memory_order_acquire);
    umbo_check(control != nullptr);
    return control;
}

// The log handler: writes the log's text to the port in `context`. Runs in
// the logging thread (log mutex held) or, for the crash report, with
// interrupts masked.
void serial_log_handler(const uint8_t* data, size_t size, void* context) {
    // A zero-length transmit is misuse of the port: never issue one.
    if(data == nullptr || size == 0) return;
    UmboHalSerialHandle* handle = static_cast<UmboHalSerialHandle*>(context);
    umbo_hal_serial_tx(handle, data, size, UmboWaitForever);
    // With interrupts masked the process ends right after the crash report, so the line is given
    // up to 100 ms to drain.
    if(umbo_port_interrupts_masked()) umbo_hal_serial_tx_wait_complete(handle, kMaskedDrainMs);
}

// Moves the log to `handle` (null: to no port). Control thread.
void attach_logging(UmboHalSerialControl* control, UmboHalSerialHandle* handle) {
    // The handler is removed before the port is de-initialised, so no log write reaches a port
    // that is powered down.
    if(control->log_serial != nullptr) {
        umbo_log_remove_handler(control->log_handler);
        umbo_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if(handle == nullptr) return;
    control->log_serial = handle;
    // The port is initialised before the handler is added, for the same reason in reverse.
    umbo_hal_serial_init(handle, control->log_config_serial_baud_rate);
    control->log_handler.callback = serial_log_handler;
    control->log_handler.context = handle;
    umbo_log_add_handler(control->log_handler);
}

// ---- Message handlers (control thread); each returns whether to go on --------

bool handle_stop(UmboHalSerialControl*, const void*, void*) {
    return false;
}

// A port carrying the log is not marked in use, so it can still be acquired; the acquirer gets the
// port only after the log has been detached from it.
bool handle_acquire(UmboHalSerialControl* control, const void* input, void* output) {
    UmboHalSerialId id = *static_cast<const UmboHalSerialId*>(input);
    UmboHalSerialHandle** answer = static_cast<UmboHalSerialHandle**>(output);
    UmboHalSerialHandle* handle = &control->handles[id];
    if(handle->in_use) {
        *answer = nullptr;
        return true;
    }
    // Example: the log is on port 2 and a user acquires port 2. The log handler is removed and
    // port 2 is de-initialised, so the user's own umbo_hal_serial_init does not count as a second
    // initialisation.
    if(id == control->log_config_serial_id) attach_logging(control, nullptr);
    handle->in_use = true;
    *answer = handle;
    return true;
}

// The port is de-initialised and freed first; if it is the logging port, the log is then
// re-attached and the port is initialised again at the stored rate.
bool handle_release(UmboHalSerialControl* control, const void* input, void*) {
    UmboHalSerialHandle* handle = static_cast<UmboHalSerialHandle*>(const_cast<void*>(input));
    umbo_check(handle->in_use);
    umbo_hal_serial_deinit(handle);
    handle->in_use = false;
    if(handle->id == control->log_config_serial_id) attach_logging(control, handle);
    return true;
}

bool handle_is_busy(UmboHalSerialControl* control, const void* input, void* output) {
    UmboHalSerialId id = *static_cast<const UmboHalSerialId*>(input);
    *static_cast<bool*>(output) = control->handles[id].in_use;
    return true;
}

// The configuration is stored whether or not it can be applied now. A port that is in use stays
// detached, and release attaches the log to it later.
bool handle_logging(UmboHalSerialControl* control, const void* input, void*) {
    const UmboHalSerialControlMessageInputLogging* logging =
        static_cast<const UmboHalSerialControlMessageInputLogging*>(input);
    control->log_config_serial_id = logging->id;
    control->log_config_serial_baud_rate = logging->baud_rate;
    // A port that is in use, or the id UmboHalSerialIdMax, leaves the log detached from every
    // port.
    if(logging->id < UmboHalSerialIdMax && !control->handles[logging->id].in_use) {
        attach_logging(control, &control->handles[logging->id]);
    } else {
        attach_logging(control, nullptr);
    }
    return true;
}

typedef bool (*MessageHandler)(UmboHalSerialControl* control, const void* input, void* output);

const MessageHandler kHandlers[] = {
    handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging,
};

int32_t serial_control_thread(void* context) {
    UmboHalSerialControl* control = static_cast<UmboHalSerialControl*>(context);
    bool running = true;
    // After a stop message the loop goes on until the queue is empty, so every request queued
    // before or with the stop is still handled and its requester released.
    while(running || umbo_message_queue_get_count(control->queue) > 0) {
        UmboHalSerialControlMessage message;
        umbo_check(umbo_message_queue_get(control->queue, &message, UmboWaitForever) == UmboStatusOk);
        umbo_check(message.type <= UmboHalSerialControlMessageTypeLogging);
        bool go_on = kHandlers[message.type](control, message.input, message.output);
        // The flag is set only after the handler has returned, so the handler's output is already
        // written when the requester wakes.
        if(message.api_lock != nullptr) umbo_event_flag_set(message.api_lock, UMBO_API_LOCK_EVENT);
        if(!go_on) running = false;
    }
    return 0;
}

// Sends a request and blocks until the control thread has handled it.
void request(UmboHalSerialControl* control, UmboHalSerialControlMessageType type, const void* input,
             void* output) {
    // Each request gets its own event flag, freed once the wait is over.
    UmboApiLock lock = umbo_event_flag_alloc();
    UmboHalSerialControlMessage message = {type, lock, input, output};
    umbo_check(umbo_message_queue_put(control->queue, &message, UmboWaitForever) == UmboStatusOk);
    uint32_t flags = umbo_event_flag_wait(lock, UMBO_API_LOCK_EVENT, UmboFlagWaitAny, UmboWaitForever);
    umbo_check(!(flags & UmboFlagError));
    umbo_event_flag_free(lock);
}

void check_id(UmboHalSerialId id) {
    umbo_check_message(id < UmboHalSerialIdMax, "Invalid serial id");
}

} // namespace

extern "C" {

void umbo_hal_serial_control_init(void) {
    umbo_check(g_control.load(std::memory_order_acquire) == nullptr);
    // Placement new into heap memory; the object is never freed.
    UmboHalSerialControl* control = new(malloc(sizeof(UmboHalSerialControl))) UmboHalSerialControl();
    for(UmboHalSerialId id = 0; id < UmboHalSerialIdMax; id++) {
        control->handles[id].id = id;
        control->handles[id].in_use = false;
    }
    control->queue = umbo_message_queue_alloc(kQueueLength, sizeof(UmboHalSerialControlMessage));
    control->thread =
        umbo_thread_alloc_service("SerialControlDriver", kThreadStackSize, serial_control_thread, control);
    umbo_thread_set_priority(control->thread, UmboThreadPriorityHighest);
    // No logging port at first, until set_logging_config names one.
    control->log_config_serial_id = UmboHalSerialIdMax;
    control->log_config_serial_baud_rate = 0;
    control->log_handler.callback = nullptr;
    control->log_handler.context = nullptr;
    control->log_serial = nullptr;
    // Published before the thread starts, so the first request can already reach the object.
    g_control.store(control, std::memory_order_release);
    umbo_thread_start(control->thread);
}

UmboHalSerialHandle* umbo_hal_serial_control_acquire(UmboHalSerialId id) {
    UmboHalSerialControl* control = control_object();
    check_id(id);
    UmboHalSerialHandle* handle = nullptr;
    request(control, UmboHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void umbo_hal_serial_control_release(UmboHalSerialHandle* handle) {
    UmboHalSerialControl* control = control_object();
    umbo_check(handle != nullptr);
    check_id(handle->id);
    umbo_check(handle == &control->handles[handle->id]);
    request(control, UmboHalSerialControlMessageTypeRelease, handle, nullptr);
}

bool umbo_hal_serial_control_is_busy(UmboHalSerialId id) {
    UmboHalSerialControl* control = control_object();
    check_id(id);
    bool busy = false;
    request(control, UmboHalSerialControlMessageTypeIsBusy, &id, &busy);
    return busy;
}

void umbo_hal_serial_control_set_logging_config(UmboHalSerialId id, uint32_t baud) {
    // UmboHalSerialIdMax is accepted here: it means detaching the log from every port.
    umbo_check(id <= UmboHalSerialIdMax);
    umbo_check(baud >= kLogBaudRateMin && baud <= kLogBaudRateMax);
    UmboHalSerialControl* control = g_control.load(std::memory_order_acquire);
    // Before init the call does nothing and raises no error, unlike the other requests, which are
    // fatal before init.
    if(control == nullptr) return;
    // Only a port has a rate to check: UmboHalSerialIdMax names no handle.
    if(id < UmboHalSerialIdMax) {
        // The rate is checked in the caller's thread, so an unsupported rate is fatal before any
        // message is queued.
        umbo_check(umbo_hal_serial_is_baud_rate_supported(&control->handles[id], baud));
    }
    UmboHalSerialControlMessageInputLogging input = {id, baud};
    request(control, UmboHalSerialControlMessageTypeLogging, &input, nullptr);
}

} // extern "C"
