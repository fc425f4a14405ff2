// The NVM3 stand-in's contract through its firmware face (nvm3.h), with
// test versions of the firmware's lock hooks, and its journal in a
// temporary state folder.

#include "nvm3.h"
#include "sim_nvm3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The lock hooks record what the store looked like at each bracket end.
struct Bracket {
    // Each call should leave begins and ends at 1 and depth back at 0. The two object counts are
    // snapshots taken inside the hooks, so their difference is the change the bracketed call made.
    int begins = 0;
    int ends = 0;
    int depth = 0;
    bool nested = false;
    uint32_t objects_at_begin = 0;
    uint32_t objects_at_end = 0;
};
// Shared by both hooks and reset to a fresh Bracket before each case of the lock test, so counts
// never carry over between cases.
Bracket g_bracket;

} // namespace

// Defined here with C linkage so the store's calls to the lock hooks land in the test. The
// post-increment checks the old depth, so a second begin before its end marks the bracket as
// nested.
extern "C" void nvm3_lockBegin(void) {
    if(g_bracket.depth++ != 0) g_bracket.nested = true;
    g_bracket.begins++;
    g_bracket.objects_at_begin = sim_nvm3_object_count();
}

// The count read here, minus the one read at begin, is what the test compares with each case's
// objects_added.
extern "C" void nvm3_lockEnd(void) {
    g_bracket.depth--;
    g_bracket.ends++;
    g_bracket.objects_at_end = sim_nvm3_object_count();
}

namespace {

// Every test goes through the default handle; a null handle is the "other handle" case, which must
// answer ECODE_NVM3_ERR_PARAMETER.
nvm3_Handle_t* const h = nvm3_defaultHandle;

class Nvm3 : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the created folder. Hooks are
    // reset before the folder is set and the store opened, so a failure or cut armed by an earlier
    // test cannot reach this init.
    void SetUp() override {
        char pattern[] = "/tmp/nvm3_test_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        dir_ = pattern;
        sim_nvm3_reset_hooks();
        sim_nvm3_set_state_dir(dir_.c_str());
        ASSERT_EQ(ECODE_NVM3_OK, nvm3_initDefault());
    }
    // The hooks and the state folder setting are cleared before the folder is deleted with the
    // journal inside it.
    void TearDown() override {
        sim_nvm3_reset_hooks();
        sim_nvm3_set_state_dir(nullptr);
        std::filesystem::remove_all(dir_);
    }
    // A power cycle: the store is closed and opened from its file.
    void reopen() {
        // The store is closed first, so init rebuilds it only from the journal file in dir_, not
        // from what it held in memory.
        sim_nvm3_close();
        ASSERT_EQ(ECODE_NVM3_OK, nvm3_initDefault());
    }
    std::string file() const { return dir_ + "/" + SIM_NVM3_STORE_FILE; }
    // Returns -1 when stat fails, for example while the journal file does not exist.
    off_t file_size() const {
        struct stat info;
        return ::stat(file().c_str(), &info) == 0 ? info.st_size : -1;
    }
    // Byte i is seed + 7*i modulo 256, so seed 1 gives 1, 8, 15, 22. Different seeds give
    // different contents, so reading an older copy of an object shows up as a mismatch.
    static std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
        std::vector<uint8_t> bytes(length);
        for(size_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7);
        return bytes;
    }
    std::string dir_;
};

// 40,960 is ten 4,096-byte pages; the largest object, 4,092 bytes, is four bytes under a page.
TEST_F(Nvm3, DefaultInstanceIsTenPagesWithA200EntryCache) {
    EXPECT_EQ(40960u, nvm3_defaultInitData.flash_size);
    EXPECT_EQ(4096u, nvm3_defaultInitData.page_size);
    EXPECT_EQ(200u, nvm3_defaultInitData.cache_entries);
    EXPECT_EQ(4092u, nvm3_defaultInitData.max_object_size);
    EXPECT_EQ(0u, nvm3_defaultInitData.repack_headroom);
}

