// System test support for the host link: a firmware process in a fresh
// temporary folder with the host emulator's library attached as its host,
// plus a board client of the test's own for requests and events.
//
// A LinkedDevice belongs to the test's thread; only the transcript of the
// link's states and notices is written from the link's own threads (under
// its mutex).
//
// Destruction order: the host's link goes first (its threads stop and its
// sockets close), then the board client, then the device is killed and
// reaped, then the folder is removed.
#ifndef ORVEX_TESTS_SYSTEM_LINKED_DEVICE_H
#define ORVEX_TESTS_SYSTEM_LINKED_DEVICE_H

#include "device.h"

#include "host_emulator/host_emulator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex_system {

// "Initial sync failed, retrying in 500 ms" and the link's error texts, as
// the intercom logs them.
extern const char* const kInitialSyncFailed;
extern const char* const kCorruptedFrame;
extern const char* const kOtherSideDied;

class LinkedDevice {
public:
    // Starts the firmware in a fresh folder and connects a board client.
    LinkedDevice();
    // The same, with `prepare` writing into the folder (for example state/
    // files) before the firmware starts.
    explicit LinkedDevice(const std::function<void(const std::string& dir)>& prepare);
    ~LinkedDevice();
    LinkedDevice(const LinkedDevice&) = delete;
    LinkedDevice& operator=(const LinkedDevice&) = delete;

    // Attaches the host emulator (options.sim_dir is filled in) and, with
    // `input`, an input client that keeps the decoded events. Returns the
    // reason when the link cannot be opened, empty on success.
    std::string attach(orvex_host::LinkOptions options = {}, bool input = true);
    // attach() and a successful hand-shake.
    ::testing::AssertionResult attach_and_link(orvex_host::LinkOptions options = {});

    Device& device() {
        return *device_;
    }
    BoardClient& board() {
        return *board_;
    }
    orvex_host::Link& link() {
        return *link_;
    }
    orvex_host::InputClient& input() {
        return *input_;
    }
    const std::string& dir() const {
        return dir_.path();
    }

    // The next input event, or nothing within the time-out.
    std::optional<orvex_host::InputEvent> next_input(int timeout_ms = kWaitMs);
    // Reconnects the test's board client after the device closed it (reset).
    void reconnect_board();

    // Everything worth seeing when a check fails: the host's link states and
    // notices, the device's log and standard error.
    std::string diagnostics() const;

private:
    TempDir dir_;
    std::unique_ptr<Device> device_;
    std::unique_ptr<BoardClient> board_;
    std::unique_ptr<orvex_host::Link> link_;
    std::unique_ptr<orvex_host::InputClient> input_;
    // What the link reported (its own threads write, under the mutex).
    std::shared_ptr<struct LinkTranscript> transcript_;
};

// ---- The command-line session (channel 4) ------------------------------------------

// The banner that opens every session's greeting (the firmware version line
// follows it), and the prompt line of the host-link shell.
extern const char* const kCliWelcome;
extern const char* const kCliPrompt;

// A command-line session on a linked device, through the emulator's
// CliClient. Belongs to the test's thread.
class CliSession {
public:
    // Takes channel 4 of the device's link (attach first).
    explicit CliSession(LinkedDevice& device);
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    orvex_host::CliClient& client() {
        return client_;
    }
    // The output so far is a mark for from().
    size_t mark() const {
        return client_.output_size();
    }
    std::string from(size_t mark) const {
        return client_.output_from(mark);
    }

    // Spawn, then the greeting up to its prompt; `greeting` gets the output
    // of the new session up to and including the prompt.
    ::testing::AssertionResult open(std::string* greeting = nullptr);
    // Sends `keys` and waits until `until` follows them; the output from the
    // keys on, up to and including `until` (a failure is added on time-out).
    std::string type(const std::string& keys, const std::string& until, int timeout_ms = kWaitMs);
    // A command line and Enter: the output up to and including the next
    // prompt (the echo of the line first).
    std::string run(const std::string& line, int timeout_ms = kWaitMs);

private:
    LinkedDevice& device_;
    orvex_host::CliClient client_;
};

// "button ok press", "switch apps", "encoder -3": the event as a text, for
// messages and comparisons.
std::string describe(const std::optional<orvex_host::InputEvent>& event);

// The ticks of the log lines whose text after the tick starts with `needle`
// (for example kCorruptedFrame), in order.
std::vector<long> log_ticks(const std::string& log, const std::string& needle);

} // namespace orvex_system

#endif
