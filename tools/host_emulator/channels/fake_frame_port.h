// A FramePort double for the clients' tests: it plays the device's end of one
// channel in the same process. Every payload a client sends goes to
// `device`, a function run on the fake's own device thread (one payload at a
// time, in order); what it returns is delivered back to the client's handler
// after its delay, from that thread, as the link thread would. It also counts
// the payloads sent while an earlier one was still unanswered.
//
// Threads: send() from the client's threads; the device function and the
// handler on the fake's device thread; the rest from the test's thread.
#ifndef ORVEX_HOST_CHANNELS_FAKE_FRAME_PORT_H
#define ORVEX_HOST_CHANNELS_FAKE_FRAME_PORT_H

#include "host_emulator/channels/frame_port.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvex_host {

class FakeFramePort {
public:
    // What the device does with one payload.
    struct Reply {
        std::vector<std::vector<uint8_t>> payloads; // sent back in order; none: the payload is lost
        int delay_ms = 0;                           // before the first
    };
    using Device = std::function<Reply(const std::vector<uint8_t>& payload)>;

    explicit FakeFramePort(Device device) : state_(std::make_shared<State>()) {
        state_->device = std::move(device);
        state_->thread = std::thread([state = state_] { state->run(); });
    }
    ~FakeFramePort() {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->stopping = true;
            state_->changed.notify_all();
        }
        state_->thread.join();
    }
    FakeFramePort(const FakeFramePort&) = delete;
    FakeFramePort& operator=(const FakeFramePort&) = delete;

    // The port a client takes (it shares this fake's state).
    std::unique_ptr<FramePort> port() {
        return std::make_unique<Port>(state_);
    }
    // A payload from the device, unasked.
    void deliver(const std::vector<uint8_t>& payload) {
        state_->deliver(payload);
    }
    // The device restarted.
    void new_connection() {
        state_->connection++;
    }
    std::vector<std::vector<uint8_t>> sent() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->sent;
    }
    // Payloads sent while an earlier one that the device answered had not
    // been answered yet.
    int overlaps() const {
        return state_->overlaps;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::vector<uint8_t>> inbox;
        std::vector<std::vector<uint8_t>> sent;
        bool stopping = false;
        int unanswered = 0; // sent, not yet taken by the device or answered
        std::atomic<int> overlaps{0};
        std::atomic<uint64_t> connection{1};
        Device device;
        std::thread thread;
        std::mutex handler_mutex; // held while the handler runs
        FramePort::Handler handler;

        void deliver(const std::vector<uint8_t>& payload) {
            std::lock_guard<std::mutex> lock(handler_mutex);
            if(handler) handler(Frame{1, payload});
        }
        void run() {
            for(;;) {
                std::vector<uint8_t> payload;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [this] { return stopping || !inbox.empty(); });
                    if(stopping) return;
                    payload = std::move(inbox.front());
                    inbox.pop_front();
                }
                Reply reply = device(payload);
                if(reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
                {
                    // Before the answer: the client may send its next payload
                    // from inside the handler's wake-up.
                    std::lock_guard<std::mutex> lock(mutex);
                    unanswered--;
                }
                for(const std::vector<uint8_t>& answer : reply.payloads) deliver(answer);
            }
        }
    };

    class Port : public FramePort {
    public:
        explicit Port(std::shared_ptr<State> state) : state_(std::move(state)) {}
        bool send(const uint8_t* data, size_t size, int, std::string*) override {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if(state_->unanswered > 0) state_->overlaps++;
            state_->unanswered++;
            state_->inbox.emplace_back(data, data + size);
            state_->sent.emplace_back(data, data + size);
            state_->changed.notify_all();
            return true;
        }
        void set_handler(Handler handler) override {
            std::lock_guard<std::mutex> lock(state_->handler_mutex);
            state_->handler = std::move(handler);
        }
        uint64_t connection() const override {
            return state_->connection;
        }

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_;
};

} // namespace orvex_host

#endif
