// The NVM service on the NVM3 stand-in: the start-up hook, the boolean API
// and the lock hooks that serialise callers.

#include "umbo_test.h"

#include "nvm/nvm.h"
#include "nvm3.h"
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

namespace {

// What the power-cut rounds write: write `index` of `round` goes to one of
// 24 keys with a length and contents of its own.
uint32_t cut_key(uint32_t round, uint32_t index) {
    return (round * 7 + index * 5) % 24;
}

// The interrupted write is large, so that it often needs a repack first.
std::vector<uint8_t> cut_value(uint32_t round, uint32_t index, bool interrupted = false) {
    std::vector<uint8_t> bytes(interrupted ? 4000 : 1 + (round * 31 + index * 17) % 700);
    for(size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(round * 13 + index * 3 + i);
    return bytes;
}

// Each round a child process opens the store in the shared folder, makes
// `writes` acknowledged writes through the service, then dies partway
// through the next journal write (a journal record or a repack's new file).
// The parent reopens the store: every acknowledged write is intact, the
// interrupted one is either whole or absent, and writing goes on.
TEST(NvmService, APowerCutLosesNoAcknowledgedWrite) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Nvm* nvm = service();
    // The death-test child runs this test again from its start: it finds
    // the parent's folder in the environment.
    if(std::getenv("NVM_CUT_FOLDER") == nullptr) {
        char pattern[] = "/tmp/nvm_cut_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        ::setenv("NVM_CUT_FOLDER", pattern, 1);
    }
    const std::string folder = std::getenv("NVM_CUT_FOLDER");
    std::vector<std::vector<uint8_t>> expected(24);
    std::vector<bool> present(24, false);
    std::srand(12);
    for(uint32_t round = 0; round < 24; round++) {
        const uint32_t writes = static_cast<uint32_t>(std::rand() % 120);
        const uint32_t cut = static_cast<uint32_t>(std::rand() % 4100);
        EXPECT_EXIT(
            {
                sim_nvm3_set_state_dir(folder.c_str());
                umbo_check(nvm3_initDefault() == ECODE_NVM3_OK);
                for(uint32_t i = 0; i < writes; i++) {
                    const std::vector<uint8_t> value = cut_value(round, i);
                    umbo_check(nvm_write(nvm, cut_key(round, i), value.data(), value.size()));
                }
                sim_nvm3_cut(cut);
                const std::vector<uint8_t> last = cut_value(round, writes, true);
                nvm_write(nvm, cut_key(round, writes), last.data(), last.size());
                std::exit(0);
            },
            ::testing::ExitedWithCode(SIM_NVM3_POWER_CUT_EXIT_STATUS), "nvm3: power cut after")
            << "round " << round;
        for(uint32_t i = 0; i < writes; i++) {
            expected[cut_key(round, i)] = cut_value(round, i);
            present[cut_key(round, i)] = true;
        }
        sim_nvm3_set_state_dir(folder.c_str());
        ASSERT_EQ(ECODE_NVM3_OK, nvm3_initDefault());
        const uint32_t torn_key = cut_key(round, writes);
        for(uint32_t key = 0; key < 24; key++) {
            size_t len = 0;
            const bool exists = nvm_exists(nvm, key, &len);
            std::vector<uint8_t> read(exists ? len : 0);
            if(exists) {
                ASSERT_TRUE(nvm_read(nvm, key, read.data(), read.size()));
            }
            if(key == torn_key && exists && read == cut_value(round, writes, true)) {
                expected[key] = read; // the interrupted write landed whole
                present[key] = true;
                continue;
            }
            ASSERT_EQ(present[key], exists) << "round " << round << " key " << key;
            EXPECT_EQ(expected[key], read) << "round " << round << " key " << key;
        }
        const uint8_t probe = 0xA5;
        EXPECT_TRUE(nvm_write(nvm, 100, &probe, 1)) << "round " << round;
        EXPECT_TRUE(nvm_delete(nvm, 100)) << "round " << round;
    }
    sim_nvm3_close();
    ::unsetenv("NVM_CUT_FOLDER");
    std::filesystem::remove_all(folder);
}

} // namespace
