// lwIP's operating-system layer on the Umbo core (types in
// include/arch/sys_arch.h): semaphores, mutexes, mailboxes and threads are
// core objects on the firmware heap; time is the core tick.
//
// Concurrency: lwIP calls these from its stack thread "LwipWorker" and from
// any task that posts to it or holds the core lock; never from an interrupt
// (sys_mbox_trypost_fromisr included: nothing here posts from one).

#include "lwip/opt.h"

#include "lwip/err.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/mutex.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/thread.h"
#include "umbo_hal/umbo_hal_random.h"

namespace {

// The protection mutex behind sys_arch_protect (recursive).
UmboMutex* protection = nullptr;

uint32_t wait_ticks(u32_t timeout_ms) {
    return timeout_ms == 0 ? UmboWaitForever : umbo_ms_to_ticks(timeout_ms);
}

// A thread started by sys_thread_new: lwIP's body and its argument.
struct ThreadWrapper {
    lwip_thread_fn function;
    void* argument;
};

// The wrapper is the body's own: it is read and freed first.
int32_t thread_body(void* context) {
    ThreadWrapper wrapper = *static_cast<ThreadWrapper*>(context);
    umbo_free(context);
    wrapper.function(wrapper.argument);
    return 0;
}

// The thread record is freed once the thread has stopped, from its own
// Stopped callback: the body must not free the record it runs on.
void thread_state_changed(UmboThread* thread, UmboThreadState state, void* context) {
    (void)context;
    if(state == UmboThreadStateStopped) umbo_thread_free(thread);
}

} // namespace

extern "C" {

void sys_init(void) {
    umbo_check(protection == nullptr);
    protection = umbo_mutex_alloc(UmboMutexTypeRecursive);
}

u32_t sys_now(void) {
    return umbo_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    umbo_check(umbo_mutex_acquire(protection, UmboWaitForever) == UmboStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t level) {
    (void)level;
    umbo_check(umbo_mutex_release(protection) == UmboStatusOk);
}

// ---- Mutexes -------------------------------------------------------------

err_t sys_mutex_new(sys_mutex_t* mutex) {
    umbo_check(mutex != nullptr && *mutex == nullptr);
    *mutex = umbo_mutex_alloc(UmboMutexTypeNormal);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    umbo_check(umbo_mutex_acquire(*mutex, UmboWaitForever) == UmboStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    umbo_check(umbo_mutex_release(*mutex) == UmboStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    umbo_mutex_free(*mutex);
    *mutex = nullptr;
}

// ---- Semaphores ----------------------------------------------------------

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    umbo_check(sem != nullptr && count <= 1);
    *sem = umbo_semaphore_alloc(1, count);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    // A signal on a semaphore already given changes nothing (binary).
    (void)umbo_semaphore_release(*sem);
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    UmboStatus status = umbo_semaphore_acquire(*sem, wait_ticks(timeout));
    if(status == UmboStatusErrorTimeout && timeout != 0) return SYS_ARCH_TIMEOUT;
    umbo_check(status == UmboStatusOk);
    return 1;
}

void sys_sem_free(sys_sem_t* sem) {
    umbo_semaphore_free(*sem);
    *sem = nullptr;
}

// ---- Mailboxes -------------------------------------------------------------

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    umbo_check(mbox != nullptr && size > 0);
    *mbox = umbo_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    umbo_check(umbo_message_queue_put(*mbox, &msg, UmboWaitForever) == UmboStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    return umbo_message_queue_put(*mbox, &msg, 0) == UmboStatusOk ? ERR_OK : ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    void* scratch = nullptr;
    void** slot = msg != nullptr ? msg : &scratch;
    UmboStatus status = umbo_message_queue_get(*mbox, slot, wait_ticks(timeout));
    if(timeout == 0) {
        umbo_check(status == UmboStatusOk);
        return 1;
    }
    if(status == UmboStatusErrorTimeout) {
        *slot = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    if(status != UmboStatusOk) umbo_crash("sys_arch_mbox_fetch: unexpected error");
    return 1;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* scratch = nullptr;
    void** slot = msg != nullptr ? msg : &scratch;
    if(umbo_message_queue_get(*mbox, slot, 0) != UmboStatusOk) {
        *slot = nullptr;
        return SYS_MBOX_EMPTY;
    }
    return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    umbo_message_queue_free(*mbox);
    *mbox = nullptr;
}

// ---- Threads ------------------------------------------------------------------

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* argument, int stack_size,
                            int priority) {
    (void)priority;
    umbo_check(function != nullptr && stack_size > 0);
    auto* wrapper = static_cast<ThreadWrapper*>(umbo_malloc(sizeof(ThreadWrapper)));
    wrapper->function = function;
    wrapper->argument = argument;
    UmboThread* thread =
        umbo_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), thread_body, wrapper);
    umbo_thread_set_state_callback(thread, thread_state_changed);
    umbo_thread_start(thread);
    return thread;
}

// ---- Core lock and random numbers ---------------------------------------------

void sys_check_core_locking(void) {
    // Before tcpip_init creates the core lock, only the initialising thread
    // runs the stack.
    if(lock_tcpip_core == nullptr) return;
    umbo_check_message(umbo_mutex_get_owner(lock_tcpip_core) == umbo_thread_get_current_id(),
                       "lwIP called without the core lock");
}

uint32_t sys_arch_random(void) {
    uint32_t value = 0;
    umbo_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

} // extern "C"
