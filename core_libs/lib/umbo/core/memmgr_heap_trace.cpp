/*
 * Per-thread allocation tracing of the firmware's heap: the maps of the
 * blocks each traced thread holds. The maps are hash maps on the heap
 * itself, so this file sits above the allocator (memmgr_heap.cpp), which
 * only calls the two hooks.
 */
#include "umbo/core/memmgr_heap.h"

#include "umbo/core/check.h"
#include "umbo/core/hash_map.h"
#include "umbo/core/kernel.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/memmgr_heap_internal.h"
#include "umbo/core/thread.h"

/* Every traced thread has a map from block payload address to the block size
 * recorded when it allocated the block. The maps live on the heap themselves;
 * the depth counter keeps their own allocations out of them. Touched only
 * under the scheduler lock. */
namespace {

using AllocationMap = umbo::HashMap<uintptr_t, uint32_t>;
using ThreadMap = umbo::HashMap<UmboThreadId, AllocationMap*>;

/* The thread map is built in static storage on first use and never
 * destroyed: the heap outlives every exit path. */
alignas(ThreadMap) unsigned char thread_dict_storage[sizeof(ThreadMap)];
ThreadMap* memmgr_heap_thread_dict = nullptr;
uint32_t memmgr_heap_thread_trace_depth = 0;

inline uintptr_t address_of(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

ThreadMap& thread_dict() {
    if(memmgr_heap_thread_dict == nullptr) {
        memmgr_heap_thread_dict = new(thread_dict_storage) ThreadMap();
    }
    return *memmgr_heap_thread_dict;
}

AllocationMap* find_thread_map(UmboThreadId id) {
    if(memmgr_heap_thread_dict == nullptr) {
        return nullptr;
    }
    AllocationMap** map = memmgr_heap_thread_dict->find(id);
    return map != nullptr ? *map : nullptr;
}

AllocationMap* current_thread_map() {
    if(memmgr_heap_thread_trace_depth != 0 || memmgr_heap_thread_dict == nullptr ||
       memmgr_heap_thread_dict->empty()) {
        return nullptr;
    }
    UmboThreadId id = umbo_thread_get_current_id();
    return id != nullptr ? find_thread_map(id) : nullptr;
}

} // namespace

void umbo::heap_trace_allocation(void* payload, uint32_t block_size) {
    if(AllocationMap* map = current_thread_map()) {
        memmgr_heap_thread_trace_depth++;
        map->insert(address_of(payload), block_size);
        memmgr_heap_thread_trace_depth--;
    }
}

void umbo::heap_trace_free(void* payload) {
    if(AllocationMap* map = current_thread_map()) {
        memmgr_heap_thread_trace_depth++;
        map->erase(address_of(payload));
        memmgr_heap_thread_trace_depth--;
    }
}

void memmgr_heap_enable_thread_trace(UmboThreadId id) {
    const int32_t lock = umbo_kernel_lock();
    memmgr_heap_thread_trace_depth++;
    umbo_check(find_thread_map(id) == nullptr);
    AllocationMap* map = new(umbo_malloc(sizeof(AllocationMap))) AllocationMap();
    thread_dict().insert(id, map);
    memmgr_heap_thread_trace_depth--;
    umbo_kernel_restore_lock(lock);
}

void memmgr_heap_disable_thread_trace(UmboThreadId id) {
    const int32_t lock = umbo_kernel_lock();
    memmgr_heap_thread_trace_depth++;
    AllocationMap* map = find_thread_map(id);
    umbo_check(map != nullptr);
    thread_dict().erase(id);
    map->~AllocationMap();
    umbo_free(map);
    memmgr_heap_thread_trace_depth--;
    umbo_kernel_restore_lock(lock);
}

size_t memmgr_heap_get_thread_memory(UmboThreadId id) {
    size_t balance = umbo::Heap::kUnknownSize;
    const umbo::Heap& heap = umbo::default_heap();
    const int32_t lock = umbo_kernel_lock();
    memmgr_heap_thread_trace_depth++;
    if(const AllocationMap* map = find_thread_map(id)) {
        balance = 0;
        /* Blocks another thread freed meanwhile are no longer allocated. */
        map->for_each([&](uintptr_t address, uint32_t size) {
            if(address != 0 && heap.is_block_allocated(reinterpret_cast<const void*>(address))) {
                balance += size;
            }
        });
    }
    memmgr_heap_thread_trace_depth--;
    umbo_kernel_restore_lock(lock);
    return balance;
}
