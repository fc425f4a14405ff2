// The data channel: joining the device's 1019-byte chunks back into frames,
// and EthernetClient against a fake device (fake_frame_port.h).
#include "host_emulator/channels/ethernet.h"
#include "host_emulator/channels/fake_frame_port.h"

#include <gtest/gtest.h>

namespace orvex_host {
namespace {

// An Ethernet frame of `size` bytes with `type`; for IPv4 the total length
// says `size` - 14. The bytes after the header count up.
std::vector<uint8_t> make_frame(size_t size, uint16_t type) {
    // Fills every byte with i * 7 modulo 256 so a misplaced byte shows, then writes the EtherType
    // big-endian at bytes 12 and 13. For IPv4 it also writes a header start of 0x45 and the total
    // length at bytes 16 and 17. For 1514 bytes that length is 1500, so bytes 16 and 17 become
    // 0x05 and 0xDC. The size >= 18 check keeps those writes inside the vector.
    std::vector<uint8_t> frame(size);
    for(size_t i = 0; i < size; i++) frame[i] = static_cast<uint8_t>(i * 7);
    frame[12] = static_cast<uint8_t>(type >> 8);
    frame[13] = static_cast<uint8_t>(type);
    if(type == kEtherTypeIpv4 && size >= 18) {
        frame[14] = 0x45;
        frame[16] = static_cast<uint8_t>((size - 14) >> 8);
        frame[17] = static_cast<uint8_t>(size - 14);
    }
    return frame;
}

// Copies the half-open range [from, to): part(frame, 0, 1019) is the first full-size chunk.
std::vector<uint8_t> part(const std::vector<uint8_t>& frame, size_t from, size_t to) {
    return std::vector<uint8_t>(frame.begin() + static_cast<std::ptrdiff_t>(from),
                                frame.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(EthernetReassembler, JoinsTheChunksOfALongIpv4Frame) {
    // The 1514 bytes arrive as 1019 + 495. The first chunk's IPv4 length of 1500 promises more
    // than it holds, so nothing comes out until the second chunk arrives.
    const std::vector<uint8_t> frame = make_frame(1514, kEtherTypeIpv4);
    EthernetReassembler reassembler;
    EXPECT_TRUE(reassembler.feed(part(frame, 0, 1019)).empty());
    const auto done = reassembler.feed(part(frame, 1019, 1514));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], frame);
    EXPECT_EQ(reassembler.joined(), 1u);
}

TEST(EthernetReassembler, FramesThatStandAlone) {
    const struct {
        const char* what;
        std::vector<uint8_t> chunk;
    } cases[] = {
        {"a 1019-byte ARP frame (not IPv4)", make_frame(1019, kEtherTypeArp)},
        {"a 1019-byte IPv4 frame that is whole", make_frame(1019, kEtherTypeIpv4)},
        {"a 60-byte frame", make_frame(60, kEtherTypeArp)},
        {"a 60-byte IPv4 frame", make_frame(60, kEtherTypeIpv4)},
        {"a 5-byte scrap", std::vector<uint8_t>(5, 1)},
    };
    // Each case is whole on its own: it is not IPv4, or its IPv4 length of 1005 matches 1019 - 14,
    // or it is shorter than a full chunk, or it is too short to carry a header. The 60-byte frame
    // fed next proves nothing was held back, and joined stays 0.
    for(const auto& c : cases) {
        EthernetReassembler reassembler;
        const auto done = reassembler.feed(c.chunk);
        ASSERT_EQ(done.size(), 1u) << c.what;
        EXPECT_EQ(done[0], c.chunk) << c.what;
        // The next frame stands alone too.
        const std::vector<uint8_t> next = make_frame(60, kEtherTypeIpv4);
        const auto after = reassembler.feed(next);
        ASSERT_EQ(after.size(), 1u) << c.what;
        EXPECT_EQ(after[0], next) << c.what;
        EXPECT_EQ(reassembler.joined(), 0u) << c.what;
    }
}

TEST(EthernetReassembler, AChunkThatCannotBeTheRestEndsTheJoin) {
    const std::vector<uint8_t> frame = make_frame(1514, kEtherTypeIpv4);
    const std::vector<uint8_t> arp = make_frame(60, kEtherTypeArp);
    EthernetReassembler reassembler;
    EXPECT_TRUE(reassembler.feed(part(frame, 0, 1019)).empty());
    const auto done = reassembler.feed(arp); // 60 bytes where 495 are missing
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], arp);
    // The held 1019 bytes are dropped and counted as broken, and the ARP frame is passed on alone
    // rather than appended to them.
    EXPECT_EQ(reassembler.broken(), 1u);

