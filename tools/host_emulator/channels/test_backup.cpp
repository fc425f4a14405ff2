// The key backup channel's record against byte images, and BackupClient
// against a fake device (fake_frame_port.h) that keeps a 20 KiB area:
// Read into 40 blocks, Write, wipe, raw requests, and how Nack, Error and
// silence end an operation.
#include "host_emulator/channels/backup.h"
#include "host_emulator/channels/fake_frame_port.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvex_host {
namespace {

TEST(BackupRecords, EncodeMatchesTheImage) {
    // Command, address and data size are little-endian 32-bit words at 0, 4 and 8, then come the
    // data, zero-padded to 512 bytes; 0x4000 appears as 00 40 00 00 and the size as 3.
    std::vector<uint8_t> record = encode_backup_event(1, 0x4000, {0xAA, 0xBB, 0xCC});
    std::vector<uint8_t> image(524, 0);
    const uint8_t header[] = {1, 0, 0, 0, 0x00, 0x40, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC};
    std::memcpy(image.data(), header, sizeof(header));
    EXPECT_EQ(image, record);

    // A size other than the data's, for malformed requests.
    record = encode_backup_event(0xFFFFFFFFu, 0x12345678u, {}, 600);
    const uint8_t header2[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x58, 0x02, 0, 0};
    EXPECT_EQ(0, std::memcmp(record.data(), header2, sizeof(header2)));
    EXPECT_EQ(std::vector<uint8_t>(512, 0), std::vector<uint8_t>(record.begin() + 12, record.end()));
}

TEST(BackupRecords, DecodeReadsTheImage) {
    std::vector<uint8_t> image(524, 0);
    const uint8_t header[] = {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0, 0};
    std::memcpy(image.data(), header, sizeof(header));
    // Byte i holds i*7 truncated to 8 bits, so the last one, 511*7 = 3577, is 249.
    for(size_t i = 0; i < 512; i++) image[12 + i] = uint8_t(i * 7);
    std::optional<BackupEvent> event = decode_backup_event(image.data(), image.size());
    ASSERT_TRUE(event);
    EXPECT_EQ(0u, event->cmd);
    EXPECT_EQ(0u, event->address);
    EXPECT_EQ(512u, event->data_size);
    ASSERT_EQ(512u, event->data.size());
    EXPECT_EQ(uint8_t(511 * 7), event->data[511]);

    std::string error;
    // One byte short of a record is refused, and the reason names the expected 524.
    EXPECT_FALSE(decode_backup_event(image.data(), 523, &error));
    EXPECT_NE(std::string::npos, error.find("524")) << error;
    EXPECT_EQ("Nack", backup_cmd_name(6));
    // 6 is named Nack and 0xFFFFFFFF Error; a value without a name comes back as its decimal
    // number.
    EXPECT_EQ("Error", backup_cmd_name(0xFFFFFFFFu));
    EXPECT_EQ("9", backup_cmd_name(9));
}

// A device with an area, as the server answers.
struct FakeDevice {
    // Starts erased, all 0xFF, because the writes below can only clear bits.
    std::vector<uint8_t> area = std::vector<uint8_t>(kBackupAreaSize, 0xFF);
    int fail_read_after = -1;      // blocks before a Nack ends a Read
    bool silent = false;           // answers nothing
    uint32_t refuse_address = ~0u; // a Write there is Nack

