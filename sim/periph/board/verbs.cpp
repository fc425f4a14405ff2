// The peripherals on the virtual board: the buttons, the mode switch and the
// sync line on their GPIO pins, the encoder on the quadrature decoder, CTS
// of the intercom UART, the status LED on the PWM block, and the faults the
// system control block raises. Their board.sock verbs, their `state` fields
// and the levels they hold across a reset are registered here (verb.h,
// part.h); docs/board-protocol.md describes them.
#include "periph_board_internal.h"

#include "board/host_socket.h"
#include "board/part.h"
#include "board/verb.h"
#include "sim_gpio.h"
#include "sim_pwm.h"
#include "sim_qei.h"
#include "sim_scb.h"
#include "sim_uart.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace sim_board {

namespace {

struct Pin {
    PeriphGpioGroup group;
    uint8_t pin;
};

// The sync line, driven low by the host on `sync pull`.
constexpr Pin kSyncPin = {PeriphGpioGroupUlp, 1};
// Indexed by the Button value, as levels_.pressed is.
constexpr Pin kButtonPins[kButtonCount] = {
    {PeriphGpioGroupUulp, 1}, // ok
    {PeriphGpioGroupUulp, 3}, // back
    {PeriphGpioGroupUulp, 2}, // start
};
// Indexed by the SwitchPosition value; state() reports the first low pin in this order.
constexpr Pin kSwitchPins[kSwitchPositionCount] = {
    {PeriphGpioGroupHp, 50},  // busy
    {PeriphGpioGroupUlp, 7},  // status
    {PeriphGpioGroupUulp, 0}, // off
    {PeriphGpioGroupUlp, 6},  // apps
    {PeriphGpioGroupHp, 51},  // settings
};

// True means the pin is high.
bool level(const Pin& pin) {
    return sim_gpio_level(pin.group, pin.pin);
}

// Releasing sets no drive rather than driving high, so a released pin follows the device and its
// pull.
void drive(const Pin& pin, bool low) {
    sim_gpio_drive(pin.group, pin.pin, low ? SimGpioDriveLow : SimGpioDriveNone);
}

// Holds the levels requested over the board socket, applies them to the pins at open, reports them
// in state and hands them over across a reset.
class PeriphPart final : public Part {
public:
    PeriphPart() : Part(100, "periph") {}

    // decode_level leaves levels_ untouched when it refuses a field.
    bool take_over(std::string_view key, std::string_view value) override {
        return decode_level(key, value, &levels_);
    }
    void power_on() override { levels_ = Levels(); }

    // Listeners are set only when the setup has a folder; the held levels are applied to the pins
    // in either case, which is how handed-over presses survive a reset.
    bool open(const Setup& setup, std::string* /*error*/) override {
        with_folder_ = !setup.folder.empty();
        if(with_folder_) {
            sim_gpio_set_level_listener(gpio_listener, this);
            sim_pwm_set_listener(pwm_listener, this);
        }
        for(int i = 0; i < kButtonCount; i++) drive(kButtonPins[i], levels_.pressed[i]);
        drive_switch(levels_.position);
        drive(kSyncPin, levels_.sync_pulled);
        sim_uart_set_cts_hold(SIM_UART_USART0, levels_.cts_held);
        return true;
    }

    void start() override {
        // The encoder thread runs only when open saw a folder.
        if(with_folder_) start_thread([this] { encoder_loop(); });
    }

    void state(std::vector<std::string>* fields) const override {
        // Sync, buttons and switch report the actual pin levels, while `pull` reports the request
        // held in levels_.
        fields->push_back(std::string("sync=") + (level(kSyncPin) ? "high" : "low"));
        fields->push_back(std::string("pull=") + (levels_.sync_pulled ? "yes" : "no"));
        for(int i = 0; i < kButtonCount; i++) {
            fields->push_back(std::string(button_name(static_cast<Button>(i))) + "=" + (level(kButtonPins[i]) ? "released" : "pressed"));
        }
        // Stays "none" when no switch pin is low.
        const char* position = "none";
        for(int i = 0; i < kSwitchPositionCount; i++) {
            if(!level(kSwitchPins[i])) {
                position = switch_position_name(static_cast<SwitchPosition>(i));
                break;
            }
        }
        fields->push_back(std::string("switch=") + position);
        fields->push_back(std::string("cts=") + (sim_uart_cts_held(SIM_UART_USART0) ? "held" : "released"));
        // led_ is written by pwm_listener, so it is read under the same lock.
        std::lock_guard<std::mutex> lock(led_mutex_);
        fields->push_back("led=" + std::to_string(led_.red) + "," + std::to_string(led_.green) + "," +
                          std::to_string(led_.blue));
    }

    void hand_over(std::vector<std::string>* fields) const override { encode_levels(levels_, fields); }

    // Requests (board thread).
    void sync(bool pull) {
        // The level is stored before driving the pin so hand_over reports what was requested.
        levels_.sync_pulled = pull;
        drive(kSyncPin, pull);
    }
    void button(int index, bool press) {
        levels_.pressed[index] = press;
        // A pressed button pulls its line low; released, the pull-up wins.
        drive(kButtonPins[index], press);
    }
    void move_switch(SwitchPosition position) {
        levels_.position = position;
        drive_switch(position);
    }
    void cts(bool held) {
        levels_.cts_held = held;
        sim_uart_set_cts_hold(SIM_UART_USART0, held);
    }
    // Encoder moves run on a thread of their own: they wait for the device.
    void move_encoder(int32_t steps, LaterAnswer answer) {
        // The request is queued with its deferred answer; the board thread returns without waiting
        // for the decoder.
        std::lock_guard<std::mutex> lock(encoder_mutex_);
        encoder_jobs_.push_back({steps, std::move(answer)});
        encoder_wake_.notify_one();
    }

private:
    struct EncoderJob {
        int32_t steps;
        LaterAnswer answer;
    };

