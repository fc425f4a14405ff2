/*
 * Builds the system-test fixture that joins a firmware process to the host emulator's link, and a
 * command-line session on top of it. A LinkedDevice makes its temporary folder, lets an optional
 * callback fill it, then starts the firmware and connects a board client; attach() later opens the
 * link, whose state and notice callbacks append to a timestamped transcript shared with the link's
 * threads. diagnostics() joins that transcript with the UART log and standard error for failure
 * messages. CliSession takes marks (output sizes) before each action and cuts the session output
 * from that mark up to the text it waited for.
 */
#include "linked_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace orvex_system {

// Shared by the link callbacks and the fixture, so it outlives whichever lets go last; times are
// milliseconds since this transcript was created.
struct LinkTranscript {
    std::mutex mutex;
    std::string text;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void add(const std::string& line) {
        // The elapsed time is taken before the lock, so waiting for the mutex does not delay the
        // stamp.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard<std::mutex> lock(mutex);
        text += "+" + std::to_string(ms) + " ms " + line + "\n";
    }
    std::string get() {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
};

const char* const kInitialSyncFailed = "[E][IntercomSrv] \x1b[0mInitial sync failed, retrying in 500 ms\r\n";
const char* const kCorruptedFrame = "[E][IntercomSrv] \x1b[0mCorrupted frame received\r\n";
const char* const kOtherSideDied = "[E][IntercomSrv] \x1b[0mOther side has died\r\n";

LinkedDevice::LinkedDevice() : LinkedDevice([](const std::string&) {}) {}

LinkedDevice::LinkedDevice(const std::function<void(const std::string& dir)>& prepare)
    : transcript_(std::make_shared<LinkTranscript>()) {
    // Runs before the Device is constructed, so anything it writes is already in the folder when
    // the firmware starts.
    prepare(dir_.path());
    device_ = std::make_unique<Device>(dir_.path());
    board_ = std::make_unique<BoardClient>(dir_.path());
}

LinkedDevice::~LinkedDevice() {
    // The input client is built from *link_, so it goes first; the link's threads and sockets then
    // stop before the board client closes and the process is killed.
    input_.reset();
    link_.reset();
    board_.reset();
    if(device_) device_->kill_now();
}

std::string LinkedDevice::attach(orvex_host::LinkOptions options, bool input) {
    options.sim_dir = dir_.path();
    options.connect_timeout_ms = kWaitMs;
    // The callbacks capture their own shared_ptr instead of this, so a late callback still has a
    // live transcript.
    std::shared_ptr<LinkTranscript> transcript = transcript_;
    options.on_state = [transcript](orvex_host::LinkState state, const std::string& reason) {
        transcript->add(std::string("link ") + orvex_host::link_state_name(state) + ": " + reason);
    };
    options.on_notice = [transcript](const std::string& notice) { transcript->add("notice: " + notice); };
    std::string error;
    link_ = orvex_host::Link::open(std::move(options), &error);
    if(!link_) return error.empty() ? "Link::open failed" : error;
    // Taken at once: the device's first events follow the first hand-shake.
    if(input) input_ = std::make_unique<orvex_host::InputClient>(*link_);
    return "";
}

::testing::AssertionResult LinkedDevice::attach_and_link(orvex_host::LinkOptions options) {
    std::string error = attach(std::move(options));
    if(!error.empty()) return ::testing::AssertionFailure() << "attach: " << error << "\n" << diagnostics();
    if(!link_->wait_linked(kWaitMs)) {
        return ::testing::AssertionFailure() << "no hand-shake, link "
                                             << orvex_host::link_state_name(link_->state()) << "\n"
                                             << diagnostics();
    }
    return ::testing::AssertionSuccess();
}

std::optional<orvex_host::InputEvent> LinkedDevice::next_input(int timeout_ms) {
    return input_->next(timeout_ms);
}

void LinkedDevice::reconnect_board() {
    // The new client connects before the old one is destroyed by the assignment.
    board_ = std::make_unique<BoardClient>(dir_.path());
}

std::string LinkedDevice::diagnostics() const {
    std::string text = "---- host link ----\n" + transcript_->get();
    text += "---- uart_log.txt ----\n" + device_->log();
    const std::string err = device_->stderr_text();
    if(!err.empty()) text += "---- stderr ----\n" + err;
    return text;
}

const char* const kCliWelcome =
    "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to Quillora \x1b[93m917\x1b[97m Command Line Interface!\r\n"
    "Read the manual: [insert docs link here]\r\nRun `help` or `?` to list available commands\r\n\r\n\x1b[0m";
const char* const kCliPrompt = "\r\n917>: ";

CliSession::CliSession(LinkedDevice& device) : device_(device), client_(device.link()) {}

::testing::AssertionResult CliSession::open(std::string* greeting) {
    // Taken before the spawn so the greeting falls after the mark.
    const size_t start = mark();
    std::string error;
    if(!client_.spawn(kWaitMs, &error)) return ::testing::AssertionFailure() << "Spawn not sent: " << error;
    // The greeting's banner, then its prompt.
    std::optional<size_t> banner = client_.wait_for("Welcome to Quillora", start, kWaitMs);
    // The prompt is searched only after the banner, so a prompt that came earlier does not count.
    std::optional<size_t> prompt = banner ? client_.wait_for(kCliPrompt, *banner, kWaitMs) : std::nullopt;
    if(!prompt) {
        return ::testing::AssertionFailure() << "no greeting and prompt; the session said:\n"
                                             << ::testing::PrintToString(from(start)) << "\n"
                                             << device_.diagnostics();
    }
    // The wait result is an offset into the whole output; subtracting `start` gives the greeting's
    // length including the prompt.
    if(greeting != nullptr) *greeting = client_.output_from(start).substr(0, *prompt - start);
    return ::testing::AssertionSuccess();
}

std::string CliSession::type(const std::string& keys, const std::string& until, int timeout_ms) {
    const size_t start = mark();
    std::string error;
    if(!client_.send_keys(keys, kWaitMs, &error)) {
        ADD_FAILURE() << "keys not sent: " << error;
        return "";
    }
    std::optional<size_t> end = client_.wait_for(until, start, timeout_ms);
    if(!end) {
        ADD_FAILURE() << "no " << ::testing::PrintToString(until) << " after " << ::testing::PrintToString(keys)
                      << "; the session said:\n"
                      << ::testing::PrintToString(from(start)) << "\n"
                      << device_.diagnostics();
        // On time-out the partial output is returned along with the failure.
        return from(start);
    }
    return client_.output_from(start).substr(0, *end - start);
}

std::string CliSession::run(const std::string& line, int timeout_ms) {
    // "\r" is the Enter key; the reply ends at the next prompt.
    return type(line + "\r", kCliPrompt, timeout_ms);
}

std::string describe(const std::optional<orvex_host::InputEvent>& event) {
    return event ? orvex_host::describe(*event) : std::string("(no event)");
}

std::vector<long> log_ticks(const std::string& log, const std::string& needle) {
    // "TICK \x1b[COLOURm[L][Tag] ...": the tick is the number before the
    // blank that precedes the level's colour. Raw output (the frame dump)
    // sits between log lines, so lines are not relied on.
    std::vector<long> ticks;
    // Each search resumes after the previous match, so occurrences do not overlap.
    for(size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + needle.size())) {
        // The blank before the colour code ends the tick: for "812 ", the colour code and then the
        // needle, the walk below steps back over 2, 1 and 8, and strtol reads 812.
        size_t blank = log.rfind(' ', at);
        if(blank == std::string::npos) continue;
        size_t start = blank;
        while(start > 0 && log[start - 1] >= '0' && log[start - 1] <= '9') start--;
        // No digit before the blank means this match has no tick, and it is skipped.
        if(start == blank) continue;
        ticks.push_back(std::strtol(log.c_str() + start, nullptr, 10));
    }
    return ticks;
}

} // namespace orvex_system