// The store starts this test with a 4-byte object at 0x10, a 4,092-byte one at NVM3_KEY_MAX, an
// empty one at 0x11 and a counter holding 7 at 0x20. Every case that is expected to succeed only
// reads.
TEST_F(Nvm3, CallsAnswerByKeyKindAndSize) {
    const std::vector<uint8_t> four = pattern(4, 1);
    const std::vector<uint8_t> big = pattern(4092, 2);
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 0x10, four.data(), four.size()));
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, NVM3_KEY_MAX, big.data(), big.size()));
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 0x11, nullptr, 0));
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeCounter(h, 0x20, 7));

    uint8_t buffer[4096];
    uint32_t value = 0;
    struct Case {
        const char* what;
        std::function<Ecode_t()> call;
        Ecode_t expected;
    };
    // readData needs the exact object size: both 3 and 5 fail on the 4-byte object. A partial read
    // needs offset plus length within the object: 3+2=5 > 4 fails, and offset 5 fails even with
    // length 0. 0x100000 is 2^20, the first key above 20 bits. 4,093 is one byte over the maximum.
    // A kind mismatch reports the kind the call expected.
    const Case cases[] = {
        {"read whole object", [&] { return nvm3_readData(h, 0x10, buffer, 4); }, ECODE_NVM3_OK},
        {"read largest object", [&] { return nvm3_readData(h, NVM3_KEY_MAX, buffer, 4092); }, ECODE_NVM3_OK},
        {"read zero-length object", [&] { return nvm3_readData(h, 0x11, buffer, 0); }, ECODE_NVM3_OK},
        {"read shorter than object", [&] { return nvm3_readData(h, 0x10, buffer, 3); }, ECODE_NVM3_ERR_READ_DATA_SIZE},
        {"read longer than object", [&] { return nvm3_readData(h, 0x10, buffer, 5); }, ECODE_NVM3_ERR_READ_DATA_SIZE},
        {"partial prefix", [&] { return nvm3_readPartialData(h, 0x10, buffer, 0, 2); }, ECODE_NVM3_OK},
        {"partial tail", [&] { return nvm3_readPartialData(h, 0x10, buffer, 2, 2); }, ECODE_NVM3_OK},
        {"partial past end", [&] { return nvm3_readPartialData(h, 0x10, buffer, 3, 2); },
         ECODE_NVM3_ERR_READ_DATA_SIZE},
        {"partial offset past end", [&] { return nvm3_readPartialData(h, 0x10, buffer, 5, 0); },
         ECODE_NVM3_ERR_READ_DATA_SIZE},
        {"read absent", [&] { return nvm3_readData(h, 0x12, buffer, 4); }, ECODE_NVM3_ERR_KEY_NOT_FOUND},
        {"read key above 20 bits", [&] { return nvm3_readData(h, 0x100000, buffer, 4); }, ECODE_NVM3_ERR_KEY_INVALID},
        {"write key above 20 bits", [&] { return nvm3_writeData(h, 0x100000, buffer, 4); },
         ECODE_NVM3_ERR_KEY_INVALID},
        {"counter key above 20 bits", [&] { return nvm3_writeCounter(h, 0xFFFFFFFF, 1); }, ECODE_NVM3_ERR_KEY_INVALID},
        {"write oversize", [&] { return nvm3_writeData(h, 0x13, buffer, 4093); }, ECODE_NVM3_ERR_WRITE_DATA_SIZE},
        {"read data as counter", [&] { return nvm3_readCounter(h, 0x10, &value); },
         ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
        {"increment data", [&] { return nvm3_incrementCounter(h, 0x10, &value); },
         ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
        {"counter over data", [&] { return nvm3_writeCounter(h, 0x10, 1); }, ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
        {"read counter as data", [&] { return nvm3_readData(h, 0x20, buffer, 4); }, ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA},
        {"partial read of counter", [&] { return nvm3_readPartialData(h, 0x20, buffer, 0, 1); },
         ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA},
        {"data over counter", [&] { return nvm3_writeData(h, 0x20, buffer, 4); }, ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA},
        {"read absent counter", [&] { return nvm3_readCounter(h, 0x21, &value); }, ECODE_NVM3_ERR_KEY_NOT_FOUND},
        {"delete absent", [&] { return nvm3_deleteObject(h, 0x12); }, ECODE_NVM3_ERR_KEY_NOT_FOUND},
        {"other handle", [&] { return nvm3_readData(nullptr, 0x10, buffer, 4); }, ECODE_NVM3_ERR_PARAMETER},
    };
    for(const Case& c : cases) EXPECT_EQ(c.expected, c.call()) << c.what;

    // The case loop checked only return codes; these reads check the bytes. A partial read at
    // offset 1 of length 3 must return bytes 1 to 3 of the object.
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_readData(h, NVM3_KEY_MAX, buffer, big.size()));
    EXPECT_EQ(big, std::vector<uint8_t>(buffer, buffer + big.size()));
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_readPartialData(h, 0x10, buffer, 1, 3));
    EXPECT_EQ(std::vector<uint8_t>(four.begin() + 1, four.end()), std::vector<uint8_t>(buffer, buffer + 3));
    // Both outputs start at 99, so a call that left them unwritten would fail the checks. A
    // counter reports a length of 4.
    uint32_t type = 99;
    size_t len = 99;
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_getObjectInfo(h, 0x11, &type, &len));
    EXPECT_EQ(NVM3_OBJECTTYPE_DATA, type);
    EXPECT_EQ(0u, len);
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_getObjectInfo(h, 0x20, &type, &len));
    EXPECT_EQ(NVM3_OBJECTTYPE_COUNTER, type);
    EXPECT_EQ(4u, len);
    EXPECT_EQ(ECODE_NVM3_ERR_KEY_NOT_FOUND, nvm3_getObjectInfo(h, 0x12, &type, &len));
}