    void drive_switch(SwitchPosition position) {
        // Break before make: the old position opens before the new one closes.
        for(int i = 0; i < kSwitchPositionCount; i++) {
            // For example, status to apps releases ULP 7 and the others before pulling ULP 6 low.
            if(i != static_cast<int>(position)) drive(kSwitchPins[i], false);
        }
        drive(kSwitchPins[static_cast<int>(position)], true);
    }

    void encoder_loop() {
        for(;;) {
            std::unique_lock<std::mutex> lock(encoder_mutex_);
            // Jobs are taken first in, first out.
            encoder_wake_.wait(lock, [this] { return !encoder_jobs_.empty(); });
            EncoderJob job = std::move(encoder_jobs_.front());
            encoder_jobs_.pop_front();
            // The lock is dropped before moving so new requests can queue while sim_qei_move waits
            // for the device.
            lock.unlock();
            // A zero move is answered without touching the decoder.
            if(job.steps != 0) sim_qei_move(job.steps);
            job.answer.ok();
        }
    }

    static void gpio_listener(void* /*context*/, PeriphGpioGroup group, uint8_t pin, bool high) {
        // Only sync line changes become events; button and switch pins are ignored.
        if(group != kSyncPin.group || pin != kSyncPin.pin) return;
        post_event(high ? "sync high" : "sync low");
    }

    static void pwm_listener(void* context, uint32_t duty[4], uint32_t period, bool running) {
        PeriphPart* part = static_cast<PeriphPart*>(context);
        const LedColour colour = led_colour(duty, period, running);
        {
            std::lock_guard<std::mutex> lock(part->led_mutex_);
            // Repeated reports of the same colour post no event; the comparison and update happen
            // under the lock, the post outside it.
            if(colour == part->led_) return;
            part->led_ = colour;
        }
        post_event("led " + std::to_string(colour.red) + " " + std::to_string(colour.green) + " " +
                   std::to_string(colour.blue));
    }

    // Levels held on the board: the board thread only (and start-up).
    Levels levels_;
    // Set by open; decides whether start runs the encoder thread.
    bool with_folder_ = false;

    std::mutex encoder_mutex_;
    std::condition_variable encoder_wake_;
    std::deque<EncoderJob> encoder_jobs_;

    // The LED colour last reported.
    mutable std::mutex led_mutex_;
    LedColour led_;
};

// Never destroyed: the stand-ins' threads may call it until the process ends.
PeriphPart& g_part = *new PeriphPart();

// ---- Verbs ---------------------------------------------------------------------

void handle_sync(Request& request) {
    const auto& words = request.words();
    // Exactly one argument, pull or release.
    if(request.arguments() != 1 || (words[1] != "pull" && words[1] != "release")) return request.usage();
    g_part.sync(words[1] == "pull");
    request.ok();
}

void handle_button(Request& request) {
    const auto& words = request.words();
    Button button;
    // Two arguments: a button name and press or release.
    if(request.arguments() != 2 || !find_button(words[1], &button) ||
       (words[2] != "press" && words[2] != "release")) {
        return request.usage();
    }
    g_part.button(static_cast<int>(button), words[2] == "press");
    request.ok();
}

void handle_switch(Request& request) {
    SwitchPosition position;
    if(request.arguments() != 1 || !find_switch_position(request.words()[1], &position)) return request.usage();
    g_part.move_switch(position);
    request.ok();
}

void handle_encoder(Request& request) {
    const auto& words = request.words();
    int32_t steps;
    // parse_int32 refuses anything outside the signed 32-bit range, which gets the longer usage
    // text.
    if(request.arguments() != 2 || words[1] != "move" || !parse_int32(words[2], &steps)) {
        return request.usage("encoder move N (N a signed 32-bit decimal integer)");
    }
    // The request is answered by encoder_loop once sim_qei_move has returned.
    g_part.move_encoder(steps, request.later()); // answered once the decoder has taken the move
}

void handle_cts(Request& request) {
    const auto& words = request.words();
    if(request.arguments() != 1 || (words[1] != "hold" && words[1] != "release")) return request.usage();
    g_part.cts(words[1] == "hold");
    request.ok();
}

void handle_fault(Request& request) {
    // Only the argument count is checked here; any kind other than hardfault or busfault maps to a
    // usage fault below.
    if(request.arguments() != 1) return request.usage();
    const std::string_view kind = request.words()[1];
    // The answer is sent and flushed before the fault is raised, so the client has it before the
    // raise.
    request.ok();
    request.flush();
    sim_scb_raise_typical_fault(kind == "hardfault" ? SimScbFaultHard
                                : kind == "busfault" ? SimScbFaultBus
                                                     : SimScbFaultUsage);
}

// The number after the verb name is its rank; the last string is its help and usage text.
SIM_BOARD_VERB(sync, 100, "sync", nullptr, "sync pull|release", handle_sync);
SIM_BOARD_VERB(button, 110, "button", nullptr, "button ok|back|start press|release", handle_button);
SIM_BOARD_VERB(switch, 120, "switch", nullptr, "switch busy|status|off|apps|settings", handle_switch);
SIM_BOARD_VERB(encoder, 130, "encoder", nullptr, "encoder move N", handle_encoder);
SIM_BOARD_VERB(cts, 140, "cts", nullptr, "cts hold|release", handle_cts);
SIM_BOARD_VERB(fault, 160, "fault", "hardfault|busfault|usagefault", "fault hardfault|busfault|usagefault",
               handle_fault);

} // namespace

} // namespace sim_board
