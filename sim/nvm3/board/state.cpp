// The NVM3 store on the virtual board: its journal lives in the board's
// state/ folder, so it survives a reset and a kill. A board part of the
// NVM3 stand-in (sim/board/part.h).
#include "board/part.h"
#include "sim_nvm3.h"

namespace sim_board {
namespace {

class Nvm3Part final : public Part {
public:
    Nvm3Part() : Part(1100, "nvm3") {}

    bool open(const Setup& setup, std::string* /*error*/) override {
        sim_nvm3_set_state_dir(setup.state_folder.empty() ? nullptr : setup.state_folder.c_str());
        return true;
    }
};

// Registered for the whole process image.
Nvm3Part& g_nvm3 = *new Nvm3Part();

} // namespace
} // namespace sim_board
