/*
 * Turns the words of an `expect` command into an Expectation, tests frames against it, and prints
 * it back; FrameJournal holds the device's frames until an expectation takes them. The link thread
 * record()s each frame into a bounded per-channel queue. A waiting thread scans the expectation's
 * channel under the same mutex, and a match removes that frame and every older one on the channel.
 * Input expectations compare the leading words of the decoded event's description, so parsing
 * rewrites numbers into that printed form.
 */
#include "host_emulator/program/expect.h"

#include "host_emulator/channels/input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace orvex_host {

namespace {

constexpr const char* kInputUsage =
    "usage: expect input [button [ok|back|start [press|release]] | switch [POSITION] | encoder [N]]";
constexpr const char* kFrameUsage = "usage: expect frame CHANNEL [HEX...] [...]  (... : more bytes may follow)";
// How often wait() releases its lock to ask the caller whether to stop.
constexpr auto kStopPoll = std::chrono::milliseconds(100);

// Leaves error untouched when it is null, and always returns false, so callers can write return
// fail(...).
bool fail(std::string* error, const std::string& message) {
    if(error != nullptr) *error = message;
    return false;
}

bool one_of(const std::string& word, std::initializer_list<const char*> names) {
    for(const char* name : names) {
        if(word == name) return true;
    }
    return false;
}

// The input words as describe(InputEvent) prints them.
bool parse_input_words(std::vector<std::string> words, Expectation* expectation, std::string* error) {
    // "expect input" alone leaves input_words empty, which matches any input event.
    if(words.empty()) return true;
    const std::string& device = words[0];
    // most counts the device word too: "button ok press" is three words, so a fourth is refused
    // below.
    size_t most = 0;
    if(device == "button") {
        most = 3;
        if(words.size() > 1 && !one_of(words[1], {"ok", "back", "start"})) {
            return fail(error, "unknown button '" + words[1] + "'; " + kInputUsage);
        }
        if(words.size() > 2 && !one_of(words[2], {"press", "release"})) {
            return fail(error, "a button does press or release, not '" + words[2] + "'; " + kInputUsage);
        }
    } else if(device == "switch") {
        most = 2;
        if(words.size() > 1 && !one_of(words[1], {"busy", "status", "off", "apps", "settings"})) {
            return fail(error, "unknown switch position '" + words[1] + "'; " + kInputUsage);
        }
    } else if(device == "encoder") {
        most = 2;
        if(words.size() > 1) {
            char* end = nullptr;
            errno = 0;
            const long delta = std::strtol(words[1].c_str(), &end, 10);
            // The empty check is needed because strtol turns an empty string into 0 with end at
            // the terminator. The range is that of a 16-bit count.
            if(errno != 0 || *end != '\0' || words[1].empty() || delta < INT16_MIN || delta > INT16_MAX) {
                return fail(error, "an encoder event is a count (-32768..32767), not '" + words[1] + "'");
            }
            // Rewritten to the signed form the description prints: "3" and "+3" both become "+3",
            // and "-0" becomes "+0".
            words[1] = (delta >= 0 ? "+" : "") + std::to_string(delta);
        }
    } else {
        return fail(error, "unknown input device '" + device + "'; " + kInputUsage);
    }
    if(words.size() > most) return fail(error, kInputUsage);
    expectation->input_words = std::move(words);
    return true;
}

// Splits at each single space: "a  b" gives "a", "", "b", and an empty text gives no words.
std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while(at < text.size()) {
        const size_t end = text.find(' ', at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if(end == std::string::npos) break;
        at = end + 1;
    }
    return words;
}

} // namespace

std::optional<Expectation> parse_expectation(const std::vector<std::string>& words, std::string* error) {
    Expectation expectation;
    if(words.empty()) {
        fail(error, "usage: expect input [EVENT...] | expect frame CHANNEL [HEX...] [...]  [--timeout S]");
        return std::nullopt;
    }
    if(words[0] == "input") {
        expectation.kind = Expectation::Kind::Input;
        // The word "input" is dropped; parse_input_words takes its own copy and may rewrite it.
        if(!parse_input_words(std::vector<std::string>(words.begin() + 1, words.end()), &expectation, error)) {
            return std::nullopt;
        }
        return expectation;
    }
    if(words[0] != "frame") {
        fail(error, "expect takes input or frame, not '" + words[0] + "'");
        return std::nullopt;
    }
    expectation.kind = Expectation::Kind::Frame;
    if(words.size() < 2) {
        fail(error, kFrameUsage);
        return std::nullopt;
    }
    std::optional<uint8_t> channel = parse_channel(words[1]);
    if(!channel) {
        fail(error, "unknown channel '" + words[1] + "' (0..15 or a name such as status_lights)");
        return std::nullopt;
    }
    expectation.channel = *channel;
    std::vector<std::string> hex(words.begin() + 2, words.end());
    // A trailing "..." makes the payload a prefix; "frame 3 ..." leaves no bytes, so any payload
    // matches.
    if(!hex.empty() && hex.back() == "...") {
        expectation.payload_prefix = true;
        hex.pop_back();
    }
    for(const std::string& word : hex) {
        if(word == "...") {
            fail(error, "'...' stands only at the end; " + std::string(kFrameUsage));
            return std::nullopt;
        }
    }
    std::string hex_error;
    std::optional<std::vector<uint8_t>> payload = parse_hex_bytes(hex, &hex_error);
    if(!payload) {
        fail(error, hex_error);
        return std::nullopt;
    }
    expectation.payload = std::move(*payload);
    expectation.any_payload = hex.empty();
    return expectation;
}

