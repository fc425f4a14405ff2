// Event loop timers: request queue, sorted active list, expiry.

#include "umbo/core/event_loop_timer.h"

#include "umbo/core/check.h"
#include "umbo/core/event_loop_internal.h"
#include "umbo/core/kernel.h"

#include <new>

namespace {

// Ticks left of the timer's current period at `now`; 0 once it has elapsed.
uint32_t remaining_time(const UmboEventLoopTimer* timer, uint32_t now) {
    uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

// Inserts into the active list behind every timer that is due no later, so
// timers due at the same time keep their insertion order.
void active_list_insert(UmboEventLoop* loop, UmboEventLoopTimer* timer) {
    umbo::CriticalSection section;
    uint32_t now = umbo_get_tick();
    uint32_t remaining = remaining_time(timer, now);
    UmboEventLoopTimer* position = loop->timer_list.tail;
    while(position != nullptr && remaining_time(position, now) > remaining) {
        position = position->list_links.prev;
    }
    loop->timer_list.insert_after(position, timer);
}

void active_list_remove(UmboEventLoop* loop, UmboEventLoopTimer* timer) {
    umbo::CriticalSection section;
    loop->timer_list.remove(timer);
}

void timer_check(UmboEventLoopTimer* timer) {
    umbo_check(timer != nullptr);
    umbo_event_loop_check_owner(timer->owner);
}

void queue_request(UmboEventLoopTimer* timer, UmboEventLoopTimerRequest request) {
    UmboEventLoop* loop = timer->owner;
    if(timer->request != UmboEventLoopTimerRequestNone) {
        // Nothing may follow a free; any other request is replaced.
        umbo_check(timer->request != UmboEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    umbo_event_loop_notify(loop, UmboEventLoopFlagTimer);
}

} // namespace

uint32_t umbo_event_loop_get_timer_wait_time(UmboEventLoop* loop) {
    UmboEventLoopTimer* first = loop->timer_list.head;
    if(first == nullptr) return UmboWaitForever;
    return remaining_time(first, umbo_get_tick());
}

void umbo_event_loop_process_timer_queue(UmboEventLoop* loop) {
    while(UmboEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        if(timer->active.load(std::memory_order_relaxed)) active_list_remove(loop, timer);
        switch(timer->request) {
        case UmboEventLoopTimerRequestStart:
            timer->active.store(true, std::memory_order_relaxed);
            timer->interval = timer->next_interval;
            // A period of 0 would fire in every iteration and break the phase
            // arithmetic: periodic timers run at least one tick apart.
            if(timer->periodic && timer->interval == 0) timer->interval = 1;
            timer->start_time = umbo_get_tick();
            timer->request = UmboEventLoopTimerRequestNone;
            active_list_insert(loop, timer);
            break;
        case UmboEventLoopTimerRequestStop:
            timer->active.store(false, std::memory_order_relaxed);
            timer->request = UmboEventLoopTimerRequestNone;
            break;
        case UmboEventLoopTimerRequestFree:
            timer->~UmboEventLoopTimer();
            free(timer);
            break;
        default:
            umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
        }
    }
}

bool umbo_event_loop_process_expired_timers(UmboEventLoop* loop) {
    UmboEventLoopTimer* timer = loop->timer_list.head;
    if(timer == nullptr) return false;
    uint32_t now = umbo_get_tick();
    uint32_t elapsed = now - timer->start_time;
    if(elapsed < timer->interval) return false;
    // A timer with a pending request (free, stop or restart) waits for the
    // request to be applied in the next iteration (the request raised Timer):
    // a timer stopped by a callback earlier in this iteration must not fire.
    if(timer->request != UmboEventLoopTimerRequestNone) return false;

    active_list_remove(loop, timer);
    if(timer->periodic) {
        // Skip the periods that were missed, keeping the phase.
        timer->start_time += (elapsed / timer->interval) * timer->interval;
        active_list_insert(loop, timer);
    } else {
        timer->active.store(false, std::memory_order_relaxed);
    }
    timer->callback(timer->context);
    return true;
}

extern "C" {

UmboEventLoopTimer* umbo_event_loop_timer_alloc(UmboEventLoop* loop,
                                                UmboEventLoopTimerCallback callback,
                                                UmboEventLoopTimerType type, void* context) {
    umbo_event_loop_check_owner(loop);
    umbo_check(callback != nullptr);
    umbo_check(type <= UmboEventLoopTimerTypePeriodic);
    UmboEventLoopTimer* timer = new(malloc(sizeof(UmboEventLoopTimer))) UmboEventLoopTimer();
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == UmboEventLoopTimerTypePeriodic;
    return timer;
}

void umbo_event_loop_timer_start(UmboEventLoopTimer* timer, uint32_t interval) {
    timer_check(timer);
    umbo_check(timer->request != UmboEventLoopTimerRequestFree);
    timer->next_interval = interval;
    queue_request(timer, UmboEventLoopTimerRequestStart);
}

void umbo_event_loop_timer_stop(UmboEventLoopTimer* timer) {
    timer_check(timer);
    queue_request(timer, UmboEventLoopTimerRequestStop);
}

void umbo_event_loop_timer_free(UmboEventLoopTimer* timer) {
    timer_check(timer);
    queue_request(timer, UmboEventLoopTimerRequestFree);
}

bool umbo_event_loop_timer_is_running(UmboEventLoopTimer* timer) {
    umbo_check(timer != nullptr);
    return timer->active.load(std::memory_order_relaxed);
}

} // extern "C"