    EXPECT_TRUE(reassembler.feed(part(frame, 0, 1019)).empty());
    // With half a frame held, reset() drops it, counts it as broken and returns true. With nothing
    // held it returns false.
    EXPECT_TRUE(reassembler.reset());
    EXPECT_EQ(reassembler.broken(), 2u);
    EXPECT_FALSE(reassembler.reset());
}

TEST(EthernetClient, SendsUpTo1019BytesAndRefusesLonger) {
    FakeFramePort fake([](const std::vector<uint8_t>&) { return FakeFramePort::Reply{}; });
    EthernetClient client(fake.port());
    const std::vector<uint8_t> full = make_frame(1019, kEtherTypeIpv4);
    EXPECT_TRUE(client.send(full));
    EXPECT_TRUE(client.send(make_frame(60, kEtherTypeArp)));
    std::string error;
    // At 1020 bytes the frame is over the chunk size, so it never reaches the port: the fake
    // records two frames, and bytes_sent is 1019 + 60 = 1079.
    EXPECT_FALSE(client.send(make_frame(1020, kEtherTypeIpv4), 1000, &error));
    EXPECT_NE(error.find("1019"), std::string::npos);
    ASSERT_EQ(fake.sent().size(), 2u);
    EXPECT_EQ(fake.sent()[0], full);
    const EthernetStats stats = client.stats();
    EXPECT_EQ(stats.frames_sent, 2u);
    EXPECT_EQ(stats.bytes_sent, 1079u);
    EXPECT_EQ(stats.frames_refused, 1u);
}

TEST(EthernetClient, DeliversWholeFramesAndForgetsHalfOnesOnRestart) {
    FakeFramePort fake([](const std::vector<uint8_t>&) { return FakeFramePort::Reply{}; });
    EthernetClient client(fake.port());
    const std::vector<uint8_t> frame = make_frame(1514, kEtherTypeIpv4);
    fake.deliver(part(frame, 0, 1019));
    fake.deliver(part(frame, 1019, 1514));
    std::optional<std::vector<uint8_t>> received = client.receive(5000);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, frame);

    // Half a frame, then the device restarts: its rest never comes.
    fake.deliver(part(frame, 0, 1019));
    // The half frame delivered before this restart is never completed, so the ARP frame after it
    // must come out alone instead of being taken as its rest.
    fake.new_connection();
    const std::vector<uint8_t> arp = make_frame(60, kEtherTypeArp);
    fake.deliver(arp);
    received = client.receive(5000);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, arp);
    EXPECT_FALSE(client.receive(0));
    const EthernetStats stats = client.stats();
    // Four chunks arrived (two halves, the lone half, the ARP frame) but only two frames came out:
    // 1514 + 60 = 1574 bytes, one joined and one broken.
    EXPECT_EQ(stats.chunks_received, 4u);
    EXPECT_EQ(stats.frames_received, 2u);
    EXPECT_EQ(stats.bytes_received, 1574u);
    EXPECT_EQ(stats.frames_joined, 1u);
    EXPECT_EQ(stats.frames_broken, 1u);
}

TEST(EthernetClient, KeepsAtMostItsQueueLimit) {
    FakeFramePort fake([](const std::vector<uint8_t>&) { return FakeFramePort::Reply{}; });
    // The queue limit is 2 and three 60-byte frames are delivered, so the oldest (all zeroes) is
    // dropped and frames 1 and 2 stay in order.
    EthernetClient client(fake.port(), {}, 2);
    for(uint8_t i = 0; i < 3; i++) fake.deliver(std::vector<uint8_t>(60, i));
    EXPECT_EQ(client.receive(0), std::vector<uint8_t>(60, 1));
    EXPECT_EQ(client.receive(0), std::vector<uint8_t>(60, 2));
    EXPECT_EQ(client.stats().frames_dropped, 1u);
}

} // namespace
} // namespace orvex_host
