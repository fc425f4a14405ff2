// The host kernel port on the virtual board: the `fault check THREAD` verb
// (a thread fails a check at its next kernel call) and the `tick` field of
// `state`. The port's board part, registered like every stand-in's
// (sim/board/part.h, verb.h).
#include "board/part.h"
#include "board/verb.h"
#include "umbo/port/port.h"
#include "control/umbo_port_sim.h"

#include <string>

namespace sim_board {
namespace {

constexpr size_t kMaxThreadName = 31;

void handle_fault_check(Request& request) {
    const auto& words = request.words();
    if(request.arguments() != 2 || !printable(words[2]) || words[2].size() > kMaxThreadName) {
        return request.usage();
    }
    umbo_port_sim_fail_check(std::string(words[2]).c_str());
    request.ok();
}

SIM_BOARD_VERB(fault_check, 150, "fault", "check", "fault check THREAD", handle_fault_check);

// The device's tick: the last field of the first board's `state`.
class KernelPart final : public Part {
public:
    KernelPart() : Part(900, "kernel") {}

    void state(std::vector<std::string>* fields) const override {
        fields->push_back("tick=" + std::to_string(umbo_port_tick()));
    }
};

// Registered for the whole process image.
KernelPart& g_kernel_part = *new KernelPart();

} // namespace
} // namespace sim_board
