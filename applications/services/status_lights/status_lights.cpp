// The status lights service: commands from the host are queued by the
// intercom's receive thread and executed by the service thread, which renders
// the running preset on a periodic timer into the LED's PWM.
#include "status_lights/status_lights.h"

#include "intercom/intercom.h"
#include "presets/presets_internal.h"
#include "umbo_hal/umbo_hal_pwm.h"

#include "umbo/core/check.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/event_loop_timer.h"
#include "umbo/core/log.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/record.h"

#include <new>
#include <string.h>

namespace {

constexpr const char* kTag = "StatusLights";
constexpr uint32_t kQueueLength = 8;

} // namespace

struct StatusLights {
    UmboEventLoop* event_loop;
    UmboMessageQueue* command_queue;
    UmboEventLoopTimer* timer;
    Intercom* intercom;
    void* preset_instance;                    // state of the running preset, or null
    const StatusLightsPresetBase* preset_api; // its table entry, or null
};

namespace {

// Renders one frame of the running preset. Service thread.
void status_lights_render(StatusLights* lights) {
    umbo_check(lights->preset_api != nullptr && lights->preset_instance != nullptr);
    Color color = {0, 0, 0};
    lights->preset_api->run(lights->preset_instance, &color);
    umbo_hal_pwm_set_rgb(color.r, color.g, color.b);
}

void status_lights_timer_callback(void* context) {
    status_lights_render(static_cast<StatusLights*>(context));
}

// Executes one command; every command replaces the running preset, which
// restarts from its initial state. Service thread.
void status_lights_execute(StatusLights* lights, const StatusLightsCommand* command) {
    // Checked here, where the table is indexed: an unknown preset leaves the
    // running one untouched.
    if(command->preset >= StatusLightsPresetMax) {
        umbo_log_print_format(UmboLogLevelWarn, kTag, "Ignoring unknown preset %u",
                              static_cast<unsigned>(command->preset));
        return;
    }

    if(lights->preset_instance != nullptr) {
        lights->preset_api->free(lights->preset_instance);
        lights->preset_instance = nullptr;
        umbo_event_loop_timer_stop(lights->timer);
    }

    lights->preset_api = status_lights_preset_list[command->preset];
    if(lights->preset_api == nullptr) {
        umbo_hal_pwm_stop();
        return;
    }

    umbo_check(lights->preset_api->period_ms > 0);
    umbo_hal_pwm_start();
    lights->preset_instance = lights->preset_api->alloc(command->color);
    umbo_event_loop_timer_start(lights->timer, static_cast<uint32_t>(lights->preset_api->period_ms));
    status_lights_render(lights);
}

// One command per call; the loop calls again while the queue holds more.
// Service thread.
void status_lights_queue_callback(UmboEventLoopObject* object, void* context) {
    (void)object;
    StatusLights* lights = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    umbo_check(umbo_message_queue_get(lights->command_queue, &command, 0) == UmboStatusOk);
    status_lights_execute(lights, &command);
}

// Channel 3 receive callback. Intercom receive thread: only queues, waiting
// for room without limit (which holds the link off until the service catches
// up). A payload that is not one command is dropped.
void status_lights_rx_callback(const void* data, size_t data_size, void* context) {
    umbo_check(context != nullptr);
    StatusLights* lights = static_cast<StatusLights*>(context);
    if(data == nullptr) {
        umbo_log_print_format(UmboLogLevelWarn, kTag, "Ignoring an empty command");
        return;
    }
    if(data_size != sizeof(StatusLightsCommand)) {
        umbo_log_print_format(UmboLogLevelWarn, kTag, "Ignoring a command of %lu bytes (expected %lu)",
                              static_cast<unsigned long>(data_size),
                              static_cast<unsigned long>(sizeof(StatusLightsCommand)));
        return;
    }
    StatusLightsCommand command;
    memcpy(&command, data, sizeof(command));
    umbo_check(umbo_message_queue_put(lights->command_queue, &command, UmboWaitForever) == UmboStatusOk);
}

StatusLights* status_lights_alloc() {
    StatusLights* lights = new(malloc(sizeof(StatusLights))) StatusLights();
    lights->event_loop = umbo_event_loop_alloc();
    lights->command_queue = umbo_message_queue_alloc(kQueueLength, sizeof(StatusLightsCommand));
    umbo_event_loop_subscribe_message_queue(lights->event_loop, lights->command_queue,
                                            UmboEventLoopEventIn, status_lights_queue_callback, lights);
    lights->timer = umbo_event_loop_timer_alloc(lights->event_loop, status_lights_timer_callback,
                                                UmboEventLoopTimerTypePeriodic, lights);
    lights->intercom = static_cast<Intercom*>(umbo_record_open(INTERCOM_RECORD));
    intercom_set_rx_callback(lights->intercom, IntercomChannelStatusLights, status_lights_rx_callback,
                             lights);
    umbo_record_create(STATUS_LIGHTS_RECORD, lights);
    return lights;
}

} // namespace

extern "C" int32_t status_lights_srv(void* context) {
    (void)context;
    StatusLights* lights = status_lights_alloc();
    umbo_event_loop_run(lights->event_loop);
    return 0;
}
