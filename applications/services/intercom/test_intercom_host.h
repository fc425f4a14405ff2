// Test support for the intercom (host side): the service started in-process
// as the service table starts it, and a host that plays the other end of the
// link on the board-facing side of USART0 (sim_uart.h) and the sync line
// (sim_gpio.h, ULP 1): the host emulator's link transport over them, and its
// hand-shake.
#ifndef INTERCOM_TEST_HOST_H
#define INTERCOM_TEST_HOST_H

#include "intercom/intercom.h"

#include "host_emulator/link.h"
#include "sim_gpio.h"
#include "sim_uart.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"
#include "umbo_hal/umbo_hal_board.h"
#include "umbo_hal/umbo_hal_serial_control.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace intercom_test {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kLeader1 = 0x55;
constexpr uint8_t kLeader2 = 0xAA;

// The CRC-16 of the link computed bit by bit, as the polynomial division it
// is (generator 0x0007, initial 0, no reflection): independent of the
// firmware's bytewise form.
inline uint16_t reference_crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for(size_t i = 0; i < size; i++) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for(int bit = 0; bit < 8; bit++) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x0007) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

inline Bytes frame_bytes(const IntercomFrame& frame) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&frame);
    return Bytes(raw, raw + sizeof(frame));
}

// A frame as the host builds it. `fill` goes into the payload bytes after
// `payload` (they carry no meaning); `check` is the reference CRC unless
// given.
inline IntercomFrame host_frame(uint8_t channel, const Bytes& payload, uint8_t fill = 0xEE,
                                std::optional<uint16_t> check = std::nullopt) {
    IntercomFrame frame;
    std::memset(&frame, fill, sizeof(frame));
    frame.channel = channel;
    frame.data_size = static_cast<uint16_t>(payload.size());
    size_t size = std::min(payload.size(), sizeof(frame.data));
    if(size > 0) std::memcpy(frame.data, payload.data(), size);
    size_t covered = size + 3;
    frame.check = check ? *check : reference_crc16(reinterpret_cast<const uint8_t*>(&frame), covered);
    return frame;
}

inline bool has_leader(uint16_t value) {
    uint8_t low = static_cast<uint8_t>(value);
    uint8_t high = static_cast<uint8_t>(value >> 8);
    return low == kLeader1 || low == kLeader2 || high == kLeader1 || high == kLeader2;
}

// Payload bytes that are never a hand-shake leader.
inline uint8_t clean_byte(size_t i, uint8_t seed) {
    uint8_t byte = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return (byte == kLeader1 || byte == kLeader2) ? static_cast<uint8_t>(byte + 1) : byte;
}

// A payload whose whole device frame (channel, size, payload, check) holds
// no leader byte, so the host can find a hand-shake's first 0x55 right
// behind it. Its last byte is chosen to keep the check clean (the device
// sends zeroes past the payload).
inline Bytes clean_payload(uint8_t channel, Bytes prefix) {
    uint8_t channel_and_size[3] = {channel, 0, 0};
    size_t size = prefix.size() + 1;
    channel_and_size[1] = static_cast<uint8_t>(size);
    channel_and_size[2] = static_cast<uint8_t>(size >> 8);
    EXPECT_FALSE(has_leader(static_cast<uint16_t>(channel_and_size[1] | channel_and_size[2] << 8)));
    EXPECT_NE(channel, kLeader1);
    prefix.push_back(0);
    for(unsigned last = 0; last < 256; last++) {
        if(last == kLeader1 || last == kLeader2) continue;
        prefix.back() = static_cast<uint8_t>(last);
        IntercomFrame frame = host_frame(channel, prefix);
        if(!has_leader(frame.check)) return prefix;
    }
    ADD_FAILURE() << "no clean last byte";
    return prefix;
}

inline Bytes clean_bytes(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = clean_byte(i, seed);
    return bytes;
}

inline Bytes payload_of(const IntercomFrame& frame) {
    return Bytes(frame.data, frame.data + std::min<size_t>(frame.data_size, sizeof(frame.data)));
}

