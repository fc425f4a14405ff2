// Tests of the firmware heap: block arithmetic, first fit, splitting and
// coalescing on private heaps over test buffers; the global functions,
// tracing and the fatal paths on the firmware's heap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/umbo_port_sim.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/memmgr_heap.h"
#include "umbo/core/memmgr_heap_internal.h"
#include "umbo/core/thread.h"

namespace {

// Exit status that every fatal path below must end the process with; EXPECT_EXIT checks it
// together with the crash text.
constexpr int kCrashStatus = 70;
// Size of the private heaps in the exhaustion tests and the least total the firmware heap must
// report; 8 bytes go to the end marker, which leaves 205,336 free.
constexpr size_t kTargetHeapSize = 205344;

// A free block as the tests compare it: header offset from the region start and whole block size,
// header included; operator== is what lets ElementsAre match lists of them.
struct Block {
    size_t offset; // of the header, from the first block
    uint32_t size;
    bool operator==(const Block& other) const {
        return offset == other.offset && size == other.size;
    }
};

// gtest uses this to print a mismatching Block as {offset, size} instead of raw bytes.
void PrintTo(const Block& block, std::ostream* os) {
    *os << "{" << block.offset << ", " << block.size << "}";
}

// A heap over a buffer of the test's own.
class PrivateHeap {
public:
    // Storage is rounded up to whole uint64_t words, so the buffer is 8-byte aligned and holds at
    // least size bytes; for example 509 gives 64 words, which is 512 bytes.
    explicit PrivateHeap(size_t size)
        : storage_(new uint64_t[(size + 7) / 8]) {
        heap_.init(storage_.get(), size);
    }
    // deinit runs in the destructor body, before either member is destroyed, so the heap is torn
    // down while its buffer still exists.
    ~PrivateHeap() {
        heap_.deinit();
    }

    // Lets tests write heap->allocate(...) straight on the wrapped heap.
    umbo::Heap* operator->() {
        return &heap_;
    }
    umbo::Heap& heap() {
        return heap_;
    }

    // Offset of a block's header from the first block.
    size_t header_offset(const void* payload) const {
        // Payload address minus the 8-byte header minus the aligned region start; the first
        // block's payload sits at start + 8 and gives 0.
        return reinterpret_cast<uintptr_t>(payload) - umbo::Heap::kHeaderSize -
               reinterpret_cast<uintptr_t>(heap_.region_start());
    }

    // Free blocks in the order for_each_free_block reports them; the expectations below rely on
    // that order being ascending by address.
    std::vector<Block> free_blocks() const {
        struct Collector {
            const PrivateHeap* owner;
            std::vector<Block> blocks;
        } collector{this, {}};
        // The lambda captures nothing, so it converts to the plain function pointer the heap
        // takes; the vector and the owner reach it through the void* context.
        heap_.for_each_free_block(
            [](const umbo::Heap::FreeBlock& block, void* context) {
                auto* c = static_cast<Collector*>(context);
                c->blocks.push_back(
                    {reinterpret_cast<uintptr_t>(block.header) -
                         reinterpret_cast<uintptr_t>(c->owner->heap_.region_start()),
                     block.size});
            },
            &collector);
        return collector.blocks;
    }

private:
    // Declared before heap_, so the buffer is built first and destroyed last.
    std::unique_ptr<uint64_t[]> storage_;
    umbo::Heap heap_;
};

using ::testing::ElementsAre;

// One free block from offset 0 covers everything but the 8-byte end marker, and the low-water mark
// starts at that same free size.
TEST(MemmgrHeap, SetUpCoversTheRegionUpToTheEndMarker) {
    PrivateHeap heap(kTargetHeapSize);
    EXPECT_EQ(heap->total_bytes(), kTargetHeapSize);
    EXPECT_EQ(heap->free_bytes(), kTargetHeapSize - 8);
    EXPECT_EQ(heap->minimum_ever_free_bytes(), kTargetHeapSize - 8);
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{0, kTargetHeapSize - 8}));
}

