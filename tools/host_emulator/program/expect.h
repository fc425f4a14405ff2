// What `expect` waits for, and the journal of frames it looks in.
//
// Every frame the device sends is kept in the journal, per channel, oldest
// first. `expect` looks at the frames of its channel not used up yet and waits
// for more: the first one that matches is used up together with every earlier
// frame of that channel, so two `expect`s of the same event need two events.
// A failed `expect` uses nothing up.
#ifndef ORVEX_HOST_EXPECT_H
#define ORVEX_HOST_EXPECT_H

#include "host_emulator/frame_codec.h"
#include "host_emulator/unix_socket.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex_host {

struct Expectation {
    enum class Kind : uint8_t {
        Input, // an input event on channel 0
        Frame, // any frame on a channel
    };
    Kind kind = Kind::Input;
    // Input: the event's words begin with these ("button ok", "switch apps",
    // "encoder +3"; none: any input event). Numbers are kept as the emulator
    // prints them (a sign always).
    std::vector<std::string> input_words;
    // Frame: the channel, and the payload (all of it, or with `payload_prefix`
    // its first bytes); no payload check when `any_payload`.
    uint8_t channel = 0;
    std::vector<uint8_t> payload;
    bool any_payload = true;
    bool payload_prefix = false;
};

// Parses the words after `expect`, without --timeout (the command parser
// takes that): "input [WORDS...]" or "frame CHANNEL [HEX...] [...]". Nothing,
// with a message for people in `error`, when they are not understood.
std::optional<Expectation> parse_expectation(const std::vector<std::string>& words, std::string* error);

// Whether a frame of the device meets the expectation.
bool expectation_matches(const Expectation& expectation, const Frame& frame);

// "input button ok press", "frame 3 (status_lights) 01 02 ...", as typed.
std::string describe(const Expectation& expectation);

// Thread-safe: record() runs on the link thread, the rest on any thread.
class FrameJournal {
public:
    explicit FrameJournal(size_t kept_per_channel = 1024) : kept_per_channel_(kept_per_channel) {}

    // Keeps a frame of the device (the oldest of its channel goes when the
    // channel holds `kept_per_channel` frames not used up).
    void record(const Frame& frame);

    // Waits until an unused frame meets the expectation, at most until
    // `deadline`; `stop` is asked every 100 ms and ends the wait when it
    // returns true. The frame, used up with every earlier one of its channel,
    // or nothing (then nothing is used up).
    std::optional<Frame> wait(const Expectation& expectation, Clock::time_point deadline,
                              const std::function<bool()>& stop);

    // The unused frames of a channel, oldest first (for messages).
    std::vector<Frame> unused(uint8_t channel) const;

private:
    // The index of the first matching unused frame of the channel, if any.
    std::optional<size_t> find_locked(const Expectation& expectation) const;
    static uint8_t channel_of(const Expectation& expectation);

    const size_t kept_per_channel_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::array<std::deque<Frame>, kChannelCount> unused_;
};

} // namespace orvex_host

#endif
