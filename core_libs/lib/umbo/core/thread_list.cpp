/*
 * Keeps one row per kernel task across snapshots, keyed by thread handle and task number.
 * umbo_thread_list_get_or_insert finds or appends a row, the caller stamps its counters and tick,
 * and umbo_thread_list_process closes the snapshot. Closing drops unstamped rows and turns each
 * row's counter delta into a CPU share of the total run-time delta. Rows are heap blocks owned by
 * the list, freed on removal or with the list.
 */
#include "umbo/core/thread_list.h"

#include "umbo/core/check.h"
#include "umbo/port/nvic.h"

#include <new>

// Items in order of first appearance; lookup by task is a linear scan of
// that array, which is as fast as a map for the few dozen tasks the device
// runs and keeps one container.
struct UmboThreadList {
    // Row pointers kept in order of first appearance, since removal shifts rather than swaps.
    UmboThreadListItem** items;
    size_t size;
    size_t capacity;
    // Totals at the two latest snapshots; process shifts current into previous so each delta spans
    // one interval.
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

namespace {

void remove_at(UmboThreadList* list, size_t position) {
    free(list->items[position]);
    for(size_t i = position + 1; i < list->size; i++) list->items[i - 1] = list->items[i];
    list->size--;
}

} // namespace

extern "C" {

UmboThreadList* umbo_thread_list_alloc(void) {
    // Value-initialization zeroes every field: an empty list whose null items array the first
    // insert reallocates.
    return new(malloc(sizeof(UmboThreadList))) UmboThreadList();
}

void umbo_thread_list_free(UmboThreadList* list) {
    umbo_check(list != nullptr);
    for(size_t i = 0; i < list->size; i++) free(list->items[i]);
    free(list->items);
    free(list);
}

size_t umbo_thread_list_size(UmboThreadList* list) {
    umbo_check(list != nullptr);
    return list->size;
}

UmboThreadListItem* umbo_thread_list_get_at(UmboThreadList* list, size_t position) {
    umbo_check(list != nullptr);
    umbo_check(position < list->size);
    return list->items[position];
}

UmboThreadListItem* umbo_thread_list_get_or_insert(UmboThreadList* list, UmboThread* thread,
                                                   uint32_t number) {
    umbo_check(list != nullptr);
    for(size_t i = 0; i < list->size; i++) {
        UmboThreadListItem* item = list->items[i];
        // Both must match, so a reused thread address with a new number gets a fresh row.
        if(item->thread == thread && item->number == number) return item;
    }
    if(list->size == list->capacity) {
        // Capacity grows 16, 32, 64, ...
        list->capacity = list->capacity == 0 ? 16 : list->capacity * 2;
        list->items = static_cast<UmboThreadListItem**>(
            realloc(list->items, list->capacity * sizeof(UmboThreadListItem*)));
    }
    UmboThreadListItem* item = static_cast<UmboThreadListItem*>(malloc(sizeof(UmboThreadListItem)));
    item->thread = thread;
    item->number = number;
    list->items[list->size++] = item;
    return item;
}

void umbo_thread_list_process(UmboThreadList* list, uint32_t runtime, uint32_t tick) {
    umbo_assert(list != nullptr);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = umbo_nvic_isr_cycles_total();
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;

    size_t position = 0;
    while(position < list->size) {
        UmboThreadListItem* item = list->items[position];
        // Not stamped by this snapshot: the row is dropped and position stays, since the next row
        // shifted into it.
        if(item->tick != tick) {
            remove_at(list, position); // the task is gone
            continue;
        }
        uint32_t delta = item->counter_current - item->counter_previous;
        // A zero counter on either side means only one reading exists, so the share is 0.
        if(delta == 0 || item->counter_previous == 0 || item->counter_current == 0 ||
           runtime_delta == 0) {
            item->cpu = 0.0f;
        } else {
            // E.g. counter 1000 to 1500 over a run-time delta of 10000 gives 500 / 10000 * 100 = 5
            // %.
            item->cpu = static_cast<float>(delta) / static_cast<float>(runtime_delta) * 100.0f;
            if(item->cpu > 200.0f) item->cpu = 0.0f;
        }
        position++;
    }
}

float umbo_thread_list_get_isr_time(UmboThreadList* list) {
    umbo_check(list != nullptr);
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    if(runtime_delta == 0) return 0.0f;
    // E.g. 2000 interrupt cycles over a run-time delta of 10000 gives 0.2.
    return static_cast<float>(list->isr_current - list->isr_previous) / static_cast<float>(runtime_delta);
}

} // extern "C"
