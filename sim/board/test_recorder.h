// Test support for board verbs: an Asker that collects the answers to the
// lines it carries out, without a socket. Tests of the board and of every
// stand-in's board part use it (host code).
#ifndef SIM_BOARD_TEST_RECORDER_H
#define SIM_BOARD_TEST_RECORDER_H

#include "board/verb.h"

#include <mutex>
#include <string>
#include <vector>

namespace sim_board {

class Recorder : public Asker {
public:
    void answer(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(line);
    }
    LaterAnswer answer_later() override {
        return LaterAnswer([this](const std::string& line) { answer(line); });
    }
    void flush() override {
        std::lock_guard<std::mutex> lock(mutex_);
        flushes_++;
    }

    // The answers to `line` alone (a later answer counts once it came).
    std::vector<std::string> run(const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_.clear();
        }
        carry_out(line, *this);
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    // The one answer to `line`, or "(N answers)" when there were none or
    // several.
    std::string answer_to(const std::string& line) {
        std::vector<std::string> answers = run(line);
        return answers.size() == 1 ? answers[0] : "(" + std::to_string(answers.size()) + " answers)";
    }
    int flushes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return flushes_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> answers_;
    int flushes_ = 0;
};

} // namespace sim_board

#endif
