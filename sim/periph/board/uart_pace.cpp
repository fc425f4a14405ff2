// Pacing of the intercom UART (USART0) on the virtual board: the request
// `uart pace on|off`, the `pace` field of `state` and its hand-over across a
// reset (part.h, verb.h; docs/board-protocol.md describes them). Paced, the
// UART carries bytes both ways no faster than its programmed baud rate, 10
// bits a byte (sim_uart.h); benchmarks use it to measure the device against
// the real link's limit. Off at power-on.
#include "board/part.h"
#include "board/verb.h"
#include "sim_uart.h"

#include <string>

namespace sim_board {
namespace {

// A part of its own, ranked after the first board's parts: its `state`
// field comes after `tick`.
class UartPacePart final : public Part {
public:
    UartPacePart() : Part(1500, "uart") {}

    bool take_over(std::string_view key, std::string_view value) override {
        if(key != "pace" || value != "on") return false;
        paced_ = true;
        return true;
    }
    void power_on() override { paced_ = false; }

    bool open(const Setup& /*setup*/, std::string* /*error*/) override {
        sim_uart_set_paced(SIM_UART_USART0, paced_);
        return true;
    }

    void state(std::vector<std::string>* fields) const override {
        fields->push_back(std::string("pace=") + (sim_uart_paced(SIM_UART_USART0) ? "on" : "off"));
    }

    void hand_over(std::vector<std::string>* fields) const override {
        if(paced_) fields->push_back("pace=on");
    }

    // Board thread.
    void set(bool paced) {
        paced_ = paced;
        sim_uart_set_paced(SIM_UART_USART0, paced);
    }

private:
    bool paced_ = false; // board thread (and start-up)
};

// Never destroyed: registered for the whole process image.
UartPacePart& g_pace = *new UartPacePart();

void handle_uart_pace(Request& request) {
    const auto& words = request.words();
    if(request.arguments() != 2 || (words[2] != "on" && words[2] != "off")) return request.usage();
    g_pace.set(words[2] == "on");
    request.ok();
}

SIM_BOARD_VERB(uart_pace, 1500, "uart", "pace", "uart pace on|off", handle_uart_pace);

} // namespace
} // namespace sim_board
