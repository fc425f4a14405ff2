// The host-link session service on the real shell, with the intercom's fake
// in the intercom's place. The test plays the link: the fake's receive
// thread delivers messages one after the other as the intercom's does, Data
// messages from the device are collected, and the test can hold the
// transmit side (as a hand-shake holding the transmit slot does) and report
// a pending hand-shake.
//
// These are the cases whose timing a device process cannot pin down: a
// pipe kept full by a command that does not read, an event queue that
// fills while the service thread waits for the link. Everything else is
// covered end to end by tests/system/test_cli*.cpp.
#include "cli_intercom/cli_intercom.h"

#include "cli/cli_commands.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "intercom/fake/intercom_fake.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using umbo_test::eventually;

constexpr const char* kPromptLine = "\r\n917>: ";
constexpr size_t kPipeCapacity = 1024;
constexpr size_t kStreamSize = 252;
constexpr uint32_t kLongMs = 10000;

// ---- The link ---------------------------------------------------------------------

// The test's side of the intercom's fake: the session's messages as the
// device sent them, and its Data as one output text.
class FakeLink {
public:
    static FakeLink& get() {
        static FakeLink link;
        return link;
    }
    static intercom_fake::IntercomFake& fake() {
        return intercom_fake::IntercomFake::start();
    }

    // Transmissions wait (a hand-shake holds the slot) until released.
    void hold(bool held) {
        fake().hold_tx(held);
    }
    size_t waiting() {
        return fake().tx_waiting();
    }
    void set_sync_pending(bool pending) {
        fake().set_sync_pending(pending);
    }

    size_t output_size() {
        std::lock_guard<std::mutex> lock(mutex_);
        take_sent();
        return output_.size();
    }
    std::string output_from(size_t from) {
        std::lock_guard<std::mutex> lock(mutex_);
        take_sent();
        return from < output_.size() ? output_.substr(from) : std::string();
    }
    // Waits until the output from `from` on holds `needle`.
    bool wait_output(size_t from, const std::string& needle, uint32_t timeout_ms = kLongMs) {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            take_sent();
            return from <= output_.size() && output_.find(needle, from) != std::string::npos;
        }, timeout_ms);
    }
    size_t message_count() {
        std::lock_guard<std::mutex> lock(mutex_);
        take_sent();
        return messages_.size();
    }
    std::vector<Bytes> messages_from(size_t from) {
        std::lock_guard<std::mutex> lock(mutex_);
        take_sent();
        return from < messages_.size() ? std::vector<Bytes>(messages_.begin() + static_cast<std::ptrdiff_t>(from),
                                                            messages_.end())
                                       : std::vector<Bytes>();
    }

private:
    // Takes the frames the service sent since the last look: each one
    // message of the session protocol, on the command line's channel only.
    void take_sent() {
        for(const intercom_fake::SentFrame& frame : fake().sent(IntercomChannelCli, messages_.size())) {
            const Bytes& bytes = frame.payload;
            EXPECT_GE(bytes.size(), 1u);
            EXPECT_LE(bytes.size(), 1u + CLI_INTERCOM_DATA_MAX);
            if(bytes.size() >= 1 && (bytes[0] >> 6) == CliIntercomMessageTypeData) {
                output_.append(reinterpret_cast<const char*>(bytes.data() + 1), bytes.size() - 1);
            }
            messages_.push_back(bytes);
        }
        for(IntercomChannel channel = 0; channel < IntercomChannelMax; channel++) {
            if(channel == IntercomChannelCli) continue;
            EXPECT_EQ(fake().sent_count(channel), 0u) << "frames on channel " << int(channel);
        }
    }

    std::mutex mutex_;
    std::vector<Bytes> messages_;
    std::string output_;
};

// ---- Messages ---------------------------------------------------------------------