// Incrementing an absent key creates the counter at 1. From 0xFFFFFFFE, two increments give
// 0xFFFFFFFF and then 0. The reopen shows that the wrapped 0 is what the journal holds.
TEST_F(Nvm3, CountersStartAtOneAndWrapModulo2To32) {
    uint32_t value = 0;
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_incrementCounter(h, 0x30, &value));
    EXPECT_EQ(1u, value);
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeCounter(h, 0x30, 0xFFFFFFFEu));
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_incrementCounter(h, 0x30, &value));
    EXPECT_EQ(0xFFFFFFFFu, value);
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_incrementCounter(h, 0x30, &value));
    EXPECT_EQ(0u, value);
    reopen();
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_readCounter(h, 0x30, &value));
    EXPECT_EQ(0u, value);
}

// 36,864 is 40,960 less one 4,096-byte page. Each object costs 8 bytes more than its data (4,100
// for 4,092). Eight objects use 32,800 bytes; a ninth would need 36,900.
TEST_F(Nvm3, FullIsReachableAndDeletedOrOverwrittenSpaceComesBack) {
    // Objects of 4092 bytes cost 4100: eight fit in 36,864 bytes, a ninth not.
    const std::vector<uint8_t> big = pattern(4092, 3);
    for(uint32_t key = 0; key < 8; key++) ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, key, big.data(), big.size()));
    EXPECT_EQ(8u * 4100u, sim_nvm3_used_bytes());
    EXPECT_EQ(ECODE_NVM3_ERR_STORAGE_FULL, nvm3_writeData(h, 8, big.data(), big.size()));
    // Overwriting in place needs no more room, however often.
    for(int round = 0; round < 40; round++) ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 3, big.data(), big.size()));
    // With the store full, the 40 rewrites of key 3 can only succeed if the old copies are
    // reclaimed, so at least one repack must have run.
    EXPECT_GT(sim_nvm3_repack_count(), 0u);
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_deleteObject(h, 5));
    // Deleting key 5 frees exactly the 4,100 bytes that key 8 needs.
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 8, big.data(), big.size()));
    // The remaining room (36,864 - 32,800 = 4,064 bytes) takes 4,056 data bytes, not 4,057.
    EXPECT_EQ(ECODE_NVM3_ERR_STORAGE_FULL, nvm3_writeData(h, 9, big.data(), 4057));
    EXPECT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 9, big.data(), 4056));
    // The 4,056-byte object plus its 8 bytes of overhead used all 4,064 bytes, so even a 4-byte
    // counter costing 12 bytes no longer fits.
    EXPECT_EQ(ECODE_NVM3_ERR_STORAGE_FULL, nvm3_writeCounter(h, 10, 1));
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_eraseAll(h));
    EXPECT_EQ(0u, sim_nvm3_used_bytes());
    EXPECT_EQ(ECODE_NVM3_ERR_KEY_NOT_FOUND, nvm3_deleteObject(h, 0));
}