TEST(MemmgrHeap, UnalignedRegionStartIsRoundedUp) {
    std::unique_ptr<uint64_t[]> storage(new uint64_t[64]);
    umbo::Heap heap;
    // The buffer is 512 bytes, so 3 + 509 ends exactly at its end.
    heap.init(reinterpret_cast<uint8_t*>(storage.get()) + 3, 509);
    // 5 bytes lost to alignment: 504 left, end marker at 496.
    EXPECT_EQ(heap.total_bytes(), 504u);
    EXPECT_EQ(heap.free_bytes(), 496u);
    // The region start is rounded up from the misaligned pointer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap.region_start()) % 8, 0u);
    heap.deinit();
}

// Block size = request + 8-byte header, rounded up to 8.
TEST(MemmgrHeap, BlockSizeIsRequestPlusHeaderRoundedToEight) {
    struct Case {
        size_t request;
        uint32_t block;
    };
    // Block = request + 8, rounded up to a multiple of 8: 9 + 8 = 17 becomes 24, while 8 + 8 = 16
    // is already a multiple.
    const Case cases[] = {{1, 16}, {7, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // A fresh heap for each case, so each block starts at offset 0 with 504 bytes free.
        PrivateHeap heap(512);
        void* p = heap->allocate(c.request);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(heap.header_offset(p), 0u);
        EXPECT_EQ(heap->free_bytes(), 504u - c.block);
        // The remainder is split off right behind the block: a request of 100 takes 112 and leaves
        // a 392-byte free block at 112.
        EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{c.block, 504u - c.block}));
        heap->deallocate(p);
        EXPECT_EQ(heap->free_bytes(), 504u);
    }
}

// A scripted sequence on a 512-byte heap (one 504-byte free block), checked
// against the free-block listing after every step.
TEST(MemmgrHeap, FirstFitSplitsOnlyAboveSixteenAndCoalescesNeighbours) {
    PrivateHeap heap(512);
    void* a = heap->allocate(24); // 32 @ 0
    void* b = heap->allocate(56); // 64 @ 32
    void* c = heap->allocate(24); // 32 @ 96
    void* d = heap->allocate(8);  // 16 @ 128
    EXPECT_EQ(heap.header_offset(a), 0u);
    EXPECT_EQ(heap.header_offset(b), 32u);
    EXPECT_EQ(heap.header_offset(c), 96u);
    EXPECT_EQ(heap.header_offset(d), 128u);
    // 504 - (32 + 64 + 32 + 16) = 360 left in one block at 144.
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{144, 360}));

    heap->deallocate(b);
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{32, 64}, Block{144, 360}));
    // d spans 128..144, right below the free block at 144, so the result is 16 + 360 = 376 at 128.
    heap->deallocate(d); // merges with the free block above it
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{32, 64}, Block{128, 376}));

    // First fit takes the lower block although the upper one fits too; it is
    // 16 bytes larger than wanted (48), so it is handed out whole.
    void* e = heap->allocate(40);
    EXPECT_EQ(heap.header_offset(e), 32u);
    // Held: a 32 + e 64 + c 32 = 128, so 504 - 128 = 376.
    EXPECT_EQ(heap->free_bytes(), 376u);
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{128, 376}));
    heap->deallocate(e);
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{32, 64}, Block{128, 376}));

    // 24 bytes over the wanted 40: split.
    void* f = heap->allocate(32);
    EXPECT_EQ(heap.header_offset(f), 32u);
    // 32 + 8 = 40 taken from the 64-byte hole; 24 remains at 72, more than 16, so it is kept as a
    // free block.
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{72, 24}, Block{128, 376}));

    heap->deallocate(a); // no free neighbour
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{0, 32}, Block{72, 24}, Block{128, 376}));
    heap->deallocate(c); // merges below and above
    // c (96..128) sits between the 24 bytes at 72 and the 376 at 128: 24 + 32 + 376 = 432 at 72.
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{0, 32}, Block{72, 432}));
    EXPECT_EQ(heap->max_free_block(), 432u);
    heap->deallocate(f); // closes the last gap
    // f (32..72) joins 0..32 and 72..504 into the whole 504.
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{0, 504}));
    EXPECT_EQ(heap->max_free_block(), 504u);

    EXPECT_EQ(heap->free_bytes(), 504u);
    // The lowest point was with a to d all held (360); later states never went lower, for example
    // 400 free while a, f and c were held.
    EXPECT_EQ(heap->minimum_ever_free_bytes(), 360u);
}