Bytes spawn() {
    return {0x00};
}
Bytes disconnect() {
    return {0x40};
}
// Keystrokes as Data messages of at most 63 bytes.
std::vector<Bytes> keys(const std::string& text) {
    std::vector<Bytes> messages;
    for(size_t at = 0; at < text.size(); at += CLI_INTERCOM_DATA_MAX) {
        size_t n = std::min<size_t>(CLI_INTERCOM_DATA_MAX, text.size() - at);
        Bytes message{CLI_INTERCOM_STATUS(CliIntercomMessageTypeData, n)};
        message.insert(message.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + n));
        messages.push_back(std::move(message));
    }
    return messages;
}

void release_everything();

// Messages delivered one after the other by the fake's receive thread.
class Delivery {
public:
    explicit Delivery(const std::vector<Bytes>& messages) {
        EXPECT_NE(FakeLink::fake().rx_callback(IntercomChannelCli), nullptr) << "the service registered no callback";
        for(const Bytes& message : messages) ticket_ = FakeLink::fake().deliver(IntercomChannelCli, message);
    }
    // A delivery still blocked when its test gives up is let through (the
    // link and the sink command move again), so the test fails instead of
    // hanging.
    ~Delivery() {
        if(!done()) release_everything();
        EXPECT_TRUE(wait_done()) << "the receive callback did not return";
    }
    bool done() const {
        return FakeLink::fake().delivered(ticket_);
    }
    bool wait_done(uint32_t timeout_ms = kLongMs) {
        return FakeLink::fake().wait_delivered(ticket_, timeout_ms);
    }

private:
    uint64_t ticket_ = 0;
};

void deliver(std::vector<Bytes> messages) {
    Delivery delivery(std::move(messages));
    ASSERT_TRUE(delivery.wait_done()) << "the receive callback did not return";
}

// ---- The device -------------------------------------------------------------------

// The command "sink": takes no keystroke until released, then receives
// `expect` bytes (fewer when the pipe breaks) and keeps them.
struct Sink {
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    size_t expect = 0;
    std::mutex mutex;
    std::string received;

    void arm(size_t bytes) {
        expect = bytes;
        release = false;
        finished = false;
        running = false;
    }
    std::string take() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
};
Sink sink;

void sink_command(PipeSide* pipe, UmboString* args, void* context) {
    (void)args;
    Sink* s = static_cast<Sink*>(context);
    s->running = true;
    while(!s->release.load()) umbo_delay_ms(1);
    std::string received(s->expect, '\0');
    received.resize(pipe_receive(pipe, received.data(), received.size()));
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->received = received;
    }
    s->finished = true;
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) count++;
    return count;
}

// Shells the service allocated and has not freed yet; every free must
// follow a join of the same shell (cli_shell_* are wrapped at link time).
struct ShellCount {
    std::mutex mutex;
    std::vector<CliShell*> live;
    std::vector<CliShell*> joined;
    size_t freed_unjoined = 0;
};
ShellCount shells;

void release_everything() {
    sink.release = true;
    FakeLink::get().hold(false);
}

size_t live_shells() {
    std::lock_guard<std::mutex> lock(shells.mutex);
    EXPECT_EQ(shells.freed_unjoined, 0u) << "a shell was freed without a join";
    return shells.live.size();
}

// The service as the service table starts it, on a registry of the test's
// own ("echo" and "sink"), once per process.
void start_service() {
    static bool started = false;
    if(started) return;
    started = true;
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "echo", CliCommandFlagDefault, cli_command_echo, nullptr);
    cli_registry_add_command(registry, "sink", CliCommandFlagDefault, sink_command, &sink);
    umbo_record_create(CLI_RECORD, registry);
    intercom_fake::IntercomFake::start();
    UmboThread* thread = umbo_thread_alloc_service("CliIntercomSrv", 2048, cli_intercom_srv, nullptr);
    umbo_thread_set_appid(thread, "cli_intercom");
    umbo_thread_start(thread);
    umbo_record_open(CLI_INTERCOM_RECORD);
    // Its receive callback is on its own channel only.
    for(IntercomChannel channel = 0; channel < IntercomChannelMax; channel++) {
        EXPECT_EQ(channel == IntercomChannelCli, FakeLink::fake().rx_callback(channel) != nullptr) << int(channel);
    }
}

class CliIntercomTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        start_service();
    }
    void SetUp() override {
        link.hold(false);
        link.set_sync_pending(false);
    }
    void TearDown() override {
        link.hold(false);
        link.set_sync_pending(false);
        sink.release = true;
        deliver({disconnect()});
        EXPECT_TRUE(eventually([] { return live_shells() == 0; }, kLongMs)) << "a shell outlived its session";
    }

    // Spawns a session and waits for its prompt; the output mark after it.
    size_t open_session() {
        size_t mark = link.output_size();
        deliver({spawn()});
        EXPECT_TRUE(link.wait_output(mark, kPromptLine));
        return link.output_size();
    }
    // Types `line` and waits until the shell prompts again.
    std::string run(const std::string& line) {
        size_t mark = link.output_size();
        deliver(keys(line + "\r"));
        EXPECT_TRUE(link.wait_output(mark, line + "\r\n")) << link.output_from(mark);
        size_t after_echo = link.output_from(mark).find(line + "\r\n") + mark;
        EXPECT_TRUE(link.wait_output(after_echo, kPromptLine)) << link.output_from(mark);
        return link.output_from(mark);
    }
    // Starts "sink" for `bytes` and waits until it runs.
    void start_sink(size_t bytes) {
        sink.arm(bytes);
        deliver(keys("sink\r"));
        ASSERT_TRUE(eventually([] { return sink.running.load(); }, kLongMs));
    }

    FakeLink& link = FakeLink::get();
};

// Keystrokes in a repeating pattern, so a byte lost or moved shows.
std::string pattern(size_t size, char first = 'a') {
    std::string text(size, ' ');
    for(size_t i = 0; i < size; i++) text[i] = static_cast<char>(first + i % 26);
    return text;
}

} // namespace

extern "C" {

CliShell* __real_cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                                 const CliCommandExternalConfig* ext_config);
void __real_cli_shell_join(CliShell* shell);
void __real_cli_shell_free(CliShell* shell);

CliShell* __wrap_cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                                 const CliCommandExternalConfig* ext_config) {
    CliShell* shell = __real_cli_shell_alloc(motd, context, pipe, registry, ext_config);
    std::lock_guard<std::mutex> lock(shells.mutex);
    shells.live.push_back(shell);
    return shell;
}

void __wrap_cli_shell_join(CliShell* shell) {
    __real_cli_shell_join(shell);
    std::lock_guard<std::mutex> lock(shells.mutex);
    shells.joined.push_back(shell);
}

void __wrap_cli_shell_free(CliShell* shell) {
    std::lock_guard<std::mutex> lock(shells.mutex);
    auto joined = std::find(shells.joined.begin(), shells.joined.end(), shell);
    if(joined == shells.joined.end()) {
        shells.freed_unjoined++;
    } else {
        shells.joined.erase(joined);
    }
    shells.live.erase(std::remove(shells.live.begin(), shells.live.end(), shell), shells.live.end());
    __real_cli_shell_free(shell);
}

} // extern "C"