    FakeFramePort::Reply operator()(const std::vector<uint8_t>& payload) {
        FakeFramePort::Reply reply;
        // An empty Reply makes the fake drop the request, which is how silence is played; an
        // undecodable request is dropped the same way.
        if(silent) return reply;
        std::optional<BackupEvent> request = decode_backup_event(payload.data(), payload.size());
        if(!request) return reply;
        auto bare = [](BackupCmd cmd) { return encode_backup_event(uint32_t(cmd), 0, {}); };
        switch(request->cmd) {
        // Read answers with an Ask, then each 512-byte block as a command-0 record, or a Nack in
        // place of block fail_read_after; with 3 the client gets blocks 0 to 2 and then the Nack.
        case 0:
            reply.payloads.push_back(bare(BackupCmd::Ask));
            for(size_t block = 0; block < kBackupBlocks; block++) {
                if(int(block) == fail_read_after) {
                    reply.payloads.push_back(bare(BackupCmd::Nack));
                    break;
                }
                auto at = area.begin() + long(block * kBackupBlockSize);
                reply.payloads.push_back(encode_backup_event(0, 0, std::vector<uint8_t>(at, at + kBackupBlockSize)));
            }
            break;
        case 1:
            if(request->address == refuse_address) {
                reply.payloads.push_back(bare(BackupCmd::Nack));
                break;
            }
            // Data are ANDed into the area, so a Write reproduces its data exactly only over bytes
            // that are still 0xFF.
            for(uint32_t i = 0; i < request->data_size; i++) area[request->address + i] &= request->data[i];
            reply.payloads.push_back(bare(BackupCmd::Ask));
            break;
        // Command 4 erases the whole area back to 0xFF; any other command is answered with Error.
        case 4:
            std::fill(area.begin(), area.end(), 0xFF);
            reply.payloads.push_back(bare(BackupCmd::Ask));
            break;
        default:
            reply.payloads.push_back(bare(BackupCmd::Error));
            break;
        }
        return reply;
    }
};

class BackupClientTest : public testing::Test {
protected:
    BackupClientTest() : fake_([this](const std::vector<uint8_t>& payload) { return device_(payload); }) {}
    // device_ is declared before fake_, so fake_ is destroyed first and its thread is joined
    // before the device it calls into goes away.
    FakeDevice device_;
    FakeFramePort fake_;
};

TEST_F(BackupClientTest, ReadCollectsFortyBlocksWithProgress) {
    // The pattern differs between blocks, so a missing or reordered block would change the image.
    for(size_t i = 0; i < kBackupAreaSize; i++) device_.area[i] = uint8_t(i ^ (i >> 8));
    BackupClient client(fake_.port(), {2000});
    std::vector<uint8_t> image;
    std::vector<std::pair<size_t, size_t>> progress;
    BackupResult result = client.read(&image, [&](size_t blocks, size_t bytes) { progress.push_back({blocks, bytes}); });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(device_.area, image);
    // Progress comes once per block with running totals: (1, 512) first, (40, 40 × 512 = 20480)
    // last.
    ASSERT_EQ(40u, progress.size());
    EXPECT_EQ((std::pair<size_t, size_t>{1, 512}), progress.front());
    EXPECT_EQ((std::pair<size_t, size_t>{40, 20480}), progress.back());
    // The whole read takes a single request, command 0 at address 0 with no data.
    ASSERT_EQ(1u, fake_.sent().size());
    EXPECT_EQ(encode_backup_event(0, 0, {}), fake_.sent()[0]);
}

TEST_F(BackupClientTest, WriteImageAndWipe) {
    BackupClient client(fake_.port(), {2000});
    std::vector<uint8_t> image(kBackupAreaSize);
    for(size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 13);
    ASSERT_TRUE(client.write_image(image).ok);
    EXPECT_EQ(image, device_.area);
    std::vector<std::vector<uint8_t>> sent = fake_.sent();
    ASSERT_EQ(40u, sent.size());
    // One Write per block; the last covers 0x4E00 to 0x5000, bytes 19968 to 20480, which is block
    // 39.
    EXPECT_EQ(encode_backup_event(1, 0x4E00, std::vector<uint8_t>(image.begin() + 0x4E00, image.begin() + 0x5000)),
              sent[39]);

    ASSERT_TRUE(client.wipe().ok);
    EXPECT_EQ(std::vector<uint8_t>(kBackupAreaSize, 0xFF), device_.area);
    EXPECT_EQ(encode_backup_event(4, 0, {}), fake_.sent().back());
    EXPECT_FALSE(client.write_image(std::vector<uint8_t>(100)).ok);
}

TEST_F(BackupClientTest, NackErrorAndSilenceEndAnOperationWithAClearMessage) {
    // The 300 ms keeps the silent case below short and also appears in its message.
    BackupClient client(fake_.port(), {300});
    device_.fail_read_after = 3;
    std::vector<uint8_t> image;
    BackupResult result = client.read(&image);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ("Read refused by the device (Nack) after 3 of 40 blocks", result.error);

    // 0x200 is block index 1, and the message counts from one, so it reports block 2;
    // fail_read_after is still 3, but only Read uses it.
    device_.refuse_address = 0x200;
    result = client.write_image(std::vector<uint8_t>(kBackupAreaSize, 0));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ("Write refused by the device (Nack) at block 2 of 40", result.error);

    // Command 9 has no case in the fake, so the single answer is Error, command 0xFFFFFFFF.
    std::vector<BackupEvent> answers = client.request_raw(encode_backup_event(9, 0, {}), 1);
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(0xFFFFFFFFu, answers[0].cmd);

    device_.silent = true;
    result = client.wipe();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ("no answer to UserDataWipe within 300 ms", result.error);
}

} // namespace
} // namespace orvex_host
