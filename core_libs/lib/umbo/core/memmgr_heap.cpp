/*
 * The heap allocator (first fit, address-ordered free list, coalescing) and
 * the firmware's default heap. Per-thread allocation tracing is in
 * memmgr_heap_trace.cpp.
 */
#include "umbo/core/memmgr_heap.h"

#include <string.h>

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/memmgr_heap_internal.h"
#include "umbo/port/port.h"

/* ---- AddressSanitizer support ----------------------------------------------
 * Headers and free memory stay poisoned; a block's requested bytes are
 * unpoisoned while it is allocated. The allocator's own header accesses run
 * in functions the sanitizer does not instrument; the zero fills unpoison
 * first, because the sanitizer checks memset's range. */
#if defined(ORVEX_SANITIZER_ADDRESS) || defined(__SANITIZE_ADDRESS__)
#define UMBO_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UMBO_HEAP_ASAN 1
#endif
#endif

#ifdef UMBO_HEAP_ASAN
extern "C" void __asan_poison_memory_region(void const volatile* address, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* address, size_t size);
#define UMBO_HEAP_UNINSTRUMENTED __attribute__((no_sanitize_address))
#else
#define UMBO_HEAP_UNINSTRUMENTED
#endif

namespace {

inline void heap_poison(const void* address, size_t size) {
#ifdef UMBO_HEAP_ASAN
    __asan_poison_memory_region(address, size);
#else
    (void)address;
    (void)size;
#endif
}

inline void heap_unpoison(const void* address, size_t size) {
#ifdef UMBO_HEAP_ASAN
    __asan_unpoison_memory_region(address, size);
#else
    (void)address;
    (void)size;
#endif
}

inline uintptr_t address_of(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

/* Requests above this can never be served (the size's top bit is the
 * allocated mark). */
constexpr size_t kLargestRequest = 0x7FFFFFFFu;

} // namespace

namespace umbo {

/* ---- Set-up ---------------------------------------------------------------- */

UMBO_HEAP_UNINSTRUMENTED
void Heap::init(void* start, size_t size) {
    // The scheduler lock is taken before the set-up check, so two tasks setting the same heap up
    // are serialised and the second one hits the assertion.
    const int32_t lock = umbo_kernel_lock();
    umbo_assert(!is_initialised());
    umbo_assert(start != nullptr);

    const uintptr_t raw = address_of(start);
    // Rounds the start up to 8 bytes and takes the skipped bytes off the size; start 0x1003 and
    // size 0x105 give first 0x1008 and size 0x100.
    const uintptr_t first = (raw + (kAlignment - 1)) & ~static_cast<uintptr_t>(kAlignment - 1);
    umbo_assert(size > first - raw);
    size -= first - raw;
    // Four headers is the least accepted, and staying below kAllocatedBit keeps every block size
    // clear of the allocated mark.
    umbo_assert(size >= 4 * kHeaderSize && size < kAllocatedBit);
    // The end marker goes in the last 8-aligned header slot; in the example top is (0x1008 + 0x100
    // - 8) rounded down, 0x1100, so the one free block is 0xF8 bytes.
    const uintptr_t top = (first + size - kHeaderSize) & ~static_cast<uintptr_t>(kAlignment - 1);

    heap_unpoison(reinterpret_cast<void*>(first), size);
    memset(reinterpret_cast<void*>(first), 0, size);

    // The base lies one header below the first block, so that block's link offset is 8 and offset
    // 0 can only mean "none".
    base_ = first - kHeaderSize;
    end_ = reinterpret_cast<BlockLink*>(top);
    end_->next = 0;
    end_->size = 0;
    BlockLink* block = reinterpret_cast<BlockLink*>(first);
    block->size = static_cast<uint32_t>(top - first);
    block->next = link_offset(end_);
    start_.next = link_offset(block);
    start_.size = 0;
    // region_size_ also counts the end marker and alignment slack, while the free figures start at
    // the free block's size only.
    region_size_ = static_cast<uint32_t>(size);
    __atomic_store_n(&free_bytes_, block->size, __ATOMIC_RELAXED);
    __atomic_store_n(&minimum_ever_free_bytes_, block->size, __ATOMIC_RELAXED);

    heap_poison(reinterpret_cast<void*>(first), size);
    // Release store after every field is written, so a reader that sees initialised_ true through
    // the acquire load also sees the set-up region.
    __atomic_store_n(&initialised_, true, __ATOMIC_RELEASE);
    umbo_kernel_restore_lock(lock);
}

void Heap::deinit() {
    const int32_t lock = umbo_kernel_lock();
    if(is_initialised()) {
        heap_unpoison(reinterpret_cast<void*>(base_ + kHeaderSize), region_size_);
        __atomic_store_n(&initialised_, false, __ATOMIC_RELEASE);
        start_ = {0, 0};
        end_ = nullptr;
        base_ = 0;
        region_size_ = 0;
        __atomic_store_n(&free_bytes_, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&minimum_ever_free_bytes_, 0, __ATOMIC_RELAXED);
    }
    umbo_kernel_restore_lock(lock);
}

bool Heap::set_up_locked() {
    if(is_initialised()) {
        return true;
    }
    // A heap built with the default constructor has no source, so its allocations end in the
    // assertion crash until init() is called.
    if(region_source_ == nullptr) {
        return false;
    }
    uint8_t* start = nullptr;
    size_t size = 0;
    region_source_(&start, &size);
    init(start, size);
    return true;
}

size_t Heap::total_bytes() const {
    umbo_assert(is_initialised());
    return region_size_;
}

/* ---- Allocation -------------------------------------------------------------- */

UMBO_HEAP_UNINSTRUMENTED
bool Heap::take_block_locked(uint32_t wanted, void** payload, uint32_t* block_size) {
    // Quick reject: no block can be larger than all free bytes together, so the list walk is
    // skipped.
    if(wanted > __atomic_load_n(&free_bytes_, __ATOMIC_RELAXED)) {
        return false;
    }
    /* First fit; the end marker (size 0, no successor) stops the walk. */
    BlockLink* previous = &start_;
    BlockLink* block = link_target(start_.next);
    // The end marker has size 0 and next 0, so the walk always stops on it when no block fits.
    while(block->size < wanted && block->next != 0) {
        previous = block;
        block = link_target(block->next);
    }
    if(block == end_) {
        return false;
    }

    previous->next = block->next;
    block->next = 0;
    // Splits only when the rest would exceed 16 bytes: a 64-byte block and a wanted 40 leave a
    // 24-byte free rest, while a wanted 48 hands out all 64.
    if(block->size - wanted > kMinimumBlockSize) {
        BlockLink* rest = reinterpret_cast<BlockLink*>(address_of(block) + wanted);
        rest->size = block->size - wanted;
        rest->next = 0;
        block->size = wanted;
        insert_free_block_locked(rest);
    }

    // The free count and the low-water mark drop by the whole block, so bytes kept from a skipped
    // split count as used.
    const uint32_t free_bytes = __atomic_load_n(&free_bytes_, __ATOMIC_RELAXED) - block->size;
    __atomic_store_n(&free_bytes_, free_bytes, __ATOMIC_RELAXED);
    if(free_bytes < __atomic_load_n(&minimum_ever_free_bytes_, __ATOMIC_RELAXED)) {
        __atomic_store_n(&minimum_ever_free_bytes_, free_bytes, __ATOMIC_RELAXED);
    }
    *block_size = block->size;
    // The size is reported to the caller before the mark bit is set; next stays 0, which
    // checked_block_locked needs for an allocated block.
    block->size |= kAllocatedBit;
    *payload = reinterpret_cast<void*>(address_of(block) + kHeaderSize);
    return true;
}

void* Heap::allocate(size_t size) {
    // Checked before the lock is taken, so an interrupt never waits for the scheduler lock.
    if(umbo_kernel_is_irq_or_masked()) {
        umbo_crash("memmgt in ISR");
    }
    void* payload = nullptr;
    uint32_t block_size = 0;

    const int32_t lock = umbo_kernel_lock();
    const bool ready = set_up_locked();
    // Size 0 and oversized requests skip the search and leave payload null, which selects the
    // crash message below.
    if(ready && size != 0 && size <= kLargestRequest) {
        uint64_t wanted = static_cast<uint64_t>(size) + kHeaderSize;
        // Header added, then rounded up to 8: a request for 13 wants 21, rounded to 24.
        wanted = (wanted + (kAlignment - 1)) & ~static_cast<uint64_t>(kAlignment - 1);
        if(wanted < kAllocatedBit &&
           take_block_locked(static_cast<uint32_t>(wanted), &payload, &block_size) &&
           on_allocate_ != nullptr) {
            // The hook runs under the lock and only for a block that was actually handed out.
            on_allocate_(payload, block_size);
        }
    }
    umbo_kernel_restore_lock(lock);

    // The crashes come only after the lock is given back.
    if(!ready) {
        umbo_crash(UMBO_CRASH_MESSAGE_ASSERT);
    }
    if(payload == nullptr) {
        umbo_crash(size == 0 ? "malloc(0)" : "out of memory");
    }
    // Only the requested bytes become addressable; the rounding tail stays poisoned, so a 13-byte
    // block traps on byte 13.
    heap_unpoison(payload, size);
    memset(payload, 0, size);
    return payload;
}

/* ---- Free -------------------------------------------------------------------- */

bool Heap::holds_payload(const void* payload) const {
    if(!is_initialised()) {
        return false;
    }
    const uintptr_t header = address_of(payload) - kHeaderSize;
    // The check payload > kHeaderSize keeps the header subtraction from wrapping; the bounds keep
    // the header between the first block and the end marker.
    return address_of(payload) % kAlignment == 0 && address_of(payload) > kHeaderSize &&
           header >= base_ + kHeaderSize && header < address_of(end_);
}

/* The header of the allocated block at `payload`; crashes (after giving the
 * lock back) when there is none. */
UMBO_HEAP_UNINSTRUMENTED
Heap::BlockLink* Heap::checked_block_locked(const void* payload, int32_t lock) const {
    if(!holds_payload(payload)) {
        umbo_kernel_restore_lock(lock);
        umbo_crash(UMBO_CRASH_MESSAGE_ASSERT);
    }
    BlockLink* block = reinterpret_cast<BlockLink*>(address_of(payload) - kHeaderSize);
    // A free block always has a nonzero link, because even the end marker's offset is nonzero, so
    // next != 0 means the block is already on the free list.
    if((block->size & kAllocatedBit) == 0 || block->next != 0) {
        umbo_kernel_restore_lock(lock);
        umbo_crash("FreeRTOS Assert");
    }
    const uint32_t size = block->size & ~kAllocatedBit;
    // Rejects sizes that could not have come from allocate or that run past the end marker, before
    // the list is touched.
    if(size <= 7 || size - kHeaderSize >= region_size_ ||
       address_of(block) + size > address_of(end_)) {
        umbo_kernel_restore_lock(lock);
        umbo_crash(UMBO_CRASH_MESSAGE_ASSERT);
    }
    return block;
}

UMBO_HEAP_UNINSTRUMENTED
void Heap::deallocate(void* payload) {
    if(umbo_kernel_is_irq_or_masked()) {
        umbo_crash("memmgt in ISR");
    }
    if(payload == nullptr) {
        return;
    }
    const int32_t lock = umbo_kernel_lock();
    BlockLink* block = checked_block_locked(payload, lock);
    // The mark must be cleared before insertion, because coalescing adds sizes and the bit would
    // corrupt them.
    block->size &= ~kAllocatedBit;
    const uint32_t size = block->size;

    __atomic_store_n(&free_bytes_, __atomic_load_n(&free_bytes_, __ATOMIC_RELAXED) + size,
                     __ATOMIC_RELAXED);
    // The free hook sees the block still holding its data, before the zero fill and the poisoning.
    if(on_free_ != nullptr) {
        on_free_(payload);
    }
    heap_unpoison(payload, size - kHeaderSize);
    // The payload is zeroed here and insertion clears absorbed headers, so a free block holds only
    // zeros besides its header.
    memset(payload, 0, size - kHeaderSize);
    heap_poison(block, size);
    insert_free_block_locked(block);
    umbo_kernel_restore_lock(lock);
}

/* Links `block` into the address-ordered list, merging it with the free
 * blocks right below and right above it. Absorbed headers are cleared, so a
 * free block holds zeros apart from its own header. */
UMBO_HEAP_UNINSTRUMENTED
void Heap::insert_free_block_locked(BlockLink* block) {
    BlockLink* previous = &start_;
    // Stops at the first block not below `block`; the end marker is the highest address, so the
    // walk always ends.
    while(address_of(link_target(previous->next)) < address_of(block)) {
        previous = link_target(previous->next);
    }

    // start_ lives outside the region and is never merged; a block that ends exactly where `block`
    // starts absorbs it.
    if(previous != &start_ && address_of(previous) + previous->size == address_of(block)) {
        previous->size += block->size;
        block->size = 0;
        block->next = 0;
        block = previous;
    }

    BlockLink* following = link_target(previous->next);
    // The end marker is never merged, so it stays the list's last entry.
    if(following != end_ && address_of(block) + block->size == address_of(following)) {
        block->size += following->size;
        block->next = following->next;
        following->size = 0;
        following->next = 0;
    } else {
        block->next = link_offset(following);
    }

    // After a merge with the block below, `previous` is the merged block and its incoming link is
    // already right.
    if(previous != block) {
        previous->next = link_offset(block);
    }
}

/* ---- Reallocation ------------------------------------------------------------ */

UMBO_HEAP_UNINSTRUMENTED
void* Heap::reallocate(void* payload, size_t size) {
    if(size == 0) {
        deallocate(payload);
        return nullptr;
    }
    // The new block is taken while the old one is still held, so a resize needs room for both at
    // once.
    void* fresh = allocate(size);
    if(payload != nullptr) {
        const int32_t lock = umbo_kernel_lock();
        const BlockLink* block = checked_block_locked(payload, lock);
        // The old payload includes the rounding tail: a 13-byte request gave a 24-byte block and
        // so 16 bytes here.
        const size_t old_payload = ((block->size & ~kAllocatedBit) - kHeaderSize);
        umbo_kernel_restore_lock(lock);

        /* The old block is ours to release: its unrequested tail may be read. */
        heap_unpoison(payload, old_payload);
        // Copies the smaller of the two; a larger new size keeps zeros past the old bytes.
        memcpy(fresh, payload, old_payload < size ? old_payload : size);
        deallocate(payload);
    }
    return fresh;
}

/* ---- Inspection -------------------------------------------------------------- */

UMBO_HEAP_UNINSTRUMENTED
bool Heap::is_block_allocated(const void* payload) const {
    if(!holds_payload(payload)) {
        return false;
    }
    const BlockLink* block = reinterpret_cast<const BlockLink*>(address_of(payload) - kHeaderSize);
    // The same tests as checked_block_locked, answered with false instead of a crash.
    return (block->size & kAllocatedBit) != 0 && block->next == 0;
}

UMBO_HEAP_UNINSTRUMENTED
size_t Heap::max_free_block() const {
    size_t largest = 0;
    const int32_t lock = umbo_kernel_lock();
    if(is_initialised()) {
        for(const BlockLink* block = link_target(start_.next); block != end_;
            block = link_target(block->next)) {
            // Sizes include the header, so the largest free block is 8 bytes more than its usable
            // payload.
            if(block->size > largest) {
                largest = block->size;
            }
        }
    }
    umbo_kernel_restore_lock(lock);
    return largest;
}

UMBO_HEAP_UNINSTRUMENTED
size_t Heap::collect_free_blocks(uintptr_t after, FreeBlock* out, size_t capacity) const {
    size_t count = 0;
    if(!is_initialised()) {
        return 0;
    }
    for(const BlockLink* block = link_target(start_.next); block != end_ && count < capacity;
        block = link_target(block->next)) {
        // Only blocks strictly above `after` count, so each batch resumes past the last header
        // already reported.
        if(address_of(block) > after) {
            out[count].header = block;
            out[count].size = block->size;
            count++;
        }
    }
    return count;
}

void Heap::for_each_free_block(FreeBlockCallback callback, void* context) const {
    // With 40 free blocks the batches hold 16, 16 and 8; the short last batch ends the loop, and
    // exactly 16 blocks end it on an empty second batch.
    constexpr size_t kBatch = 16;
    uintptr_t after = 0;
    for(;;) {
        FreeBlock batch[kBatch];
        const int32_t lock = umbo_kernel_lock();
        const size_t count = collect_free_blocks(after, batch, kBatch);
        umbo_kernel_restore_lock(lock);
        for(size_t i = 0; i < count; i++) {
            callback(batch[i], context);
        }
        if(count < kBatch) {
            return;
        }
        after = address_of(batch[count - 1].header);
    }
}

} // namespace umbo

/* ---- The firmware's heap ------------------------------------------------------
 * Over the port's heap region, set up by its first allocation, with the
 * per-thread allocation tracing (memmgr_heap_trace.cpp) hooked in. */
namespace {

// constinit makes the instance constant-initialised, so it is valid before any static constructor
// runs and allocates.
constinit umbo::Heap default_heap_instance{umbo_port_heap_region, umbo::heap_trace_allocation,
                                           umbo::heap_trace_free};

} // namespace

umbo::Heap& umbo::default_heap() {
    return default_heap_instance;
}

/* ---- Heap inspection ------------------------------------------------------------ */

size_t memmgr_heap_get_max_free_block(void) {
    return default_heap_instance.max_free_block();
}

void memmgr_heap_printf_free_blocks(void) {
    default_heap_instance.for_each_free_block(
        [](const umbo::Heap::FreeBlock& block, void*) {
            // The callback runs outside the lock, so printf here may block or allocate.
            printf("A %p S %lu\r\n", block.header, static_cast<unsigned long>(block.size));
        },
        nullptr);
}
