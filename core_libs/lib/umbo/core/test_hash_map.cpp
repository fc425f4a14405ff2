// Tests of umbo::HashMap: lookups across growth, key kinds, value lifetimes and
// that every byte goes back to the firmware heap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "umbo/core/hash_map.h"
#include "umbo/core/memmgr_heap.h"
#include "umbo/core/thread.h"

namespace {

// Counts the firmware-heap bytes the calling thread allocates and has not
// freed while the guard lives.
class HeapBalance {
public:
    // Starts tracing the current thread's firmware-heap use when the guard is created.
    HeapBalance()
        : self_(umbo_thread_get_current_id()) {
        memmgr_heap_enable_thread_trace(self_);
    }
    // Stops tracing the thread when the guard is destroyed.
    ~HeapBalance() {
        memmgr_heap_disable_thread_trace(self_);
    }
    // Net bytes allocated and not yet freed by this thread since tracing began.
    size_t bytes() const {
        return memmgr_heap_get_thread_memory(self_);
    }

private:
    UmboThreadId self_;
};

TEST(HashMap, InsertFindReplaceEraseAcrossGrowth) {
    // Declared outside the map's scope, so the last check also covers the map's destructor.
    HeapBalance balance;
    {
        umbo::HashMap<uint32_t, uint32_t> map;
        EXPECT_TRUE(map.empty());
        // On an empty map, find returns null and erase returns false.
        EXPECT_EQ(map.find(1), nullptr);
        EXPECT_FALSE(map.erase(1));

        for(uint32_t i = 0; i < 1000; i++) {
            // 1000 keys spaced 8 apart force the map to grow several times.
            map.insert(i * 8, i);
        }
        EXPECT_EQ(map.size(), 1000u);
        // The map's storage comes from the firmware heap traced by the guard.
        EXPECT_GT(balance.bytes(), 0u);
        for(uint32_t i = 0; i < 1000; i++) {
            const uint32_t* value = map.find(i * 8);
            ASSERT_NE(value, nullptr) << i;
            EXPECT_EQ(*value, i);
        }
        // 4 is not a multiple of 8, so it was never inserted.
        EXPECT_EQ(map.find(4), nullptr);

        // Existing key: the value is replaced, no second entry.
        EXPECT_EQ(*map.insert(16, 77u), 77u);
        EXPECT_EQ(map.size(), 1000u);
        EXPECT_EQ(*map.find(16), 77u);

        for(uint32_t i = 0; i < 1000; i += 2) {
            EXPECT_TRUE(map.erase(i * 8));
        }
        // Key 0 was erased by the loop above, so a second erase returns false.
        EXPECT_FALSE(map.erase(0));
        EXPECT_EQ(map.size(), 500u);

        std::map<uint32_t, uint32_t> seen;
        map.for_each([&](uint32_t key, uint32_t& value) { seen[key] = value; });
        ASSERT_EQ(seen.size(), 500u);
        for(uint32_t i = 1; i < 1000; i += 2) {
            EXPECT_EQ(seen[i * 8], i);
        }

        // The 500 remaining values are the odd i; those with value % 4 == 1 (1, 5, 9, …) are
        // exactly half of them, so 250 are removed and the count is returned.
        EXPECT_EQ(map.erase_if([](uint32_t, uint32_t& value) { return value % 4 == 1; }), 250u);
        EXPECT_EQ(map.size(), 250u);
        EXPECT_NE(map.find(3 * 8), nullptr);
        // 1 % 4 == 1, so key 8 was removed; 3 % 4 == 3, so key 24 stays.
        EXPECT_EQ(map.find(1 * 8), nullptr);

        map.clear();
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(map.find(3 * 8), nullptr);
        // clear alone returns every byte, before the destructor runs.
        EXPECT_EQ(balance.bytes(), 0u);
        map.insert(5, 6u); // usable again after clear
        EXPECT_EQ(*map.find(5), 6u);
    }
    EXPECT_EQ(balance.bytes(), 0u);
}

TEST(HashMap, CStringKeysCompareByContent) {
    // Keys are hashed and compared by their text, not by their pointer.
    umbo::HashMap<const char*, int, umbo::CStringHash, umbo::CStringEqual> map;
    map.insert("wifi", 1);
    map.insert("intercom", 2);
    // A separate array holding the same text as the stored literal.
    char lookup[] = "wifi";
    ASSERT_NE(map.find(lookup), nullptr);
    EXPECT_EQ(*map.find(lookup), 1);
    // A prefix of a key does not match.
    EXPECT_EQ(map.find("wif"), nullptr);
    // The temporary's buffer is a different pointer from the stored key; the erase succeeds on
    // content.
    EXPECT_TRUE(map.erase(std::string("intercom").c_str()));
    EXPECT_EQ(map.size(), 1u);
}

TEST(HashMap, PointerKeysCompareByAddress) {
    int a = 0;
    int b = 0;
    umbo::HashMap<void*, const char*> map;
    map.insert(&a, "a");
    map.insert(&b, "b");
    EXPECT_STREQ(*map.find(&a), "a");
    EXPECT_STREQ(*map.find(&b), "b");
    // nullptr was never inserted as a key.
    EXPECT_EQ(map.find(nullptr), nullptr);
}

struct Tracked {
    // Counts live instances, so extra copies or missed destructions show up.
    static int alive;
    int id;
    explicit Tracked(int i)
        : id(i) {
        alive++;
    }
    Tracked(const Tracked& other)
        : id(other.id) {
        alive++;
    }
    // Assignment does not change alive.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() {
        alive--;
    }
};
int Tracked::alive = 0;

TEST(HashMap, ValuesAreDestroyedExactlyOnce) {
    HeapBalance balance;
    {
        umbo::HashMap<int, Tracked> map;
        for(int i = 0; i < 40; i++) {
            map.insert(i, Tracked(i));
        }
        EXPECT_EQ(Tracked::alive, 40);
        // The count stays at 40: the value is assigned in place, and the temporary is destroyed.
        map.insert(3, Tracked(300)); // replaced in place
        EXPECT_EQ(Tracked::alive, 40);
        EXPECT_EQ(map.find(3)->id, 300);
        map.erase(4);
        EXPECT_EQ(Tracked::alive, 39);

        // After the move the source is empty and alive is unchanged, so no values were copied.
        umbo::HashMap<int, Tracked> moved(std::move(map));
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(moved.size(), 39u);
        EXPECT_EQ(moved.find(5)->id, 5);
        EXPECT_EQ(Tracked::alive, 39);
    }
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(balance.bytes(), 0u);
}

} // namespace
