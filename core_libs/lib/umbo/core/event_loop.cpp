// Event loop: subscriptions, the waiting list, custom events and run.

#include "umbo/core/event_loop.h"

#include "umbo/core/check.h"
#include "umbo/core/event_loop_internal.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/thread.h"
#include "umbo/port/port.h"

#include <new>

namespace {

// Tag of the debug line logged by umbo_event_loop_free.
constexpr const char* kTag = "UmboEventLoop";

enum class ItemStatus {
    Complete,   // nothing more to do
    Incomplete, // level still true: back to the tail of the waiting list
    FreeLater,  // unsubscribed during its callback: release it now
};

// ---- Subscription map (owner thread only) ---------------------------------------

uintptr_t key_of(const UmboEventLoopObject* object) {
    return reinterpret_cast<uintptr_t>(object);
}

// Index of the first entry whose object is not below `object`.
uint32_t map_lower_bound(const UmboEventLoopSubscriptions& map, const UmboEventLoopObject* object) {
    // Binary search on object address. With keys 10, 20, 30 and object 20: middle 1 is not below,
    // so high = 1; middle 0 is below, so low = 1; the result is 1.
    uint32_t low = 0;
    uint32_t high = map.count;
    while(low < high) {
        uint32_t middle = low + (high - low) / 2;
        if(key_of(map.items[middle]->object) < key_of(object)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

UmboEventLoopItem* map_find(const UmboEventLoopSubscriptions& map, const UmboEventLoopObject* object) {
    uint32_t index = map_lower_bound(map, object);
    if(index < map.count && map.items[index]->object == object) return map.items[index];
    return nullptr;
}

void map_insert(UmboEventLoopSubscriptions& map, UmboEventLoopItem* item) {
    uint32_t index = map_lower_bound(map, item->object);
    // A second entry for the same object crashes here.
    umbo_check(index == map.count || map.items[index]->object != item->object);
    if(map.count == map.capacity) {
        // Capacity grows 0, 4, 8, 16 and so on; the memmove then shifts the count - index entries
        // at and after the slot up by one, which keeps the array sorted.
        uint32_t capacity = map.capacity != 0 ? map.capacity * 2 : 4;
        map.items = static_cast<UmboEventLoopItem**>(realloc(map.items, capacity * sizeof(*map.items)));
        map.capacity = capacity;
    }
    memmove(&map.items[index + 1], &map.items[index], (map.count - index) * sizeof(*map.items));
    map.items[index] = item;
    map.count++;
}

// Removes and returns the entry of `object`, null when it has none.
UmboEventLoopItem* map_remove(UmboEventLoopSubscriptions& map, const UmboEventLoopObject* object) {
    uint32_t index = map_lower_bound(map, object);
    if(index == map.count || map.items[index]->object != object) return nullptr;
    UmboEventLoopItem* item = map.items[index];
    memmove(&map.items[index], &map.items[index + 1], (map.count - index - 1) * sizeof(*map.items));
    map.count--;
    return item;
}

// ---- Items -----------------------------------------------------------------------

UmboEventLoopEvent direction_of(const UmboEventLoopItem* item) {
    // Keeps only the bits of UmboEventLoopEventMask, the direction that picks the link slot.
    return item->event & UmboEventLoopEventMask;
}

// The link pointer of `link` for the item's direction; "Fatal Error" for a
// direction other than In or Out.
UmboEventLoopItem** link_slot(UmboEventLoopLink* link, UmboEventLoopEvent direction) {
    switch(direction) {
    case UmboEventLoopEventIn:
        return &link->item_in;
    case UmboEventLoopEventOut:
        return &link->item_out;
    default:
        umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
    }
}

// Appends the item to its loop's waiting list (unless already waiting) and
// raises Event. Any context.
void item_notify(UmboEventLoopItem* item) {
    umbo_assert(item != nullptr);
    umbo::CriticalSection section;
    UmboEventLoop* loop = item->owner;
    umbo_assert(loop != nullptr);
    // The waiting mark keeps an item in the list only once, however often it is notified before
    // being served; each notification still raises Event.
    if(!item->waiting) {
        item->waiting = true;
        loop->waiting_list.push_back(item);
    }
    // Raised inside the critical section: the loop cannot be freed while a
    // notifier still refers to it (its items are unlinked under the same
    // section). The port's notify never blocks.
    umbo_event_loop_notify(loop, UmboEventLoopFlagEvent);
}

void item_free(UmboEventLoopItem* item) {
    umbo_assert(item != nullptr);
    // Both callers take the item off the waiting list, or find it already off, before freeing it.
    umbo_assert(!item->waiting);
    item->~UmboEventLoopItem();
    free(item);
}

void object_subscribe(UmboEventLoop* loop, UmboEventLoopObject* object,
                      const UmboEventLoopContract* contract, UmboEventLoopEvent event,
                      UmboEventLoopEventCallback callback, void* context) {
    umbo_event_loop_check_owner(loop);
    umbo_check(object != nullptr);
    umbo_check(callback != nullptr);
    umbo_assert(contract != nullptr);
    // One subscription per object and loop; the slot check below also allows only one item per
    // direction of the object across all loops.
    umbo_check(map_find(loop->tree, object) == nullptr);

    // Allocation and the map stay outside the critical section: the heap
    // takes the scheduler lock, which comes before the critical section.
    UmboEventLoopItem* item = new(malloc(sizeof(UmboEventLoopItem))) UmboEventLoopItem();
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    map_insert(loop->tree, item);

    umbo::CriticalSection section;
    UmboEventLoopLink* link = contract->get_link(object);
    umbo_assert(link != nullptr);
    UmboEventLoopEvent direction = event & UmboEventLoopEventMask;
    UmboEventLoopItem** slot = link_slot(link, direction);
    umbo_check(*slot == nullptr);
    *slot = item;
    // A level item whose condition already holds is queued at once, so a state reached before
    // subscribing still gets its callback; edge items wait for the next link notification.
    if((event & UmboEventLoopEventFlagEdge) == 0 && contract->get_level(object, direction)) {
        item_notify(item);
    }
}

ItemStatus item_process(UmboEventLoop* loop, UmboEventLoopItem* item) {
    // current_item is set before unsubscribing, so the unsubscribe only clears the item's owner
    // instead of freeing it. The callback still runs once, and FreeLater then releases the item.
    if((item->event & UmboEventLoopEventFlagOnce) != 0) {
        // Marks the item for release after this call.
        loop->current_item.store(item);
        umbo_event_loop_unsubscribe(loop, item->object);
    }
    loop->current_item.store(item);
    ItemStatus status = ItemStatus::Complete;
    // Edge items always get their callback. Level items get it only if the level still holds when
    // they are served, and go back to the tail if it still holds afterwards, which gives other
    // waiting items a turn.
    if((item->event & UmboEventLoopEventFlagEdge) != 0) {
        item->callback(item->object, item->callback_context);
    } else if(item->contract->get_level(item->object, direction_of(item))) {
        item->callback(item->object, item->callback_context);
        // An item unsubscribed meanwhile is not asked again: its object may
        // already be gone.
        if(item->owner != nullptr && item->contract->get_level(item->object, direction_of(item))) {
            status = ItemStatus::Incomplete;
        }
    }
    loop->current_item.store(nullptr);
    if(item->owner == nullptr) status = ItemStatus::FreeLater;
    return status;
}

// Serves the head of the waiting list (once per Event notification).
void process_waiting_list(UmboEventLoop* loop) {
    // Serves one item per Event wake-up and raises Event again while the list is not empty, so the
    // run loop checks Stop, timers and custom events between items.
    UmboEventLoopItem* item;
    {
        umbo::CriticalSection section;
        item = loop->waiting_list.pop_front();
        if(item == nullptr) return;
        item->waiting = false;
    }
    switch(item_process(loop, item)) {
    case ItemStatus::Complete:
        break;
    case ItemStatus::Incomplete:
        item_notify(item);
        break;
    case ItemStatus::FreeLater:
        item_free(item);
        break;
    default:
        umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
    }
    umbo::CriticalSection section;
    if(!loop->waiting_list.empty()) umbo_event_loop_notify(loop, UmboEventLoopFlagEvent);
}

void deliver_custom_events(UmboEventLoop* loop) {
    // Without a callback the bits stay pending; installing a callback raises Custom again.
    if(loop->custom.callback == nullptr) return;
    uint32_t events;
    {
        umbo::CriticalSection section;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    // A Custom wake-up can find the bits already taken by the previous
    // delivery (raised between the OR and the notification).
    if(events != 0) loop->custom.callback(events, loop->custom.context);
}

} // namespace

void umbo_event_loop_notify(UmboEventLoop* loop, uint32_t bits) {
    // Sets the bits in the owner thread's notification slot kUmboEventLoopNotifyIndex, which
    // umbo_event_loop_run waits on.
    umbo_port_task_notify(loop->thread_id, kUmboEventLoopNotifyIndex, bits);
}

void umbo_event_loop_check_owner(UmboEventLoop* loop) {
    umbo_check(loop != nullptr);
    umbo_check(umbo_thread_get_current_id() == loop->thread_id);
}

extern "C" {

UmboEventLoop* umbo_event_loop_alloc(void) {
    umbo_check_task_context();
    UmboThreadId owner = umbo_thread_get_current_id();
    umbo_check(owner != nullptr);
    UmboEventLoop* loop = new(malloc(sizeof(UmboEventLoop))) UmboEventLoop();
    loop->thread_id = owner;
    loop->state.store(UmboEventLoopStateStopped);
    // Clears the slot's pending state and every bit, so bits left over from earlier use of the
    // thread's slot do not wake the new loop at once.
    umbo_port_task_notify_state_clear(owner, kUmboEventLoopNotifyIndex);
    umbo_port_task_notify_value_clear(owner, kUmboEventLoopNotifyIndex, 0xFFFFFFFFu);
    return loop;
}

void umbo_event_loop_free(UmboEventLoop* loop) {
    umbo_event_loop_check_owner(loop);
    // Freeing needs a loop that is not running, whose timer list is empty once queued requests are
    // applied, and whose waiting list is empty.
    umbo_check(loop->state.load() != UmboEventLoopStateRunning);

    umbo_event_loop_process_timer_queue(loop);
    umbo_check(loop->timer_list.empty());
    {
        umbo::CriticalSection section;
        umbo_check(loop->waiting_list.empty());
    }
    free(loop->tree.items);

    // Pending bits are read and cleared together; any bits left other than Timer are logged at
    // debug level.
    uint32_t pending = umbo_port_task_notify_value_clear(loop->thread_id, kUmboEventLoopNotifyIndex,
                                                         0xFFFFFFFFu);
    umbo_port_task_notify_state_clear(loop->thread_id, kUmboEventLoopNotifyIndex);
    // Timer requests were all applied above (a freed timer's request raised
    // Timer on its way): the bit is never a leftover.
    pending &= ~static_cast<uint32_t>(UmboEventLoopFlagTimer);
    if(pending != 0) {
        umbo_log_print_format(UmboLogLevelDebug, kTag, "Some events were not processed: 0x%lx",
                              static_cast<unsigned long>(pending));
    }
    loop->~UmboEventLoop();
    free(loop);
}

void umbo_event_loop_run(UmboEventLoop* loop) {
    umbo_event_loop_check_owner(loop);
    UmboThread* thread = umbo_thread_get_current();
    umbo_check(thread != nullptr);
    umbo_check(loop->state.load() != UmboEventLoopStateRunning);

    // An existing signal callback is kept. Otherwise an Exit signal to this thread stops the loop
    // through umbo_event_loop_signal_callback.
    if(umbo_thread_get_signal_callback(thread) == nullptr) {
        umbo_thread_set_signal_callback(thread, umbo_event_loop_signal_callback, loop);
    }
    umbo_event_loop_init_tick(loop);
    loop->state.store(UmboEventLoopStateRunning);

    for(;;) {
        uint32_t timer_wait = umbo_event_loop_get_timer_wait_time(loop);
        uint32_t tick_wait = umbo_event_loop_get_tick_wait_time(loop);
        // The loop sleeps until the nearer of the next timer and the next tick, or until a
        // notification arrives.
        uint32_t timeout = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        if(umbo_port_task_notify_wait(kUmboEventLoopNotifyIndex, 0, UmboEventLoopFlagAll, &flags,
                                      timeout)) {
            // Stop is checked first, so Event, Timer or Custom bits taken in the same wake-up are
            // not served by this call.
            if((flags & UmboEventLoopFlagStop) != 0) {
                loop->state.store(UmboEventLoopStateStopped);
                // Removed only when it is this loop's own hook, so that a
                // loop run inside another loop's callback leaves the outer
                // loop's hook in place.
                if(umbo_thread_get_signal_callback(thread) == umbo_event_loop_signal_callback &&
                   umbo_thread_get_signal_context(thread) == loop) {
                    umbo_thread_set_signal_callback(thread, nullptr, nullptr);
                }
                return;
            }
            // The order within one wake-up is one waiting item, then queued timer requests, then
            // custom events.
            if((flags & UmboEventLoopFlagEvent) != 0) process_waiting_list(loop);
            if((flags & UmboEventLoopFlagTimer) != 0) umbo_event_loop_process_timer_queue(loop);
            if((flags & UmboEventLoopFlagCustom) != 0) deliver_custom_events(loop);
        }
        // Runs after every wake-up, whether notified or timed out; the tick is handled only on a
        // pass where umbo_event_loop_process_expired_timers returns false.
        if(!umbo_event_loop_process_expired_timers(loop)) umbo_event_loop_process_tick(loop);
    }
}

void umbo_event_loop_subscribe_message_queue(UmboEventLoop* loop, UmboMessageQueue* queue,
                                             UmboEventLoopEvent event,
                                             UmboEventLoopEventCallback callback, void* context) {
    // The three subscribe calls differ only in the contract that supplies the object's link and
    // level.
    object_subscribe(loop, queue, &umbo_message_queue_event_loop_contract, event, callback, context);
}

void umbo_event_loop_subscribe_stream_buffer(UmboEventLoop* loop, UmboStreamBuffer* stream,
                                             UmboEventLoopEvent event,
                                             UmboEventLoopEventCallback callback, void* context) {
    object_subscribe(loop, stream, &umbo_stream_buffer_event_loop_contract, event, callback, context);
}

void umbo_event_loop_subscribe_semaphore(UmboEventLoop* loop, UmboSemaphore* semaphore,
                                         UmboEventLoopEvent event,
                                         UmboEventLoopEventCallback callback, void* context) {
    object_subscribe(loop, semaphore, &umbo_semaphore_event_loop_contract, event, callback, context);
}

void umbo_event_loop_unsubscribe(UmboEventLoop* loop, UmboEventLoopObject* object) {
    umbo_event_loop_check_owner(loop);
    // The map entry is removed first, so an object that is not subscribed crashes before any link
    // is touched.
    UmboEventLoopItem* item = map_remove(loop->tree, object);
    umbo_check(item != nullptr);
    umbo_check(item->owner == loop);

    bool free_now;
    {
        // The link slot and the waiting list change inside one critical section, so a notifier
        // running from an interrupt sees either the whole subscription or none of it.
        umbo::CriticalSection section;
        UmboEventLoopLink* link = item->contract->get_link(object);
        umbo_assert(link != nullptr);
        UmboEventLoopItem** slot = link_slot(link, direction_of(item));
        umbo_check(*slot == item);
        *slot = nullptr;
        if(item->waiting) {
            loop->waiting_list.remove(item);
            item->waiting = false;
        }
        // Comparing with current_item separates a callback's own unsubscribe from any other;
        // item_process frees that item once the callback returns.
        free_now = item != loop->current_item.load();
        if(!free_now) {
            // Unsubscribed from inside its own callback: released when the
            // callback has returned.
            umbo_assert(!item->waiting);
            item->owner = nullptr;
        }
    }
    if(free_now) item_free(item);
}

bool umbo_event_loop_is_subscribed(UmboEventLoop* loop, UmboEventLoopObject* object) {
    umbo_event_loop_check_owner(loop);
    return map_find(loop->tree, object) != nullptr;
}

void umbo_event_loop_set_custom_event_callback(UmboEventLoop* loop,
                                               UmboEventLoopCustomCallback callback,
                                               void* context) {
    umbo_event_loop_check_owner(loop);
    umbo_check(callback != nullptr);
    loop->custom.callback = callback;
    loop->custom.context = context;
    umbo::CriticalSection section;
    // Bits set while no callback was installed are delivered now by raising Custom.
    if(loop->custom.events != 0) umbo_event_loop_notify(loop, UmboEventLoopFlagCustom);
}

void umbo_event_loop_stop(UmboEventLoop* loop) {
    umbo_check(loop != nullptr);
    // Only raises Stop; the loop stops at its next wake-up and returns from umbo_event_loop_run.
    umbo_event_loop_notify(loop, UmboEventLoopFlagStop);
}

void umbo_event_loop_set_custom_event(UmboEventLoop* loop, uint32_t events) {
    umbo_check(loop != nullptr);
    umbo::CriticalSection section;
    // Bits accumulate until they are delivered: 0x1 and then 0x4 set before the loop runs reach
    // the callback once as 0x5.
    loop->custom.events |= events;
    umbo_event_loop_notify(loop, UmboEventLoopFlagCustom);
}

bool umbo_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    umbo_assert(context != nullptr);
    // Only UmboSignalExit is handled, by stopping the loop and returning true; any other signal
    // returns false.
    if(signal != UmboSignalExit) return false;
    umbo_event_loop_stop(static_cast<UmboEventLoop*>(context));
    return true;
}

void umbo_event_loop_link_notify(UmboEventLoopLink* link, UmboEventLoopEvent event) {
    umbo_assert(link != nullptr);
    umbo::CriticalSection section;
    UmboEventLoopItem* item;
    // In takes precedence when both direction bits are set, and neither crashes. A link with no
    // item in the chosen direction does nothing.
    if((event & UmboEventLoopEventIn) != 0) {
        item = link->item_in;
    } else if((event & UmboEventLoopEventOut) != 0) {
        item = link->item_out;
    } else {
        umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
    }
    if(item != nullptr) item_notify(item);
}

} // extern "C"
