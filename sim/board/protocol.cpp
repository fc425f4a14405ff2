/*
 * Splits a board.sock request line into words and hands it to the registered verb its first word
 * names. Several registrations may share a name: one that lists the second word among its forms
 * wins over one that takes every form. Also builds the text for an unknown command and the joined
 * usages answered to `help`.
 */
#include "protocol_internal.h"

namespace sim_board {

std::vector<std::string_view> split_words(std::string_view line) {
    if(!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words;
    size_t i = 0;
    // Only space and tab separate words; any other control byte stays inside a word.
    auto blank = [&line](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    while(i < line.size()) {
        while(i < line.size() && blank(i)) i++;
        size_t start = i;
        while(i < line.size() && !blank(i)) i++;
        // Runs of blanks produce no empty words: "  a\t\tb \r" gives {"a", "b"}.
        if(i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

void carry_out(std::string_view line, Asker& asker) {
    const std::vector<std::string_view> words = split_words(line);
    // A blank line gets no answer at all.
    if(words.empty()) return;
    const std::string_view name = words[0];
    bool known = false;
    const Verb* chosen = nullptr;
    const Verb* every_form = nullptr;
    // check_registrations refuses two registrations of one name sharing a form or both taking
    // every form, so at most one of each kind matches here.
    for(const Verb* verb : Verb::all()) {
        if(verb->name != name) continue;
        known = true;
        if(verb->forms == nullptr) {
            every_form = verb;
        } else if(words.size() > 1 && verb->names_form(words[1])) {
            chosen = verb;
        }
    }
    if(!known) {
        asker.answer("err " + unknown_command(name));
        return;
    }
    if(chosen == nullptr) chosen = every_form;
    Request request(asker, words);
    // The name is known but no registration takes this second word and none takes every form: the
    // answer lists the usages of that name.
    if(chosen == nullptr) {
        request.usage();
        return;
    }
    chosen->handle(request);
}

std::string unknown_command(std::string_view word) {
    // The word is cut to 32 bytes before the check, so an over-long word is shortened rather than
    // refused; one with a blank, control or non-ASCII byte is shown as '?'.
    std::string shown(word.substr(0, 32));
    if(!printable(shown)) shown = "?";
    return "unknown command '" + shown + "'";
}

std::string all_usages() {
    std::string usages;
    for(const Verb* verb : Verb::all()) {
        if(!usages.empty()) usages += " | ";
        usages += verb->usage;
    }
    return usages;
}

} // namespace sim_board
