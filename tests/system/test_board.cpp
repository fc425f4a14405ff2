// The virtual board's sockets, driven from outside the device process.
#include "device.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace orvex_system {
namespace {

// The last start-up line, whatever the number of hooks in the build.
const std::string kBooted = " startup hooks\r\n";

// A device that has finished its start-up, and one board client.
class BoardTest : public testing::Test {
protected:
    void SetUp() override {
        device_ = std::make_unique<Device>(dir_.path());
        ASSERT_TRUE(device_->wait_log(kBooted)) << device_->log() << device_->stderr_text();
        board_ = std::make_unique<BoardClient>(dir_.path());
        ASSERT_TRUE(board_->connected());
    }

    // The value of `key` in the answer to `state`.
    std::string state_of(BoardClient& client, const std::string& key) {
        const std::string answer = client.request("state");
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        const std::string needle = " " + key + "=";
        size_t at = answer.find(needle);
        if(at == std::string::npos) return "";
        at += needle.size();
        return answer.substr(at, answer.find(' ', at) - at);
    }

    void reset_and_reconnect() {
        ASSERT_EQ(board_->request("reset"), "ok");
        ASSERT_TRUE(board_->wait_eof());
        boots_++;
        ASSERT_TRUE(device_->wait_log(kBooted, boots_)) << device_->log();
        board_ = std::make_unique<BoardClient>(dir_.path());
        ASSERT_TRUE(board_->connected());
    }

