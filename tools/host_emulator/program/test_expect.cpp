// expect: its grammar, which frames meet it, and what the journal uses up.
#include "host_emulator/program/expect.h"

#include "host_emulator/channels/input.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvex_host {
namespace {

// Wraps the encoded record of an input event as a channel-0 frame, copying its bytes into the
// payload.
Frame input_frame(const InputEvent& event) {
    const auto record = encode_input_event(event);
    return Frame{0, std::vector<uint8_t>(record.begin(), record.end())};
}

const Frame kOkPress = input_frame(InputEvent::button_event(InputButton::Ok, InputAction::Press));
const Frame kOkRelease = input_frame(InputEvent::button_event(InputButton::Ok, InputAction::Release));
const Frame kBackPress = input_frame(InputEvent::button_event(InputButton::Back, InputAction::Press));
const Frame kSwitchApps = input_frame(InputEvent::switch_event(InputSwitchPosition::Apps));
const Frame kEncoderUp3 = input_frame(InputEvent::encoder_event(3));
const Frame kEncoderDown3 = input_frame(InputEvent::encoder_event(-3));
const Frame kStatus4 = Frame{3, {0x01, 0x02, 0x03, 0x04}};
const Frame kStatusEmpty = Frame{3, {}};

// Splits on single spaces and drops the empty words between runs of them. The space appended to
// the text flushes the last word, so "a  b" gives {"a", "b"}.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for(char c : text + " ") {
        if(c != ' ') {
            word += c;
        } else if(!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// A parse failure is reported but does not stop the test; a default Expectation is returned in its
// place.
Expectation parsed(const std::string& text) {
    std::string error;
    std::optional<Expectation> expectation = parse_expectation(words_of(text), &error);
    EXPECT_TRUE(expectation) << text << ": " << error;
    return expectation.value_or(Expectation{});
}

TEST(Expect, WhichFramesMeetAnExpectation) {
    struct Case {
        const char* expectation;
        Frame frame;
        bool matches;
    };
    // Fewer words match more frames. An encoder count without a sign is positive, so "+3" misses
    // -3. Input matches only on channel 0 and only a decodable record. Frame hex must cover the
    // whole payload unless it ends in "...", which makes it a prefix; hex longer than the payload
    // never matches, and with no hex any payload matches.
    const Case cases[] = {
        {"input button ok press", kOkPress, true},
        {"input button ok press", kOkRelease, false},
        {"input button ok press", kBackPress, false},
        {"input button ok", kOkRelease, true}, // fewer words match more
        {"input button", kBackPress, true},
        {"input button", kSwitchApps, false},
        {"input", kEncoderDown3, true},
        {"input switch apps", kSwitchApps, true},
        {"input switch off", kSwitchApps, false},
        {"input encoder 3", kEncoderUp3, true}, // a count without its sign is positive
        {"input encoder +3", kEncoderDown3, false},
        {"input encoder -3", kEncoderDown3, true},
        {"input button ok press", Frame{3, kOkPress.payload}, false},   // input lives on channel 0 only
        {"input", Frame{0, {0x09, 0, 0, 0}}, false},                      // undecodable record
        {"frame status_lights 01 02 03 04", kStatus4, true},
        {"frame 3 01 02 03", kStatus4, false}, // the whole payload, unless ...
        {"frame 3 01 02 ...", kStatus4, true},
        {"frame 3 0102030405 ...", kStatus4, false},
        {"frame 3 02 ...", kStatus4, false},
        {"frame 3", kStatusEmpty, true}, // no HEX: any payload
        {"frame 3 ...", kStatus4, true},
        {"frame 3 01", kStatusEmpty, false},
        {"frame 4", kStatus4, false},
        {"frame input 00 00 00 00", kOkPress, true},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(expectation_matches(parsed(c.expectation), c.frame), c.matches) << c.expectation;
    }
}

TEST(Expect, MistakesAreRefusedWithAMessage) {
    // Each must be refused with a message. 40000 is refused because the encoder count has only 16
    // bits, 16 lies past the channels, and "..." is accepted only as the last word.
    const char* bad[] = {
        "",                          // nothing to expect
        "output",                    // neither input nor frame
        "input knob",                // no such device
        "input button maybe",        // no such button
        "input button ok push",      // no such action
        "input button ok press now", // a word too many
        "input switch sideways",
        "input encoder up",
        "input encoder 40000", // beyond the event's 16 bits
        "frame",               // no channel
        "frame 16",            // past the channels
        "frame 3 0g",
        "frame 3 ... 01", // ... only at the end
    };
    for(const char* text : bad) {
        std::string error;
        EXPECT_FALSE(parse_expectation(words_of(text), &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(Expect, DescribedAsTyped) {
    // Describe gives a normalized form rather than the typed words: encoder counts get their sign,
    // and frame channels appear as a number followed by the channel's name.
    EXPECT_EQ(describe(parsed("input button ok press")), "input button ok press");
    EXPECT_EQ(describe(parsed("input encoder 5")), "input encoder +5");
    EXPECT_EQ(describe(parsed("frame cli 82 ...")), "frame 4 (cli) 82 ...");
}

// A deadline of now makes each wait look once and return. A match uses up the matching frame and
// every earlier frame on its channel. Later frames and other channels are kept, and unused lists
// the frames of a channel that are still there.
TEST(FrameJournal, AMatchUsesUpItselfAndWhatCameBeforeOnItsChannelOnly) {
    FrameJournal journal;
    journal.record(kSwitchApps);
    journal.record(kStatus4);
    journal.record(kOkPress);
    journal.record(kOkRelease);
    const auto now = Clock::now();

    std::optional<Frame> press = journal.wait(parsed("input button ok press"), now, {});
    ASSERT_TRUE(press);
    EXPECT_EQ(press->payload, kOkPress.payload);
    // The switch event before it is gone, the release after it is kept, and
    // the frame of another channel is untouched.
    EXPECT_FALSE(journal.wait(parsed("input switch"), now, {}));
    EXPECT_TRUE(journal.wait(parsed("frame 3 01 ..."), now, {}));
    // The same event twice needs two events.
    EXPECT_FALSE(journal.wait(parsed("input button ok press"), now, {}));
    ASSERT_EQ(journal.unused(0).size(), 1u);
    EXPECT_TRUE(journal.wait(parsed("input button ok release"), now, {}));
    EXPECT_TRUE(journal.unused(0).empty());
}

TEST(FrameJournal, AFailedWaitUsesNothingUpAndAFrameThatComesLaterIsSeen) {
    FrameJournal journal;
    journal.record(kSwitchApps);
    // A wait that times out leaves the journal as it was, so the switch frame is still unused.
    EXPECT_FALSE(journal.wait(parsed("input button"), Clock::now() + std::chrono::milliseconds(20), {}));
    EXPECT_EQ(journal.unused(0).size(), 1u);

    // A frame recorded by another thread 50 ms in ends the blocked wait long before its 30 s
    // deadline.
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        journal.record(kBackPress);
    });
    std::optional<Frame> frame = journal.wait(parsed("input button back"), deadline_in(30000), {});
    device.join();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, kBackPress.payload);
}

TEST(FrameJournal, StopEndsTheWait) {
    FrameJournal journal;
    int asked = 0;
    // Ended by stop: not asked again, and long before the deadline.
    EXPECT_FALSE(journal.wait(parsed("input"), deadline_in(600000), [&] { return ++asked == 2; }));
    EXPECT_EQ(asked, 2);
}

TEST(FrameJournal, KeepsTheLatestFramesOfABusyChannel) {
    // With a capacity of 2, a third frame on the channel pushes out the oldest, leaving payloads 2
    // and 3 in arrival order.
    FrameJournal journal(2);
    journal.record(Frame{5, {1}});
    journal.record(Frame{5, {2}});
    journal.record(Frame{5, {3}});
    const std::vector<Frame> kept = journal.unused(5);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].payload, std::vector<uint8_t>{2});
    EXPECT_EQ(kept[1].payload, std::vector<uint8_t>{3});
}

} // namespace
} // namespace orvex_host
