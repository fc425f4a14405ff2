// The lists of registered verbs and parts. Registrations are static objects
// in many files: each links itself into a list whose head is constant-
// initialised, so the order of the files' static initialisation does not
// matter; the lists are sorted by rank on first use, after it has ended.
#include "board/part.h"
#include "board/verb.h"
#include "protocol_internal.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

namespace sim_board {

namespace {

// constinit makes both heads null before any dynamic initialisation, so a Verb or Part built by
// another file's static initialiser can link itself in whatever order the files run.
constinit const Verb* g_first_verb = nullptr;
constinit Part* g_first_part = nullptr;

template <typename T>
bool by_rank(const T* a, const T* b) {
    return a->rank < b->rank;
}

// Splits a form list on '|': "on|off" gives {"on", "off"}, "a||b" gives {"a", "", "b"}, a trailing
// bar adds nothing ("a|" gives {"a"}), and an empty list gives no forms.
std::vector<std::string_view> split_forms(const char* forms) {
    std::vector<std::string_view> words;
    std::string_view text(forms);
    while(!text.empty()) {
        size_t bar = text.find('|');
        words.push_back(text.substr(0, bar));
        if(bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return words;
}

} // namespace

class VerbList {
public:
    // Prepends without a lock, so the chain holds the registrations in reverse order of
    // construction; adding is meant only for static initialisation.
    static void add(Verb* verb) {
        verb->next_ = g_first_verb;
        g_first_verb = verb;
    }
    static std::vector<const Verb*> sorted() {
        std::vector<const Verb*> verbs;
        for(const Verb* verb = g_first_verb; verb != nullptr; verb = verb->next_) verbs.push_back(verb);
        // stable_sort keeps registrations of equal rank in chain order; check_registrations
        // reports such duplicates.
        std::stable_sort(verbs.begin(), verbs.end(), by_rank<Verb>);
        return verbs;
    }
};

class PartList {
public:
    static void add(Part* part) {
        part->next_ = g_first_part;
        g_first_part = part;
    }
    static std::vector<Part*> sorted() {
        std::vector<Part*> parts;
        for(Part* part = g_first_part; part != nullptr; part = part->next_) parts.push_back(part);
        std::stable_sort(parts.begin(), parts.end(), by_rank<Part>);
        return parts;
    }
};

Verb::Verb(int rank_, const char* name_, const char* forms_, const char* usage_, void (*handle_)(Request&))
    : rank(rank_), name(name_), forms(forms_), usage(usage_), handle(handle_) {
    VerbList::add(this);
}

// Null `forms` means every form and answers false here; carry_out handles that case on its own.
// The list is split again on each call.
bool Verb::names_form(std::string_view word) const {
    if(forms == nullptr) return false;
    for(std::string_view form : split_forms(forms)) {
        if(form == word) return true;
    }
    return false;
}

// Built once, on the first call; a Verb constructed after that call would never appear in it.
const std::vector<const Verb*>& Verb::all() {
    static const std::vector<const Verb*> verbs = VerbList::sorted();
    return verbs;
}

Part::Part(int rank_, const char* name_) : rank(rank_), name(name_) {
    PartList::add(this);
}

const std::vector<Part*>& Part::all() {
    static const std::vector<Part*> parts = PartList::sorted();
    return parts;
}

// Joins the usages of every registration of one name in rank order, for the "err usage: " answer.
std::string verb_usage(std::string_view name) {
    std::string usage;
    for(const Verb* verb : Verb::all()) {
        if(verb->name != name) continue;
        if(!usage.empty()) usage += " | ";
        usage += verb->usage;
    }
    return usage;
}

void Request::usage() {
    asker_.answer("err usage: " + verb_usage(words_[0]));
}

// Checks verb ranks and (name, form) pairs, with "" standing for every form, so two catch-alls of
// one name clash but a catch-all and a specific form may coexist. Part ranks and names are then
// checked with the same rank set, emptied first.
bool check_registrations(std::string* error) {
    std::set<int> ranks;
    std::set<std::pair<std::string, std::string>> forms; // (name, form); form "" = every form
    for(const Verb* verb : Verb::all()) {
        if(!ranks.insert(verb->rank).second) {
            *error = "two board verbs have rank " + std::to_string(verb->rank) + " (one is '" + verb->name + "')";
            return false;
        }
        std::vector<std::string_view> taken = verb->forms == nullptr ? std::vector<std::string_view>{""}
                                                                     : split_forms(verb->forms);
        for(std::string_view form : taken) {
            if(!forms.emplace(verb->name, std::string(form)).second) {
                *error = std::string("two board verbs take '") + verb->name + (form.empty() ? "" : " ") +
                         std::string(form) + "'";
                return false;
            }
        }
    }
    ranks.clear();
    std::set<std::string> names;
    for(const Part* part : Part::all()) {
        if(!ranks.insert(part->rank).second || !names.insert(part->name).second) {
            *error = std::string("two board parts share the rank or the name of '") + part->name + "'";
            return false;
        }
    }
    return true;
}

// Each non-empty field goes to the parts in rank order until one takes it; "a=1;;b=2" is read as
// two fields. The first field without '=' or taken by no part ends the loop, and then every part,
// including those that already took a field, goes back to power-on levels. An empty text returns
// true and changes nothing.
bool take_over_levels(const std::string& text) {
    std::string_view rest(text);
    bool taken = true;
    while(taken && !rest.empty()) {
        const size_t end = rest.find(';');
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if(field.empty()) continue;
        const size_t equals = field.find('=');
        // Cleared before the lookup so that a field without '=' ends the loop as a failure.
        taken = false;
        if(equals == std::string_view::npos) break;
        for(Part* part : Part::all()) {
            if(part->take_over(field.substr(0, equals), field.substr(equals + 1))) {
                taken = true;
                break;
            }
        }
    }
    if(!taken) {
        for(Part* part : Part::all()) part->power_on();
    }
    return taken;
}

// Joins every part's fields with ';', the form take_over_levels reads back; it is empty when no
// part hands over anything.
std::string hand_over_levels() {
    std::vector<std::string> fields;
    for(const Part* part : Part::all()) part->hand_over(&fields);
    std::string text;
    for(const std::string& field : fields) {
        if(!text.empty()) text += ";";
        text += field;
    }
    return text;
}

std::vector<std::string> state_fields() {
    std::vector<std::string> fields;
    for(const Part* part : Part::all()) part->state(&fields);
    return fields;
}

// from_chars does not accept '+', so one leading '+' is removed first; "+", "++5" and "+-5" are
// refused. "+12" gives 12, "-7" gives -7, while "12x" (not all used) and out-of-range values
// return false.
bool parse_int32(std::string_view word, int32_t* value) {
    if(!word.empty() && word[0] == '+') {
        word.remove_prefix(1);
        if(!word.empty() && word[0] == '-') return false;
    }
    if(word.empty() || word[0] == '+') return false;
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, *value, 10);
    return ec == std::errc() && ptr == end;
}

// Accepts only visible ASCII, 0x21 to 0x7E, so a space fails; an empty word passes.
bool printable(std::string_view word) {
    for(char c : word) {
        if(static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
    }
    return true;
}

} // namespace sim_board
