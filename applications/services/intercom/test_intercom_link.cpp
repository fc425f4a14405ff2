// The host emulator's whole link (tools/host_emulator/link.h) over the
// simulated UART and sync line of the device in this process: the link
// attaches to the intercom in its initial sync loop, and frames travel both
// ways, the emulator's codec checking the firmware's, also across a
// re-synchronisation the host requests. The sockets are not involved: only
// the transport under the link differs from a system test's.
#include "intercom/intercom.h"

#include "test_intercom_host.h"

#include <memory>
#include <string>

using namespace intercom_test;

namespace {

class IntercomLink : public testing::Test {
protected:
    // The one device of the process, started as the service table starts it.
    static void SetUpTestSuite() {
        umbo_hal_serial_control_init();
        UmboThread* thread = umbo_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
        umbo_thread_set_appid(thread, "intercom");
        umbo_thread_start(thread);
        intercom_ = static_cast<Intercom*>(umbo_record_open(INTERCOM_RECORD));
        // Callbacks may still run as the process ends: kept for good.
        receiver_ = new Receiver();
        receiver_->attach(intercom_, {IntercomChannelMatter});
    }

    static inline Intercom* intercom_ = nullptr;
    static inline Receiver* receiver_ = nullptr;
};

TEST_F(IntercomLink, TheEmulatorsLinkAttachesAndCarriesFramesBothWaysAcrossAResync) {
    orvex_host::LinkOptions options;
    options.reconnect = false;
    std::string error;
    std::unique_ptr<orvex_host::Link> link =
        orvex_host::Link::open(std::make_unique<InProcessTransport>(), options, &error);
    ASSERT_NE(link, nullptr) << error;
    ASSERT_TRUE(link->wait_linked(15000)) << orvex_host::link_state_name(link->state());

    size_t delivered = 0;
    for(const char* round : {"after attaching", "after a re-sync"}) {
        SCOPED_TRACE(round);
        const Bytes ping = {'p', 'i', 'n', 'g', static_cast<uint8_t>(delivered)};
        ASSERT_TRUE(link->send(IntercomChannelMatter, ping.data(), ping.size(), 10000, &error)) << error;
        ASSERT_TRUE(receiver_->wait_count(++delivered, 10000));
        EXPECT_EQ(receiver_->received().back().payload, ping);
        EXPECT_EQ(receiver_->received().back().thread, "IntercomRxSrv");

        const Bytes pong = {'p', 'o', 'n', 'g', static_cast<uint8_t>(delivered)};
        EXPECT_EQ(intercom_tx(intercom_, IntercomChannelMatter, pong.data(), pong.size(), 5000), pong.size());
        std::optional<orvex_host::Frame> frame = link->receive(IntercomChannelMatter, 10000);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->payload, pong);

        if(delivered == 1) {
            ASSERT_TRUE(link->resync(10000, &error)) << error;
        }
    }
    const orvex_host::LinkStats stats = link->stats();
    EXPECT_GE(stats.handshakes, 2u);
    EXPECT_EQ(stats.bad_frames, 0u);
    EXPECT_EQ(stats.frames_sent, 2u);
    EXPECT_EQ(stats.frames_received, 2u);
}

} // namespace
