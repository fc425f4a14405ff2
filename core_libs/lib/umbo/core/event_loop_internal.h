// Internals of the event loop shared by event_loop.cpp, event_loop_timer.cpp
// and event_loop_tick.cpp (and their tests). Not part of the core's API.
//
// Locking: the waiting list, the items' waiting links and `owner`, the link
// pointers inside the objects and `custom.events` are guarded by the core
// critical section, because interrupts and other threads notify the loop.
// Everything else (subscription map, timer queue, timer fields, tick slot,
// custom callback) belongs to the owner thread alone.
#ifndef UMBO_CORE_EVENT_LOOP_INTERNAL_H
#define UMBO_CORE_EVENT_LOOP_INTERNAL_H

#include "umbo/core/event_loop.h"
#include "umbo/core/event_loop_timer.h"
#include "umbo/core/thread.h"

#include <atomic>

// Bits of the owner's loop notification word (task-notification index 2).
constexpr uint32_t kUmboEventLoopNotifyIndex = 2;
constexpr uint32_t UmboEventLoopFlagEvent = 1;   // an item was appended to the waiting list
constexpr uint32_t UmboEventLoopFlagStop = 2;    // umbo_event_loop_stop
constexpr uint32_t UmboEventLoopFlagTimer = 4;   // a timer request was queued
constexpr uint32_t UmboEventLoopFlagPending = 8; // reserved: nothing queues pending calls
constexpr uint32_t UmboEventLoopFlagCustom = 16; // custom bits raised or callback installed
constexpr uint32_t UmboEventLoopFlagAll = 0x1F;

namespace umbo {

template <typename T> struct ListLinks {
    T* next;
    T* prev;
};

// Intrusive doubly-linked list; membership is tracked by the element.
template <typename T, ListLinks<T> T::* Links> struct IntrusiveList {
    T* head;
    T* tail;

    // Whether the list has no element.
    // Context: any. Locks: none.
    bool empty() const {
        return head == nullptr;
    }
    // Inserts `element` after `position`, or at the front when it is null.
    // Context: any. Locks: none.
    void insert_after(T* position, T* element) {
        ListLinks<T>& links = element->*Links;
        links.prev = position;
        links.next = position != nullptr ? (position->*Links).next : head;
        if(links.next != nullptr) {
            (links.next->*Links).prev = element;
        } else {
            tail = element;
        }
        if(position != nullptr) {
            (position->*Links).next = element;
        } else {
            head = element;
        }
    }
    // Appends `element`.
    // Context: any. Locks: none.
    void push_back(T* element) {
        insert_after(tail, element);
    }
    // Unlinks `element`, which must be in the list.
    // Context: any. Locks: none.
    void remove(T* element) {
        ListLinks<T>& links = element->*Links;
        if(links.prev != nullptr) {
            (links.prev->*Links).next = links.next;
        } else {
            head = links.next;
        }
        if(links.next != nullptr) {
            (links.next->*Links).prev = links.prev;
        } else {
            tail = links.prev;
        }
        links.next = nullptr;
        links.prev = nullptr;
    }
    // Unlinks and returns the first element, null when empty.
    // Context: any. Locks: none.
    T* pop_front() {
        T* element = head;
        if(element != nullptr) remove(element);
        return element;
    }
};

} // namespace umbo

// One subscription.
struct UmboEventLoopItem {
    UmboEventLoop* owner; // null once unsubscribed while its callback runs
    UmboEventLoopEvent event;
    UmboEventLoopObject* object;
    const UmboEventLoopContract* contract;
    UmboEventLoopEventCallback callback;
    void* callback_context;
    umbo::ListLinks<UmboEventLoopItem> waiting_links;
    bool waiting;
};

typedef uint8_t UmboEventLoopTimerRequest;
enum : uint8_t {
    UmboEventLoopTimerRequestNone = 0,
    UmboEventLoopTimerRequestStart = 1,
    UmboEventLoopTimerRequestStop = 2,
    UmboEventLoopTimerRequestFree = 3,
};

struct UmboEventLoopTimer {
    UmboEventLoop* owner;
    UmboEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;      // ticks of the current run
    uint32_t start_time;    // tick the current period started
    uint32_t next_interval; // interval of the last start request
    umbo::ListLinks<UmboEventLoopTimer> list_links;  // active list (when active)
    umbo::ListLinks<UmboEventLoopTimer> queue_links; // request queue (when request != None)
    UmboEventLoopTimerRequest request;
    std::atomic<bool> active; // read from any thread by is_running
    bool periodic;
};

typedef void (*UmboEventLoopTickCallback)(void* context);

// The loop's tick slot. Nothing in the core fills it; an empty slot (no
// callback) contributes nothing.
struct UmboEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    UmboEventLoopTickCallback callback;
    void* callback_context;
};

// Subscriptions ordered by object address: one entry per object.
struct UmboEventLoopSubscriptions {
    UmboEventLoopItem** items;
    uint32_t count;
    uint32_t capacity;
};

struct UmboEventLoop {
    UmboThreadId thread_id; // owner; fixed at alloc
    std::atomic<UmboEventLoopState> state;
    std::atomic<UmboEventLoopItem*> current_item; // item whose callback runs
    UmboEventLoopSubscriptions tree;
    umbo::IntrusiveList<UmboEventLoopItem, &UmboEventLoopItem::waiting_links> waiting_list;
    umbo::IntrusiveList<UmboEventLoopTimer, &UmboEventLoopTimer::list_links> timer_list;
    umbo::IntrusiveList<UmboEventLoopTimer, &UmboEventLoopTimer::queue_links> timer_queue;
    UmboEventLoopTick tick;
    struct {
        uint32_t events; // accumulated custom bits (critical section)
        UmboEventLoopCustomCallback callback;
        void* context;
    } custom;
};

// Raises `bits` in the owner's loop notification word. Any context.
// Context: any. Locks: none.
void umbo_event_loop_notify(UmboEventLoop* loop, uint32_t bits);

// Crashes unless the caller is the loop's owner thread.
// Context: task. Locks: none.
void umbo_event_loop_check_owner(UmboEventLoop* loop);

// Timers (event_loop_timer.cpp); owner thread only.
// Ticks until the earliest running timer is due; UmboWaitForever when none.
// Context: task. Locks: none.
uint32_t umbo_event_loop_get_timer_wait_time(UmboEventLoop* loop);
// Applies every queued request in request order.
// Context: task. Locks: critical section, scheduler lock (heap).
void umbo_event_loop_process_timer_queue(UmboEventLoop* loop);
// Fires the earliest timer if it is due; true when one fired.
// Context: task. Locks: critical section.
bool umbo_event_loop_process_expired_timers(UmboEventLoop* loop);

// Tick slot (event_loop_tick.cpp); owner thread only.
// Starts the tick slot's interval at the loop's start (nothing when empty).
// Context: task. Locks: none.
void umbo_event_loop_init_tick(UmboEventLoop* loop);
// Runs the tick slot's callback when it is due.
// Context: task. Locks: none.
void umbo_event_loop_process_tick(UmboEventLoop* loop);
// Ticks until the tick slot is due; UmboWaitForever when it is empty.
// Context: task. Locks: none.
uint32_t umbo_event_loop_get_tick_wait_time(UmboEventLoop* loop);

#endif // UMBO_CORE_EVENT_LOOP_INTERNAL_H