    TempDir dir_;
    std::unique_ptr<Device> device_;
    std::unique_ptr<BoardClient> board_;
    size_t boots_ = 1;
};

TEST_F(BoardTest, PowersOnWithButtonsReleasedAndTheSwitchAtOff) {
    EXPECT_EQ(state_of(*board_, "ok"), "released");
    EXPECT_EQ(state_of(*board_, "back"), "released");
    EXPECT_EQ(state_of(*board_, "start"), "released");
    EXPECT_EQ(state_of(*board_, "switch"), "off");
    EXPECT_EQ(state_of(*board_, "sync"), "high");
    EXPECT_EQ(state_of(*board_, "cts"), "released");
}

TEST_F(BoardTest, UartPacingIsAskedForAndShownAfterTheTick) {
    EXPECT_EQ(state_of(*board_, "pace"), "off");
    EXPECT_EQ(board_->request("uart pace on"), "ok");
    EXPECT_EQ(state_of(*board_, "pace"), "on");
    // The older fields keep their places: pace comes after tick.
    const std::string answer = board_->request("state");
    EXPECT_LT(answer.find(" tick="), answer.find(" pace="));
    EXPECT_EQ(board_->request("uart pace off"), "ok");
    EXPECT_EQ(state_of(*board_, "pace"), "off");
    EXPECT_EQ(board_->request("uart pace fast").rfind("err", 0), 0u);
}

TEST_F(BoardTest, ButtonsAndSwitchDriveTheirLines) {
    EXPECT_EQ(board_->request("button back press"), "ok");
    EXPECT_EQ(state_of(*board_, "back"), "pressed");
    EXPECT_EQ(state_of(*board_, "ok"), "released");
    EXPECT_EQ(board_->request("button back release"), "ok");
    EXPECT_EQ(state_of(*board_, "back"), "released");

    for(const char* position : {"busy", "status", "apps", "settings", "off"}) {
        EXPECT_EQ(board_->request(std::string("switch ") + position), "ok");
        // Exactly one position is low: the state names the first low one,
        // and only the chosen one can be first for every position.
        EXPECT_EQ(state_of(*board_, "switch"), position);
    }
}

TEST_F(BoardTest, SyncLineEventsGoToEveryClient) {
    BoardClient other(dir_.path());
    ASSERT_TRUE(other.connected());
    ASSERT_EQ(other.request("state").rfind("ok ", 0), 0u); // registered before the change

    EXPECT_EQ(board_->request("sync pull"), "ok");
    const std::string low = board_->next_event("sync ");
    EXPECT_NE(low.find(" sync low"), std::string::npos) << low;
    EXPECT_NE(other.next_event("sync ").find(" sync low"), std::string::npos);
    EXPECT_EQ(state_of(*board_, "sync"), "low");

    // Pulling a line that is already low changes no level: no event.
    EXPECT_EQ(board_->request("sync pull"), "ok");
    EXPECT_EQ(board_->request("sync release"), "ok");
    const std::string high = board_->next_event("sync ");
    EXPECT_NE(high.find(" sync high"), std::string::npos) << high;
    EXPECT_NE(other.next_event("sync ").find(" sync high"), std::string::npos);
    EXPECT_EQ(state_of(*board_, "sync"), "high");

    // The tick is the device's: it never runs backwards.
    ASSERT_GE(event_tick(low), 0) << low;
    EXPECT_LE(event_tick(low), event_tick(high));
    EXPECT_LE(event_tick(high), std::stol(state_of(*board_, "tick")));
}

TEST_F(BoardTest, LevelsHeldOnTheBoardSurviveResetButNotAPowerCut) {
    EXPECT_EQ(board_->request("button ok press"), "ok");
    EXPECT_EQ(board_->request("switch apps"), "ok");
    EXPECT_EQ(board_->request("sync pull"), "ok");
    EXPECT_EQ(board_->request("cts hold"), "ok");
    reset_and_reconnect();
    EXPECT_EQ(state_of(*board_, "ok"), "pressed");
    EXPECT_EQ(state_of(*board_, "back"), "released");
    EXPECT_EQ(state_of(*board_, "switch"), "apps");
    EXPECT_EQ(state_of(*board_, "sync"), "low");
    EXPECT_EQ(state_of(*board_, "pull"), "yes");
    EXPECT_EQ(state_of(*board_, "cts"), "held");

    // Released after the reset, and the release survives the next one.
    EXPECT_EQ(board_->request("button ok release"), "ok");
    reset_and_reconnect();
    EXPECT_EQ(state_of(*board_, "ok"), "released");
    EXPECT_EQ(state_of(*board_, "switch"), "apps");

    board_.reset();
    device_->kill_now();
    device_ = std::make_unique<Device>(dir_.path());
    board_ = std::make_unique<BoardClient>(dir_.path());
    ASSERT_TRUE(board_->connected());
    EXPECT_EQ(state_of(*board_, "switch"), "off");
    EXPECT_EQ(state_of(*board_, "sync"), "high");
    EXPECT_EQ(state_of(*board_, "cts"), "released");
}

TEST_F(BoardTest, LedStaysDarkWithoutAColour) {
    // Nothing in this build sets a colour (the PWM's duty-to-colour rule is
    // covered by the hardware layer's tests): the LED is dark and no colour
    // event was sent.
    EXPECT_EQ(state_of(*board_, "led"), "0,0,0");
    EXPECT_EQ(board_->request("sync pull"), "ok");
    ASSERT_FALSE(board_->next_event("sync ").empty());
    for(const std::string& event : board_->events_so_far()) {
        EXPECT_EQ(event.find(" led "), std::string::npos) << event;
    }
}

TEST_F(BoardTest, EncoderMovesAreAnswered) {
    // No firmware reads the encoder in this build: the moves are accepted.
    EXPECT_EQ(board_->request("encoder move 5"), "ok");
    EXPECT_EQ(board_->request("encoder move -70000"), "ok");
    EXPECT_EQ(board_->request("encoder move 0"), "ok");
}

TEST_F(BoardTest, PipelinedRequestsAreAnsweredInOrder) {
    board_->send_raw("encoder move 3\nsync pull\nbogus\nstate\n");
    EXPECT_EQ(board_->next_answer(), "ok");
    EXPECT_EQ(board_->next_answer(), "ok");
    EXPECT_EQ(board_->next_answer().rfind("err unknown command 'bogus'", 0), 0u);
    const std::string state = board_->next_answer();
    EXPECT_NE(state.find(" sync=low"), std::string::npos) << state;
}

TEST_F(BoardTest, BadInputGetsAnErrorAndChangesNothing) {
    const char* bad[] = {"frobnicate", "button", "button ok", "button menu press", "switch middle",
                         "encoder move", "encoder move twelve", "cts", "fault", "fault check",
                         "sync pull now"};
    for(const char* line : bad) {
        const std::string answer = board_->request(line);
        EXPECT_EQ(answer.rfind("err ", 0), 0u) << line << " -> " << answer;
    }
    EXPECT_EQ(state_of(*board_, "ok"), "released");
    EXPECT_EQ(state_of(*board_, "switch"), "off");
    EXPECT_EQ(state_of(*board_, "sync"), "high");

    // An over-long line: one error, and the next line is read normally.
    board_->send_raw(std::string(5000, 'x') + "\n");
    EXPECT_EQ(board_->next_answer(), "err line too long");
    EXPECT_EQ(board_->request("button start press"), "ok");
    EXPECT_EQ(state_of(*board_, "start"), "pressed");

    // A peer that goes away in the middle of a line: the half line is dropped.
    {
        BoardClient quitter(dir_.path());
        ASSERT_TRUE(quitter.connected());
        quitter.send_raw("button back pre");
    }
    EXPECT_EQ(state_of(*board_, "back"), "released");
    EXPECT_TRUE(device_->running());
}

TEST_F(BoardTest, AClientThatNeverReadsSlowsNothing) {
    // This client never reads: its events pile up, then are dropped.
    BoardClient sleeper(dir_.path());
    ASSERT_TRUE(sleeper.connected());
    ASSERT_EQ(sleeper.request("state").rfind("ok ", 0), 0u);

    // Far more event bytes than its socket and queue can hold.
    for(int i = 0; i < 6000; i++) {
        ASSERT_EQ(board_->request(i % 2 == 0 ? "sync pull" : "sync release"), "ok") << i;
    }
    // The reading client gets every event of its own changes.
    size_t sync_events = 0;
    for(int waited = 0; waited < kWaitMs; waited += 20) {
        sync_events = 0;
        for(const std::string& event : board_->events_so_far()) {
            sync_events += event.find(" sync ") != std::string::npos;
        }
        if(sync_events >= 6000) break;
        usleep(20 * 1000);
    }
    EXPECT_EQ(sync_events, 6000u);
    EXPECT_EQ(state_of(*board_, "sync"), "high");
    EXPECT_TRUE(device_->running());
}

TEST_F(BoardTest, HelpListsEveryUsageOnOneLineAndNamesOne) {
    const std::string help = board_->request("help");
    EXPECT_EQ(help.rfind("ok sync pull|release | button ok|back|start press|release | "
                         "switch busy|status|off|apps|settings | encoder move N | cts hold|release | "
                         "fault check THREAD | fault hardfault|busfault|usagefault | state | reset | help [VERB]",
                         0),
              0u)
        << help;
    EXPECT_EQ(board_->request("help sync"), "ok sync pull|release");
    EXPECT_EQ(board_->request("help fault"), "ok fault check THREAD | fault hardfault|busfault|usagefault");
    EXPECT_EQ(board_->request("help jump"), "err unknown command 'jump'");
    EXPECT_EQ(board_->request("help sync now"), "err usage: help [VERB]");
}

TEST_F(BoardTest, IntercomTakesOnePeerAtATime) {
    int first = connect_unix(dir_.path() + "/intercom.sock");
    ASSERT_GE(first, 0);
    int second = connect_unix(dir_.path() + "/intercom.sock");
    ASSERT_GE(second, 0);
    EXPECT_TRUE(closed_by_peer(second, kWaitMs)) << "a second peer is closed at once";
    EXPECT_FALSE(closed_by_peer(first, 300));
    close(second);
    close(first);
    // Once the first has gone, a new peer is kept.
    bool kept = false;
    for(int waited = 0; waited < kWaitMs && !kept; waited += 250) {
        int next = connect_unix(dir_.path() + "/intercom.sock");
        ASSERT_GE(next, 0);
        kept = !closed_by_peer(next, 200);
        close(next);
        if(!kept) usleep(50 * 1000);
    }
    EXPECT_TRUE(kept);
}

TEST_F(BoardTest, AHalfClosedClientGetsEveryAnswer) {
    // Requests and the end of file arrive together: the answers still go
    // out, in order, and then the board closes the connection. The encoder
    // move is answered later than the others (it waits for the decoder).
    const std::string requests = "state\nsync pull\nencoder move 2\nsync release\nbogus\nhelp\n";
    for(int round = 0; round < 20; round++) {
        BoardClient client(dir_.path());
        ASSERT_TRUE(client.connected());
        client.send_raw(requests);
        ASSERT_EQ(shutdown(client.fd(), SHUT_WR), 0);
        std::vector<std::string> answers;
        for(std::string answer; !(answer = client.next_answer()).empty();) answers.push_back(answer);
        ASSERT_EQ(answers.size(), 6u) << "round " << round << ": " << testing::PrintToString(answers);
        EXPECT_EQ(answers[0].rfind("ok sync=high ", 0), 0u) << answers[0];
        EXPECT_EQ(answers[1], "ok");
        EXPECT_EQ(answers[2], "ok");
        EXPECT_EQ(answers[3], "ok");
        EXPECT_EQ(answers[4], "err unknown command 'bogus'");
        EXPECT_EQ(answers[5].rfind("ok ", 0), 0u) << answers[5];
        EXPECT_TRUE(client.wait_eof()) << "the board closes a half-closed client once it has answered";
    }
    EXPECT_EQ(state_of(*board_, "sync"), "high");
}

TEST_F(BoardTest, AnIntercomPeerThatHungUpNeverBlocksTheNext) {
    // Each peer hangs up just before the next one connects, with bytes the
    // device may not have read yet: the next peer is kept, never refused.
    int peer = connect_unix(dir_.path() + "/intercom.sock");
    ASSERT_GE(peer, 0);
    ASSERT_FALSE(closed_by_peer(peer, 300));
    for(int round = 0; round < 20; round++) {
        const std::string bytes(64, '\x42');
        ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        close(peer);
        peer = connect_unix(dir_.path() + "/intercom.sock");
        ASSERT_GE(peer, 0);
        EXPECT_FALSE(closed_by_peer(peer, 300)) << "round " << round << ": the next peer was refused";
    }
    close(peer);
    EXPECT_TRUE(device_->running());
}

} // namespace
} // namespace orvex_system
