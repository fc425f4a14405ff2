// Board verbs: the requests of board.sock (docs/board-protocol.md), each
// registered from the folder of the stand-in it drives.
//
// A verb registers itself with one static object, like the firmware's
// commands: no central table or switch names it.
//
//   void handle_sync(sim_board::Request& request) { ... request.ok(); }
//   SIM_BOARD_VERB(sync, 100, "sync", nullptr, "sync pull|release", handle_sync);
//
// The request's first word picks the verb by name. Several registrations may
// share a name when each takes its own second words (`forms`): `fault check`
// and `fault hardfault|busfault|usagefault` come from two stand-ins. A
// registration without forms takes every request of its name that no other
// one takes. The verb's usage is the usages of every registration of its name
// in rank order, joined by " | "; `help` lists the usages of all verbs in
// rank order, `help VERB` the usage of one.
//
// Ranks order `help` and must be unique: the verbs of the first board use
// 100..999; a later stand-in takes ranks from 1000 up.
#ifndef SIM_BOARD_VERB_H
#define SIM_BOARD_VERB_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim_board {

class Request;

// One registration. Construct it as a static object (SIM_BOARD_VERB): it
// links itself into the board's list during static initialisation.
class Verb {
public:
    // `name`: the first word. `forms`: the second words this registration
    // takes, separated by '|' ("hardfault|busfault|usagefault"), or null for
    // all. `usage`: its form(s) as shown by `help`. `handle` runs on the
    // board thread and answers exactly once (now or through Request::later).
    Verb(int rank, const char* name, const char* forms, const char* usage, void (*handle)(Request&));
    Verb(const Verb&) = delete;
    Verb& operator=(const Verb&) = delete;

    const int rank;
    const char* const name;
    const char* const forms;
    const char* const usage;
    void (*const handle)(Request&);

    // True when this registration takes a request whose second word is
    // `word` because it names it among its forms. Context: any host thread.
    // Locks: none.
    bool names_form(std::string_view word) const;

    // The registrations in rank order. Context: any host thread, after
    // static initialisation. Locks: none.
    static const std::vector<const Verb*>& all();

private:
    friend class VerbList;
    const Verb* next_ = nullptr;
};

// An answer given later (a verb that waits for the device). The asker's
// later requests wait until it is given. Give it once.
// Context: any host thread. Locks: the board's client lock (a leaf).
class LaterAnswer {
public:
    explicit LaterAnswer(std::function<void(const std::string&)> send) : send_(std::move(send)) {}
    void ok() const { send_("ok"); }
    void ok(const std::string& data) const { send_("ok " + data); }

private:
    std::function<void(const std::string&)> send_;
};

// Where a request's answers go: a board.sock client, or a test.
class Asker {
public:
    virtual ~Asker() = default;
    // Queues one answer line (without its "\n").
    virtual void answer(const std::string& line) = 0;
    // Holds this asker's later requests until the returned answer is given.
    virtual LaterAnswer answer_later() = 0;
    // Sends the answers queued so far, waiting up to a second: called before
    // the device stops (a fault, a reset).
    virtual void flush() = 0;
};

// One request line as a verb's handler sees it.
// Context: board thread (the handler's). Locks: the board's client lock (a
// leaf) while an answer is queued.
class Request {
public:
    Request(Asker& asker, const std::vector<std::string_view>& words) : asker_(asker), words_(words) {}

    // The words of the line; words()[0] is the verb's name.
    const std::vector<std::string_view>& words() const { return words_; }
    // The number of words after the name.
    size_t arguments() const { return words_.size() - 1; }

    // Answers "ok" or "ok DATA".
    void ok() { asker_.answer("ok"); }
    void ok(const std::string& data) { asker_.answer("ok " + data); }
    // Answers "err usage: " and the verb's usage (every form of its name).
    void usage();
    // Answers "err usage: TEXT".
    void usage(const std::string& text) { asker_.answer("err usage: " + text); }
    // Answers "err REASON".
    void fail(const std::string& reason) { asker_.answer("err " + reason); }
    // The answer comes later (see LaterAnswer).
    LaterAnswer later() { return asker_.answer_later(); }
    // Sends the answers so far before the device stops (a fault, a reset).
    void flush() { asker_.flush(); }

private:
    Asker& asker_;
    const std::vector<std::string_view>& words_;
};

// Carries out one request line (without "\n"; a trailing "\r" is ignored):
// a blank line is ignored and not answered; a line whose first word names
// no verb is answered "err unknown command 'WORD'"; every other line goes to
// the registration of its verb that takes its second word, else to the one
// that takes every form, else it is answered "err usage: " and the verb's
// usage. Context: board thread (or a test's). Locks: none.
void carry_out(std::string_view line, Asker& asker);

// The usage of the verb `name`: the usages of its registrations in rank
// order, joined by " | "; empty for no such verb. Context: any host thread.
// Locks: none.
std::string verb_usage(std::string_view name);

// Parses a signed decimal 32-bit integer with an optional leading '+' or '-'.
// Context: any host thread. Locks: none.
bool parse_int32(std::string_view word, int32_t* value);

// True when every byte of `word` is printable ASCII other than a blank.
// Context: any host thread. Locks: none.
bool printable(std::string_view word);

} // namespace sim_board

// Registers a verb from a stand-in's folder: a static object named after `id`.
#define SIM_BOARD_VERB(id, rank, name, forms, usage, handle) \
    static const ::sim_board::Verb sim_board_verb_##id((rank), (name), (forms), (usage), (handle))

#endif