// Whether a frame from the device carries the check the host computes over
// its first data_size + 3 bytes.
inline bool check_matches(const IntercomFrame& frame) {
    if(frame.data_size > sizeof(frame.data)) return false;
    return frame.check == reference_crc16(reinterpret_cast<const uint8_t*>(&frame), frame.data_size + 3u);
}

// Cuts bytes from the device into frames; the bytes must be whole frames.
inline std::vector<IntercomFrame> split_frames(const Bytes& bytes) {
    EXPECT_EQ(bytes.size() % sizeof(IntercomFrame), 0u) << "not whole frames";
    std::vector<IntercomFrame> frames(bytes.size() / sizeof(IntercomFrame));
    if(!frames.empty()) std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(IntercomFrame));
    return frames;
}

// The link's transport (the host emulator's seam) over the board-facing side
// of USART0 and the sync line of the device in this process: bytes offered as
// a feeding loop offers them (waiting for room: flow control), bytes from the
// device collected from the port's transmit sink, the sync line driven and
// watched through the GPIO stand-in.
class InProcessTransport : public orvex_host::LinkTransport {
public:
    InProcessTransport() = default;
    ~InProcessTransport() override {
        disconnect();
    }
    InProcessTransport(const InProcessTransport&) = delete;
    InProcessTransport& operator=(const InProcessTransport&) = delete;

    bool connect(const orvex_host::LinkTransportListener& listener, int, int, std::string*) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            listener_ = listener;
        }
        sim_uart_set_transmit_sink(SIM_UART_USART0, on_bytes, this);
        sim_gpio_set_level_listener(on_level, this);
        return true;
    }
    void disconnect() override {
        sim_gpio_set_level_listener(nullptr, nullptr);
        sim_uart_set_transmit_sink(SIM_UART_USART0, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        listener_ = {};
    }
    void interrupt() override {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    std::string where() const override {
        return "the device in this process";
    }
    std::string byte_channel() const override {
        return "USART0";
    }

    size_t write(const uint8_t* data, size_t size, Clock::time_point deadline, std::string* error) override {
        size_t offset = 0;
        for(;;) {
            offset += sim_uart_offer(SIM_UART_USART0, data + offset, size - offset);
            if(offset == size) return offset;
            if(Clock::now() >= deadline || interrupted()) {
                if(error != nullptr) *error = "the device is not taking bytes (time-out)";
                return offset;
            }
            sim_uart_wait_room(SIM_UART_USART0, 10);
        }
    }
    // What was offered is in the device's receive FIFO or its reception.
    size_t unread_by_device() override {
        return 0;
    }
    size_t read(std::vector<uint8_t>& into, int timeout_ms, bool* eof) override {
        (void)eof; // the device in this process does not go away
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !in_.empty() || woken_; });
        woken_ = false;
        const size_t size = in_.size();
        into.insert(into.end(), in_.begin(), in_.end());
        in_.clear();
        return size;
    }
    void wake() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        changed_.notify_all();
    }
    // A short pull on the line.
    bool pulse_sync_line(std::string*) override {
        pull();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        release();
        return true;
    }
    void release_left_pull(const std::function<void(const std::string&)>&) override {
        // Nothing pulls the line here but this transport.
    }

    // ---- the sync line, for the tests ----

    // The device's sync request pulses seen so far.
    int pulses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pulses_;
    }
    bool wait_pulse_after(int seen, uint32_t timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pulses_ > seen; });
    }
    void pull() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pulling_ = true;
        }
        sim_gpio_drive(gpio_u5_irq.type, gpio_u5_irq.pin, SimGpioDriveLow);
    }
    void release() {
        sim_gpio_drive(gpio_u5_irq.type, gpio_u5_irq.pin, SimGpioDriveNone);
        sim_gpio_flush_listener();
        std::lock_guard<std::mutex> lock(mutex_);
        pulling_ = false;
    }

