// The input service: line interrupts wake the debounce timer, settled changes
// and encoder deltas become events on a queue, and the service thread sends
// them to the host one by one.
#include "input/input.h"

#include "input_keys_internal.h"
#include "input_pins_internal.h"
#include "intercom/intercom.h"
#include "umbo_hal/umbo_hal_gpio.h"
#include "umbo_hal/umbo_hal_qei.h"

#include "umbo/core/check.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/event_loop_timer.h"
#include "umbo/core/log.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/record.h"

#include <atomic>
#include <new>

namespace {

constexpr const char* kTag = "InputSrv";

constexpr uint32_t kQueueLength = 32;
constexpr uint32_t kDebouncePeriodMs = 2;

// Custom event of the service's loop.
constexpr uint32_t InputEventFlagActivity = 1u;

struct InputSrv {
    UmboEventLoop* event_loop;
    UmboMessageQueue* input_queue;
    UmboEventLoopTimer* debounce_timer;
    InputKeyState* key_states;
    Intercom* intercom;
    // Whether the debounce timer was last asked to run. The timer's own
    // running state changes only when the loop applies a request, so a
    // stop asked for in a tick would still read as running to a line
    // activity served before the loop gets round to it. Service thread only.
    bool debounce_requested;
    // Events lost to a full queue since the last report; counted in any
    // context, reported (and cleared) by the service thread.
    std::atomic<uint32_t> dropped_events;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the drop counter is written by interrupts");

// Queues an event without waiting. A full queue (the link has stalled) drops
// this newest event and counts it; the oldest events stay in order. Any
// context, including interrupts.
void input_queue_put(InputSrv* srv, const InputCommonEvent* event) {
    if(umbo_message_queue_put(srv->input_queue, event, 0) != UmboStatusOk) {
        srv->dropped_events.fetch_add(1, std::memory_order_relaxed);
    }
}

// Reports a settled change of a line (or a line found active at start).
// Service thread.
void input_send(InputSrv* srv, const InputKeyState* key, InputAction action) {
    InputCommonEvent event;
    if(input_key_event(key->pin, action, &event)) input_queue_put(srv, &event);
}

// Line edge. Interrupt context: only wakes the service.
void input_line_isr(void* context) {
    InputSrv* srv = static_cast<InputSrv*>(context);
    umbo_event_loop_set_custom_event(srv->event_loop, InputEventFlagActivity);
}

// Encoder movement. Interrupt context: only queues.
void input_encoder_isr(int16_t delta, void* context) {
    InputSrv* srv = static_cast<InputSrv*>(context);
    InputCommonEvent event = {};
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    input_queue_put(srv, &event);
}

// Service thread.
void input_custom_event_callback(uint32_t events, void* context) {
    InputSrv* srv = static_cast<InputSrv*>(context);
    if((events & InputEventFlagActivity) != 0 && !srv->debounce_requested) {
        srv->debounce_requested = true;
        umbo_event_loop_timer_start(srv->debounce_timer, kDebouncePeriodMs);
    }
}

// One debounce pass over every line, in table order. Service thread.
void input_debounce_tick(void* context) {
    InputSrv* srv = static_cast<InputSrv*>(context);
    bool changing = false;
    for(size_t i = 0; i < INPUT_PINS_COUNT; i++) {
        InputKeyState* key = &srv->key_states[i];
        bool active = !umbo_hal_gpio_read(key->pin->gpio);
        if(input_key_debounce(key, active, &changing)) {
            input_send(srv, key, active ? InputActionPress : InputActionRelease);
        }
    }
    if(!changing) {
        umbo_event_loop_timer_stop(srv->debounce_timer);
        srv->debounce_requested = false;
    }
}

// Sends one queued event; the loop calls again while the queue holds more.
// Service thread.
void input_queue_callback(UmboEventLoopObject* object, void* context) {
    (void)object;
    InputSrv* srv = static_cast<InputSrv*>(context);
    InputCommonEvent event;
    umbo_check(umbo_message_queue_get(srv->input_queue, &event, 0) == UmboStatusOk);
    size_t sent = intercom_tx(srv->intercom, IntercomChannelInput, &event, sizeof(event), UmboWaitForever);
    umbo_check(sent == sizeof(event));

    uint32_t dropped = srv->dropped_events.exchange(0, std::memory_order_relaxed);
    if(dropped != 0) {
        umbo_log_print_format(UmboLogLevelWarn, kTag, "Input queue full: %lu events dropped",
                              static_cast<unsigned long>(dropped));
    }
}

} // namespace

extern "C" int32_t input_srv(void* context) {
    (void)context;
    InputSrv* srv = new(malloc(sizeof(InputSrv))) InputSrv();

    srv->input_queue = umbo_message_queue_alloc(kQueueLength, sizeof(InputCommonEvent));
    srv->event_loop = umbo_event_loop_alloc();
    srv->debounce_timer = umbo_event_loop_timer_alloc(srv->event_loop, input_debounce_tick,
                                                      UmboEventLoopTimerTypePeriodic, srv);

    srv->key_states = static_cast<InputKeyState*>(calloc(INPUT_PINS_COUNT, sizeof(InputKeyState)));
    srv->intercom = static_cast<Intercom*>(umbo_record_open(INTERCOM_RECORD));

    // A line already active now (a button held through start-up, the switch
    // position in use) is reported before anything else. Its count starts
    // at 0, so the first debounce pass counts it up without a second report.
    for(size_t i = 0; i < INPUT_PINS_COUNT; i++) {
        InputKeyState* key = &srv->key_states[i];
        key->pin = &input_pins[i];
        key->level = !umbo_hal_gpio_read(key->pin->gpio);
        if(key->level) input_send(srv, key, InputActionPress);
        umbo_hal_gpio_add_int_callback(key->pin->gpio, key->pin->cond, input_line_isr, srv);
    }

    umbo_event_loop_set_custom_event_callback(srv->event_loop, input_custom_event_callback, srv);
    umbo_event_loop_subscribe_message_queue(srv->event_loop, srv->input_queue, UmboEventLoopEventIn,
                                            input_queue_callback, srv);

    umbo_hal_qei_init();
    umbo_hal_qei_set_delta_pos_callback(input_encoder_isr, srv);

    umbo_event_loop_run(srv->event_loop);
    return 0;
}
