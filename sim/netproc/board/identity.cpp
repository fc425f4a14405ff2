// The network processor on the virtual board: what it keeps across a
// restart (its identity) lives in the board's state/ folder. A board part
// of the network processor stand-in (sim/board/part.h).
#include "board/part.h"
#include "sim_netproc.h"

namespace sim_board {
namespace {

class NetprocPart final : public Part {
public:
    NetprocPart() : Part(200, "netproc") {}

    bool open(const Setup& setup, std::string* error) override {
        if(setup.state_folder.empty()) return true;
        if(!sim_netproc_set_state_dir(setup.state_folder.c_str())) {
            *error = "cannot keep the device identity in " + setup.state_folder;
            return false;
        }
        return true;
    }
};

// Registered for the whole process image.
NetprocPart& g_netproc = *new NetprocPart();

} // namespace
} // namespace sim_board