private:
    using Clock = orvex_host::Clock;

    bool interrupted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return interrupted_;
    }
    static void on_bytes(void* context, const uint8_t* data, size_t size) {
        InProcessTransport* transport = static_cast<InProcessTransport*>(context);
        {
            std::lock_guard<std::mutex> lock(transport->mutex_);
            transport->in_.insert(transport->in_.end(), data, data + size);
        }
        transport->changed_.notify_all();
    }
    static void on_level(void* context, PeriphGpioGroup group, uint8_t pin, bool level) {
        InProcessTransport* transport = static_cast<InProcessTransport*>(context);
        if(group != gpio_u5_irq.type || pin != gpio_u5_irq.pin) return;
        std::function<void()> on_sync_low;
        {
            std::lock_guard<std::mutex> lock(transport->mutex_);
            if(!level && !transport->pulling_) transport->pulses_++;
            if(!level) on_sync_low = transport->listener_.on_sync_low;
        }
        transport->changed_.notify_all();
        if(on_sync_low) on_sync_low();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    orvex_host::LinkTransportListener listener_;
    std::deque<uint8_t> in_;
    bool woken_ = false;
    bool interrupted_ = false;
    int pulses_ = 0;
    bool pulling_ = false;
};

// The host end of the link: the in-process transport, with the bytes from
// the device in the test's hands and the host emulator's hand-shake.
class TestHost {
public:
    TestHost() {
        transport_.connect({}, 0, 0, nullptr);
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // ---- bytes from the device ----

    size_t available() {
        take_now();
        return rx_.size();
    }
    void discard() {
        take_now();
        rx_.clear();
    }
    // Waits for `size` bytes and takes them.
    std::optional<Bytes> read(size_t size, uint32_t timeout_ms = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while(rx_.size() < size) {
            if(Clock::now() >= deadline) return std::nullopt;
            take(deadline);
        }
        Bytes bytes(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(size));
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(size));
        return bytes;
    }
    std::optional<IntercomFrame> read_frame(uint32_t timeout_ms = 5000) {
        std::optional<Bytes> bytes = read(sizeof(IntercomFrame), timeout_ms);
        if(!bytes) return std::nullopt;
        IntercomFrame frame;
        std::memcpy(&frame, bytes->data(), sizeof(frame));
        return frame;
    }
    // True when no byte arrives for `ms` (after what is already here was
    // taken or discarded).
    bool quiet_for(uint32_t ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for(;;) {
            take_now();
            if(!rx_.empty()) return false;
            if(Clock::now() >= deadline) return true;
            take(deadline);
            if(!rx_.empty()) return false;
        }
    }
    // Waits until the device has sent `byte` and drops everything up to and
    // including it.
    bool skip_through(uint8_t byte, uint32_t timeout_ms = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for(;;) {
            auto at = std::find(rx_.begin(), rx_.end(), byte);
            if(at != rx_.end()) {
                rx_.erase(rx_.begin(), at + 1);
                return true;
            }
            rx_.clear();
            if(Clock::now() >= deadline) return false;
            take(deadline);
        }
    }

    // ---- bytes to the device ----