TEST(MemmgrHeap, MaxFreeBlockReportsTheMergedSize) {
    PrivateHeap heap(512);
    void* a = heap->allocate(40);     // 48 @ 0
    void* b = heap->allocate(40);     // 48 @ 48
    void* guard = heap->allocate(8);  // 16 @ 96
    // 384 + 8 = 392 is exactly what remains after 48 + 48 + 16, so no free block is left.
    void* rest = heap->allocate(384); // the remaining 392
    EXPECT_EQ(heap->max_free_block(), 0u);
    heap->deallocate(a);
    heap->deallocate(b);
    // a and b are neighbours and merge into 96; guard keeps them apart from rest.
    EXPECT_EQ(heap->max_free_block(), 96u);
    heap->deallocate(guard);
    heap->deallocate(rest);
    // With guard and rest freed, every block merges back into one.
    EXPECT_EQ(heap->max_free_block(), 504u);
}

TEST(MemmgrHeap, BlocksAreZeroFilled) {
    PrivateHeap heap(512);
    auto* p = static_cast<uint8_t*>(heap->allocate(64));
    // A fresh block comes back all zeros.
    EXPECT_THAT(std::vector<uint8_t>(p, p + 64), ::testing::Each(0));
    memset(p, 0xA5, 64);
    heap->deallocate(p);
    // Same block again (first fit): the allocation clears the 60 requested
    // bytes, the free cleared the whole payload.
    auto* q = static_cast<uint8_t*>(heap->allocate(60));
    // ASSERT, because the check below depends on getting back the block that was filled with 0xA5.
    ASSERT_EQ(q, p);
    EXPECT_THAT(std::vector<uint8_t>(q, q + 60), ::testing::Each(0));
    // The whole old payload travels with a reallocation, tail included.
    auto* r = static_cast<uint8_t*>(heap->reallocate(q, 64));
    EXPECT_THAT(std::vector<uint8_t>(r, r + 64), ::testing::Each(0));
    heap->deallocate(r);
}

TEST(MemmgrHeap, ReallocateCopiesTheSmallerSizeAndFreesTheOldBlock) {
    PrivateHeap heap(1024);
    const size_t empty = heap->free_bytes();

    auto* p = static_cast<char*>(heap->reallocate(nullptr, 10)); // as allocate(10)
    ASSERT_NE(p, nullptr);
    // 10 + 8 = 18 rounds up to 24.
    EXPECT_EQ(heap->free_bytes(), empty - 24);
    memcpy(p, "abcdefghij", 10);

    // 100 + 8 = 108 rounds up to 112; the old 24-byte block is freed, so only 112 stays in use.
    auto* grown = static_cast<char*>(heap->reallocate(p, 100));
    EXPECT_EQ(std::string(grown, 10), "abcdefghij");
    // Bytes past the 10 copied ones are zero, as for any fresh block.
    EXPECT_THAT(std::vector<char>(grown + 10, grown + 100), ::testing::Each(0));
    EXPECT_EQ(heap->free_bytes(), empty - 112);

    // The new 16-byte block comes from the 24-byte hole the first block
    // left; only 8 bytes over, so the hole is handed out whole.
    auto* shrunk = static_cast<char*>(heap->reallocate(grown, 4));
    EXPECT_EQ(heap.header_offset(shrunk), 0u);
    EXPECT_EQ(std::string(shrunk, 4), "abcd");
    // The whole 24-byte hole is taken and the 112-byte block is freed, so 24 is in use again.
    EXPECT_EQ(heap->free_bytes(), empty - 24);

    // A reallocation to size 0 frees the block and returns null.
    EXPECT_EQ(heap->reallocate(shrunk, 0), nullptr);
    EXPECT_EQ(heap->free_bytes(), empty);
    // Every block has merged back into the single initial one.
    EXPECT_THAT(heap.free_blocks(), ElementsAre(Block{0, static_cast<uint32_t>(empty)}));
}