// While no hand-shake is pending, a full stream holds the receive callback
// (and with it the link); a pending one makes it park the rest and return,
// and later keystrokes wait behind the parked ones. The command that reads
// them at last sees every byte once, in order.
TEST_F(CliIntercomTest, KeystrokesHeldBackDuringAHandshakeArriveWholeAndInOrder) {
    open_session();
    // 21 messages fill the pipe and the stream (1276 bytes) and block in the
    // 21st; one more comes during the hand-shake, one after it.
    const size_t messages_count = 23;
    const std::string text = pattern(messages_count * CLI_INTERCOM_DATA_MAX);
    const std::vector<Bytes> messages = keys(text);
    ASSERT_EQ(messages.size(), messages_count);
    start_sink(text.size());

    Delivery filling(std::vector<Bytes>(messages.begin(), messages.begin() + 21));
    umbo_delay_ms(300);
    EXPECT_FALSE(filling.done()) << "the callback returned with the stream full";

    // A hand-shake is requested: the callback parks the rest of its message.
    link.set_sync_pending(true);
    ASSERT_TRUE(filling.wait_done());
    // Another message during the same hand-shake joins the parked bytes.
    deliver({messages[21]});
    link.set_sync_pending(false);

    // Afterwards a message waits until the parked bytes are in the stream.
    Delivery last({messages[22]});
    umbo_delay_ms(300);
    EXPECT_FALSE(last.done()) << "keystrokes overtook the held-back ones";

    sink.release = true;
    ASSERT_TRUE(eventually([] { return sink.finished.load(); }, kLongMs));
    ASSERT_TRUE(last.wait_done());
    EXPECT_EQ(sink.take(), text);
}