bool expectation_matches(const Expectation& expectation, const Frame& frame) {
    if(expectation.kind == Expectation::Kind::Input) {
        if(frame.channel != static_cast<uint8_t>(Channel::Input)) return false;
        std::optional<InputEvent> event = decode_input_event(frame.payload.data(), frame.payload.size());
        if(!event) return false;
        // Matches by leading words: "button ok" meets "button ok press" but not "button back
        // press".
        const std::vector<std::string> words = split_blanks(describe(*event));
        if(expectation.input_words.size() > words.size()) return false;
        for(size_t i = 0; i < expectation.input_words.size(); i++) {
            if(expectation.input_words[i] != words[i]) return false;
        }
        return true;
    }
    if(frame.channel != expectation.channel) return false;
    if(expectation.any_payload) return true;
    const std::vector<uint8_t>& want = expectation.payload;
    if(expectation.payload_prefix) {
        // Prefix test: wanted 01 02 matches payload 01 02 03, but not payload 01.
        return frame.payload.size() >= want.size() && std::equal(want.begin(), want.end(), frame.payload.begin());
    }
    return frame.payload == want;
}

std::string describe(const Expectation& expectation) {
    if(expectation.kind == Expectation::Kind::Input) {
        std::string text = "input";
        for(const std::string& word : expectation.input_words) text += " " + word;
        return text;
    }
    std::string text = "frame " + std::to_string(expectation.channel) + " (" + channel_name(expectation.channel) + ")";
    if(!expectation.any_payload) text += " " + hex_bytes(expectation.payload.data(), expectation.payload.size());
    if(expectation.payload_prefix) text += " ...";
    return text;
}

// ---- FrameJournal -------------------------------------------------------------------

uint8_t FrameJournal::channel_of(const Expectation& expectation) {
    // Input expectations carry no channel of their own, so they look in the input channel's queue.
    return expectation.kind == Expectation::Kind::Input ? static_cast<uint8_t>(Channel::Input) : expectation.channel;
}

void FrameJournal::record(const Frame& frame) {
    // A frame whose channel is beyond the journal's array is dropped, not indexed.
    if(frame.channel >= kChannelCount) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Frame>& frames = unused_[frame.channel];
    // With the default 1024 kept, the 1025th unused frame of a channel pushes out its oldest.
    if(frames.size() >= kept_per_channel_) frames.pop_front();
    frames.push_back(frame);
    changed_.notify_all();
}

std::optional<size_t> FrameJournal::find_locked(const Expectation& expectation) const {
    const std::deque<Frame>& frames = unused_[channel_of(expectation)];
    for(size_t i = 0; i < frames.size(); i++) {
        if(expectation_matches(expectation, frames[i])) return i;
    }
    return std::nullopt;
}

std::optional<Frame> FrameJournal::wait(const Expectation& expectation, Clock::time_point deadline,
                                        const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for(;;) {
        if(std::optional<size_t> index = find_locked(expectation)) {
            std::deque<Frame>& frames = unused_[channel_of(expectation)];
            Frame frame = std::move(frames[*index]);
            // Erases the match and all earlier frames of its channel: of frames A B C with B
            // matching, B is returned and only C stays.
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(*index) + 1);
            return frame;
        }
        const Clock::time_point now = Clock::now();
        // Checked after the scan, so a frame already present is taken even when the deadline has
        // passed.
        if(now >= deadline) return std::nullopt;
        if(stop) {
            // The lock is released around stop() so record() can go on meanwhile; the queue is
            // rescanned on the next turn anyway.
            lock.unlock();
            const bool stopped = stop();
            lock.lock();
            if(stopped) return std::nullopt;
        }
        // Wakes on a new frame, at the deadline, or at the next 100 ms stop check, whichever comes
        // first.
        changed_.wait_until(lock, std::min(deadline, now + kStopPoll));
    }
}

std::vector<Frame> FrameJournal::unused(uint8_t channel) const {
    if(channel >= kChannelCount) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<Frame>(unused_[channel].begin(), unused_[channel].end());
}

} // namespace orvex_host
