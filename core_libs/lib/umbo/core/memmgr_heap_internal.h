/*
 * The heap allocator behind malloc/free (core-internal).
 *
 * First fit over a free list kept in address order, with coalescing of
 * neighbouring free blocks. Every block starts with an 8-byte header:
 *
 *   next  u32  link to the next free block, as an offset from the heap base
 *              (0 = none); always 0 while the block is allocated
 *   size  u32  whole block size including the header; the top bit marks an
 *              allocated block
 *
 * Storing the link as a 32-bit offset keeps the header at 8 bytes on a 64-bit
 * host too, so block sizes and the printed figures are the same as on the
 * device. The heap base lies one header below the first block, so a real
 * block never has offset 0.
 *
 * The class works over any region: the firmware's one heap (default_heap(),
 * over the port's heap region, set up on its first allocation) and private
 * instances over a caller's buffer (tests). Every operation runs under the
 * scheduler lock (umbo_kernel_lock); allocation and free are task context
 * only and crash with "memmgt in ISR" from an interrupt. Failures never
 * return: "malloc(0)", "out of memory", "FreeRTOS Assert" (a free of
 * something that is not an allocated block) or "umbo_assert failed" (a
 * pointer outside the region, a corrupt header).
 *
 * Under AddressSanitizer the headers and all free memory are poisoned and
 * only the requested bytes of a block are unpoisoned, so overruns and
 * use after free of firmware blocks are reported.
 */
#ifndef UMBO_CORE_MEMMGR_HEAP_INTERNAL_H
#define UMBO_CORE_MEMMGR_HEAP_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

namespace umbo {

class Heap {
public:
    /* Supplies the region on first use (the default heap). */
    using RegionSource = void (*)(uint8_t** start, size_t* size);
    /* Called under the scheduler lock after a block was handed out / before
     * a block is released; they may allocate and free themselves. */
    using AllocateHook = void (*)(void* payload, uint32_t block_size);
    using FreeHook = void (*)(void* payload);
    /* One free block: its header address and whole size. */
    struct FreeBlock {
        const void* header;
        uint32_t size;
    };
    using FreeBlockCallback = void (*)(const FreeBlock& block, void* context);

    static constexpr uint32_t kHeaderSize = 8;
    static constexpr uint32_t kAlignment = 8;
    static constexpr uint32_t kAllocatedBit = 0x80000000u;
    /* A free block is split only when it is larger than the wanted size by
     * more than this; smaller remainders stay with the block. */
    static constexpr uint32_t kMinimumBlockSize = 2 * kHeaderSize;
    /* Balance of a thread that is not traced. */
    static constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

    /* A heap with no region yet (init() gives it one).
     * Context: any. Locks: none. */
    constexpr Heap() = default;
    /* A heap that asks `source` for its region on first use and calls the
     * hooks after handing a block out and before releasing one.
     * Context: any. Locks: none. */
    constexpr Heap(RegionSource source, AllocateHook on_allocate, FreeHook on_free)
        : region_source_(source)
        , on_allocate_(on_allocate)
        , on_free_(on_free) {
    }
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    /* Sets the heap up over [start, start + size): the start is rounded up
     * to 8 bytes, the end marker sits at the 8-aligned top, everything in
     * between becomes one free block, zero-filled. The size must stay below
     * 2 GiB. Once (crash if already set up).
     * Context: task. Locks: scheduler lock. */
    void init(void* start, size_t size);
    /* Gives the region back (private instances): unpoisons it and forgets it.
     * No block of it may be used afterwards.
     * Context: task. Locks: scheduler lock. */
    void deinit();

    /* Zero-filled block of at least `size` bytes, 8-aligned; never null.
     * Context: task. Locks: scheduler lock. */
    void* allocate(size_t size);
    /* Releases a block; null is ignored.
     * Context: task. Locks: scheduler lock. */
    void deallocate(void* payload);
    /* New zero-filled block with the old contents (the smaller of the old
     * payload and `size`), the old block released; `size` 0 releases the
     * block and returns null.
     * Context: task. Locks: scheduler lock. */
    void* reallocate(void* payload, size_t size);

    /* Whether `payload` is the payload of a block that is allocated now.
     * Never crashes; for the allocation tracer.
     * Context: task. Locks: scheduler lock (held by the caller). */
    bool is_block_allocated(const void* payload) const;