// Round r writes key r%20 with 100 + r%50 bytes seeded by r, and bumps the counter 0x500. The last
// write to each key therefore falls in rounds 380 to 399, which is what the check after the reopen
// rebuilds. A nullptr output asks for no returned value.
TEST_F(Nvm3, ObjectsSurviveReopenAndRepackKeepsTheJournalSmall) {
    uint32_t repacks = sim_nvm3_repack_count();
    for(uint32_t round = 0; round < 400; round++) {
        const std::vector<uint8_t> bytes = pattern(100 + round % 50, static_cast<uint8_t>(round));
        ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, round % 20, bytes.data(), bytes.size()));
        ASSERT_EQ(ECODE_NVM3_OK, nvm3_incrementCounter(h, 0x500, nullptr));
    }
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_deleteObject(h, 7));
    EXPECT_GT(sim_nvm3_repack_count(), repacks);
    EXPECT_LT(file_size(), 2 * 40960);
    reopen();
    // After the reopen, the 19 data keys left once key 7 is deleted, plus the counter, make 20
    // objects.
    EXPECT_EQ(20u, sim_nvm3_object_count());
    for(uint32_t round = 380; round < 400; round++) {
        const std::vector<uint8_t> bytes = pattern(100 + round % 50, static_cast<uint8_t>(round));
        std::vector<uint8_t> read(bytes.size());
        // Key 7 is the one deleted before the reopen, so it alone must be absent.
        Ecode_t expected = round % 20 == 7 ? ECODE_NVM3_ERR_KEY_NOT_FOUND : ECODE_NVM3_OK;
        ASSERT_EQ(expected, nvm3_readData(h, round % 20, read.data(), read.size())) << round;
        if(expected == ECODE_NVM3_OK) {
            EXPECT_EQ(bytes, read) << round;
        }
    }
    uint32_t count = 0;
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_readCounter(h, 0x500, &count));
    EXPECT_EQ(400u, count);
}

// good is the journal size after the first record and full the size after the second. Each tear
// damages only the second record, at good+5, good+30, full-1 or good+20.
TEST_F(Nvm3, ATornOrCorruptTailIsDroppedAtOpen) {
    const std::vector<uint8_t> first = pattern(40, 1);
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 1, first.data(), first.size()));
    const off_t good = file_size();
    const std::vector<uint8_t> second = pattern(40, 2);
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 2, second.data(), second.size()));
    const off_t full = file_size();
    struct Tear {
        const char* what;
        std::function<void()> damage;
    };
    const Tear tears[] = {
        {"cut inside the header", [&] { ASSERT_EQ(0, ::truncate(file().c_str(), good + 5)); }},
        {"cut inside the data", [&] { ASSERT_EQ(0, ::truncate(file().c_str(), good + 30)); }},
        {"cut inside the CRC", [&] { ASSERT_EQ(0, ::truncate(file().c_str(), full - 1)); }},
        {"a flipped data byte", [&] {
             // One bit (0x40) of the byte at good+20, inside the second record, is flipped in
             // place. The file length stays the same, so only the contents can reveal the damage.
             int fd = ::open(file().c_str(), O_RDWR);
             uint8_t byte = 0;
             ASSERT_EQ(1, ::pread(fd, &byte, 1, good + 20));
             byte ^= 0x40;
             ASSERT_EQ(1, ::pwrite(fd, &byte, 1, good + 20));
             ::close(fd);
         }},
    };
    for(const Tear& tear : tears) {
        // Closing first makes the following open read the damaged file rather than the copy held
        // in memory.
        sim_nvm3_close();
        tear.damage();
        ASSERT_EQ(ECODE_NVM3_OK, nvm3_initDefault()) << tear.what;
        EXPECT_EQ(good, file_size()) << tear.what;
        std::vector<uint8_t> read(40);
        EXPECT_EQ(ECODE_NVM3_OK, nvm3_readData(h, 1, read.data(), read.size())) << tear.what;
        EXPECT_EQ(first, read) << tear.what;
        EXPECT_EQ(ECODE_NVM3_ERR_KEY_NOT_FOUND, nvm3_readData(h, 2, read.data(), read.size())) << tear.what;
        // Writing goes on after the good records.
        ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 2, second.data(), second.size())) << tear.what;
        // Rewriting key 2 brings the file back to exactly full. This shows the new record starts
        // right after the good ones, and it gives the next tear the same layout.
        ASSERT_EQ(full, file_size()) << tear.what;
    }
}