TEST(MemmgrHeap, ExactFitExhaustsTheTargetSizedHeap) {
    PrivateHeap heap(kTargetHeapSize);
    // 205,328 + 8 = 205,336 matches the only free block exactly, so nothing is split off.
    void* all = heap->allocate(kTargetHeapSize - 16); // block of 205,336
    EXPECT_EQ(heap->free_bytes(), 0u);
    EXPECT_EQ(heap->minimum_ever_free_bytes(), 0u);
    EXPECT_TRUE(heap.free_blocks().empty());
    // EXPECT_EXIT runs the statement in a child process; this heap is unchanged here, so the
    // deallocate below still finds the block.
    EXPECT_EXIT(heap->allocate(1), testing::ExitedWithCode(kCrashStatus), "out of memory");
    heap->deallocate(all);
    EXPECT_EQ(heap->free_bytes(), kTargetHeapSize - 8);
}

TEST(MemmgrHeap, RequestLargerThanTheHeapIsOutOfMemory) {
    PrivateHeap heap(kTargetHeapSize);
    // Wanted 205,344 > 205,336 free.
    EXPECT_EXIT(heap->allocate(kTargetHeapSize - 15), testing::ExitedWithCode(kCrashStatus),
                "out of memory");
    // Fragmented: enough free bytes in total, no block large enough.
    void* a = heap->allocate(100000);
    // The returned pointer is dropped; the block stays allocated, which keeps the two holes apart.
    heap->allocate(8);
    heap->deallocate(a);
    EXPECT_GT(heap->free_bytes(), 150000u);
    EXPECT_EXIT(heap->allocate(150000), testing::ExitedWithCode(kCrashStatus), "out of memory");
}

// ---- The firmware heap through the global functions ------------------------------

TEST(Memmgr, GlobalFunctionsServeZeroFilledAlignedBlocks) {
    auto* p = static_cast<uint8_t*>(umbo_malloc(13));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    // The first umbo_malloc has already run, so the firmware heap is set up by now.
    EXPECT_TRUE(memmgr_heap_is_initialised());
    EXPECT_GE(memmgr_get_total_heap(), kTargetHeapSize);
    EXPECT_LE(memmgr_get_free_heap(), memmgr_get_total_heap());
    // The low-water mark can never be above the current free amount.
    EXPECT_LE(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());

    auto* c = static_cast<uint32_t*>(umbo_calloc(5, sizeof(uint32_t)));
    EXPECT_THAT(std::vector<uint32_t>(c, c + 5), ::testing::Each(0u));

    char* copy = umbo_strdup("heap");
    EXPECT_STREQ(copy, "heap");
    EXPECT_NE(copy, static_cast<const void*>("heap"));

    void* pooled = memmgr_alloc_from_pool(32);
    EXPECT_NE(pooled, nullptr);
    // The pool getters report zero, yet the pool call still returns a block, and umbo_free
    // releases it like any other.
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);

    auto* r = static_cast<uint8_t*>(umbo_realloc(nullptr, 10));
    ASSERT_NE(r, nullptr);
    // umbo_realloc to size 0 frees the block and returns null.
    EXPECT_EQ(umbo_realloc(r, 0), nullptr);

    // Freeing null returns without a crash.
    umbo_free(nullptr);
    umbo_free(pooled);
    umbo_free(copy);
    umbo_free(c);
    umbo_free(p);
}

