/*
 * Implements the event flag as a bit word plus a list of waiting tasks, both guarded by the
 * monitor of its kernel object. A waiter puts a record on its own stack, links it in and sleeps on
 * the monitor. set_bits walks that list, marks and unlinks each satisfied waiter, clears the bits
 * they consume and wakes all sleepers so each can check its own record. From a task, set, clear
 * and a successful wait take a hold on the object under the monitor and release it only after
 * telling the event loop link: In for set, Out for clear and wait. From an interrupt or with
 * interrupts masked, set and clear are queued through umbo_port_pend_function_call and applied
 * later without a hold, and the link is told at once.
 */
#include "umbo/core/event_flag.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel_object_internal.h"

#include <new>

namespace {

// Because only bits 0 to 23 can be used, flag values never match the UmboFlagError* codes, which
// all have bit 31 set.
constexpr uint32_t kReservedBits = 0xFF000000u;

// A task waiting on the flag; lives on the waiter's stack.
struct Waiter {
    uint32_t flags;
    uint32_t options;
    uint32_t result;
    bool satisfied;
    Waiter* next;
};

// Bit 0 of options selects all over any. With bits 0x6 and flags 0x3, all gives 0x2 != 0x3, so the
// wait is not met; any gives 0x2, so it is met.
bool condition_met(uint32_t bits, uint32_t flags, uint32_t options) {
    if(options & UmboFlagWaitAll) return (bits & flags) == flags;
    return (bits & flags) != 0;
}

} // namespace

struct UmboEventFlag {
    umbo::KernelObject object;
    uint32_t bits;
    Waiter* waiters;
};

namespace {

// Sets bits and releases every waiter the new value satisfies, clearing what
// they consume before returning the value left. With `hold`, the flag stays
// held for the caller's link notification. Task context.
uint32_t set_bits(UmboEventFlag* flag, uint32_t flags, bool hold) {
    umbo::MonitorLock lock(&flag->object.monitor);
    if(hold) umbo::hold_for_notify(&flag->object);
    flag->bits |= flags;
    uint32_t consumed = 0;
    Waiter** link = &flag->waiters;
    while(*link != nullptr) {
        Waiter* waiter = *link;
        if(condition_met(flag->bits, waiter->flags, waiter->options)) {
            waiter->result = flag->bits;
            waiter->satisfied = true;
            if(!(waiter->options & UmboFlagNoClear)) consumed |= waiter->flags;
            *link = waiter->next;
        } else {
            link = &waiter->next;
        }
    }
    // Consumed bits are cleared only after the whole list has been checked, so two waiters on bit
    // 0x1 are both released by a single set of 0x1.
    flag->bits &= ~consumed;
    lock.notify_all();
    return flag->bits;
}

uint32_t clear_bits(UmboEventFlag* flag, uint32_t flags, bool hold) {
    umbo::MonitorLock lock(&flag->object.monitor);
    if(hold) umbo::hold_for_notify(&flag->object);
    uint32_t before = flag->bits;
    flag->bits &= ~flags;
    return before;
}

void deferred_set(void* flag, uint32_t flags) {
    set_bits(static_cast<UmboEventFlag*>(flag), flags, false);
}

void deferred_clear(void* flag, uint32_t flags) {
    clear_bits(static_cast<UmboEventFlag*>(flag), flags, false);
}

} // namespace

extern "C" {

UmboEventFlag* umbo_event_flag_alloc(void) {
    umbo_check_task_context();
    UmboEventFlag* flag = new(malloc(sizeof(UmboEventFlag))) UmboEventFlag();
    umbo::kernel_object_init(&flag->object);
    return flag;
}

void umbo_event_flag_free(UmboEventFlag* flag) {
    umbo_check_task_context();
    umbo_check(flag != nullptr);
    umbo::kernel_object_destroy(&flag->object);
    flag->~UmboEventFlag();
    free(flag);
}

uint32_t umbo_event_flag_set(UmboEventFlag* flag, uint32_t flags) {
    umbo_check(flag != nullptr);
    umbo_check((flags & kReservedBits) == 0);
    umbo::CriticalSection section;
    // On this path the value returned is the requested bits, not the flag's bits, because the set
    // itself runs later.
    if(umbo_kernel_is_irq_or_masked()) {
        uint32_t result =
            umbo_port_pend_function_call(deferred_set, flag, flags) ? flags : UmboFlagErrorResource;
        if(result & flags) umbo_event_loop_link_notify(&flag->object.event_loop_link, UmboEventLoopEventIn);
        return result;
    }
    // A waiter released here may free the flag at once: hold it until the
    // link has been told.
    uint32_t result = set_bits(flag, flags, true);
    // A waiter that consumes every set bit leaves nothing to notify: with one waiter on 0x1, a set
    // of 0x1 returns 0 and only the hold is released.
    if(result & flags) {
        umbo::notify_and_release(&flag->object, UmboEventLoopEventIn);
    } else {
        umbo::release_hold(&flag->object);
    }
    return result;
}

uint32_t umbo_event_flag_clear(UmboEventFlag* flag, uint32_t flags) {
    umbo_check(flag != nullptr);
    umbo_check((flags & kReservedBits) == 0);
    umbo::CriticalSection section;
    if(umbo_kernel_is_irq_or_masked()) {
        uint32_t result;
        {
            umbo::MonitorLock lock(&flag->object.monitor);
            result = flag->bits;
        }
        if(!umbo_port_pend_function_call(deferred_clear, flag, flags)) result = UmboFlagErrorResource;
        if(result & flags) umbo_event_loop_link_notify(&flag->object.event_loop_link, UmboEventLoopEventOut);
        return result;
    }
    uint32_t result = clear_bits(flag, flags, true);
    // Out is raised only when a cleared bit was set before. Bits 0x5 cleared by 0x2 give 0x5 & 0x2
    // = 0, so nothing is notified.
    if(result & flags) {
        umbo::notify_and_release(&flag->object, UmboEventLoopEventOut);
    } else {
        umbo::release_hold(&flag->object);
    }
    return result;
}

uint32_t umbo_event_flag_wait(UmboEventFlag* flag, uint32_t flags, uint32_t options,
                              uint32_t timeout) {
    umbo_check_task_context();
    umbo_check(flag != nullptr);
    umbo_check((flags & kReservedBits) == 0);
    uint32_t result;
    {
        umbo::MonitorLock lock(&flag->object.monitor);
        if(condition_met(flag->bits, flags, options)) {
            result = flag->bits;
            if(!(options & UmboFlagNoClear)) flag->bits &= ~flags;
            umbo::hold_for_notify(&flag->object);
        } else if(timeout == 0) {
            return UmboFlagErrorResource;
        } else {
            Waiter waiter{flags, options, 0, false, flag->waiters};
            flag->waiters = &waiter;
            if(lock.wait_until(umbo_port_deadline(timeout), [&waiter] { return waiter.satisfied; })) {
                result = waiter.result;
                umbo::hold_for_notify(&flag->object);
            } else {
                // This runs still under the monitor, so set_bits cannot release the record while
                // it is unlinked, before its stack frame goes away.
                for(Waiter** link = &flag->waiters; *link != nullptr; link = &(*link)->next) {
                    if(*link == &waiter) {
                        *link = waiter.next;
                        break;
                    }
                }
                return UmboFlagErrorTimeout;
            }
        }
    }
    umbo::notify_and_release(&flag->object, UmboEventLoopEventOut);
    return result;
}

} // extern "C"
