// Board parts: what a stand-in puts on the virtual board besides its verbs
// (verb.h). A part registers itself with one static object from the
// stand-in's own folder and may
//   - serve sockets in the simulation folder (sockets(); a device still
//     running with one of them keeps the folder),
//   - set itself up and start its threads (open(), start()),
//   - report levels in the answer to `state` (state()),
//   - hand the levels held on the board to the next process image across a
//     `reset` (hand_over(), take_over(), power_on()),
//   - finish its work before that image replaces this one (before_reset()),
//   - post events to every board.sock client (post_event()).
// No central list names a part: the board visits the registered parts in
// rank order. Ranks must be unique; they order set-up and the fields of
// `state`. The parts of the first board use ranks below 1000 (their `state`
// fields come first, in their order); a later stand-in takes a rank from
// 1000 up, so its fields are appended after them.
#ifndef SIM_BOARD_PART_H
#define SIM_BOARD_PART_H

#include <string>
#include <string_view>
#include <vector>

namespace sim_board {

// What the board hands every part when it sets up.
struct Setup {
    std::string folder;       // the simulation folder; empty: no sockets, no files
    std::string state_folder; // folder/state: what survives a restart (empty without a folder)
    bool after_reset = false; // this image was started by `reset` (not a power-on)
};

class Part {
public:
    // Links the part into the board's list (static initialisation).
    Part(int rank, const char* name);
    virtual ~Part() = default;
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

    const int rank;
    const char* const name;

    // Names of the sockets the part creates in the simulation folder.
    // Context: start-up. Locks: none.
    virtual std::vector<std::string> sockets() const { return {}; }

    // Takes one field `key=value` handed over by the previous image; false
    // when the key is not this part's or the value is malformed.
    // Context: start-up, before open(). Locks: none.
    virtual bool take_over(std::string_view /*key*/, std::string_view /*value*/) { return false; }
    // Goes back to the power-on levels (the handed-over text was malformed).
    // Context: start-up, before open(). Locks: none.
    virtual void power_on() {}

    // Sets the part up before the firmware starts: its files and sockets in
    // the folder, its listeners, the levels it holds applied. Parts open in
    // rank order, all before any starts. False with `error` set stops the
    // device from starting. Context: start-up. Locks: none.
    virtual bool open(const Setup& /*setup*/, std::string* /*error*/) { return true; }
    // Starts the part's threads (every part is open).
    // Context: start-up. Locks: none.
    virtual void start() {}

    // Appends the part's `state` fields ("key=value", without blanks).
    // Context: board thread. Locks: none.
    virtual void state(std::vector<std::string>* /*fields*/) const {}
    // Appends the fields ("key=value") that carry the levels the part holds
    // into the next image. Context: board thread, during `reset`.
    // Locks: none.
    virtual void hand_over(std::vector<std::string>* /*fields*/) const {}
    // Finishes what must reach its files before the image is replaced.
    // Context: board thread, during `reset`. Locks: none.
    virtual void before_reset() {}

    // The registered parts in rank order. Context: any host thread, after
    // static initialisation. Locks: none.
    static const std::vector<Part*>& all();

private:
    friend class PartList;
    Part* next_ = nullptr;
};

// Sends `evt TICK TEXT` to every board.sock client, TICK being the device's
// tick now; dropped for a client whose queue is full, and while the board
// has no clients or no folder. Never waits on a client. Context: any host
// thread. Locks: the board's client lock (a leaf).
void post_event(const std::string& text);

// Takes the levels handed over by the previous image (kLevelsEnvironment of
// the board: fields "key=value" separated by ';') into the parts; false,
// and every part back at its power-on levels, when a field is malformed or
// taken by no part. Context: start-up. Locks: none.
bool take_over_levels(const std::string& text);

// The hand-over text of the levels the parts hold now, in rank order.
// Context: board thread. Locks: none.
std::string hand_over_levels();

// The `state` fields of every part, in rank order. Context: board thread.
// Locks: none.
std::vector<std::string> state_fields();

} // namespace sim_board

#endif