// With the service thread held in a transmission, events fill the queue of
// 4; the next waits for room, then (or at once while a hand-shake is
// pending) goes into the overflow slot, and an event that finds the slot
// taken replaces it. Served in order once the link moves, the last request
// decides: here a Spawn after a Disconnect, so one fresh session is open.
TEST_F(CliIntercomTest, EventsBeyondAFullQueueAreKeptAsideAndTheLastRequestWins) {
    umbo_test::LogCapture log;
    const UmboLogLevel level = umbo_log_get_level();
    umbo_log_set_level(UmboLogLevelDebug);
    struct Case {
        const char* name;
        Bytes kept;        // the fifth event, kept aside
        Bytes last;        // the sixth, which replaces it
        bool session_open; // afterwards
        const char* report;
    };
    const Case cases[] = {
        {"spawn replaces disconnect", disconnect(), spawn(), true, "[D][CliIntercom] \x1b[0mEvent queue full: Spawn replaces the Disconnect kept aside"},
        {"disconnect replaces spawn", spawn(), disconnect(), false, "[W][CliIntercom] \x1b[0mEvent queue full: Disconnect replaces the Spawn kept aside"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        link.hold(true);
        deliver({spawn()});
        ASSERT_TRUE(eventually([&] { return link.waiting() > 0; }, kLongMs)) << "the greeting is not being sent";

        deliver({disconnect(), spawn(), disconnect(), spawn()});
        Delivery fifth({c.kept});
        umbo_delay_ms(300);
        EXPECT_FALSE(fifth.done()) << "did not wait for room in the queue";
        ASSERT_TRUE(fifth.wait_done());
        // During a hand-shake the sixth replaces it at once.
        link.set_sync_pending(true);
        deliver({c.last});
        link.set_sync_pending(false);

        const size_t messages = link.message_count();
        link.hold(false);
        // Six events served: the first Spawn, four queued, the one kept aside.
        ASSERT_TRUE(eventually([&] {
            const std::string text = log.text();
            return count_of(text, "ProtocolSpawn") + count_of(text, "ProtocolDisconnect") == 6;
        }, kLongMs)) << log.text();
        EXPECT_NE(log.text().find(c.report), std::string::npos) << log.text();
        const size_t before_keys = link.output_size();
        if(c.session_open) {
            EXPECT_NE(run("echo fresh").find("\r\nfresh\r\n"), std::string::npos);
            EXPECT_EQ(live_shells(), 1u);
        } else {
            EXPECT_TRUE(eventually([] { return live_shells() == 0; }, kLongMs));
            deliver(keys("echo nobody\r"));
            umbo_delay_ms(200);
            EXPECT_EQ(link.output_from(before_keys), "") << "no session answers";
        }
        for(const Bytes& message : link.messages_from(messages)) {
            EXPECT_NE(message, disconnect()) << "the device reported an end it did not cause";
        }
        deliver({disconnect()});
        ASSERT_TRUE(eventually([] { return live_shells() == 0; }, kLongMs));
    }
    umbo_log_set_level(level);
}

// Keystrokes that were in the stream when the host closed the session are
// dropped with it: the command that owned the pipe gets what was in the pipe,
// the next session starts on an empty line. Data and Disconnect while no
// session is open are dropped and logged.
TEST_F(CliIntercomTest, KeystrokesOfAnEndedSessionNeverReachTheNextOne) {
    umbo_test::LogCapture log;
    const UmboLogLevel level = umbo_log_get_level();
    umbo_log_set_level(UmboLogLevelDebug);

    open_session();
    start_sink(kPipeCapacity + 100);
    deliver(keys(std::string(kPipeCapacity + 100, 'x')));
    // The host closes and reopens at once; the service joins the old shell,
    // which waits for its command, with the Spawn queued behind.
    const size_t mark = link.output_size();
    deliver({disconnect(), spawn()});
    // The command reads only once the service has dealt with the Disconnect:
    // until then the pipe stays full, so exactly the 100 bytes that did not
    // fit are dropped (were it to read earlier, they would fit and go to it).
    ASSERT_TRUE(eventually([&] { return log.text().find("keystroke bytes dropped with it") != std::string::npos; },
                           kLongMs))
        << log.text();
    sink.release = true;
    ASSERT_TRUE(link.wait_output(mark, kPromptLine));
    EXPECT_EQ(sink.take(), std::string(kPipeCapacity, 'x')) << "the command gets what its pipe held";
    EXPECT_EQ(run("echo clean"), "echo clean\r\nclean\r\n" + std::string(kPromptLine));
    EXPECT_EQ(link.output_from(mark).find('x'), std::string::npos) << link.output_from(mark);

    deliver({disconnect()});
    ASSERT_TRUE(eventually([] { return live_shells() == 0; }, kLongMs));
    const size_t quiet = link.output_size();
    deliver(keys("echo stray\r"));
    deliver({disconnect()});
    umbo_delay_ms(200);
    EXPECT_EQ(link.output_from(quiet), "") << "nothing answers without a session";

    const std::string text = log.text();
    EXPECT_NE(text.find("Session's pipe full: 100 keystroke bytes dropped with it"), std::string::npos) << text;
    EXPECT_NE(text.find("Data while no session is open: 11 bytes dropped"), std::string::npos) << text;
    EXPECT_NE(text.find("Disconnect while no session is open: ignored"), std::string::npos) << text;
    umbo_log_set_level(level);
}

// Spawn while a session is open ends it as a Disconnect would (no report to
// the host) and starts a fresh one; every replaced shell is joined and freed.
TEST_F(CliIntercomTest, SpawnWhileOpenReplacesTheSessionAndFreesTheOldShell) {
    open_session();
    run("echo warm");
    deliver({disconnect()});
    ASSERT_TRUE(eventually([] { return live_shells() == 0; }, kLongMs));
    const size_t heap_idle = memmgr_get_free_heap();

    const size_t messages = link.message_count();
    size_t mark = open_session();
    deliver(keys("echo half"));
    ASSERT_TRUE(link.wait_output(mark, "echo half"));
    for(int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        mark = link.output_size();
        open_session();
        EXPECT_EQ(live_shells(), 1u);
        EXPECT_EQ(link.output_from(mark).find("half"), std::string::npos);
    }
    EXPECT_EQ(run("echo whole"), "echo whole\r\nwhole\r\n" + std::string(kPromptLine)) << "a fresh line";
    for(const Bytes& message : link.messages_from(messages)) {
        EXPECT_NE(message, disconnect()) << "the device reported an end it did not cause";
    }
    deliver({disconnect()});
    ASSERT_TRUE(eventually([] { return live_shells() == 0; }, kLongMs));
    EXPECT_TRUE(eventually([&] { return memmgr_get_free_heap() == heap_idle; }, kLongMs))
        << "free heap " << memmgr_get_free_heap() << ", was " << heap_idle;
}