TEST(Memmgr, PrintedFreeBlocksAreListedInAddressOrder) {
    std::string out;
    // Captures printed output into out; the capture-less lambda converts to the callback's
    // function pointer type.
    umbo_thread_set_stdout_callback(
        [](const char* data, size_t size, void* context) {
            static_cast<std::string*>(context)->append(data, size);
        },
        &out);
    // Free a block between two allocated ones.
    void* a = umbo_malloc(64);
    void* gap = umbo_malloc(64);
    void* b = umbo_malloc(64);
    // gap is freed while a and b are still held, so its block cannot merge with them.
    umbo_free(gap);
    memmgr_heap_printf_free_blocks();
    // Read while a and b are still held, so it describes the same heap state as the printed list.
    const size_t largest = memmgr_heap_get_max_free_block();
    // Flushes buffered output to the callback before the callback is removed.
    umbo_thread_stdout_flush();
    umbo_thread_set_stdout_callback(nullptr, nullptr);
    umbo_free(a);
    umbo_free(b);

    std::vector<std::string> lines;
    // Splits on CRLF; a trailing piece without CRLF fails the ASSERT.
    for(size_t start = 0; start < out.size();) {
        size_t end = out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << out;
        lines.push_back(out.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_FALSE(lines.empty()) << out;
    uintptr_t previous = 0;
    unsigned long max_size = 0;
    bool gap_listed = false;
    for(const std::string& line : lines) {
        EXPECT_THAT(line, ::testing::MatchesRegex("A 0x[0-9a-f]+ S [0-9]+"));
        void* address = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(sscanf(line.c_str(), "A %p S %lu", &address, &size), 2) << line;
        EXPECT_GT(reinterpret_cast<uintptr_t>(address), previous);
        previous = reinterpret_cast<uintptr_t>(address);
        max_size = std::max(max_size, size);
        // The freed block shows, possibly merged with free neighbours.
        const uintptr_t gap_header = reinterpret_cast<uintptr_t>(gap) - 8;
        // The gap counts as listed if some printed free block covers all of [gap_header,
        // gap_header + 72).
        gap_listed |= reinterpret_cast<uintptr_t>(address) <= gap_header &&
                      gap_header + 72 <= reinterpret_cast<uintptr_t>(address) + size;
    }
    EXPECT_TRUE(gap_listed) << out;
    // The largest printed size equals what memmgr_heap_get_max_free_block reported.
    EXPECT_EQ(max_size, largest);
}

// ---- Tracing -----------------------------------------------------------------------

TEST(MemmgrTrace, BalanceCountsBlocksTheThreadStillHolds) {
    UmboThreadId self = umbo_thread_get_current_id();
    ASSERT_NE(self, nullptr);
    // An untraced thread reads as the all-ones value.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0xFFFFFFFFu);

    memmgr_heap_enable_thread_trace(self);
    // The tracer's own map allocations never count.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    void* a = umbo_malloc(100);
    void* b = umbo_malloc(100);
    void* c = umbo_malloc(100);
    // Each 100-byte request costs a 112-byte block (100 + 8 rounded to 8).
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 3u * 112);
    umbo_free(b);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 2u * 112);

    // A block freed by another thread stops counting.
    UmboThread* other = umbo_thread_alloc_ex(
        "TraceFree", 1024,
        [](void* block) -> int32_t {
            umbo_free(block);
            return 0;
        },
        c);
    umbo_thread_start(other);
    // Joined before the check, so the free has already run.
    ASSERT_TRUE(umbo_thread_join(other));
    umbo_thread_free(other);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u);

    umbo_free(a);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
    // Disabling makes the thread read as untraced again.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0xFFFFFFFFu);
}

TEST(MemmgrTrace, UntracedThreadIsUnknown) {
    int not_a_thread = 0;
    // An address that is no thread's id reads the same as an untraced thread.
    EXPECT_EQ(memmgr_heap_get_thread_memory(&not_a_thread), 0xFFFFFFFFu);
}

