// The key backup channel (6) end to end: the records the device sends,
// byte by byte, against the network processor's flash file in state/; the
// Read's pacing; wipe; unknown commands; and a link that keeps moving when
// the host re-synchronises during a Read or sends a second command before
// the first's last answer.
#include "host_emulator/channels/backup.h"
#include "linked_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <dirent.h>

namespace orvex_system {
namespace {

using orvex_host::encode_backup_event;
using orvex_host::kBackupAreaSize;
using orvex_host::kBackupBlocks;
using orvex_host::kBackupBlockSize;
using orvex_host::kBackupEventSize;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kChannel = 6;
constexpr uint32_t kRead = 0, kWrite = 1, kNwpInit = 2, kWipe = 4, kAsk = 5, kError = 0xFFFFFFFFu;

struct Received {
    Clock::time_point at;
    std::vector<uint8_t> payload;
};

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for(size_t i = 0; i < 4; i++) value |= uint32_t(bytes[at + i]) << (8 * i);
    return value;
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device_.attach_and_link());
        device_.link().set_channel_handler(kChannel, [this](const orvex_host::Frame& frame) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back({Clock::now(), frame.payload});
            changed_.notify_all();
        });
        // The server answers once the start-up hooks ran.
        ASSERT_TRUE(device_.device().wait_log("Server Init")) << device_.diagnostics();
    }
    void TearDown() override {
        device_.link().set_channel_handler(kChannel, {});
    }

    void send(uint32_t cmd, uint32_t address = 0, const std::vector<uint8_t>& data = {}) {
        std::string error;
        std::vector<uint8_t> payload = encode_backup_event(cmd, address, data);
        ASSERT_TRUE(device_.link().send(kChannel, payload.data(), payload.size(), kWaitMs, &error)) << error;
    }

    // The records from number `from` on, once there are `count` of them.
    std::vector<Received> wait_received(size_t from, size_t count, int timeout_ms = kWaitMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return received_.size() >= from + count; });
        std::vector<Received> found(received_.begin() + long(std::min(from, received_.size())), received_.end());
        if(found.size() < count) {
            ADD_FAILURE() << "only " << found.size() << " of " << count << " records\n" << device_.diagnostics();
        }
        return found;
    }

    size_t received_count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_.size();
    }

    std::vector<uint8_t> flash_file() {
        std::string bytes = read_file(device_.dir() + "/state/netproc_flash");
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    // A bare answer: `cmd`, then 520 zero bytes.
    static void expect_bare(const std::vector<uint8_t>& record, uint32_t cmd) {
        std::vector<uint8_t> expected(kBackupEventSize, 0);
        for(size_t i = 0; i < 4; i++) expected[i] = uint8_t(cmd >> (8 * i));
        EXPECT_EQ(expected, record);
    }

    // Ask, then 40 blocks {0, 0, 512} holding the flash file's area.
    void expect_read(const std::vector<Received>& records, const std::vector<uint8_t>& area) {
        ASSERT_GE(records.size(), 1 + kBackupBlocks);
        expect_bare(records[0].payload, kAsk);
        for(size_t block = 0; block < kBackupBlocks; block++) {
            const std::vector<uint8_t>& record = records[1 + block].payload;
            ASSERT_EQ(kBackupEventSize, record.size()) << block;
            std::vector<uint8_t> expected = encode_backup_event(
                kRead, 0, std::vector<uint8_t>(area.begin() + long(block * kBackupBlockSize),
                                               area.begin() + long((block + 1) * kBackupBlockSize)));
            EXPECT_EQ(expected, record) << "block " << block;
        }
    }

    LinkedDevice device_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

TEST_F(BackupTest, WriteThenReadGivesTheFlashBytesInFortyPacedBlocks) {
    std::vector<uint8_t> data(28);
    for(size_t i = 0; i < data.size(); i++) data[i] = uint8_t(0xC0 + i);
    send(kWrite, 0x4000, data);
    expect_bare(wait_received(0, 1)[0].payload, kAsk);

    send(kRead);
    std::vector<Received> records = wait_received(1, 1 + kBackupBlocks);
    ASSERT_EQ(1 + kBackupBlocks, records.size());
    const std::vector<uint8_t> file = flash_file();
    ASSERT_GE(file.size(), kBackupAreaSize);
    const std::vector<uint8_t> area(file.begin(), file.begin() + long(kBackupAreaSize));
    EXPECT_EQ(data, std::vector<uint8_t>(area.begin() + 0x4000, area.begin() + 0x4000 + 28));
    expect_read(records, area);
    // The device waits 10 ms after each block.
    EXPECT_GE(records[kBackupBlocks].at - records[1].at, std::chrono::milliseconds(390));
}

TEST_F(BackupTest, WipeLeavesTheAreaErasedAndUnknownCommandsAreErrors) {
    send(kWrite, 0x10, {0x00, 0x11});
    expect_bare(wait_received(0, 1)[0].payload, kAsk);
    send(kWipe);
    expect_bare(wait_received(1, 1)[0].payload, kAsk);
    const std::vector<uint8_t> file = flash_file();
    ASSERT_GE(file.size(), kBackupAreaSize);
    EXPECT_EQ(std::vector<uint8_t>(kBackupAreaSize, 0xFF),
              std::vector<uint8_t>(file.begin(), file.begin() + long(kBackupAreaSize)));

    size_t next = 2;
    for(uint32_t cmd : {5u, 6u, 7u, 9u}) {
        send(cmd);
        std::vector<Received> records = wait_received(next++, 1);
        ASSERT_FALSE(records.empty()) << cmd;
        SCOPED_TRACE(cmd);
        expect_bare(records[0].payload, kError);
    }
}

TEST_F(BackupTest, ASecondCommandBeforeTheReadsLastAnswerFollowsInOrder) {
    send(kRead);
    send(kNwpInit);
    send(9);
    std::vector<Received> records = wait_received(0, 1 + kBackupBlocks + 2);
    ASSERT_EQ(1 + kBackupBlocks + 2, records.size());
    const std::vector<uint8_t> file = flash_file();
    expect_read(records, std::vector<uint8_t>(file.begin(), file.begin() + long(kBackupAreaSize)));
    expect_bare(records[1 + kBackupBlocks].payload, kAsk);
    expect_bare(records[2 + kBackupBlocks].payload, kError);
}

TEST_F(BackupTest, AHostResyncDuringAReadStallsNothing) {
    // A second command waits on the device while the Read runs; a few
    // blocks in, the host asks for a new hand-shake (which needs the
    // device's receive thread).
    send(kRead);
    send(kNwpInit);
    ASSERT_GE(wait_received(0, 6).size(), 6u);
    std::string error;
    ASSERT_TRUE(device_.link().resync(kWaitMs, &error)) << error << device_.diagnostics();
    // The Read runs to its end, the waiting command follows, and the next
    // one is answered.
    std::vector<Received> records = wait_received(0, 1 + kBackupBlocks + 1);
    ASSERT_EQ(1 + kBackupBlocks + 1, records.size());
    EXPECT_EQ(kRead, u32_at(records[kBackupBlocks].payload, 0));
    expect_bare(records[1 + kBackupBlocks].payload, kAsk);
    send(9);
    std::vector<Received> after = wait_received(2 + kBackupBlocks, 1);
    ASSERT_EQ(1u, after.size());
    expect_bare(after[0].payload, kError);
}

#ifdef ORVEX_HOST_PATH
// orvex_host's backup commands, as a person or a script runs them.
class BackupProgramTest : public ::testing::Test {
protected:
    // Runs orvex_host with the lines of `script` on its standard input; its
    // exit status and output (the run is killed after 120 s).
    int run(const std::string& script, std::string* output) {
        const std::string in = dir_.path() + "/script.txt";
        const std::string out = dir_.path() + "/host_out.txt";
        std::ofstream(in) << script;
        const std::string line = "timeout -s KILL 120 " + std::string(ORVEX_HOST_PATH) + " --sim-dir " +
                                 device_.dir() + " --device-pid " + std::to_string(device_.pid()) + " < " + in +
                                 " > " + out + " 2>&1";
        const int status = std::system(line.c_str());
        *output = read_file(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<uint8_t> area() {
        std::string bytes = read_file(device_.dir() + "/state/netproc_flash");
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(std::min(bytes.size(), kBackupAreaSize)));
    }
    void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }

    TempDir dir_;
    Device device_{dir_.path()};
};

TEST_F(BackupProgramTest, ReadRestoreAndWipeThroughTheProgram) {
    std::vector<uint8_t> image(kBackupAreaSize, 0xFF);
    for(size_t i = 0; i < 600; i++) image[0x4000 + i] = uint8_t(i * 3);
    const std::string image_file = dir_.path() + "/image.bin";
    write_bytes(image_file, image);
    const std::string short_file = dir_.path() + "/short.bin";
    write_bytes(short_file, std::vector<uint8_t>(100, 0));
    std::string output;

    // backup read gives the area as it stands, with its progress.
    const std::string start = dir_.path() + "/start.bin";
    EXPECT_EQ(0, run("wait linked\nbackup read " + start + "\n", &output)) << output;
    EXPECT_NE(std::string::npos, output.find("read 40 of 40 blocks, 20480 of 20480 bytes")) << output;
    const std::string start_bytes = read_file(start);
    const std::vector<uint8_t> before(start_bytes.begin(), start_bytes.end());
    EXPECT_EQ(area(), before);
    ASSERT_EQ(kBackupAreaSize, before.size());

    // A file of the wrong size changes nothing; a restore not confirmed
    // neither.
    EXPECT_EQ(1, run("wait linked\nbackup restore " + short_file + "\n", &output)) << output;
    EXPECT_NE(std::string::npos, output.find("holds 100 bytes; an image is exactly 20480")) << output;
    EXPECT_EQ(1, run("wait linked\nbackup restore " + image_file + "\nno\n", &output)) << output;
    EXPECT_NE(std::string::npos, output.find("backup restore: cancelled, nothing changed")) << output;
    EXPECT_EQ(before, area());

    // Confirmed: the area is saved first, then replaced and read back.
    EXPECT_EQ(0, run("wait linked\nbackup restore " + image_file + "\nyes\n", &output)) << output;
    EXPECT_NE(std::string::npos, output.find("read back equal")) << output;
    EXPECT_NE(std::string::npos, output.find("wrote 40 of 40 blocks, 20480 of 20480 bytes")) << output;
    EXPECT_EQ(image, area());
    bool saved = false;
    if(DIR* folder = opendir(dir_.path().c_str())) {
        while(dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if(name.rfind("image.bin.saved-", 0) != 0) continue;
            std::string bytes = read_file(dir_.path() + "/" + name);
            saved = std::vector<uint8_t>(bytes.begin(), bytes.end()) == before;
        }
        closedir(folder);
    }
    EXPECT_TRUE(saved) << "no saved copy of the area before the restore";

    // backup read gives the restored image.
    const std::string copy = dir_.path() + "/copy.bin";
    EXPECT_EQ(0, run("wait linked\nbackup read " + copy + "\n", &output)) << output;
    std::string bytes = read_file(copy);
    EXPECT_EQ(image, std::vector<uint8_t>(bytes.begin(), bytes.end()));

    // The wipe says what goes and, for a script, takes --yes.
    EXPECT_EQ(0, run("wait linked\nbackup wipe\nyes\n", &output)) << output;
    EXPECT_NE(std::string::npos, output.find("the factory identity in Main goes too")) << output;
    EXPECT_EQ(std::vector<uint8_t>(kBackupAreaSize, 0xFF), area());
    write_bytes(image_file, image);
    EXPECT_EQ(0, run("wait linked\nbackup restore --yes " + image_file + "\nbackup wipe --yes\n", &output))
        << output;
    EXPECT_EQ(std::vector<uint8_t>(kBackupAreaSize, 0xFF), area());
}
#endif

} // namespace
} // namespace orvex_system
