// The NVM service on the NVM3 stand-in: the start-up hook, the boolean API
// and the lock hooks that serialise callers.

#include "umbo_test.h"

#include "nvm/nvm.h"
#include "sim_nvm3.h"

#include "umbo/core/check.h"
#include "umbo/core/record.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The service starts once per process, on a store in a temporary folder;
// the record "wifi" it waits for is created by the first test.
Nvm* service() {
    static Nvm* nvm = [] {
        umbo_test::keeps_heap_objects("the NVM service and its records live for the process");
        char pattern[] = "/tmp/nvm_service_XXXXXX";
        umbo_check(::mkdtemp(pattern) != nullptr);
        sim_nvm3_set_state_dir(pattern);
        umbo_test::LogCapture log;
        UmboThread* start = umbo_test::start_thread("Init", [] { nvm_on_system_start(); }, 65536);
        // The hook waits for the record "wifi" before it opens anything.
        umbo_delay_ms(200);
        EXPECT_EQ(std::string::npos, log.text().find("Init OK"));
        umbo_record_create("wifi", nullptr);
        Nvm* opened = static_cast<Nvm*>(umbo_record_open(NVM_RECORD));
        umbo_test::finish(start);
        EXPECT_NE(std::string::npos, log.text().find("[I][Nvm] \x1b[0mInit OK")) << log.text();
        return opened;
    }();
    return nvm;
}

TEST(NvmService, StartsAfterWifiAndPublishesTheRecord) {
    ASSERT_NE(nullptr, service());
}

TEST(NvmService, AnswersTheStoresOutcomeAsTrueOrFalse) {
    Nvm* nvm = service();
    ASSERT_TRUE(nvm_erase_all(nvm));
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    uint8_t read[8] = {};
    std::vector<uint8_t> oversize(4093, 0xAB);
    uint32_t value = 0;
    size_t len = 0;
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool expected;
    };
    const Case cases[] = {
        {"exists on absent key", [&] { return nvm_exists(nvm, 1, nullptr); }, false},
        {"read absent key", [&] { return nvm_read(nvm, 1, read, 5); }, false},
        {"write", [&] { return nvm_write(nvm, 1, bytes, 5); }, true},
        {"exists, no length", [&] { return nvm_exists(nvm, 1, nullptr); }, true},
        {"exists with length", [&] { return nvm_exists(nvm, 1, &len) && len == 5; }, true},
        {"read back", [&] { return nvm_read(nvm, 1, read, 5) && std::equal(bytes, bytes + 5, read); }, true},
        {"read with other length", [&] { return nvm_read(nvm, 1, read, 4); }, false},
        {"partial read", [&] { return nvm_read_partial(nvm, 1, read, 3, 2) && read[0] == 4 && read[1] == 5; }, true},
        {"partial read past end", [&] { return nvm_read_partial(nvm, 1, read, 4, 2); }, false},
        {"oversize write", [&] { return nvm_write(nvm, 2, oversize.data(), oversize.size()); }, false},
        {"largest write", [&] { return nvm_write(nvm, 2, oversize.data(), 4092); }, true},
        {"key above 20 bits", [&] { return nvm_write(nvm, 0x100000, bytes, 5); }, false},
        {"increment new counter", [&] { return nvm_increment_counter(nvm, 3, &value) && value == 1; }, true},
        {"write counter", [&] { return nvm_write_counter(nvm, 3, 41); }, true},
        {"increment counter", [&] { return nvm_increment_counter(nvm, 3, &value) && value == 42; }, true},
        {"read counter", [&] { return nvm_read_counter(nvm, 3, &value) && value == 42; }, true},
        {"counter read of data", [&] { return nvm_read_counter(nvm, 1, &value); }, false},
        {"data read of counter", [&] { return nvm_read(nvm, 3, read, 4); }, false},
        {"delete", [&] { return nvm_delete(nvm, 1); }, true},
        {"delete again", [&] { return nvm_delete(nvm, 1); }, false},
        {"erase all", [&] { return nvm_erase_all(nvm); }, true},
        {"counter gone after erase", [&] { return nvm_exists(nvm, 3, nullptr); }, false},
        {"object gone after erase", [&] { return nvm_exists(nvm, 2, &len); }, false},
    };
    for(const Case& c : cases) EXPECT_EQ(c.expected, c.call()) << c.what;
}

TEST(NvmService, AFullStoreIsFalse) {
    Nvm* nvm = service();
    ASSERT_TRUE(nvm_erase_all(nvm));
    std::vector<uint8_t> big(4092, 0x5A);
    uint32_t key = 0;
    while(key < 20 && nvm_write(nvm, key, big.data(), big.size())) key++;
    EXPECT_EQ(8u, key); // 9 pages of room, 4100 bytes each
    EXPECT_TRUE(nvm_delete(nvm, 0));
    EXPECT_TRUE(nvm_write(nvm, key, big.data(), big.size()));
    ASSERT_TRUE(nvm_erase_all(nvm));
}

TEST(NvmService, CallsFromSeveralThreadsRunOneAfterAnother) {
    Nvm* nvm = service();
    ASSERT_TRUE(nvm_erase_all(nvm));
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::vector<UmboThread*> threads;
    for(int t = 0; t < kThreads; t++) {
        threads.push_back(umbo_test::start_thread("NvmUser", [nvm, t] {
            for(int i = 0; i < kRounds; i++) {
                uint32_t value = 0;
                EXPECT_TRUE(nvm_increment_counter(nvm, 0x77, &value));
                const uint32_t mine = static_cast<uint32_t>(t * 1000 + i);
                EXPECT_TRUE(nvm_write(nvm, 0x100 + static_cast<uint32_t>(t), &mine, sizeof(mine)));
            }
        }));
    }
    for(UmboThread* thread : threads) umbo_test::finish(thread);
    uint32_t count = 0;
    ASSERT_TRUE(nvm_read_counter(nvm, 0x77, &count));
    EXPECT_EQ(static_cast<uint32_t>(kThreads * kRounds), count);
    ASSERT_TRUE(nvm_erase_all(nvm));
}

TEST(NvmService, ANullInstanceIsAFatalCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(nvm_delete(nullptr, 1), ::testing::ExitedWithCode(umbo_test::kCrashStatus), "umbo_check failed");
}

} // namespace