    // Offers bytes as a feeding loop does, waiting for room (flow control);
    // false when not all were taken within the time.
    bool send(const uint8_t* data, size_t size, uint32_t timeout_ms = 5000) {
        std::string error;
        return transport_.write(data, size, Clock::now() + std::chrono::milliseconds(timeout_ms), &error) == size;
    }
    bool send(const Bytes& bytes, uint32_t timeout_ms = 5000) {
        return send(bytes.data(), bytes.size(), timeout_ms);
    }
    bool send_frame(const IntercomFrame& frame, uint32_t timeout_ms = 5000) {
        return send(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame), timeout_ms);
    }

    // ---- the sync line ----

    // The device's sync request pulses seen so far.
    int pulses() {
        return transport_.pulses();
    }
    bool wait_pulse_after(int seen, uint32_t timeout_ms) {
        return transport_.wait_pulse_after(seen, timeout_ms);
    }
    void pull() {
        transport_.pull();
    }
    void release() {
        transport_.release();
    }
    // The host's request for a hand-shake: a short pull on the line.
    void request_sync() {
        std::string ignored;
        transport_.pulse_sync_line(&ignored);
    }

    // ---- the hand-shake, host side ----

    struct Handshake {
        bool ok = false;
        Bytes before; // what the device sent ahead of its first 0x55
    };

    // The host emulator's hand-shake, with the leader offered at every poll
    // of phase 1 as the device offers its own: 0x55s sent before the
    // device's first one may go into a reception the device then drops, and
    // the one more sent on seeing the device's is sure to reach its first
    // phase. Each phase gives up after `limit_ms`. `behind_leader` is offered
    // together with the 0xAA, as far as the device's receive FIFO takes it
    // (a host that sends its first frame at once). In phase 2 the device
    // sends nothing but leaders.
    Handshake handshake(uint32_t limit_ms = 3000, const Bytes& behind_leader = {}) {
        orvex_host::HandshakeOptions options;
        options.phase_limit_ms = static_cast<int>(limit_ms);
        options.bytes_behind_leader = behind_leader;
        options.offer_leader_while_listening = true;
        size_t offset = 0;
        const orvex_host::HandshakeIo io{transport_, rx_, offset,
                                         [this](int timeout_ms) {
                                             bool eof = false;
                                             transport_.read(rx_, timeout_ms, &eof);
                                             return !eof;
                                         },
                                         [] { return false; }};
        orvex_host::HandshakeResult result = orvex_host::run_host_handshake(io, options);
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(offset));
        for(uint8_t byte : result.between) {
            if(byte != kLeader1) ADD_FAILURE() << "unexpected byte " << int(byte) << " in the hand-shake";
        }
        return Handshake{result.ok, result.before};
    }

private:
    // Takes what the device has sent, waiting for something until `until`.
    void take(Clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        bool eof = false;
        transport_.read(rx_, left > 0 ? static_cast<int>(left) : 0, &eof);
    }
    void take_now() {
        bool eof = false;
        transport_.read(rx_, 0, &eof);
    }

    InProcessTransport transport_;
    std::vector<uint8_t> rx_; // from the device, not yet taken
};

// Payloads received on the device's channels, and where the callbacks ran.
// A callback may still be running when the test that registered it ends, so
// receivers live as long as the process (Device::receiver()).
class Receiver {
public:
    struct Received {
        uint8_t channel;
        Bytes payload;
        std::string thread;
    };

    // Registers on every channel in `channels`.
    void attach(Intercom* intercom, std::vector<uint8_t> channels) {
        for(uint8_t channel : channels) {
            slots_.push_back(Slot{this, channel});
        }
        for(Slot& slot : slots_) intercom_set_rx_callback(intercom, slot.channel, on_frame, &slot);
    }
    void detach(Intercom* intercom) {
        for(Slot& slot : slots_) intercom_set_rx_callback(intercom, slot.channel, nullptr, nullptr);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_.size();
    }
    bool wait_count(size_t count, uint32_t timeout_ms = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return received_.size() >= count; });
    }
    std::vector<Received> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    struct Slot {
        Receiver* receiver;
        uint8_t channel;
    };
    static void on_frame(const void* data, size_t size, void* context) {
        Slot* slot = static_cast<Slot*>(context);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        Received received{slot->channel, Bytes(bytes, bytes + size), umbo_thread_get_name(umbo_thread_get_current())};
        {
            std::lock_guard<std::mutex> lock(slot->receiver->mutex_);
            slot->receiver->received_.push_back(std::move(received));
        }
        slot->receiver->changed_.notify_all();
    }
    std::deque<Slot> slots_; // addresses stay put
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