    /* Whether the region has been set up.
     * Context: any. Locks: none. */
    bool is_initialised() const {
        return __atomic_load_n(&initialised_, __ATOMIC_ACQUIRE);
    }
    /* Bytes of the region; a crash before set-up.
     * Context: any. Locks: none. */
    size_t total_bytes() const;
    /* Free bytes now (0 before set-up).
     * Context: any. Locks: none. */
    size_t free_bytes() const {
        return __atomic_load_n(&free_bytes_, __ATOMIC_RELAXED);
    }
    /* Least free bytes ever seen (0 before set-up).
     * Context: any. Locks: none. */
    size_t minimum_ever_free_bytes() const {
        return __atomic_load_n(&minimum_ever_free_bytes_, __ATOMIC_RELAXED);
    }
    /* Lowest usable address (the first block's header); null before set-up.
     * Context: any. Locks: none. */
    const void* region_start() const {
        return is_initialised() ? reinterpret_cast<const void*>(base_ + kHeaderSize) : nullptr;
    }

    /* Largest free block, header included; 0 before set-up.
     * Context: task. Locks: scheduler lock. */
    size_t max_free_block() const;
    /* Reports every free block, lowest address first. The list is read in
     * small batches under the lock and the callback runs outside it, so the
     * callback may block, print or allocate; concurrent changes may show
     * between batches.
     * Context: task. Locks: scheduler lock. */
    void for_each_free_block(FreeBlockCallback callback, void* context) const;

private:
    struct BlockLink {
        uint32_t next;
        uint32_t size;
    };
    static_assert(sizeof(BlockLink) == 8, "the block header is 8 bytes");

    /* Sets the default heap up from its region source on first use; false
     * when there is none.
     * Context: task. Locks: scheduler lock (held by the caller). */
    bool set_up_locked();
    /* First fit: takes a block of `wanted` bytes (header included), splitting
     * off a large enough rest; false when none fits.
     * Context: task. Locks: scheduler lock (held by the caller). */
    bool take_block_locked(uint32_t wanted, void** payload, uint32_t* block_size);
    /* Links `block` into the address-ordered free list, merging neighbours.
     * Context: task. Locks: scheduler lock (held by the caller). */
    void insert_free_block_locked(BlockLink* block);
    /* Whether `payload` could be a block's payload inside the region.
     * Context: any. Locks: none. */
    bool holds_payload(const void* payload) const;
    /* The header of the allocated block at `payload`; crashes (after giving
     * `lock` back) when there is none.
     * Context: task. Locks: scheduler lock (held by the caller). */
    BlockLink* checked_block_locked(const void* payload, int32_t lock) const;
    /* Up to `capacity` free blocks above `after`, lowest address first.
     * Context: task. Locks: scheduler lock (held by the caller). */
    size_t collect_free_blocks(uintptr_t after, FreeBlock* out, size_t capacity) const;

    /* The block at link `offset`, null for 0.
     * Context: any. Locks: none. */
    BlockLink* link_target(uint32_t offset) const {
        return offset == 0 ? nullptr : reinterpret_cast<BlockLink*>(base_ + offset);
    }
    /* The link offset of `block`, 0 for null.
     * Context: any. Locks: none. */
    uint32_t link_offset(const BlockLink* block) const {
        return block == nullptr
                   ? 0u
                   : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) - base_);
    }

    RegionSource region_source_ = nullptr;
    AllocateHook on_allocate_ = nullptr;
    FreeHook on_free_ = nullptr;

    /* List head (outside the region, never linked to) and end marker. */
    BlockLink start_ = {0, 0};
    BlockLink* end_ = nullptr;
    uintptr_t base_ = 0;
    uint32_t region_size_ = 0;
    /* Written under the lock, read anywhere (the crash report): accessed
     * atomically. */
    bool initialised_ = false;
    uint32_t free_bytes_ = 0;
    uint32_t minimum_ever_free_bytes_ = 0;
};

/* The firmware's heap, over umbo_port_heap_region(), set up lazily by its
 * first allocation. Allocation tracing per thread hooks into this one only.
 * Context: any. Locks: none. */
Heap& default_heap();

/* The per-thread allocation tracing (memmgr_heap_trace.cpp), hooked into the
 * default heap: records a block the calling thread was handed out, forgets
 * one that is released. They allocate and free their maps themselves.
 * Context: task. Locks: scheduler lock (held by the caller). */
void heap_trace_allocation(void* payload, uint32_t block_size);
/* Context: task. Locks: scheduler lock (held by the caller). */
void heap_trace_free(void* payload);

} // namespace umbo

#endif /* UMBO_CORE_MEMMGR_HEAP_INTERNAL_H */