TEST(MemmgrTraceDeathTest, EnablingTwiceOrDisablingUntracedIsFatal) {
    UmboThreadId self = umbo_thread_get_current_id();
    // Both calls run in one child, so this process never enables tracing, and the disable below
    // hits an untraced thread.
    EXPECT_EXIT(
        {
            memmgr_heap_enable_thread_trace(self);
            memmgr_heap_enable_thread_trace(self);
        },
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(memmgr_heap_disable_thread_trace(self), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
}

// ---- Fatal paths ----------------------------------------------------------------------

TEST(MemmgrDeathTest, ZeroSizeAndImpossibleRequestsCrash) {
    // A zero-size request is fatal rather than returning null.
    EXPECT_EXIT(umbo_malloc(0), testing::ExitedWithCode(kCrashStatus), "malloc\\(0\\)");
    EXPECT_EXIT(umbo_malloc(0x80000000u), testing::ExitedWithCode(kCrashStatus), "out of memory");
    // SIZE_MAX cannot fit with a header; in the calloc case below, (SIZE_MAX / 4 + 2) * 4 is
    // SIZE_MAX + 5, which wraps to 4.
    EXPECT_EXIT(umbo_malloc(SIZE_MAX), testing::ExitedWithCode(kCrashStatus), "out of memory");
    // count * size wraps to a small number: must not hand out a small block.
    EXPECT_EXIT(umbo_calloc(SIZE_MAX / 4 + 2, 4), testing::ExitedWithCode(kCrashStatus),
                "out of memory");
    // A null source for umbo_strdup fails a check.
    EXPECT_EXIT(umbo_strdup(nullptr), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
}

TEST(MemmgrDeathTest, HeapUseFromAnInterruptCrashes) {
    // Allocation and free both crash when run through umbo_nvic_run_as_isr.
    EXPECT_EXIT(umbo_nvic_run_as_isr([](void*) { umbo_malloc(16); }, nullptr),
                testing::ExitedWithCode(kCrashStatus), "memmgt in ISR");
    // Allocated outside the ISR path; the crash happens in a child, so this process still frees
    // the block afterwards.
    void* block = umbo_malloc(16);
    EXPECT_EXIT(umbo_nvic_run_as_isr([](void* p) { umbo_free(p); }, block),
                testing::ExitedWithCode(kCrashStatus), "memmgt in ISR");
    umbo_free(block);
}

TEST(MemmgrDeathTest, FreeingWhatIsNotAnAllocatedBlockCrashes) {
    auto* block = static_cast<uint8_t*>(umbo_malloc(64));
    // The first free succeeds; the second finds no allocated header in front of the payload.
    EXPECT_EXIT(
        {
            umbo_free(block);
            umbo_free(block);
        },
        testing::ExitedWithCode(kCrashStatus), "FreeRTOS Assert");
    // Inside a block: the bytes in front are payload, not an allocated header.
    EXPECT_EXIT(umbo_free(block + 16), testing::ExitedWithCode(kCrashStatus), "FreeRTOS Assert");
    // Not heap memory at all.
    uint64_t on_stack[4] = {};
    // A pointer outside the heap fails a different check from a bad header inside it.
    EXPECT_EXIT(umbo_free(&on_stack[2]), testing::ExitedWithCode(kCrashStatus),
                "umbo_assert failed");
    // Every crash above happened in a child process, so the block is still allocated here.
    umbo_free(block);
}

TEST(MemmgrDeathTest, PrivateHeapDoubleFreeAfterMergeCrashes) {
    PrivateHeap heap(512);
    void* a = heap->allocate(24);
    void* b = heap->allocate(24);
    heap->deallocate(a);
    heap->deallocate(b); // merged into a's free block: its header is gone
    // b's former header now lies inside the merged free block.
    EXPECT_EXIT(heap->deallocate(b), testing::ExitedWithCode(kCrashStatus), "FreeRTOS Assert");
    // a now heads a free block rather than an allocated one.
    EXPECT_EXIT(heap->deallocate(a), testing::ExitedWithCode(kCrashStatus), "FreeRTOS Assert");
}

#if defined(ORVEX_SANITIZER_ADDRESS) || defined(__SANITIZE_ADDRESS__)
// The sanitizer sees the firmware heap's block boundaries.
TEST(MemmgrDeathTest, SanitizerReportsOverrunAndUseAfterFree) {
    // volatile keeps the accesses below from being optimised away. Byte 13 lies past the request
    // but inside the 24-byte block, so the poisoning follows the requested size.
    auto* block = static_cast<volatile uint8_t*>(umbo_malloc(13));
    EXPECT_DEATH(block[13] = 1, "use-after-poison");
    // The header in front of the payload is poisoned too.
    EXPECT_DEATH((void)block[-1], "use-after-poison");
    umbo_free(const_cast<uint8_t*>(block));
    // After the free, the payload is poisoned.
    EXPECT_DEATH((void)block[0], "use-after-poison");
}
#endif

} // namespace