// The error events published on the intercom's hub. Subscriptions are never
// removed, so one log lives as long as the process (Device::events()).
class EventLog {
public:
    explicit EventLog(Intercom* intercom) {
        umbo_pubsub_subscribe(intercom_get_pubsub(intercom), on_event, this);
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    static void on_event(const void* message, void* context) {
        const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
        EventLog* log = static_cast<EventLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex_);
        if(event->type == IntercomEventTypeError) log->messages_.push_back(event->message);
    }
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// The ticks of the lines of `level` ('E', 'W', ...; tag "IntercomSrv")
// whose message starts with `message`, in log order.
inline std::vector<uint32_t> line_ticks(const std::string& log, char level, const std::string& message) {
    const std::string marker = std::string("[") + level + "][IntercomSrv] \x1b[0m" + message;
    std::vector<uint32_t> ticks;
    for(size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        size_t line = log.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        ticks.push_back(static_cast<uint32_t>(std::strtoul(log.c_str() + line, nullptr, 10)));
    }
    return ticks;
}

// The ticks of the error lines whose message starts with `message`.
inline std::vector<uint32_t> error_line_ticks(const std::string& log, const std::string& message) {
    return line_ticks(log, 'E', message);
}

// The one device of this test process: the intercom service started as the
// service table starts it, a host attached from the start, the log
// captured.
class Device {
public:
    // Starts the service the first time; returns once the record exists
    // (the initial hand-shake may still be running).
    static Device& get() {
        static Device* device = nullptr;
        if(device == nullptr) device = new Device();
        return *device;
    }

    Intercom* intercom() {
        return intercom_;
    }
    TestHost& host() {
        return host_;
    }
    umbo_test::LogCapture& log() {
        return *log_;
    }
    EventLog& events() {
        if(events_ == nullptr) events_ = new EventLog(intercom_);
        return *events_;
    }
    // A new receiver registered on `channels` (kept until the process ends).
    Receiver& receiver(std::vector<uint8_t> channels) {
        Receiver* receiver = new Receiver();
        receiver->attach(intercom_, std::move(channels));
        return *receiver;
    }

    bool synced() const {
        return synced_;
    }

    // Answers the device's next sync request pulse: once the device is in
    // the hand-shake's first phase, sends `stray` bytes, then runs the
    // hand-shake and waits until the device takes frames. Once per process.
    void sync_initially(const Bytes& stray = {}) {
        if(synced_) return;
        int seen = host_.pulses();
        ASSERT_TRUE(host_.wait_pulse_after(seen, 10000)) << "no sync request pulse";
        // 0x55s of unanswered attempts are stale: the fresh one shows that
        // the device is in the first phase of this attempt.
        host_.discard();
        ASSERT_TRUE(host_.skip_through(kLeader1, 2000)) << "no 0x55 after the pulse";
        if(!stray.empty()) {
            ASSERT_TRUE(host_.send(stray));
        }
        TestHost::Handshake handshake = host_.handshake();
        ASSERT_TRUE(handshake.ok);
        wait_ready();
        synced_ = true;
    }

    // A synchronised link with nothing pending on it.
    void ensure_synced() {
        sync_initially();
    }

    // The device is past a hand-shake once its transmit slot is free again:
    // a probe frame (channel 15, one byte) goes out with a zero time-out,
    // and the host takes it. From then on the host may send frames.
    void wait_ready() {
        const Bytes probe = clean_payload(IntercomChannelDebug, {});
        ASSERT_TRUE(umbo_test::eventually(
            [&] { return intercom_tx(intercom_, IntercomChannelDebug, probe.data(), probe.size(), 0) == probe.size(); },
            10000))
            << "the transmit slot stayed taken";
        std::optional<IntercomFrame> frame = host_.read_frame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->channel, IntercomChannelDebug);
        EXPECT_EQ(frame->data_size, probe.size());
    }

private:
    Device() {
        umbo_hal_serial_control_init();
        log_ = new umbo_test::LogCapture();
        UmboThread* thread = umbo_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
        umbo_thread_set_appid(thread, "intercom");
        umbo_thread_start(thread);
        intercom_ = static_cast<Intercom*>(umbo_record_open(INTERCOM_RECORD));
    }

    TestHost host_;
    umbo_test::LogCapture* log_ = nullptr;
    EventLog* events_ = nullptr;
    Intercom* intercom_ = nullptr;
    bool synced_ = false;
};

// Starts the process's device, with its event log, before the first test:
// both live as long as the process, so no test's heap figure holds them.
// Each scenario binary registers it (testing::AddGlobalTestEnvironment).
class DeviceEnvironment : public testing::Environment {
public:
    void SetUp() override {
        Device::get().events();
    }
};

} // namespace intercom_test

#endif // INTERCOM_TEST_HOST_H