// The threadsafe style runs each death test in a fresh process. The child arms a cut and writes
// key 2, and it must exit with the power-cut status and message. The parent never made that write,
// so it reopens to see what the child left in the file: key 1 intact and key 2 absent.
TEST_F(Nvm3, APowerCutInAJournalWriteLosesOnlyThatWrite) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> kept = pattern(64, 5);
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 1, kept.data(), kept.size()));
    for(uint32_t cut : {0u, 5u, 40u, 79u}) {
        EXPECT_EXIT(
            {
                sim_nvm3_cut(cut);
                nvm3_writeData(h, 2, kept.data(), kept.size());
            },
            ::testing::ExitedWithCode(SIM_NVM3_POWER_CUT_EXIT_STATUS), "nvm3: power cut after")
            << cut;
        reopen();
        std::vector<uint8_t> read(64);
        EXPECT_EQ(ECODE_NVM3_OK, nvm3_readData(h, 1, read.data(), read.size())) << cut;
        EXPECT_EQ(kept, read);
        EXPECT_EQ(ECODE_NVM3_ERR_KEY_NOT_FOUND, nvm3_readData(h, 2, read.data(), read.size())) << cut;
    }
}

// The armed code is returned in place of the store's work, so no object is added. Only that one
// call is affected; the next identical write succeeds.
TEST_F(Nvm3, AFailedNextCallDoesNothingAndTheOneAfterRuns) {
    sim_nvm3_fail_next(ECODE_NVM3_ERR_WRITE_FAILED);
    const uint8_t byte = 1;
    EXPECT_EQ(ECODE_NVM3_ERR_WRITE_FAILED, nvm3_writeData(h, 1, &byte, 1));
    EXPECT_EQ(0u, sim_nvm3_object_count());
    EXPECT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 1, &byte, 1));
    EXPECT_EQ(1u, sim_nvm3_object_count());
}

// Every call, including init on an open store and a failing read, must be bracketed exactly once,
// without nesting. Tracing the counts from one object: writes to keys 2, 3 and 4 each add one, the
// delete removes key 4, and eraseAll drops the remaining three, hence -3. The last read fails
// because the erase removed key 1.
TEST_F(Nvm3, TheLockHooksBracketEveryCall) {
    const uint8_t byte = 1;
    ASSERT_EQ(ECODE_NVM3_OK, nvm3_writeData(h, 1, &byte, 1));
    uint8_t buffer[4];
    uint32_t type = 0;
    size_t len = 0;
    uint32_t value = 0;
    struct Case {
        const char* what;
        std::function<Ecode_t()> call;
        int objects_added; // seen between the hooks
        Ecode_t expected = ECODE_NVM3_OK;
    };
    const Case cases[] = {
        {"initDefault", [&] { return nvm3_initDefault(); }, 0},
        {"getObjectInfo", [&] { return nvm3_getObjectInfo(h, 1, &type, &len); }, 0},
        {"readData", [&] { return nvm3_readData(h, 1, buffer, 1); }, 0},
        {"readPartialData", [&] { return nvm3_readPartialData(h, 1, buffer, 0, 1); }, 0},
        {"writeData", [&] { return nvm3_writeData(h, 2, &byte, 1); }, 1},
        {"writeCounter", [&] { return nvm3_writeCounter(h, 3, 5); }, 1},
        {"incrementCounter", [&] { return nvm3_incrementCounter(h, 4, &value); }, 1},
        {"readCounter", [&] { return nvm3_readCounter(h, 4, &value); }, 0},
        {"deleteObject", [&] { return nvm3_deleteObject(h, 4); }, -1},
        {"eraseAll", [&] { return nvm3_eraseAll(h); }, -3},
        {"a failing call", [&] { return nvm3_readData(h, 1, buffer, 1); }, 0, ECODE_NVM3_ERR_KEY_NOT_FOUND},
    };
    for(const Case& c : cases) {
        g_bracket = Bracket{};
        EXPECT_EQ(c.expected, c.call()) << c.what;
        EXPECT_EQ(1, g_bracket.begins) << c.what;
        EXPECT_EQ(1, g_bracket.ends) << c.what;
        EXPECT_EQ(0, g_bracket.depth) << c.what;
        EXPECT_FALSE(g_bracket.nested) << c.what;
        EXPECT_EQ(c.objects_added, static_cast<int>(g_bracket.objects_at_end) -
                                       static_cast<int>(g_bracket.objects_at_begin))
            << c.what;
    }
}

// After the close, both reads and writes answer ECODE_NVM3_ERR_NOT_OPENED.
TEST_F(Nvm3, CallsOnAClosedStoreFail) {
    sim_nvm3_close();
    uint8_t byte = 0;
    EXPECT_EQ(ECODE_NVM3_ERR_NOT_OPENED, nvm3_writeData(h, 1, &byte, 1));
    EXPECT_EQ(ECODE_NVM3_ERR_NOT_OPENED, nvm3_readData(h, 1, &byte, 1));
}

} // namespace
