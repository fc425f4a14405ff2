// The board's own verbs: `state`, `reset` and `help`. They are registered
// like every stand-in's verbs (verb.h); ranks 900.. keep them last in `help`
// among the verbs of the first board.
#include "board/part.h"
#include "board/verb.h"
#include "board_internal.h"
#include "protocol_internal.h"

namespace sim_board {
namespace {

// "ok" and the `state` fields of every part, in rank order.
void handle_state(Request& request) {
    if(request.arguments() != 0) return request.usage();
    std::string text;
    for(const std::string& field : state_fields()) {
        if(!text.empty()) text += " ";
        text += field;
    }
    request.ok(text);
}

void handle_reset(Request& request) {
    if(request.arguments() != 0) return request.usage();
    request.ok();
    request.flush();
    reset_image();
}

void handle_help(Request& request) {
    if(request.arguments() == 0) {
        request.ok(all_usages());
        return;
    }
    if(request.arguments() != 1) return request.usage();
    const std::string name(request.words()[1]);
    const std::string usage = verb_usage(name);
    if(usage.empty()) return request.fail(unknown_command(name));
    request.ok(usage);
}

SIM_BOARD_VERB(state, 900, "state", nullptr, "state", handle_state);
SIM_BOARD_VERB(reset, 910, "reset", nullptr, "reset", handle_reset);
SIM_BOARD_VERB(help, 920, "help", nullptr, "help [VERB]", handle_help);

} // namespace
} // namespace sim_board
