// The loop's tick slot: a callback at a fixed interval, evaluated in every
// iteration in which no timer fired. The core installs no tick callback, so
// the slot normally stays empty and contributes nothing.

#include "umbo/core/event_loop_internal.h"
#include "umbo/core/kernel.h"

void umbo_event_loop_init_tick(UmboEventLoop* loop) {
    if(loop->tick.callback != nullptr) loop->tick.prev_time = umbo_get_tick();
}

uint32_t umbo_event_loop_get_tick_wait_time(UmboEventLoop* loop) {
    if(loop->tick.callback == nullptr) return UmboWaitForever;
    uint32_t elapsed = umbo_get_tick() - loop->tick.prev_time;
    return elapsed < loop->tick.interval ? loop->tick.interval - elapsed : 0;
}

void umbo_event_loop_process_tick(UmboEventLoop* loop) {
    if(loop->tick.callback == nullptr) return;
    if(umbo_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    loop->tick.prev_time += loop->tick.interval; // keeps the phase
    loop->tick.callback(loop->tick.callback_context);
}
